/*
 * Answers a Qt view's questions about network nodes straight from the weft layer's records,
 * keeping no copy of a cell's value. A row number is the node's index in the weft list, so each
 * data() call looks its record up afresh. The listener's callbacks lead back into the three slots,
 * which append rows, announce one changed row, or announce the Version header when the warnings
 * change. The listener is given a bare pointer to the model, so its registration must end before
 * the model does.
 */
#include "tethra/models/nodeweftmodel.h"

#include <QCoreApplication>
#include <QPixmap>

#include "common/src/iconset.h"
#include "common/src/qtconvert.h"

namespace vekt {

namespace {

// In the order of column_text()'s cases. The macro only marks the texts for translation;
// headerData() translates them when asked.
const char* const kTitles[NodeWeftModel::COLUMN_COUNT] = {
    QT_TRANSLATE_NOOP("vekt::NodeWeftModel", "Status"),    QT_TRANSLATE_NOOP("vekt::NodeWeftModel", "Name"),
    QT_TRANSLATE_NOOP("vekt::NodeWeftModel", "Address"),   QT_TRANSLATE_NOOP("vekt::NodeWeftModel", "Cameras"),
    QT_TRANSLATE_NOOP("vekt::NodeWeftModel", "Connected"), QT_TRANSLATE_NOOP("vekt::NodeWeftModel", "Photos"),
    QT_TRANSLATE_NOOP("vekt::NodeWeftModel", "Bandwidth"), QT_TRANSLATE_NOOP("vekt::NodeWeftModel", "Latency"),
    QT_TRANSLATE_NOOP("vekt::NodeWeftModel", "Version")};

// Indexed by the node's state, so the order must follow the enum; a state without an entry here
// would get icon number 0.
const int kStateIcons[WEFT_NODE_STATE_COUNT] = {ICON_NETWORK,             ICON_NETWORK_STATUS_AWAY,
                                                ICON_NETWORK_STATUS,      ICON_NETWORK_STATUS_AWAY,
                                                ICON_NETWORK_STATUS_BUSY, ICON_CROSS_SMALL};

QVariant pixmap_of(int entry) {
  const QPixmap* pixmap = app_pixmap(entry);
  return pixmap ? QVariant(*pixmap) : QVariant();
}

// Counts stay numbers in the variant, so a sort by value puts 9 before 10; Bandwidth and Latency
// are text, where "10 ms" sorts before "9 ms".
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
      // Both directions together: 1.25 in and 0.50 out read "1.75 mbytes/sec".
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

NodeWeftModel::NodeWeftModel(QObject* parent) : WeftTableModel(COLUMN_COUNT, weft_node_count(), parent) {
  weft_listener_register(&m_listener, this);
  // A lambda without captures converts to a plain function pointer, so the model has to come back
  // through owner.
  m_listener.node_added = [](void* owner, weftnode_t* node) { static_cast<NodeWeftModel*>(owner)->nodeAdded(node); };
  m_listener.node_updated = [](void* owner, weftnode_t* node) {
    static_cast<NodeWeftModel*>(owner)->nodeUpdated(node);
  };
  m_listener.warnings_updated = [](void* owner, weftwarnings_t*) {
    static_cast<NodeWeftModel*>(owner)->warningsUpdated();
  };
}

NodeWeftModel::~NodeWeftModel() { weft_listener_unregister(&m_listener); }

QVariant NodeWeftModel::data(const QModelIndex& index, int role) const {
  if (!isUsable(index)) return QVariant();
  const weftnode_t* node = weft_node_at(index.row());
  if (!node) return QVariant();
  switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole: return column_text(node, index.column());
    case Qt::DecorationRole:
      // The state indexes kStateIcons, so a value outside the enum's range must stop here.
      if (index.column() != 0 || node->state < 0 || node->state >= WEFT_NODE_STATE_COUNT) return QVariant();
      return pixmap_of(kStateIcons[node->state]);
    case Qt::TextAlignmentRole: return kAlignment;
    // The record itself, not a copy; const is cast away because value<weftnode_t*>() needs exactly
    // this pointer type.
    case Qt::UserRole: return QVariant::fromValue(const_cast<weftnode_t*>(node));
    default: return QVariant();
  }
}

QVariant NodeWeftModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (!isHeaderSection(section, orientation)) return QVariant();
  switch (role) {
    case Qt::DisplayRole: return tr(kTitles[section]);
    case Qt::DecorationRole:
      // Read at the time of the call, so the icon changes on screen only once warningsUpdated()
      // announces section 8.
      if (section == 8 && weft_warnings()->version_mismatch) return pixmap_of(ICON_EXCLAMATION);
      return QVariant();
    case Qt::TextAlignmentRole: return kAlignment;
    default: return WeftTableModel::headerData(section, orientation, role);
  }
}

void NodeWeftModel::nodeAdded(weftnode_t*) { appendRows(weft_node_count()); }

void NodeWeftModel::nodeUpdated(weftnode_t* node) {
  // The callback does not say which field changed, so columns 0 to 8 are all announced.
  if (node) rowChanged((int32_t)node->header.index, 0, COLUMN_COUNT - 1);
}

void NodeWeftModel::warningsUpdated() { emit headerDataChanged(Qt::Horizontal, 8, 8); }

}  // namespace vekt
