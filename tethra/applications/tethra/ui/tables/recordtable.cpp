#include "tethra/ui/tables/recordtable.h"

#include <QAbstractItemView>
#include <QAction>
#include <QByteArray>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMenu>
#include <QMetaMethod>
#include <QTableView>

#include <algorithm>
#include <utility>

#include "tethra/models/weftproxymodel.h"
#include "tethra/models/wefttablemodel.h"

namespace vekt {
namespace tethra {

namespace {

// A column sized to its contents measures the rows in sight and a few
// around them (the header's precision), yet Qt measures it again for a
// change of any row, with a day's photos for each photo of each shot. The
// header hears a change only where it measures, and the next change of any
// row once it measures other rows (scrolled, rows come or gone), as before.
class SizedRows : public QObject {
 public:
  explicit SizedRows(QTableView* table) : QObject(table), m_table(table), m_model(table->model()) {
    if (!m_model) return;
    const bool taken = QObject::disconnect(m_model, SIGNAL(dataChanged(QModelIndex, QModelIndex, QVector<int>)),
                                           table->horizontalHeader(),
                                           SLOT(dataChanged(QModelIndex, QModelIndex, QVector<int>)));
    if (!taken) return;
    QHeaderView* header = table->horizontalHeader();
    const QMetaObject* meta = header->metaObject();
    m_slot = meta->method(meta->indexOfSlot("dataChanged(QModelIndex,QModelIndex,QVector<int>)"));
    connect(m_model, &QAbstractItemModel::dataChanged, this, &SizedRows::changed);
    // Rows of one height stand where their number says: no need to ask the
    // row header, which finds each row's place again after rows come.
    QHeaderView* rows = table->verticalHeader();
    m_uniform = rows->length() == rows->count() * rows->defaultSectionSize();
    connect(rows, &QHeaderView::sectionResized, this, [this, rows](int, int, int size) {
      if (size != rows->defaultSectionSize()) m_uniform = false;
    });
  }

 private:
  void changed(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QVector<int>& roles) {
    QHeaderView* header = m_table->horizontalHeader();
    if (header->model() != m_model) return;
    const std::pair<int, int> rows = measured();
    if (rows == m_heard && (bottomRight.row() < rows.first || topLeft.row() > rows.second)) return;
    m_heard = rows;
    m_slot.invoke(header, Qt::DirectConnection, Q_ARG(QModelIndex, topLeft), Q_ARG(QModelIndex, bottomRight),
                  Q_ARG(QVector<int>, roles));
  }

  // The rows the header may measure now, and a row either side: those in
  // sight and as many more above and below as it measures; in a hidden
  // table (a tab not shown) as many from the top row down. Hidden rows do
  // not count, so with any of them, every row.
  std::pair<int, int> measured() const {
    const int rows = m_model->rowCount(m_table->rootIndex());
    const int precision = m_table->horizontalHeader()->resizeContentsPrecision();
    if (precision < 0 || m_table->verticalHeader()->hiddenSectionCount() > 0) return {0, rows - 1};
    const int top = std::max(rowAt(0, rows), 0);
    int bottom = rowAt(m_table->viewport()->height(), rows);
    if (!m_table->isVisible() || bottom < 0) bottom = std::min(top + precision, rows - 1);
    return {std::max(top - precision - 1, 0), std::min(bottom + precision + 1, rows - 1)};
  }

  // The row at height `y` of the viewport, or -1, as QTableView::rowAt.
  int rowAt(int y, int rows) const {
    if (!m_uniform) return m_table->rowAt(y);
    const QHeaderView* header = m_table->verticalHeader();
    const int at = y + header->offset();
    const int row = at >= 0 && header->defaultSectionSize() > 0 ? at / header->defaultSectionSize() : -1;
    return row < rows ? row : -1;
  }

  QTableView* m_table;
  QAbstractItemModel* m_model;
  QMetaMethod m_slot;
  bool m_uniform = false;
  std::pair<int, int> m_heard{-1, -1};
};

}  // namespace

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
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->setSelectionMode(QAbstractItemView::ExtendedSelection);
  new SizedRows(table);
}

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
    QAction* entry = menu->addAction(title.replace(QLatin1Char('&'), QStringLiteral("&&")));
    entry->setCheckable(true);
    entry->setChecked(!header->isSectionHidden(column));
    entry->setData(column);
  }
  return menu;
}

bool record_table_set_column_visible(QHeaderView* header, QObject* sender, bool visible) {
  auto* entry = qobject_cast<QAction*>(sender);
  if (!entry) return false;
  bool ok = false;
  int column = entry->data().toInt(&ok);
  if (!ok || column < 0 || column >= header->count()) return false;
  header->setSectionHidden(column, !visible);
  return true;
}

int record_table_selected_rows(const QItemSelectionModel* selection) {
  return selection ? selection->selectedRows(0).size() : 0;
}

void record_table_announce_resets(QAbstractItemView* view) {
  QItemSelectionModel* selection = view->selectionModel();
  if (!selection || !selection->model()) return;
  const auto announce = [selection] { emit selection->selectionChanged(QItemSelection(), QItemSelection()); };
  QObject::connect(selection->model(), &QAbstractItemModel::modelReset, selection, announce);
  QObject::connect(selection->model(), &QAbstractItemModel::layoutChanged, selection, announce);
}

}  // namespace tethra
}  // namespace vekt
