#pragma once
// Rectangles of pixels in one pixel format: decoded images, thumbnails,
// glyph textures, liveview frames and texture storage. A buffer owns its
// memory or views a rectangle of another buffer's.

#include <cstdint>

namespace vekt {

// Bits 0-7 a format number, bits 8-15 the bits per channel, bits 16-18 the
// channel count.
using pixelformat_t = uint32_t;

enum : pixelformat_t {
  PIXELFORMAT_RGB8 = 0x30801,
  PIXELFORMAT_RGBA8 = 0x40802,
  PIXELFORMAT_RGB16 = 0x31003,
  PIXELFORMAT_RGBA16 = 0x41004,
  PIXELFORMAT_L8 = 0x10805,
  PIXELFORMAT_LA8 = 0x20806,
  PIXELFORMAT_L16 = 0x11007,
  PIXELFORMAT_LA16 = 0x21008,
  PIXELFORMAT_DEPTH32 = 0x12009,
};

inline uint32_t pixelformat_number(pixelformat_t f) { return f & 0xFFu; }
inline uint32_t pixelformat_bits_per_channel(pixelformat_t f) { return (f >> 8) & 0xFFu; }
inline uint32_t pixelformat_channels(pixelformat_t f) { return (f >> 16) & 0x7u; }
// Every size, offset and row computation uses this.
inline uint32_t pixelformat_bytes_per_pixel(pixelformat_t f) {
  return pixelformat_bits_per_channel(f) * pixelformat_channels(f) / 8;
}

// Pixel (x, y) lies at data + bytes per pixel x (x + y x stride).
struct pixelbuffer_t {
  pixelformat_t format = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t stride = 0;        // pixels between row starts, at least the width
  uint8_t* data = nullptr;   // first pixel of the first row
  uint64_t size = 0;         // bytes covered (allocated: bpp x height x stride; view: the rectangle's span)
  uint64_t capacity = 0;     // bytes available at data
  bool owns = false;         // false for a view and for an empty buffer
};

// Largest buffer pixelbuffer_allocate makes: no side above 65,536 pixels and
// no more than 2^28 pixels (height x pitch), so every size fits its fields.
static constexpr int32_t PIXELBUFFER_MAX_SIDE = 65536;
static constexpr uint64_t PIXELBUFFER_MAX_PIXELS = 1ull << 28;

// Makes the buffer hold format x width x height with rows `pitch` pixels
// apart: an owned block that is big enough is reused (keeping its
// capacity), otherwise a block of bpp x height x pitch bytes (a kept one,
// below, may be a little larger) replaces it. The memory is not cleared. False, with the buffer unchanged,
// for negative sizes, a pitch below the width, sizes above the limits or a
// failed allocation.
bool pixelbuffer_allocate(pixelbuffer_t* buffer, pixelformat_t format, int32_t width, int32_t height,
                          int32_t pitch);

// Blocks of this size or more (a photo's pixels, not a liveview frame's or a
// thumbnail's) are kept when a buffer lets them go, at most a few and none
// above the largest size, and handed to the next buffer of that size (or up
// to an eighth smaller) instead of a fresh block. A kept block holds the
// pixels it last had: whoever takes it writes every pixel it shows.
static constexpr uint64_t PIXELBUFFER_POOL_MIN_BYTES = 8ull << 20;
static constexpr uint64_t PIXELBUFFER_POOL_MAX_BYTES = 256ull << 20;
static constexpr int PIXELBUFFER_POOL_BLOCKS = 2;

// Bytes of the blocks kept for reuse.
uint64_t pixelbuffer_pool_bytes();
// Gives back every kept block let go at least `idle_us` microseconds ago.
void pixelbuffer_pool_trim(uint64_t idle_us);

// Makes `view` a non-owning view of the rectangle (x, y, width, height) of
// `source`, in the source's format and stride. False, with the view
// unchanged, when the rectangle does not lie inside the source. Memory the
// view owned is freed. The view is valid while the source's memory is.
bool pixelbuffer_view(pixelbuffer_t* view, const pixelbuffer_t* source, int32_t x, int32_t y, int32_t width,
                      int32_t height);

// Frees owned memory and empties the buffer.
void pixelbuffer_free(pixelbuffer_t* buffer);

// Nearest-neighbour copy of the source into the destination's width x
// height for pixels of N bytes: destination (x, y) = source (trunc(x x sx),
// trunc(y x sy)) with sx = source width / destination width and sy likewise,
// in single precision. Nothing is written for an empty destination or source.
void pixelbuffer_resample_1(pixelbuffer_t* destination, const pixelbuffer_t* source);
void pixelbuffer_resample_2(pixelbuffer_t* destination, const pixelbuffer_t* source);
void pixelbuffer_resample_3(pixelbuffer_t* destination, const pixelbuffer_t* source);
void pixelbuffer_resample_4(pixelbuffer_t* destination, const pixelbuffer_t* source);
void pixelbuffer_resample_6(pixelbuffer_t* destination, const pixelbuffer_t* source);
void pixelbuffer_resample_8(pixelbuffer_t* destination, const pixelbuffer_t* source);

}  // namespace vekt
