/*
 * Keeps the row bookkeeping that the table models of weft records share, and looks up icons in the
 * application's icon set. After construction the row count moves only in appendRows, which tells
 * the views of the added rows, and isUsable and rowChanged test against that same count. Record
 * counts are 64-bit while Qt's rows are int, so clamp_rows stands between the two.
 */
#include "tethra/models/wefttablemodel.h"

#include <climits>

#include "common/src/application.h"

namespace vekt {

namespace {

int32_t clamp_rows(int64_t records) {
  if (records < 0) return 0;
  return records > INT_MAX ? INT_MAX : (int32_t)records;
}

const iconpair_t* icon_entry(int entry) {
  Application* app = Application::instance();
  if (!app || entry < 0 || entry >= ICONSET_COUNT) return nullptr;
  return &app->iconSet().entries[entry];
}

}  // namespace

const QPixmap* app_pixmap(int entry) {
  const iconpair_t* pair = icon_entry(entry);
  return pair ? pair->pixmap : nullptr;
}

QIcon app_icon(int entry) {
  const iconpair_t* pair = icon_entry(entry);
  return pair && pair->icon ? *pair->icon : QIcon();
}

WeftTableModel::WeftTableModel(int columns, int64_t records, QObject* parent)
    : QAbstractTableModel(parent), m_columns(columns), m_rowCount(clamp_rows(records)) {}

int WeftTableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : m_rowCount; }

int WeftTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : m_columns; }

bool WeftTableModel::cellKey(int, int, int, weftcellkey_t*) const { return false; }

void WeftTableModel::prefetchCell(int, int) const {}

void WeftTableModel::reset() {
  // The row count is left alone here: records added in the meantime still need appendRows to
  // become rows.
  beginResetModel();
  endResetModel();
}

bool WeftTableModel::isUsable(const QModelIndex& index) const {
  return index.isValid() && index.model() == this && index.row() >= 0 && index.column() >= 0 &&
         index.row() < m_rowCount && index.column() < m_columns;
}

bool WeftTableModel::isHeaderSection(int section, Qt::Orientation orientation) const {
  return orientation == Qt::Horizontal && section >= 0 && section < m_columns;
}

void WeftTableModel::appendRows(int64_t records) {
  int32_t count = clamp_rows(records);
  if (count <= m_rowCount) return;
  // Qt takes the last new row inclusive, so growing from 3 to 5 rows announces 3 and 4. The count
  // must change between begin and end.
  beginInsertRows(QModelIndex(), m_rowCount, count - 1);
  m_rowCount = count;
  endInsertRows();
}

void WeftTableModel::rowChanged(int32_t row, int first, int last) {
  if (row < 0 || row >= m_rowCount) return;
  emit dataChanged(index(row, first), index(row, last));
}

}  // namespace vekt
