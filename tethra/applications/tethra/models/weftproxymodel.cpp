#include "tethra/models/weftproxymodel.h"

#include <algorithm>
#include <cassert>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace vekt {

namespace {

// Rows put in or taken out before the source-to-proxy table is made whole
// again: a look-up walks at most this many, and making it whole walks every
// row, so a shot of 250 photos costs a few walks, not one per photo.
constexpr size_t kMaxShifts = 64;
// Rows that come or go at more places than this at once (a new filter over
// a day's photos) are gathered into one block first: each run announced
// alone costs every view a walk over every row.
constexpr int kMaxRuns = 16;
// Records are read one after another a few rows ahead of their use, so
// their reads overlap.
constexpr int kPrefetchAhead = 8;

double as_real(const weftcellkey_t& key) {
  switch (key.kind) {
    case weftcellkey_t::KEY_Signed:
      return (double)key.number;
    case weftcellkey_t::KEY_Unsigned:
      return (double)key.unsignedNumber;
    default:
      return key.real;
  }
}

template <typename T>
int three_way(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// UTF-8 texts in the order of their UTF-16 code units (QString's): the
// byte order is the code point order, which differs from it only where a
// character above U+FFFF (four bytes, lead F0 and up) meets one of
// U+E000..U+FFFF (lead EE or EF): its surrogate pair sorts before those.
int compare_text(strview_t a, strview_t b) {
  const auto* x = reinterpret_cast<const unsigned char*>(a.text);
  const auto* y = reinterpret_cast<const unsigned char*>(b.text);
  const uint64_t common = std::min(a.length, b.length);
  uint64_t i = 0;
  while (i < common && x[i] == y[i]) ++i;
  if (i == common) return three_way(a.length, b.length);
  uint64_t start = i;
  while (start > 0 && (x[start] & 0xC0) == 0x80) --start;
  const unsigned la = x[start], lb = y[start];
  const bool wideA = la >= 0xF0, wideB = lb >= 0xF0;
  if (wideA != wideB && (wideA ? lb : la) >= 0xEE) return wideA ? -1 : 1;
  return x[i] < y[i] ? -1 : 1;
}

// A cell without a value after every other; numbers before texts (a column
// holds one kind, but for that).
int compare_keys(const weftcellkey_t& a, const weftcellkey_t& b) {
  const bool noneA = a.kind == weftcellkey_t::KEY_None, noneB = b.kind == weftcellkey_t::KEY_None;
  if (noneA || noneB) return (int)noneA - (int)noneB;
  if (a.kind == weftcellkey_t::KEY_Text || b.kind == weftcellkey_t::KEY_Text) {
    if (a.kind == b.kind) return compare_text(a.text, b.text);
    return a.kind == weftcellkey_t::KEY_Text ? 1 : -1;
  }
  if (a.kind == b.kind) {
    if (a.kind == weftcellkey_t::KEY_Signed) return three_way(a.number, b.number);
    if (a.kind == weftcellkey_t::KEY_Unsigned) return three_way(a.unsignedNumber, b.unsignedNumber);
  }
  return three_way(as_real(a), as_real(b));
}

// What a sort orders by, small enough to move about: the key as two
// numbers in the key's own order (a text's first 16 bytes, big-endian: a
// day's photo names differ early), and where those cannot tell, the whole
// key beside. Heads of text with a byte of EE or above (where UTF-16 order
// is not byte order) always take the whole key.
struct sortentry_t {
  uint64_t head[2];
  int32_t row;
  int32_t key;     // its whole key in the sort's list of keys
  uint8_t rank;    // numbers, texts, no value: in that order
  uint8_t kind;
  uint8_t length;  // a whole text's
  bool exact;      // heads that differ give the order
  bool whole;      // heads that are equal (and lengths) are equal keys
};

enum : uint8_t { RANK_Number, RANK_Text, RANK_None };

sortentry_t sort_entry(const weftcellkey_t& key, int row, int index) {
  sortentry_t e{{0, 0}, row, index, RANK_None, key.kind, 0, true, true};
  switch (key.kind) {
    case weftcellkey_t::KEY_None:
      break;
    case weftcellkey_t::KEY_Signed:
      e.rank = RANK_Number;
      e.head[0] = (uint64_t)key.number ^ (1ull << 63);
      break;
    case weftcellkey_t::KEY_Unsigned:
      e.rank = RANK_Number;
      e.head[0] = key.unsignedNumber;
      break;
    case weftcellkey_t::KEY_Real: {
      e.rank = RANK_Number;
      uint64_t bits;
      std::memcpy(&bits, &key.real, sizeof bits);
      e.head[0] = (bits >> 63) ? ~bits : bits | (1ull << 63);
      // NaN compares equal to everything: only the whole key says so.
      e.exact = e.whole = key.real == key.real;
      break;
    }
    case weftcellkey_t::KEY_Text: {
      e.rank = RANK_Text;
      const auto* text = reinterpret_cast<const unsigned char*>(key.text.text);
      const uint64_t n = std::min<uint64_t>(key.text.length, 16);
      for (uint64_t i = 0; i < 16; ++i) {
        const unsigned byte = i < n ? text[i] : 0;
        e.exact = e.exact && byte < 0xEE;
        e.head[i / 8] = (e.head[i / 8] << 8) | byte;
      }
      e.whole = e.exact && key.text.length <= 16;
      e.length = (uint8_t)n;
      break;
    }
  }
  return e;
}

int compare_entries(const sortentry_t& a, const sortentry_t& b, const std::vector<weftcellkey_t>& keys) {
  if (a.rank != b.rank) return three_way(a.rank, b.rank);
  if (a.rank == RANK_None) return 0;
  if (a.kind == b.kind && a.exact && b.exact) {
    if (a.head[0] != b.head[0]) return a.head[0] < b.head[0] ? -1 : 1;
    if (a.head[1] != b.head[1]) return a.head[1] < b.head[1] ? -1 : 1;
    if (a.whole && b.whole) return three_way(a.length, b.length);
  }
  return compare_keys(keys[(size_t)a.key], keys[(size_t)b.key]);
}

}  // namespace

bool weft_cell_key(const QModelIndex& index, int role, weftcellkey_t* key) {
  QModelIndex at = index;
  while (at.isValid()) {
    if (auto* table = qobject_cast<const WeftTableModel*>(at.model()))
      return table->cellKey(at.row(), at.column(), role, key);
    auto* pass = qobject_cast<const WeftPassProxy*>(at.model());
    if (!pass) return false;
    at = pass->mapToSource(at);
  }
  return false;
}

WeftProxyModel::WeftProxyModel(QObject* parent) : WeftPassProxy(parent) {}

void WeftProxyModel::setSourceModel(QAbstractItemModel* source) {
  beginResetModel();
  if (QAbstractItemModel* old = sourceModel()) disconnect(old, nullptr, this, nullptr);
  QAbstractProxyModel::setSourceModel(source);
  m_weft = qobject_cast<const WeftTableModel*>(source);
  if (source) {
    using M = QAbstractItemModel;
    connect(source, &M::dataChanged, this, &WeftProxyModel::sourceDataChanged);
    connect(source, &M::headerDataChanged, this, &WeftProxyModel::sourceHeaderDataChanged);
    connect(source, &M::rowsInserted, this, &WeftProxyModel::sourceRowsInserted);
    connect(source, &M::rowsAboutToBeRemoved, this, &WeftProxyModel::sourceRowsAboutToBeRemoved);
    connect(source, &M::rowsRemoved, this, &WeftProxyModel::sourceRowsRemoved);
    connect(source, &M::modelAboutToBeReset, this, &WeftProxyModel::sourceAboutToBeReset);
    connect(source, &M::modelReset, this, &WeftProxyModel::sourceReset);
    // Moves, new layouts and new columns (no weft model makes them): every
    // row found again, the views told all.
    connect(source, &M::layoutAboutToBeChanged, this, &WeftProxyModel::sourceAboutToBeReset);
    connect(source, &M::layoutChanged, this, &WeftProxyModel::sourceReset);
    connect(source, &M::rowsAboutToBeMoved, this, &WeftProxyModel::sourceAboutToBeReset);
    connect(source, &M::rowsMoved, this, &WeftProxyModel::sourceReset);
    connect(source, &M::columnsAboutToBeInserted, this, &WeftProxyModel::sourceAboutToBeReset);
    connect(source, &M::columnsInserted, this, &WeftProxyModel::sourceReset);
    connect(source, &M::columnsAboutToBeRemoved, this, &WeftProxyModel::sourceAboutToBeReset);
    connect(source, &M::columnsRemoved, this, &WeftProxyModel::sourceReset);
    connect(source, &M::columnsAboutToBeMoved, this, &WeftProxyModel::sourceAboutToBeReset);
    connect(source, &M::columnsMoved, this, &WeftProxyModel::sourceReset);
    // The proxy's rows name rows of a model that is gone.
    connect(source, &QObject::destroyed, this, [this] {
      beginResetModel();
      m_weft = nullptr;
      m_columns = 0;
      m_toSource.clear();
      m_fromSource.clear();
      m_shifts.clear();
      m_written.clear();
      forgetTies();
      endResetModel();
    });
  }
  rebuild(true);
  endResetModel();
  checkInvariant();
}

template <typename Reorder>
void WeftProxyModel::relayout(QAbstractItemModel::LayoutChangeHint hint, Reorder reorder) {
  emit layoutAboutToBeChanged(QList<QPersistentModelIndex>(), hint);
  const QModelIndexList from = persistentIndexList();
  std::vector<int> sourceRows;
  sourceRows.reserve((size_t)from.size());
  for (const QModelIndex& index : from) {
    const int row = index.row();
    sourceRows.push_back(row >= 0 && row < (int)m_toSource.size() ? m_toSource[(size_t)row] : -1);
  }
  reorder();
  QModelIndexList to;
  to.reserve(from.size());
  for (int i = 0; i < from.size(); ++i) {
    const int row = proxyRowOf(sourceRows[(size_t)i]);
    to.append(row < 0 ? QModelIndex() : index(row, from[i].column()));
  }
  changePersistentIndexList(from, to);
  emit layoutChanged(QList<QPersistentModelIndex>(), hint);
}

void WeftProxyModel::setSortRole(int role) {
  if (role == m_sortRole) return;
  if (!sorted()) {
    m_sortRole = role;
    return;
  }
  relayout(QAbstractItemModel::VerticalSortHint, [&] {
    m_sortRole = role;
    rebuild(false);
  });
  checkInvariant();
}

void WeftProxyModel::setFilterPattern(const QString& pattern) {
  if (pattern == m_pattern) return;
  setPattern(pattern);
  // Every row tested once: the rows shown that no longer pass leave, the
  // others that now pass come, as Qt's proxy announces them.
  makeWhole();
  const int rows = (int)m_fromSource.size();
  std::vector<int> leaving, entering;
  for (int s = 0; s < rows; ++s) {
    if (m_filter != FILTER_All && m_weft && s + kPrefetchAhead < rows) m_weft->prefetchCell(s + kPrefetchAhead, 0);
    const int row = m_fromSource[(size_t)s];
    const bool in = accepts(s);
    if (row >= 0 && !in) leaving.push_back(row);
    if (row < 0 && in) entering.push_back(s);
  }
  std::sort(leaving.begin(), leaving.end());
  removeProxyRows(leaving);
  insertSourceRows(entering);
  m_spill.clear();
  checkInvariant();
}

void WeftProxyModel::setPattern(const QString& pattern) {
  m_pattern = pattern;
  m_firstChars.clear();
  m_expression = QRegularExpression();
  if (pattern.isEmpty()) {
    m_filter = FILTER_All;
    return;
  }
  // "^[ABC]" and "^[^ABC]" of plain ASCII characters: the first byte tells.
  bool plain = pattern.size() >= 4 && pattern.startsWith(QLatin1String("^[")) && pattern.endsWith(QLatin1Char(']'));
  const bool negated = plain && pattern.at(2) == QLatin1Char('^');
  const int from = negated ? 3 : 2;
  plain = plain && pattern.size() - 1 > from;
  for (int i = from; plain && i < pattern.size() - 1; ++i) {
    const ushort c = pattern.at(i).unicode();
    plain = c > 0x20 && c < 0x7F && c != '\\' && c != ']' && c != '[' && c != '-' && c != '^';
    if (plain) m_firstChars.append((char)c);
  }
  if (plain) {
    m_filter = negated ? FILTER_FirstNotIn : FILTER_FirstIn;
    return;
  }
  m_firstChars.clear();
  m_expression = QRegularExpression(pattern);
  m_filter = m_expression.isValid() ? FILTER_Pattern : FILTER_None;
}

QModelIndex WeftProxyModel::index(int row, int column, const QModelIndex& parent) const {
  // A list view asks for every row at each layout: no call into the source.
  if (parent.isValid() || row < 0 || column < 0 || row >= (int)m_toSource.size() || column >= m_columns)
    return QModelIndex();
  return createIndex(row, column);
}

QModelIndex WeftProxyModel::parent(const QModelIndex&) const { return QModelIndex(); }

int WeftProxyModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : (int)m_toSource.size();
}

int WeftProxyModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : m_columns; }

bool WeftProxyModel::hasChildren(const QModelIndex& parent) const {
  return !parent.isValid() && !m_toSource.empty() && m_columns > 0;
}

QModelIndex WeftProxyModel::mapToSource(const QModelIndex& proxyIndex) const {
  if (!proxyIndex.isValid() || proxyIndex.model() != this || !sourceModel()) return QModelIndex();
  const int row = proxyIndex.row();
  if (row < 0 || row >= (int)m_toSource.size()) return QModelIndex();
  return sourceModel()->index(m_toSource[row], proxyIndex.column());
}

QModelIndex WeftProxyModel::mapFromSource(const QModelIndex& sourceIndex) const {
  if (!sourceIndex.isValid() || sourceIndex.model() != sourceModel() || sourceIndex.parent().isValid())
    return QModelIndex();
  const int row = proxyRowOf(sourceIndex.row());
  return row < 0 ? QModelIndex() : index(row, sourceIndex.column());
}

QVariant WeftProxyModel::headerData(int section, Qt::Orientation orientation, int role) const {
  QAbstractItemModel* source = sourceModel();
  if (!source) return QVariant();
  if (orientation == Qt::Horizontal) return source->headerData(section, orientation, role);
  if (section >= 0 && section < (int)m_toSource.size()) return source->headerData(m_toSource[section], orientation, role);
  return QAbstractItemModel::headerData(section, orientation, role);
}

