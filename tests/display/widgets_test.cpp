// The widgets around a Display: the slider action's arithmetic, the
// options panel's round trip through the options, the display widget's
// toolbar pulled into the Display each frame, the GL widget's signals and
// failure boxes, and the overlay's status text on the driven clock.

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QToolButton>

#include "display/display_fixture.h"
#include "tethra/display/displaymath.h"
#include "tethra/display/displayoptionswidget.h"
#include "tethra/display/displayoverlay.h"
#include "tethra/display/displaywidget.h"
#include "tethra/display/glwidget.h"
#include "tethra/display/inputhandler.h"
#include "tethra/display/slideraction.h"
#include "tethra/logic/actions.h"
#include "tethra/logic/appoptions.h"
#include "tethra/models/weftproxymodel.h"
#include "ui_displayoptionswidget.h"
#include "ui_displaywidget.h"

namespace display_test {
namespace {

TEST(SliderAction, HundredStepsOverAnyRange) {
  app_test::test_app();  // widgets need the application object
  struct Case {
    float min, max;
    int position;
    float value;
    const char* label;
    int signalled;
  } cases[] = {{0, 1, 100, 1.0f, "1.00", 1}, {0, 1, 37, 0.37f, "0.37", 0}, {0, 4, 25, 1.0f, "1.00", 1},
               {0, 4, 100, 4.0f, "4.00", 4}, {0, 4, 99, 3.96f, "3.96", 3}, {-1, 1, -50, -1.0f, "-1.00", -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.min << ".." << c.max << " at " << c.position);
    SliderAction slider(nullptr);
    slider.setRange(c.min, c.max);
    QSignalSpy changed(&slider, &SliderAction::valueChanged);
    QSlider* bar = slider.slider();
    bar->setValue(c.position == bar->minimum() ? bar->maximum() : bar->minimum());  // a move, so the signal comes
    slider.slider()->setValue(c.position);
    EXPECT_FLOAT_EQ(slider.value(), c.value);
    EXPECT_EQ(slider.valueLabel()->text().toStdString(), c.label);
    ASSERT_GE(changed.count(), 1);
    EXPECT_EQ(changed.last()[0].toInt(), c.signalled);
  }
  SliderAction slider(nullptr);
  EXPECT_EQ(slider.valueLabel()->text().toStdString(), "1.00");
  EXPECT_FLOAT_EQ(slider.value(), 1.0f);
  slider.setRange(0, 4);
  EXPECT_EQ(slider.slider()->maximum(), 100);
  slider.setValue(1);
  EXPECT_EQ(slider.slider()->value(), 25);
  slider.setRange(2, 2);  // no range: kept as it was
  EXPECT_FLOAT_EQ(slider.scale(), 25.0f);
  EXPECT_TRUE(slider.titleLabel()->isHidden());
  slider.setText("Liveview Brightness");
  EXPECT_FALSE(slider.titleLabel()->isHidden());
}

// The colour dialog answered by the test.
class AnsweredOptionsWidget : public DisplayOptionsWidget {
 public:
  using DisplayOptionsWidget::DisplayOptionsWidget;
  bool answer = false;
  QColor colour;
  QColor asked;
  QString title;

