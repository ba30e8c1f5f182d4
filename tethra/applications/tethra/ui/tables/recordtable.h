#pragma once
// What the camera and photo tables share: the proxy each puts over the
// shared model, the view settings, the header state kept in an option, the
// menu that shows or hides single columns, and the selection count.

#include <QString>

#include "vekt/core/buffer.h"

class QAbstractItemModel;
class QAbstractItemView;
class QHeaderView;
class QItemSelectionModel;
class QMenu;
class QObject;
class QTableView;
class QWidget;

namespace vekt {

class WeftProxyModel;

namespace tethra {

// A proxy of `owner`'s own over the shared model: dynamic sort and filter,
// case-sensitive, sorting by the models' sort role, filtering column 0's
// display text.
WeftProxyModel* record_table_proxy(QAbstractItemModel* source, QObject* owner);
// Rows whose column 0 matches the case-sensitive pattern; every row for an
// empty one.
void record_table_filter(WeftProxyModel* proxy, const QString& pattern);

// Sorted by `sortColumn` ascending; movable sections sized to their
// contents (measured again only when rows among those they measure
// change); no row header; the vertical scroll bar always shown; per-pixel
// scrolling; alternating rows; whole rows in an extended selection.
void record_table_setup(QTableView* table, int sortColumn);

// The header's hidden sections, order and widths from an option; false when
// the option is empty (or not a header state) and the header stays as it was.
bool record_table_restore_header(QHeaderView* header, const buffer_t& state);
void record_table_save_header(QHeaderView* header, buffer_t* state);

// One checkable entry per column, titled with the model's header text,
// carrying the column number as data, checked while the column shows. The
// caller connects each entry's toggled(bool).
QMenu* record_table_columns_menu(QHeaderView* header, QWidget* parent);
// The column of the sending columns-menu entry shown or hidden; false when
// the sender is no such entry.
bool record_table_set_column_visible(QHeaderView* header, QObject* sender, bool visible);

int record_table_selected_rows(const QItemSelectionModel* selection);
// A model reset empties the view's selection without a word, and a new
// filter drops the rows it leaves out of it: the view's selection model then
// announces its selection, so the labels, menus and actions that follow it
// let go of rows the user no longer sees.
void record_table_announce_resets(QAbstractItemView* view);

}  // namespace tethra
}  // namespace vekt
