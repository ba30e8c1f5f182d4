// The camera controls panel on the weft layer: it follows the camera it
// shows through property changes without sending them back, shows each of
// two identical bodies with its own values, keeps a lost camera shown,
// enables its controls by the camera's state, and works with the dock
// hidden.

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QRegularExpression>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QWheelEvent>

#include <memory>

#include "tables/tables_fixture.h"
#include "tethra/logic/actions.h"
#include "tethra/logic/appoptions.h"
#include "tethra/ui/panels/cameracontrols.h"
#include "tethra/models/cameraweftmodel.h"
#include "tethra/models/wefttablemodel.h"
#include "vekt/camera/camerarequest.h"

using namespace vekt;
using tables_test::TablesTest;

namespace {

constexpr int32_t kAperture = 0;  // the camera layer's type, also the weft slot

std::vector<std::string> items_of(const QComboBox* combo) {
  std::vector<std::string> out;
  for (int i = 0; i < combo->count(); ++i) out.push_back(combo->itemText(i).toStdString());
  return out;
}

class CameraControlsTest : public TablesTest {
 protected:
  void SetUp() override {
    TablesTest::SetUp();
    tethra::app_options()->showMismatchWarning = true;
    model = std::make_unique<CameraWeftModel>(nullptr);
  }
  void TearDown() override {
    panel.reset();
    model.reset();
    TablesTest::TearDown();
  }
  tethra::CameraControls* make() {
    panel = std::make_unique<tethra::CameraControls>(model.get(), actions, nullptr);
    return panel.get();
  }
  template <typename W>
  W* child(const char* name) {
    W* found = panel->findChild<W*>(name);
    EXPECT_NE(found, nullptr) << name;
    return found;
  }
  QComboBox* aperture() { return child<QComboBox>("comboAperture"); }
  QComboBox* list() { return child<QComboBox>("comboCameraList"); }
  // A property as the camera layer reports it, with its own value and range
  // serials: a new list without a new value, as a camera sends when its
  // lens changes.
  void tickSerials(const camera_t& entry, int64_t valueIndex, std::vector<const char*> names, int32_t valueSerial,
                   int32_t rangeSerial) {
    vector_t<stringid_t> list;
    for (const char* n : names) detail::vector_push(&list, hold(n));
    camerasetting_t setting;
    setting.valueIndex = valueIndex;
    setting.isWriteable = true;
    setting.valueChangeCount = valueSerial;
    setting.rangeChangeCount = rangeSerial;
    processor.broadcast(cameraevent_build_property(processor.builder(), camera_key(&entry), kAperture, setting, &list));
    vector_free(&list);
    weft_update();
  }
  int setPropertyRequests() const { return processor.count(CAMERA_REQUEST_SetProperty); }
  void selectListed(const std::string& name) {
    int row = list()->findText(QString::fromStdString(name));
    ASSERT_GE(row, 0) << name;
    list()->setCurrentIndex(row);
  }

  std::unique_ptr<CameraWeftModel> model;
  std::unique_ptr<tethra::CameraControls> panel;
};

}  // namespace

