#pragma once
// The least a tick does to learn what changed on a camera data surface,
// done plainly: each camera entry compared with a copy of it kept from the
// last tick and copied when it differs; the photo entries read only when
// their count moved. The reference of the ticks that mirror a surface.

#include <cstdint>
#include <cstring>
#include <vector>

#include "vekt/camera/cameradatasurface.h"

namespace vekt_bench {

struct PlainPoll {
  std::vector<vekt::camera_t> cameras;
  uint64_t photos = 0;
  uint64_t changed = 0;

  void tick(const vekt::camera_t* entries, uint64_t count, uint64_t photoCount) {
    cameras.resize(count);
    for (uint64_t i = 0; i < count; ++i)
      if (std::memcmp(&cameras[i], &entries[i], sizeof(vekt::camera_t)) != 0) {
        std::memcpy(static_cast<void*>(&cameras[i]), &entries[i], sizeof(vekt::camera_t));
        ++changed;
      }
    if (photos != photoCount) {
      changed += photoCount - photos;
      photos = photoCount;
    }
  }
  void tick(const vekt::CameraDataSurface* surface) {
    tick(surface->cameras.data, surface->cameras.count, surface->photos.count);
  }
};

}  // namespace vekt_bench
