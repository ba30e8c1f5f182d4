// The liveview in the scene and the input handler over it: frames decoded
// once for the cells on screen and offered to the scan once, sensor
// geometry, picking, hovering and dragging with the position sent to the
// dragged camera alone, the label menus, the gestures and the wheel.

#include <QKeyEvent>
#include <QMouseEvent>
#include <QSignalSpy>

#include "display/display_fixture.h"
#include "display/solid_jpeg.h"
#include "tethra/display/inputhandler.h"
#include "tethra/logic/actions.h"
#include "tethra/logic/appoptions.h"
#include "tethra/ui/contextmenus.h"
#include "vekt/weft/weftliveview.h"

namespace display_test {
namespace {

int g_scans = 0;
std::string g_scannedCamera;
void count_scan(const pixelbuffer_t* pixels, strview_t camera) {
  ASSERT_NE(pixels, nullptr);
  EXPECT_NE(pixels->data, nullptr);
  ++g_scans;
  g_scannedCamera.assign(camera.text, camera.length);
}

class SceneTest : public DisplayTest {
 protected:
  void SetUp() override {
    DisplayTest::SetUp();
    g_scans = 0;
    display_set_scanners(count_scan, nullptr);
  }
  void TearDown() override {
    display_set_scanners(nullptr, nullptr);
    DisplayTest::TearDown();
  }
  // One liveview frame of the camera, handed on by the tick.
  void deliver(weftcamera_t* camera, int w = 320, int h = 240, uint8_t red = 200) {
    std::vector<uint8_t> jpeg = solid_jpeg(w, h, red, 60, 30);
    weft_camera_set_liveview_frame(camera, jpeg.data(), jpeg.size());
    weft_update();
    // The tick refreshed the records from the camera layer's entries, which
    // know nothing of the liveview these tests set up.
    for (auto& [c, zoomable] : live) setLiveview(c, zoomable);
  }
  void liveview(weftcamera_t* camera, bool zoomable) {
    live.emplace_back(camera, zoomable);
    setLiveview(camera, zoomable);
  }
  std::vector<std::pair<weftcamera_t*, bool>> live;

 private:
  void setLiveview(weftcamera_t* camera, bool zoomable) {
    camera->liveview_enabled = true;
    camera->liveview_zoom_enabled = zoomable;
    camera->sensor_width = 6000;
    camera->sensor_height = 4000;
    camera->sensor_left = camera->sensor_bottom = 0;
    camera->sensor_right = 6000;
    camera->sensor_top = 4000;
  }

