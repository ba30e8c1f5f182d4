#pragma once
// The sort and filter proxy of the record views over a flat table model:
// the rows whose filter column (column 0) display text matches a pattern,
// in the model's order or sorted by one column, kept so as the model
// changes. A day's photos are 100,000 rows, so nothing walks every row
// while the model only grows and its cells change: a new row goes in at its
// place, a changed row comes, goes or moves alone, and sorting and
// filtering read the weft records behind the cells (WeftTableModel::cellKey)
// without a QVariant or a copy of a text per row. Only a new sort order or
// a new pattern looks at every row.
//
// Views, the display and the overview hear what Qt's own proxy would tell
// them: rows that come or go are announced inserted or removed, whatever
// brought them (a new row, a changed cell, a new pattern), and a new order
// is a layout change that neither brings nor takes a row. So a listener
// that makes a camera's cell or tile on rows inserted and drops it on rows
// removed stays in step. A change notice over several rows is taken as
// Qt's proxy takes it: the rows that no longer pass leave, the rows that
// stay take their places, then the rows that now pass come.
//
// Sorting is stable both ways: rows with equal cells keep the model's
// order. A cell without a value sorts after all others ascending, before
// them descending; texts compare case-sensitively in UTF-16 code units, as
// QString does. The pattern is a case-sensitive regular expression the text
// must contain; an empty one lets every row through, one that is no
// expression none. Turning the order round reverses the rows in place,
// from marks of which rows tie with the row before them, kept as rows come,
// go and change, so it reads no key.
// GUI thread only.
//
// The invariant, after every change it handles (a debug build asserts it,
// checkInvariant and checkPlaced):
// - the proxy rows name distinct source rows, and the source-to-proxy table
//   (with its pending shifts) is their inverse, -1 for every other row;
// - in the model's order they ascend; sorted, each row stands before the
//   next by (key, source row) in the sort order, as the keys were when the
//   proxy last read them; the tie marks, where kept, tell equal keys of
//   neighbours as the proxy last read them (asserted where rows are placed
//   and where the order turns round);
// - a row is shown exactly when its column 0 passed the pattern when its
//   cells were last announced.
// A model that changes cells without a notice leaves those rows where they
// were until it announces them, as with Qt's proxy; so the order and the
// filter are asserted where this proxy has just read the keys.

#include <QAbstractProxyModel>
#include <QRegularExpression>

#include <cstdint>
#include <deque>
#include <vector>

#include "tethra/models/wefttablemodel.h"

namespace vekt {

// A proxy whose cells are its source's cells unchanged: what sorts or
// filters through it may read the records behind it.
class WeftPassProxy : public QAbstractProxyModel {
  Q_OBJECT

 protected:
  using QAbstractProxyModel::QAbstractProxyModel;
};

// The key of `index`'s cell for `role`, read through pass-through proxies
// down to the weft table model behind them; false when no such model has
// it without formatting (the caller then reads data()).
bool weft_cell_key(const QModelIndex& index, int role, weftcellkey_t* key);

class WeftProxyModel : public WeftPassProxy {
  Q_OBJECT

 public:
  explicit WeftProxyModel(QObject* parent);

  void setSourceModel(QAbstractItemModel* source) override;
  // The role the sort column is read in; Qt::DisplayRole until set.
  void setSortRole(int role);
  // A new pattern re-filters every row: the rows it leaves out are removed,
  // the rows it lets in inserted; the same pattern again changes nothing.
  void setFilterPattern(const QString& pattern);
  QString filterPattern() const { return m_pattern; }
  // -1 while the rows stand in the model's order.
  int sortColumn() const { return m_sortColumn; }
  Qt::SortOrder sortOrder() const { return m_order; }

  QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
  QModelIndex mapToSource(const QModelIndex& proxyIndex) const override;
  QModelIndex mapFromSource(const QModelIndex& sourceIndex) const override;
  // Horizontal sections are the source's own, with or without rows.
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  // Column -1 gives back the model's order; the same order again changes
  // nothing; the other order of the same column reverses the rows.
  void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

