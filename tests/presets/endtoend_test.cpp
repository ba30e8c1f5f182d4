// Naming by barcode on the whole road: a simulated Canon camera shows a
// Code 128 card, the logic saves its photo, the image server loads it, the
// scan finds the code, the photo is renamed by [Z] on disk and the next
// photos carry the code from the camera layer itself. A hostile code never
// takes a photo out of the photo folder.

// First: the simulator's and the graphics headers name fields "slots",
// which Qt defines as a keyword.
#include "platform/edsdk/edsdk_sim.h"
#include "vekt/image/imageserver.h"

#include <gtest/gtest.h>

#include <QStandardItemModel>

#include <filesystem>
#include <string>

#include "logic/logic_fixture.h"
#include "presets_fixture.h"
#include "tethra/logic/actions.h"
#include "tethra/logic/barcode.h"
#include "tethra/logic/camerapresets.h"
#include "tethra/logic/cameradrivers.h"
#include "vekt/core/time.h"

using namespace vekt;
namespace fs = std::filesystem;

namespace {

constexpr int64_t kWallStartUs = 1772366400ll * 1000000;  // 2026-03-01 12:00 UTC

class BarcodeNaming : public logic_test::LogicTest {
 protected:
  void SetUp() override {
    LogicTest::SetUp();
    // What the product's application class starts before the logic.
    tethra::camerapreset_init();
    tethra::barcode_init();
    clock_drive_start(1, kWallStartUs);
    eds_sim_reset();
    camera = eds_sim_camera_add(nullptr);
    ASSERT_GT(camera, 0);
    options().autoConnect = true;
    options().supportCanonEOS = true;
    options().supportPTP = false;
    options().autoScanBarcode = true;
    options().resetSequenceNumOnEdit = true;
    string_assign_cstr(&options().filenameExpression, "[Z]_[S3]");
    tethra::logic_select_camera_drivers(options(), false);
  }
  void TearDown() override {
    if (codecsOpen) service_client_release(&codecs);
    stopLogic();
    tethra::barcode_release();
    tethra::camerapreset_release();
    eds_sim_reset();
    clock_drive_stop();
    LogicTest::TearDown();
  }

  // The logic with its camera ready, and the JPEG decoder on the image
  // server, as the display registers it.
  void start() {
    startLogic();
    ASSERT_TRUE(tickUntil([] { return weft_camera_count() == 1 && weft_camera_at(0)->status == WEFT_CAMERA_Ready; }));
    ASSERT_TRUE(image_client_init(&codecs, this, nullptr, nullptr));
    codecsOpen = true;
    ASSERT_GE(image_client_register_codec(&codecs, imagecodec_jpeg_create), 0);
    ASSERT_TRUE(tickUntil([this] { return codecs.pending == 0; }));
    actions = new tethra::Actions(logic);
    actions->setCamera(weft_camera_at(0));
  }

  // Shoots and waits until the newest photo is saved and its scan answered.
  weftphoto_t* shoot() {
    const int64_t before = weft_photo_count();
    actions->cameraShoot();
    bool done = tickUntil([before] {
      return weft_photo_count() > before && weft_photo_at(before)->location == WEFT_PHOTO_LocalDisk &&
             weft_photo_at(before)->is_scanned && tethra::barcode_jobs_pending() == 0;
    });
    EXPECT_TRUE(done);
    return done ? weft_photo_at(before) : nullptr;
  }

  // Until the photo's file in the photo folder carries the name (the
  // extension is the file's own).
  bool onDiskAs(weftphoto_t* photo, const std::string& stem) {
    return tickUntil([&] {
      const fs::path path(photo->local_path.full.text);
      return path.parent_path() == fs::path(photoFolder) && path.stem() == stem && fs::exists(path);
    });
  }

  QModelIndexList rows(std::vector<weftphoto_t*> photos) { return presets_test::photo_rows(&model, photos); }

  int camera = 0;
  QStandardItemModel model;
  image_client_t codecs;
  bool codecsOpen = false;
  tethra::Actions* actions = nullptr;  // a child of the logic
};

}  // namespace

TEST_F(BarcodeNaming, PhotoOfACodeIsNamedByItAndSoAreTheNextOnes) {
  ASSERT_TRUE(eds_sim_camera_set_barcode(camera, "ORB-0042"));
  start();
  weftphoto_t* first = shoot();
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first->barcode.text, "ORB-0042");
  EXPECT_STREQ(options().barcode.text, "ORB-0042");
  EXPECT_STREQ(weft_options()->barcode.text, "ORB-0042");
  EXPECT_TRUE(onDiskAs(first, "ORB-0042_001")) << first->local_path.full.text;

  // The card is put away: the camera layer names the next photo by the code
  // it was given, numbered on from the scanned photo.
  ASSERT_TRUE(eds_sim_camera_set_barcode(camera, nullptr));
  weftphoto_t* second = shoot();
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(onDiskAs(second, "ORB-0042_002")) << second->local_path.full.text;
  EXPECT_EQ(second->barcode.length, 0u);
  EXPECT_EQ(app_test::count_of(logText(), "No barcode found: ORB-0042_002"), 1u);

  // "Scan for barcode" on every photo: each is loaded and scanned again.
  actions->setPhoto(rows({first, second}));
  actions->photoScanBarcode();
  EXPECT_EQ(tethra::barcode_jobs_pending(), 2u);
  ASSERT_TRUE(tickUntil([] { return tethra::barcode_jobs_pending() == 0; }));
  EXPECT_EQ(app_test::count_of(logText(), "Scanned barcode: ORB-0042 - ORB-0042_001"), 2u);
  EXPECT_EQ(app_test::count_of(logText(), "No barcode found: ORB-0042_002"), 2u);
  EXPECT_TRUE(onDiskAs(first, "ORB-0042_001"));
}

