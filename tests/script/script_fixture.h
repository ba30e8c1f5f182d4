#pragma once
// Shared by the script tests: the log captured, the message systems of the
// test thread (hub "MAIN" and the camera-layer queue table), and a script
// client whose replies and status events are kept.
//
// RunnerTest serves the script server from the test thread's own hub, so a
// request is handled inside its send and the test calls the idle step
// itself: the order of requests and runs is the test's.
//
// ScriptThreadTest runs the application's road: the "TCL" message thread
// with the script server and the "Tethra" command, and the "CAMERA" thread
// with the camera processor and its EOS driver on the simulated SDK, on the
// real clock (the simulated cameras' own timers must keep pace with the
// script's waits). The test thread holds a "ui" surface to set options.

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/edsdk/edsdk_sim.h"
#include "support/logcapture.h"
#include "support/threadend.h"
#include "support/wait.h"
#include "tethra/logic/cameracommand.h"
#include "tethra/logic/tclclient.h"
#include "tethra/logic/tclserver.h"
#include "vekt/camera/cameradatasurface.h"
#include "vekt/camera/cameraevent.h"
#include "vekt/camera/cameramessage.h"
#include "vekt/camera/cameraprocessor.h"
#include "vekt/camera/camerarequest.h"
#include "vekt/camera/eos/eosdriver.h"
#include "vekt/core/log.h"
#include "vekt/core/stringid.h"
#include "vekt/core/time.h"
#include "vekt/msg/hub.h"
#include "vekt/msg/messagelocation.h"
#include "vekt/msg/messagequeue.h"
#include "vekt/msg/messagethread.h"
#include "vekt/msg/msgthread.h"

namespace script_test {

using LogCapture = vekt_test::LogCapture;

struct StatusEvent {
  int32_t session;
  vekt::tcl_status_t status;
  std::string result;
};

// What the client heard, in order. Only the test thread touches it.
struct Heard {
  std::vector<std::pair<int32_t, vekt::tcl_status_t>> runReplies;  // (ref_num, status)
  std::vector<int32_t> stopReplies;
  std::vector<StatusEvent> events;

  static void onRun(void* owner, int32_t ref, vekt::tcl_status_t status) {
    static_cast<Heard*>(owner)->runReplies.push_back({ref, status});
  }
  static void onStop(void* owner, int32_t ref, vekt::tcl_status_t) {
    static_cast<Heard*>(owner)->stopReplies.push_back(ref);
  }
  static void onStatus(void* owner, int32_t session, vekt::tcl_status_t status, vekt::strview_t result) {
    static_cast<Heard*>(owner)->events.push_back({session, status, std::string(result.text, result.length)});
  }