 private:
  enum filter_t { FILTER_All, FILTER_None, FILTER_FirstIn, FILTER_FirstNotIn, FILTER_Pattern };
  // A proxy row put in or taken out since the source-to-proxy table was
  // last made whole: rows at or after `row` moved by `delta`.
  struct shift_t {
    int row;
    int delta;
  };
  // A source row whose proxy row was written after `shifts` shifts.
  struct written_t {
    int sourceRow;
    size_t shifts;
  };

  void sourceDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QVector<int>& roles);
  void sourceHeaderDataChanged(Qt::Orientation orientation, int first, int last);
  void sourceRowsInserted(const QModelIndex& parent, int first, int last);
  void sourceRowsAboutToBeRemoved(const QModelIndex& parent, int first, int last);
  void sourceRowsRemoved(const QModelIndex& parent, int first, int last);
  void sourceAboutToBeReset();
  void sourceReset();

  // The cell's key, from the records where the model gives it, else from
  // data() (its text kept in m_spill until the operation ends).
  weftcellkey_t keyOf(int sourceRow, int column, int role) const;
  bool accepts(int sourceRow) const;
  // Whether source row `a` stands before `b` in the sort order.
  bool before(int a, int b) const;
  bool sorted() const { return m_sortColumn >= 0; }
  // The proxy row a new accepted source row goes to, among rows in order.
  int placeOf(int sourceRow) const;
  // The proxy row of a source row, or -1.
  int proxyRowOf(int sourceRow) const;
  void setProxyRow(int sourceRow, int row);
  static int runsOf(const std::vector<int>& rows);
  // The proxy rows (ascending) announced removed, run by run.
  void removeProxyRows(std::vector<int> rows);
  void removeRun(int first, int last);
  // Source rows not shown announced inserted, each at its place.
  void insertSourceRows(std::vector<int> sourceRows);
  void insertRun(int row, const int* sourceRows, int count);
  // A changed row of a sorted proxy moved to its place; its row after.
  int resortRow(int row);
  // Changed rows of a sorted proxy in their places, moved alone or together.
  void resortRows(const std::vector<int>& sourceRows);
  bool inPlace(int row) const;
  // The order turned round in place, equal keys kept in the model's order.
  void reverseOrder();
  // Whether proxy row `row` has the key of the row before it.
  bool tied(int row) const;
  // The tie marks of proxy rows first..last read again, where they are kept.
  void retie(int first, int last);
  void forgetTies() {
    m_ties.clear();
    m_tiesKept = false;
  }
  // The rows in order again, the table whole: every source row filtered
  // anew, or (a new order only) the rows the proxy holds.
  void rebuild(bool refilter);
  // The source-to-proxy table whole again: when shifts are pending, or
  // (remap) always.
  void makeWhole();
  void remap();
  void noteShift(int row, int delta);
  // `reorder` puts the rows in a new order, as one layout change:
  // persistent indexes follow their source rows, or drop out.
  template <typename Reorder>
  void relayout(QAbstractItemModel::LayoutChangeHint hint, Reorder reorder);
#ifdef NDEBUG
  void checkInvariant() const {}
  void checkPlaced(int, int) const {}
#else
  void checkInvariant() const;
  // Proxy rows first..last were just placed: they pass, and stand in order
  // with their neighbours.
  void checkPlaced(int first, int last) const;
#endif
  void setPattern(const QString& pattern);

  std::vector<int> m_toSource;    // proxy row -> source row
  std::vector<int> m_fromSource;  // source row -> proxy row (-1: left out), before m_shifts
  std::vector<shift_t> m_shifts;
  std::vector<written_t> m_written;
  // Sorted: for each proxy row, whether its key equals the row's before,
  // while m_tiesKept. Turning the order round then reads no key.
  std::vector<uint8_t> m_ties;
  bool m_tiesKept = false;
  mutable std::deque<QByteArray> m_spill;
  const WeftTableModel* m_weft = nullptr;  // the source, when it is one
  int m_columns = 0;                       // the source's, at the last rebuild (columns change by a reset)
  int m_sortColumn = -1;
  Qt::SortOrder m_order = Qt::AscendingOrder;
  int m_sortRole = Qt::DisplayRole;
  QString m_pattern;
  filter_t m_filter = FILTER_All;
  QByteArray m_firstChars;  // FirstIn, FirstNotIn: the ASCII characters of the class
  QRegularExpression m_expression;
};

}  // namespace vekt
