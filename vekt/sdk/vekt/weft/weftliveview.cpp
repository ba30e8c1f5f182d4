#include "vekt/weft/weftliveview.h"

#include <algorithm>
#include <climits>
#include <new>
#include <utility>

#include "vekt/core/buffer.h"
#include "vekt/core/heap.h"
#include "vekt/core/log.h"
#include "vekt/core/object.h"
#include "vekt/core/vector.h"
#include "vekt/graphics/histogramview.h"
#include "vekt/graphics/texturegrid.h"
#include "vekt/image/imagecodec.h"
#include "vekt/weft/weft.h"
#include "vekt/weft/weftliveviewpool.h"
#include "vekt/weft/weftreport.h"

namespace vekt {

// One per camera list index, made by the first frame stored for it and kept
// until the weft layer shuts down.
struct weftliveview_t {
  int32_t current = 0;          // which image is current (0 or 1)
  weftframe_id_t prepared_id;   // frame the current image was set up for
  weftframe_id_t decoded_id;    // frame last decoded into the current image
  weftframe_id_t histogram_id;  // frame whose counts are in `histogram`
  weftframe_id_t failed_id;     // frame that could not be set up; not tried again
  histogram_t histogram;        // id a new instance id, version 1 at creation
  histogram_view_t histogram_views[2];  // drawable histograms, one per image
  TextureGrid images[2];
  bool decoded[2] = {};  // the image holds a completely decoded frame
  buffer_t incoming;     // the newest frame of this tick, not yet handed on
  bool pending = false;  // `incoming` holds a frame to hand on at the tick
  // Judged when the frame was stored, since the tick runs outside any
  // message handling: a frame that came from another node goes no further.
  bool relay = false;
  bool refusing = false;  // frames of this camera are being refused; logged once
  weftnode_t* charged = nullptr;  // the node whose bound this slot's bytes count against
  uint64_t charged_bytes = 0;
  // Prepared since the last tick: the camera is on a display, so its next
  // frame is decoded ahead, on a worker, as soon as it is handed on.
  bool wanted = false;
  // Its histogram asked for since the last tick: it is on screen, so the
  // worker counts the next frame as it decodes it. A histogram nobody shows
  // is never counted.
  bool histogram_asked = false;
  liveviewjob_t ahead;      // that decode
  histogram_t counts;       // the counts the collected decode made, for `counts_id`
  weftframe_id_t counts_id;
  // The largest size the displays asked for in this tick and in the last
  // (0 x 0 when none asked; k_full_size for the frame's full size).
  int32_t ask_width = 0, ask_height = 0;
  int32_t last_ask_width = 0, last_ask_height = 0;
  int32_t scale[2] = {1, 1};                          // each image holds its frame at 1 / scale
  int32_t frame_width[2] = {}, frame_height[2] = {};  // that frame's full size
};

namespace {

struct liveviewstate_t {
  vector_t<weftliveview_t*> slots;  // by camera list index
  int32_t generation = 0;
  int32_t tick = 1;
  imagecodec_t* codec = nullptr;
};

liveviewstate_t g_liveview;

constexpr int32_t k_full_size = INT32_MAX;

weftliveview_t* slot_create() {
  void* block = heap_alloc(sizeof(weftliveview_t), alignof(weftliveview_t), VEKT_HEAP_TAG);
  if (!block) return nullptr;
  weftliveview_t* slot = new (block) weftliveview_t();
  slot->histogram.id = instance_id_next();
  slot->histogram.version = 1;
  // A view whose buffers could not be had draws its panel without curves.
  for (histogram_view_t& view : slot->histogram_views) histogram_init(&view);
  return slot;
}

void slot_free(weftliveview_t* slot) {
  buffer_free(&slot->ahead.bytes);
  for (TextureGrid& image : slot->images) image.release();
  for (histogram_view_t& view : slot->histogram_views) histogram_release(&view);
  buffer_free(&slot->incoming);
  slot->~weftliveview_t();
  heap_free(slot, VEKT_HEAP_TAG);
}

weftliveview_t* slot_of(const weftcamera_t* camera) {
  if (!camera || camera->header.index < 0 || (uint64_t)camera->header.index >= g_liveview.slots.count) return nullptr;
  return g_liveview.slots.data[camera->header.index];
}

strview_t frame_bytes(const weftcamera_t* camera) {
  return strview_t{static_cast<const char*>(camera->liveview_frame.data), camera->liveview_frame.length};
}

// A frame whose set-up failed stays without an image until the next frame.
bool frame_failed(const weftliveview_t* slot, const weftcamera_t* camera) {
  return weft_frame_id_equal(camera->liveview_frame_id, slot->failed_id);
}

// Sizes come from the frame's own header, from a camera or another node, so
// they are held to the pixel-buffer limits before any image is sized.
bool header_acceptable(const imagecodec_header_t& h) {
  return h.width >= 1 && h.height >= 1 && h.width <= PIXELBUFFER_MAX_SIDE && h.height <= PIXELBUFFER_MAX_SIDE &&
         (uint64_t)h.width * (uint64_t)h.height <= PIXELBUFFER_MAX_PIXELS && pixelformat_bytes_per_pixel(h.format) > 0;
}

TextureGrid* prepare_failed(weftliveview_t* slot, const weftcamera_t* camera, const char* text) {
  slot->failed_id = camera->liveview_frame_id;
  log_text(LOG_LEVEL_ERROR | LOG_OUTSIDE, LOG_CAT_APP, text);  // frames come from cameras and other nodes
  return nullptr;
}

bool decode_failed(const char* text) {
  log_text(LOG_LEVEL_ERROR | LOG_OUTSIDE, LOG_CAT_APP, text);
  return false;
}

bool from_peer(const weftcamera_t* camera) { return camera->node && !weft_node_is_local(camera->node); }

// The bytes the slot keeps for its camera, counted against the camera's
// node when it is another node: the frame waiting, the one stored and the
// copy a worker decodes ahead.
void recharge(weftliveview_t* slot, const weftcamera_t* camera) {
  if (slot->charged) slot->charged->liveview_bytes -= slot->charged_bytes;
  slot->charged = nullptr;
  slot->charged_bytes = 0;
  if (!camera || !from_peer(camera)) return;
  slot->charged = camera->node;
  slot->charged_bytes = slot->incoming.capacity + camera->liveview_frame.capacity + slot->ahead.bytes.capacity;
  slot->charged->liveview_bytes += slot->charged_bytes;
}

// Why a frame of another node's camera is refused before it is kept, or
// null. Its header is read here, so no image is ever sized from a frame
// that claims more than a liveview is.
const char* peer_frame_refusal(const weftcamera_t* camera, const weftliveview_t* slot, strview_t bytes) {
  if (bytes.length > WEFT_LIVEVIEW_MAX_FRAME_BYTES) return "it is larger than any liveview frame";
  // Kept, it takes the place of the frame waiting in this slot, beside the
  // one stored and the copy being decoded ahead.
  const weftnode_t* node = camera->node;
  uint64_t others = node->liveview_bytes - (slot->charged == node ? slot->charged_bytes : 0);
  if (others + bytes.length + camera->liveview_frame.capacity + slot->ahead.bytes.capacity > WEFT_LIVEVIEW_NODE_BYTES)
    return "the node's frames would take more than their share of memory";
  imagecodec_header_t header;
  if (!g_liveview.codec || !imagecodec_read_header(g_liveview.codec, bytes, &header)) return "its header does not read";
  if (header.width < 1 || header.height < 1 || header.width > WEFT_LIVEVIEW_MAX_SIDE ||
      header.height > WEFT_LIVEVIEW_MAX_SIDE)
    return "its size is beyond any liveview";
  if ((uint64_t)header.width * (uint64_t)header.height > bytes.length * WEFT_LIVEVIEW_PIXELS_PER_BYTE)
    return "it is too small for the size it claims";
  return nullptr;
}

// A camera's own frames decode as the codec's defaults allow; another node's
// are held to a scan limit, refused when they end early and stopped at the
// frame budget, so no frame from outside holds a decoding thread for long,
// whether the GUI thread decodes it or a worker decodes it ahead.
jpeg_limits_t decode_limits(const weftcamera_t* camera) {
  jpeg_limits_t limits;
  if (from_peer(camera)) limits.budgetUs = WEFT_LIVEVIEW_PEER_BUDGET_US;
  return limits;
}

// No bytes, and the block kept for the next frame (still NUL-ended).
void empty_keeping_block(buffer_t* buffer) {
  buffer->length = 0;
  buffer->data = buffer->allocation;
  if (buffer->allocation) static_cast<char*>(buffer->allocation)[0] = 0;
}

// Waits for the slot's decode ahead, if one is queued or running, before
// the GUI thread touches the image it writes.
void settle(weftliveview_t* slot) {
  if (slot->ahead.active) liveview_pool_settle(&slot->ahead, g_liveview.codec);
}

// Drops a decode ahead that no prepare took: its frame was never asked for.
void abandon(weftliveview_t* slot) {
  settle(slot);
  slot->ahead.active = false;
}

// The scale a frame of the header's size is decoded at for what the
// displays asked in this tick and the last.
int32_t scale_for(const weftliveview_t* slot, const imagecodec_header_t& header) {
  const int32_t w = std::max(slot->ask_width, slot->last_ask_width);
  const int32_t h = std::max(slot->ask_height, slot->last_ask_height);
  if (w <= 0 && h <= 0) return 1;
  return jpeg_scale_for(header.width, header.height, w, h);
}

// Sizes the image for the camera's frame from its header, at the scale the
// displays asked for: null, or the log text of what failed.
const char* set_up(weftliveview_t* slot, const weftcamera_t* camera, int32_t index) {
  imagecodec_header_t header;
  if (camera->liveview_frame.length == 0 || !imagecodec_read_header(g_liveview.codec, frame_bytes(camera), &header))
    return "Failed to read liveview frame";
  slot->decoded[index] = false;
  if (!header_acceptable(header)) return "Failed to initialise liveview frame";
  const int32_t scale = scale_for(slot, header);
  if (!slot->images[index].create(header.format, jpeg_scaled_extent(header.width, scale),
                                  jpeg_scaled_extent(header.height, scale)))
    return "Failed to initialise liveview frame";
  slot->scale[index] = scale;
  slot->frame_width[index] = header.width;
  slot->frame_height[index] = header.height;
  return nullptr;
}

// The frame just handed on, set up in the other image as prepare would and
// queued for a worker. Anything amiss leaves it to prepare, which logs it.
void decode_ahead(weftliveview_t* slot, const weftcamera_t* camera, bool count) {
  abandon(slot);
  const int32_t other = (slot->current + 1) % 2;
  if (set_up(slot, camera, other)) return;
  liveviewjob_t& job = slot->ahead;
  if (from_peer(camera)) {
    // The worker's copy counts against the node like the frames it holds;
    // past the node's bound the frame is left to the GUI thread's decode.
    buffer_free(&job.bytes);
    recharge(slot, camera);
    if (camera->node->liveview_bytes + camera->liveview_frame.length > WEFT_LIVEVIEW_NODE_BYTES) return;
  }
  const bool copied = buffer_assign(&job.bytes, camera->liveview_frame.data, camera->liveview_frame.length);
  recharge(slot, camera);
  if (!copied) return;
  job.image = &slot->images[other];
  job.id = camera->liveview_frame_id;
  job.limits = decode_limits(camera);
  job.scale = slot->scale[other];
  job.count = count;
  job.active = liveview_pool_submit(&job);
}

// The decode ahead of the slot's current frame, when there is one.
bool ahead_of_current(const weftliveview_t* slot) {
  return slot->ahead.active && weft_frame_id_equal(slot->ahead.id, slot->prepared_id) &&
         slot->ahead.image == &slot->images[slot->current];
}

}  // namespace

void weft_liveview_init() {
  liveviewstate_t& s = g_liveview;
  s.generation = instance_id_next();
  s.tick = 1;
  vector_init_u64(&s.slots, 8, false);
  histogram_library_initialise();
  s.codec = imagecodec_jpeg_create();
  if (!s.codec) return;
  if (!imagecodec_open(s.codec)) {
    // A codec that did not open would fail on every frame; without one the
    // slots quietly show nothing.
    log_print(LOG_LEVEL_ERROR, LOG_CAT_APP, "Failed to initialise liveview codec: %.*s", (int)s.codec->name.length,
              s.codec->name.text);
    imagecodec_destroy(s.codec);
    s.codec = nullptr;
    return;
  }
  log_print(LOG_LEVEL_INFO, LOG_CAT_APP, "Initialised liveview codec: %.*s", (int)s.codec->name.length,
            s.codec->name.text);
}

void weft_liveview_release() {
  liveviewstate_t& s = g_liveview;
  liveview_pool_shutdown();
  for (uint64_t i = 0; i < s.slots.count; ++i) {
    recharge(s.slots.data[i], nullptr);
    slot_free(s.slots.data[i]);
  }
  vector_free(&s.slots);
  if (s.codec) {
    imagecodec_close(s.codec);
    imagecodec_destroy(s.codec);
    s.codec = nullptr;
  }
  histogram_library_release();
}

void weft_liveview_tick() {
  liveviewstate_t& s = g_liveview;
  for (uint64_t i = 0; i < s.slots.count; ++i) {
    weftliveview_t* slot = s.slots.data[i];
    const bool wanted = slot->wanted, histogram = slot->histogram_asked;
    slot->wanted = false;
    slot->histogram_asked = false;
    slot->last_ask_width = slot->ask_width;
    slot->last_ask_height = slot->ask_height;
    slot->ask_width = slot->ask_height = 0;
    if (!slot->pending) continue;
    slot->pending = false;
    weftcamera_t* camera = weft_camera_at((int64_t)i);
    if (!camera) continue;
    // The record's bytes change only together with the frame id, so a
    // prepared image never meets bytes it was not sized for. The frame it
    // replaces is let go: a camera keeps one stored frame. This node's
    // cameras keep its block for the next frame (no allocation per camera
    // and tick); another node's frames hold no more than their bound.
    std::swap(camera->liveview_frame, slot->incoming);
    if (from_peer(camera))
      buffer_free(&slot->incoming);
    else
      empty_keeping_block(&slot->incoming);
    camera->liveview_frame_id = weftframe_id_t{s.generation, s.tick};
    recharge(slot, camera);
    if (slot->relay) weft_send_liveview_frame(camera);
    if (wanted && s.codec) decode_ahead(slot, camera, histogram);
  }
  ++s.tick;
}

void weft_camera_set_liveview_frame(weftcamera_t* camera, const void* bytes, uint64_t count) {
  liveviewstate_t& s = g_liveview;
  if (!camera || !bytes || count == 0 || camera->header.index < 0) return;
  while (s.slots.count <= (uint64_t)camera->header.index) {
    weftliveview_t* slot = slot_create();
    if (!slot) return;
    if (!vector_push_u64(&s.slots, slot)) {
      slot_free(slot);
      return;
    }
  }
  weftliveview_t* slot = s.slots.data[camera->header.index];
  if (from_peer(camera)) {
    const char* why = peer_frame_refusal(camera, slot, strview_t{static_cast<const char*>(bytes), count});
    if (why) {
      if (!slot->refusing)
        log_print(LOG_LEVEL_WARNING, LOG_CAT_NETWORK, "Liveview frames of camera %s from node %s refused: %s",
                  camera->header.name.text, camera->node->header.name.text, why);
      slot->refusing = true;
      return;
    }
    slot->refusing = false;
  }
  if (!buffer_assign(&slot->incoming, bytes, count)) return;
  recharge(slot, camera);
  slot->pending = true;
  slot->relay = !weft_layer()->handling;
}

TextureGrid* weft_liveview_prepare(weftcamera_t* camera) {
  weftliveview_t* slot = slot_of(camera);
  if (!g_liveview.codec || !slot) return nullptr;
  slot->wanted = true;
  if (frame_failed(slot, camera)) return nullptr;
  if (weft_frame_id_equal(camera->liveview_frame_id, slot->prepared_id))
    return slot->decoded[slot->current] ? &slot->images[slot->current] : nullptr;
  const int32_t other = (slot->current + 1) % 2;
  // A frame set up at the tick is already being decoded into the other image.
  const bool ahead = slot->ahead.active && weft_frame_id_equal(slot->ahead.id, camera->liveview_frame_id) &&
                     slot->ahead.image == &slot->images[other];
  if (!ahead) {
    abandon(slot);
    // The slot moves to the new frame only once its image is set up for it:
    // decode writes into the current image whatever size that has.
    if (const char* failure = set_up(slot, camera, other)) return prepare_failed(slot, camera, failure);
  }
  slot->current = other;
  slot->prepared_id = camera->liveview_frame_id;
  return &slot->images[other];
}

bool weft_liveview_decode(weftcamera_t* camera) {
  weftliveview_t* slot = slot_of(camera);
  if (!g_liveview.codec || !slot) return false;
  if (frame_failed(slot, camera)) return false;
  if (weft_frame_id_equal(slot->prepared_id, slot->decoded_id)) return slot->decoded[slot->current];

  slot->decoded_id = slot->prepared_id;
  slot->decoded[slot->current] = false;
  TextureGrid& image = slot->images[slot->current];
  if (ahead_of_current(slot)) {
    settle(slot);
    liveviewjob_t& job = slot->ahead;
    job.active = false;
    image.invalidate();
    if (!job.ok) return decode_failed(job.failure);
    if (job.counted) {
      slot->counts = job.histogram;
      slot->counts_id = job.id;
    }
    slot->decoded[slot->current] = true;
    return true;
  }
  if (slot->ahead.image == &image) abandon(slot);
  const char* failure = liveview_decode_frame(g_liveview.codec, frame_bytes(camera), decode_limits(camera),
                                              slot->scale[slot->current], &image.view);
  image.invalidate();
  if (failure) return decode_failed(failure);
  slot->decoded[slot->current] = true;
  return true;
}

void weft_liveview_request_size(weftcamera_t* camera, int32_t width, int32_t height) {
  weftliveview_t* slot = slot_of(camera);
  if (!slot) return;
  if (width <= 0 || height <= 0) width = height = k_full_size;
  slot->ask_width = std::max(slot->ask_width, width);
  slot->ask_height = std::max(slot->ask_height, height);
}

bool weft_liveview_frame_size(weftcamera_t* camera, int32_t* width, int32_t* height) {
  const weftliveview_t* slot = slot_of(camera);
  if (!slot || slot->frame_width[slot->current] <= 0) return false;
  *width = slot->frame_width[slot->current];
  *height = slot->frame_height[slot->current];
  return true;
}

bool weft_liveview_decode_full(weftcamera_t* camera, TextureGrid* image) {
  weftliveview_t* slot = slot_of(camera);
  if (!g_liveview.codec || !slot || !image || frame_failed(slot, camera)) return false;
  imagecodec_header_t header;
  if (camera->liveview_frame.length == 0 || !imagecodec_read_header(g_liveview.codec, frame_bytes(camera), &header))
    return decode_failed("Failed to read liveview frame");
  if (!header_acceptable(header) || !image->create(header.format, header.width, header.height))
    return decode_failed("Failed to initialise liveview frame");
  const char* failure = liveview_decode_frame(g_liveview.codec, frame_bytes(camera), decode_limits(camera), 1,
                                              &image->view);
  image->invalidate();
  return failure ? decode_failed(failure) : true;
}

const weftframe_id_t* weft_liveview_decoded_id(weftcamera_t* camera) {
  weftliveview_t* slot = slot_of(camera);
  return slot ? &slot->decoded_id : nullptr;
}

const histogram_t* weft_liveview_histogram_record(weftcamera_t* camera) {
  weftliveview_t* slot = slot_of(camera);
  if (!slot) return nullptr;
  slot->histogram_asked = true;
  if (!slot->decoded[slot->current] || frame_failed(slot, camera)) return nullptr;
  if (!weft_frame_id_equal(slot->decoded_id, slot->histogram_id)) {
    slot->histogram_id = slot->decoded_id;
    const pixelbuffer_t& pixels = slot->images[slot->current].view;
    if (weft_frame_id_equal(slot->counts_id, slot->decoded_id)) {
      // Counted by the worker that decoded it.
      slot->histogram.max = slot->counts.max;
      for (int c = 0; c < 3; ++c) slot->histogram.channels[c] = slot->counts.channels[c];
      ++slot->histogram.version;
      return &slot->histogram;
    }
    if (pixels.data) histogram_compute(&slot->histogram, &pixels);
  }
  return &slot->histogram;
}

histogram_view_t* weft_liveview_histogram(weftcamera_t* camera) {
  const histogram_t* record = weft_liveview_histogram_record(camera);
  if (!record) return nullptr;
  weftliveview_t* slot = slot_of(camera);
  histogram_view_t* view = &slot->histogram_views[slot->current];
  histogram_update(view, record);
  return view;
}

void weft_liveview_forget_camera(weftcamera_t* camera) {
  weftliveview_t* slot = slot_of(camera);
  if (!slot) return;
  abandon(slot);
  recharge(slot, nullptr);
  slot->pending = false;
  slot->incoming.length = 0;
  slot->decoded[0] = slot->decoded[1] = false;
  slot->prepared_id = slot->decoded_id = slot->failed_id = weftframe_id_t{};
}

void weft_liveview_forget_node(const weftnode_t* node) {
  liveviewstate_t& s = g_liveview;
  for (uint64_t i = 0; i < s.slots.count; ++i) {
    weftliveview_t* slot = s.slots.data[i];
    if (slot->charged != node) continue;
    slot->charged = nullptr;
    slot->charged_bytes = 0;
  }
}

}  // namespace vekt
