/*
 * Gives record tables their shared behaviour: a sorting and filtering proxy, the look of the view,
 * header state that can be saved and restored, and a menu for hiding columns. The functions keep
 * no state of their own. The column number travels in each menu entry's data, from
 * record_table_columns_menu() to record_table_set_column_visible().
 */
#include "tethra/ui/recordtable.h"

#include <QAbstractItemView>
#include <QAction>
#include <QByteArray>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMenu>
#include <QTableView>

#include "tethra/models/weftproxymodel.h"
#include "tethra/models/wefttablemodel.h"

namespace vekt {
namespace tethra {

// The owner becomes the proxy's parent and deletes it; the source model is not taken over. Rows
// are ordered by the data under WEFT_SORT_ROLE, not by the displayed text.
WeftProxyModel* record_table_proxy(QAbstractItemModel* source, QObject* owner) {
  auto* proxy = new WeftProxyModel(owner);
  proxy->setSortRole(WEFT_SORT_ROLE);
  proxy->setSourceModel(source);
  return proxy;
}

void record_table_filter(WeftProxyModel* proxy, const QString& pattern) { proxy->setFilterPattern(pattern); }

void record_table_setup(QTableView* table, int sortColumn) {
  QHeaderView* header = table->horizontalHeader();
  // The indicator first, so that turning sorting on sorts once, by that.
  header->setSortIndicator(sortColumn, Qt::AscendingOrder);
  table->setSortingEnabled(true);
  header->setSectionsMovable(true);
  header->setStretchLastSection(false);
  header->setSectionResizeMode(QHeaderView::ResizeToContents);
  table->verticalHeader()->hide();
  table->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  table->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  table->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  table->setAlternatingRowColors(true);
  // Whole rows, because record_table_selected_rows() relies on selectedRows(), which counts a row
  // only when all its columns are selected.
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->setSelectionMode(QAbstractItemView::ExtendedSelection);
}

// False for an empty state or one that Qt rejects.
bool record_table_restore_header(QHeaderView* header, const buffer_t& state) {
  if (state.length == 0 || !state.data) return false;
  return header->restoreState(QByteArray(static_cast<const char*>(state.data), (int)state.length));
}

void record_table_save_header(QHeaderView* header, buffer_t* state) {
  QByteArray bytes = header->saveState();
  buffer_assign(state, bytes.constData(), (uint64_t)bytes.size());
}

QMenu* record_table_columns_menu(QHeaderView* header, QWidget* parent) {
  auto* menu = new QMenu(parent);
  QAbstractItemModel* model = header->model();
  for (int column = 0; model && column < model->columnCount(); ++column) {
    QString title = model->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
    // A single ampersand would mark a shortcut key, so "R&D" goes in as "R&&D" to be shown as
    // written.
    QAction* entry = menu->addAction(title.replace(QLatin1Char('&'), QStringLiteral("&&")));
    entry->setCheckable(true);
    entry->setChecked(!header->isSectionHidden(column));
    // This is the logical index, which stays the same when the user drags columns into another
    // order.
    entry->setData(column);
  }
  return menu;
}

bool record_table_set_column_visible(QHeaderView* header, QObject* sender, bool visible) {
  auto* entry = qobject_cast<QAction*>(sender);
  if (!entry) return false;
  bool ok = false;
  int column = entry->data().toInt(&ok);
  // Rejects actions that carry no number, and columns the header no longer has if the model
  // changed after the menu was built.
  if (!ok || column < 0 || column >= header->count()) return false;
  header->setSectionHidden(column, !visible);
  return true;
}

int record_table_selected_rows(const QItemSelectionModel* selection) {
  return selection ? selection->selectedRows(0).size() : 0;
}

// A model reset clears the selection without a selectionChanged signal, so anything that listens
// to it would keep an outdated count. The signal is sent here with empty arguments, so receivers
// must query the selection itself. Call this after setModel(), which gives the view a new
// selection model.
void record_table_announce_resets(QAbstractItemView* view) {
  QItemSelectionModel* selection = view->selectionModel();
  if (!selection || !selection->model()) return;
  const auto announce = [selection] { emit selection->selectionChanged(QItemSelection(), QItemSelection()); };
  QObject::connect(selection->model(), &QAbstractItemModel::modelReset, selection, announce);
  QObject::connect(selection->model(), &QAbstractItemModel::layoutChanged, selection, announce);
}

}  // namespace tethra
}  // namespace vekt
