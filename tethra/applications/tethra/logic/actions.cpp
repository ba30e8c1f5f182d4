/*
 * Turns slot calls into weft calls on whatever this object has selected. The set functions fill
 * m_cameraSelection, m_photoSelection and m_currentNode, and the command slots later read them, so
 * a command acts on the last selection made. Bulk camera and photo commands hand the whole
 * selection to weft, while renaming, viewing and editing first pull out one record and do nothing
 * without it. The "all" commands build a temporary selection and leave the stored ones alone. Work
 * that needs a window goes out as a signal or through logic_windows, which may be null.
 */
#include "tethra/logic/actions.h"

#include <QByteArray>
#include <QDialog>
#include <QWidget>

#include <cmath>

#include "common/src/application.h"
#include "common/src/prompter.h"
#include "common/src/qtconvert.h"
#include "platform/shell/shell.h"
#include "tethra/logic/appoptions.h"
#include "tethra/logic/barcode.h"
#include "tethra/logic/logicwindows.h"
#include "tethra/logic/options.h"
#include "vekt/core/file.h"
#include "vekt/core/log.h"
#include "vekt/weft/weftaction.h"
#include "vekt/weft/weftnetwork.h"
#include "vekt/weft/wefttransfer.h"
#include "vekt/weft/weftproperty.h"

