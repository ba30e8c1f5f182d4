// The record views' sort and filter proxy against Qt's own on random
// change sequences: one source model, two proxies over it (ours and a
// QSortFilterProxyModel set up as the views had it), the same inserts,
// removals, changes over ranges of rows and columns, new filters and new
// orders. After every step:
// - ours shows the rows Qt's shows, in the order Qt's sort gives them (a
//   stable sort, ties in the model's order), and Qt's live proxy shows the
//   same rows with the same sort keys top to bottom (its ties may stand in
//   the order its history left them);
// - what each proxy's signals told a listener agrees with what it shows: a
//   mirror of its rows built from the signals alone is the proxy's rows, a
//   layout change neither brings nor takes a row (the display and the
//   overview make and drop their cameras' cells and tiles on rows inserted
//   and removed only), and ours announced as inserted and removed exactly
//   the rows Qt's did;
// - persistent indexes (a view's selection) follow their rows or let go of
//   the rows that left, as Qt's do, and every row whose cells changed and
//   stayed was announced changed.
// The source answers through data() or, as the weft models do, through the
// records' keys.

#include <QAbstractItemModelTester>
#include <QPersistentModelIndex>
#include <QSortFilterProxyModel>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tables_fixture.h"
#include "tethra/models/weftproxymodel.h"
#include "tethra/models/wefttablemodel.h"

namespace proxy_diff {

using namespace vekt;
using tables_test::ModelTesterLog;

constexpr int kColumns = 4;  // status text, name text, integer, real
constexpr int kIdRole = Qt::UserRole + 7;

struct Row {
  int id = 0;
  QString status;
  QString name;
  QVariant number;  // int, or none
  QVariant real;    // double, or none
};

// A table whose rows come and go anywhere and whose changes cover ranges.
class Source : public WeftTableModel {
 public:
  explicit Source(bool keys) : WeftTableModel(kColumns, 0, nullptr), m_keys(keys) {}

  int rowCount(const QModelIndex& parent = QModelIndex()) const override {
    return parent.isValid() ? 0 : (int)m_rows.size();
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || index.row() >= (int)m_rows.size()) return QVariant();
    const Row& r = m_rows[(size_t)index.row()];
    if (role == kIdRole) return r.id;
    if (role != Qt::DisplayRole && role != Qt::EditRole) return QVariant();
    switch (index.column()) {
      case 0: return r.status;
      case 1: return r.name;
      case 2: return r.number;
      default: return r.real;
    }
  }
  // The records' road: texts as UTF-8 held beside the row.
  bool cellKey(int row, int column, int role, weftcellkey_t* key) const override {
    if (!m_keys || role != Qt::DisplayRole || row < 0 || row >= (int)m_rows.size()) return false;
    const Row& r = m_rows[(size_t)row];
    *key = weftcellkey_t();
    switch (column) {
      case 0:
      case 1: {
        const QByteArray& text = m_utf8[(size_t)row][(size_t)column];
        key->kind = weftcellkey_t::KEY_Text;
        key->text = strview_make(text.constData(), (uint64_t)text.size());
        return true;
      }
      case 2:
        if (r.number.isValid()) {
          key->kind = weftcellkey_t::KEY_Signed;
          key->number = r.number.toInt();
        }
        return true;
      default:
        if (r.real.isValid()) {
          key->kind = weftcellkey_t::KEY_Real;
          key->real = r.real.toDouble();
        }
        return true;
    }
  }

  const std::vector<Row>& rows() const { return m_rows; }

  void insert(int at, const std::vector<Row>& rows) {
    beginInsertRows(QModelIndex(), at, at + (int)rows.size() - 1);
    m_rows.insert(m_rows.begin() + at, rows.begin(), rows.end());
    for (size_t i = 0; i < rows.size(); ++i) m_utf8.insert(m_utf8.begin() + at + (long)i, utf8(rows[i]));
    endInsertRows();
  }
  void remove(int first, int last) {
    beginRemoveRows(QModelIndex(), first, last);
    m_rows.erase(m_rows.begin() + first, m_rows.begin() + last + 1);
    m_utf8.erase(m_utf8.begin() + first, m_utf8.begin() + last + 1);
    endRemoveRows();
  }
  // Rows first..last take new cells in columns left..right, then one notice.
  void change(int first, const std::vector<Row>& rows, int left, int right) {
    for (size_t i = 0; i < rows.size(); ++i) {
      Row& r = m_rows[(size_t)first + i];
      const Row& n = rows[i];
      if (left <= 0 && right >= 0) r.status = n.status;
      if (left <= 1 && right >= 1) r.name = n.name;
      if (left <= 2 && right >= 2) r.number = n.number;
      if (left <= 3 && right >= 3) r.real = n.real;
      m_utf8[(size_t)first + i] = utf8(r);
    }
    emit dataChanged(index(first, left), index(first + (int)rows.size() - 1, right));
  }