TEST_F(CameraControlsTest, FollowsItsCameraThroughPropertyChangesAndSendsOnlyTheUsersChoice) {
  tickProperty(left, kAperture, 1, true, {"f/2.8", "f/4", "f/5.6"});
  make();
  EXPECT_EQ(panel->shownCamera(), camera);
  EXPECT_EQ(list()->currentText().toStdString(), "Left");
  EXPECT_EQ(items_of(aperture()), (std::vector<std::string>{"f/2.8", "f/4", "f/5.6"}));
  EXPECT_EQ(aperture()->currentText().toStdString(), "f/4");
  EXPECT_TRUE(aperture()->isEnabled());

  // Changed on the camera body: the box follows and sends nothing back.
  tickProperty(left, kAperture, 2, true, {"f/2.8", "f/4", "f/5.6"});
  EXPECT_EQ(aperture()->currentText().toStdString(), "f/5.6");
  tickProperty(left, kAperture, 2, false, {"f/2.8", "f/4", "f/5.6"});
  EXPECT_FALSE(aperture()->isEnabled()) << "a setting the camera does not let change";
  EXPECT_EQ(setPropertyRequests(), 0);

  // The user's choice is sent, once.
  tickProperty(left, kAperture, 2, true, {"f/2.8", "f/4", "f/5.6"});
  aperture()->setFocus();
  QTest::keyClick(aperture(), Qt::Key_Up);
  ASSERT_EQ(setPropertyRequests(), 1);
  EXPECT_NE(processor.texts().back().find("f/4"), std::string::npos) << processor.texts().back();

  // A new list keeps the camera's value selected, though the value itself did not move.
  tickSerials(left, 2, {"f/2.8", "f/4", "f/5.6"}, 100, 100);
  const uint32_t valueChanges = camera->properties[kAperture].value_changes[1];
  tickSerials(left, 2, {"f/1.8", "f/2", "f/2.8", "f/4"}, 100, 101);
  ASSERT_EQ(camera->properties[kAperture].value_changes[1], valueChanges) << "only the list moved";
  EXPECT_EQ(items_of(aperture()), (std::vector<std::string>{"f/1.8", "f/2", "f/2.8", "f/4"}));
  EXPECT_EQ(aperture()->currentText().toStdString(), "f/2.8");
  EXPECT_EQ(setPropertyRequests(), 1);
}

TEST_F(CameraControlsTest, TwoIdenticalBodiesEachShowTheirOwnValues) {
  camera_t right = cameraEntry(6, 1, "SN43", "Right");
  tickCameras({left, right});
  // One change each: both cameras carry the same change counters.
  tickProperty(left, kAperture, 0, true, {"f/2.8", "f/4", "f/5.6"});
  tickProperty(right, kAperture, 2, true, {"f/2.8", "f/4", "f/5.6"});
  make();
  selectListed("Left");
  EXPECT_EQ(aperture()->currentText().toStdString(), "f/2.8");
  selectListed("Right");
  EXPECT_EQ(std::string(panel->shownCamera()->name.text), "Right");
  EXPECT_EQ(aperture()->currentText().toStdString(), "f/5.6");
  selectListed("Left");
  EXPECT_EQ(aperture()->currentText().toStdString(), "f/2.8");
  EXPECT_EQ(setPropertyRequests(), 0);
}

TEST_F(CameraControlsTest, ALostCameraStaysShownUntilTheUserPicksAnother) {
  camera_t right = cameraEntry(6, 1, "SN43", "Right");
  tickCameras({left, right});
  make();
  selectListed("Left");
  ASSERT_EQ(panel->shownCamera(), camera);

  // Unplugged: the panel goes on showing it, as lost, with nothing to press.
  tickCameras({right});
  ASSERT_EQ(camera->status, WEFT_CAMERA_Lost);
  EXPECT_EQ(panel->shownCamera(), camera);
  EXPECT_EQ(list()->currentText().toStdString(), "Left");
  EXPECT_EQ(list()->count(), 2);
  EXPECT_FALSE(child<QPushButton>("buttonShoot")->isEnabled());
  EXPECT_FALSE(child<QPushButton>("buttonDisconnect")->isEnabled());
  EXPECT_TRUE(child<QPushButton>("buttonConnect")->isEnabled()) << "another camera is present";
  EXPECT_EQ(aperture()->count(), 0);

  // Once the user chose the other one, the lost camera leaves the list.
  selectListed("Right");
  EXPECT_EQ(std::string(panel->shownCamera()->name.text), "Right");
  EXPECT_EQ(list()->count(), 1);
  EXPECT_TRUE(child<QPushButton>("buttonShoot")->isEnabled());
}

