#pragma once
// What the table models of weft records share. A model keeps no copy of a
// record: row r is the weft list's record r, read afresh on every data call.
// The only state is the row count last announced; rows are only ever
// appended, and a change to a row not announced yet is ignored until its
// add arrives, so no view hears of a row it cannot ask for.

#include <QAbstractTableModel>
#include <QIcon>
#include <QPixmap>

#include <cstdint>

#include "vekt/core/strview.h"

namespace vekt {

// Every table model answers this role with the record's pointer, as the
// registered pointer metatype; views, menus and actions take it from here.
constexpr int WEFT_RECORD_ROLE = Qt::UserRole;
// What a view's proxy sorts by: the number or time behind numeric and time
// columns, the display text elsewhere. Display texts such as "20 %" or
// "9.00 MB" would sort after "100 %" and "10.00 MB".
constexpr int WEFT_SORT_ROLE = Qt::UserRole + 1;

// The application's icon set entry: its pixmap, or null before the set is
// loaded; its icon, or an empty one then.
const QPixmap* app_pixmap(int entry);
QIcon app_icon(int entry);

// A cell's value as data() gives it for Qt::DisplayRole or WEFT_SORT_ROLE,
// read from the record without a QVariant or a copy of a text: what a proxy
// sorts and filters a day's photos by within the tick. `text` points into
// the record (or at a constant) and holds until the record next changes.
struct weftcellkey_t {
  enum kind_t : uint8_t { KEY_None, KEY_Signed, KEY_Unsigned, KEY_Real, KEY_Text };
  kind_t kind = KEY_None;  // None: the invalid QVariant
  int64_t number = 0;      // Signed
  uint64_t unsignedNumber = 0;
  double real = 0;
  strview_t text;
};

class WeftTableModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  // The announced rows under the root; a table has nothing under a row.
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  // The key of an announced cell for Qt::DisplayRole or WEFT_SORT_ROLE;
  // false where the model has none without formatting a text (the caller
  // then asks data()), or for another role or a cell out of range.
  virtual bool cellKey(int row, int column, int role, weftcellkey_t* key) const;
  // A hint that cellKey of the cell comes soon: the memory it reads is
  // fetched meanwhile. A sort or filter of a day's photos reads records
  // that lie all over the heap, one after another.
  virtual void prefetchCell(int row, int column) const;

 public slots:
  // Every view reads every row again; the rows stay as they are.
  void reset();

 protected:
  WeftTableModel(int columns, int64_t records, QObject* parent);

  // An index of this model inside the announced rows and the columns.
  bool isUsable(const QModelIndex& index) const;
  bool isHeaderSection(int section, Qt::Orientation orientation) const;
  // Announces the rows from the count last announced up to `records`;
  // nothing when that is not more.
  void appendRows(int64_t records);
  // dataChanged over columns first..last of an announced row.
  void rowChanged(int32_t row, int first, int last);

 private:
  int m_columns;
  int32_t m_rowCount;
};

}  // namespace vekt
