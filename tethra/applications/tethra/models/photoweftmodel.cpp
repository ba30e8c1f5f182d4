/*
 * Serves photo records to views and proxies by two routes: data() wraps a cell in a QVariant, and
 * cellKey() gives its text or number as a plain key without building one. Both draw on text_view()
 * for texts and sort_number() for numeric order, so what is shown, filtered and sorted agrees. A
 * row is the record's index in the weft list, looked up again on each call. The listener's
 * callbacks end in photoAdded() and photoUpdated(), which append rows or announce one whole row.
 */
#include "tethra/models/photoweftmodel.h"

#include "common/src/iconset.h"
#include "common/src/qtconvert.h"
#include "vekt/image/format.h"

namespace vekt {

namespace {

const char* const kHeaders[PHOTO_MODEL_COLUMNS] = {
    QT_TRANSLATE_NOOP("vekt::PhotoWeftModel", "Location"),
    QT_TRANSLATE_NOOP("vekt::PhotoWeftModel", "Name"),
    QT_TRANSLATE_NOOP("vekt::PhotoWeftModel", "Name and location"),
    QT_TRANSLATE_NOOP("vekt::PhotoWeftModel", "Camera"),
    QT_TRANSLATE_NOOP("vekt::PhotoWeftModel", "Batch"),
    QT_TRANSLATE_NOOP("vekt::PhotoWeftModel", "Size"),
    QT_TRANSLATE_NOOP("vekt::PhotoWeftModel", "Format"),
    QT_TRANSLATE_NOOP("vekt::PhotoWeftModel", "Filesize"),
    QT_TRANSLATE_NOOP("vekt::PhotoWeftModel", "Captured"),
    QT_TRANSLATE_NOOP("vekt::PhotoWeftModel", "Added"),
};

// These numbers are positions in kHeaders; a column moved in one must move in the other.
constexpr int kLocationColumn = 0;
constexpr int kNameColumn = 1;
constexpr int kNameAndLocationColumn = 2;
constexpr int kCameraColumn = 3;
constexpr int kBatchColumn = 4;
constexpr int kSizeColumn = 5;
constexpr int kFormatColumn = 6;
constexpr int kFilesizeColumn = 7;
constexpr int kCapturedColumn = 8;
constexpr int kAddedColumn = 9;

// On the local disk of another node: the file has not come here.
bool on_network(const weftphoto_t* photo) { return photo->location == WEFT_PHOTO_LocalDisk && !photo->is_local_copy; }

int location_icon(const weftphoto_t* photo) {
  switch (photo->location) {
    case WEFT_PHOTO_Orphaned:
    case WEFT_PHOTO_Deleted:
      return ICON_CROSS_SMALL;
    case WEFT_PHOTO_Hidden:
      return ICON_GHOST_SMALL;
    case WEFT_PHOTO_Camera:
      return ICON_CAMERA_ARROW;
    case WEFT_PHOTO_LocalDisk:
      // The same test as on_network(), so the drive icon goes with the text "Network".
      return photo->is_local_copy ? ICON_IMAGE_ARROW : ICON_DRIVE_NETWORK;
    default:
      return -1;
  }
}

const strview_t kNetworkText = strview_make("Network");
const strview_t kUnknownCameraText = strview_make("unknown");

// The display texts that are a text of the record (or a constant), as they
// stand there.
bool text_view(const weftphoto_t* photo, int column, strview_t* out) {
  // The view borrows its characters: text() copies them into a QString at once, while a key from
  // cellKey() goes on pointing at them.
  switch (column) {
    case kLocationColumn:
      *out = on_network(photo) ? kNetworkText : weft_photo_location_name(photo->location);
      return true;
    // Both name columns show the same text; they differ in the location icon that data() adds to
    // the second.
    case kNameColumn:
    case kNameAndLocationColumn:
      *out = photo->computed_name;
      return true;
    case kCameraColumn:
      *out = photo->camera ? strview_t(photo->camera->name) : kUnknownCameraText;
      return true;
    case kFormatColumn:
      *out = image_format_name(photo->format);
      return true;
    case kCapturedColumn:
      *out = photo->date_captured;
      return true;
    case kAddedColumn:
      *out = photo->created;
      return true;
    default:
      return false;
  }
}

// Where the record keeps what a cell of the column reads, past its first
// bytes; null for a column read there.
const void* column_field(const weftphoto_t* photo, int column) {
  // Only an address is worked out here, for prefetchCell(). Added gets null since its sort reads
  // the list index, not the created text.
  switch (column) {
    case kNameColumn:
    case kNameAndLocationColumn: return &photo->computed_name;
    case kCameraColumn: return &photo->camera;
    case kBatchColumn: return &photo->batch_num;
    case kSizeColumn: return &photo->width;
    case kFilesizeColumn: return &photo->file_size;
    case kCapturedColumn: return &photo->date_captured;
    default: return nullptr;
  }
}

QVariant text(const weftphoto_t* photo, int column) {
  strview_t view;
  if (text_view(photo, column, &view)) return qstring_from_string(view);
  switch (column) {
    case kBatchColumn:
      // Kept a number, as cellKey() gives it, so batch 9 sorts before batch 10.
      return photo->batch_num;
    case kSizeColumn:
      // A side of 0 means no size to show: the cell stays empty instead of reading "0x0".
      if (photo->width == 0 || photo->height == 0) return QVariant();
      return QStringLiteral("%1x%2").arg(photo->width).arg(photo->height);
    case kFilesizeColumn:
      // Bytes divided by 1024 * 1024: 3670016 bytes read "3.50 MB".
      return QString::asprintf("%.2f MB", (double)((float)photo->file_size * (1.0f / 1048576.0f)));
    default:
      return QVariant();
  }
}

// Captured is year first with fixed-width fields, so its text sorts in time
// order. Records are listed as they are created, so a photo's list position
// is the order of Added, without ties between photos of one millisecond.
// Added, Size and Filesize sort by a number; the others by their text.
bool sort_number(const weftphoto_t* photo, int column, weftcellkey_t* key) {
  switch (column) {
    case kAddedColumn:
      key->kind = weftcellkey_t::KEY_Signed;
      key->number = photo->header.index;
      return true;
    case kSizeColumn:
      if (photo->width == 0 || photo->height == 0) {
        // True with KEY_None says the cell has no value to sort by; false would send the caller on
        // to the text.
        key->kind = weftcellkey_t::KEY_None;
      } else {
        key->kind = weftcellkey_t::KEY_Signed;
        // Sorted by area, so 6000x2000 equals 4000x3000. Widened before multiplying: 50000 * 50000
        // does not fit in 32 signed bits.
        key->number = (int64_t)photo->width * (int64_t)photo->height;
      }
      return true;
    case kFilesizeColumn:
      key->kind = weftcellkey_t::KEY_Unsigned;
      // Exact bytes, so two files that both read "3.50 MB" still have an order.
      key->unsignedNumber = photo->file_size;
      return true;
    default:
      return false;
  }
}

// The QVariant counterpart of cellKey() for WEFT_SORT_ROLE; both must give the same order, since a
// caller may use either.
QVariant sort_value(const weftphoto_t* photo, int column) {
  weftcellkey_t key;
  if (!sort_number(photo, column, &key)) return text(photo, column);
  if (key.kind == weftcellkey_t::KEY_Signed) return (qlonglong)key.number;
  if (key.kind == weftcellkey_t::KEY_Unsigned) return (qulonglong)key.unsignedNumber;
  return QVariant();
}

void listener_photo_added(void* owner, weftphoto_t* photo) { static_cast<PhotoWeftModel*>(owner)->photoAdded(photo); }
void listener_photo_updated(void* owner, weftphoto_t* photo) {
  static_cast<PhotoWeftModel*>(owner)->photoUpdated(photo);
}

}  // namespace

PhotoWeftModel::PhotoWeftModel(QObject* parent) : WeftTableModel(PHOTO_MODEL_COLUMNS, weft_photo_count(), parent) {
  weft_listener_register(&m_listener, this);
  m_listener.photo_added = listener_photo_added;
  m_listener.photo_updated = listener_photo_updated;
}

// The listener is a member and its owner pointer is this model, so a later callback would reach a
// destroyed object.
PhotoWeftModel::~PhotoWeftModel() { weft_listener_unregister(&m_listener); }

QVariant PhotoWeftModel::data(const QModelIndex& index, int role) const {
  const weftphoto_t* photo = isUsable(index) ? weft_photo_at(index.row()) : nullptr;
  if (!photo) return QVariant();
  switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
      return text(photo, index.column());
    case Qt::DecorationRole: {
      if (index.column() != kLocationColumn && index.column() != kNameAndLocationColumn) return QVariant();
      const QPixmap* pixmap = app_pixmap(location_icon(photo));
      return pixmap ? QVariant(*pixmap) : QVariant();
    }
    case Qt::TextAlignmentRole:
      return int(Qt::AlignLeft | Qt::AlignVCenter);
    case WEFT_RECORD_ROLE:
      // Hands out the record itself; const is dropped because the variant's type must be exactly
      // weftphoto_t*.
      return QVariant::fromValue(const_cast<weftphoto_t*>(photo));
    case WEFT_SORT_ROLE:
      return sort_value(photo, index.column());
    default:
      return QVariant();
  }
}

