#pragma once
// Canon cameras on the simulated SDK with the camera processor, its EOS
// driver, a requester and a started "ui" surface, all in one queue on the
// test thread. The test drives the camera thread's cycles itself (cycle), so
// the SDK's handlers, posted to this thread's pump, arrive one per cycle as
// on the camera thread. The clock is driven.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/edsdk/edsdk.h"
#include "platform/edsdk/edsdk_sim.h"
#include "platform/pump/pump.h"
#include "camera/processor_fixture.h"
#include "vekt/camera/eos/eosdevice.h"
#include "vekt/camera/eos/eosdriver.h"
#include "vekt/camera/eos/eosphoto.h"
#include "vekt/core/time.h"

namespace camera_test {

// 2026-03-01 12:00:00 UTC, so camera clocks show a plausible date.
constexpr int64_t kEosWallStartUs = 1772366400ll * 1000000;

// Calls of one SDK function in the trace, optionally with given first args.
inline std::vector<eds_sim_call_t> sim_calls(const char* function) {
  std::vector<eds_sim_call_t> out;
  for (uint32_t i = 0; i < eds_sim_trace_count(); ++i) {
    eds_sim_call_t c;
    if (eds_sim_trace_at(i, &c) && std::string(c.function) == function) out.push_back(c);
  }
  return out;
}

inline int sim_command_count(uint64_t command, uint64_t param) {
  int n = 0;
  for (const eds_sim_call_t& c : sim_calls("EdsSendCommand")) n += c.args[0] == command && c.args[1] == param;
  return n;
}

inline std::string temp_folder(const std::string& leaf) {
  std::filesystem::path p = std::filesystem::path(::testing::TempDir()) / ("eos_" + leaf);
  std::filesystem::remove_all(p);
  std::filesystem::create_directories(p);
  return p.string();
}

class EosTest : public CameraTest {
 protected:
  void SetUp() override {
    CameraTest::SetUp();
    vekt::clock_drive_start(1, kEosWallStartUs);
    eds_sim_reset();
    vekt::initialiseMessageQueues();
    vekt::enableMessageQueues();
    ASSERT_TRUE(queue.open());
    vekt::camera_driver_set_enabled(vekt::CAMERA_DRIVER_PortableDevice, false);
    vekt::camera_driver_set_enabled(vekt::CAMERA_DRIVER_CanonEos, true);
    vekt::eos_driver_install();
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    folder = temp_folder(std::string(info->test_suite_name()) + "_" + info->name());
  }

  void TearDown() override {
    if (processor) {
      processor->release();
      delete processor;
      processor = nullptr;
    }
    delete surface;
    delete requester;
    surface = nullptr;
    requester = nullptr;
    heard = Listener();
    eds_sim_reset();
    queue.close();
    vekt::camera_driver_set_maker(vekt::CAMERA_DRIVER_CanonEos, nullptr, nullptr);
    vekt::camera_driver_set_enabled(vekt::CAMERA_DRIVER_PortableDevice, true);
    vekt::disableMessageQueues();
    vekt::releaseMessageQueues();
    vekt::clock_drive_stop();
    std::filesystem::remove_all(folder);
    CameraTest::TearDown();
  }

  // `count` simulated cameras like `desc`, the processor with the EOS
  // driver, options naming photos into the test's folder, and a detection.
  void start(int count = 1, const eds_sim_camera_desc_t& desc = eds_sim_camera_desc_t()) {
    for (int i = 0; i < count; ++i) ASSERT_GT(eds_sim_camera_add(&desc), 0);
    processor = new vekt::CameraProcessor();
    ASSERT_TRUE(processor->initialise());
    queue.registerProcessor(processor);
    requester = new Requester();
    queue.registerProcessor(requester);
    surface = new vekt::CameraDataSurface("ui");
    queue.registerProcessor(surface);
    surface->addListener(&heard, Listener::hear);
    ASSERT_TRUE(surface->start());
    ASSERT_TRUE(setOptions(options()));
    ASSERT_TRUE(send(vekt::DetectCamerasRequest(requester).serialise()));
    ASSERT_EQ(processor->cameras.count, (uint64_t)count);
  }

  vekt::cameraoptions_t options() {
    vekt::cameraoptions_t o;
    o.photoFolder = folder.c_str();
    o.filenameExpression = "ORB_[N2]_[S3]";
    o.generateFilename = true;
    return o;
  }

  bool setOptions(const vekt::cameraoptions_t& o) {
    size_t before = requester->answers.size();
    return vekt::SetOptionsRequest(requester).send(o) && requester->answers.size() > before &&
           requester->answers.back().success;
  }

  bool send(vekt::Message m) {
    vekt::CameraRequestMessage r(requester);
    return r.sendMessage(m);
  }

  // One camera-thread cycle: queued messages, then the processor's update
  // (one SDK handler, detection, downloads, devices), then the rest of the
  // thread's 34 ms period.
  void cycle(int n = 1) {
    for (int i = 0; i < n; ++i) {
      vekt::processThreadMessages();
      processor->update();
      vekt::clock_drive(34, vekt::TIMEUNIT_MILLISECONDS);
    }
    vekt::processThreadMessages();
  }

  bool cycleUntil(const std::function<bool()>& done, int limit = 500) {
    for (int i = 0; i < limit; ++i) {
      if (done()) return true;
      cycle();
    }
    return done();
  }

  // Cycles until the handlers posted so far have all run.
  void settle() {
    for (int i = 0; i < 200 && platform::pump_count(platform::pump_current()) > 0; ++i) cycle();
    cycle(2);
  }

  vekt::EosDevice* device(int index = 0) {
    if (!processor || (uint64_t)index >= processor->cameras.count) return nullptr;
    return static_cast<vekt::EosDevice*>(processor->cameras.data[index]);
  }

  // A request for one camera (or all) from the requester.
  template <typename R>
  R to(int index) {
    R r(requester);
    r.cameraKey = vekt::camera_key(device(index));
    return r;
  }
  template <typename R>
  R toAll() {
    R r(requester);
    r.allCameras = true;
    return r;
  }

  void connectAll() {
    ASSERT_TRUE(toAll<vekt::ConnectRequest>().send());
    settle();
    for (uint64_t i = 0; i < processor->cameras.count; ++i) ASSERT_TRUE(processor->cameras.data[i]->isConnected);
  }

  size_t answersOf(int32_t type, bool success) const {
    size_t n = 0;
    for (const Answer& a : requester->answers) n += a.type == type && a.success == success;
    return n;
  }

  vekt::MessageQueue queue;
  vekt::CameraProcessor* processor = nullptr;
  Requester* requester = nullptr;
  vekt::CameraDataSurface* surface = nullptr;
  Listener heard;
  std::string folder;
};

}  // namespace camera_test
