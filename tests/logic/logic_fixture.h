#pragma once
// The application logic on the test application: a fresh home, the weft
// layer, the camera thread with no camera driver (or the simulated Canon
// SDK, in the end-to-end tests), a scripted prompter, plain dialogs for the
// logic's windows and a recording screen wake. A broadcaster on the GUI thread plays the camera layer's
// events where a test needs records the camera thread does not have.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/app_fixture.h"
#include "common/src/application.h"
#include "common/src/prompter_fake.h"
#include "logic/logicwindows_fake.h"
#include "support/wait.h"
#include "tethra/logic/appoptions.h"
#include "tethra/logic/logic.h"
#include "tethra/logic/screenwake_fake.h"
#include "vekt/camera/cameraevent.h"
#include "vekt/camera/cameraprocessor.h"
#include "vekt/core/stringid.h"
#include "vekt/msg/messagelocation.h"
#include "vekt/weft/weft.h"

namespace logic_test {

using namespace vekt;

// Sends camera events to "BROADCAST::CameraEvent" from the GUI thread; they
// are applied by the "ui" surface inside the send, outside any tick.
class Broadcaster : public MessageProcessor {
 public:
  Broadcaster() : MessageProcessor("Test::Broadcaster", false) {}
  void broadcast(Message event) { sendEvent(event, getLocationId(strview_make(CAMERA_EVENT_BROADCAST), true)); }
};

// Threads of this process now.
inline int thread_count() {
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) n += entry.is_directory();
  return n;
}

// Counts the times a widget is shown.
struct ShowCounter : QObject {
  int shows = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Show) ++shows;
    return false;
  }
};

// Counts of what Logic emitted, and the status texts.
struct Signals {
  int numbering = 0, network = 0, bandwidth = 0, taken = 0, saved = 0, loaded = 0;
  std::vector<std::string> statuses;
  std::vector<weftphoto_t*> takenPhotos, savedPhotos;
  int total() const { return numbering + network + bandwidth + taken + saved + loaded + (int)statuses.size(); }
  void clear() { *this = Signals(); }

  void attach(tethra::Logic* logic) {
    QObject::connect(logic, &tethra::Logic::numberingChanged, [this] { ++numbering; });
    QObject::connect(logic, &tethra::Logic::networkStatus, [this] { ++network; });
    QObject::connect(logic, &tethra::Logic::bandwidthChanged, [this](float, float) { ++bandwidth; });
    QObject::connect(logic, &tethra::Logic::scriptLoaded, [this] { ++loaded; });
    QObject::connect(logic, &tethra::Logic::statusMessage, [this](const char* s) { statuses.emplace_back(s); });
    QObject::connect(logic, &tethra::Logic::photoTaken, [this](weftphoto_t* p) {
      ++taken;
      takenPhotos.push_back(p);
    });
    QObject::connect(logic, &tethra::Logic::photoSaved, [this](weftphoto_t* p) {
      ++saved;
      savedPhotos.push_back(p);
    });
  }
  bool heardStatus(const std::string& text) const {
    for (const std::string& s : statuses)
      if (s == text) return true;
    return false;
  }
};

class LogicTest : public app_test::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    iconset_load(&app->iconSet());
    weft_init();
    photoFolder = home.path() + "/photos";
    std::filesystem::create_directories(photoFolder);
    string_assign_cstr(&options().photoPath, photoFolder.c_str());
    camera_driver_set_enabled(CAMERA_DRIVER_CanonEos, false);
    camera_driver_set_enabled(CAMERA_DRIVER_PortableDevice, false);
  }

  void TearDown() override {
    stopLogic();
    weft_shutdown();
    for (stringid_t& id : held) stringid_release(&id);
    held.clear();
    camera_driver_set_maker(CAMERA_DRIVER_CanonEos, nullptr, nullptr);
    camera_driver_set_enabled(CAMERA_DRIVER_CanonEos, true);
    camera_driver_set_enabled(CAMERA_DRIVER_PortableDevice, true);
    AppFixture::TearDown();
  }

  tethra::options_t& options() { return *tethra::app_options(); }

  // Logic started, with the camera thread's first answers delivered.
  void startLogic() {
    logic = new tethra::Logic(nullptr);
    logic->setBeep([](void* user) { ++*static_cast<int*>(user); }, &beeps);
    heard.attach(logic);
    ASSERT_TRUE(logic->start());
    ASSERT_TRUE(tickUntil([this] { return settled(); }));
    broadcaster.setQueue(nullptr);
    logic->dataSurface()->queue()->registerProcessor(&broadcaster);
  }

  void stopLogic() {
    if (!logic) return;
    if (broadcaster.queue()) broadcaster.queue()->unregisterProcessor(&broadcaster);
    delete logic;
    logic = nullptr;
  }

  // No request of Logic or of the surface waits for the camera thread.
  bool settled() {
    CameraDataSurface* s = logic->dataSurface();
    LocationId p = logic->cameraProcessorLocation();
    return s->isSynchronised && s->pendingRequests(p) == 0 && logic->pendingRequests(p) == 0;
  }

  void tick(int n = 1) {
    for (int i = 0; i < n; ++i) app->handleUpdate();
  }

  // Ticks until `done`; false at the wait ceiling.
  bool tickUntil(const std::function<bool()>& done) {
    return vekt_test::wait_for(done, [this] { app->handleUpdate(); });
  }

  stringid_t hold(const std::string& text) {
    stringid_t id;
    stringid_create(&id, strview_make(text.c_str()));
    held.push_back(id);
    return id;
  }

  // A connected camera as the camera layer lists it.
  camera_t cameraEntry(int32_t number, int64_t index) {
    camera_t c;
    c.number = number;
    c.index = index;
    c.make = hold("Canon Inc.");
    c.model = hold("Canon EOS 5D Mark III");
    c.serialNumber = hold("SN" + std::to_string(1000 + number));
    c.name = hold("Camera " + std::to_string(number));
    c.isValid = c.isConnected = true;
    c.batteryLevel = 2.0f;
    return c;
  }
  photo_t photoEntry(int32_t index, const camera_t& camera, const std::string& name) {
    photo_t p;
    p.index = index;
    p.cameraNumber = camera.number;
    p.cameraIndex = camera.index;
    p.uuid = hold("photo-uuid-" + std::to_string(index));
    p.computedName = hold(name);
    p.originalName = hold("IMG_" + std::to_string(index) + ".JPG");
    p.requester = hold("ui");
    p.sequenceNum = index + 1;
    p.batchNum = 1;
    p.format = IMAGE_FORMAT_JPEG;
    return p;
  }

  void sendCameras(std::vector<camera_t> cameras) {
    broadcaster.broadcast(cameraevent_build_cameras_replaced(broadcaster.builder(), cameras.data(), cameras.size()));
  }
  void sendPhoto(const photo_t& photo) {
    broadcaster.broadcast(cameraevent_build_photo_updated(broadcaster.builder(), &photo));
  }
  void sendPhotoTaken(int32_t index, int32_t sequence, int32_t batch) {
    broadcaster.broadcast(cameraevent_build_photo_taken(broadcaster.builder(), index, sequence, batch));
  }
  void sendStatus(const char* text) {
    broadcaster.broadcast(cameraevent_build_status_text(broadcaster.builder(), text));
  }

  std::string photoFolder;
  tethra::Logic* logic = nullptr;
  Broadcaster broadcaster;
  ScriptedPrompter prompter;
  PlainWindows windows;
  tethra::ScreenWakeRecorder wake;
  Signals heard;
  int beeps = 0;
  std::vector<stringid_t> held;
};

}  // namespace logic_test
