#pragma once
// Making and freeing codec descriptors: the common head first, the codec's
// private state after it, all in one heap block zeroed at creation.

#include <new>

#include "vekt/core/heap.h"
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

}  // namespace detail
}  // namespace vekt