 protected:
  std::vector<std::string> requestsWith(const std::string& part) {
    std::vector<std::string> out;
    for (const std::string& t : requestTexts())
      if (t.find(part) != std::string::npos) out.push_back(t);
    return out;
  }
};

// A press or release as the GL widget hands it on.
void press(InputHandler& h, QPoint at, Qt::MouseButton button, Qt::MouseButtons held,
           Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QMouseEvent event(QEvent::MouseButtonPress, QPointF(at), button, held, modifiers);
  h.handleMouseButton(&event, at, true);
}
void release(InputHandler& h, QPoint at, Qt::MouseButton button, Qt::MouseButtons left = Qt::NoButton) {
  QMouseEvent event(QEvent::MouseButtonRelease, QPointF(at), button, left, Qt::NoModifier);
  h.handleMouseButton(&event, at, false);
}

const QPoint kCentre(kViewWidth / 2, kViewHeight / 2);

TEST_F(SceneTest, LiveviewFramesAreDecodedOnceAndOfferedToTheScanOnce) {
  weftcamera_t* cam = listCameras(1)[0];
  liveview(cam, false);
  Display* a = makeDisplay();
  Display* b = makeDisplay();
  deliver(cam);
  frame(a);
  frame(b);
  for (Display* d : {a, b}) {
    CameraDisplay* c = cell(d, cam);
    ASSERT_NE(c->liveviewNode.shape.grid, nullptr);
    EXPECT_EQ(c->liveviewNode.shape.grid->view.width, 320);
    EXPECT_TRUE(c->liveviewNode.visible);
    EXPECT_EQ(d->liveviewCamera, cam);
    EXPECT_TRUE(weft_frame_id_equal(c->liveviewNode.lastFrameId, cam->liveview_frame_id));
  }
  EXPECT_EQ(g_scans, 1);
  EXPECT_EQ(g_scannedCamera, "Left");
  frame(a);
  EXPECT_EQ(g_scans, 1);
  deliver(cam);
  frame(b);
  frame(a);
  EXPECT_EQ(g_scans, 2);
}

// A display whose cell for the camera is off screen neither prepares nor
// decodes its frames, so the display that shows them is not starved.
TEST_F(SceneTest, CellsOffScreenLeaveTheFramesToTheDisplaysThatShowThem) {
  std::vector<weftcamera_t*> cams = listCameras(2);
  liveview(cams[1], false);
  Display* elsewhere = makeDisplay();
  elsewhere->displayMode = DISPLAYMODE_FixedCamera;
  elsewhere->currentCamera = cams[0];
  Display* showing = makeDisplay();
  showing->displayMode = DISPLAYMODE_FixedCamera;
  showing->currentCamera = cams[1];
  deliver(cams[1]);
  frame(elsewhere);
  EXPECT_EQ(cell(elsewhere, cams[1])->liveviewNode.shape.primitives, 0u);
  EXPECT_FALSE(weft_frame_id_equal(*weft_liveview_decoded_id(cams[1]), cams[1]->liveview_frame_id));
  EXPECT_EQ(elsewhere->liveviewCamera, nullptr);
  frame(showing);
  EXPECT_NE(cell(showing, cams[1])->liveviewNode.shape.primitives, 0u);
  EXPECT_EQ(showing->liveviewCamera, cams[1]);
  EXPECT_EQ(g_scans, 1);
}

TEST_F(SceneTest, LiveviewFitsTheSensorAndUnusableGeometryFitsTheFrame) {
  weftcamera_t* cam = listCameras(1)[0];
  liveview(cam, false);
  Display* d = makeDisplay();
  deliver(cam, 320, 240);
  frame(d);
  CameraDisplay* c = cell(d, cam);
  // The 3:2 sensor fills the cell's width (1080 on screen); the 4:3 frame
  // is drawn over the whole sensor.
  const rect_t& b = c->liveviewNode.world_bounds;
  EXPECT_NEAR(b.x1 - b.x0, 1080, 1e-2);
  EXPECT_NEAR(b.y1 - b.y0, 720, 1e-2);

  cam->sensor_width = 0;
  cam->sensor_right = std::numeric_limits<float>::quiet_NaN();
  frame(d);
  for (float v : c->liveviewNode.world) EXPECT_TRUE(std::isfinite(v));
  EXPECT_NEAR(b.x1 - b.x0, 1080, 1e-2);  // the frame itself, 4:3, fitted by width
  EXPECT_NEAR(b.y1 - b.y0, 810, 1e-2);
}

// Hovering a zoomable liveview offers the drag; a drag moves it and the
// release asks that camera, and it alone, for the new position.
TEST_F(SceneTest, DraggingALiveviewMovesThatCameraAlone) {
  std::vector<weftcamera_t*> cams = listCameras(2);
  liveview(cams[0], true);
  Display* d = makeDisplay();
  d->displayMode = DISPLAYMODE_FixedCamera;
  d->currentCamera = cams[0];
  deliver(cams[0]);
  frame(d);
  actions->setCamera(cams[1]);  // the application's selection is another camera
  processor.requests.clear();

  InputHandler h(d, nullptr);
  QSignalSpy modes(&h, &InputHandler::mouseModeChanged);
  displaynode_t* node = &cell(d, cams[0])->liveviewNode;
  h.handleMousePosition(kCentre);
  EXPECT_EQ(h.hoverNode(), node);
  EXPECT_TRUE(node->hovered);
  EXPECT_EQ(h.currentMode(), MOUSE_MODE_Drag);
  ASSERT_EQ(modes.count(), 1);
  frame(d);
  EXPECT_FLOAT_EQ(node->shape.colours[SHAPE_COLOUR_TINT][0], 0.8f);  // drawn as hovered

  press(h, kCentre, Qt::LeftButton, Qt::LeftButton);
  EXPECT_EQ(h.dragNode(), node);
  EXPECT_EQ(h.activeMode(), MOUSE_MODE_Drag);
  EXPECT_TRUE(node->dragging);
  h.handleMouseDrag(QPoint(90, -45));
  // Cell units: the view pixels over the cell's scale (0.9 at zoom 1).
  EXPECT_FLOAT_EQ(node->dragOffset[0], 100);
  EXPECT_FLOAT_EQ(node->dragOffset[1], 50);
  frame(d);
  EXPECT_FLOAT_EQ(node->shape.colours[SHAPE_COLOUR_OUTLINE][2], 0.0f);  // yellow while dragged
  EXPECT_TRUE(requestsWith("xy=").empty());

  release(h, kCentre, Qt::LeftButton);
  // (dx / (k sx), dy / (k sy)) with sx = 3.75 and sy = 10 / 3, truncated.
  std::vector<std::string> sent = requestsWith("xy=");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find("key=5 "), std::string::npos) << sent[0];
  EXPECT_NE(sent[0].find("xy=26,-15"), std::string::npos) << sent[0];
  EXPECT_EQ(h.dragNode(), nullptr);
  EXPECT_FALSE(node->dragging);
  EXPECT_EQ(node->dragOffset[0], 0);
  EXPECT_EQ(h.activeMode(), MOUSE_MODE_None);
  EXPECT_EQ(h.currentMode(), MOUSE_MODE_Pan);
}

TEST_F(SceneTest, ASecondButtonDuringADragEndsItAndLeavingEndsTheHover) {
  weftcamera_t* cam = listCameras(1)[0];
  liveview(cam, true);
  Display* d = makeDisplay();
  deliver(cam);
  frame(d);
  processor.requests.clear();
  InputHandler h(d, nullptr);
  displaynode_t* node = &cell(d, cam)->liveviewNode;

  press(h, kCentre, Qt::LeftButton, Qt::LeftButton);
  h.handleMouseDrag(QPoint(9, 0));
  press(h, kCentre, Qt::RightButton, Qt::LeftButton | Qt::RightButton);
  EXPECT_EQ(requestsWith("xy=").size(), 1u);
  EXPECT_EQ(h.dragNode(), nullptr);
  EXPECT_EQ(h.activeMode(), MOUSE_MODE_None);
  h.handleMouseDrag(QPoint(9, 0));  // no gesture runs now
  EXPECT_EQ(node->dragOffset[0], 0);
  release(h, kCentre, Qt::RightButton, Qt::LeftButton);
  release(h, kCentre, Qt::LeftButton);
  EXPECT_EQ(requestsWith("xy=").size(), 1u);

  h.handleMousePosition(kCentre);
  EXPECT_TRUE(node->hovered);
  h.handleMouseFocus(false);
  EXPECT_FALSE(node->hovered);
  EXPECT_EQ(h.hoverNode(), nullptr);
  // Leaving mid-drag drops the drag without sending it.
  press(h, kCentre, Qt::LeftButton, Qt::LeftButton);
  h.handleMouseDrag(QPoint(9, 0));
  h.handleMouseFocus(false);
  EXPECT_EQ(h.dragNode(), nullptr);
  EXPECT_FALSE(node->dragging);
  EXPECT_EQ(requestsWith("xy=").size(), 1u);
}

TEST_F(SceneTest, ButtonsAndKeysChooseTheGesture) {
  listCameras(1);
  Display* d = makeDisplay();
  frame(d);
  InputHandler h(d, nullptr);
  struct Case {
    mouse_mode_t defaultMode;
    Qt::MouseButton button;
    Qt::KeyboardModifiers modifiers;
    mouse_mode_t active;
  } cases[] = {
      {MOUSE_MODE_Pan, Qt::LeftButton, Qt::NoModifier, MOUSE_MODE_Pan},
      {MOUSE_MODE_Zoom, Qt::LeftButton, Qt::NoModifier, MOUSE_MODE_Zoom},
      {MOUSE_MODE_Pan, Qt::LeftButton, Qt::ShiftModifier, MOUSE_MODE_Zoom},
      {MOUSE_MODE_Zoom, Qt::LeftButton, Qt::ControlModifier, MOUSE_MODE_Pan},
      {MOUSE_MODE_Pan, Qt::LeftButton, Qt::ShiftModifier | Qt::ControlModifier, MOUSE_MODE_Zoom},
      {MOUSE_MODE_Pan, Qt::RightButton, Qt::NoModifier, MOUSE_MODE_Zoom},
      {MOUSE_MODE_Zoom, Qt::MiddleButton, Qt::NoModifier, MOUSE_MODE_Pan},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "default " << c.defaultMode << ", button " << c.button << ", modifiers "
                                    << (int)c.modifiers);
    h.setDefaultMouseMode(c.defaultMode);
    press(h, QPoint(5, 5), c.button, c.button, c.modifiers);
    EXPECT_EQ(h.activeMode(), c.active);
    EXPECT_EQ(h.currentMode(), c.active);
    release(h, QPoint(5, 5), c.button);
    EXPECT_EQ(h.activeMode(), MOUSE_MODE_None);
    EXPECT_EQ(h.currentMode(), c.defaultMode);
  }