TEST_F(CameraControlsTest, ControlsFollowTheCameraStateEvenWithTheDockHidden) {
  struct Case {
    const char* what;
    bool connected, mirrorLockup, bulb, autofocus, video, recording;
    bool shoot, focus, videoButton, bulbRow;
    const char* videoText;
  } cases[] = {
      {"disconnected", false, false, true, true, true, true, false, false, false, false, "Video"},
      {"connected", true, false, false, false, false, false, true, false, false, false, "Video"},
      {"mirror lock-up", true, true, false, true, false, false, false, true, false, false, "Video"},
      {"bulb", true, false, true, false, false, false, true, false, false, true, "Video"},
      {"recording video", true, false, false, false, true, true, true, false, true, false, "STOP Video"},
  };
  make();  // never shown, as in a hidden dock: isVisible is false for every control
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    camera_t entry = cameraEntry(5, 0, "SN42", "Left", c.connected);
    entry.isMirrorLockupEnabled = c.mirrorLockup;
    entry.isBulbEnabled = c.bulb;
    entry.isAutofocusSupported = c.autofocus;
    entry.isVideoSupported = c.video;
    entry.isVideoEnabled = c.recording;
    tickCameras({entry});
    EXPECT_EQ(child<QPushButton>("buttonShoot")->isEnabled(), c.shoot);
    EXPECT_EQ(child<QPushButton>("buttonAutofocus")->isEnabled(), c.focus);
    EXPECT_EQ(child<QPushButton>("buttonVideo")->isEnabled(), c.videoButton);
    EXPECT_EQ(child<QPushButton>("buttonVideo")->text().toStdString(), c.videoText);
    EXPECT_EQ(child<QPushButton>("buttonVideo")->isChecked(), c.connected && c.recording);
    EXPECT_EQ(child<QDoubleSpinBox>("spinBulbTimer")->isHidden(), !c.bulbRow);
    EXPECT_EQ(child<QLabel>("labelBulbTimer")->isHidden(), !c.bulbRow);
    EXPECT_EQ(child<QPushButton>("buttonConnect")->isEnabled(), !c.connected);
    EXPECT_EQ(child<QPushButton>("buttonDisconnect")->isEnabled(), c.connected);
  }
  // Multiple mode: the list is off, Connect stays on while any camera is present.
  child<QCheckBox>("checkMultiple")->setChecked(true);
  EXPECT_TRUE(actions->isMultiMode());
  EXPECT_FALSE(list()->isEnabled());
  EXPECT_TRUE(child<QPushButton>("buttonConnect")->isEnabled());
  EXPECT_TRUE(child<QPushButton>("buttonDisconnect")->isEnabled());
}

TEST_F(CameraControlsTest, PowerIconByBatteryLevel) {
  struct Case {
    float level;  // as the camera layer reports it
    bool connected;
    int icon;
    const char* text;
  } cases[] = {
      {2.0f, true, ICON_BATTERY_PLUG, "A/C"},      {0.905f, true, ICON_BATTERY_FULL, "90 %"},
      {0.895f, true, ICON_BATTERY, "89 %"},        {0.355f, true, ICON_BATTERY, "35 %"},
      {0.345f, true, ICON_BATTERY_LOW, "34 %"},    {0.105f, true, ICON_BATTERY_LOW, "10 %"},
      {0.095f, true, ICON_BATTERY_EMPTY, "9 %"},   {-1.0f, true, ICON_BATTERY_EXCLAMATION, "?"},
      {0.5f, false, ICON_BATTERY_EXCLAMATION, ""},
  };
  make();
  QLabel* icon = child<QLabel>("labelBatteryIcon");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    camera_t entry = cameraEntry(5, 0, "SN42", "Left", c.connected);
    entry.batteryLevel = c.level;
    tickCameras({entry});
    ASSERT_NE(app_pixmap(c.icon), nullptr);
    EXPECT_EQ(icon->pixmap(Qt::ReturnByValue).cacheKey(), app_pixmap(c.icon)->cacheKey());
    EXPECT_EQ(child<QLabel>("labelBatteryText")->text().toStdString(), c.text);
  }
}

