#pragma once
// Image codecs: descriptors made by factory functions that read a header
// from file bytes held in memory and then decode those same bytes into a
// pixel buffer the caller prepared. The image server keeps them in its
// registry; the liveview decoder uses a "JPEG" codec of its own directly.
//
// A codec is used by one thread at a time, opened once, then used in pairs:
// read header on some bytes, then decode, while those bytes stay alive.
// Library errors never escape a codec: the call that met one returns false
// after its log line, and the codec works again at its next header read.

#include <cstdint>

#include "vekt/colour/histogram.h"
#include "vekt/colour/pixelbuffer.h"
#include "vekt/core/strview.h"
#include "vekt/image/orientation.h"

namespace vekt {

struct imagecodec_header_t {
  int32_t width = 0;
  int32_t height = 0;
  pixelformat_t format = 0;
  orientation_t orientation = ORIENTATION_UNKNOWN;  // unknown when the codec does not know it
};

// Told of each band of rows a decode has finished, in order from row 0 and
// while the rows are still in the cache, so that what is counted from the
// pixels (the histogram) needs no second pass over the image.
struct imagecodec_rows_t {
  void (*done)(void* user, const pixelbuffer_t* buffer, int32_t first, int32_t count) = nullptr;
  void* user = nullptr;
};

// Rows told of counted into a histogram counter (reset by the caller).
inline imagecodec_rows_t imagecodec_rows_counted(histogram_counter_t* counter) {
  imagecodec_rows_t rows;
  rows.done = [](void* user, const pixelbuffer_t* buffer, int32_t first, int32_t count) {
    histogram_counter_add(static_cast<histogram_counter_t*>(user), buffer, first, count);
  };
  rows.user = counter;
  return rows;
}

// The common head of every codec; the codec's private state follows it.
struct imagecodec_t {
  int32_t refcount = 1;
  strview_t name;      // "JPEG", "png", "RAW", "tiff"
  void* user = nullptr;  // handed to every callback: the descriptor itself
  bool (*open)(void* user) = nullptr;    // none means success
  void (*close)(void* user) = nullptr;   // releases what open and the last use acquired
  void (*destroy)(void* user) = nullptr; // frees the descriptor
  // Recognises the data and fills the header; false for data of another kind.
  bool (*read_header)(void* user, strview_t bytes, imagecodec_header_t* header) = nullptr;
  // Decodes the bytes of the last header read into the buffer, which must
  // have the header's format and size; false when it does not.
  bool (*decode)(void* user, pixelbuffer_t* buffer) = nullptr;
  // As decode, telling `rows` of every row as it is finished; none for a
  // codec that cannot, whose decodes then tell of no row.
  bool (*decode_rows)(void* user, pixelbuffer_t* buffer, const imagecodec_rows_t* rows) = nullptr;
};

// A new descriptor with reference count 1, not yet opened; null when it
// cannot be allocated.
using imagecodec_factory_fn = imagecodec_t* (*)();

imagecodec_t* imagecodec_jpeg_create();
imagecodec_t* imagecodec_png_create();
imagecodec_t* imagecodec_raw_create();
imagecodec_t* imagecodec_tiff_create();

// The operations for direct use; each is safe on a codec without that callback.
inline bool imagecodec_open(imagecodec_t* c) { return !c->open || c->open(c->user); }
inline void imagecodec_close(imagecodec_t* c) {
  if (c->close) c->close(c->user);
}
inline void imagecodec_destroy(imagecodec_t* c) {
  if (c->destroy) c->destroy(c->user);
}
inline bool imagecodec_read_header(imagecodec_t* c, strview_t bytes, imagecodec_header_t* header) {
  return c->read_header && c->read_header(c->user, bytes, header);
}
inline bool imagecodec_decode(imagecodec_t* c, pixelbuffer_t* buffer) { return c->decode && c->decode(c->user, buffer); }
// Decodes, telling `rows` of the finished rows when the codec can; whether
// it told of all of them is for the caller to count.
inline bool imagecodec_decode_rows(imagecodec_t* c, pixelbuffer_t* buffer, const imagecodec_rows_t* rows) {
  return c->decode_rows ? c->decode_rows(c->user, buffer, rows) : imagecodec_decode(c, buffer);
}

// Scans a progressive or multi-scan JPEG may have before it is refused, the
// bound TurboJPEG's scan limit sets.
constexpr uint32_t JPEG_MAX_SCANS = 500;

// Limits of the decodes of a "JPEG" codec. Every header read refuses data
// too small for the image its header claims (less than a bit of
// entropy-coded data per 8x8 block, which no complete Huffman-coded image
// has), when a pixel buffer could hold that image at all; every decode
// refuses data that ends before its image does. The defaults suit photos and
// a camera's own liveview frames; the liveview decoder bounds the time
// another node's frame may take.
struct jpeg_limits_t {
  // Scans at most; more refuse the decode (as libjpeg-turbo's tools' scan
  // limit does).
  uint32_t maxScans = JPEG_MAX_SCANS;
  // Processor time one decode may take on the thread that runs it, in
  // microseconds; 0 for no bound. Past it the decode stops and is refused:
  // the rows decoded so far are in the buffer, the rest keeps what it held.
  uint64_t budgetUs = 0;
};

// How the last decode of a "JPEG" codec ended.
enum jpeg_outcome_t : int32_t {
  JPEG_OUTCOME_Complete = 0,
  JPEG_OUTCOME_OverBudget = 2,  // refused: stopped at its budget
  JPEG_OUTCOME_Refused = 3,     // failed: an error, too many scans, or data that ended early
};

// Sets the limits of a codec made by imagecodec_jpeg_create, before or after
// it is opened; false (nothing changed) for any other codec.
bool imagecodec_jpeg_set_limits(imagecodec_t* codec, const jpeg_limits_t& limits);
// Decodes of a "JPEG" codec from now on write the image at 1 / denom of its
// size (denom 1, 2, 4 or 8), through the library's scaled decoding: a frame
// shown small costs a fraction of its full decode. Header reads still give
// the full size; jpeg_scaled_extent gives what the decode writes. False,
// nothing changed, for another codec or denominator.
bool imagecodec_jpeg_set_scale(imagecodec_t* codec, int32_t denom);
// A side of `extent` pixels decoded at 1 / denom: rounded up, as the library
// rounds it.
inline int32_t jpeg_scaled_extent(int32_t extent, int32_t denom) {
  return denom > 1 ? (int32_t)(((int64_t)extent + denom - 1) / denom) : extent;
}
// The largest of 8, 4 and 2 that still decodes a width x height image to at
// least want_width x want_height, else 1 (full size).
int32_t jpeg_scale_for(int32_t width, int32_t height, int32_t want_width, int32_t want_height);

// The outcome of a "JPEG" codec's last decode; Refused for any other codec.
jpeg_outcome_t imagecodec_jpeg_outcome(const imagecodec_t* codec);

}  // namespace vekt