void WeftProxyModel::sort(int column, Qt::SortOrder order) {
  if (column < 0) column = -1;
  if (column == m_sortColumn && (column < 0 || order == m_order)) return;
  const bool flip = column >= 0 && column == m_sortColumn;
  relayout(QAbstractItemModel::VerticalSortHint, [&] {
    m_sortColumn = column;
    m_order = order;
    if (flip)
      reverseOrder();
    else
      rebuild(false);
  });
  checkInvariant();
}

weftcellkey_t WeftProxyModel::keyOf(int sourceRow, int column, int role) const {
  weftcellkey_t key;
  QAbstractItemModel* source = sourceModel();
  if (!source) return key;
  if (m_weft) {
    if (m_weft->cellKey(sourceRow, column, role, &key)) return key;
  }
  const QModelIndex index = source->index(sourceRow, column);
  if (!m_weft && weft_cell_key(index, role, &key)) return key;
  key = weftcellkey_t();
  const QVariant value = index.data(role);
  switch (value.userType()) {
    case QMetaType::UnknownType:
      break;
    case QMetaType::Bool:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::Short:
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
      key.kind = weftcellkey_t::KEY_Signed;
      key.number = value.toLongLong();
      break;
    case QMetaType::UChar:
    case QMetaType::UShort:
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
      key.kind = weftcellkey_t::KEY_Unsigned;
      key.unsignedNumber = value.toULongLong();
      break;
    case QMetaType::Float:
    case QMetaType::Double:
      key.kind = weftcellkey_t::KEY_Real;
      key.real = value.toDouble();
      break;
    default: {
      m_spill.push_back(value.toString().toUtf8());
      const QByteArray& text = m_spill.back();
      key.kind = weftcellkey_t::KEY_Text;
      key.text = strview_make(text.constData(), (uint64_t)text.size());
      break;
    }
  }
  return key;
}