  // Shift held shows the zoom cursor until the key is released.
  h.setDefaultMouseMode(MOUSE_MODE_Pan);
  QSignalSpy modes(&h, &InputHandler::mouseModeChanged);
  QKeyEvent shift(QEvent::KeyPress, Qt::Key_Shift, Qt::NoModifier);  // Qt reports Shift for its own press
  h.handleKeyPress(&shift);
  QKeyEvent up(QEvent::KeyRelease, Qt::Key_Shift, Qt::ShiftModifier);
  h.handleKeyRelease(&up);
  ASSERT_EQ(modes.count(), 2);
  EXPECT_EQ(modes[0][0].value<mouse_mode_t>(), MOUSE_MODE_Zoom);
  EXPECT_EQ(modes[1][0].value<mouse_mode_t>(), MOUSE_MODE_Pan);
  h.setMouseMode(MOUSE_MODE_None);
  EXPECT_EQ(h.currentMode(), MOUSE_MODE_Pan);
}

TEST_F(SceneTest, DragAndWheelZoomStayInsideTheViewsLimits) {
  listCameras(32);
  Display* d = makeDisplay();
  frame(d);
  InputHandler h(d, nullptr);
  press(h, QPoint(5, 5), Qt::RightButton, Qt::RightButton);
  h.handleMouseDrag(QPoint(0, 100));
  EXPECT_FLOAT_EQ(d->zoom, 1.5f);
  h.handleMouseWheel(120);
  EXPECT_FLOAT_EQ(d->zoom, 1.5f * 1.24f);
  h.handleMouseDrag(QPoint(0, -1000));  // a factor below nothing
  EXPECT_FLOAT_EQ(d->zoom, d->minZoom);
  release(h, QPoint(5, 5), Qt::RightButton);

  press(h, QPoint(5, 5), Qt::MiddleButton, Qt::MiddleButton);
  d->zoom = 2;
  d->pan[0] = d->pan[1] = 0;
  h.handleMouseDrag(QPoint(10, 20));
  EXPECT_FLOAT_EQ(d->pan[0], 5);
  EXPECT_FLOAT_EQ(d->pan[1], -10);
  release(h, QPoint(5, 5), Qt::MiddleButton);

  // 32 cameras fit at 1/6: a step outwards zooms out, never in to 0.2.
  d->displayMode = DISPLAYMODE_MultipleCameras;
  frame(d);
  ASSERT_FLOAT_EQ(d->zoom, 1.0f / 6);
  h.handleMouseWheel(-120);
  EXPECT_FLOAT_EQ(d->zoom, 1.0f / 6 * 0.76f);
  for (int i = 0; i < 50; ++i) h.handleMouseWheel(-120);
  EXPECT_FLOAT_EQ(d->zoom, 1.0f / 30);
  for (int i = 0; i < 100; ++i) h.handleMouseWheel(600);
  EXPECT_FLOAT_EQ(d->zoom, 40);
}

