/*
 * Turns the weft camera records into table cells, header warnings and edits. Nothing of a record
 * is cached: each read fetches the camera by row, and the listener callbacks only tell views which
 * cells to read again. Display, sorting and the QVariant-free cellKey share the helpers text_view
 * and sort_number, so the paths agree on a cell's content. An edit goes the other way, from
 * setData into a weft rename or property request. Outside the always shown columns, a camera that
 * is not connected has empty cells.
 */
#include "tethra/models/cameraweftmodel.h"

#include <QByteArray>
#include <QCoreApplication>

#include "common/src/application.h"
#include "common/src/iconset.h"
#include "common/src/prompter.h"
#include "common/src/qtconvert.h"
#include "tethra/logic/appoptions.h"
#include "vekt/camera/filenameexpression.h"
#include "vekt/core/time.h"
#include "vekt/weft/weftaction.h"

namespace vekt {

namespace {

// Headings go by column number, so this list, kColumnProperty and the column constants have to be
// changed together.
const char* const kHeaders[CAMERA_MODEL_COLUMNS] = {
    QT_TRANSLATE_NOOP("vekt::CameraWeftModel", "Status"),   QT_TRANSLATE_NOOP("vekt::CameraWeftModel", "Name"),
    QT_TRANSLATE_NOOP("vekt::CameraWeftModel", "Make"),     QT_TRANSLATE_NOOP("vekt::CameraWeftModel", "Model"),
    QT_TRANSLATE_NOOP("vekt::CameraWeftModel", "Serial"),   QT_TRANSLATE_NOOP("vekt::CameraWeftModel", "Power"),
    QT_TRANSLATE_NOOP("vekt::CameraWeftModel", "USB Rate"), QT_TRANSLATE_NOOP("vekt::CameraWeftModel", "Batch"),
    QT_TRANSLATE_NOOP("vekt::CameraWeftModel", "Liveview"), QT_TRANSLATE_NOOP("vekt::CameraWeftModel", "Aperture"),
    QT_TRANSLATE_NOOP("vekt::CameraWeftModel", "Shutter"),  QT_TRANSLATE_NOOP("vekt::CameraWeftModel", "ISO"),
    QT_TRANSLATE_NOOP("vekt::CameraWeftModel", "Exp +/-"),  QT_TRANSLATE_NOOP("vekt::CameraWeftModel", "Quality"),
    QT_TRANSLATE_NOOP("vekt::CameraWeftModel", "Program"),  QT_TRANSLATE_NOOP("vekt::CameraWeftModel", "Metering"),
    QT_TRANSLATE_NOOP("vekt::CameraWeftModel", "WB"),       QT_TRANSLATE_NOOP("vekt::CameraWeftModel", "Focus"),
    QT_TRANSLATE_NOOP("vekt::CameraWeftModel", "Drive"),    QT_TRANSLATE_NOOP("vekt::CameraWeftModel", "Storage"),
    QT_TRANSLATE_NOOP("vekt::CameraWeftModel", "MLU"),      QT_TRANSLATE_NOOP("vekt::CameraWeftModel", "Cards"),
    QT_TRANSLATE_NOOP("vekt::CameraWeftModel", "Clock"),
};

// Columns 9 to 20 in slot terms: WB, Focus and Drive stand out of slot order.
// clang-format off
const int32_t kColumnProperty[CAMERA_MODEL_COLUMNS] = {
    -1, -1, -1, -1, -1, -1, -1, -1, -1,
    WEFT_PROPERTY_Aperture, WEFT_PROPERTY_ShutterSpeed, WEFT_PROPERTY_ISO, WEFT_PROPERTY_Exposure,
    WEFT_PROPERTY_Quality, WEFT_PROPERTY_ProgramMode, WEFT_PROPERTY_MeteringMode, WEFT_PROPERTY_WhiteBalance,
    WEFT_PROPERTY_FocusMode, WEFT_PROPERTY_DriveMode, WEFT_PROPERTY_Storage, WEFT_PROPERTY_MirrorLockup,
    -1, -1,
};
// clang-format on

constexpr int kStatusColumn = 0;
constexpr int kNameColumn = 1;
constexpr int kPowerColumn = 5;
constexpr int kRateColumn = 6;
constexpr int kBatchColumn = 7;
constexpr int kLiveviewColumn = 8;
constexpr int kCardsColumn = 21;
constexpr int kClockColumn = 22;
// The sections that can carry a warning icon end here.
constexpr int kLastWarningSection = CAMERA_MODEL_LAST_PROPERTY_COLUMN;
// Mains power sorts above a full battery, an unknown source below an empty one.
constexpr int kPowerSortMains = 101;
constexpr int kPowerSortUnknown = -1;

// Columns 0 to 4 and USB Rate are shown whatever the status.
bool shown_always(int column) { return column <= 4 || column == kRateColumn; }

// An unlisted status gives -1; data() then shows no icon if app_pixmap returns null for it.
int status_icon(int32_t status) {
  switch (status) {
    case WEFT_CAMERA_Absent:
    case WEFT_CAMERA_Lost:
      return ICON_NETWORK;
    case WEFT_CAMERA_Disconnected:
      return ICON_NETWORK_STATUS_OFFLINE;
    case WEFT_CAMERA_Ready:
      return ICON_NETWORK_STATUS;
    case WEFT_CAMERA_Busy:
      return ICON_NETWORK_STATUS_AWAY;
    case WEFT_CAMERA_Error:
      return ICON_NETWORK_STATUS_BUSY;
    default:
      return -1;
  }
}

// Property sections go through their slot: the Aperture heading, section 9, reads
// property_mismatch[WEFT_PROPERTY_Aperture]. A section with neither a flag of its own nor a slot,
// such as USB Rate, gets -1 and no warning.
bool section_warning(int section, const weftwarnings_t* w) {
  if (!w) return false;
  if (section == kStatusColumn) return w->camera_lost;
  if (section == kPowerColumn) return w->low_battery;
  if (section == kBatchColumn) return w->batch_mismatch;
  if (section == kLiveviewColumn) return w->liveview_mismatch;
  int32_t slot = camera_model_column_property(section);
  return slot >= 0 && w->property_mismatch[slot];
}

// The camera's clock now: the computer's local time moved by the offset.
void camera_clock(const weftcamera_t* camera, date_t* date) {
  date_now(date);
  // The offset is in milliseconds, so 60000 puts the camera's clock one minute ahead of the
  // computer's.
  date_add(date, camera->date_time_offset, TIMEUNIT_MILLISECONDS);
}

// Constants, because text_view hands out views and the text behind them must outlive the call.
const strview_t kLiveviewOnText = strview_make("On");
const strview_t kLiveviewOffText = strview_make("Off");

// The display texts that are a text of the record (or a constant), as they
// stand there; a connected camera's, for the columns not always shown.
bool text_view(const weftcamera_t* camera, int column, strview_t* out) {
  // Properties are settled first, so the switch needs only the other columns. False is left for
  // USB Rate, Batch, Cards and Clock, whose texts are not stored in the record; callers handle
  // those themselves.
  int32_t slot = camera_model_column_property(column);
  if (slot >= 0) {
    *out = camera->properties[slot].value;
    return true;
  }
  switch (column) {
    case kStatusColumn:
      *out = weft_camera_status_name(camera->status);
      return true;
    case kNameColumn:
      *out = camera->name;
      return true;
    case 2:
      *out = camera->make;
      return true;
    case 3:
      *out = camera->model;
      return true;
    case 4:
      *out = camera->serial_number;
      return true;
    case kPowerColumn:
      *out = camera->power_text;
      return true;
    case kLiveviewColumn:
      *out = camera->liveview_enabled ? kLiveviewOnText : kLiveviewOffText;
      return true;
    default:
      return false;
  }
}

// The columns that sort by a number behind their text.
bool sort_number(const weftcamera_t* camera, int column, weftcellkey_t* key) {
  // Power gives 101 on mains, the level itself on battery, such as 80, and -1 otherwise. False
  // leaves the key untouched, so a caller can go on to fill it another way.
  switch (column) {
    case kPowerColumn:
      key->kind = weftcellkey_t::KEY_Signed;
      if (camera->power_source == WEFT_POWER_AC)
        key->number = kPowerSortMains;
      else if (camera->power_source == WEFT_POWER_Battery)
        key->number = camera->battery_level;
      else
        key->number = kPowerSortUnknown;
      return true;
    case kRateColumn:
      key->kind = weftcellkey_t::KEY_Real;
      key->real = (double)camera->download_rate;
      return true;
    case kClockColumn: {
      date_t clock;
      camera_clock(camera, &clock);
      key->kind = weftcellkey_t::KEY_Signed;
      // The timestamp is needed because the shown text starts with the day: as text, 02.01.2025
      // would sort before 31.12.2024.
      key->number = (int64_t)clock.timestamp;
      return true;
    }
    default:
      return false;
  }
}

QString warning_title() {
  const tethra::options_t* o = tethra::app_options();
  QString product = o ? QString::fromUtf8(o->productName.text) : QString();
  return QCoreApplication::translate("vekt::CameraWeftModel", "%1 Warning").arg(product);
}

// These four functions adapt the listener's plain function pointers to the model's slots; owner is
// the model given to weft_listener_register.
void listener_camera_added(void* owner, weftcamera_t* camera) {
  static_cast<CameraWeftModel*>(owner)->cameraAdded(camera);
}
void listener_camera_updated(void* owner, weftcamera_t* camera) {
  static_cast<CameraWeftModel*>(owner)->cameraUpdated(camera);
}
// The slot number is dropped, as propertyUpdated refreshes the whole span of property columns.
void listener_property_updated(void* owner, weftcamera_t* camera, uint32_t) {
  static_cast<CameraWeftModel*>(owner)->propertyUpdated(camera);
}
// The record is not passed on because headerData fetches the current warnings itself.
void listener_warnings_updated(void* owner, weftwarnings_t*) {
  static_cast<CameraWeftModel*>(owner)->warningsUpdated();
}

}  // namespace

// A column outside the table also gives -1, so callers may pass a section or column unchecked and
// treat it as no property.
int32_t camera_model_column_property(int column) {
  if (column < 0 || column >= CAMERA_MODEL_COLUMNS) return -1;
  return kColumnProperty[column];
}

// The comparison is made on UTF-8 bytes, so both lengths are byte counts. Any byte the cleaning
// drops or replaces makes the name unclean. The cleaned copy is owned here and freed before
// returning.
bool camera_name_is_clean(const QString& name) {
  QByteArray text = name.toUtf8();
  string_t cleaned;
  string_init(&cleaned);
  filename_append_clean(&cleaned, strview_t{text.constData(), (uint64_t)text.size()});
  bool clean = cleaned.length == (uint64_t)text.size() && text == QByteArray(cleaned.text, (int)cleaned.length);
  string_free(&cleaned);
  return clean;
}

// The row count starts with the cameras already listed; later ones come in through cameraAdded.
CameraWeftModel::CameraWeftModel(QObject* parent) : WeftTableModel(CAMERA_MODEL_COLUMNS, weft_camera_count(), parent) {
  string_init(&m_scratch);
  weft_listener_register(&m_listener, this);
  m_listener.camera_added = listener_camera_added;
  m_listener.camera_updated = listener_camera_updated;
  m_listener.property_updated = listener_property_updated;
  m_listener.warnings_updated = listener_warnings_updated;
}

CameraWeftModel::~CameraWeftModel() {
  // Unregistering comes first, since a callback can make a view read a cell, and formatting that
  // cell may use m_scratch.
  weft_listener_unregister(&m_listener);
  string_free(&m_scratch);
}

// Gives null for an unusable index, which callers must test before touching the record.
weftcamera_t* CameraWeftModel::cameraOf(const QModelIndex& index) const {
  return isUsable(index) ? weft_camera_at(index.row()) : nullptr;
}

QVariant CameraWeftModel::text(const weftcamera_t* camera, int column) const {
  // For an unconnected camera only columns 0 to 4 and 6 get past this point. sortValue and cellKey
  // repeat the test so that sorting sees the same empty cells.
  if (!shown_always(column) && !weft_camera_is_connected(camera)) return QVariant();
  strview_t view;
  if (text_view(camera, column, &view)) return qstring_from_string(view);
  switch (column) {
    case kRateColumn:
      return QString::fromUtf8(string_format(&m_scratch, "%.2f", (double)camera->download_rate));
    case kBatchColumn:
      // Batch and Cards stay numbers rather than texts, and sortValue passes them on as they are,
      // so a numeric comparison puts 9 before 10.
      return camera->batch_num;
    case kCardsColumn:
      return camera->num_cards;
    case kClockColumn: {
      date_t clock;
      camera_clock(camera, &clock);
      return QString::fromUtf8(string_format(&m_scratch, "%02u.%02u.%04u %02u:%02u:%02u", (unsigned)clock.day,
                                             (unsigned)clock.month, (unsigned)clock.year, (unsigned)clock.hour,
                                             (unsigned)clock.minute, (unsigned)clock.second));
    }
    default:
      return QVariant();
  }
}

QVariant CameraWeftModel::sortValue(const weftcamera_t* camera, int column) const {
  if (!shown_always(column) && !weft_camera_is_connected(camera)) return QVariant();
  weftcellkey_t key;
  // Columns without a number of their own sort by what they display.
  if (!sort_number(camera, column, &key)) return text(camera, column);
  if (key.kind == weftcellkey_t::KEY_Real) return key.real;
  if (column == kPowerColumn) return (int)key.number;
  // Only Clock gets here, and its timestamp keeps its full 64 bits.
  return (qlonglong)key.number;
}

// Gives the value data() would give for the display or sort role, without building a QVariant.
// Returning false means that no key is offered for this cell, not that the cell is empty; a change
// to text() or sortValue has to be matched here.
bool CameraWeftModel::cellKey(int row, int column, int role, weftcellkey_t* key) const {
  if (role != Qt::DisplayRole && role != WEFT_SORT_ROLE) return false;
  if (row < 0 || row >= rowCount() || column < 0 || column >= CAMERA_MODEL_COLUMNS) return false;
  const weftcamera_t* camera = weft_camera_at(row);
  if (!camera) return false;
  *key = weftcellkey_t();
  // True with a default key stands for the empty cell that data() returns for an unconnected
  // camera.
  if (!shown_always(column) && !weft_camera_is_connected(camera)) return true;
  // Numbers stand in for text only when sorting. For display, Power goes on to its power_text
  // below, while USB Rate and Clock end in false.
  if (role == WEFT_SORT_ROLE && sort_number(camera, column, key)) return true;
  if (text_view(camera, column, &key->text)) {
    key->kind = weftcellkey_t::KEY_Text;
    return true;
  }
  if (column == kBatchColumn || column == kCardsColumn) {
    key->kind = weftcellkey_t::KEY_Signed;
    key->number = column == kBatchColumn ? camera->batch_num : camera->num_cards;
    return true;
  }
  return false;  // USB Rate and Clock are formatted texts
}

QVariant CameraWeftModel::data(const QModelIndex& index, int role) const {
  const weftcamera_t* camera = cameraOf(index);
  if (!camera) return QVariant();
  switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
      return text(camera, index.column());
    case Qt::DecorationRole: {
      if (index.column() != kStatusColumn) return QVariant();
      const QPixmap* pixmap = app_pixmap(status_icon(camera->status));
      return pixmap ? QVariant(*pixmap) : QVariant();
    }
    case Qt::TextAlignmentRole:
      return int(Qt::AlignLeft | Qt::AlignVCenter);
    case WEFT_RECORD_ROLE:
      // The const is cast away because the registered metatype is the non-const pointer, and a
      // QVariant is read back by its exact type.
      return QVariant::fromValue(const_cast<weftcamera_t*>(camera));
    case WEFT_SORT_ROLE:
      return sortValue(camera, index.column());
    default:
      return QVariant();
  }
}

