#pragma once
// Canon cameras on the simulated SDK with the camera processor, its EOS
// driver, a requester and a started "ui" surface, all in one queue on the
// test thread. The test drives the camera thread's cycles itself (cycle), so
// the SDK's handlers, posted to this thread's pump, arrive at the next cycle
// as on the camera thread. The clock is driven.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/edsdk/edsdk.h"
#include "platform/edsdk/edsdk_sim.h"
#include "platform/edsdk/edsdk_sim_faults.h"
#include "platform/edsdk/testcard.h"
#include "platform/pump/pump.h"
#include "camera/processor_fixture.h"
#include "support/threadend.h"
#include "support/wait.h"
#include "vekt/camera/eos/eosdevice.h"
#include "vekt/camera/eos/eosdriver.h"
#include "vekt/camera/eos/eosphoto.h"
#include "vekt/core/sha1.h"
#include "vekt/core/time.h"
#include "vekt/msg/messagethread.h"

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

// The test's own folder under the temp directory; the process id keeps runs
// of the test binary side by side (ctest -j, repeats) apart.
// Parameterised test names hold '/', which must not make nested folders.
inline std::string temp_folder(std::string leaf) {
  for (char& c : leaf)
    if (c == '/') c = '_';
  std::filesystem::path p =
      std::filesystem::path(::testing::TempDir()) / ("eos_" + leaf + "_" + std::to_string(::getpid()));
  std::filesystem::remove_all(p);
  std::filesystem::create_directories(p);
  return p.string();
}

inline std::string sha1_of(const std::vector<uint8_t>& bytes) {
  vekt::string_t s;
  vekt::string_init(&s);
  vekt::sha1_hex(&s, bytes.data(), bytes.size());
  std::string out = s.text;
  vekt::string_free(&s);
  return out;
}

inline std::string sha1_of_file(const std::string& path) {
  vekt::string_t s;
  vekt::string_init(&s);
  vekt::sha1_hex_file(&s, vekt::strview_make(path.c_str()));
  std::string out = s.text;
  vekt::string_free(&s);
  return out;
}

