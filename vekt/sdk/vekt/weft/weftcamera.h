#pragma once
// Weft camera records: one per camera this node knows of, plugged in here,
// owned by another node or only remembered from the camera database. Views,
// actions and scripts work on these, never on the camera layer's own
// records. A record lives from the first time its key is met until the weft
// layer shuts down; a camera that goes away only changes its status.

#include <cstdint>

#include "vekt/camera/cameramodel.h"
#include "vekt/core/buffer.h"
#include "vekt/core/object.h"
#include "vekt/core/string.h"
#include "vekt/core/vector.h"
#include "vekt/msg/msg.h"
#include "vekt/weft/weftproperty.h"

namespace vekt {

struct weftnode_t;
struct weftphoto_t;

enum weftcamera_status_t : int32_t {
  WEFT_CAMERA_Absent = 0,
  WEFT_CAMERA_Lost = 1,
  WEFT_CAMERA_Disconnected = 2,  // this and above count as present
  WEFT_CAMERA_Ready = 3,         // Ready, Busy and Error count as connected
  WEFT_CAMERA_Busy = 4,
  WEFT_CAMERA_Error = 5,
};
constexpr int32_t WEFT_CAMERA_STATUS_COUNT = 6;

enum weftpower_source_t : int32_t {
  WEFT_POWER_AC = 0,
  WEFT_POWER_Battery = 1,
  WEFT_POWER_Unknown = 2,
};
constexpr int32_t WEFT_POWER_SOURCE_COUNT = 3;

enum weftfocus_step_t : int32_t {
  WEFT_FOCUS_Near1 = 0,
  WEFT_FOCUS_Near2 = 1,
  WEFT_FOCUS_Near3 = 2,
  WEFT_FOCUS_Far1 = 3,
  WEFT_FOCUS_Far2 = 4,
  WEFT_FOCUS_Far3 = 5,
  WEFT_FOCUS_invalid = 6,  // what the parser gives for any other text
};

enum weftshutter_button_t : int32_t {
  WEFT_SHUTTER_Off = 0,
  WEFT_SHUTTER_Half = 1,
  WEFT_SHUTTER_Full = 2,
};

// Identity of a stored compressed liveview frame.
struct weftframe_id_t {
  int32_t generation = 0;
  int32_t tick = 0;
};

// The key (header name) is the interned "make|model|serial" text; two
// records are the same camera exactly when their keys are the same id. The
// list index is also the camera number of file names and its liveview slot.
struct weftcamera_t {
  object_t header;
  weftcamera_status_t status = WEFT_CAMERA_Absent;
  string_t serial_number;
  string_t name;   // shown to the user; a name chosen here survives refreshes
  string_t model;
  string_t make;   // as the camera layer reports it
  weftnode_t* node = nullptr;  // the owning node; one counted reference
  camerakey_t device_key;      // the local device entry of the latest refresh; number -1 when none matched
  int32_t device_name_count = -1;    // last seen name-set counter of the device entry
  int32_t device_change_count = -1;  // last seen change counter of the device entry
  int32_t update_count = 0;          // raised on every reported update; views compare it
  int32_t num_cards = 0;
  int32_t batch_num = 0;
  int64_t date_time_offset = 0;  // camera clock minus computer clock, as reported
  float download_rate = 0.0f;
  int32_t num_photos_taken = 0;
  int32_t num_photos_failed = 0;
  int32_t num_downloads_complete = 0;
  int32_t num_downloads_failed = 0;
  int32_t num_autofocus = 0;
  bool autofocus_supported = false;
  bool is_focused = false;
  weftpower_source_t power_source = WEFT_POWER_Unknown;
  int32_t battery_level = 0;  // percent
  string_t power_text;        // "A/C", "37 %" or "?" (also at creation)
  bool liveview_supported = false;
  bool liveview_zoom_supported = false;
  bool liveview_dof_supported = false;
  bool liveview_enabled = false;
  bool liveview_zoom_enabled = false;
  bool liveview_dof_enabled = false;
  int32_t liveview_fps = 20;
  int32_t video_fps = 20;
  int32_t sensor_width = 0;
  int32_t sensor_height = 0;
  float sensor_left = 0.0f;
  float sensor_bottom = 0.0f;
  float sensor_right = 0.0f;
  float sensor_top = 0.0f;
  int32_t liveview_count = 0;     // raised whenever a liveview value changes; views compare it
  weftframe_id_t liveview_frame_id;
  buffer_t liveview_frame;        // the newest compressed liveview frame
  bool video_supported = false;
  bool video_enabled = false;
  bool bulb_supported = false;
  bool bulb_enabled = false;
  bool mirror_lockup_supported = false;
  bool mirror_lockup_enabled = false;
  weftproperty_t properties[WEFT_PROPERTY_COUNT];
  vector_t<weftphoto_t*> photos;  // taken by this camera; one counted reference each
};

// Names of the enumerations; the empty text for a value outside them.
strview_t weft_camera_status_name(int32_t status);
strview_t weft_power_source_name(int32_t source);
strview_t weft_focus_step_name(int32_t step);
strview_t weft_shutter_button_name(int32_t button);
// Case-insensitive: unknown text gives Error, Unknown, WEFT_FOCUS_invalid
// and -1 in turn.
weftcamera_status_t weft_camera_status_parse(strview_t text);
weftpower_source_t weft_power_source_parse(strview_t text);
weftfocus_step_t weft_focus_step_parse(strview_t text);
int32_t weft_shutter_button_parse(strview_t text);

// A record with the defaults, in no list; none when memory runs out.
weftcamera_t* weft_camera_create(stringid_t key);
// The listed record, or a new one added to the list and announced to the
// listeners. None for an empty key or when the record cannot be made or
// listed (then nothing is announced).
weftcamera_t* weft_camera_find_or_create(stringid_t key);
// The same for a key that came from another node, for `owner` (none when
// no node claims it): a new record only as weft_node_room allows; at the
// layer's remote limit a camera of a node that is gone, or of the node
// most past its share, makes way, its record reused in its place in the
// list (one without photos first).
weftcamera_t* weft_camera_find_or_create_remote(weftnode_t* owner, stringid_t key);
weftcamera_t* weft_camera_find(stringid_t key);
// weft_camera_find_or_create by a camera's identity, the "make|model|serial"
// key a detected camera and a remembered one from the database file share.
weftcamera_t* weft_camera_find_or_create_by_identity(strview_t make, strview_t model, strview_t serial);
// The data surface's device entry of a camera-layer key: the entry at the
// key's index when it carries the key's number, else the entry with that
// number (entries are renumbered at each detection), else the surface's
// empty entry; null without a surface. Never grows the surface's list.
const camera_t* weft_device_entry(camerakey_t key);
// The camera of a camera-layer key through its device entry; none without a
// surface, for a negative number, or when the entry's make, model or serial
// number is empty.
weftcamera_t* weft_camera_for_device(camerakey_t key);
// Lets go of what weft_camera_for_device remembers of the device entries.
void weft_camera_forget_devices();
// weft_camera_for_device on the entry's key, then weft_camera_apply_device.
weftcamera_t* weft_update_local_camera(const camera_t* entry);
// Every device entry of the surface onto its record, then the Lost rule and
// the camera counts; every tick and on a camera-layer synchronisation.
void weft_update_local_cameras();
// A device entry onto a camera of this node. When the entry's name counter
// moves (the first refresh included) and the record holds a name of its own
// choosing, the camera is sent that name.
void weft_camera_apply_device(weftcamera_t* camera, const camera_t* entry);
// A CameraUpdatedMsg from `sender`. Taken only when the camera is the
// sender's, or has no node yet and then becomes the sender's; a NodeKey must
// name the sender. The camera name is cleaned like every name from another
// node. The message must have passed msg_validate_container. False when the
// report was refused (logged).
bool weft_camera_apply_message(weftcamera_t* camera, weftnode_t* sender, const msg_t* message);
// Reports a change: update count, node data changed, camera counts, the
// camera-updated listeners, then, for a camera of this node and under the
// relay rule, CameraUpdatedMsg to every node.
void weft_camera_updated(weftcamera_t* camera);
// Moves the camera into the node's camera list; nothing for none or when it
// is already there.
void weft_camera_set_node(weftnode_t* node, weftcamera_t* camera);
void weft_camera_format_power(weftcamera_t* camera);

weftcamera_t* weft_camera_at(int64_t index);
int64_t weft_camera_count();
bool weft_camera_is_connected(const weftcamera_t* camera);
void weft_camera_stats(int32_t* connected, int32_t* present);
// Recounts connected and present cameras; the camera-stats listeners hear
// of a change.
void weft_update_camera_stats();
// The release function of the record's header.
void weft_camera_release(object_t* object);

}  // namespace vekt