 protected:
  bool chooseColour(const QColor& initial, const QString& t, QColor* chosen) override {
    asked = initial;
    title = t;
    if (answer) *chosen = colour;
    return answer;
  }
};

TEST_F(DisplayTest, OptionsPanelStartsFromTheOptionsAndWritesThemBack) {
  options_t& o = *app_options();
  o.cellPadding = 35;
  o.reviewTime = 7;
  o.gridRows = 12;
  o.gridColumns = 600;
  o.liveviewWheel = true;
  o.fadeBetweenLoads = false;
  o.backgroundColour = colour_t{0, 0.5f, 0, 1};
  Display* d = makeDisplay();
  auto* panel = new AnsweredOptionsWidget(d, nullptr);
  Ui::DisplayOptionsWidget* ui = panel->form();
  EXPECT_EQ(ui->spin_cellPadding->value(), 20);  // the spin box shows its range
  EXPECT_EQ(d->cellPadding, 35);                 // the field keeps the option
  EXPECT_EQ(ui->spin_gridColumns->value(), 600);  // the columns range is the rows'
  EXPECT_EQ(ui->spin_gridColumns->maximum(), ui->spin_gridRows->maximum());
  EXPECT_EQ(d->reviewTime, 7);
  EXPECT_TRUE(d->liveviewWheel);
  EXPECT_FALSE(d->fadeBetweenLoads);
  EXPECT_EQ(ui->button_backgroundColour->styleSheet().toStdString(), "background-color: #008000");
  frame(d);
  EXPECT_FLOAT_EQ(d->cellScale, 0.8f);  // 35 held to 20 where it is used

  ui->spin_gridRows->setValue(3);
  EXPECT_EQ(d->gridRows, 3);
  ui->check_liveviewWheel->setChecked(false);
  EXPECT_FALSE(d->liveviewWheel);

  // The dialog starts from the colour in use; a pick changes colour and button.
  panel->answer = true;
  panel->colour = QColor(255, 0, 0);
  ui->button_backgroundColour->click();
  EXPECT_EQ(panel->asked.name().toStdString(), "#008000");
  EXPECT_EQ(panel->title.toStdString(), "Choose the colour for the display background");
  EXPECT_EQ(ui->button_backgroundColour->styleSheet().toStdString(), "background-color: #ff0000");
  EXPECT_FLOAT_EQ(d->backgroundColour.r, 1);
  EXPECT_FLOAT_EQ(d->backgroundColour.g, 0);
  fakegl::fake().logging = true;
  frame(d);
  EXPECT_TRUE(fakegl::fake().has("glClearColor(1, 0, 0, 1)"));
  fakegl::fake().logging = false;

  panel->answer = false;  // cancelled: nothing changes
  ui->button_gridColour->click();
  EXPECT_EQ(panel->title.toStdString(), "Choose the colour for display grid");
  EXPECT_EQ(ui->button_gridColour->styleSheet().toStdString(), "background-color: #ffffff");
  EXPECT_FLOAT_EQ(d->gridColour.g, 1);

  delete panel;
  EXPECT_EQ(o.gridRows, 3);
  EXPECT_EQ(o.cellPadding, 20);  // the spin box's value once it was written
  EXPECT_FALSE(o.liveviewWheel);
  EXPECT_FLOAT_EQ(o.backgroundColour.r, 1);
  EXPECT_EQ(o.gridColumns, 600);
}

TEST_F(DisplayTest, OptionsPanelUntouchedGivesTheOptionsBackAsTheyWere) {
  app_options()->cellPadding = 35;
  Display* d = makeDisplay();
  delete new DisplayOptionsWidget(d, nullptr);
  EXPECT_EQ(app_options()->cellPadding, 35);
}

// The display widget, headless: its GL area cannot draw, so frames are
// handed to it on the fake device as the GL widget would.
class DisplayWidgetTest : public DisplayTest {
 protected:
  void SetUp() override {
    DisplayTest::SetUp();
    // Real time: the widgets go at the end of each test, and their clients
    // wait for the replies on their way.
    clock_drive_stop();
    GLWidget::resetProcessState(0);  // no OpenGL here, whatever the machine has
    string_assign_cstr(&app_options()->defaultDisplayMode, "Multiple Cameras");
    app_options()->showGrid = true;
    app_options()->showLabels = false;
    app_options()->showHistogram = true;
    app_options()->showHighlights = false;
  }
  void TearDown() override {
    GLWidget::resetProcessState();
    DisplayTest::TearDown();
  }
  void paint(DisplayWidget& w) { w.handleRender(*device); }
  displaymode_t mode(DisplayWidget& w) { return w.form()->comboMode->currentData().value<displaymode_t>(); }
};

class AnsweredDisplayWidget : public DisplayWidget {
 public:
  using DisplayWidget::DisplayWidget;
  QStringList answers;
  int asked = 0;
  QString startFolder;