namespace vekt {
namespace tethra {

namespace {

// The models must store exactly a Record* under Qt::UserRole: QVariant gives a null pointer for an
// invalid index or a type it can't convert, so callers have to expect null.
template <typename Record>
Record* record_of(const QModelIndex& row) {
  return row.data(Qt::UserRole).value<Record*>();
}

// The rows as a selection: one row or none Single, more Multiple with the
// rows that carry a record, in row order.
template <typename Record>
void select_rows(weftselection_t* selection, const QModelIndexList& rows) {
  // Cleared first so that nothing of the previous selection survives when the new rows are empty
  // or carry no records.
  selection->record = nullptr;
  selection->records.count = 0;
  if (rows.size() <= 1) {
    selection->kind = WEFT_SELECTION_Single;
    if (rows.size() == 1) selection->record = record_of<Record>(rows.front());
    return;
  }
  selection->kind = WEFT_SELECTION_Multiple;
  // Rows without a record are skipped, so records may hold fewer entries than there are rows, even
  // none, while the kind stays Multiple.
  for (const QModelIndex& row : rows)
    if (Record* record = record_of<Record>(row)) detail::vector_push(&selection->records, (void*)record);
  // Multiple also sets record, to the first one kept: rows (none, B, C) give records {B, C} and
  // record B. cameraRename relies on this, as it reads record whatever the kind is.
  if (selection->records.count > 0) selection->record = selection->records.data[0];
}

// The record is untyped, so the caller must pass a weftcamera_t for the camera selection and a
// weftphoto_t for the photo selection; the casts further down depend on it. Null is accepted and
// means nothing is selected.
void select_one(weftselection_t* selection, void* record) {
  selection->kind = WEFT_SELECTION_Single;
  selection->record = record;
  selection->records.count = 0;
}

// Checks the kind as well as the record, because record can also be set under Multiple or All.
// Null therefore means either no photo or more than a single selection.
weftphoto_t* single_photo(const weftselection_t* selection) {
  return selection->kind == WEFT_SELECTION_Single ? static_cast<weftphoto_t*>(selection->record) : nullptr;
}

// An action on a temporary selection of kind All.
template <typename Action>
void on_all(Action action) {
  // The selection lives only for the duration of the action, and the user's own selection is
  // neither read nor changed.
  weftselection_t all;
  weft_selection_init(&all);
  all.kind = WEFT_SELECTION_All;
  action(&all);
  weft_selection_clear(&all);
}

}  // namespace

// Both selections start as Single with the kind set explicitly, so a command issued before any
// view has selected something sees an ordinary single selection. Without windows the dialog
// pointer stays null.
Actions::Actions(QObject* parent) : QObject(parent) {
  weft_selection_init(&m_cameraSelection);
  weft_selection_init(&m_photoSelection);
  m_cameraSelection.kind = WEFT_SELECTION_Single;
  m_photoSelection.kind = WEFT_SELECTION_Single;
  if (LogicWindows* windows = logic_windows()) m_deleteAllDialog = windows->makeDeleteAllConfirmation(this);
}

Actions::~Actions() {
  // The QPointer has turned null if the dialog was already destroyed elsewhere, and deleting null
  // does nothing, so the dialog is not deleted twice.
  delete m_deleteAllDialog;
  weft_selection_clear(&m_cameraSelection);
  weft_selection_clear(&m_photoSelection);
}

QWidget* Actions::senderWidget() const { return qobject_cast<QWidget*>(sender()); }

// Selecting a camera also sets the kind, so it ends multi mode if that was on.
void Actions::setCamera(weftcamera_t* camera) { select_one(&m_cameraSelection, camera); }
void Actions::setCamera(const QModelIndexList& selection) { select_rows<weftcamera_t>(&m_cameraSelection, selection); }
void Actions::setNode(weftnode_t* node) { m_currentNode = node; }
void Actions::setNode(const QModelIndexList& selection) {
  // Only the first row counts, since node commands work on one node; an empty selection clears the
  // current node and so turns those commands into no-ops.
  m_currentNode = selection.isEmpty() ? nullptr : record_of<weftnode_t>(selection.front());
}
void Actions::setPhoto(weftphoto_t* photo) { select_one(&m_photoSelection, photo); }
void Actions::setPhoto(const QModelIndexList& selection) { select_rows<weftphoto_t>(&m_photoSelection, selection); }

void Actions::cameraActivate(const QModelIndex&) {}
void Actions::nodeActivate(const QModelIndex&) {}

void Actions::photoActivate(const QModelIndex& index) {
  weftphoto_t* photo = record_of<weftphoto_t>(index);
  if (!photo) return;
  // Only photos still on a camera or on the local disk react to activation; for other locations
  // the selection is left as it was.
  if (photo->location != WEFT_PHOTO_Camera && photo->location != WEFT_PHOTO_LocalDisk) return;
  // Must come before both branches: photoView takes no argument and reads the photo from
  // m_photoSelection, as does the download.
  select_one(&m_photoSelection, photo);
  if (photo->is_local_copy)
    photoView();
  else
    weft_photos_download(&m_photoSelection);
}

void Actions::detectCameras() { weft_detect_cameras(); }

// Changes only the kind and keeps the records. Switching off after three rows were selected gives
// Single on the first of them, not the three again.
void Actions::enableMultiMode(bool on) { m_cameraSelection.kind = on ? WEFT_SELECTION_All : WEFT_SELECTION_Single; }

void Actions::syncClocks() { weft_sync_clocks(0, TIMEUNIT_MILLISECONDS); }
void Actions::checkClocks() { weft_check_clocks(); }
void Actions::syncBatchNumber() { weft_sync_batch_number(); }

void Actions::cameraConnect() { weft_cameras_connect(&m_cameraSelection); }
void Actions::cameraDisconnect() { weft_cameras_disconnect(&m_cameraSelection); }

void Actions::cameraShoot() {
  // Emitted before the shoot call, so directly connected receivers have finished by the time weft
  // is asked to shoot. The other shooting slots keep the same order.
  emit aboutToShoot();
  weft_cameras_shoot(&m_cameraSelection);
}

void Actions::cameraMultiShoot() {
  emit aboutToShoot();
  // Shoots with a selection of kind All whatever is selected or whether multi mode is on.
  on_all(weft_cameras_shoot);
}

void Actions::cameraAutofocus() { weft_cameras_autofocus(&m_cameraSelection); }
void Actions::cameraIdentify() { weft_cameras_identify(&m_cameraSelection); }

void Actions::cameraRename() {
  // The camera is fixed before the prompt, so the new name goes to the one whose old name was
  // shown even if the selection changes meanwhile. With several cameras selected it is the first.
  weftcamera_t* camera = static_cast<weftcamera_t*>(m_cameraSelection.record);
  if (!camera) return;
  QString name;
  if (!prompt_text(senderWidget(), tr("Rename Camera"), tr("Specify new name for camera:"),
                   qstring_from_string(camera->name), &name))
    return;
  // The view passed on does not own its bytes, so the UTF-8 text needs a named variable that
  // outlives the call. The other slots that pass text do the same.
  QByteArray text = name.toUtf8();
  weft_camera_rename(camera, strview_t{text.constData(), (uint64_t)text.size()});
}

void Actions::focus(int32_t step) { weft_cameras_liveview_focus(&m_cameraSelection, step); }
void Actions::cameraLiveviewFocusNear1() { focus(WEFT_FOCUS_Near1); }
void Actions::cameraLiveviewFocusNear2() { focus(WEFT_FOCUS_Near2); }
void Actions::cameraLiveviewFocusNear3() { focus(WEFT_FOCUS_Near3); }
void Actions::cameraLiveviewFocusFar1() { focus(WEFT_FOCUS_Far1); }
void Actions::cameraLiveviewFocusFar2() { focus(WEFT_FOCUS_Far2); }
void Actions::cameraLiveviewFocusFar3() { focus(WEFT_FOCUS_Far3); }

void Actions::cameraLiveviewPosition(int x, int y) { weft_cameras_liveview_position(&m_cameraSelection, x, y); }
void Actions::cameraEnableLiveview(bool on) { weft_cameras_enable_liveview(&m_cameraSelection, on); }
void Actions::cameraEnableLiveviewZoom(bool on) { weft_cameras_enable_liveview_zoom(&m_cameraSelection, on); }
void Actions::cameraEnableLiveviewDOF(bool on) { weft_cameras_enable_liveview_dof(&m_cameraSelection, on); }
void Actions::cameraEnableLiveviewRecord(bool on) { weft_cameras_enable_liveview_record(&m_cameraSelection, on); }
void Actions::cameraEnableVideo(bool on) { weft_cameras_enable_video(&m_cameraSelection, on); }

// Common path of the property setters: the value goes on as UTF-8 text, unchecked here, to the
// whole camera selection.
void Actions::setCameraProperty(int32_t slot, const QString& value) {
  QByteArray text = value.toUtf8();
  weft_cameras_set_property(&m_cameraSelection, slot, strview_t{text.constData(), (uint64_t)text.size()});
}

// Each setter names its weft slot; the weft layer maps slots to the camera
// layer's types, where FocusMode and DriveMode stand the other way round.
void Actions::cameraSetAperture(const QString& value) { setCameraProperty(WEFT_PROPERTY_Aperture, value); }
void Actions::cameraSetShutterSpeed(const QString& value) { setCameraProperty(WEFT_PROPERTY_ShutterSpeed, value); }
void Actions::cameraSetISO(const QString& value) { setCameraProperty(WEFT_PROPERTY_ISO, value); }
void Actions::cameraSetExposure(const QString& value) { setCameraProperty(WEFT_PROPERTY_Exposure, value); }
void Actions::cameraSetQuality(const QString& value) { setCameraProperty(WEFT_PROPERTY_Quality, value); }
void Actions::cameraSetProgramMode(const QString& value) { setCameraProperty(WEFT_PROPERTY_ProgramMode, value); }
void Actions::cameraSetMeteringMode(const QString& value) { setCameraProperty(WEFT_PROPERTY_MeteringMode, value); }
void Actions::cameraSetFocusMode(const QString& value) { setCameraProperty(WEFT_PROPERTY_FocusMode, value); }
void Actions::cameraSetDriveMode(const QString& value) { setCameraProperty(WEFT_PROPERTY_DriveMode, value); }
void Actions::cameraSetWhiteBalance(const QString& value) { setCameraProperty(WEFT_PROPERTY_WhiteBalance, value); }
void Actions::cameraSetStorage(const QString& value) { setCameraProperty(WEFT_PROPERTY_Storage, value); }
void Actions::cameraSetMirrorLockup(const QString& value) { setCameraProperty(WEFT_PROPERTY_MirrorLockup, value); }

void Actions::cameraSetBulbTimer(double seconds) {
  // The cast to an unsigned count is undefined for these, and an absurd
  // time would hold every bulb shot open for days.
  if (!std::isfinite(seconds) || seconds < 0.0 || seconds > ACTIONS_BULB_MAX_SECONDS) {
    log_print(LOG_LEVEL_WARNING, LOG_CAT_APP, "Bulb time refused: %g seconds", seconds);
    return;
  }
  // Whole milliseconds, with the rest cut off: 2.5 seconds gives 2500 and 0.0015 gives 1. The
  // largest accepted time, 86400 seconds, gives 86400000.
  weft_set_bulb_timer((uint64_t)(seconds * 1000.0), TIMEUNIT_MILLISECONDS);
}

// Both liveview rates share one weft call; each slot fills its own argument and passes -1 for the
// rate it is not setting.
void Actions::cameraSetLiveviewFPS(int fps) { weft_cameras_set_liveview_fps(&m_cameraSelection, fps, -1); }
void Actions::cameraSetLiveviewVideoFPS(int fps) { weft_cameras_set_liveview_fps(&m_cameraSelection, -1, fps); }

void Actions::nodeRename() {
  // Held in a local so that a setNode call during the prompt cannot redirect the rename to another
  // node.
  weftnode_t* node = m_currentNode;
  if (!node) return;
  QString name;
  if (!prompt_text(senderWidget(), tr("Rename Node"), tr("Specify new name for node:"), qstring_from_string(node->name),
                   &name))
    return;
  QByteArray text = name.toUtf8();
  weft_node_rename(node, strview_t{text.constData(), (uint64_t)text.size()});
}

void Actions::nodeReconnect() {
  if (m_currentNode) weft_node_reconnect(m_currentNode);
}

void Actions::nodeAdd() {
  QString address;
  if (!prompt_text(senderWidget(), tr("Add Node"), tr("Specify IP address of node:"), QString(), &address)) return;
  QByteArray text = address.toUtf8();
  network_add_manual_node(strview_t{text.constData(), (uint64_t)text.size()});
}

void Actions::nodeRemove() {
  if (m_currentNode) weft_node_remove(m_currentNode);
}

void Actions::photoDownload() { weft_photos_download(&m_photoSelection); }

void Actions::photoReshoot() {
  emit aboutToShoot();
  weft_photos_reshoot(&m_photoSelection);
}

void Actions::photoView() {
  weftphoto_t* photo = single_photo(&m_photoSelection);
  // Only a photo with a local copy is shown; photoActivate downloads one that has none instead.
  if (!photo || !photo->is_local_copy) return;
  log_print(LOG_LEVEL_INFO, LOG_CAT_APP, "Viewing: %s", photo->computed_name.text);
  // The connection has to exist before the signal is emitted, or the viewing window would miss
  // this first photo.
  connectViewPhoto();
  emit viewPhoto(photo);
}

void Actions::connectViewPhoto() {
  if (LogicWindows* windows = logic_windows()) windows->connectViewPhoto(this);
}

void Actions::photoRename() {
  weftphoto_t* photo = single_photo(&m_photoSelection);
  if (!photo) return;
  QString name;
  if (!prompt_text(senderWidget(), tr("Rename Photo"), tr("Specify new name for photo:"),
                   qstring_from_string(photo->computed_name), &name))
    return;
  QByteArray text = name.toUtf8();
  weft_photo_rename(photo, strview_t{text.constData(), (uint64_t)text.size()});
}

void Actions::photoRecomputeName() {
  // Runs for one selected photo only, though the weft call takes a selection.
  if (single_photo(&m_photoSelection)) weft_photos_recompute_name(&m_photoSelection);
}

void Actions::photoScanBarcode() {
  const weftselection_t& s = m_photoSelection;
  if (!weft_selection_is_valid(&s)) return;
  switch (s.kind) {
    case WEFT_SELECTION_Single:
      barcode_queue_photo(static_cast<weftphoto_t*>(s.record));
      break;
    case WEFT_SELECTION_Multiple:
      // Photos without a local file are passed too; barcode_queue_photo ignores them, as it does
      // null.
      for (uint64_t i = 0; i < s.records.count; ++i) barcode_queue_photo(static_cast<weftphoto_t*>(s.records.data[i]));
      break;
    case WEFT_SELECTION_All:
      // The count is read again on each pass, so the index stays within the list if its length
      // changes during the loop.
      for (int64_t i = 0; i < weft_photo_count(); ++i) barcode_queue_photo(weft_photo_at(i));
      break;
    default:
      break;
  }
}

void Actions::photoHide() { weft_photos_hide(&m_photoSelection); }
void Actions::photoDelete() { weft_photos_delete(&m_photoSelection); }

void Actions::photoEdit() {
  weftphoto_t* photo = single_photo(&m_photoSelection);
  // A photo with no file on this disk has nothing to edit.
  if (!photo || photo->local_path.full.length == 0) return;
  options_t* o = app_options();
  // Without options, or with the custom editor switched off, the platform's own choice of editor
  // is used.
  if (o && o->useCustomEditor)
    shell_open_with(photo->local_path.full.text, o->customEditor.text);
  else
    shell_edit(photo->local_path.full.text);
}

void Actions::photoBrowse() {
  weftphoto_t* photo = single_photo(&m_photoSelection);
  // Opens the photo's own folder if it still exists. Otherwise, and also when several photos are
  // selected, the general photo folder is opened, created first if missing.
  if (photo && photo->local_path.directory.length && dir_exists(photo->local_path.directory)) {
    shell_open(photo->local_path.directory.text);
    return;
  }
  options_t* o = app_options();
  if (!o) return;
  if (!dir_exists(o->photoPath)) dir_create(o->photoPath);
  shell_open(o->photoPath.text);
}

void Actions::photoDownloadAll() { on_all(weft_photos_download); }
void Actions::photoHideAll() { on_all(weft_photos_hide); }
// Deletes nothing itself: it only asks for the confirmation, unlike photoHideAll, which acts at
// once.
void Actions::photoDeleteAll() { emit deleteAllAsked(); }
void Actions::photoCancelTransfers() { weft_cancel_transfers(); }

}  // namespace tethra
}  // namespace vekt
