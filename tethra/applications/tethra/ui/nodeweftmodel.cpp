/*
 * Presents the weft layer's node list to Qt's item views as a table. A view's request reaches
 * data(), which looks up the record by row and passes it to the text or icon helpers. Changes come
 * the other way: the listener callbacks set in the constructor call the slots, which turn them
 * into Qt's insert, data and header signals. A node's row is its index in the list, and m_rowCount
 * is the number of rows Qt has been told about, so it may trail the live count until nodeAdded
 * catches up.
 */
#include "tethra/ui/nodeweftmodel.h"

#include <QCoreApplication>
#include <QPixmap>

#include "common/src/application.h"
#include "common/src/iconset.h"
#include "common/src/qtconvert.h"

namespace vekt {

namespace {

// Only marked for extraction here; headerData translates at call time, so the context string has
// to match this class. The order follows the column numbers in column_text.
const char* const kTitles[NodeWeftModel::COLUMN_COUNT] = {
    QT_TRANSLATE_NOOP("vekt::NodeWeftModel", "Status"),    QT_TRANSLATE_NOOP("vekt::NodeWeftModel", "Name"),
    QT_TRANSLATE_NOOP("vekt::NodeWeftModel", "Address"),   QT_TRANSLATE_NOOP("vekt::NodeWeftModel", "Cameras"),
    QT_TRANSLATE_NOOP("vekt::NodeWeftModel", "Connected"), QT_TRANSLATE_NOOP("vekt::NodeWeftModel", "Photos"),
    QT_TRANSLATE_NOOP("vekt::NodeWeftModel", "Bandwidth"), QT_TRANSLATE_NOOP("vekt::NodeWeftModel", "Latency"),
    QT_TRANSLATE_NOOP("vekt::NodeWeftModel", "Version")};

// Indexed by node->state, so the order must follow the state enumeration. data() checks the range
// before it looks in here.
const int kStateIcons[WEFT_NODE_STATE_COUNT] = {ICON_NETWORK,             ICON_NETWORK_STATUS_AWAY,
                                                ICON_NETWORK_STATUS,      ICON_NETWORK_STATUS_AWAY,
                                                ICON_NETWORK_STATUS_BUSY, ICON_CROSS_SMALL};

// An invalid variant makes the view draw no icon; that covers both a missing application object
// and an entry without a pixmap.
QVariant pixmap_of(int entry) {
  Application* app = Application::instance();
  QPixmap* pixmap = app ? app->iconSet().entries[entry].pixmap : nullptr;
  return pixmap ? QVariant(*pixmap) : QVariant();
}

QVariant column_text(const weftnode_t* node, int column) {
  switch (column) {
    case 0: return qstring_from_string(weft_node_state_name(node->state));
    case 1:
      // The master whose shared options this node takes, or this node as master.
      if (node == weft_master_node())
        return QCoreApplication::translate("vekt::NodeWeftModel", "%1 (master)").arg(qstring_from_string(node->name));
      return qstring_from_string(node->name);
    case 2: return qstring_from_string(node->header.name);
    case 3: return (qulonglong)node->cameras.count;
    case 4: return node->num_cameras_connected;
    case 5: return (qulonglong)node->photos.count;
    case 6:
      if (node->is_local) return QStringLiteral("-");
      // Both directions are summed: 1.25 in and 0.5 out read "1.75 mbytes/sec".
      return QString::asprintf("%.2f mbytes/sec", (double)(node->mbytes_in + node->mbytes_out));
    case 7:
      if (!node->has_connection) return QStringLiteral("-");
      return QString::asprintf("%d ms", node->latency_ms);
    case 8: return qstring_from_string(node->version);
    default: return QVariant();
  }
}

const QVariant kAlignment = QVariant(int(Qt::AlignLeft | Qt::AlignVCenter));

}  // namespace

NodeWeftModel::NodeWeftModel(QObject* parent) : QAbstractTableModel(parent) {
  m_rowCount = (int32_t)weft_node_count();
  weft_listener_register(&m_listener, this);
  // The lambdas capture nothing, so they convert to plain function pointers; the model reaches
  // them through the owner pointer.
  m_listener.node_added = [](void* owner, weftnode_t* node) { static_cast<NodeWeftModel*>(owner)->nodeAdded(node); };
  m_listener.node_updated = [](void* owner, weftnode_t* node) {
    static_cast<NodeWeftModel*>(owner)->nodeUpdated(node);
  };
  m_listener.warnings_updated = [](void* owner, weftwarnings_t*) {
    static_cast<NodeWeftModel*>(owner)->warningsUpdated();
  };
}

// The registered listener is a member of this object, so it must be taken off the list before its
// memory goes.
NodeWeftModel::~NodeWeftModel() { weft_listener_unregister(&m_listener); }

// Gives the announced count, not the live one, because Qt requires new rows to pass through
// beginInsertRows before a view may see them.
int NodeWeftModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : m_rowCount; }

int NodeWeftModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : COLUMN_COUNT; }

QVariant NodeWeftModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= m_rowCount || index.column() >= COLUMN_COUNT) return QVariant();
  const weftnode_t* node = weft_node_at(index.row());
  if (!node) return QVariant();
  switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole: return column_text(node, index.column());
    case Qt::DecorationRole:
      if (index.column() != 0 || node->state < 0 || node->state >= WEFT_NODE_STATE_COUNT) return QVariant();
      return pixmap_of(kStateIcons[node->state]);
    case Qt::TextAlignmentRole: return kAlignment;
    // Hands out the live record itself, so a caller that writes through it changes the node, not a
    // copy.
    case Qt::UserRole: return QVariant::fromValue(const_cast<weftnode_t*>(node));
    default: return QVariant();
  }
}

QVariant NodeWeftModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Vertical || section < 0 || section >= COLUMN_COUNT) return QVariant();
  switch (role) {
    case Qt::DisplayRole: return tr(kTitles[section]);
    case Qt::DecorationRole:
      if (section == 8 && weft_warnings()->version_mismatch) return pixmap_of(ICON_EXCLAMATION);
      return QVariant();
    case Qt::TextAlignmentRole: return kAlignment;
    default: return QAbstractTableModel::headerData(section, orientation, role);
  }
}

void NodeWeftModel::nodeAdded(weftnode_t*) {
  // Catches up with the whole list, not just the node passed in: with 3 rows announced and 5 nodes
  // present, rows 3 to 4 are inserted. A further call for the second of them then finds nothing to
  // do.
  int32_t count = (int32_t)weft_node_count();
  if (count <= m_rowCount) return;
  beginInsertRows(QModelIndex(), m_rowCount, count - 1);
  m_rowCount = count;
  endInsertRows();
}

void NodeWeftModel::nodeUpdated(weftnode_t* node) {
  // A node whose row is not announced yet is skipped, as Qt has no such row to refresh; its values
  // are read when the row is inserted.
  if (!node || node->header.index < 0 || node->header.index >= m_rowCount) return;
  emit dataChanged(index(node->header.index, 0), index(node->header.index, COLUMN_COUNT - 1));
}

void NodeWeftModel::warningsUpdated() { emit headerDataChanged(Qt::Horizontal, 8, 8); }

void NodeWeftModel::reset() {
  beginResetModel();
  endResetModel();
}

}  // namespace vekt