 protected:
  QString chooseBackgroundFile(const QString& start) override {
    ++asked;
    startFolder = start;
    return answers.isEmpty() ? QString() : answers.takeFirst();
  }
};

TEST_F(DisplayWidgetTest, ToolbarStateReachesTheDisplayEveryFrame) {
  std::vector<weftcamera_t*> cams = listCameras(3);
  AnsweredDisplayWidget w(context(), nullptr);
  Ui::DisplayWidget* ui = w.form();
  Display* d = w.display();
  EXPECT_EQ(ui->comboMode->count(), DISPLAYMODE_COUNT);
  EXPECT_EQ(ui->comboMode->currentText().toStdString(), "Multiple Cameras");
  EXPECT_TRUE(ui->buttonGrid->isChecked());
  EXPECT_FALSE(ui->buttonLabels->isChecked());
  EXPECT_TRUE(ui->comboCamera->isHidden());
  EXPECT_FALSE(ui->buttonScanBarcode->isEnabled());  // no scanner installed
  EXPECT_EQ(d->cameraMenu, w.cameraMenu());
  EXPECT_EQ(w.cameraBoxProxy()->rowCount(), 3);

  w.brightnessSlider()->slider()->setValue(50);
  w.transparencySlider()->slider()->setValue(40);
  ui->buttonHistogram->setChecked(false);
  paint(w);
  EXPECT_EQ(d->displayMode, DISPLAYMODE_MultipleCameras);
  EXPECT_FLOAT_EQ(d->liveviewBrightness, 2.0f);
  EXPECT_FLOAT_EQ(d->liveviewOpacity, 0.4f);
  EXPECT_TRUE(d->showGrid);
  EXPECT_FALSE(d->showLabels);
  EXPECT_FALSE(d->showCellOutlines);
  EXPECT_FALSE(d->showHistogram);
  EXPECT_EQ(d->columns, 2);
  EXPECT_TRUE(ui->buttonHighlights->isEnabled());

  // Fixed Camera shows the camera box, and the Display takes its camera.
  ui->comboMode->setCurrentIndex(DISPLAYMODE_FixedCamera);
  EXPECT_FALSE(ui->comboCamera->isHidden());
  ui->comboCamera->setCurrentIndex(2);
  paint(w);
  EXPECT_EQ(d->currentCamera, cams[2]);
  EXPECT_EQ(d->currentRow, 2);
  ui->comboMode->setCurrentIndex(DISPLAYMODE_RecentPhoto);
  EXPECT_TRUE(ui->comboCamera->isHidden());

  // The view buttons.
  d->zoom = 3;
  d->pan[0] = 4;
  ui->buttonFit->click();
  EXPECT_FLOAT_EQ(d->zoom, d->baseZoom);
  EXPECT_FLOAT_EQ(d->pan[0], 0);
  ui->buttonRotateRight->click();
  EXPECT_EQ(d->orientation, ORIENTATION_ROTATE90);
  ui->buttonRotateLeft->click();
  ui->buttonRotateLeft->click();
  EXPECT_EQ(d->orientation, ORIENTATION_ROTATE270);
  ui->buttonFlip->click();
  EXPECT_TRUE(d->flip);
  ui->buttonZoom->click();
  EXPECT_FALSE(ui->buttonPan->isChecked());
  EXPECT_EQ(w.inputHandler()->defaultMode(), MOUSE_MODE_Zoom);
  ui->buttonPan->click();
  EXPECT_FALSE(ui->buttonZoom->isChecked());
  EXPECT_EQ(w.inputHandler()->defaultMode(), MOUSE_MODE_Pan);
  ui->buttonPan->click();  // the checked one again: both unchecked, the mode stays
  EXPECT_FALSE(ui->buttonPan->isChecked());
  EXPECT_EQ(w.inputHandler()->defaultMode(), MOUSE_MODE_Pan);

  w.resetAction()->trigger();
  EXPECT_FALSE(d->flip);
  EXPECT_EQ(d->orientation, ORIENTATION_NONE);
  EXPECT_FLOAT_EQ(w.brightnessSlider()->value(), 1.0f);
  EXPECT_TRUE(ui->buttonHistogram->isChecked());
  EXPECT_EQ(mode(w), DISPLAYMODE_MultipleCameras);

  // Below OpenGL 2 the highlight button is off.
  device->glMajor = 1;
  paint(w);
  EXPECT_FALSE(ui->buttonHighlights->isEnabled());
  device->glMajor = 2;
  paint(w);
  EXPECT_TRUE(ui->buttonHighlights->isEnabled());
}

TEST_F(DisplayWidgetTest, ViewingAPhotoTurnsToRecentPhotoUnlessTheModeAlreadyShowsItsCamera) {
  std::vector<weftcamera_t*> cams = listCameras(2);
  AnsweredDisplayWidget w(context(), nullptr);
  Ui::DisplayWidget* ui = w.form();
  weftphoto_t* photo = photoOf(cams[1], "view.jpg");
  weftphoto_t* raw = photoOf(cams[1], "view.cr3");
  raw->is_image = false;

  w.handleViewPhoto(raw);
  EXPECT_EQ(mode(w), DISPLAYMODE_MultipleCameras);
  EXPECT_EQ(w.display()->viewPhoto, nullptr);
  w.handleViewPhoto(photo);
  EXPECT_EQ(mode(w), DISPLAYMODE_RecentPhoto);
  EXPECT_EQ(w.display()->viewPhoto, photo);

  ui->comboMode->setCurrentIndex(DISPLAYMODE_ActiveCamera);
  actions->setCamera(cams[1]);
  w.handleViewPhoto(photo);
  EXPECT_EQ(mode(w), DISPLAYMODE_ActiveCamera);
  actions->setCamera(cams[0]);
  w.handleViewPhoto(photo);
  EXPECT_EQ(mode(w), DISPLAYMODE_RecentPhoto);

  ui->comboMode->setCurrentIndex(DISPLAYMODE_FixedCamera);
  ui->comboCamera->setCurrentIndex(1);
  paint(w);
  w.handleViewPhoto(photo);
  EXPECT_EQ(mode(w), DISPLAYMODE_FixedCamera);
}

// 1:1 shows one image pixel on one screen pixel, whatever the cell's
// padding and the image's orientation.
TEST_F(DisplayWidgetTest, OneToOneShowsOneImagePixelPerScreenPixel) {
  std::vector<weftcamera_t*> cams = listCameras(4);
  AnsweredDisplayWidget w(context(), nullptr);
  w.form()->comboMode->setCurrentIndex(DISPLAYMODE_RecentPhoto);  // the first camera's cell at the centre
  Display* d = w.display();
  paint(w);
  struct Case {
    orientation_t orientation;
    int32_t padding;
  } cases[] = {{ORIENTATION_NONE, 10}, {ORIENTATION_ROTATE90, 10}, {ORIENTATION_NONE, 0}, {ORIENTATION_TRANSPOSE, 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "orientation " << c.orientation << ", padding " << c.padding);
    d->cellPadding = c.padding;
    TestImage* photo = image(6000, 4000, c.orientation, "/photos/big.jpg");
    CameraDisplay* cellOf = d->cameraDisplay(cams[0]->header.index);
    cellOf->imageLoaded(photo->get());
    paint(w);
    w.form()->buttonScale->click();
    paint(w);
    EXPECT_NEAR(matrix_screen_scale(cellOf->photoNode.world), 1.0f, 1e-4);
    w.form()->buttonFit->click();
  }
}

TEST_F(DisplayWidgetTest, BackgroundBoxAsksForAFileOnceAndAFailedLoadKeepsTheOldImage) {
  listCameras(1);
  AnsweredDisplayWidget w(context(), nullptr);
  QCheckBox* box = w.backgroundCheck();
  w.answers << QString::fromStdString(photoFolder + "/background.png");
  box->setChecked(true);
  EXPECT_EQ(w.asked, 1);
  EXPECT_TRUE(box->isChecked());
  EXPECT_EQ(w.startFolder.toStdString(), photoFolder);  // no background yet: the photo folder

  // A loaded background whose file still exists needs no dialog.
  const std::string file = photoFolder + "/background.png";
  app_test::write_file(file, "png bytes");
  TestImage* background = image(64, 48, ORIENTATION_NONE, file.c_str());
  w.display()->backgroundImage = background->get();
  box->setChecked(false);
  box->setChecked(true);
  EXPECT_EQ(w.asked, 1);
  w.handleSelectBackground();
  EXPECT_EQ(w.startFolder.toStdString(), file);  // cancelled
  EXPECT_EQ(w.asked, 2);
  EXPECT_EQ(w.display()->backgroundImage, background->get());

  paint(w);
  EXPECT_TRUE(w.display()->showBackground);
  w.display()->backgroundImage = nullptr;  // the fixture's image, not the server's
}

TEST_F(DisplayWidgetTest, DestroyingTheWidgetWritesTheTogglesBack) {
  listCameras(1);
  {
    AnsweredDisplayWidget w(context(), nullptr);
    w.form()->buttonGrid->setChecked(false);
    w.form()->buttonLabels->setChecked(true);
    w.form()->buttonHighlights->setChecked(true);
    w.optionsWidget()->form()->spin_reviewTime->setValue(9);
  }
  EXPECT_FALSE(app_options()->showGrid);
  EXPECT_TRUE(app_options()->showLabels);
  EXPECT_TRUE(app_options()->showHighlights);
  EXPECT_EQ(app_options()->reviewTime, 9);  // from the options panel, gone with the widget
}

TEST_F(DisplayWidgetTest, KeysReachTheInputHandlerAndGoOnToTheParents) {
  listCameras(1);
  AnsweredDisplayWidget w(context(), nullptr);
  QSignalSpy modes(w.inputHandler(), &InputHandler::mouseModeChanged);
  // As the window system sends it: the press of Shift itself reports Shift.
  QKeyEvent shift(QEvent::KeyPress, Qt::Key_Shift, Qt::NoModifier);
  ASSERT_TRUE(shift.modifiers() & Qt::ShiftModifier);
  QCoreApplication::sendEvent(&w, &shift);
  EXPECT_FALSE(shift.isAccepted());
  ASSERT_EQ(modes.count(), 1);
  EXPECT_EQ(modes[0][0].value<mouse_mode_t>(), MOUSE_MODE_Zoom);
  QKeyEvent up(QEvent::KeyRelease, Qt::Key_Shift, Qt::ShiftModifier);
  QCoreApplication::sendEvent(&w, &up);
  EXPECT_EQ(w.inputHandler()->currentMode(), MOUSE_MODE_Pan);
}

TEST_F(DisplayWidgetTest, WithoutOpenGLOneBoxSaysSoForEveryView) {
  listCameras(1);
  AnsweredDisplayWidget first(context(), nullptr);
  AnsweredDisplayWidget second(context(), nullptr);
  const int boxes = first.findChildren<QMessageBox*>().size() + second.findChildren<QMessageBox*>().size();
  EXPECT_EQ(boxes, 1);
  QMessageBox* box = first.glWidget()->findChild<QMessageBox*>();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->windowTitle().toStdString(), "Tethra Error");
  EXPECT_EQ(box->icon(), QMessageBox::Critical);
  EXPECT_NE(box->text().toStdString().find("Unable to initiatise Graphics system."), std::string::npos);
}

// What the GL widget does on its own: the signals, the cursor and the
// device pixels, without a context.
class GLWidgetTest : public DisplayTest {
 protected:
  void SetUp() override {
    DisplayTest::SetUp();
    GLWidget::resetProcessState(0);
  }
  void TearDown() override {
    GLWidget::resetProcessState();
    DisplayTest::TearDown();
  }
};

class StartedGLWidget : public GLWidget {
 public:
  using GLWidget::GLWidget;
  void startDevice() { initializeGL(); }
};

TEST(GLWidgetPixels, PositionsAreDevicePixelsRoundedHalfUp) {
  struct Case {
    QPoint at;
    qreal ratio;
    QPoint device;
  } cases[] = {{{10, 7}, 2.0, {20, 14}}, {{10, 7}, 1.5, {15, 11}}, {{10, 7}, 1.0, {10, 7}}, {{3, 5}, 1.25, {4, 6}}};
  for (const Case& c : cases) EXPECT_EQ(gl_scaled_position(c.at, c.ratio), c.device) << c.ratio;
}

TEST_F(GLWidgetTest, MouseSignalsCursorsAndTheEngineBoxShownOnce) {
  qRegisterMetaType<QMouseEvent*>("QMouseEvent*");
  StartedGLWidget gl(nullptr);
  QSignalSpy positions(&gl, &GLWidget::mousePosition);
  QSignalSpy drags(&gl, &GLWidget::mouseDrag);
  QSignalSpy buttons(&gl, &GLWidget::mouseButton);
  QSignalSpy focus(&gl, &GLWidget::mouseFocus);

  QMouseEvent move(QEvent::MouseMove, QPointF(30, 40), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&gl, &move);
  EXPECT_EQ(positions.count(), 1);
  EXPECT_EQ(drags.count(), 0);
  EXPECT_EQ(gl.lastMousePosition(), QPoint(30, 40));  // moved without a button too

  QMouseEvent down(QEvent::MouseButtonPress, QPointF(35, 42), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&gl, &down);
  ASSERT_EQ(buttons.count(), 1);
  EXPECT_TRUE(buttons[0][2].toBool());
  QMouseEvent drag(QEvent::MouseMove, QPointF(45, 40), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&gl, &drag);
  ASSERT_EQ(drags.count(), 1);
  EXPECT_EQ(drags[0][0].toPoint(), QPoint(10, -2));  // from the press, not the earlier move

  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(&gl, &leave);
  ASSERT_EQ(focus.count(), 1);
  EXPECT_FALSE(focus[0][0].toBool());

  const QCursor* pan = gl.currentCursor();
  ASSERT_NE(pan, nullptr);
  EXPECT_EQ(pan, app->iconSet().panCursor);
  gl.handleMouseMode(MOUSE_MODE_Zoom);
  EXPECT_EQ(gl.currentCursor(), app->iconSet().zoomCursor);
  gl.handleMouseMode(MOUSE_MODE_None);
  EXPECT_EQ(gl.currentCursor(), nullptr);
  EXPECT_EQ(gl.cursor().pixmap().cacheKey(), app->iconSet().zoomCursor->pixmap().cacheKey());  // unchanged

  // A device that cannot start: one box for the process, later ones silent.
  EXPECT_EQ(gl.findChildren<QMessageBox*>().size(), 1);  // the "Graphics system" one
  gl.startDevice();
  EXPECT_EQ(gl.graphicsDevice(), nullptr);
  StartedGLWidget other(nullptr);
  other.startDevice();
  const QList<QMessageBox*> boxes = gl.findChildren<QMessageBox*>() + other.findChildren<QMessageBox*>();
  ASSERT_EQ(boxes.size(), 2);
  int engine = 0;
  for (QMessageBox* b : boxes) engine += b->text().startsWith("Unable to initiatise Graphics engine.");
  EXPECT_EQ(engine, 1);
  gl.handleCheckPoint();  // the profiler runs without a device
  gl.handleUpdateBegin();
  gl.handleUpdateEnd();
  EXPECT_NE(gl.frameProfiler(), nullptr);
}

TEST_F(DisplayTest, StatusTextShowsSevenSecondsAndFadesOverTheLastTwo) {
  holdClock();  // before the display asks "LOAD" for its font: nothing is loaded
  Display* d = makeDisplay();
  DisplayOverlay* overlay = d->overlay();
  EXPECT_EQ(overlay->statusAlpha(), 0.0f);
  overlay->handleStatus("Press ESC to exit full screen");
  EXPECT_FLOAT_EQ(overlay->statusAlpha(), 1.0f);
  EXPECT_FLOAT_EQ(overlay->statusRemaining(), 7000.0f);
  advance(4.0);
  EXPECT_FLOAT_EQ(overlay->statusAlpha(), 1.0f);
  advance(2.0);
  EXPECT_FLOAT_EQ(overlay->statusAlpha(), 0.5f);  // 6000 ms: half
  advance(0.5);
  EXPECT_FLOAT_EQ(overlay->statusAlpha(), 0.25f);
  advance(0.501);
  EXPECT_EQ(overlay->statusAlpha(), 0.0f);  // 7001 ms: gone
  EXPECT_EQ(overlay->statusRemaining(), 0.0f);
  EXPECT_EQ(std::string(overlay->statusText().text), "Press ESC to exit full screen");  // kept, not shown

  overlay->handleStatus("Again");  // a new message restarts the time
  EXPECT_FLOAT_EQ(overlay->statusAlpha(), 1.0f);
  overlay->handleStatus("");
  EXPECT_EQ(overlay->statusAlpha(), 0.0f);
  overlay->handleStatus(nullptr);
  EXPECT_EQ(overlay->statusText().length, 0u);
  EXPECT_EQ(overlay->statusAlpha(), 0.0f);
}

}  // namespace
}  // namespace display_test
