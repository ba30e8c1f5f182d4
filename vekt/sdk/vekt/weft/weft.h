#pragma once
// The weft layer: one process-wide state owned by no object, on the GUI
// thread only. It holds the camera, photo and node records, the listeners
// that views register, the options nodes share, the warnings, the numbering
// and the current selections. weft_init starts it, weft_update runs once per
// application tick, weft_shutdown ends it.

#include <cstdint>

#include "vekt/core/log.h"
#include "vekt/core/object.h"
#include "vekt/core/string.h"
#include "vekt/core/stringlist.h"
#include "vekt/core/time.h"
#include "vekt/core/vector.h"
#include "vekt/msg/msg.h"
#include "vekt/weft/weftcamera.h"
#include "vekt/weft/weftliveview.h"
#include "vekt/weft/weftnode.h"
#include "vekt/weft/weftoptions.h"
#include "vekt/weft/weftphoto.h"
#include "vekt/weft/weftproperty.h"
#include "vekt/weft/weftselection.h"
#include "vekt/weft/wefttransfer.h"

namespace vekt {

class CameraDataSurface;

// Seventeen flags, recomputed from scratch by weft_update_warnings.
struct weftwarnings_t {
  bool low_battery = false;        // a connected camera on battery below 10 %
  bool camera_lost = false;        // a camera is Lost
  bool version_mismatch = false;   // a Ready node runs another version
  bool liveview_mismatch = false;  // connected cameras differ in liveview on/off
  bool batch_mismatch = false;     // connected cameras differ in batch number
  bool property_mismatch[WEFT_PROPERTY_COUNT] = {};  // per slot: connected cameras differ
};

// A view's listener: its owner, then optional callbacks, each given the
// owner first. weft_listener_register clears them; the caller fills in the
// ones it wants. The record must outlive its registration.
struct weftlistener_t {
  void* owner = nullptr;
  void (*camera_added)(void* owner, weftcamera_t* camera) = nullptr;
  void (*photo_added)(void* owner, weftphoto_t* photo) = nullptr;
  void (*node_added)(void* owner, weftnode_t* node) = nullptr;
  void (*camera_updated)(void* owner, weftcamera_t* camera) = nullptr;
  void (*photo_updated)(void* owner, weftphoto_t* photo) = nullptr;
  void (*node_updated)(void* owner, weftnode_t* node) = nullptr;
  void (*property_updated)(void* owner, weftcamera_t* camera, uint32_t bits) = nullptr;
  void (*options_updated)(void* owner, weftoptions_t* options) = nullptr;
  void (*photo_saved)(void* owner, weftphoto_t* photo) = nullptr;
  void (*warnings_updated)(void* owner, weftwarnings_t* warnings) = nullptr;
  void (*camera_stats_updated)(void* owner) = nullptr;
};

// Records that other nodes' messages may create, at most. At the bound a
// record of a node that is gone or never answered makes way.
constexpr int64_t WEFT_REMOTE_CAMERA_LIMIT = 4096;
constexpr int64_t WEFT_REMOTE_PHOTO_LIMIT = 1000000;
// Of those, one node holds at most these: no node fills a list by itself;
// with several nodes Ready, each holds its share of the list at most
// (weft_node_share).
constexpr int64_t WEFT_NODE_CAMERA_SHARE = 512;
constexpr int64_t WEFT_NODE_PHOTO_SHARE = 50000;
// Far below the open-file limit: each connected node costs this process a
// few descriptors (its dealer, that dealer's connection, its own to the router).
constexpr int64_t WEFT_REMOTE_NODE_LIMIT = 256;
// The longest message one node sends another and takes from one: the
// largest liveview frame and the fields around it. A photo chunk or a part
// of a synchronise answer is far shorter. A connection that sends a longer
// frame is dropped on its size alone, so that a frame half-sent holds no
// more than this in the node.
constexpr uint32_t WEFT_MESSAGE_MAX_BYTES = (uint32_t)WEFT_LIVEVIEW_MAX_FRAME_BYTES + (64u << 10);

// The camera a device entry of the surface was last found as, with the
// interned identity texts it was found by. They are held, so no other text
// takes their addresses: the same three addresses are the same identity.
struct weftdevicecamera_t {
  stringid_t make;
  stringid_t model;
  stringid_t serial;
  weftcamera_t* camera = nullptr;
};

// The layer state. The weft files (and tests) reach it through weft_layer();
// everybody else goes through the functions.
struct weftlayer_t {
  registry_t cameras;  // weftcamera_t, room for 100, 100 hash buckets
  registry_t photos;   // weftphoto_t
  registry_t nodes;    // weftnode_t; the local node is the first
  CameraDataSurface* surface = nullptr;  // the GUI side's "ui" surface
  vector_t<weftlistener_t*> listeners;   // null entries are removals waiting for the walk to end
  int32_t notifying = 0;                 // listener walks in progress
  string_t key_scratch;                  // "%s|%s|%s" keys before interning
  vector_t<weftdevicecamera_t> device_cameras;  // by the surface's entry index
  int32_t connected_cameras = 0;
  int32_t present_cameras = 0;
  int32_t connected_nodes = 0;  // Pending or Ready, the local node included
  int32_t remote_nodes = 0;     // records that are not the local node, the API node included
  timeout_t ping_timer;         // 5 s
  timeout_t stats_timer;        // 1 s
  msgbuilder_t builder;         // every WEFT message this node sends is built here
  int32_t depth = 0;            // WEFT messages begun and not yet finished
  float total_in_rate = 0.0f;   // megabytes per second over all nodes
  float total_out_rate = 0.0f;
  bool node_data_changed = true;  // a node or camera status changed since weft_update_nodes
  bool handling = false;          // a message received from a node is being handled
  bool ignored = false;           // the handler of the message being dispatched did not act on it
  uint64_t bulb_timer_ms = 0;     // bulb time of the shoot action
  weftnode_t* event_sink = nullptr;  // the external API's node
  weftnode_t* master = nullptr;      // the one other node whose shared options are taken
  weftnode_t* local_node = nullptr;
  string_t local_address;  // the address the node network bound
  weftoptions_t options;
  weftwarnings_t warnings;
  vector_t<weftphoto_t*> transfers;  // photos to fetch from other nodes, each at most once
  int32_t transfers_running = 0;     // in progress as the scheduler last counted
  int32_t transfers_in_batch = 0;    // queued since the list was last empty
  int32_t transfer_percentage = 100; // of the current batch; 100 when idle
  uint64_t transfer_deadline_rate = WEFT_TRANSFER_DEADLINE_BYTES_PER_SECOND;  // bytes/s a copy's deadline allows
  uint64_t transfer_floor_rate = WEFT_TRANSFER_FLOOR_BYTES_PER_SECOND;  // a copy behind it makes way for another
  int32_t sequence_num = 0;
  int32_t batch_num = 0;
  weftselection_t camera_selection;  // the copies that actions work on
  weftselection_t photo_selection;
  stringlist_t key_list;  // CameraKeys and PhotoKeys before they are added
  uint64_t mirrored_photos = 0;  // surface photo entries mirrored so far
  int64_t remote_camera_limit = WEFT_REMOTE_CAMERA_LIMIT;
  int64_t remote_photo_limit = WEFT_REMOTE_PHOTO_LIMIT;
  int64_t remote_node_limit = WEFT_REMOTE_NODE_LIMIT;
  int64_t node_camera_share = WEFT_NODE_CAMERA_SHARE;
  int64_t node_photo_share = WEFT_NODE_PHOTO_SHARE;
  // Whether a search for a camera or photo record that may make way found
  // none since a node last went.
  bool none_to_reclaim[2] = {false, false};
  int64_t photo_reclaim_at = 0;  // where the next search for a photo that may make way begins
  uint32_t sync_part_bytes = 1u << 20;  // a synchronise response is split past this size
  bool initialised = false;
};

weftlayer_t* weft_layer();

// Lists, listener list, the local node "local" (Ready), options at their
// defaults, warnings clear. Nothing when the layer is already started.
void weft_init();
// Breaks the reference cycles between records and frees everything.
void weft_shutdown();
// Once per application tick: local cameras and photos, nodes, photo
// transfers, warnings, the 5 s ping to every node and the 1 s node
// statistics.
void weft_update();
// Every weft camera and photo from the data surface again; when the camera
// layer has synchronised or replaced its cameras.
void weft_update_local();
void weft_update_warnings();
// The weft options onto the local node and the local cameras.
void weft_apply_options();
// The SetOptions camera request with the weft options; nothing without a
// camera data surface.
void weft_local_apply_options();
weftoptions_t* weft_options();
weftwarnings_t* weft_warnings();
void weft_network_stats(int32_t* connected, float* in_rate, float* out_rate);
// The photos queued in the current transfer batch and how much of it is done.
void weft_transfer_progress(int32_t* in_batch, int32_t* percentage);
void weft_set_camera_surface(CameraDataSurface* surface);
CameraDataSurface* weft_camera_surface();
void weft_set_local_address(strview_t address, strview_t endpoint);
weftnode_t* weft_local_node();

// Sets the owner, clears every callback and appends the listener.
void weft_listener_register(weftlistener_t* listener, void* owner);
void weft_listener_unregister(weftlistener_t* listener);
// False when the list cannot grow; the listener is then not added.
bool weft_listener_add(weftlistener_t* listener);
// Every occurrence. Safe inside a callback: a removed listener hears nothing
// more, and the others still hear the notice being given.
void weft_listener_remove(weftlistener_t* listener);

// Notifications. Each walks the listeners registered when it starts, in
// order, and skips those without the callback.
void weft_notify_camera_added(weftcamera_t* camera);
void weft_notify_photo_added(weftphoto_t* photo);
void weft_notify_node_added(weftnode_t* node);
void weft_notify_camera_updated(weftcamera_t* camera);
void weft_notify_photo_updated(weftphoto_t* photo);
void weft_notify_node_updated(weftnode_t* node);
void weft_notify_options_updated();
void weft_notify_photo_saved(weftphoto_t* photo);
void weft_notify_warnings_updated();
void weft_notify_camera_stats_updated();

}  // namespace vekt
