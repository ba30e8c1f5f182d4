/*
 * Serves the preset store to Qt views, reading each cell from the store when asked and caching
 * only the row count. The constructor registers a listener whose callbacks forward store changes
 * to the four slots. Those slots change the cached count only between Qt's begin and end calls, so
 * views and model agree on the number of rows. A removal spans two callbacks, and m_removing ties
 * them together.
 */
#include "tethra/models/camerapresetsmodel.h"

#include "common/src/qtconvert.h"

namespace vekt {
namespace tethra {

namespace {

// The order is fixed by data(): column 0 is the name and column n shows settings[n - 1], so
// "Aperture" must stay the heading of settings[0].
const char* const kHeaders[CameraPresetsModel::COLUMNS] = {
    QT_TRANSLATE_NOOP("vekt::tethra::CameraPresetsModel", "Name"),
    QT_TRANSLATE_NOOP("vekt::tethra::CameraPresetsModel", "Aperture"),
    QT_TRANSLATE_NOOP("vekt::tethra::CameraPresetsModel", "Shutter Speed"),
    QT_TRANSLATE_NOOP("vekt::tethra::CameraPresetsModel", "ISO"),
    QT_TRANSLATE_NOOP("vekt::tethra::CameraPresetsModel", "Exposure +/-"),
    QT_TRANSLATE_NOOP("vekt::tethra::CameraPresetsModel", "Quality"),
    QT_TRANSLATE_NOOP("vekt::tethra::CameraPresetsModel", "Metering Mode"),
    QT_TRANSLATE_NOOP("vekt::tethra::CameraPresetsModel", "White Balance"),
    QT_TRANSLATE_NOOP("vekt::tethra::CameraPresetsModel", "Focus Mode"),
    QT_TRANSLATE_NOOP("vekt::tethra::CameraPresetsModel", "Drive Mode"),
    QT_TRANSLATE_NOOP("vekt::tethra::CameraPresetsModel", "Storage"),
    QT_TRANSLATE_NOOP("vekt::tethra::CameraPresetsModel", "Mirror Lockup"),
};

CameraPresetsModel* model_of(void* owner) { return static_cast<CameraPresetsModel*>(owner); }

}  // namespace

CameraPresetsModel::CameraPresetsModel(QObject* parent) : QAbstractTableModel(parent) {
  qRegisterMetaType<camerapreset_t*>("vekt::tethra::camerapreset_t *");
  m_rowCount = camerapreset_count();
  camerapreset_add_listener(
      &m_listener, this, [](void* owner, camerapreset_t* p) { model_of(owner)->presetAdded(p); },
      [](void* owner, camerapreset_t* p) { model_of(owner)->presetUpdated(p); },
      [](void* owner, camerapreset_t* p) { model_of(owner)->presetRemoving(p); },
      [](void* owner, camerapreset_t* p) { model_of(owner)->presetRemoved(p); });
}

// The listener holds a bare pointer to this model, so it has to leave the store before the model
// goes.
CameraPresetsModel::~CameraPresetsModel() { camerapreset_remove_listener(&m_listener); }

int CameraPresetsModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : m_rowCount; }

int CameraPresetsModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : COLUMNS; }

QVariant CameraPresetsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.model() != this || index.row() < 0 || index.column() < 0 || index.row() >= m_rowCount ||
      index.column() >= COLUMNS)
    return QVariant();
  camerapreset_t* preset = camerapreset_get(index.row());
  if (!preset) return QVariant();
  switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
      return index.column() == 0 ? qstring_from_string(preset->header.name)
                                 : qstring_from_string(preset->settings[index.column() - 1]);
    case Qt::TextAlignmentRole:
      return QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    case Qt::UserRole:
      return QVariant::fromValue(preset);
    default:
      return QVariant();
  }
}

QVariant CameraPresetsModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Vertical || section < 0 || section >= COLUMNS) return QVariant();
  if (role == Qt::DisplayRole) return tr(kHeaders[section]);
  if (role == Qt::TextAlignmentRole) return QVariant(Qt::AlignLeft | Qt::AlignVCenter);
  return QAbstractTableModel::headerData(section, orientation, role);
}

// New rows are announced at the end: with 3 rows known and 5 in the store, rows 3 to 4 are
// inserted. A count that has not grown is ignored, since it would give a last row before the
// first.
void CameraPresetsModel::presetAdded(camerapreset_t*) {
  const int32_t count = camerapreset_count();
  if (count <= m_rowCount) return;
  beginInsertRows(QModelIndex(), m_rowCount, count - 1);
  m_rowCount = count;
  endInsertRows();
}

void CameraPresetsModel::presetUpdated(camerapreset_t* preset) {
  const int32_t row = camerapreset_index(preset);
  if (row < 0 || row >= m_rowCount) return;
  emit dataChanged(index(row, 0), index(row, COLUMNS - 1));
}

// The row must be looked up while the store still lists the preset. An unknown row or a second
// removal begun before the first has ended is ignored, so each begin has one end.
void CameraPresetsModel::presetRemoving(camerapreset_t* preset) {
  const int32_t row = camerapreset_index(preset);
  if (m_removing || row < 0 || row >= m_rowCount) return;
  beginRemoveRows(QModelIndex(), row, row);
  m_removing = true;
}

// Without a begun removal there is nothing to end. The count drops before endRemoveRows because
// views may ask for rowCount as soon as that signals.
void CameraPresetsModel::presetRemoved(camerapreset_t*) {
  if (!m_removing) return;
  --m_rowCount;
  m_removing = false;
  endRemoveRows();
}

}  // namespace tethra
}  // namespace vekt
