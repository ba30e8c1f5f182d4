// The whole road on four simulated Canon cameras: Logic starts the camera
// thread with the EOS driver, the cameras are found and connected, the
// application's actions fire all of them, the photos land on disk with
// their SHA-1 in the weft photo records, a rollback deletes the last one,
// an unplugged camera raises one warning, and shutdown stops everything.

// First: the simulator's headers name a field "slots", which Qt defines as a keyword.
#include "platform/edsdk/edsdk_sim.h"

#include <gtest/gtest.h>

#include <QEvent>

#include <filesystem>

#include "logic_fixture.h"
#include "tethra/logic/actions.h"
#include "tethra/logic/cameradrivers.h"
#include "vekt/core/sha1.h"
#include "vekt/core/time.h"

using namespace vekt;
using logic_test::LogicTest;
using logic_test::ShowCounter;
using logic_test::thread_count;

namespace {

// 2026-03-01 12:00:00 UTC, so camera clocks show a plausible date.
constexpr int64_t kWallStartUs = 1772366400ll * 1000000;
constexpr int kCameras = 4;

std::string sha1_of_file(const char* path) {
  string_t s;
  string_init(&s);
  sha1_hex_file(&s, strview_make(path));
  std::string out = s.text;
  string_free(&s);
  return out;
}

int ready_cameras() {
  int n = 0;
  for (int64_t i = 0; i < weft_camera_count(); ++i) n += weft_camera_at(i)->status == WEFT_CAMERA_Ready;
  return n;
}

int saved_photos() {
  int n = 0;
  for (int64_t i = 0; i < weft_photo_count(); ++i) {
    const weftphoto_t* p = weft_photo_at(i);
    n += p->location == WEFT_PHOTO_LocalDisk && p->local_sha1.length == 40;
  }
  return n;
}

class LogicEndToEnd : public LogicTest {
 protected:
  void SetUp() override {
    LogicTest::SetUp();
    clock_drive_start(1, kWallStartUs);  // the camera thread's cycles run back to back
    eds_sim_reset();
    eds_sim_camera_desc_t desc;
    desc.photoWidth = 160;
    desc.photoHeight = 120;
    for (int i = 0; i < kCameras; ++i) ASSERT_GT(eds_sim_camera_add(&desc), 0);
    options().autoConnect = true;
    options().supportCanonEOS = true;
    options().supportPTP = false;
    options().showCameraLostPopup = true;
    options().wakeScreenSaver = true;
    string_assign_cstr(&options().filenameExpression, "ORB_[N2]_[S3]");
    tethra::logic_select_camera_drivers(options(), false);
  }
  void TearDown() override {
    stopLogic();
    eds_sim_reset();
    clock_drive_stop();
    LogicTest::TearDown();
  }
};

}  // namespace