bool WeftProxyModel::accepts(int sourceRow) const {
  if (m_filter == FILTER_All) return true;
  if (m_filter == FILTER_None) return false;
  const weftcellkey_t key = keyOf(sourceRow, 0, Qt::DisplayRole);
  // The text the cell shows, as QVariant::toString gives it.
  char digits[32];
  strview_t text;
  switch (key.kind) {
    case weftcellkey_t::KEY_Text:
      text = key.text;
      break;
    case weftcellkey_t::KEY_Signed:
      text = strview_make(digits, (uint64_t)std::snprintf(digits, sizeof digits, "%" PRId64, key.number));
      break;
    case weftcellkey_t::KEY_Unsigned:
      text = strview_make(digits, (uint64_t)std::snprintf(digits, sizeof digits, "%" PRIu64, key.unsignedNumber));
      break;
    case weftcellkey_t::KEY_Real: {
      m_spill.push_back(QVariant(key.real).toString().toUtf8());
      text = strview_make(m_spill.back().constData(), (uint64_t)m_spill.back().size());
      break;
    }
    default:
      break;
  }
  if (m_filter == FILTER_Pattern)
    return m_expression.match(QString::fromUtf8(text.text, (int)text.length)).hasMatch();
  const unsigned char first = text.length ? (unsigned char)text.text[0] : 0;
  const bool in = text.length && first < 0x80 && m_firstChars.contains((char)first);
  return text.length && (m_filter == FILTER_FirstIn ? in : !in);
}

bool WeftProxyModel::before(int a, int b) const {
  int c = compare_keys(keyOf(a, m_sortColumn, m_sortRole), keyOf(b, m_sortColumn, m_sortRole));
  if (m_order == Qt::DescendingOrder) c = -c;
  return c != 0 ? c < 0 : a < b;
}