  // The statuses of one session (or -1 for stops), in order.
  std::vector<vekt::tcl_status_t> of(int32_t session) const {
    std::vector<vekt::tcl_status_t> out;
    for (const StatusEvent& e : events)
      if (e.session == session) out.push_back(e.status);
    return out;
  }
  // The event that ended the session (finished or error), or null.
  const StatusEvent* ending(int32_t session) const {
    for (const StatusEvent& e : events)
      if (e.session == session && (e.status == vekt::TCL_STATUS_FINISHED || e.status == vekt::TCL_STATUS_ERROR))
        return &e;
    return nullptr;
  }
  bool started(int32_t session) const {
    for (const StatusEvent& e : events)
      if (e.session == session && e.status == vekt::TCL_STATUS_RUNNING) return true;
    return false;
  }
};

// Plays the camera processor on the test thread, answering while the test
// pumps: Synchronise always; every other request only when `answerAll`.
// With `phantomPhoto`, DownloadAll first announces a photo that never
// downloads, and is answered.
class StandInProcessor : public vekt::MessageProcessor {
 public:
  StandInProcessor() : vekt::MessageProcessor("vekt::CameraProcessor", true) {}
  void handleRequest(vekt::Message request) override {
    int32_t type = -1;
    vekt::message_get_int(request, vekt::CAMERA_FIELD_RequestType, &type);
    bool download = phantomPhoto && type == vekt::CAMERA_REQUEST_DownloadAll;
    if (download) {
      vekt::photo_t photo;
      photo.index = 0;
      photo.cameraNumber = 0;
      sendEvent(vekt::cameraevent_build_photo_updated(builder(), &photo),
                vekt::getLocationId(vekt::strview_make(vekt::CAMERA_EVENT_BROADCAST), true));
    }
    heardAt.emplace(type, vekt::time_counter());
    if (!answerAll && !download && type != vekt::CAMERA_REQUEST_Synchronise) return;
    vekt::MessageBuilder* b = builder();
    if (b->begin() && b->addInt(vekt::CAMERA_FIELD_RequestType, type) && b->addBool(vekt::CAMERA_FIELD_Success, true))
      sendResponse(b->finish(), request);
  }
  bool answerAll = false;
  bool phantomPhoto = false;
  std::map<int32_t, uint64_t> heardAt;  // request type: the clock when the first of that type came
};

class ScriptBase : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(vekt::log_open());
    vekt::log_set_sink(LogCapture::sink, &log);
    vekt::log_enable(vekt::LOG_LEVEL_VERBOSE, vekt::LOG_CAT_SCRIPT, true);
    vekt::stringid_open();
    vekt::initialiseMessageQueues();
    vekt::enableMessageQueues();
    ASSERT_TRUE(vekt::msgdistributor_init());
  }
  void TearDown() override {
    vekt::disableMessageQueues();
    vekt::releaseMessageQueues();
    vekt::msgdistributor_close();
    if (vekt::clock_is_driven()) vekt::clock_drive_stop();
    vekt::stringid_close();
    vekt::log_set_sink(nullptr, nullptr);
    vekt::log_close();
  }

  bool initClient() { return vekt::tcl_client_init(&client, &heard, Heard::onRun, Heard::onStop, Heard::onStatus); }

  // The run text: one preamble line per (name, value) pair, then the script.
  static std::string withParameters(const std::vector<std::pair<std::string, std::string>>& parameters,
                                    const std::string& script) {
    vekt::string_t text;
    vekt::string_init(&text);
    for (const auto& p : parameters)
      vekt::tcl_script_append_parameter(&text, vekt::strview_make(p.first.c_str()),
                                        vekt::strview_make(p.second.c_str()), true);
    std::string out = std::string(text.text, text.length) + script;
    vekt::string_free(&text);
    return out;
  }

  int32_t run(const std::string& script, const std::string& argv = "") {
    return vekt::tcl_client_run_script(&client, vekt::strview_make(argv.c_str()),
                                       vekt::strview_make(script.c_str(), script.size()));
  }

  LogCapture log;
  vekt::tclclient_t client;
  Heard heard;
};

class RunnerTest : public ScriptBase {
 protected:
  void SetUp() override {
    ScriptBase::SetUp();
    server = vekt::tclserver_create();
    ASSERT_NE(server, nullptr);
    ASSERT_TRUE(vekt::msgserver_open(&server->server, vekt::msgdistributor_main_hub()));
    ASSERT_TRUE(initClient());
  }
  void TearDown() override {
    vekt::tcl_client_release(&client);
    if (server) {
      if (server->server.opened) vekt::msgserver_close(&server->server);
      vekt::tclserver_destroy(server);
    }
    ScriptBase::TearDown();
  }

  void idle() { vekt::tclserver_idle(server); }

  // Runs one script at once and gives its ending.
  StatusEvent runNow(const std::string& script, const std::string& argv = "") {
    int32_t session = run(script, argv);
    idle();
    const StatusEvent* e = heard.ending(session);
    return e ? *e : StatusEvent{session, -1, "(no ending)"};
  }

  vekt::tclserver_t* server = nullptr;
};

// 2026-03-01 12:00:00 UTC, the date the simulated cameras' clocks show in
// the driven-clock tests.
constexpr int64_t kWallStartUs = 1772366400ll * 1000000;

