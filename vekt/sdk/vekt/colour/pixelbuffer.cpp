#include "vekt/colour/pixelbuffer.h"

#include <sys/mman.h>

#include <mutex>

#include "vekt/colour/inline/resample_core.h"
#include "vekt/core/heap.h"
#include "vekt/core/log.h"
#include "vekt/core/time.h"

namespace vekt {

namespace {

// A photo's pixels are tens of megabytes written once, row after row:
// aligned to whole huge pages, the kernel maps them in 2 MB steps instead
// of one 4 KB fault each, and rows start aligned for the decoders' wide
// stores. Smaller buffers stay cache-line aligned.
constexpr uint64_t k_huge_page = 2u << 20;
constexpr uint64_t k_cache_line = 64;

bool pooled_size(uint64_t size) { return size >= PIXELBUFFER_POOL_MIN_BYTES && size <= PIXELBUFFER_POOL_MAX_BYTES; }

// Blocks of photos let go, kept for the next photo of that size: a fresh
// block makes the kernel zero every page at its first touch, a seventh of
// the time of the load that fills it. Newest last.
struct pooledblock_t {
  uint8_t* block;
  uint64_t size;
  uint64_t since;  // time_counter when it was let go
};

struct pixelpool_t {
  std::mutex lock;
  pooledblock_t blocks[PIXELBUFFER_POOL_BLOCKS];
  int count = 0;
};

// Never destroyed: buffers of other static records may let their blocks go
// during the process's exit.
pixelpool_t& pool() {
  static pixelpool_t* p = new pixelpool_t();
  return *p;
}

// Called with the lock held.
void pool_remove(pixelpool_t& p, int at) {
  for (int i = at; i + 1 < p.count; ++i) p.blocks[i] = p.blocks[i + 1];
  --p.count;
}

// A kept block of at least `size` bytes and at most an eighth more, or null;
// its size in *capacity.
uint8_t* pool_take(uint64_t size, uint64_t* capacity) {
  pixelpool_t& p = pool();
  std::lock_guard<std::mutex> g(p.lock);
  for (int i = p.count - 1; i >= 0; --i) {
    const pooledblock_t b = p.blocks[i];
    if (b.size < size || b.size - size > size / 8) continue;
    pool_remove(p, i);
    *capacity = b.size;
    return b.block;
  }
  return nullptr;
}

uint8_t* pixels_alloc(uint64_t size, uint64_t* capacity) {
  if (pooled_size(size))
    if (uint8_t* kept = pool_take(size, capacity)) return kept;
  const bool huge = size >= 4 * k_huge_page;
  uint8_t* block = static_cast<uint8_t*>(heap_alloc(size, huge ? k_huge_page : k_cache_line, VEKT_HEAP_TAG));
#ifdef MADV_HUGEPAGE
  if (block && huge) ::madvise(block, size / k_huge_page * k_huge_page, MADV_HUGEPAGE);
#endif
  *capacity = size;
  return block;
}

// A photo's block goes to the pool, in place of the oldest when it is full;
// any other is freed.
void pixels_release(uint8_t* block, uint64_t capacity) {
  if (!block) return;
  if (!pooled_size(capacity)) {
    heap_free(block, VEKT_HEAP_TAG);
    return;
  }
  uint8_t* dropped = nullptr;
  {
    pixelpool_t& p = pool();
    std::lock_guard<std::mutex> g(p.lock);
    if (p.count == PIXELBUFFER_POOL_BLOCKS) {
      dropped = p.blocks[0].block;
      pool_remove(p, 0);
    }
    p.blocks[p.count++] = pooledblock_t{block, capacity, time_counter()};
  }
  heap_free(dropped, VEKT_HEAP_TAG);
}

}  // namespace

uint64_t pixelbuffer_pool_bytes() {
  pixelpool_t& p = pool();
  std::lock_guard<std::mutex> g(p.lock);
  uint64_t bytes = 0;
  for (int i = 0; i < p.count; ++i) bytes += p.blocks[i].size;
  return bytes;
}

void pixelbuffer_pool_trim(uint64_t idle_us) {
  uint8_t* freed[PIXELBUFFER_POOL_BLOCKS];
  int n = 0;
  {
    pixelpool_t& p = pool();
    std::lock_guard<std::mutex> g(p.lock);
    const uint64_t now = time_counter(), idle = ticks_from_time(idle_us, TIMEUNIT_MICROSECONDS);
    for (int i = 0; i < p.count;) {
      const uint64_t age = now > p.blocks[i].since ? now - p.blocks[i].since : 0;
      if (age >= idle) {
        freed[n++] = p.blocks[i].block;
        pool_remove(p, i);
      } else {
        ++i;
      }
    }
  }
  // Freed outside the lock: giving back tens of megabytes takes a while.
  for (int i = 0; i < n; ++i) heap_free(freed[i], VEKT_HEAP_TAG);
}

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
    uint64_t capacity = 0;
    uint8_t* block = pixels_alloc(size, &capacity);
    if (!block) return false;
    if (buffer->owns) pixels_release(buffer->data, buffer->capacity);
    buffer->data = block;
    buffer->capacity = capacity;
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
  if (view->owns) pixels_release(view->data, view->capacity);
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
  if (buffer->owns) pixels_release(buffer->data, buffer->capacity);
  *buffer = pixelbuffer_t{};
}

void pixelbuffer_resample_1(pixelbuffer_t* d, const pixelbuffer_t* s) { detail::pixelbuffer_resample<1>(d, s); }
void pixelbuffer_resample_2(pixelbuffer_t* d, const pixelbuffer_t* s) { detail::pixelbuffer_resample<2>(d, s); }
void pixelbuffer_resample_3(pixelbuffer_t* d, const pixelbuffer_t* s) { detail::pixelbuffer_resample<3>(d, s); }
void pixelbuffer_resample_4(pixelbuffer_t* d, const pixelbuffer_t* s) { detail::pixelbuffer_resample<4>(d, s); }
void pixelbuffer_resample_6(pixelbuffer_t* d, const pixelbuffer_t* s) { detail::pixelbuffer_resample<6>(d, s); }
void pixelbuffer_resample_8(pixelbuffer_t* d, const pixelbuffer_t* s) { detail::pixelbuffer_resample<8>(d, s); }

}  // namespace vekt