int WeftProxyModel::placeOf(int sourceRow) const {
  const int n = (int)m_toSource.size();
  if (!sorted()) {
    if (n == 0 || m_toSource.back() < sourceRow) return n;
    return (int)(std::lower_bound(m_toSource.begin(), m_toSource.end(), sourceRow) - m_toSource.begin());
  }
  if (n == 0 || before(m_toSource[(size_t)n - 1], sourceRow)) return n;
  int lo = 0, hi = n;
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    if (before(m_toSource[(size_t)mid], sourceRow))
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

int WeftProxyModel::proxyRowOf(int sourceRow) const {
  if (sourceRow < 0 || (size_t)sourceRow >= m_fromSource.size()) return -1;
  int row = m_fromSource[(size_t)sourceRow];
  if (row < 0) return -1;
  size_t from = 0;
  for (const written_t& w : m_written)
    if (w.sourceRow == sourceRow) from = w.shifts;
  for (size_t k = from; k < m_shifts.size(); ++k) {
    const shift_t& shift = m_shifts[k];
    if (shift.delta > 0 ? row >= shift.row : row > shift.row) row += shift.delta;
  }
  return row;
}

void WeftProxyModel::setProxyRow(int sourceRow, int row) {
  m_fromSource[(size_t)sourceRow] = row;
  if (row < 0 || m_shifts.empty()) return;
  m_written.push_back({sourceRow, m_shifts.size()});
  if (m_written.size() >= kMaxShifts) makeWhole();
}

void WeftProxyModel::noteShift(int row, int delta) {
  m_shifts.push_back({row, delta});
  if (m_shifts.size() >= kMaxShifts) makeWhole();
}

void WeftProxyModel::makeWhole() {
  if (!m_shifts.empty() || !m_written.empty()) remap();
}

void WeftProxyModel::remap() {
  for (size_t i = 0; i < m_toSource.size(); ++i) m_fromSource[(size_t)m_toSource[i]] = (int)i;
  m_shifts.clear();
  m_written.clear();
}

int WeftProxyModel::runsOf(const std::vector<int>& rows) {
  int runs = 0;
  for (size_t i = 0; i < rows.size(); ++i) runs += i == 0 || rows[i] != rows[i - 1] + 1 ? 1 : 0;
  return runs;
}

void WeftProxyModel::removeProxyRows(std::vector<int> rows) {
  if (rows.empty()) return;
  if (runsOf(rows) > kMaxRuns) {
    // Scattered rows (a new filter over a day's photos): they first move
    // behind the others, then leave as one block.
    relayout(QAbstractItemModel::VerticalSortHint, [&] {
      makeWhole();
      std::vector<char> leaving(m_toSource.size(), 0);
      for (int row : rows) leaving[(size_t)row] = 1;
      std::vector<int> order;
      order.reserve(m_toSource.size());
      for (size_t i = 0; i < m_toSource.size(); ++i)
        if (!leaving[i]) order.push_back(m_toSource[i]);
      for (int row : rows) order.push_back(m_toSource[(size_t)row]);
      m_toSource.swap(order);
      remap();
      forgetTies();
    });
    const int n = (int)m_toSource.size(), count = (int)rows.size();
    for (int i = 0; i < count; ++i) rows[(size_t)i] = n - count + i;
  }
  // From the last run up, so the rows before each stay where they are.
  size_t end = rows.size();
  while (end > 0) {
    size_t begin = end - 1;
    while (begin > 0 && rows[begin - 1] + 1 == rows[begin]) --begin;
    removeRun(rows[begin], rows[end - 1]);
    end = begin;
  }
}

void WeftProxyModel::removeRun(int first, int last) {
  beginRemoveRows(QModelIndex(), first, last);
  for (int row = first; row <= last; ++row) setProxyRow(m_toSource[(size_t)row], -1);
  m_toSource.erase(m_toSource.begin() + first, m_toSource.begin() + last + 1);
  if (m_tiesKept) {
    m_ties.erase(m_ties.begin() + first, m_ties.begin() + last + 1);
    retie(first, first);
  }
  if ((size_t)first < m_toSource.size()) noteShift(last, first - last - 1);
  endRemoveRows();
}

void WeftProxyModel::insertSourceRows(std::vector<int> sourceRows) {
  if (sourceRows.empty()) return;
  if (sorted()) std::sort(sourceRows.begin(), sourceRows.end(), [this](int a, int b) { return before(a, b); });
  // Each new row's place among the rows shown now; rows of one place come
  // as one run.
  std::vector<int> places;
  places.reserve(sourceRows.size());
  for (int s : sourceRows) places.push_back(placeOf(s));
  int runs = 0;
  for (size_t i = 0; i < places.size(); ++i) runs += i == 0 || places[i] != places[i - 1] ? 1 : 0;
  if (runs > kMaxRuns) {
    // Scattered places: the rows come as one block behind the others, then
    // take their places.
    const int n = (int)m_toSource.size();
    insertRun(n, sourceRows.data(), (int)sourceRows.size());
    relayout(QAbstractItemModel::VerticalSortHint, [&] {
      std::vector<int> order;
      order.reserve(m_toSource.size());
      size_t next = 0;
      for (int row = 0; row <= n; ++row) {
        while (next < places.size() && places[next] == row) order.push_back(sourceRows[next++]);
        if (row < n) order.push_back(m_toSource[(size_t)row]);
      }
      m_toSource.swap(order);
      remap();
      forgetTies();
    });
    checkPlaced(0, (int)m_toSource.size() - 1);
    return;
  }
  // From the last place up, so the places before each stay as they were.
  size_t end = places.size();
  while (end > 0) {
    size_t begin = end - 1;
    while (begin > 0 && places[begin - 1] == places[begin]) --begin;
    insertRun(places[begin], sourceRows.data() + begin, (int)(end - begin));
    checkPlaced(places[begin], places[begin] + (int)(end - begin) - 1);
    end = begin;
  }
}

void WeftProxyModel::insertRun(int row, const int* sourceRows, int count) {
  beginInsertRows(QModelIndex(), row, row + count - 1);
  m_toSource.insert(m_toSource.begin() + row, sourceRows, sourceRows + count);
  if ((size_t)(row + count) < m_toSource.size()) noteShift(row, count);
  for (int i = 0; i < count; ++i) setProxyRow(sourceRows[i], row + i);
  if (m_tiesKept) {
    m_ties.insert(m_ties.begin() + row, (size_t)count, 0);
    retie(row, row + count);
  }
  endInsertRows();
}

int WeftProxyModel::resortRow(int row) {
  const int n = (int)m_toSource.size();
  const int sourceRow = m_toSource[(size_t)row];
  if (inPlace(row)) return row;
  // Its place among the other rows, which stand in order.
  const auto other = [&](int i) { return m_toSource[(size_t)(i < row ? i : i + 1)]; };
  int lo = 0, hi = n - 1;
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    if (before(other(mid), sourceRow))
      lo = mid + 1;
    else
      hi = mid;
  }
  const int to = lo;
  makeWhole();
  beginMoveRows(QModelIndex(), row, row, QModelIndex(), to > row ? to + 1 : to);
  auto first = m_toSource.begin();
  if (to < row)
    std::rotate(first + to, first + row, first + row + 1);
  else
    std::rotate(first + row, first + row + 1, first + to + 1);
  for (int i = std::min(row, to); i <= std::max(row, to); ++i) m_fromSource[(size_t)m_toSource[(size_t)i]] = i;
  if (m_tiesKept) {
    auto ties = m_ties.begin();
    if (to < row)
      std::rotate(ties + to, ties + row, ties + row + 1);
    else
      std::rotate(ties + row, ties + row + 1, ties + to + 1);
    // New neighbours: the row with both of its own, and the two it left.
    retie(to, to + 1);
    const int closed = to < row ? row + 1 : row;
    retie(closed, closed);
  }
  endMoveRows();
  checkPlaced(to, to);
  return to;
}