// The checks run from cheap to visible, and the request is sent only after all have passed. Each
// refusal returns false without a dataChanged signal.
bool CameraWeftModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  weftcamera_t* camera = cameraOf(index);
  if (!camera || role != Qt::EditRole) return false;
  QString text = value.toString();
  if (text.isEmpty()) return false;
  int column = index.column();
  int32_t slot = camera_model_column_property(column);
  if (column != kNameColumn && slot < 0) return false;
  // Picking what the camera already has sends nothing.
  if (column == kNameColumn && text == qstring_from_string(camera->name)) return false;
  if (slot >= 0 && text == qstring_from_string(camera->properties[slot].value)) return false;
  // Tested after the unchanged check, so confirming a name the camera already has never brings up
  // the message, even if that name is unclean.
  if (column == kNameColumn && !camera_name_is_clean(text)) {
    prompt_message(nullptr, QMessageBox::Warning, warning_title(),
                   tr("A camera name becomes part of photo file names, so it cannot contain path separators, "
                      "\"..\" or control characters."),
                   QMessageBox::Ok);
    return false;
  }

  // Holds the new name or the new property value, whichever column is edited; both calls below
  // take it, and it is freed once they return.
  string_t name;
  string_init(&name);
  string_from_qstring(&name, text);
  weftselection_t selection;
  weft_selection_init(&selection);
  // A selection of just this record keeps the property change to the edited camera, whatever is
  // selected in a view.
  selection.kind = WEFT_SELECTION_Single;
  selection.record = camera;
  bool acted =
      column == kNameColumn ? weft_camera_rename(camera, name) : weft_cameras_set_property(&selection, slot, name);
  string_free(&name);
  weft_selection_clear(&selection);
  if (!acted) return false;
  // The view reads the cell again from the record, not from the typed text. Later changes to the
  // record arrive through cameraUpdated and propertyUpdated.
  emit dataChanged(index, index);
  return true;
}