TEST_F(LogicEndToEnd, FourCamerasFoundFiredRolledBackLostAndShutDown) {
  const int threadsBefore = thread_count();
  startLogic();

  // Found and connected at start; the weft records follow the surface.
  ASSERT_TRUE(tickUntil([] { return ready_cameras() == kCameras; }));
  CameraDataSurface* surface = logic->dataSurface();
  ASSERT_EQ(surface->cameraCount(), (uint64_t)kCameras);
  for (int64_t i = 0; i < kCameras; ++i) {
    const camera_t* entry = surface->cameraAt(i);
    weftcamera_t* camera = weft_camera_for_device(camera_key(entry));
    ASSERT_NE(camera, nullptr) << i;
    EXPECT_EQ(std::string(camera->serial_number.text), std::string(entry->serialNumber.text));
    EXPECT_EQ(std::string(camera->name.text), std::string(entry->name.text));
    EXPECT_EQ(camera->node, weft_local_node());
  }

  // Shoot all from the application's actions; the screen saver runs.
  wake.active = true;
  tethra::Actions actions(nullptr);
  int aboutToShoot = 0;
  QObject::connect(&actions, &tethra::Actions::aboutToShoot, [&] { ++aboutToShoot; });
  actions.enableMultiMode(true);
  actions.cameraShoot();
  EXPECT_EQ(aboutToShoot, 1);
  ASSERT_TRUE(tickUntil([] { return saved_photos() == kCameras; }));
  ASSERT_EQ(weft_photo_count(), kCameras);
  for (int64_t i = 0; i < kCameras; ++i) {
    const weftphoto_t* photo = weft_photo_at(i);
    SCOPED_TRACE(photo->computed_name.text);
    ASSERT_TRUE(std::filesystem::exists(photo->local_path.full.text));
    EXPECT_EQ(std::filesystem::path(photo->local_path.full.text).parent_path(), std::filesystem::path(photoFolder));
    EXPECT_EQ(sha1_of_file(photo->local_path.full.text), std::string(photo->local_sha1.text));
    EXPECT_TRUE(photo->is_local_copy);
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(photoFolder), std::filesystem::directory_iterator()),
            kCameras);
  EXPECT_EQ(heard.taken, kCameras);
  ASSERT_TRUE(tickUntil([this] { return heard.saved == kCameras; }));
  EXPECT_EQ(wake.wakes, 1);  // the first photo ended it
  EXPECT_EQ(app_test::count_of(logText(), "Waking up from screen saver"), 1u);

  // Rollback of the last photo, confirmed through the prompter.
  const photo_t* last = surface->photoAt(surface->currentPhoto);
  ASSERT_GE(last->index, 0);
  const std::string lastPath = last->filePath.text;
  const std::string lastName = last->computedName.text;
  prompter.answer(QMessageBox::Ok);
  logic->handleRollback();
  ASSERT_EQ(prompter.prompts.size(), 1u);
  EXPECT_NE(prompter.prompts[0].message.text.indexOf(QString::fromStdString("'" + lastName + "'")), -1);
  EXPECT_NE(prompter.prompts[0].message.text.indexOf("Up to 1 photo(s) will be deleted."), -1);
  ASSERT_TRUE(tickUntil([&] { return heard.heardStatus("Rollback complete") && !std::filesystem::exists(lastPath); }));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(photoFolder), std::filesystem::directory_iterator()),
            kCameras - 1);
  ASSERT_TRUE(tickUntil([&] {
    for (int64_t i = 0; i < weft_photo_count(); ++i)
      if (std::string(weft_photo_at(i)->computed_name.text) == lastName)
        return weft_photo_at(i)->location == WEFT_PHOTO_Deleted;
    return false;
  }));

  // Two cameras unplugged one after the other: one beep, one warning.
  beeps = 0;
  ShowCounter counter;
  logic->warningDialog()->installEventFilter(&counter);
  ASSERT_TRUE(eds_sim_camera_unplug(2));
  ASSERT_TRUE(tickUntil([] { return weft_warnings()->camera_lost; }));
  ASSERT_TRUE(eds_sim_camera_unplug(3));
  ASSERT_TRUE(tickUntil([] { return ready_cameras() == kCameras - 2; }));
  tick(20);
  EXPECT_EQ(beeps, 1);
  EXPECT_EQ(counter.shows, 1);
  EXPECT_TRUE(logic->warningDialog()->isVisible());
  logic->warningDialog()->removeEventFilter(&counter);

  // Shutdown in order, with nothing left running.
  stopLogic();
  std::string log = logText();
  size_t released = log.find("Released driver: ");
  size_t processor = log.find("CameraProcessor released");
  EXPECT_NE(released, std::string::npos);
  EXPECT_NE(processor, std::string::npos);
  EXPECT_LT(released, processor);
  // The load thread ran its servers and stops after the camera thread.
  size_t loadStarted = log.find("Started message thread: LOAD");
  size_t loadStopped = log.find("Stopped message thread: LOAD");
  EXPECT_NE(loadStarted, std::string::npos);
  EXPECT_NE(loadStopped, std::string::npos);
  EXPECT_LT(processor, loadStopped);
  EXPECT_EQ(eds_sim_references_at_terminate(), 0);
  EXPECT_EQ(eds_sim_foreign_thread_calls(), 0u);
  EXPECT_EQ(thread_count(), threadsBefore);
  std::string database = app_test::read_file(options().databaseFile.full.text);
  for (int64_t i = 0; i < weft_camera_count(); ++i)
    EXPECT_NE(database.find(weft_camera_at(i)->serial_number.text), std::string::npos);
}

TEST_F(LogicEndToEnd, NamesFailingValidationWarnOnTheShotAndOnTheRename) {
  string_assign_cstr(&options().filenameValidation, "^ORB_");
  string_assign_cstr(&options().filenameExpression, "BAD_[S3]");
  options().wakeScreenSaver = false;
  startLogic();
  ASSERT_TRUE(tickUntil([] { return ready_cameras() == kCameras; }));

  tethra::Actions actions(nullptr);
  actions.setCamera(weft_camera_for_device(camera_key(logic->dataSurface()->cameraAt(0))));
  actions.cameraShoot();
  ASSERT_TRUE(tickUntil([this] { return heard.taken == 1 && !prompter.prompts.empty(); }));
  tick(5);
  ASSERT_EQ(prompter.prompts.size(), 1u);
  EXPECT_EQ(prompter.prompts[0].message.text,
            "The photo did not pass filename validation and has not been downloaded.");
  EXPECT_TRUE(std::filesystem::is_empty(photoFolder));

  // The rename is answered to the "ui" surface that sent it.
  actions.setPhoto(heard.takenPhotos[0]);
  prompter.answerText("STILL_BAD.jpg");
  actions.photoRename();
  ASSERT_TRUE(tickUntil([this] { return prompter.prompts.size() == 3; }));
  EXPECT_TRUE(prompter.prompts[1].isText);
  EXPECT_EQ(prompter.prompts[2].message.text, "The photo did not pass filename validation and has not been renamed.");
}
