#pragma once
// Weft photo records: one per photo this node knows of, taken by one of its
// cameras or reported by another node. Local photos mirror the photo
// entries of the camera data surface; photos of other nodes follow that
// node's reports. Records are never removed.

#include <cstdint>

#include "vekt/camera/cameramodel.h"
#include "vekt/core/buffer.h"
#include "vekt/core/file.h"
#include "vekt/core/object.h"
#include "vekt/core/path.h"
#include "vekt/core/sha1.h"
#include "vekt/core/string.h"
#include "vekt/core/time.h"
#include "vekt/image/format.h"
#include "vekt/msg/msg.h"

namespace vekt {

struct weftcamera_t;
struct weftnode_t;
struct wefttransfercopy_t;  // wefttransfercopy.h

enum weftphoto_location_t : int32_t {
  WEFT_PHOTO_Orphaned = 0,  // no longer on the camera and never saved
  WEFT_PHOTO_Deleted = 1,
  WEFT_PHOTO_Hidden = 2,    // set only by the hide action
  WEFT_PHOTO_Camera = 3,
  WEFT_PHOTO_LocalDisk = 4,  // "Local Disk"
};
constexpr int32_t WEFT_PHOTO_LOCATION_COUNT = 5;

// Chunk requests one transfer keeps in flight: 8 MiB in 1 MiB chunks, so a
// gigabit link stays full across a round trip of up to 60 ms (two ticks of
// a peer that reads only on its tick), and a holder queues at most that
// much per transfer.
constexpr int32_t WEFT_TRANSFER_WINDOW = 8;

// The key (header name) is the photo's UUID text.
struct weftphoto_t {
  // Members of one size stand together, so a day's records (one per photo)
  // carry no padding; the first 56 bytes hold what a view's filter and the
  // Added order read of every record, so those read one place of it.
  object_t header;
  weftphoto_location_t location = WEFT_PHOTO_Camera;
  image_format_t format = IMAGE_FORMAT_UNKNOWN;
  int32_t update_count = 0;    // raised on every reported update; views compare it
  bool is_image = true;
  bool is_local_copy = false;  // the file is on this node's disk
  bool is_scanned = false;     // a barcode scan was done
  string_t uuid;
  string_t original_name;  // file name on the camera
  string_t computed_name;  // given by the file-name expression
  string_t date_captured;
  string_t created;        // local time of the record's creation, "yyyymmdd hh:mm:ss.mmm"
  string_t local_sha1;     // of the file on this node's disk
  string_t holder_sha1;    // reported by the node that holds the photo
  string_t barcode;
  filename_t local_path;   // the file on this node's disk
  int32_t width = 0;
  int32_t height = 0;
  uint64_t file_size = 0;
  int32_t batch_num = 0;
  int32_t sequence_num = 0;
  weftcamera_t* camera = nullptr;  // that took it; one counted reference
  weftnode_t* node = nullptr;      // that holds it; one counted reference
  int32_t local_entry = -1;        // its camera data surface entry; -1 when not this node's
  // The location its entry's flags gave last, so Hidden lasts until the
  // flags change; -1 before the first entry.
  int32_t entry_location = -1;
  int32_t transfer_state = 0;      // 0 none, 1 queued, 2 in progress, 3 complete
  int32_t transfer_attempts = 0;   // copies that failed since it was queued
  uint64_t transfer_received = 0;  // bytes received so far
  // The bytes received so far go to a hidden temporary file in the photo
  // folder that the finished copy is renamed from: its path, empty when
  // there is none. No more of the copy is held in memory than the chunks
  // its writer and hasher have not reached.
  string_t transfer_temp;
  wefttransfercopy_t* transfer_copy = nullptr;  // the file's writer and the bytes' digest; null when none
  int64_t transfer_time[2] = {0, 0};  // counter ticks: start, accumulated
  uint32_t transfer_ref = 0;       // reference number of the oldest chunk request in flight
  uint32_t transfer_later_refs[WEFT_TRANSFER_WINDOW - 1] = {};  // of the others in flight, oldest first
  int32_t transfer_in_flight = 0;  // chunk requests sent and not yet answered
  int32_t transfer_asked = 0;      // times the oldest chunk in flight was asked for
  uint64_t transfer_requested = 0;  // offset the next chunk request asks from
  timeout_t transfer_wait;         // runs while a chunk request is in flight; restarts as the oldest is answered
  timeout_t transfer_deadline;     // the copy's, from its start: its size at the floor rate
};

// "Orphaned", "Deleted", "Hidden", "Camera", "Local Disk"; the empty text
// for any other value.
strview_t weft_photo_location_name(int32_t location);
// Case-insensitive; Orphaned for any other text.
weftphoto_location_t weft_photo_location_parse(strview_t text);

// A record with the defaults and `created` set to now; none when memory runs out.
weftphoto_t* weft_photo_create(stringid_t key);
// Like the camera form: none for an empty key or a record that cannot be
// made or listed; a new record is announced to the listeners.
weftphoto_t* weft_photo_find_or_create(stringid_t key);
// For a key from another node, for `owner`, as the camera form: at the
// remote limit a photo of a node that is gone, or of the node most past
// its share, makes way, one whose file is not on this disk and that is not
// being copied.
weftphoto_t* weft_photo_find_or_create_remote(weftnode_t* owner, stringid_t key);
weftphoto_t* weft_photo_find(stringid_t key);
// The photo of a surface photo entry; none for a negative index, an index
// past the surface's list or an entry without UUID.
weftphoto_t* weft_photo_for_entry(int64_t index);
// The photo of the entry, then weft_photo_apply_entry with it and its
// camera's device entry.
weftphoto_t* weft_update_local_photo(const photo_t* entry);
// The surface's photo entries not mirrored yet, in index order; every tick.
void weft_update_local_photos();
// Every surface photo entry again; on a camera-layer synchronisation.
void weft_update_local_photos_all();
void weft_photo_apply_entry(weftphoto_t* photo, const photo_t* entry, const camera_t* device);
// A PhotoUpdatedMsg from `sender`. Taken only when the photo is the
// sender's or has no node yet (and then becomes the sender's); a NodeKey must
// name the sender, a CameraKey a camera that is the sender's or has no node.
// Computed names and barcodes are cleaned. A photo that reaches its
// holder's disk is queued for transfer when this node's transfer mode takes
// it (All, or JPEG for a JPEG photo). The message must have passed
// msg_validate_container. False when the report was refused (logged).
bool weft_photo_apply_message(weftphoto_t* photo, weftnode_t* sender, const msg_t* message);
// Whether `sender` may give a PhotoUpdatedMsg about a photo now held by
// `owner`: weft_node_may_report, and a CameraKey that names no camera but
// the sender's own or a new one (a camera of this node, of another node or
// of none is not taken by a photo report). A refusal is logged; `key` names
// the photo.
bool weft_photo_may_report(const weftnode_t* owner, const weftnode_t* sender, const msg_t* message, strview_t key);
// Reports a change: update count and the photo-updated listeners, then, for
// a photo of this node and under the relay rule, PhotoUpdatedMsg to every
// node. The first report of another node's photo on a node with no
// connected camera raises the layer's sequence and batch numbers past the
// photo's (its cameras are told).
void weft_photo_updated(weftphoto_t* photo);
// The photo-saved listeners.
void weft_photo_saved(weftphoto_t* photo);
// The file-name expression again; a new name is stored, reported and, for a
// photo of this node, sent to the camera layer as a Rename request.
void weft_photo_recompute_name(weftphoto_t* photo);
// The result of a barcode scan of the photo.
void weft_photo_set_barcode(weftphoto_t* photo, bool found, strview_t barcode, bool reset_sequence, bool reset_batch);
void weft_photo_set_camera(weftcamera_t* camera, weftphoto_t* photo);
void weft_photo_set_node(weftnode_t* node, weftphoto_t* photo);

weftphoto_t* weft_photo_at(int64_t index);
int64_t weft_photo_count();
void weft_photo_release(object_t* object);

}  // namespace vekt