 private:
  static std::vector<QByteArray> utf8(const Row& r) { return {r.status.toUtf8(), r.name.toUtf8()}; }

  bool m_keys;
  std::vector<Row> m_rows;
  std::vector<std::vector<QByteArray>> m_utf8;
};

// What a listener of one proxy learns from its signals alone.
class Listener {
 public:
  explicit Listener(QAbstractItemModel* proxy) : m_proxy(proxy) {
    using M = QAbstractItemModel;
    m_mirror = ids();
    QObject::connect(proxy, &M::rowsInserted, [this](const QModelIndex&, int first, int last) {
      for (int r = first; r <= last; ++r) {
        const int id = idAt(r);
        m_mirror.insert(m_mirror.begin() + r, id);
        inserted.insert(id);
      }
    });
    QObject::connect(proxy, &M::rowsAboutToBeRemoved, [this](const QModelIndex&, int first, int last) {
      for (int r = first; r <= last; ++r) removed.insert(idAt(r));
    });
    QObject::connect(proxy, &M::rowsRemoved, [this](const QModelIndex&, int first, int last) {
      m_mirror.erase(m_mirror.begin() + first, m_mirror.begin() + last + 1);
    });
    QObject::connect(proxy, &M::rowsMoved, [this](const QModelIndex&, int first, int last, const QModelIndex&, int to) {
      std::vector<int> moved(m_mirror.begin() + first, m_mirror.begin() + last + 1);
      m_mirror.erase(m_mirror.begin() + first, m_mirror.begin() + last + 1);
      const int at = to > last ? to - (last - first + 1) : to;
      m_mirror.insert(m_mirror.begin() + at, moved.begin(), moved.end());
    });
    QObject::connect(proxy, &M::layoutAboutToBeChanged, [this] { m_before = m_mirror; });
    QObject::connect(proxy, &M::layoutChanged, [this] {
      m_mirror = ids();
      std::vector<int> a = m_before, b = m_mirror;
      std::sort(a.begin(), a.end());
      std::sort(b.begin(), b.end());
      if (a != b) layoutChangedRows = true;
    });
    QObject::connect(proxy, &M::modelReset, [this] {
      ++resets;
      m_mirror = ids();
    });
    QObject::connect(proxy, &M::dataChanged, [this](const QModelIndex& topLeft, const QModelIndex& bottomRight) {
      for (int r = topLeft.row(); r <= bottomRight.row(); ++r) {
        const int id = idAt(r);
        for (int c = topLeft.column(); c <= bottomRight.column(); ++c) changed.insert({id, c});
      }
    });
  }

  // Before a step: the step's notes cleared, a persistent index on every row.
  void begin() {
    inserted.clear();
    removed.clear();
    changed.clear();
    layoutChangedRows = false;
    m_held.clear();
    for (int r = 0; r < m_proxy->rowCount(); ++r) m_held[idAt(r)] = QPersistentModelIndex(m_proxy->index(r, 1));
  }

  std::vector<int> ids() const {
    std::vector<int> out;
    for (int r = 0; r < m_proxy->rowCount(); ++r) out.push_back(idAt(r));
    return out;
  }
  const std::vector<int>& mirror() const { return m_mirror; }
  // Each row held before the step: -1 when its index let go, else the id of
  // the row it now points at.
  std::map<int, int> held() const {
    std::map<int, int> out;
    for (const auto& h : m_held) out[h.first] = h.second.isValid() ? h.second.data(kIdRole).toInt() : -1;
    return out;
  }

  std::set<int> inserted, removed;
  std::set<std::pair<int, int>> changed;  // (id, column)
  bool layoutChangedRows = false;
  int resets = 0;

 private:
  int idAt(int row) const { return m_proxy->index(row, 0).data(kIdRole).toInt(); }

