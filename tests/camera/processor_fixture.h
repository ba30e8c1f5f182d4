#pragma once
// A camera processor with the test driver, a requester and a started "ui"
// surface, all in one queue on the test thread: same-thread sends are
// delivered inside the send, so a request is answered (or left waiting on a
// held-back device call) before the send returns.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "camera_fixture.h"
#include "testdriver.h"
#include "vekt/camera/cameradatasurface.h"
#include "vekt/camera/cameramessage.h"
#include "vekt/camera/cameraprocessor.h"
#include "vekt/camera/camerarequest.h"
#include "vekt/core/path.h"
#include "vekt/msg/messagequeue.h"

namespace camera_test {

// One response as the requester saw it.
struct Answer {
  int32_t type = -1;
  bool success = false;
  bool hasCamera = false;
  vekt::camerakey_t camera;
  int32_t photo = -1;
  uint32_t refNum = 0;
};

// Sends requests by name to the camera processor and keeps the responses.
class Requester : public vekt::MessageProcessor {
 public:
  Requester() : vekt::MessageProcessor("test::Requester", false) {}
  void handleResponse(vekt::Message m) override {
    Answer a;
    a.refNum = m.header->refNum;
    vekt::message_get_int(m, vekt::CAMERA_FIELD_RequestType, &a.type);
    vekt::message_get_bool(m, vekt::CAMERA_FIELD_Success, &a.success);
    a.hasCamera = vekt::message_get_camera_key(m, vekt::CAMERA_FIELD_CameraKey, &a.camera);
    vekt::message_get_index(m, vekt::CAMERA_FIELD_PhotoIndex, &a.photo);
    answers.push_back(a);
  }
  std::vector<Answer> answers;
};

// What the surface's listener heard: the kinds, and the status texts.
struct Listener {
  std::vector<int32_t> kinds;
  std::vector<std::string> statuses;
  static bool hear(void* user, const vekt::CameraEvent& e) {
    auto* self = static_cast<Listener*>(user);
    self->kinds.push_back(e.kind);
    if (e.kind == vekt::CAMERA_EVENT_Status && e.statusText) self->statuses.push_back(e.statusText);
    return false;
  }
  int32_t countStatus(const std::string& text) const {
    int32_t n = 0;
    for (const std::string& s : statuses) n += s == text ? 1 : 0;
    return n;
  }
  bool heardStatus(const std::string& text) const { return countStatus(text) > 0; }
};

class ProcessorTest : public CameraTest {
 protected:
  void SetUp() override {
    CameraTest::SetUp();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root = std::filesystem::path(::testing::TempDir()) /
           ("proc_" + std::string(info->test_suite_name()) + "_" + info->name() + "_" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    root = std::filesystem::weakly_canonical(root);
    photoDir = (root / "photos").string();
    vekt::initialiseMessageQueues();
    vekt::enableMessageQueues();
    ASSERT_TRUE(queue.open());
    vekt::camera_driver_set_enabled(vekt::CAMERA_DRIVER_PortableDevice, true);
    vekt::camera_driver_set_enabled(vekt::CAMERA_DRIVER_CanonEos, false);
  }

  void TearDown() override {
    if (processor) {
      processor->release();
      delete processor;
    }
    delete surface;
    delete requester;
    queue.close();
    TestDriverPlug::remove(vekt::CAMERA_DRIVER_PortableDevice);
    TestDriverPlug::remove(vekt::CAMERA_DRIVER_CanonEos);
    vekt::camera_driver_set_enabled(vekt::CAMERA_DRIVER_PortableDevice, true);
    vekt::camera_driver_set_enabled(vekt::CAMERA_DRIVER_CanonEos, true);
    vekt::disableMessageQueues();
    vekt::releaseMessageQueues();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    CameraTest::TearDown();
  }

  // The processor with the test driver holding `cameras` (detected by the
  // first detection), a requester and a started surface "ui". Photos are
  // saved in photoDir (not created yet).
  void start(std::vector<TestCameraSlot> cameras = {}) {
    plug.cameras = std::move(cameras);
    plug.install(vekt::CAMERA_DRIVER_PortableDevice);
    processor = new vekt::CameraProcessor();
    vekt::dir_normalise(&processor->photoFolder, vekt::strview_make(photoDir.c_str()));
    ASSERT_TRUE(processor->initialise());
    queue.registerProcessor(processor);
    requester = new Requester();
    queue.registerProcessor(requester);
    surface = new vekt::CameraDataSurface("ui");
    queue.registerProcessor(surface);
    surface->addListener(&heard, Listener::hear);
    ASSERT_TRUE(surface->start());
  }

  TestDriver& driver() { return *plug.driver; }

  // The options a SetOptions request carries, with the test's photo folder.
  vekt::cameraoptions_t options() const {
    vekt::cameraoptions_t o;
    o.photoFolder = photoDir.c_str();
    return o;
  }

  // Detection and connection of every camera, as the logic and the user
  // would ask for them.
  void detectAndConnect() {
    ASSERT_TRUE(send(vekt::DetectCamerasRequest(requester).serialise()));
    vekt::ConnectRequest connect(requester);
    connect.allCameras = true;
    ASSERT_TRUE(connect.send());
  }

  bool send(vekt::Message m) {
    vekt::CameraRequestMessage r(requester);
    return r.sendMessage(m);
  }

  vekt::camerakey_t keyOf(int32_t slot) {
    TestDevice* d = driver().device(slot);
    return d ? vekt::camera_key(d) : vekt::camerakey_t{};
  }

  const Answer& lastAnswer() {
    static const Answer none;
    return requester->answers.empty() ? none : requester->answers.back();
  }

  std::filesystem::path root;  // the test's own folder, removed afterwards
  std::string photoDir;        // root/photos
  vekt::MessageQueue queue;
  TestDriverPlug plug;
  vekt::CameraProcessor* processor = nullptr;
  Requester* requester = nullptr;
  vekt::CameraDataSurface* surface = nullptr;
  Listener heard;
};

}  // namespace camera_test