TEST_F(BarcodeNaming, HostileCodeNeverTakesAPhotoOutOfItsFolder) {
  ASSERT_TRUE(eds_sim_camera_set_barcode(camera, "../../../tmp/evil\\..name"));
  start();
  weftphoto_t* photo = shoot();
  ASSERT_NE(photo, nullptr);
  EXPECT_STREQ(options().barcode.text, "tmpevilname");
  EXPECT_TRUE(onDiskAs(photo, "tmpevilname_001")) << photo->local_path.full.text;
  // Nothing of the name anywhere else in the home, and nothing below the photo folder.
  for (const auto& e : fs::recursive_directory_iterator(home.path())) {
    if (e.path().filename().string().find("evil") == std::string::npos) continue;
    EXPECT_EQ(e.path().parent_path(), fs::path(photoFolder)) << e.path();
  }
}

// The logic reads the presets file at start and writes it at shutdown; a
// preset deleted in between stays deleted.
TEST_F(BarcodeNaming, LogicLoadsThePresetsAtStartAndSavesThemAtShutdown) {
  const std::string path = home.path() + "/presets/tethra3_presets.json";
  filename_set(&options().presetsFile, strview_make(path.c_str()));
  app_test::write_file(path, "{\"camerapresets\": [{\"name\": \"Keep\", \"iso\": \"100\"}, {\"name\": \"Drop\"}]}");
  start();
  ASSERT_EQ(tethra::camerapreset_count(), 2);
  tethra::camerapreset_delete(tethra::camerapreset_get(1));
  stopLogic();
  const std::string saved = app_test::read_file(path);
  EXPECT_NE(saved.find("\"Keep\""), std::string::npos) << saved;
  EXPECT_EQ(saved.find("\"Drop\""), std::string::npos);
  EXPECT_NE(saved.find("\"iso\": \"100\""), std::string::npos);
}

// A change of the presets reaches the file at the next tick, not only at
// shutdown, so a session that ends without one (killed, a power cut) keeps
// it: a preset made and filled in (as the add dialog does) is one write, a
// setting rewritten another, a deletion a third; ticks without a change
// write nothing.
TEST_F(BarcodeNaming, EveryChangeOfThePresetsIsSavedAtTheNextTick) {
  const std::string path = home.path() + "/presets/tethra3_presets.json";
  filename_set(&options().presetsFile, strview_make(path.c_str()));
  start();
  auto saves = [this] {
    const std::string text = logText();
    int n = 0;
    for (size_t at = text.find("Camera presets saved to: "); at != std::string::npos;
         at = text.find("Camera presets saved to: ", at + 1))
      ++n;
    return n;
  };
  tick(3);
  EXPECT_EQ(saves(), 0) << "nothing changed";
  EXPECT_FALSE(fs::exists(path));

  tethra::camerapreset_t* portrait = tethra::camerapreset_find_or_create(strview_make("Portrait"));
  ASSERT_NE(portrait, nullptr);
  string_assign_cstr(&portrait->settings[tethra::CAMERAPRESET_ISO], "200");
  tethra::camerapreset_updated(portrait);
  tick();
  EXPECT_EQ(saves(), 1);
  std::string saved = app_test::read_file(path);
  EXPECT_NE(saved.find("\"Portrait\""), std::string::npos) << saved;
  EXPECT_NE(saved.find("\"iso\": \"200\""), std::string::npos) << saved;
  tick(3);
  EXPECT_EQ(saves(), 1) << "no change, no write";

  string_assign_cstr(&portrait->settings[tethra::CAMERAPRESET_ISO], "400");
  tethra::camerapreset_updated(portrait);
  tick();
  EXPECT_EQ(saves(), 2);
  EXPECT_NE(app_test::read_file(path).find("\"iso\": \"400\""), std::string::npos);

  tethra::camerapreset_delete(portrait);
  tick();
  EXPECT_EQ(saves(), 3);
  EXPECT_EQ(app_test::read_file(path).find("\"Portrait\""), std::string::npos);
  // The write is the options' atomic one: no temporary file is left beside it.
  for (const auto& entry : fs::directory_iterator(fs::path(path).parent_path()))
    EXPECT_EQ(entry.path().filename(), "tethra3_presets.json") << entry.path();
}