  QAbstractItemModel* m_proxy;
  std::vector<int> m_mirror, m_before;
  std::map<int, QPersistentModelIndex> m_held;
};

// Values with many ties, texts that differ late or only in case, first
// letters the views' filters test, numbers and reals with and without.
class Values {
 public:
  explicit Values(unsigned seed) : m_random(seed) {}

  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_random); }
  int between(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(m_random); }

  Row row() {
    static const char* const kStatus[] = {"Absent", "Busy", "Deleted", "Hidden", "Ready", "Error", "", "absent"};
    static const char* const kNames[] = {"a", "b", "B", "c", "booth-camera-0001", "booth-camera-0002", "\xC3\x89t\xC3\xA9",
                                         "\xF0\x9D\x94\x98x", "\xEF\xBC\xA1x", ""};
    Row r;
    r.id = ++m_lastId;
    r.status = QString::fromUtf8(kStatus[pick(8)]);
    r.name = QString::fromUtf8(kNames[pick(10)]);
    if (pick(6)) r.number = between(-3, 6);
    if (pick(6)) r.real = between(-4, 4) * 0.5;
    return r;
  }
  std::vector<Row> rows(int n) {
    std::vector<Row> out;
    for (int i = 0; i < n; ++i) out.push_back(row());
    return out;
  }

 private:
  std::mt19937 m_random;
  int m_lastId = 0;
};

// Qt's proxy as the views had it.
void set_up_qt(QSortFilterProxyModel* proxy, QAbstractItemModel* source) {
  proxy->setDynamicSortFilter(true);
  proxy->setSortCaseSensitivity(Qt::CaseSensitive);
  proxy->setFilterKeyColumn(0);
  proxy->setSourceModel(source);
}

std::vector<int> ids_of(const QAbstractItemModel& proxy) {
  std::vector<int> out;
  for (int r = 0; r < proxy.rowCount(); ++r) out.push_back(proxy.index(r, 0).data(kIdRole).toInt());
  return out;
}

// The sort column's cells top to bottom.
std::vector<QVariant> keys_of(const QAbstractItemModel& proxy, int column) {
  std::vector<QVariant> out;
  if (column < 0) return out;
  for (int r = 0; r < proxy.rowCount(); ++r) out.push_back(proxy.index(r, column).data());
  return out;
}

struct Step {
  std::string what;
  int sortColumn;
  Qt::SortOrder order;
  QString pattern;
};

