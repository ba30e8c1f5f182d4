/*
 * Shows at most one row of a flat source model: the one whose first cell holds m_camera under
 * Qt::UserRole. m_row is that row's number in the source, or -1 while the camera is not there, and
 * counts, indexes and mappings all follow from it. Inserted and removed rows shift m_row or make
 * proxy row 0 come or go, while resets, moves and layout or column changes open a model reset and
 * search again. Such source signals work in pairs: what the first one begins, the second one must
 * end.
 */
#include "tethra/models/onecameraproxy.h"

#include "tethra/logic/weftmetatypes.h"

namespace vekt {
namespace tethra {

OneCameraProxy::OneCameraProxy(QAbstractItemModel* source, const weftcamera_t* camera, bool routed, QObject* parent)
    : WeftPassProxy(parent), m_camera(camera), m_routed(routed) {
  // Reads m_routed and, through findRow(), m_camera, so both must be set by now.
  setSourceModel(source);
}

void OneCameraProxy::sourceDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                                       const QVector<int>& roles) {
  // A block that spans the camera's row counts as well: with m_row 5, a change of rows 3 to 7 is
  // announced as proxy row 0, in the same columns.
  if (m_row < 0 || topLeft.parent().isValid() || m_row < topLeft.row() || m_row > bottomRight.row()) return;
  emit dataChanged(index(0, topLeft.column()), index(0, bottomRight.column()), roles);
}

void OneCameraProxy::setSourceModel(QAbstractItemModel* source) {
  beginResetModel();
  // Otherwise signals of the old source would go on shifting m_row.
  if (QAbstractItemModel* old = sourceModel()) disconnect(old, nullptr, this, nullptr);
  QAbstractProxyModel::setSourceModel(source);
  if (source) {
    // When routed, the router calls sourceDataChanged() itself; a connection here would announce
    // each change twice.
    if (!m_routed) connect(source, &QAbstractItemModel::dataChanged, this, &OneCameraProxy::sourceDataChanged);
    connect(source, &QAbstractItemModel::rowsInserted, this, &OneCameraProxy::sourceRowsInserted);
    connect(source, &QAbstractItemModel::rowsAboutToBeRemoved, this, &OneCameraProxy::sourceRowsAboutToBeRemoved);
    connect(source, &QAbstractItemModel::rowsRemoved, this, &OneCameraProxy::sourceRowsRemoved);
    connect(source, &QAbstractItemModel::modelAboutToBeReset, this, &OneCameraProxy::beginResetModel);
    connect(source, &QAbstractItemModel::modelReset, this, &OneCameraProxy::sourceReset);
    // Moves, new layouts and new columns: found again, the views told all.
    connect(source, &QAbstractItemModel::layoutAboutToBeChanged, this, &OneCameraProxy::beginResetModel);
    connect(source, &QAbstractItemModel::layoutChanged, this, &OneCameraProxy::sourceReset);
    connect(source, &QAbstractItemModel::rowsAboutToBeMoved, this, &OneCameraProxy::beginResetModel);
    connect(source, &QAbstractItemModel::rowsMoved, this, &OneCameraProxy::sourceReset);
    connect(source, &QAbstractItemModel::columnsAboutToBeInserted, this, &OneCameraProxy::beginResetModel);
    connect(source, &QAbstractItemModel::columnsInserted, this, &OneCameraProxy::sourceReset);
    connect(source, &QAbstractItemModel::columnsAboutToBeRemoved, this, &OneCameraProxy::beginResetModel);
    connect(source, &QAbstractItemModel::columnsRemoved, this, &OneCameraProxy::sourceReset);
  }
  // Searched before the reset ends, because views ask for the row count as soon as it does.
  m_row = findRow(0);
  endResetModel();
}

QModelIndex OneCameraProxy::index(int row, int column, const QModelIndex& parent) const {
  if (parent.isValid() || row != 0 || m_row < 0 || column < 0 || column >= columnCount()) return QModelIndex();
  return createIndex(row, column);
}

QModelIndex OneCameraProxy::parent(const QModelIndex&) const { return QModelIndex(); }

int OneCameraProxy::rowCount(const QModelIndex& parent) const { return parent.isValid() || m_row < 0 ? 0 : 1; }

int OneCameraProxy::columnCount(const QModelIndex& parent) const {
  return parent.isValid() || !sourceModel() ? 0 : sourceModel()->columnCount();
}

QModelIndex OneCameraProxy::mapToSource(const QModelIndex& proxy) const {
  if (!proxy.isValid() || m_row < 0 || !sourceModel()) return QModelIndex();
  return sourceModel()->index(m_row, proxy.column());
}

QModelIndex OneCameraProxy::mapFromSource(const QModelIndex& source) const {
  // A valid source row is never -1, so this comparison also covers a camera that is not there.
  if (!source.isValid() || source.parent().isValid() || source.row() != m_row) return QModelIndex();
  return index(0, source.column());
}

int OneCameraProxy::findRow(int from) const {
  QAbstractItemModel* source = sourceModel();
  const int rows = source ? source->rowCount() : 0;
  for (int r = from; r < rows; ++r)
    if (source->index(r, 0).data(Qt::UserRole).value<weftcamera_t*>() == m_camera) return r;
  return -1;
}

void OneCameraProxy::sourceRowsInserted(const QModelIndex& parent, int first, int last) {
  if (parent.isValid()) return;
  // Rows put in at or above the camera's row push it down: m_row 4 with rows 2 to 3 inserted
  // becomes 6.
  if (m_row >= first) {
    m_row += last - first + 1;
    return;
  }
  if (m_row >= 0) return;
  for (int r = first; r <= last; ++r) {
    if (sourceModel()->index(r, 0).data(Qt::UserRole).value<weftcamera_t*>() != m_camera) continue;
    beginInsertRows(QModelIndex(), 0, 0);
    // Set between begin and end, so rowCount() says 0 before the insertion and 1 after it.
    m_row = r;
    endInsertRows();
    return;
  }
}

void OneCameraProxy::sourceRowsAboutToBeRemoved(const QModelIndex& parent, int first, int last) {
  if (parent.isValid() || m_row < first || m_row > last) return;
  beginRemoveRows(QModelIndex(), 0, 0);
  // m_row stays valid until the source has removed its rows; the flag tells sourceRowsRemoved()
  // that a removal is open and must be ended.
  m_removing = true;
}

void OneCameraProxy::sourceRowsRemoved(const QModelIndex& parent, int first, int last) {
  if (parent.isValid()) return;
  if (m_removing) {
    m_removing = false;
    m_row = -1;
    endRemoveRows();
  } else if (m_row > last) {
    // Rows above went away: m_row 6 with rows 1 to 2 removed becomes 4. An m_row of -1 never gets
    // here.
    m_row -= last - first + 1;
  }
}

void OneCameraProxy::sourceReset() {
  // The reset was begun by the matching "about to" signal; only the search and the end are left.
  m_row = findRow(0);
  endResetModel();
}

}  // namespace tethra
}  // namespace vekt
