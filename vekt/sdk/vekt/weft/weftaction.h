#pragma once
// Actions on cameras and photos: what the user, a script or an API client
// asks of the node network. An action copies its selection into the layer's
// current one, does this node's part by sending camera requests from the
// "ui" data surface to the camera thread, and sends the command on to the
// nodes that own the other targets under the relay rule (weftmsg.h): not
// while a message from another node is being handled, and only when some
// remote node record exists. Camera requests are asynchronous: an action
// returns before any camera acts, and the camera layer reports through its
// events. Without a camera data surface the local part does nothing.
//
// Results: false when nothing was done, for an invalid selection or
// argument, or (logged) when a single target lies on another node that is
// not connected, or on no node at all; true otherwise.

#include <cstdint>

#include "vekt/core/strview.h"
#include "vekt/core/time.h"
#include "vekt/weft/weftcamera.h"
#include "vekt/weft/weftnode.h"
#include "vekt/weft/weftphoto.h"
#include "vekt/weft/weftselection.h"

namespace vekt {

// Camera selections.
bool weft_cameras_connect(const weftselection_t* selection);
bool weft_cameras_disconnect(const weftselection_t* selection);
bool weft_cameras_autofocus(const weftselection_t* selection);
// A photo without bulb time, so the user can tell which camera it is.
bool weft_cameras_identify(const weftselection_t* selection);
// With the bulb timer. Shooting all cameras first brings every batch number
// up to the highest among the Ready cameras.
bool weft_cameras_shoot(const weftselection_t* selection);
bool weft_cameras_enable_liveview(const weftselection_t* selection, bool on);
bool weft_cameras_enable_liveview_dof(const weftselection_t* selection, bool on);
bool weft_cameras_enable_liveview_record(const weftselection_t* selection, bool on);
bool weft_cameras_enable_liveview_zoom(const weftselection_t* selection, bool on);
bool weft_cameras_enable_video(const weftselection_t* selection, bool on);
// A step outside Near1..Far3 does nothing at all.
bool weft_cameras_liveview_focus(const weftselection_t* selection, int32_t step);
// -1 leaves a rate as it is.
bool weft_cameras_set_liveview_fps(const weftselection_t* selection, int32_t liveview_fps, int32_t video_fps);
bool weft_cameras_liveview_position(const weftselection_t* selection, int32_t x, int32_t y);
// A slot outside 0..11 does nothing at all; the value travels as text.
bool weft_cameras_set_property(const weftselection_t* selection, int32_t slot, strview_t value);

// Photo selections.
// Downloads the photos from their cameras; photos other nodes hold are
// queued to be fetched from them (weft_photo_queue_transfer).
bool weft_photos_download(const weftselection_t* selection);
bool weft_photos_reshoot(const weftselection_t* selection);
// The photos' files on this node's disk first, a transferred copy of
// another node's photo included, then the photos through the camera layer.
bool weft_photos_delete(const weftselection_t* selection);
// Every selected photo that is neither Deleted nor Hidden becomes Hidden.
bool weft_photos_hide(const weftselection_t* selection);
bool weft_photos_recompute_name(const weftselection_t* selection);

// Without a selection.
void weft_format_all();
void weft_check_clocks();
void weft_detect_cameras();
// Moves the camera clocks by the amount, in milliseconds.
void weft_sync_clocks(int64_t amount, timeunit_t unit);
// The layer's number becomes the value, then the cameras take it.
void weft_set_sequence_number(int32_t number);
void weft_set_batch_number(int32_t number);
// Over the Ready cameras: when their batch numbers differ, all take the
// highest (never below 0).
void weft_sync_batch_number();
// The bulb time of the next shots, kept in milliseconds; an unknown unit
// gives 0, an amount beyond the range saturates.
void weft_set_bulb_timer(uint64_t amount, timeunit_t unit);
uint64_t weft_bulb_timer_ms();

// Single records.
// The name is the record's at once; a camera of this node also gets it
// through a SetName request, a camera of no node when it is next seen.
bool weft_camera_rename(weftcamera_t* camera, strview_t name);
// A name that would leave the photo folder is refused (logged). The same
// name again does nothing and gives true.
bool weft_photo_rename(weftphoto_t* photo, strview_t name);
// The local node's name is the weft options' node name: the cameras get it,
// the other nodes too when this node is the master, and the options
// listeners hear of it. Another node is asked to rename itself.
void weft_node_rename(weftnode_t* node, strview_t name);
// A node with a connection becomes Removed and is disconnected, and every
// other node hears of it.
void weft_node_remove(weftnode_t* node);

// This node's part of each action on its own, as the handlers of received
// commands run it: camera requests for the targets that are this node's.
// Single: the camera when it is this node's; Multiple: the listed cameras of
// this node, in order; All: the camera layer's all-cameras form.
void weft_local_connect(const weftselection_t* selection);
void weft_local_disconnect(const weftselection_t* selection);
void weft_local_autofocus(const weftselection_t* selection);
void weft_local_identify(const weftselection_t* selection);
void weft_local_shoot(const weftselection_t* selection);
void weft_local_enable_liveview(const weftselection_t* selection, bool on);
void weft_local_enable_dof(const weftselection_t* selection, bool on);
void weft_local_liveview_record(const weftselection_t* selection, bool on);
void weft_local_liveview_zoom(const weftselection_t* selection, bool on);
void weft_local_enable_video(const weftselection_t* selection, bool on);
// Near1..Near3 as steps 1..3, Far1..Far3 as -1..-3; nothing for another value.
void weft_local_liveview_focus(const weftselection_t* selection, int32_t step);
void weft_local_liveview_fps(const weftselection_t* selection, int32_t liveview_fps, int32_t video_fps);
// The camera layer has no all-cameras form of this one: All sends one
// request per camera of this node that the camera layer lists.
void weft_local_liveview_position(const weftselection_t* selection, int32_t x, int32_t y);
// Nothing for a slot outside 0..11.
void weft_local_set_property(const weftselection_t* selection, int32_t slot, strview_t value);
void weft_local_set_shutter_button(const weftselection_t* selection, int32_t button);
// Photos of this node, each by its surface entry; All downloads with one
// DownloadAll request.
void weft_local_download(const weftselection_t* selection);
void weft_local_reshoot(const weftselection_t* selection);
void weft_local_delete(const weftselection_t* selection);
// Removes the file at `local_path` of every selected photo, whatever node
// holds it.
void weft_local_delete_files(const weftselection_t* selection);
void weft_local_format();
void weft_local_check_clocks();
void weft_local_detect_cameras();
void weft_local_set_time(int64_t milliseconds);
void weft_local_set_sequence_number(int32_t number);
void weft_local_set_batch_number(int32_t number);
// SetName with the camera's device key (when it has one), serial number and name.
void weft_local_rename_camera(const weftcamera_t* camera, strview_t name);
// Rename with the photo's surface entry.
void weft_local_rename_photo(const weftphoto_t* photo, strview_t name);

}  // namespace vekt
