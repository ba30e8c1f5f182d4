#pragma once
// Liveview frame slots. Each camera keeps only its newest compressed frame;
// frames that arrive during a tick replace each other in the camera's slot,
// and the weft update hands the newest on once per tick: into the camera
// record (`liveview_frame`, with a new `liveview_frame_id`). A display then
// asks for it to be decoded, lazily and once however many displays ask,
// into one of the slot's two images, with a histogram of the decoded image.
// A camera shown in the last tick has its next frame decoded ahead, as the
// tick hands it on, on worker threads (weftliveviewpool.h) that each have a
// JPEG codec of their own, counted into its histogram there when that was
// shown too; the GUI thread's codec serves every other decode.
// Every call here is the GUI thread's.

#include <cstdint>

#include "vekt/colour/histogram.h"
#include "vekt/weft/weftcamera.h"

namespace vekt {

// Kept apart from the graphics headers, which Qt's keywords collide with.
struct TextureGrid;
struct histogram_view_t;

// Frames of other nodes' cameras are checked before anything decodes them:
// at most this many bytes, a header that reads, a size within the largest
// liveview any camera makes, and enough bytes for that size (a liveview
// JPEG spends far more than a byte per 256 pixels). What one node's
// cameras make this node hold, frames waiting and stored together, is
// bounded too; a frame past any bound is dropped.
constexpr uint64_t WEFT_LIVEVIEW_MAX_FRAME_BYTES = 8ull << 20;
constexpr int32_t WEFT_LIVEVIEW_MAX_SIDE = 4096;
constexpr uint64_t WEFT_LIVEVIEW_PIXELS_PER_BYTE = 256;
constexpr uint64_t WEFT_LIVEVIEW_NODE_BYTES = 64ull << 20;
// Processor time one decode of another node's frame may take, on the GUI
// thread or on a worker decoding it ahead, in microseconds: the budget of a
// frame.
constexpr uint64_t WEFT_LIVEVIEW_PEER_BUDGET_US = 20000;

inline bool weft_frame_id_equal(weftframe_id_t a, weftframe_id_t b) {
  return a.generation == b.generation && a.tick == b.tick;
}

// From weft_init: generation, tick 1, an empty slot list, the JPEG codec
// ("Initialised liveview codec: %s") and the histogram library. Without a
// codec every operation below gives none or false.
void weft_liveview_init();
// From weft_shutdown: every slot, the slot list and the codec.
void weft_liveview_release();
// From weft_update, first: every frame that arrived since the last tick goes
// into its camera record under the frame id (generation, tick), and on to
// the liveview consumers among the other nodes unless it came from one;
// then the tick moves on. A frame id thus changes at most once per tick.
void weft_liveview_tick();

// Keeps a copy of the frame as the camera's newest, in place of one stored
// earlier in the same tick. Creates the slots up to the camera's list index.
// Nothing for a missing camera, an unlisted one, no bytes or no count, and
// for a frame of another node's camera past the bounds above (logged once
// while a camera's frames go on being refused).
void weft_camera_set_liveview_frame(weftcamera_t* camera, const void* bytes, uint64_t count);
// The image for the camera's current frame: when the frame is new, its
// header is read and checked against the pixel-buffer limits and the other
// image is set up for it (not yet decoded) and becomes current; otherwise
// the current image when it is decoded. None for no codec, camera or slot,
// and for a frame that could not be read or set up (logged once per frame).
TextureGrid* weft_liveview_prepare(weftcamera_t* camera);
// Decodes the prepared frame into the current image, once per frame; true
// when the current image holds it completely. The frame's header must give
// the image's format and size, else nothing is written. Another node's frame
// is decoded within WEFT_LIVEVIEW_PEER_BUDGET_US and refused whole when it
// has more scans than a JPEG may, ends before its image does or needs longer
// (logged once per frame).
bool weft_liveview_decode(weftcamera_t* camera);
// How large a display shows the camera's liveview: a cell of width x height
// screen pixels, measured along the frame's own axes; 0 or less for the
// frame's full size (a consumer that reads the pixels themselves). A frame
// set up after the ask, until the tick after next, is decoded at the
// smallest of the library's scaled sizes (1/2, 1/4, 1/8) that still covers
// the largest size asked in this tick and the last, so a cell shown small
// costs a fraction of a full decode and upload; a frame nobody asked a size
// for, or a cell as large as the frame, keeps its full size.
void weft_liveview_request_size(weftcamera_t* camera, int32_t width, int32_t height);
// The full size of the frame the current image was set up for, which may
// hold it smaller; false for no camera, slot or set-up image.
bool weft_liveview_frame_size(weftcamera_t* camera, int32_t* width, int32_t* height);
// Decodes the camera's current frame at its full size into `image`, on the
// calling (GUI) thread, for a consumer that needs every pixel of a frame
// that is shown small (a barcode scan on request); false, logged, when it
// cannot.
bool weft_liveview_decode_full(weftcamera_t* camera, TextureGrid* image);
// The slot's decoded_id, for the display after weft_liveview_decode gave
// true; none for a camera without a slot.
const weftframe_id_t* weft_liveview_decoded_id(weftcamera_t* camera);
// The RGB histogram of the current decoded image, computed once per frame
// and only for the cameras whose histogram is asked for (8-bit RGB and RGBA
// images; other formats keep the last counts); none for no camera or slot,
// or when the current image is not decoded. A camera asked for in one tick
// has its next frames counted as they are decoded ahead.
const histogram_t* weft_liveview_histogram_record(weftcamera_t* camera);
// The drawable histogram of the current decoded image: its view rebuilt
// from weft_liveview_histogram_record when that moved. None when the record
// is none. Each of the slot's two images has a view of its own.
histogram_view_t* weft_liveview_histogram(weftcamera_t* camera);
// A node record going away: no slot counts bytes against it any more.
void weft_liveview_forget_node(const weftnode_t* node);
// A camera record about to be another camera's: its slot lets its frames
// go (a decode ahead finished first) and counts nothing against its node.
void weft_liveview_forget_camera(weftcamera_t* camera);

}  // namespace vekt
