#include "vekt/colour/pixelbuffer.h"

#include <sys/mman.h>

#include "vekt/colour/inline/resample_core.h"
#include "vekt/core/heap.h"
#include "vekt/core/log.h"

namespace vekt {

namespace {

// A photo's pixels are tens of megabytes written once, row after row:
// aligned to whole huge pages, the kernel maps them in 2 MB steps instead
// of one 4 KB fault each, and rows start aligned for the decoders' wide
// stores. Smaller buffers stay cache-line aligned.
constexpr uint64_t k_huge_page = 2u << 20;
constexpr uint64_t k_cache_line = 64;

uint8_t* pixels_alloc(uint64_t size) {
  const bool huge = size >= 4 * k_huge_page;
  uint8_t* block = static_cast<uint8_t*>(heap_alloc(size, huge ? k_huge_page : k_cache_line, VEKT_HEAP_TAG));
#ifdef MADV_HUGEPAGE
  if (block && huge) ::madvise(block, size / k_huge_page * k_huge_page, MADV_HUGEPAGE);
#endif
  return block;
}

}  // namespace

bool pixelbuffer_allocate(pixelbuffer_t* buffer, pixelformat_t format, int32_t width, int32_t height,
                          int32_t pitch) {
  if (width < 0 || height < 0 || pitch < width || width > PIXELBUFFER_MAX_SIDE ||
      height > PIXELBUFFER_MAX_SIDE || pitch > PIXELBUFFER_MAX_SIDE ||
      (uint64_t)height * (uint64_t)pitch > PIXELBUFFER_MAX_PIXELS) {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_IMAGE, "Pixel buffer refused: %d x %d, pitch %d", (int)width, (int)height,
              (int)pitch);
    return false;
  }
  const uint64_t size = (uint64_t)pixelformat_bytes_per_pixel(format) * (uint64_t)height * (uint64_t)pitch;
  if (!buffer->owns || !buffer->data || buffer->capacity < size) {
    uint8_t* block = pixels_alloc(size);
    if (!block) return false;
    if (buffer->owns) heap_free(buffer->data, VEKT_HEAP_TAG);
    buffer->data = block;
    buffer->capacity = size;
  }
  buffer->format = format;
  buffer->width = width;
  buffer->height = height;
  buffer->stride = pitch;
  buffer->size = size;
  buffer->owns = true;
  return true;
}

bool pixelbuffer_view(pixelbuffer_t* view, const pixelbuffer_t* source, int32_t x, int32_t y, int32_t width,
                      int32_t height) {
  // Every coordinate is checked, in 64 bits: a negative or outside one
  // would otherwise give a view outside the source whose span still fits.
  if (x < 0 || y < 0 || width < 0 || height < 0 || (int64_t)x + width > source->width ||
      (int64_t)y + height > source->height)
    return false;
  const uint64_t b = pixelformat_bytes_per_pixel(source->format);
  const uint64_t stride = source->stride < 0 ? 0 : (uint64_t)source->stride;
  const uint64_t offset = b * ((uint64_t)x + (uint64_t)y * stride);
  const uint64_t span =
      (width == 0 || height == 0) ? 0 : b * ((uint64_t)width + (uint64_t)(height - 1) * stride);
  if (offset + span > source->size) return false;
  if (view->owns) heap_free(view->data, VEKT_HEAP_TAG);
  view->format = source->format;
  view->stride = source->stride;
  view->width = width;
  view->height = height;
  view->data = source->data + offset;
  view->size = span;
  view->capacity = span;
  view->owns = false;
  return true;
}

void pixelbuffer_free(pixelbuffer_t* buffer) {
  if (buffer->owns) heap_free(buffer->data, VEKT_HEAP_TAG);
  *buffer = pixelbuffer_t{};
}

void pixelbuffer_resample_1(pixelbuffer_t* d, const pixelbuffer_t* s) { detail::pixelbuffer_resample<1>(d, s); }
void pixelbuffer_resample_2(pixelbuffer_t* d, const pixelbuffer_t* s) { detail::pixelbuffer_resample<2>(d, s); }
void pixelbuffer_resample_3(pixelbuffer_t* d, const pixelbuffer_t* s) { detail::pixelbuffer_resample<3>(d, s); }
void pixelbuffer_resample_4(pixelbuffer_t* d, const pixelbuffer_t* s) { detail::pixelbuffer_resample<4>(d, s); }
void pixelbuffer_resample_6(pixelbuffer_t* d, const pixelbuffer_t* s) { detail::pixelbuffer_resample<6>(d, s); }
void pixelbuffer_resample_8(pixelbuffer_t* d, const pixelbuffer_t* s) { detail::pixelbuffer_resample<8>(d, s); }

}  // namespace vekt