QVariant CameraWeftModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (!isHeaderSection(section, orientation)) return QVariant();
  switch (role) {
    case Qt::DisplayRole:
      return tr(kHeaders[section]);
    case Qt::DecorationRole:
      // Warnings are fetched at each read, so warningsUpdated has only to signal. Without a
      // warning or a pixmap the base class supplies the decoration.
      if (section <= kLastWarningSection && section_warning(section, weft_warnings())) {
        const QPixmap* pixmap = app_pixmap(ICON_EXCLAMATION);
        if (pixmap) return *pixmap;
      }
      return WeftTableModel::headerData(section, orientation, role);
    case Qt::TextAlignmentRole:
      return int(Qt::AlignLeft | Qt::AlignVCenter);
    default:
      return WeftTableModel::headerData(section, orientation, role);
  }
}

// A name can be edited whatever the camera's status, while a property also needs a connected
// camera that reports it as writable.
Qt::ItemFlags CameraWeftModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags base = WeftTableModel::flags(index);
  const weftcamera_t* camera = cameraOf(index);
  if (!camera) return base;
  if (index.column() == kNameColumn) return base | Qt::ItemIsEditable;
  int32_t slot = camera_model_column_property(index.column());
  if (slot >= 0 && weft_camera_is_connected(camera) && camera->properties[slot].is_writeable)
    return base | Qt::ItemIsEditable;
  return base;
}

// Passes the new total, not the number of cameras added.
void CameraWeftModel::cameraAdded(weftcamera_t*) { appendRows(weft_camera_count()); }

void CameraWeftModel::cameraUpdated(weftcamera_t* camera) {
  // The whole row is refreshed because a change of status can fill or empty nearly all its cells,
  // not just the Status cell.
  if (camera) rowChanged(camera->header.index, 0, CAMERA_MODEL_COLUMNS - 1);
}

void CameraWeftModel::propertyUpdated(weftcamera_t* camera) {
  if (camera) rowChanged(camera->header.index, CAMERA_MODEL_FIRST_PROPERTY_COLUMN, CAMERA_MODEL_LAST_PROPERTY_COLUMN);
}

// Covers sections 0 to 20; Cards and Clock never carry a warning icon.
void CameraWeftModel::warningsUpdated() { emit headerDataChanged(Qt::Horizontal, 0, kLastWarningSection); }

}  // namespace vekt