TEST_F(CameraControlsTest, MismatchWarningsFollowTheFlagsOnlyWhileTheOptionIsOn) {
  make();  // never shown
  QLabel* liveview = child<QLabel>("warningLiveview");
  QLabel* iso = child<QLabel>("warningISO");
  QLabel* focusMode = child<QLabel>("warningFocusMode");
  EXPECT_TRUE(liveview->isHidden() && iso->isHidden() && focusMode->isHidden());

  weftwarnings_t flags;
  flags.liveview_mismatch = true;
  flags.property_mismatch[WEFT_PROPERTY_FocusMode] = true;
  flags.low_battery = flags.camera_lost = flags.batch_mismatch = true;  // not shown here
  panel->warningsUpdated(&flags);
  EXPECT_FALSE(liveview->isHidden());
  EXPECT_FALSE(focusMode->isHidden());
  EXPECT_TRUE(iso->isHidden());
  EXPECT_TRUE(child<QLabel>("warningDriveMode")->isHidden()) << "FocusMode and DriveMode are not swapped here";

  tethra::app_options()->showMismatchWarning = false;
  panel->warningsUpdated(&flags);
  for (QLabel* label : panel->findChildren<QLabel*>(QRegularExpression("^warning")))
    EXPECT_TRUE(label->isHidden()) << label->objectName().toStdString();
}

TEST_F(CameraControlsTest, KeysAndWheelReachOnlyWhatTheUserMeans) {
  tickProperty(left, kAperture, 1, true, {"f/2.8", "f/4", "f/5.6"});
  make();
  // A rate is sent when typed in full, not digit by digit.
  EXPECT_FALSE(panel->liveviewFpsBox()->keyboardTracking());
  EXPECT_FALSE(panel->videoFpsBox()->keyboardTracking());

  // The wheel over a box that has not the focus changes nothing; once the
  // user gave it the focus (the A key does), the wheel works it.
  app->installEventFilter(app);
  panel->show();
  ASSERT_EQ(aperture()->focusPolicy(), Qt::StrongFocus);
  auto wheel = [&](QWidget* target) {
    QWheelEvent event(QPointF(5, 5), QPointF(5, 5), QPoint(0, 0), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &event);
  };
  wheel(aperture());
  EXPECT_EQ(aperture()->currentText().toStdString(), "f/4");
  panel->activateWindow();
  QApplication::setActiveWindow(panel.get());
  panel->selectAperture();
  ASSERT_TRUE(aperture()->hasFocus());
  wheel(aperture());
  EXPECT_EQ(aperture()->currentText().toStdString(), "f/5.6");
  app->removeEventFilter(app);
}

TEST_F(CameraControlsTest, ButtonsActOnTheShownCamera) {
  make();
  QTest::mouseClick(child<QPushButton>("buttonShoot"), Qt::LeftButton);
  QTest::mouseClick(child<QPushButton>("buttonDetect"), Qt::LeftButton);
  EXPECT_EQ(processor.count(CAMERA_REQUEST_TakePhoto), 1);
  EXPECT_EQ(processor.count(CAMERA_REQUEST_DetectCameras), 1);
  // The bulb time starts at 5 s and goes with the shot.
  ASSERT_FALSE(processor.texts().empty());
  EXPECT_EQ(weft_layer()->bulb_timer_ms, 5000u);
}