bool WeftProxyModel::inPlace(int row) const {
  const int n = (int)m_toSource.size();
  const int s = m_toSource[(size_t)row];
  return (row == 0 || before(m_toSource[(size_t)row - 1], s)) && (row + 1 == n || before(s, m_toSource[(size_t)row + 1]));
}

void WeftProxyModel::resortRows(const std::vector<int>& sourceRows) {
  if (sourceRows.size() == 1) {
    resortRow(proxyRowOf(sourceRows[0]));
    return;
  }
  // Several rows changed at once: each may stand among others not yet in
  // their places, so no one of them can be placed alone. In order already,
  // they stay; else they take their places together, as one new layout.
  bool ordered = true;
  for (size_t i = 0; i < sourceRows.size() && ordered; ++i) ordered = inPlace(proxyRowOf(sourceRows[i]));
  if (ordered) return;
  relayout(QAbstractItemModel::VerticalSortHint, [&] {
    makeWhole();
    std::vector<int> moving = sourceRows;
    std::sort(moving.begin(), moving.end(), [this](int a, int b) { return before(a, b); });
    std::vector<char> taken(m_toSource.size(), 0);
    for (int s : moving) taken[(size_t)m_fromSource[(size_t)s]] = 1;
    std::vector<int> rest;
    rest.reserve(m_toSource.size());
    for (size_t i = 0; i < m_toSource.size(); ++i)
      if (!taken[i]) rest.push_back(m_toSource[i]);
    // The rest stands in order: each moving row's place in it, then both
    // woven together.
    std::vector<int> order;
    order.reserve(m_toSource.size());
    auto from = rest.begin();
    for (int s : moving) {
      auto at = std::lower_bound(from, rest.end(), s, [this](int a, int b) { return before(a, b); });
      order.insert(order.end(), from, at);
      order.push_back(s);
      from = at;
    }
    order.insert(order.end(), from, rest.end());
    m_toSource.swap(order);
    remap();
    forgetTies();
  });
  checkPlaced(0, (int)m_toSource.size() - 1);
}

void WeftProxyModel::reverseOrder() {
  // The order turned round: the runs of equal keys, which stand in the
  // model's order, come in reverse, each run as it stood.
  makeWhole();
  const int n = (int)m_toSource.size();
  if (!m_tiesKept) {
    // One key read per row.
    m_ties.assign((size_t)n, 0);
    weftcellkey_t previous;
    for (int i = 0; i < n; ++i) {
      const weftcellkey_t key = keyOf(m_toSource[(size_t)i], m_sortColumn, m_sortRole);
      m_ties[(size_t)i] = i > 0 && compare_keys(previous, key) == 0;
      previous = key;
    }
    m_tiesKept = true;
  }
#ifndef NDEBUG
  for (int i = 0; i < n; ++i) assert(m_ties[(size_t)i] == (uint8_t)tied(i) && "the tie marks tell the keys");
#endif
  std::vector<int> order((size_t)n);
  std::vector<uint8_t> ties((size_t)n, 1);
  size_t out = 0;
  for (int end = n; end > 0;) {
    int begin = end - 1;
    while (begin > 0 && m_ties[(size_t)begin]) --begin;
    std::copy(m_toSource.begin() + begin, m_toSource.begin() + end, order.begin() + (long)out);
    ties[out] = 0;
    out += (size_t)(end - begin);
    end = begin;
  }
  m_toSource.swap(order);
  m_ties.swap(ties);
  remap();
  m_spill.clear();
}

bool WeftProxyModel::tied(int row) const {
  return row > 0 && compare_keys(keyOf(m_toSource[(size_t)row - 1], m_sortColumn, m_sortRole),
                                 keyOf(m_toSource[(size_t)row], m_sortColumn, m_sortRole)) == 0;
}

void WeftProxyModel::retie(int first, int last) {
  if (!m_tiesKept) return;
  for (int i = std::max(first, 0); i <= last && i < (int)m_toSource.size(); ++i) m_ties[(size_t)i] = tied(i);
}