void run_sequence(unsigned seed, bool keys, int steps) {
  SCOPED_TRACE("seed " + std::to_string(seed) + (keys ? ", records' keys" : ", data()"));
  ModelTesterLog log;
  Values values(seed);
  Source source(keys);
  source.insert(0, values.rows(40));
  WeftProxyModel ours(nullptr);
  ours.setSourceModel(&source);
  QAbstractItemModelTester tester(&ours, QAbstractItemModelTester::FailureReportingMode::Warning);
  QSortFilterProxyModel qt;
  set_up_qt(&qt, &source);
  Listener ourListener(&ours), qtListener(&qt);

  static const char* const kPatterns[] = {"", "^[^A]", "^[^DH]", "^[AB]", "e", "("};
  int sortColumn = -1;
  Qt::SortOrder order = Qt::AscendingOrder;
  QString pattern;
  for (int i = 0; i < steps; ++i) {
    ourListener.begin();
    qtListener.begin();
    std::set<int> touched;  // ids whose cells changed
    std::string what;
    const int n = (int)source.rows().size();
    switch (values.pick(n > 100 ? 4 : 6)) {
      case 0:
      case 1: {  // cells of a range of rows, over a range of columns
        if (n == 0) continue;
        const int first = values.pick(n);
        // One row alone as often as several.
        const int most = std::min(12, n - first);
        const int count = most == 1 || values.pick(2) ? 1 : values.between(2, most);
        const int left = values.pick(kColumns);
        const int right = values.between(left, kColumns - 1);
        std::vector<Row> rows = values.rows(count);
        for (int r = first; r < first + count; ++r) touched.insert(source.rows()[(size_t)r].id);
        what = "rows " + std::to_string(first) + "+" + std::to_string(count) + " columns " + std::to_string(left) +
               ".." + std::to_string(right) + " changed";
        source.change(first, rows, left, right);
        break;
      }
      case 2: {
        if (values.pick(3) == 0) {
          pattern = QString::fromLatin1(kPatterns[values.pick(6)]);
          what = "filter \"" + pattern.toStdString() + "\"";
          ours.setFilterPattern(pattern);
          qt.setFilterRegularExpression(QRegularExpression(pattern));
        } else if (sortColumn >= 0 && values.pick(2)) {
          // A second click on the header: the same column the other way.
          order = order == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
          what = "order turned round";
          ours.sort(sortColumn, order);
          qt.sort(sortColumn, order);
        } else {
          sortColumn = values.between(-1, kColumns - 1);
          order = sortColumn >= 0 && values.pick(2) ? Qt::DescendingOrder : Qt::AscendingOrder;
          what = "sort by " + std::to_string(sortColumn) + (order == Qt::AscendingOrder ? " up" : " down");
          ours.sort(sortColumn, order);
          qt.sort(sortColumn, order);
        }
        break;
      }
      case 3: {
        if (n == 0) continue;
        const int first = values.pick(n);
        const int last = std::min(n - 1, first + values.pick(4));
        what = "rows " + std::to_string(first) + ".." + std::to_string(last) + " removed";
        source.remove(first, last);
        break;
      }
      default: {
        const int at = values.pick(2) ? n : values.pick(n + 1);
        const int count = values.between(1, 6);
        what = std::to_string(count) + " rows inserted at " + std::to_string(at);
        source.insert(at, values.rows(count));
        break;
      }
    }
    SCOPED_TRACE("step " + std::to_string(i) + ": " + what);

    QSortFilterProxyModel fresh;
    set_up_qt(&fresh, &source);
    fresh.setFilterRegularExpression(QRegularExpression(pattern));
    fresh.sort(sortColumn, order);
    const std::vector<int> shown = ids_of(ours);
    ASSERT_EQ(shown, ids_of(fresh)) << "the order Qt's sort gives";
    std::vector<int> a = shown, b = ids_of(qt);
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    ASSERT_EQ(a, b) << "the rows Qt's live proxy shows";
    ASSERT_EQ(keys_of(ours, sortColumn), keys_of(qt, sortColumn)) << "the keys Qt's live proxy shows";
    for (int r = 0; r < ours.rowCount(); ++r)
      ASSERT_EQ(ours.mapFromSource(ours.mapToSource(ours.index(r, 1))), ours.index(r, 1)) << r;

    ASSERT_EQ(ourListener.mirror(), shown) << "the rows the signals told of";
    ASSERT_EQ(qtListener.mirror(), ids_of(qt));
    ASSERT_FALSE(ourListener.layoutChangedRows) << "a layout change brought or took rows";
    ASSERT_EQ(ourListener.resets, 0);
    ASSERT_EQ(ourListener.inserted, qtListener.inserted) << "rows announced inserted";
    ASSERT_EQ(ourListener.removed, qtListener.removed) << "rows announced removed";

    // Both held an index on every row they showed, the same rows.
    const std::map<int, int> held = ourListener.held();
    ASSERT_EQ(held, qtListener.held()) << "indexes held follow their rows as Qt's do";
    for (const auto& h : held) {
      const int expected = std::find(shown.begin(), shown.end(), h.first) != shown.end() ? h.first : -1;
      ASSERT_EQ(h.second, expected) << "the index held on row " << h.first;
    }
    // A row that stayed and whose cells changed was announced changed
    // (or came anew).
    for (int id : touched) {
      if (!held.count(id) || held.at(id) < 0) continue;
      bool told = ourListener.inserted.count(id) > 0;
      for (int c = 0; c < kColumns && !told; ++c) told = ourListener.changed.count({id, c}) > 0;
      ASSERT_TRUE(told) << "row " << id << " changed unannounced";
    }
    ASSERT_TRUE(ModelTesterLog::messages().empty()) << ModelTesterLog::messages().front();
  }
}

TEST(WeftProxyDifferential, RandomChangesMatchQtsProxyThroughData) {
  for (unsigned seed : {1u, 2u, 3u, 4u, 5u}) run_sequence(seed, false, 300);
}

TEST(WeftProxyDifferential, RandomChangesMatchQtsProxyThroughRecordKeys) {
  for (unsigned seed : {11u, 12u, 13u, 14u, 15u}) run_sequence(seed, true, 300);
}

}  // namespace proxy_diff