// The liveview group follows the shown camera (its switches, the focus
// buttons, the settings pop-up and the two frame rates) without a refresh
// ever sending a value back; only what the user does reaches the camera.
TEST_F(CameraControlsTest, LiveviewGroupFollowsTheCameraAndSendsOnlyWhatTheUserDoes) {
  struct Case {
    const char* what;
    bool connected, supported, on, zoom, dofSupported, dof;
    int32_t fps, videoFps;
    bool liveviewBox, zoomBox, dofBox, controls;  // enabled: the three boxes, the pop-up and focus buttons
  } cases[] = {
      {"not supported", true, false, false, false, false, false, 20, 20, false, false, false, false},
      {"supported, off", true, true, false, false, true, false, 20, 20, true, false, false, false},
      {"on at other rates", true, true, true, false, true, false, 12, 25, true, true, true, true},
      {"zoomed with depth of field", true, true, true, true, true, true, 30, 5, true, true, true, true},
      {"on without depth of field", true, true, true, false, false, false, 7, 8, true, true, false, true},
      {"disconnected", false, true, true, true, true, true, 15, 15, false, false, false, false},
      {"back", true, true, true, true, true, true, 24, 30, true, true, true, true},
  };
  make();
  QCheckBox* liveview = child<QCheckBox>("checkLiveview");
  QCheckBox* zoom = child<QCheckBox>("checkZoom");
  QCheckBox* dof = child<QCheckBox>("checkDOF");
  QPushButton* settings = child<QPushButton>("buttonLiveviewSettings");
  const char* const focusNames[] = {"buttonFocusNear1", "buttonFocusNear2", "buttonFocusNear3",
                                    "buttonFocusFar1",  "buttonFocusFar2",  "buttonFocusFar3"};
  int32_t changes = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    camera_t entry = cameraEntry(5, 0, "SN42", "Left", c.connected);
    entry.isLiveviewSupported = c.supported;
    entry.isLiveviewEnabled = c.on;
    entry.isLiveviewZoomEnabled = c.zoom;
    entry.isDofSupported = c.dofSupported;
    entry.isDofEnabled = c.dof;
    entry.liveviewFPS = c.fps;
    entry.videoFPS = c.videoFps;
    entry.changeCount = ++changes;  // the camera layer's mark that its liveview state moved
    processor.requests.clear();
    tickCameras({entry});
    EXPECT_EQ(liveview->isEnabled(), c.liveviewBox);
    EXPECT_EQ(zoom->isEnabled(), c.zoomBox);
    EXPECT_EQ(dof->isEnabled(), c.dofBox);
    EXPECT_EQ(settings->isEnabled(), c.controls);
    for (const char* name : focusNames) EXPECT_EQ(child<QPushButton>(name)->isEnabled(), c.controls) << name;
    EXPECT_EQ(liveview->isChecked(), c.connected && c.on);
    EXPECT_EQ(zoom->isChecked(), c.connected && c.zoom);
    EXPECT_EQ(dof->isChecked(), c.connected && c.dof);
    EXPECT_EQ(panel->liveviewFpsBox()->value(), c.connected ? c.fps : 0);
    EXPECT_EQ(panel->videoFpsBox()->value(), c.connected ? c.videoFps : 0);
    EXPECT_EQ(requestTexts(), std::vector<std::string>{}) << "a refresh sends nothing back to the camera";
  }

  // What the user does goes to the shown camera, once each.
  processor.requests.clear();
  QTest::mouseClick(liveview, Qt::LeftButton);
  QTest::mouseClick(zoom, Qt::LeftButton);
  QTest::mouseClick(dof, Qt::LeftButton);
  for (const char* name : focusNames) QTest::mouseClick(child<QPushButton>(name), Qt::LeftButton);
  panel->liveviewFpsBox()->setValue(10);
  panel->videoFpsBox()->setValue(3);
  EXPECT_EQ(requestTexts(), (std::vector<std::string>{
                                "EnableLiveview key=5 off",
                                "LiveviewZoom key=5 off",
                                "EnableDof key=5 off",
                                // Near 1 to 3, then Far 1 to 3, as the camera layer counts the steps
                                "LiveviewFocus key=5 step=1",
                                "LiveviewFocus key=5 step=2",
                                "LiveviewFocus key=5 step=3",
                                "LiveviewFocus key=5 step=-1",
                                "LiveviewFocus key=5 step=-2",
                                "LiveviewFocus key=5 step=-3",
                                "LiveviewFPS key=5 fps=10/-1",
                                "LiveviewFPS key=5 fps=-1/3",
                            }));
}