void WeftProxyModel::rebuild(bool refilter) {
  QAbstractItemModel* source = sourceModel();
  const int rows = source ? source->rowCount() : 0;
  m_columns = source ? source->columnCount() : 0;
  if (refilter) m_toSource.clear();
  const auto ahead = [&](int s, int column) {
    if (m_weft && s + kPrefetchAhead < rows) m_weft->prefetchCell(s + kPrefetchAhead, column);
  };
  if (!sorted()) {
    forgetTies();
    if (refilter) {
      m_toSource.reserve((size_t)rows);
      for (int s = 0; s < rows; ++s) {
        if (m_filter != FILTER_All) ahead(s, 0);
        if (accepts(s)) m_toSource.push_back(s);
      }
    } else {
      std::sort(m_toSource.begin(), m_toSource.end());
    }
  } else {
    // Filter and key read in one pass: each record is read while at hand.
    std::vector<sortentry_t> entries;
    std::vector<weftcellkey_t> keys;
    std::vector<int> keyRows;
    const size_t most = refilter ? (size_t)rows : m_toSource.size();
    keys.reserve(most);
    keyRows.reserve(most);
    const auto add = [&](int s) {
      keys.push_back(keyOf(s, m_sortColumn, m_sortRole));
      keyRows.push_back(s);
    };
    if (refilter) {
      for (int s = 0; s < rows; ++s) {
        ahead(s, m_sortColumn);
        if (accepts(s)) add(s);
      }
      m_toSource.resize(keys.size());
    } else {
      // In source order: the records are read in the order they were made.
      makeWhole();
      for (int s = 0; s < rows; ++s) {
        ahead(s, m_sortColumn);
        if (m_fromSource[(size_t)s] >= 0) add(s);
      }
    }
    // A key's text lies apart from its record and from the other texts: it
    // is fetched a few keys ahead as well.
    entries.reserve(keys.size());
    for (size_t i = 0; i < keys.size(); ++i) {
      if (i + kPrefetchAhead < keys.size() && keys[i + kPrefetchAhead].kind == weftcellkey_t::KEY_Text)
        __builtin_prefetch(keys[i + kPrefetchAhead].text.text);
      entries.push_back(sort_entry(keys[i], keyRows[i], (int)i));
    }
    const bool descending = m_order == Qt::DescendingOrder;
    // Equal keys in source order both ways: the order is total, so an
    // unstable sort gives the stable result.
    const auto precedes = [descending, &keys](const sortentry_t& a, const sortentry_t& b) {
      int c = compare_entries(a, b, keys);
      if (descending) c = -c;
      return c != 0 ? c < 0 : a.row < b.row;
    };
    // The entries stand in source order: by Added (or anything that grows
    // as photos come) they are in order already, or in reverse.
    if (std::is_sorted(entries.rbegin(), entries.rend(), precedes))
      std::reverse(entries.begin(), entries.end());
    else if (!std::is_sorted(entries.begin(), entries.end(), precedes))
      std::sort(entries.begin(), entries.end(), precedes);
    m_ties.assign(entries.size(), 0);
    for (size_t i = 0; i < entries.size(); ++i) {
      m_toSource[i] = entries[i].row;
      if (i > 0) m_ties[i] = compare_entries(entries[i - 1], entries[i], keys) == 0;
    }
    m_tiesKept = true;
  }
  if (refilter) m_fromSource.assign((size_t)rows, -1);
  remap();
  m_spill.clear();
}

void WeftProxyModel::sourceDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                                       const QVector<int>& roles) {
  if (!topLeft.isValid() || !bottomRight.isValid() || topLeft.parent().isValid()) return;
  const bool resort = sorted() && m_sortColumn >= topLeft.column() && m_sortColumn <= bottomRight.column();
  const int last = std::min(bottomRight.row(), (int)m_fromSource.size() - 1);
  if (topLeft.row() == last && last >= 0) {
    // One row, as every record's change comes: the same steps without a
    // list (a tick brings hundreds of them).
    const int s = last;
    const int row = proxyRowOf(s);
    const bool in = accepts(s);
    if (row < 0) {
      if (in) insertSourceRows({s});
    } else if (!in) {
      removeProxyRows({row});
    } else {
      const int at = resort ? resortRow(row) : row;
      if (resort) retie(at, at + 1);
      emit dataChanged(index(at, topLeft.column()), index(at, bottomRight.column()), roles);
    }
    m_spill.clear();
    checkInvariant();
    return;
  }
  // As Qt's proxy: the rows that no longer pass leave, the rows that stay
  // take their places, are announced changed, and the rows that now pass
  // come last, each at its place among rows in order.
  std::vector<int> leaving, staying, entering;
  for (int s = std::max(topLeft.row(), 0); s <= last; ++s) {
    const int row = proxyRowOf(s);
    const bool in = accepts(s);
    if (row < 0) {
      if (in) entering.push_back(s);
    } else if (!in) {
      leaving.push_back(row);
    } else {
      staying.push_back(s);
    }
  }
  std::sort(leaving.begin(), leaving.end());
  removeProxyRows(leaving);
  if (resort && !staying.empty()) resortRows(staying);
  std::vector<int> changed;
  changed.reserve(staying.size());
  for (int s : staying) changed.push_back(proxyRowOf(s));
  std::sort(changed.begin(), changed.end());
  // Their keys may be new, in place or not.
  if (resort)
    for (int row : changed) retie(row, row + 1);
  for (size_t i = 0; i < changed.size();) {
    size_t j = i + 1;
    while (j < changed.size() && changed[j] == changed[j - 1] + 1) ++j;
    emit dataChanged(index(changed[i], topLeft.column()), index(changed[j - 1], bottomRight.column()), roles);
    i = j;
  }
  insertSourceRows(entering);
  m_spill.clear();
  checkInvariant();
}