TEST_F(SceneTest, WheelFocusMovesTheCameraUnderTheMouse) {
  std::vector<weftcamera_t*> cams = listCameras(2);
  liveview(cams[0], false);
  Display* d = makeDisplay();
  d->displayMode = DISPLAYMODE_FixedCamera;
  d->currentCamera = cams[0];
  d->liveviewWheel = true;
  deliver(cams[0]);
  frame(d);
  actions->setCamera(cams[1]);
  processor.requests.clear();
  InputHandler h(d, nullptr);
  const float zoom = d->zoom;
  h.handleMousePosition(kCentre);
  h.handleMouseWheel(120);
  h.handleMouseWheel(0);
  h.handleMousePosition(QPoint(2, 2));  // off the liveview
  h.handleMouseWheel(-120);
  std::vector<std::string> sent = requestsWith("step=");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_NE(sent[0].find("key=5 step=-1"), std::string::npos) << sent[0];  // far
  EXPECT_NE(sent[1].find("key=5 step=1"), std::string::npos) << sent[1];   // near
  EXPECT_FLOAT_EQ(d->zoom, zoom);
}

TEST_F(SceneTest, LabelClicksOpenTheirMenusWithoutADrag) {
  weftcamera_t* cam = listCameras(1)[0];
  Display* d = makeDisplay();
  TestFont font;
  d->labelFont = &font.font;
  Actions menuActions(nullptr);
  CameraMenu cameraMenu(&menuActions, nullptr);
  PhotoMenu photoMenu(&menuActions, nullptr);
  d->cameraMenu = &cameraMenu;
  d->photoMenu = &photoMenu;
  frame(d);
  CameraDisplay* c = cell(d, cam);
  weftphoto_t* photo = photoOf(cam, "IMG_0001.JPG");
  c->viewPhoto(photo);
  c->imageLoaded(image(400, 300)->get());
  frame(d);

  // The camera label stands on the cell's bottom-left corner, the photo
  // label hangs from its top-left corner; both at 1:1 pixels.
  const rect_t& camera = c->cameraLabelNode.world_bounds;
  EXPECT_FLOAT_EQ(camera.x0, 60);
  EXPECT_FLOAT_EQ(camera.y0, 50);
  EXPECT_FLOAT_EQ(camera.x1 - camera.x0, 4 * 8 + 12);  // "Left" and its padding
  const rect_t& label = c->photoLabelNode.world_bounds;
  EXPECT_FLOAT_EQ(label.x0, 60);
  EXPECT_FLOAT_EQ(label.y1, 950);

  InputHandler h(d, nullptr);
  const QPoint onCamera(70, kViewHeight - 60), onPhoto(70, kViewHeight - 940);
  h.handleMousePosition(onCamera);
  EXPECT_EQ(h.hoverNode(), &c->cameraLabelNode);
  EXPECT_EQ(h.currentMode(), MOUSE_MODE_Pan);  // a label is not dragged
  frame(d);
  EXPECT_NE(c->cameraLabelNode.shape.primitives & SHAPE_OUTLINE, 0u);

  press(h, onCamera, Qt::LeftButton, Qt::LeftButton);
  EXPECT_TRUE(cameraMenu.isVisible());
  EXPECT_EQ(menuActions.cameraSelection()->record, cam);
  EXPECT_EQ(h.dragNode(), nullptr);
  release(h, onCamera, Qt::LeftButton);
  cameraMenu.hide();

  press(h, onPhoto, Qt::LeftButton, Qt::LeftButton);
  EXPECT_TRUE(photoMenu.isVisible());
  EXPECT_EQ(menuActions.photoSelection()->record, photo);
  release(h, onPhoto, Qt::LeftButton);
  photoMenu.hide();

  // Without the font no label draws, so none can be clicked.
  d->labelFont = nullptr;
  frame(d);
  h.handleMousePosition(onCamera);
  EXPECT_EQ(h.hoverNode(), nullptr);
}

