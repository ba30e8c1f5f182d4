#pragma once
// The camera road as the application runs it: a "CAMERA" thread with the
// camera processor and its EOS driver on the simulated SDK (and, when asked,
// the portable-device driver on simulated PTP cameras), and the "ui" surface
// on the benchmark's thread. The clock is the real one, so the camera thread
// keeps its own period and every figure is wall time.

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "platform/edsdk/edsdk_sim.h"
#include "platform/wpd/usbhost.h"
#include "platform/wpd/wpd.h"
#include "platform/wpd/wpd_sim.h"
#include "vekt/camera/cameradatasurface.h"
#include "vekt/camera/cameraprocessor.h"
#include "vekt/camera/camerarequest.h"
#include "vekt/camera/eos/eosdriver.h"
#include "vekt/camera/wpd/wpddriver.h"
#include "vekt/core/log.h"
#include "vekt/core/stringid.h"
#include "vekt/msg/messagequeue.h"
#include "vekt/msg/messagethread.h"

namespace eos_bench {

inline int64_t steady_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

inline void quiet_sink(vekt::strview_t, void*) {}

class EosRig {
 public:
  // Opens everything and makes the photo folder under a fresh temp folder;
  // ok() tells whether it all came up. With `ptp` the portable-device
  // driver runs too, on simulated cameras only.
  explicit EosRig(bool ptp = false) : withPtp(ptp) {
    vekt::log_open();
    vekt::log_set_sink(quiet_sink, nullptr);
    vekt::stringid_open();
    eds_sim_reset();
    vekt::initialiseMessageQueues();
    vekt::enableMessageQueues();
    if (withPtp) {
      wpd::usb_set_enabled(false);
      wpd_register_classes();
      wpd_sim_reset();
      vekt::wpd_driver_install();
    }
    vekt::camera_driver_set_enabled(vekt::CAMERA_DRIVER_PortableDevice, withPtp);
    vekt::camera_driver_set_enabled(vekt::CAMERA_DRIVER_CanonEos, true);
    vekt::eos_driver_install();
    std::string pattern = (std::filesystem::temp_directory_path() / "eosbench_XXXXXX").string();
    if (mkdtemp(pattern.data())) root = pattern;
    if (root.empty() || !queue.open()) return;
    photos = root + "/photos";
    std::error_code ec;
    std::filesystem::create_directories(photos, ec);
    surface = new vekt::CameraDataSurface("ui");
    queue.registerProcessor(surface);
    thread = new vekt::MessageThread();
    thread->addProcessor(new vekt::CameraProcessor());
    opened = !ec && thread->start("CAMERA", nullptr, nullptr) && surface->start();
  }

  ~EosRig() {
    vekt::disableMessageQueues();
    if (thread) thread->stop(nullptr, nullptr);
    delete thread;
    delete surface;
    queue.close();
    eds_sim_reset();
    if (withPtp) wpd_sim_reset();
    vekt::camera_driver_set_maker(vekt::CAMERA_DRIVER_PortableDevice, nullptr, nullptr);
    vekt::camera_driver_set_maker(vekt::CAMERA_DRIVER_CanonEos, nullptr, nullptr);
    vekt::camera_driver_set_enabled(vekt::CAMERA_DRIVER_PortableDevice, true);
    vekt::releaseMessageQueues();
    if (!root.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(root, ec);
    }
    vekt::stringid_close();
    vekt::log_set_sink(nullptr, nullptr);
    vekt::log_close();
  }

  bool ok() const { return opened; }

  // Pumps the surface's messages until `done`, or false after `limitMs`.
  bool drainUntil(const std::function<bool()>& done, int64_t limitMs = 20000) {
    int64_t end = steady_ns() + limitMs * 1000000;
    while (steady_ns() < end) {
      vekt::processThreadMessages();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return done();
  }

  bool idle() { return surface->pendingRequests(surface->processorId) == 0; }

  // Photos named into the photo folder, `count` cameras like `desc` plugged
  // in, found and connected.
  bool connectCameras(int count, const eds_sim_camera_desc_t& desc) {
    return connect(count, [&desc] { return eds_sim_camera_add(&desc) > 0; });
  }
  bool connectPtpCameras(int count, const wpd_sim_camera_desc_t& desc) {
    return connect(count, [&desc] { return wpd_sim_camera_add(&desc) > 0; });
  }

  // `add` plugs in one camera.
  bool connect(int count, const std::function<bool()>& add) {
    vekt::cameraoptions_t o;
    o.photoFolder = photos.c_str();
    o.filenameExpression = "SHOT_[N2]_[S3]";
    o.generateFilename = true;
    if (!vekt::SetOptionsRequest(surface).send(o) || !drainUntil([this] { return idle(); })) return false;
    for (int i = 0; i < count; ++i)
      if (!add()) return false;
    if (!drainUntil([this, count] { return surface->cameraCount() == (uint64_t)count; })) return false;
    surface->allCameras = true;
    if (!vekt::ConnectRequest(surface).send()) return false;
    return drainUntil([this, count] {
      for (int i = 0; i < count; ++i)
        if (!surface->cameraAt(i)->isConnected) return false;
      return idle();
    });
  }

  // Every photo the surface knows of is downloaded and nothing is pending.
  bool photosSettled(uint64_t expected) {
    if (surface->photoCount() != expected) return false;
    for (uint64_t i = 0; i < expected; ++i)
      if (!surface->photoAt((int64_t)i)->isDownloaded) return false;
    return idle();
  }

  vekt::MessageQueue queue;
  vekt::CameraDataSurface* surface = nullptr;
  vekt::MessageThread* thread = nullptr;
  std::string root;    // the mkdtemp folder, removed at the end
  std::string photos;  // where the road saves
  bool opened = false;
  bool withPtp = false;
};

}  // namespace eos_bench