void WeftProxyModel::sourceHeaderDataChanged(Qt::Orientation orientation, int first, int last) {
  if (orientation == Qt::Horizontal) {
    emit headerDataChanged(orientation, first, last);
  } else if (!m_toSource.empty()) {
    emit headerDataChanged(orientation, 0, (int)m_toSource.size() - 1);
  }
}

void WeftProxyModel::sourceRowsInserted(const QModelIndex& parent, int first, int last) {
  if (parent.isValid() || first < 0 || last < first) return;
  const int count = last - first + 1;
  if ((size_t)first < m_fromSource.size()) {
    // Rows in the middle (no weft model inserts them): the rows after them
    // are further down the source, at the same proxy rows.
    makeWhole();
    for (int& s : m_toSource)
      if (s >= first) s += count;
    m_fromSource.insert(m_fromSource.begin() + first, (size_t)count, -1);
  } else {
    m_fromSource.resize(m_fromSource.size() + (size_t)count, -1);
    first = (int)m_fromSource.size() - count;
    last = first + count - 1;
  }
  std::vector<int> accepted;
  for (int s = first; s <= last; ++s)
    if (accepts(s)) accepted.push_back(s);
  insertSourceRows(accepted);
  m_spill.clear();
  checkInvariant();
}

void WeftProxyModel::sourceRowsAboutToBeRemoved(const QModelIndex& parent, int first, int last) {
  if (parent.isValid()) return;
  // Their proxy rows go while the source can still be read.
  std::vector<int> rows;
  for (int s = first; s <= last; ++s) {
    const int row = proxyRowOf(s);
    if (row >= 0) rows.push_back(row);
  }
  std::sort(rows.begin(), rows.end());
  removeProxyRows(rows);
}

void WeftProxyModel::sourceRowsRemoved(const QModelIndex& parent, int first, int last) {
  if (parent.isValid() || first < 0 || last < first || (size_t)last >= m_fromSource.size()) return;
  makeWhole();
  const int count = last - first + 1;
  m_fromSource.erase(m_fromSource.begin() + first, m_fromSource.begin() + last + 1);
  for (int& s : m_toSource)
    if (s > last) s -= count;
  checkInvariant();
}

void WeftProxyModel::sourceAboutToBeReset() { beginResetModel(); }

void WeftProxyModel::sourceReset() {
  rebuild(true);
  endResetModel();
  checkInvariant();
}

}  // namespace vekt

#ifndef NDEBUG
namespace vekt {

// The structure at any time; the order and the filter where this proxy just
// read the keys (a model may change cells before it announces them).
void WeftProxyModel::checkInvariant() const {
  const size_t rows = m_fromSource.size();
  assert(!sourceModel() || (int)rows == sourceModel()->rowCount());
  std::vector<char> shown(rows, 0);
  for (size_t i = 0; i < m_toSource.size(); ++i) {
    const int s = m_toSource[i];
    assert(s >= 0 && (size_t)s < rows && "a proxy row names a source row");
    assert(!shown[(size_t)s] && "a source row shown once");
    shown[(size_t)s] = 1;
    assert(proxyRowOf(s) == (int)i && "the source-to-proxy table is the inverse");
    assert((sorted() || i == 0 || m_toSource[i - 1] < s) && "unsorted rows in the model's order");
  }
  for (size_t s = 0; s < rows; ++s) assert((shown[s] || proxyRowOf((int)s) == -1) && "a row left out maps nowhere");
}

void WeftProxyModel::checkPlaced(int first, int last) const {
  const int n = (int)m_toSource.size();
  for (int i = std::max(first - 1, 0); i <= last && i + 1 < n; ++i) {
    const int a = m_toSource[(size_t)i], b = m_toSource[(size_t)i + 1];
    assert((sorted() ? before(a, b) : a < b) && "a placed row stands after the row before it");
  }
  for (int i = std::max(first, 0); i <= last && i < n; ++i)
    assert(accepts(m_toSource[(size_t)i]) && "a placed row passes the filter");
  if (m_tiesKept)
    for (int i = std::max(first, 0); i <= last + 1 && i < n; ++i)
      assert(m_ties[(size_t)i] == (uint8_t)tied(i) && "a placed row's tie marks tell its keys");
}

}  // namespace vekt
#endif
