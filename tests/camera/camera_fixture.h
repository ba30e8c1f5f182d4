#pragma once
// Shared by the camera model and data surface tests: the log captured into
// a string, string ids open, and ids made from texts.

#include "support/logcapture.h"
#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "vekt/camera/cameramodel.h"
#include "vekt/core/log.h"
#include "vekt/core/stringid.h"

namespace camera_test {

using LogCapture = vekt_test::LogCapture;

class CameraTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(vekt::log_open());
    vekt::log_set_sink(LogCapture::sink, &log);
    vekt::stringid_open();
    log.clear();
  }
  void TearDown() override {
    vekt::stringid_close();
    vekt::log_set_sink(nullptr, nullptr);
    vekt::log_close();
  }
  LogCapture log;
};

// An id for `text` with one reference for the caller.
inline vekt::stringid_t id_of(const char* text) {
  vekt::stringid_t id;
  vekt::stringid_create(&id, vekt::strview_make(text));
  return id;
}

// The references on `text` beyond the one this call takes and drops.
inline int32_t refs_of(const char* text) {
  vekt::stringid_t id = id_of(text);
  int32_t count = vekt::stringid_refcount(id);
  vekt::stringid_release(&id);
  return count - 1;
}

// The smallest concrete driver and device: the base behaviours are what is
// under test, so every abstract operation does nothing.
class StubDriver : public vekt::CameraDriver {
 public:
  StubDriver() : vekt::CameraDriver(nullptr, "Stub") {}
  bool initialise() override { return true; }
  void release() override {}
  void update() override {}
  void detect() override {}
  bool isNativeDevice(vekt::strview_t, vekt::strview_t) override { return false; }
};

class StubDevice : public vekt::CameraDevice {
 public:
  explicit StubDevice(vekt::CameraDriver* driver) : vekt::CameraDevice(driver, new vekt::CameraSettings()) {}
  void update() override {}
  void connect(vekt::CameraRequest*) override {}
  void connectNoReply() override {}
  void disconnect(vekt::CameraRequest*) override {}
  void disconnectNoReply() override {}
  void download(vekt::CameraRequest*, vekt::CameraPhoto*) override {}
  void downloadNoReply(vekt::CameraPhoto*) override {}
  void setProperty(vekt::CameraRequest*, vekt::camera_property_t, int32_t) override {}
  void setPropertyNoReply(vekt::camera_property_t, int32_t) override {}
  void takePhoto(vekt::CameraRequest*, float) override {}
  void autofocus(vekt::CameraRequest*) override {}
  void enableLiveview(vekt::CameraRequest*, bool) override {}
  void liveviewZoom(vekt::CameraRequest*, bool) override {}
  void liveviewFocus(vekt::CameraRequest*, int32_t) override {}
  void liveviewPosition(vekt::CameraRequest*, int32_t, int32_t) override {}
  void enableDof(vekt::CameraRequest*, bool) override {}
  void enableVideo(vekt::CameraRequest*, bool) override {}

  // Ids as a driver would set them after detection.
  void identify(const char* model_, const char* serial, const char* path) {
    vekt::stringid_create(&model, vekt::strview_make(model_));
    vekt::stringid_create(&serialNumber, vekt::strview_make(serial));
    vekt::stringid_create(&devicePath, vekt::strview_make(path));
  }
};

}  // namespace camera_test
