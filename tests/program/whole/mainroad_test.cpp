// The main road as a photographer takes it, on a real X display: the
// program starts with four simulated Canon cameras, the user connects them
// all from the camera dock, shoots them all with its Shoot button, then one
// of them with the T key, and finds every photo on disk under its name,
// while the status bar tells how many cameras are ready.

#include "program_fixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCryptographicHash>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <filesystem>
#include <set>

#include "tethra/ui/mainwidget.h"
#include "tethra/ui/mainwindow.h"
#include "tethra/ui/panels/cameracontrols.h"
#include "tethra/ui/statusbarwidget.h"
#include "vekt/weft/weft.h"

using namespace vekt;
using program_test::cameras_with;
using program_test::ProgramTest;
using program_test::saved_photos;

namespace {

constexpr int kCameras = 4;

// An oracle of our own for the checksum the program recorded.
std::string sha1_of_file(const char* path) {
  QFile file(QString::fromUtf8(path));
  if (!file.open(QIODevice::ReadOnly)) return std::string();
  return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1).toHex().toStdString();
}

using MainRoad = ProgramTest;

}  // namespace

TEST_F(MainRoad, FourSimulatedCamerasConnectedAndShotThroughTheWindow) {
  ::setenv("TETHRA_SIMULATED_EOS", std::to_string(kCameras).c_str(), 1);
  int code = runProgram({"tethra"}, [&] {
    tethra::MainWindow* window = app->mainWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    tethra::CameraControls* dock = window->cameraControls();
    auto* statusText = window->mainWidget()->statusBar()->findChild<QLabel*>("labelStatusText");
    auto status = [statusText] { return statusText->text().toStdString(); };
    auto* list = dock->findChild<QComboBox*>("comboCameraList");

    // Found at start, not connected yet.
    ASSERT_TRUE(waitUntil([&] { return list->count() == kCameras && status() == "0 of 4 ready"; })) << status();
    EXPECT_EQ(cameras_with(WEFT_CAMERA_Disconnected), kCameras);

    // All of them at once: Multiple (clicked on its box), then Connect.
    auto* multiple = dock->findChild<QCheckBox*>("checkMultiple");
    auto clickBox = [multiple] { QTest::mouseClick(multiple, Qt::LeftButton, {}, QPoint(8, multiple->height() / 2)); };
    clickBox();
    ASSERT_TRUE(multiple->isChecked());
    QTest::mouseClick(dock->findChild<QPushButton*>("buttonConnect"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return status() == "4 ready"; })) << status();
    EXPECT_EQ(cameras_with(WEFT_CAMERA_Ready), kCameras);

    // The dock's Shoot fires every camera; the status bar says so while it
    // waits. The cameras keep their images until the test has seen it: on a
    // busy machine the shots could otherwise end between two ticks.
    auto* shoot = dock->findChild<QPushButton*>("buttonShoot");
    ASSERT_TRUE(shoot->isEnabled());
    eds_sim_hold_captures(true);
    QTest::mouseClick(shoot, Qt::LeftButton);
    EXPECT_EQ(status(), "4 ready") << "the status follows on the next tick";
    bool sawBusy = waitUntil([&] { return status() == "Busy"; });
    eds_sim_hold_captures(false);
    EXPECT_TRUE(sawBusy) << status();
    ASSERT_TRUE(waitUntil([&] { return saved_photos().size() == (size_t)kCameras; }));
    ASSERT_TRUE(waitUntil([&] { return status() == "4 ready"; })) << status();

    // One camera alone, by the T key.
    clickBox();
    ASSERT_FALSE(multiple->isChecked());
    list->setCurrentIndex(2);
    weftcamera_t* chosen = dock->shownCamera();
    ASSERT_NE(chosen, nullptr);
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QTest::keyClick(window, Qt::Key_T);
    ASSERT_TRUE(waitUntil([] { return saved_photos().size() == (size_t)kCameras + 1; }));
    ASSERT_TRUE(waitUntil([&] { return status() == "4 ready"; })) << status();

    // Every photo on disk, whole, under its own name; the last one of the chosen camera.
    std::vector<const weftphoto_t*> photos = saved_photos();
    std::set<std::string> names;
    std::set<const weftcamera_t*> shooters;
    for (const weftphoto_t* photo : photos) {
      SCOPED_TRACE(photo->computed_name.text);
      const char* path = photo->local_path.full.text;
      ASSERT_TRUE(std::filesystem::exists(path));
      EXPECT_EQ(std::filesystem::path(path).parent_path(), std::filesystem::path(photoFolder));
      EXPECT_GT(std::filesystem::file_size(path), 0u);
      EXPECT_EQ(sha1_of_file(path), std::string(photo->local_sha1.text));
      names.insert(std::filesystem::path(path).filename().string());
      shooters.insert(photo->camera);
    }
    EXPECT_EQ(names.size(), photos.size()) << "no photo over another";
    EXPECT_EQ(shooters.size(), (size_t)kCameras);
    EXPECT_EQ(photos.back()->camera, chosen);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(photoFolder), std::filesystem::directory_iterator()),
              kCameras + 1);
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(errorDialogs, 0);
  EXPECT_TRUE(prompter.prompts.empty()) << prompter.prompts.front().message.text.toStdString();
}