bool g_scanWanted = false;
bool scan_wanted(strview_t) { return g_scanWanted; }

// A cell shown small has its frames decoded at the smallest scaled size that
// covers it on screen (the size it was shown at in the last tick counts
// too, so a shrink shows from the second frame); 1:1 still means one of the
// frame's own pixels per screen pixel; the scan button reads the whole
// frame; and a camera whose frames the barcode scan reads keeps full size.
TEST_F(SceneTest, SmallCellsDecodeTheirFramesSmallWhereNothingNeedsTheWholeFrame) {
  g_scanWanted = false;
  display_set_scanners(count_scan, nullptr, scan_wanted);
  weftcamera_t* cam = listCameras(1)[0];
  liveview(cam, false);
  Display* d = makeDisplay();
  d->displayMode = DISPLAYMODE_FixedCamera;
  d->currentCamera = cam;
  deliver(cam, 1024, 680);
  frame(d);
  CameraDisplay* c = cell(d, cam);
  ASSERT_NE(c->liveviewNode.shape.grid, nullptr);
  EXPECT_EQ(c->liveviewNode.shape.grid->view.width, 1024);  // the cell is 1080 x 900 on screen

  d->zoom = 0.25f;  // 270 x 225: a half covers it, a quarter (256 x 170) would not
  for (int i = 0; i < 2; ++i) {
    deliver(cam, 1024, 680);
    frame(d);
  }
  TextureGrid* shown = c->liveviewNode.shape.grid;
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->view.width, 512);
  EXPECT_EQ(shown->view.height, 340);
  float scale = 0;
  EXPECT_EQ(d->imageAtCentre(&scale), shown);
  EXPECT_NEAR(scale, 270.0f / 1024.0f, 1e-4);  // the sensor's 6000 drawn 270 wide, over the frame's 1024

  TextureGrid* scanned = d->imageForScan();
  ASSERT_NE(scanned, nullptr);
  EXPECT_NE(scanned, shown);
  EXPECT_EQ(scanned->view.width, 1024);
  EXPECT_EQ(scanned->view.height, 680);
  EXPECT_EQ(scanned->view.data[0], shown->view.data[0]);  // the same solid frame

  // The frame the tick decoded ahead was sized for the last tick's ask; the
  // next one is whole.
  g_scanWanted = true;
  for (int i = 0; i < 2; ++i) {
    deliver(cam, 1024, 680);
    frame(d);
  }
  ASSERT_NE(c->liveviewNode.shape.grid, nullptr);
  EXPECT_EQ(c->liveviewNode.shape.grid->view.width, 1024);
  display_set_scanners(count_scan, nullptr);
}

