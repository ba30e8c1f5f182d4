#pragma once
// Shared by the image decoder fuzz targets: one codec opened for the whole
// run, so that every input also shows that the codec works after the
// failures of the ones before it. Each input gets a header read and, when
// the header is sane and small enough to keep the run fast, a decode into a
// buffer of exactly the header's size with rows longer than the image (so
// that any write past a row or past the end leaves the allocation).

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "vekt/colour/pixelbuffer.h"
#include "vekt/core/log.h"
#include "vekt/image/imagecodec.h"

namespace codec_fuzz {

// Larger images are read to their header only.
constexpr uint64_t k_max_decoded_pixels = 1u << 22;

inline void discard(vekt::strview_t, void*) {}

inline void check(bool condition, const char* what) {
  if (!condition) {
    fprintf(stderr, "broken: %s\n", what);
    abort();
  }
}

// `configure` (when given) sets the codec up once after it opened.
inline int run(vekt::imagecodec_factory_fn factory, const uint8_t* data, size_t size,
               void (*configure)(vekt::imagecodec_t*) = nullptr) {
  static vekt::imagecodec_t* codec = [factory, configure] {
    vekt::log_open();
    vekt::log_set_sink(discard, nullptr);
    vekt::imagecodec_t* c = factory();
    check(c && vekt::imagecodec_open(c), "codec opens");
    if (configure) configure(c);
    return c;
  }();
  const vekt::strview_t bytes{reinterpret_cast<const char*>(data), (uint64_t)size};
  vekt::imagecodec_header_t header;
  if (!vekt::imagecodec_read_header(codec, bytes, &header)) return 0;
  check(header.width > 0 && header.height > 0, "a header read gives a size");
  check(vekt::pixelformat_bytes_per_pixel(header.format) > 0, "a header read gives a format");
  if ((uint64_t)header.width * (uint64_t)header.height > k_max_decoded_pixels) return 0;
  vekt::pixelbuffer_t buffer;
  if (!vekt::pixelbuffer_allocate(&buffer, header.format, header.width, header.height, header.width + 1)) return 0;
  const bool decoded = vekt::imagecodec_decode(codec, &buffer);
  if (vekt::strview_equal(codec->name, vekt::strview_make("JPEG"))) {
    const vekt::jpeg_outcome_t outcome = vekt::imagecodec_jpeg_outcome(codec);
    check(decoded == (outcome == vekt::JPEG_OUTCOME_Complete), "a JPEG decode's outcome matches its result");
  }
  vekt::pixelbuffer_free(&buffer);
  return 0;
}

}  // namespace codec_fuzz