class ScriptThreadTest : public ScriptBase {
 protected:
  void SetUp() override {
    ScriptBase::SetUp();
    eds_sim_reset();
    vekt::camera_driver_set_enabled(vekt::CAMERA_DRIVER_PortableDevice, false);
    vekt::camera_driver_set_enabled(vekt::CAMERA_DRIVER_CanonEos, true);
    vekt::eos_driver_install();
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root = std::filesystem::path(::testing::TempDir()) /
           ("script_" + std::string(info->test_suite_name()) + "_" + info->name() + "_" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    root = std::filesystem::weakly_canonical(root);
    photoDir = (root / "photos").string();
    std::filesystem::create_directories(photoDir);
    ASSERT_TRUE(queue.open());
    ASSERT_TRUE(initClient());
  }

  void TearDown() override { shutdown(); }

  // The application's order: stop the script, the camera thread, then the
  // command and the client, last the "TCL" thread.
  void shutdown() {
    if (down) return;
    down = true;
    if (tclStarted) vekt::tcl_client_stop_script(&client);
    vekt::disableMessageQueues();
    vekt_test::end_message_thread(cameraThread);
    delete ui;
    ui = nullptr;
    queue.close();
    if (tclStarted) {
      vekt::tcl_client_unregister_command(&client, vekt::script_extension_create);
      vekt::tcl_client_release(&client);
      vekt::msgthread_stop(&tcl, nullptr, nullptr);
      vekt::msgthread_destroy(&tcl);
    } else {
      vekt::tcl_client_release(&client);
    }
    eds_sim_reset();
    vekt::camera_driver_set_maker(vekt::CAMERA_DRIVER_CanonEos, nullptr, nullptr);
    vekt::camera_driver_set_enabled(vekt::CAMERA_DRIVER_PortableDevice, true);
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    ScriptBase::TearDown();
  }

  // The "TCL" thread with the server, and the script command registered.
  void startScripts() {
    vekt::tclserver_t* server = vekt::tclserver_create();
    ASSERT_NE(server, nullptr);
    ASSERT_TRUE(vekt::msgthread_init(&tcl, vekt::strview_make("TCL")));
    ASSERT_TRUE(vekt::msgthread_add_server(&tcl, &server->server));
    ASSERT_TRUE(vekt::msgthread_start(&tcl));
    tclStarted = true;
    ASSERT_GE(vekt::tcl_client_register_command(&client, vekt::script_extension_create), 0);
    ASSERT_TRUE(pumpUntil([this] { return client.request.pending == 0; }));
  }

  // `count` simulated cameras like `desc` found by the camera thread, with
  // photos named into photoDir, and the scripts' thread.
  void start(int count, const eds_sim_camera_desc_t& desc = smallPhotos()) {
    cameraThread = new vekt::MessageThread();
    cameraThread->addProcessor(new vekt::CameraProcessor());
    ASSERT_TRUE(cameraThread->start("CAMERA", nullptr, nullptr));
    ui = new vekt::CameraDataSurface("ui");
    queue.registerProcessor(ui);
    ASSERT_TRUE(ui->start());
    vekt::cameraoptions_t o;
    o.photoFolder = photoDir.c_str();
    o.filenameExpression = filenameExpression.c_str();
    o.generateFilename = true;
    ASSERT_TRUE(vekt::SetOptionsRequest(ui).send(o));
    for (int i = 0; i < count; ++i) ASSERT_GT(eds_sim_camera_add(&desc), 0);
    ASSERT_TRUE(pumpUntil([this, count] { return ui->cameraCount() == (uint64_t)count && idle(); }));
    startScripts();
  }

  static eds_sim_camera_desc_t smallPhotos() {
    eds_sim_camera_desc_t desc;
    desc.photoWidth = 160;
    desc.photoHeight = 120;
    return desc;
  }

  bool idle() { return ui->pendingRequests(ui->processorId) == 0; }

  // Serves the test thread's hub and queue, and runs `also` after each
  // round, until `done`; false at the wait ceiling.
  bool pumpUntil(const std::function<bool()>& done, const std::function<void()>& also = {}) {
    return vekt_test::wait_for(done, [&] {
      vekt::msg_process(nullptr);
      vekt::processThreadMessages();
      if (also) also();
    });
  }

  // Runs a script to its end.
  StatusEvent runToEnd(const std::string& script, const std::function<void()>& also = {}) {
    int32_t session = run(script);
    EXPECT_GE(session, 0);
    pumpUntil([&] { return heard.ending(session) != nullptr; }, also);
    const StatusEvent* e = heard.ending(session);
    return e ? *e : StatusEvent{session, -1, "(no ending)"};
  }

  std::filesystem::path root;  // the test's own folder, removed afterwards
  std::string photoDir;
  std::string filenameExpression = "ORB_[N2]_[S3]";
  vekt::MessageQueue queue;
  vekt::CameraDataSurface* ui = nullptr;
  vekt::MessageThread* cameraThread = nullptr;
  vekt::msgthread_t tcl;
  bool tclStarted = false;
  bool down = false;
};

}  // namespace script_test