TEST_F(SceneTest, PickingTheImageAtTheCentre) {
  std::vector<weftcamera_t*> cams = listCameras(2);
  Display* d = makeDisplay();
  d->displayMode = DISPLAYMODE_FixedCamera;
  d->currentCamera = cams[1];
  frame(d);
  float scale = 0;
  EXPECT_EQ(d->imageAtCentre(&scale), nullptr);
  TestImage* photo = image(6000, 4000);
  cell(d, cams[1])->viewPhoto(photoOf(cams[1], "big.jpg"));
  cell(d, cams[1])->imageLoaded(photo->get());
  frame(d);
  EXPECT_EQ(d->imageAtCentre(&scale), &photo->image.image);
  // 6000 wide fitted into 1200 at a cell scale of 0.9.
  EXPECT_FLOAT_EQ(scale, 0.2f * 0.9f);
  EXPECT_EQ(d->photoAtCentre()->camera, cams[1]);

  // Off the centre, the current camera's photo still answers.
  d->pan[0] = 5000;
  frame(d);
  EXPECT_EQ(d->photoAtCentre(), nullptr);
  EXPECT_EQ(d->imageForScan(), &photo->image.image);

  // The bounds of every node when diagnostics are drawn: green under the mouse.
  app_options()->drawDiagnostics = true;
  const uint64_t before = device->drawCount;
  frame(d);
  EXPECT_GT(device->drawCount, before);
  app_options()->drawDiagnostics = false;
}

}  // namespace
}  // namespace display_test
