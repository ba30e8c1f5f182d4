#pragma once
// Making and freeing codec descriptors: the common head first, the codec's
// private state after it, all in one heap block zeroed at creation.

#include <new>

#include "vekt/colour/pixelbuffer.h"
#include "vekt/core/heap.h"
#include "vekt/core/log.h"
#include "vekt/image/imagecodec.h"

namespace vekt {
namespace detail {

template <typename T>
void codec_free(void* user) {
  T* codec = static_cast<T*>(user);
  codec->~T();
  heap_free(codec, VEKT_HEAP_TAG);
}

// A zeroed T whose head carries the name, itself as user data and its free
// as the destroy callback; null when it cannot be allocated.
template <typename T>
T* codec_new(const char* name) {
  void* block = heap_alloc(sizeof(T), alignof(T), VEKT_HEAP_TAG);
  if (!block) return nullptr;
  T* codec = new (block) T();
  codec->codec.name = strview_make(name);
  codec->codec.user = codec;
  codec->codec.destroy = codec_free<T>;
  return codec;
}

// Deflate spends at least two bits on a match of 258 bytes, its longest:
// no zlib stream is shorter than 1/1032 of what it holds.
constexpr uint64_t DEFLATE_MOST_BYTES_PER_BYTE = 1032;

// Whether a pixel buffer can hold an image of this size at all. Only then
// is its data weighed: one beyond costs nothing, its sizing refuses it.
inline bool codec_sizable(uint64_t width, uint64_t height) {
  return width <= (uint64_t)PIXELBUFFER_MAX_SIDE && height <= (uint64_t)PIXELBUFFER_MAX_SIDE &&
         width * height <= PIXELBUFFER_MAX_PIXELS;
}

// Refused (logged) before the decode sizes anything for it, when an image's
// data (`bytes`) is less than the densest coding of its format needs for
// it (`least`): a few hundred bytes claiming 16384 x 16384 pixels would
// cost seconds and gigabytes to fill. `kind` names the format in the line.
inline bool codec_data_holds_image(const char* kind, uint64_t width, uint64_t height, uint64_t bytes,
                                   uint64_t least) {
  if (!codec_sizable(width, height) || bytes >= least) return true;
  log_print(LOG_LEVEL_ERROR, LOG_CAT_IMAGE, "ERROR: %s data too small for its %llux%llu image: %llu bytes", kind,
            (unsigned long long)width, (unsigned long long)height, (unsigned long long)bytes);
  return false;
}

}  // namespace detail
}  // namespace vekt
