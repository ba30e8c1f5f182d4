/*
 * Carries out actions on cameras and photos in two parts: requests to this node's camera layer,
 * and commands for the nodes that own the other targets. The weft_local functions do the first
 * part through small templates that build one request per camera, per photo or without a target.
 * The public selection actions first copy the caller's selection into the layer, then run the
 * local step or a relay operation on that copy, and the camera and photo commands end by checking
 * that a single target can be reached. The layer record holds the shared state: the current
 * selections, the bulb timer and the flag for a command being handled.
 */
#include "vekt/weft/weftaction.h"

#include <limits>

#include "vekt/camera/cameradatasurface.h"
#include "vekt/camera/camerarequest.h"
#include "vekt/camera/cameratext.h"
#include "vekt/camera/photopipeline.h"
#include "vekt/core/log.h"
#include "vekt/weft/weft.h"
#include "vekt/weft/weftcommand.h"
#include "vekt/weft/weftmsg.h"
#include "vekt/weft/wefttransfer.h"

namespace vekt {

namespace {

bool is_local(const weftnode_t* node) { return weft_node_is_local(node); }

// A NUL-terminated copy of a text view for the request serialisers.
struct ctext {
  // Owned by this struct and freed with it, so a pointer from c() is good only while the ctext
  // lives. The lambdas below capture a ctext by reference for that reason.
  string_t s;
  explicit ctext(strview_t view) {
    string_init(&s);
    string_assign(&s, view);
  }
  ~ctext() { string_free(&s); }
  const char* c() const { return s.text; }
};

// One request per target camera of this node, built by `build` into the
// request record it is given (target already set) and sent. `all_form`:
// the request has a form that addresses every camera, used for All.
template <typename Request, typename Build>
void to_cameras(const weftselection_t* selection, bool all_form, Build build) {
  // Fetched on each call. Without a surface the local part ends here quietly, while the calling
  // action still goes on to relay its command.
  CameraDataSurface* surface = weft_camera_surface();
  if (!surface || !selection) return;
  // Builds a fresh request for each target, so nothing one builder writes carries over to the next
  // camera. Key and flag are set before `build` runs, because the builder turns the request into
  // the message.
  auto one = [&](camerakey_t key, bool all) {
    Request request(surface);
    request.cameraKey = key;
    request.allCameras = all;
    request.sendMessage(build(request));
  };
  switch (selection->kind) {
    case WEFT_SELECTION_Single: {
      const weftcamera_t* camera = static_cast<const weftcamera_t*>(selection->record);
      // A camera of another node is passed over without a word. The action reports it later, in
      // cameras_reached.
      if (camera && is_local(camera->node)) one(camera->device_key, false);
      break;
    }
    case WEFT_SELECTION_Multiple:
      for (uint64_t i = 0; i < selection->records.count; ++i) {
        // Entries can be null and are skipped. In a list holding cameras of two nodes, only this
        // node's get a request; the others depend on the relayed command.
        const weftcamera_t* camera = static_cast<const weftcamera_t*>(selection->records.data[i]);
        if (camera && is_local(camera->node)) one(camera->device_key, false);
      }
      break;
    case WEFT_SELECTION_All:
      // With an all-cameras form, exactly one request goes out with an empty key, even when no
      // camera record exists: the camera layer chooses the targets, not the records here.
      if (all_form) {
        one(camerakey_t{}, true);
        break;
      }
      for (int64_t i = 0; i < weft_camera_count(); ++i) {
        const weftcamera_t* camera = weft_camera_at(i);
        // A negative key number rules a camera out here, but only in this loop. Single and
        // Multiple send to a camera of this node whatever its key number is.
        if (is_local(camera->node) && camera->device_key.number >= 0) one(camera->device_key, false);
      }
      break;
    default: break;
  }
}

// Calls `each` for every selected photo (All: every photo record), whatever
// node holds it.
template <typename Each>
void for_photos(const weftselection_t* selection, Each each) {
  // Makes no test of node or surface entry. Callers that need one, such as to_photos, do it in
  // their callback.
  if (!selection) return;
  switch (selection->kind) {
    case WEFT_SELECTION_Single:
      if (selection->record) each(static_cast<weftphoto_t*>(selection->record));
      break;
    case WEFT_SELECTION_Multiple:
      for (uint64_t i = 0; i < selection->records.count; ++i)
        if (selection->records.data[i]) each(static_cast<weftphoto_t*>(selection->records.data[i]));
      break;
    case WEFT_SELECTION_All:
      for (int64_t i = 0; i < weft_photo_count(); ++i) each(weft_photo_at(i));
      break;
    default: break;
  }
}

// One request per selected photo of this node, named by its surface entry.
template <typename Request, typename Build>
void to_photos(const weftselection_t* selection, Build build) {
  CameraDataSurface* surface = weft_camera_surface();
  if (!surface) return;
  for_photos(selection, [&](weftphoto_t* photo) {
    // `local_entry` is an index into the surface's photo list, so 0 is a real entry and only a
    // negative value means there is none. The node test comes first because a photo of another
    // node has no request to make here.
    if (!is_local(photo->node) || photo->local_entry < 0) return;
    Request request(surface);
    // Must be set before `build` runs: the reshoot builder reads the index back to find the
    // photo's camera.
    request.photoIndex = photo->local_entry;
    request.sendMessage(build(request));
  });
}

// A request without a target.
template <typename Request, typename Build>
void to_processor(Build build) {
  // Sets no target at all. A builder that needs one fills it in itself, as the two rename
  // functions do with the camera key and the photo index.
  CameraDataSurface* surface = weft_camera_surface();
  if (!surface) return;
  Request request(surface);
  request.sendMessage(build(request));
}

// The sign gives the direction and the size gives the strength: Near2 becomes 2, Far3 becomes -3.
// No real step maps to 0, so callers can use 0 as the mark of an unknown one.
int32_t focus_step(int32_t step) {
  switch (step) {
    case WEFT_FOCUS_Near1: return 1;
    case WEFT_FOCUS_Near2: return 2;
    case WEFT_FOCUS_Near3: return 3;
    case WEFT_FOCUS_Far1: return -1;
    case WEFT_FOCUS_Far2: return -2;
    case WEFT_FOCUS_Far3: return -3;
    default: return 0;
  }
}

}  // namespace

void weft_local_connect(const weftselection_t* selection) {
  to_cameras<ConnectRequest>(selection, true, [](ConnectRequest& r) { return r.serialise(); });
}

void weft_local_disconnect(const weftselection_t* selection) {
  to_cameras<DisconnectRequest>(selection, true, [](DisconnectRequest& r) { return r.serialise(); });
}

void weft_local_autofocus(const weftselection_t* selection) {
  to_cameras<AutofocusRequest>(selection, true, [](AutofocusRequest& r) { return r.serialise(); });
}

void weft_local_identify(const weftselection_t* selection) {
  // The same request type as a shot, so the camera takes a real photo. The fixed 0 keeps the
  // stored bulb timer out of it.
  to_cameras<TakePhotoRequest>(selection, true, [](TakePhotoRequest& r) { return r.serialise(0.0f); });
}

void weft_local_shoot(const weftselection_t* selection) {
  // The timer is kept in whole milliseconds and the request takes seconds: 2500 becomes 2.5. An
  // integer division would give 2 and lose the half second. Reading it once gives every target of
  // this call the same time.
  float bulb = (float)((double)weft_bulb_timer_ms() / 1000.0);
  to_cameras<TakePhotoRequest>(selection, true, [bulb](TakePhotoRequest& r) { return r.serialise(bulb); });
}

void weft_local_enable_liveview(const weftselection_t* selection, bool on) {
  to_cameras<EnableLiveviewRequest>(selection, true, [on](EnableLiveviewRequest& r) { return r.serialise(on); });
}

void weft_local_enable_dof(const weftselection_t* selection, bool on) {
  to_cameras<EnableDofRequest>(selection, true, [on](EnableDofRequest& r) { return r.serialise(on); });
}

void weft_local_liveview_record(const weftselection_t* selection, bool on) {
  to_cameras<LiveviewRecordRequest>(selection, true, [on](LiveviewRecordRequest& r) { return r.serialise(on); });
}

void weft_local_liveview_zoom(const weftselection_t* selection, bool on) {
  to_cameras<LiveviewZoomRequest>(selection, true, [on](LiveviewZoomRequest& r) { return r.serialise(on); });
}

void weft_local_enable_video(const weftselection_t* selection, bool on) {
  to_cameras<EnableVideoRequest>(selection, true, [on](EnableVideoRequest& r) { return r.serialise(on); });
}

void weft_local_liveview_focus(const weftselection_t* selection, int32_t step) {
  int32_t amount = focus_step(step);
  if (amount == 0) return;
  to_cameras<LiveviewFocusRequest>(selection, true,
                                   [amount](LiveviewFocusRequest& r) { return r.serialise(amount); });
}

void weft_local_liveview_fps(const weftselection_t* selection, int32_t liveview_fps, int32_t video_fps) {
  to_cameras<LiveviewFPSRequest>(selection, true, [liveview_fps, video_fps](LiveviewFPSRequest& r) {
    return r.serialise(liveview_fps, video_fps);
  });
}

void weft_local_liveview_position(const weftselection_t* selection, int32_t x, int32_t y) {
  // The false makes All run through the camera records one by one, instead of sending a single
  // request with an empty key.
  to_cameras<LiveviewPositionRequest>(selection, false,
                                      [x, y](LiveviewPositionRequest& r) { return r.serialise(x, y); });
}

void weft_local_set_property(const weftselection_t* selection, int32_t slot, strview_t value) {
  // Translates the slot into the camera layer's own property type, which is what the request
  // carries. A negative result means the slot has none.
  int32_t type = weft_property_camera_type(slot);
  if (type < 0) return;
  // Made once, outside the lambda, so the same text serves every camera of the selection and is
  // freed only after the last request is sent.
  ctext text(value);
  to_cameras<SetPropertyRequest>(selection, true,
                                 [type, &text](SetPropertyRequest& r) { return r.serialise(type, text.c()); });
}

void weft_local_set_shutter_button(const weftselection_t* selection, int32_t button) {
  // Both ends are accepted. The test relies on the enum's order: a button value placed below Off
  // or above Full would be dropped here.
  if (button < WEFT_SHUTTER_Off || button > WEFT_SHUTTER_Full) return;
  to_cameras<SetShutterButtonRequest>(selection, true,
                                      [button](SetShutterButtonRequest& r) { return r.serialise(button); });
}

void weft_local_download(const weftselection_t* selection) {
  if (!selection) return;
  // All takes a path of its own, without photo indexes, so it doesn't depend on which photo
  // records exist here or have a surface entry.
  if (selection->kind == WEFT_SELECTION_All) {
    to_processor<DownloadAllRequest>([](DownloadAllRequest& r) { return r.serialise(); });
    return;
  }
  to_photos<DownloadRequest>(selection, [](DownloadRequest& r) { return r.serialise(); });
}

void weft_local_reshoot(const weftselection_t* selection) {
  // to_photos fetches the surface for itself. It is needed here as well because the builder looks
  // up the photo's camera in the surface's list.
  CameraDataSurface* surface = weft_camera_surface();
  if (!surface) return;
  // The camera layer wants the photo's camera too: the one of its entry.
  to_photos<ReshootRequest>(selection, [surface](ReshootRequest& r) {
    // An entry can lie beyond the list: with 5 photos, index 5 fails this test and yields an empty
    // message instead of a read past the end. The cast lets one comparison also reject a negative
    // index, since -1 becomes a huge number.
    if ((uint64_t)r.photoIndex >= surface->photos.count) return Message{};
    r.cameraKey = photo_camera_key(&surface->photos.data[r.photoIndex]);
    return r.serialise(0.0f);
  });
}

void weft_local_delete(const weftselection_t* selection) {
  // Reaches only this node's photos that have a surface entry. Files on disk are the business of
  // weft_local_delete_files.
  to_photos<DeleteRequest>(selection, [](DeleteRequest& r) { return r.serialise(); });
}

void weft_local_delete_files(const weftselection_t* selection) {
  // Works by path rather than by surface entry, so unlike the request functions it also acts when
  // there is no camera data surface.
  for_photos(selection, [](weftphoto_t* photo) { photo_delete_file(photo->local_path.full); });
}

void weft_local_format() {
  to_processor<FormatRequest>([](FormatRequest& r) { return r.serialise(); });
}

void weft_local_check_clocks() {
  to_processor<QueryTimeRequest>([](QueryTimeRequest& r) { return r.serialise(); });
}

void weft_local_detect_cameras() {
  to_processor<DetectCamerasRequest>([](DetectCamerasRequest& r) { return r.serialise(); });
}

void weft_local_set_time(int64_t milliseconds) {
  // The unit travels with the number, so the two must be changed together.
  to_processor<SetTimeRequest>(
      [milliseconds](SetTimeRequest& r) { return r.serialise(milliseconds, TIMEUNIT_MILLISECONDS); });
}

void weft_local_set_sequence_number(int32_t number) {
  to_processor<SetSequenceNumRequest>([number](SetSequenceNumRequest& r) { return r.serialise(number); });
}

void weft_local_set_batch_number(int32_t number) {
  to_processor<SetBatchNumRequest>([number](SetBatchNumRequest& r) { return r.serialise(number); });
}

void weft_local_rename_camera(const weftcamera_t* camera, strview_t name) {
  // There is no test of the camera's node here, unlike in the selection functions: whoever calls
  // this decides that the camera is this node's to rename.
  if (!camera) return;
  ctext text(name);
  // Both texts are copied because the request takes NUL-terminated strings. They stay alive until
  // the function returns, which is after the request has been sent.
  ctext serial(camera->serial_number);
  camerakey_t key = camera->device_key;
  to_processor<SetNameRequest>([&](SetNameRequest& r) {
    r.cameraKey = key;
    return r.serialise(text.c(), serial.c());
  });
}

void weft_local_rename_photo(const weftphoto_t* photo, strview_t name) {
  // Without a surface entry the camera layer can't be told which photo is meant, so nothing is
  // sent. The photo's node isn't tested here.
  if (!photo || photo->local_entry < 0) return;
  ctext text(name);
  int32_t entry = photo->local_entry;
  to_processor<RenameRequest>([&](RenameRequest& r) {
    r.photoIndex = entry;
    return r.serialise(text.c());
  });
}

// ---- actions --------------------------------------------------------------

namespace {

// Whether a single target on `node` can be reached from here: this node, or
// another node that is connected. A command received from another node is
// only ever that node's to pass on, so it never counts as unreachable.
// `key` may be another node's text: it is shown escaped.
bool reachable(const char* action, const char* what, strview_t key, const weftnode_t* node) {
  // A null node passes only while a command is being handled or if is_local accepts it; `node` is
  // tested before `send` is read. For another node, a set `send` is what counts as connected.
  if (weft_layer()->handling || is_local(node) || (node && node->send)) return true;
  // A named object, because the log calls below use its text and it has to live until they are
  // done.
  camera_escaped_t name(key);
  if (node)
    log_print(LOG_LEVEL_WARNING, LOG_CAT_APP, "%s not sent: %s %s is on node %s, which is not connected", action, what,
              name.text(), node->header.name.text);
  else
    log_print(LOG_LEVEL_WARNING, LOG_CAT_APP, "%s not sent: %s %s belongs to no node", action, what, name.text());
  return false;
}

// The first steps of every selection action: a valid selection is copied
// into the layer's current one, which the rest works on; null otherwise.
const weftselection_t* take(weftselection_t* current, const weftselection_t* selection) {
  // Validity is checked before the copy, so an invalid selection leaves the current one as it was.
  // A failed copy also ends the action before any request or command goes out.
  if (!selection || !weft_selection_is_valid(selection)) return nullptr;
  if (!weft_selection_copy(current, selection)) return nullptr;
  return current;
}

// Cameras and photos have separate current selections, so a camera action doesn't disturb the
// selected photos.
const weftselection_t* take_cameras(const weftselection_t* selection) {
  return take(&weft_layer()->camera_selection, selection);
}

const weftselection_t* take_photos(const weftselection_t* selection) {
  return take(&weft_layer()->photo_selection, selection);
}

// The last step: the other nodes' cameras take their part from the command
// `relay` (none when a relay operation has sent it already); a single camera
// that no connected node owns is reported to the caller.
bool cameras_reached(const weftselection_t* selection, const char* action,
                     msgfield_t relay = msgfield_t::Unknown) {
  // The command goes out before the reachability check, so a false result doesn't undo anything.
  // For Multiple and All the result is true even if some cameras sit on nodes that are not
  // connected. The last argument is false for cameras and true for photos.
  if (relay != msgfield_t::Unknown) weft_relay_selection_command(relay, selection, false);
  if (selection->kind != WEFT_SELECTION_Single) return true;
  const weftcamera_t* camera = static_cast<const weftcamera_t*>(selection->record);
  return reachable(action, "camera", camera->header.name, camera->node);
}

bool photos_reached(const weftselection_t* selection, const char* action, msgfield_t relay) {
  // `relay` has no default here, unlike in cameras_reached: each photo action that ends here has
  // done only its local step, and this call is what sends the command on.
  weft_relay_selection_command(relay, selection, true);
  if (selection->kind != WEFT_SELECTION_Single) return true;
  const weftphoto_t* photo = static_cast<const weftphoto_t*>(selection->record);
  return reachable(action, "photo", photo->header.name, photo->node);
}

// A camera action whose local step takes only the selection.
bool camera_action(const weftselection_t* selection, const char* action, void (*local)(const weftselection_t*),
                   msgfield_t relay) {
  // From here on only the copy `s` is used, so the local step and the relayed command act on the
  // same targets.
  const weftselection_t* s = take_cameras(selection);
  if (!s) return false;
  local(s);
  return cameras_reached(s, action, relay);
}

// An on/off action: its relay operation does the local step and the relay.
bool camera_switch(const weftselection_t* selection, const char* action, bool on,
                   void (*relay)(const weftselection_t*, bool)) {
  const weftselection_t* s = take_cameras(selection);
  if (!s) return false;
  relay(s, on);
  // Passes no relay message. Naming one here would send the command to the other nodes a second
  // time.
  return cameras_reached(s, action);
}

const char* single_camera_name(const weftselection_t* selection) {
  // Call it only when the kind is Single: `record` is read without a test, and for other kinds it
  // need not point at a camera.
  return static_cast<const weftcamera_t*>(selection->record)->name.text;
}

}  // namespace

bool weft_cameras_connect(const weftselection_t* selection) {
  return camera_action(selection, "Connect", weft_local_connect, msgfield_t::ConnectMsg);
}

bool weft_cameras_disconnect(const weftselection_t* selection) {
  return camera_action(selection, "Disconnect", weft_local_disconnect, msgfield_t::DisconnectMsg);
}

bool weft_cameras_autofocus(const weftselection_t* selection) {
  return camera_action(selection, "Autofocus", weft_local_autofocus, msgfield_t::AutofocusMsg);
}

bool weft_cameras_identify(const weftselection_t* selection) {
  const weftselection_t* s = take_cameras(selection);
  if (!s) return false;
  if (s->kind == WEFT_SELECTION_Single)
    log_print(LOG_LEVEL_INFO, LOG_CAT_APP, "Identifying camera: %s", single_camera_name(s));
  weft_local_identify(s);
  return cameras_reached(s, "Identify", msgfield_t::IdentifyMsg);
}

bool weft_cameras_shoot(const weftselection_t* selection) {
  const weftselection_t* s = take_cameras(selection);
  if (!s) return false;
  if (s->kind == WEFT_SELECTION_Single)
    log_print(LOG_LEVEL_INFO, LOG_CAT_APP, "SHOOT: %s", single_camera_name(s));
  else
    log_print(LOG_LEVEL_INFO, LOG_CAT_APP, "SHOOT: Multiple cameras");
  // Only the node where the shot starts brings the batch numbers together.
  if (!weft_layer()->handling && s->kind == WEFT_SELECTION_All) weft_sync_batch_number();
  // Has to follow the batch number step above, otherwise the shot would be requested before the
  // cameras are asked to take the common number.
  weft_local_shoot(s);
  return cameras_reached(s, "Shoot", msgfield_t::ShootMsg);
}

bool weft_cameras_enable_liveview(const weftselection_t* selection, bool on) {
  return camera_switch(selection, "Liveview", on, weft_relay_enable_liveview);
}

bool weft_cameras_enable_liveview_dof(const weftselection_t* selection, bool on) {
  return camera_switch(selection, "Depth of field preview", on, weft_relay_enable_liveview_dof);
}

bool weft_cameras_enable_liveview_record(const weftselection_t* selection, bool on) {
  return camera_switch(selection, "Liveview recording", on, weft_relay_enable_liveview_record);
}

bool weft_cameras_enable_liveview_zoom(const weftselection_t* selection, bool on) {
  return camera_switch(selection, "Liveview zoom", on, weft_relay_enable_liveview_zoom);
}

bool weft_cameras_enable_video(const weftselection_t* selection, bool on) {
  return camera_switch(selection, "Video", on, weft_relay_enable_video);
}

bool weft_cameras_liveview_focus(const weftselection_t* selection, int32_t step) {
  // Tested before the selection is taken, so an unknown step leaves the layer's current camera
  // selection unchanged.
  if (focus_step(step) == 0) return false;
  const weftselection_t* s = take_cameras(selection);
  if (!s) return false;
  weft_relay_liveview_focus(s, step);
  return cameras_reached(s, "Liveview focus");
}

bool weft_cameras_set_liveview_fps(const weftselection_t* selection, int32_t liveview_fps, int32_t video_fps) {
  const weftselection_t* s = take_cameras(selection);
  if (!s) return false;
  weft_relay_liveview_fps(s, liveview_fps, video_fps);
  return cameras_reached(s, "Liveview frame rate");
}

bool weft_cameras_liveview_position(const weftselection_t* selection, int32_t x, int32_t y) {
  const weftselection_t* s = take_cameras(selection);
  if (!s) return false;
  weft_relay_liveview_position(s, x, y);
  return cameras_reached(s, "Liveview position");
}

bool weft_cameras_set_property(const weftselection_t* selection, int32_t slot, strview_t value) {
  // An unknown slot is turned away before the selection is copied or anything is relayed.
  // weft_local_set_property makes the same test, since it can also be called on its own.
  if (weft_property_camera_type(slot) < 0) return false;
  const weftselection_t* s = take_cameras(selection);
  if (!s) return false;
  weft_relay_set_property(s, slot, value);
  return cameras_reached(s, "Camera setting");
}

bool weft_photos_download(const weftselection_t* selection) {
  const weftselection_t* s = take_photos(selection);
  if (!s) return false;
  weft_local_download(s);
  // The result is kept rather than returned at once, because the transfer step below must run even
  // when a single photo's node can't be reached. That step is handed every selected photo, this
  // node's own included.
  bool reached = photos_reached(s, "Download", msgfield_t::DownloadMsg);
  // Photos other nodes hold are fetched from them too.
  for_photos(s, weft_photo_queue_transfer);
  return reached;
}

bool weft_photos_reshoot(const weftselection_t* selection) {
  const weftselection_t* s = take_photos(selection);
  if (!s) return false;
  weft_local_reshoot(s);
  return photos_reached(s, "Reshoot", msgfield_t::ReshootMsg);
}

bool weft_photos_delete(const weftselection_t* selection) {
  const weftselection_t* s = take_photos(selection);
  if (!s) return false;
  // Two different removals: this one deletes by path whatever node holds the photo, while the next
  // asks the camera layer and covers only this node's photos with a surface entry.
  weft_local_delete_files(s);
  weft_local_delete(s);
  return photos_reached(s, "Delete", msgfield_t::DeleteMsg);
}

bool weft_photos_hide(const weftselection_t* selection) {
  const weftselection_t* s = take_photos(selection);
  if (!s) return false;
  for_photos(s, [](weftphoto_t* photo) {
    // A Deleted photo must not turn back into a merely Hidden one, and a photo already Hidden
    // needs no update notice. The result is true even when every photo is skipped here.
    if (photo->location == WEFT_PHOTO_Deleted || photo->location == WEFT_PHOTO_Hidden) return;
    photo->location = WEFT_PHOTO_Hidden;
    weft_photo_updated(photo);
  });
  return true;
}

bool weft_photos_recompute_name(const weftselection_t* selection) {
  const weftselection_t* s = take_photos(selection);
  if (!s) return false;
  for_photos(s, weft_photo_recompute_name);
  return true;
}

void weft_format_all() { weft_relay_format_all(); }

void weft_check_clocks() {
  // The local request doesn't wait for the relay, so this node's cameras are asked even if no
  // other node takes the command.
  weft_local_check_clocks();
  weft_relay_command(msgfield_t::CheckClocksMsg);
}

void weft_detect_cameras() {
  weft_local_detect_cameras();
  weft_relay_command(msgfield_t::DetectCamerasMsg);
}

// The sign must survive the conversion: an amount of -2 in seconds has to be relayed as -2000
// milliseconds.
void weft_sync_clocks(int64_t amount, timeunit_t unit) {
  // Signed and saturating: a camera clock ahead of the computer's gives a
  // negative offset.
  weft_relay_sync_clocks(camera_time_to_ms(amount, unit));
}

void weft_set_sequence_number(int32_t number) { weft_relay_sequence_number(number); }

void weft_set_batch_number(int32_t number) { weft_relay_batch_number(number); }

void weft_sync_batch_number() {
  // Guards the case of no Ready camera: the starting values 0 and the int32 maximum differ, so
  // without this flag an empty loop would set the batch number to 0.
  bool any = false;
  int32_t highest = 0;
  int32_t lowest = std::numeric_limits<int32_t>::max();
  for (int64_t i = 0; i < weft_camera_count(); ++i) {
    const weftcamera_t* camera = weft_camera_at(i);
    // Only the status counts. Cameras of other nodes take part in the comparison too, since their
    // node isn't looked at.
    if (camera->status != WEFT_CAMERA_Ready) continue;
    any = true;
    if (camera->batch_num > highest) highest = camera->batch_num;
    if (camera->batch_num < lowest) lowest = camera->batch_num;
  }
  // Ready cameras at 3, 5 and 5 give lowest 3 and highest 5, so 5 is set. A lone camera at 4 gives
  // 4 and 4, and nothing is sent. A lone camera at -1 leaves highest at its start of 0, so the
  // number becomes 0.
  if (any && highest != lowest) weft_set_batch_number(highest);
}

void weft_set_bulb_timer(uint64_t amount, timeunit_t unit) {
  // Amounts above the int64 maximum are cut to it before the cast. Otherwise a huge amount would
  // turn negative and end up as a bulb time of 0 instead of the longest one.
  constexpr uint64_t kMax = (uint64_t)std::numeric_limits<int64_t>::max();
  int64_t ms = camera_time_to_ms((int64_t)(amount > kMax ? kMax : amount), unit);
  // Negative results are stored as 0, so weft_local_shoot can divide the unsigned value without
  // meeting a wrapped one.
  weft_layer()->bulb_timer_ms = ms > 0 ? (uint64_t)ms : 0;
}

uint64_t weft_bulb_timer_ms() { return weft_layer()->bulb_timer_ms; }

bool weft_camera_rename(weftcamera_t* camera, strview_t name) {
  if (!camera) return false;
  // A camera of no node keeps the name until it is seen; one of a node that
  // cannot hear of it is left as it is.
  if (camera->node && !reachable("Rename", "camera", camera->header.name, camera->node)) return false;
  // Comes after the reachability check, so a refused rename leaves the record as it was. The relay
  // below is given the record's own copy, so both hold the same text.
  string_assign(&camera->name, name);
  weft_relay_rename_camera(camera, camera->name);
  weft_camera_updated(camera);
  return true;
}

bool weft_photo_rename(weftphoto_t* photo, strview_t name) {
  if (!photo) return false;
  if (strview_equal(name, photo->computed_name)) return true;
  // Checked before the name is stored or relayed, so a refused name reaches neither the record nor
  // another node. A name equal to the current one has already returned true and isn't checked
  // again.
  if (!photo_name_is_safe(weft_options()->photo_path, name)) {
    log_print(LOG_LEVEL_WARNING, LOG_CAT_CAMERA, "Photo rename refused, the name leaves the photo folder: %s",
              camera_escaped_t(name).text());
    return false;
  }
  // A photo of no node skips this check and is still renamed, whereas a single such photo makes a
  // download or reshoot report false.
  if (photo->node && !reachable("Rename", "photo", photo->header.name, photo->node)) return false;
  // The name comes from the user, a peer or a program: escaped in the log.
  log_print(LOG_LEVEL_INFO, LOG_CAT_CAMERA, "Renaming photo to: %s", camera_escaped_t(name).text());
  string_assign(&photo->computed_name, name);
  weft_relay_rename_photo(photo, photo->computed_name);
  weft_photo_updated(photo);
  return true;
}

void weft_node_rename(weftnode_t* node, strview_t name) {
  if (!node) return;
  weftlayer_t* w = weft_layer();
  // The record takes the name at once in both branches; for another node this doesn't wait for any
  // answer from it.
  string_assign(&node->name, name);
  if (node == w->local_node) {
    // Must come before the three calls below: none of them is passed the name, so they can only
    // pick it up from the stored options.
    string_assign(&w->options.node_name, name);
    weft_local_apply_options();
    weft_relay_options();
    weft_notify_options_updated();
  } else {
    weft_relay_rename_node(node, node->name);
  }
  weft_node_updated(node, true);
}

void weft_node_remove(weftnode_t* node) { weft_relay_remove_node(node); }

}  // namespace vekt
