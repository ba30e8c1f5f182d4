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

// The length of the JPEG stream up to and including its end-of-image
// marker, found by walking its markers; 0 when it cannot be found.
uint64_t jpeg_payload_length(strview_t bytes);

}  // namespace vekt