bool PhotoWeftModel::cellKey(int row, int column, int role, weftcellkey_t* key) const {
  // False means "no key for this", not "empty cell": WeftProxyModel::keyOf() then reads the cell
  // through data().
  if (role != Qt::DisplayRole && role != WEFT_SORT_ROLE) return false;
  if (row < 0 || row >= rowCount() || column < 0 || column >= PHOTO_MODEL_COLUMNS) return false;
  const weftphoto_t* photo = weft_photo_at(row);
  if (!photo) return false;
  *key = weftcellkey_t();
  // Numbers go first when sorting: Added also has a text, and taking that would tie photos of one
  // millisecond.
  if (role == WEFT_SORT_ROLE && sort_number(photo, column, key)) return true;
  if (text_view(photo, column, &key->text)) {
    key->kind = weftcellkey_t::KEY_Text;
    return true;
  }
  switch (column) {
    case kBatchColumn:
      key->kind = weftcellkey_t::KEY_Signed;
      key->number = photo->batch_num;
      return true;
    case kSizeColumn:
      // Without both sides there is no text; with them it is formatted.
      return photo->width == 0 || photo->height == 0;
    default:
      return false;
  }
}

void PhotoWeftModel::prefetchCell(int row, int column) const {
  // Callers ask for rows ahead of the one they are reading, so the row is checked against the end
  // here too.
  if (row < 0 || row >= rowCount()) return;
  const weftphoto_t* photo = weft_photo_at(row);
  if (!photo) return;
  // The record's first bytes hold its index, location, format and flags.
  __builtin_prefetch(photo);
  // A prefetch is only a hint: a column without a field of its own costs nothing but the missed
  // head start.
  if (const void* field = column_field(photo, column)) __builtin_prefetch(field);
}

QVariant PhotoWeftModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (!isHeaderSection(section, orientation)) return QVariant();
  if (role == Qt::DisplayRole) return tr(kHeaders[section]);
  if (role == Qt::TextAlignmentRole) return int(Qt::AlignLeft | Qt::AlignVCenter);
  return WeftTableModel::headerData(section, orientation, role);
}

// Passes the list's new total, not the number of photos added.
void PhotoWeftModel::photoAdded(weftphoto_t*) { appendRows(weft_photo_count()); }

void PhotoWeftModel::photoUpdated(weftphoto_t* photo) {
  // The row comes from the record's own index, which works because rows are never sorted or left
  // out in this model.
  if (photo) rowChanged(photo->header.index, 0, PHOTO_MODEL_COLUMNS - 1);
}

}  // namespace vekt