// The digest of the JPEG a simulated camera made for shot `shot`, found by
// the camera time it shows, which lies within [fromUs, toUs] of the wall;
// empty when none of those times gives `want`.
inline std::string simulated_jpeg_sha1(int camera, uint32_t shot, int width, int height, int64_t fromUs, int64_t toUs,
                                       const std::string& want) {
  for (int64_t s = fromUs / 1000000 - 1; s <= toUs / 1000000 + 1; ++s) {
    time_t seconds = (time_t)s;
    struct tm tm;
    localtime_r(&seconds, &tm);
    testcard_t card;
    card.width = width;
    card.height = height;
    card.camera = camera;
    card.count = shot;
    card.hour = tm.tm_hour, card.minute = tm.tm_min, card.second = tm.tm_sec;
    std::vector<uint8_t> jpeg;
    if (!testcard_jpeg(card, 90, &jpeg)) continue;
    std::string digest = sha1_of(jpeg);
    if (digest == want) return digest;
  }
  return "";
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
    startProcessor();
    ASSERT_EQ(processor->cameras.count, (uint64_t)count);
  }

  // The processor with the drivers switched on, a requester, a started
  // "ui" surface, the options and a detection.
  void startProcessor() {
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
  }

  virtual vekt::cameraoptions_t options() {
    vekt::cameraoptions_t o;
    o.photoFolder = folder.c_str();
    o.filenameExpression = "ORB_[N2]_[S3]";
    o.generateFilename = true;
    return o;
  }

  // The photo folder becomes a file, so nothing can be saved under it.
  void blockFolder() {
    std::string blocked = folder + "/blocked";
    FILE* f = std::fopen(blocked.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    vekt::cameraoptions_t o = options();
    o.photoFolder = blocked.c_str();
    ASSERT_TRUE(setOptions(o));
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
  // (the SDK handlers posted before it, detection, downloads, devices), the
  // photo saves it began, then the rest of the thread's 34 ms period.
  void cycle(int n = 1) {
    for (int i = 0; i < n; ++i) {
      vekt::processThreadMessages();
      processor->update();
      waitForSaves();
      vekt::clock_drive(34, vekt::TIMEUNIT_MILLISECONDS);
    }
    vekt::processThreadMessages();
  }

  // Photos are saved on the saver's own threads, in real time: a cycle
  // waits for them, as if they took less than its period, so the driven
  // clock stays the only clock of the test.
  void waitForSaves() {
    for (uint64_t i = 0; processor && i < processor->drivers.count; ++i)
      if (auto* eos = dynamic_cast<vekt::EosDriver*>(processor->drivers.data[i]))
        ASSERT_TRUE(vekt::photosaver_wait_idle(eos->saver, 20000)) << "a photo save did not end";
  }

  bool cycleUntil(const std::function<bool()>& done, int limit = 500) {
    for (int i = 0; i < limit; ++i) {
      if (done()) return true;
      cycle();
    }
    return done();
  }

  // Cycles until the handlers posted so far have all run and every save
  // begun has been taken up: whether a save ends within the cycle that began
  // it is up to the saver's threads, so a chain of saves (room freed, the
  // next photo fetched) takes a varying number of cycles.
  void settle() {
    auto pending = [] { return platform::pump_count(platform::pump_current()) > 0; };
    for (int i = 0; i < 200 && pending(); ++i) cycle();
    cycle(2);
    for (int i = 0; i < 200 && (pending() || savesUnderWay()); ++i) cycle();
  }

  bool savesUnderWay() const {
    for (uint64_t i = 0; processor && i < processor->drivers.count; ++i) {
      auto* eos = dynamic_cast<vekt::EosDriver*>(processor->drivers.data[i]);
      if (eos && eos->savesUnderWay()) return true;
    }
    return false;
  }

  vekt::EosDevice* device(int index = 0) {
    if (!processor || (uint64_t)index >= processor->cameras.count) return nullptr;
    return static_cast<vekt::EosDevice*>(processor->cameras.data[index]);
  }

  // A request for one camera (or all) from the requester.
  template <typename R>
  R to(int index) {
    R r(requester);
    // Any driver's camera: the key is the camera record's.
    r.cameraKey = vekt::camera_key(processor->cameras.data[index]);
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

  // Photo `photoIndex` of the first camera shot again, its answer waited
  // for and what it started settled; false when no answer came.
  bool reshoot(int32_t photoIndex) {
    vekt::ReshootRequest reshoot(requester);
    reshoot.photoIndex = photoIndex;
    reshoot.cameraKey = vekt::camera_key(device());
    const size_t answered = answersOf(vekt::CAMERA_REQUEST_Reshoot, true);
    if (!reshoot.send(0.0f) ||
        !cycleUntil([&] { return answersOf(vekt::CAMERA_REQUEST_Reshoot, true) == answered + 1; }))
      return false;
    settle();
    return true;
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

// The camera processor on its own "CAMERA" thread, as the application runs
// it, with the "ui" surface on the test thread. installDrivers, called
// before the thread starts, picks the drivers (and the clock).
class CameraThreadTest : public CameraTest {
 protected:
  virtual void installDrivers() = 0;

  void SetUp() override {
    CameraTest::SetUp();
    eds_sim_reset();
    vekt::initialiseMessageQueues();
    vekt::enableMessageQueues();
    installDrivers();
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    folder = temp_folder(std::string(info->test_suite_name()) + "_" + info->name());
    ASSERT_TRUE(queue.open());
    surface = new vekt::CameraDataSurface("ui");
    queue.registerProcessor(surface);
    surface->addListener(&heard, Listener::hear);
    thread = new vekt::MessageThread();
    thread->addProcessor(new vekt::CameraProcessor());
    ASSERT_TRUE(thread->start("CAMERA", nullptr, nullptr));
    ASSERT_TRUE(surface->start());
  }

  void TearDown() override {
    vekt::disableMessageQueues();
    vekt_test::end_message_thread(thread);
    delete surface;
    surface = nullptr;
    queue.close();
    eds_sim_reset();
    vekt::camera_driver_set_maker(vekt::CAMERA_DRIVER_PortableDevice, nullptr, nullptr);
    vekt::camera_driver_set_maker(vekt::CAMERA_DRIVER_CanonEos, nullptr, nullptr);
    vekt::camera_driver_set_enabled(vekt::CAMERA_DRIVER_PortableDevice, true);
    vekt::camera_driver_set_enabled(vekt::CAMERA_DRIVER_CanonEos, true);
    vekt::releaseMessageQueues();
    if (vekt::clock_is_driven()) vekt::clock_drive_stop();
    std::filesystem::remove_all(folder);
    CameraTest::TearDown();
  }

  bool idle() { return surface->pendingRequests(surface->processorId) == 0; }

  // Pumps the surface's messages until `done`; false at the wait ceiling.
  bool waitUntil(const std::function<bool()>& done) {
    return vekt_test::wait_for(done, [] { vekt::processThreadMessages(); }, std::chrono::microseconds(250));
  }

  // Connects every camera. Connected means, for the surface, the camera's
  // properties, the camera and then its status: true once the last of them
  // came for each of the `count` cameras and nothing is pending.
  bool connectAll(int count) {
    surface->allCameras = true;
    if (!vekt::ConnectRequest(surface).send()) return false;
    return waitUntil([this, count] {
      for (int i = 0; i < count; ++i) {
        const vekt::camera_t* c = surface->cameraAt(i);
        if (!c->isConnected || !heard.heardStatus(std::string("Connected to camera: ") + c->name.text)) return false;
      }
      return idle();
    });
  }

  // Stops the camera thread now (the test goes on without it); every SDK
  // reference must then have been given back.
  void stopCameraThread() {
    vekt::disableMessageQueues();
    vekt_test::end_message_thread(thread);
    EXPECT_EQ(eds_sim_references_at_terminate(), 0);
  }

  vekt::MessageQueue queue;
  vekt::CameraDataSurface* surface = nullptr;
  vekt::MessageThread* thread = nullptr;
  Listener heard;
  std::string folder;
};

}  // namespace camera_test
