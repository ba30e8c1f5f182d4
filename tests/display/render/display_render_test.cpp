// The display drawn on Mesa and read back: four cameras' photos loaded
// through the image server into a grid (a known colour in each cell), a
// liveview frame with the brightness and highlight programs, and the
// overlay's status box in a font the font server made. ctest runs the
// program on GLX under xvfb-run and on EGL; the GL widget's own run (Qt's
// OpenGL widget on the X server) is the last test, alone in its ctest entry.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDockWidget>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QMainWindow>
#include <QMessageBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include "display/solid_jpeg.h"
#include "graphics/realgl/environment.h"
#include "support/wait.h"
#include "tables/tables_fixture.h"
#include "tethra/display/cameradisplay.h"
#include "tethra/display/display.h"
#include "tethra/display/displayoverlay.h"
#include "tethra/display/displaywidget.h"
#include "tethra/display/glwidget.h"
#include "tethra/logic/appoptions.h"
#include "tethra/models/cameraweftmodel.h"
#include "tethra/ui/contextmenus.h"
#include "tethra/ui/zolowidget.h"
#include "vekt/core/time.h"
#include "vekt/graphics/debugfont.h"
#include "vekt/graphics/graph.h"
#include "vekt/graphics/graphicsdevice.h"
#include "vekt/graphics/shape.h"
#include "vekt/image/image.h"
#include "vekt/image/imageserver.h"
#include "vekt/msg/hub.h"
#include "vekt/msg/msgthread.h"
#include "vekt/weft/weftliveview.h"

namespace {

using namespace vekt;
using namespace vekt::tethra;

const int kW = 320;
const int kH = 240;

const ::testing::Environment* const g_environment = ::testing::AddGlobalTestEnvironment(new realgl::Environment);

struct Rgba {
  int r, g, b;
};

std::string text_of(Rgba c) {
  char s[40];
  std::snprintf(s, sizeof s, "(%d, %d, %d)", c.r, c.g, c.b);
  return s;
}

bool near(Rgba a, Rgba b, int tolerance) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

// The tables' weft layer with its camera model, the "LOAD" thread with the
// image and font servers, and a device on the test program's real context
// drawing into the host's framebuffer.
class DisplayRender : public tables_test::TablesTest {
 protected:
  void SetUp() override {
    TablesTest::SetUp();
    ASSERT_NE(realgl::context(), nullptr);
    ASSERT_TRUE(msgthread_init(&load, strview_make("LOAD")));
    ASSERT_TRUE(msgthread_add_server(&load, image_server_create()));
    ASSERT_TRUE(msgthread_add_server(&load, font_server_create()));
    ASSERT_TRUE(msgthread_start(&load));
    model = new CameraWeftModel(nullptr);
    ASSERT_TRUE(host.createFramebuffer(kW, kH));
    device.setWindowSize(kW, kH);
    device.setDefaultFramebuffer(host.framebuffer);
    ASSERT_TRUE(device.start(realgl::context()->loader, realgl::context()->user));
    device.applyTextureGridLimits();
    ASSERT_TRUE(shape_library_initialise());
    ASSERT_TRUE(graph_library_initialise());
    ASSERT_TRUE(debugfont_library_initialise());
    std::printf("%s context, device at GL %d.%d\n", realgl::context()->kind.c_str(), device.glMajor, device.glMinor);
  }
  void TearDown() override {
    delete display;
    display = nullptr;
    debugfont_library_release();
    graph_library_release();
    shape_library_release();
    device.stop();
    host.destroyFramebuffer();
    delete model;
    msgthread_stop(&load, nullptr, nullptr);
    msgthread_destroy(&load);
    TablesTest::TearDown();
  }

  // What the views get: the camera model, the fixture's actions and the
  // windows' menus.
  displaycontext_t viewContext() const {
    displaycontext_t c;
    c.cameraModel = model;
    c.actions = actions;
    c.menus = display_context_menus();
    return c;
  }
  Display* makeDisplay() {
    display = new Display(viewContext(), nullptr);
    return display;
  }
  // The GUI thread's replies, until the condition holds.
  template <typename Condition>
  bool pumpUntil(Condition done) {
    return vekt_test::wait_for(done, [] { msg_process(nullptr); }, std::chrono::milliseconds(5));
  }
  void draw() {
    host.bindFramebuffer();
    ASSERT_TRUE(device.beginFrame());
    display->render(device);
    device.endFrame();
    host.read(kW, kH, pixels);
  }
  Rgba at(int x, int y) const {
    const uint8_t* p = pixels + 4 * (x + y * kW);
    return Rgba{p[0], p[1], p[2]};
  }
  void expectColour(int x, int y, Rgba want, int tolerance, const char* what) {
    EXPECT_TRUE(near(at(x, y), want, tolerance))
        << what << " at (" << x << ", " << y << "): " << text_of(at(x, y)) << ", wanted " << text_of(want);
  }
  // Cameras listed by the fake processor: "Left" first, then "M01", ...
  std::vector<weftcamera_t*> listCameras(int n) {
    tickCameras(namedEntries(n));
    std::vector<weftcamera_t*> out;
    for (int64_t c = 0; c < weft_camera_count(); ++c) out.push_back(weft_camera_at(c));
    return out;
  }
  weftphoto_t* photoFile(weftcamera_t* camera, const std::string& name, Rgba colour) {
    const std::string path = photoFolder + "/" + name;
    std::vector<uint8_t> jpeg = display_test::solid_jpeg(400, 300, (uint8_t)colour.r, (uint8_t)colour.g,
                                                         (uint8_t)colour.b);
    app_test::write_file(path, std::string(jpeg.begin(), jpeg.end()));
    weftphoto_t* p = weft_photo_find_or_create(hold("uuid-" + name));
    string_assign_cstr(&p->computed_name, name.c_str());
    weft_photo_set_camera(camera, p);
    filename_set(&p->local_path, strview_make(path.c_str()));
    return p;
  }

  msgthread_t load;
  CameraWeftModel* model = nullptr;
  Display* display = nullptr;
  GraphicsDevice device;
  realgl::Host& host = realgl::host();
  uint8_t pixels[4 * kW * kH] = {};
};

TEST_F(DisplayRender, FourCamerasPhotosInAGrid) {
  std::vector<weftcamera_t*> cams = listCameras(4);
  ASSERT_EQ(cams.size(), 4u);
  Display* d = makeDisplay();
  d->displayMode = DISPLAYMODE_MultipleCameras;
  d->showHistogram = false;
  const Rgba colours[4] = {{230, 30, 30}, {30, 200, 40}, {40, 60, 220}, {220, 210, 40}};
  draw();  // every cell on screen, so each photo loads at once
  for (int i = 0; i < 4; ++i) d->handleViewPhoto(photoFile(cams[i], "cell" + std::to_string(i) + ".jpg", colours[i]));
  draw();
  ASSERT_TRUE(pumpUntil([&] {
    for (int i = 0; i < 4; ++i)
      if (!d->cameraDisplay(cams[i]->header.index)->photoNode.image) return false;
    return true;
  })) << "photos never arrived";
  draw();
  EXPECT_EQ(d->columns, 2);
  // Cells in name order, row by row from the top: the photo's colour at
  // each cell's centre, the background between the cells.
  const struct {
    int x, y;
  } centres[4] = {{kW / 4, 3 * kH / 4}, {3 * kW / 4, 3 * kH / 4}, {kW / 4, kH / 4}, {3 * kW / 4, kH / 4}};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    expectColour(centres[i].x, centres[i].y, colours[i], 8, "photo");
  }
  expectColour(kW / 2, kH / 2, {0, 0, 0}, 2, "between the cells");
  expectColour(2, kH - 2, {0, 0, 0}, 2, "the margin");

  // Diagnostics lay every node's bounds over the picture, faintly blue
  // (green under the mouse): between the cells only the root's.
  app_options()->drawDiagnostics = true;
  draw();
  app_options()->drawDiagnostics = false;
  expectColour(kW / 4, kH / 2 + 2, {0, 0, 26}, 4, "the root's bounds");
}

TEST_F(DisplayRender, LiveviewFrameWithTheBrightnessAndHighlightPrograms) {
  weftcamera_t* cam = listCameras(1)[0];
  Display* d = makeDisplay();
  d->showHistogram = false;
  std::vector<uint8_t> jpeg = display_test::solid_jpeg(160, 120, 255, 0, 0);
  weft_camera_set_liveview_frame(cam, jpeg.data(), jpeg.size());
  weft_update();
  cam->liveview_enabled = true;  // after the tick's refresh from the camera layer
  draw();
  ASSERT_NE(d->liveviewCamera, nullptr) << "no liveview on screen";
  expectColour(kW / 2, kH / 2, {255, 0, 0}, 6, "liveview");
  expectColour(kW / 2, 5, {0, 0, 0}, 2, "above and below the 4:3 frame");

  d->liveviewBrightness = 0.5f;
  draw();
  if (device.glMajor < 2) {
    EXPECT_EQ(d->liveviewProgram, nullptr);
    expectColour(kW / 2, kH / 2, {255, 0, 0}, 6, "no programs below GL 2");
    return;
  }
  ASSERT_NE(d->liveviewProgram, nullptr);
  expectColour(kW / 2, kH / 2, {128, 0, 0}, 6, "half brightness");

  // Red is clipped in every channel: it is drawn mixed toward its inverse
  // by a pulse that follows the timer the display hands its programs. Other
  // threads' sleeps move the driven clock on too, so each frame is checked
  // against the timer it was drawn with, not against the 500 ms step.
  d->liveviewBrightness = 1.0f;
  d->showHighlights = true;
  ScopeParameter* timer = device.scope.get(strview_make("Tethra_Timer"), 4, 4);
  ASSERT_NE(timer, nullptr);
  clock_drive_start(time_counter(), time_wall_us());
  float pulses[2];
  for (int frame = 0; frame < 2; ++frame) {
    if (frame) clock_drive(250, TIMEUNIT_MILLISECONDS);
    draw();
    float t = 0;
    std::memcpy(&t, timer->data, sizeof t);
    const float pulse = (std::sin(t * 3.14159265f * 2.0f) + 1.0f) * 0.5f;
    pulses[frame] = pulse;
    const Rgba want = {(int)std::lround(255 * (1 - pulse)), (int)std::lround(255 * pulse),
                       (int)std::lround(255 * pulse)};
    expectColour(kW / 2, kH / 2, want, 8, "highlight pulse");
  }
  clock_drive_stop();
  EXPECT_NE(pulses[0], pulses[1]) << "the pulse moves with the clock";
}

// A view's device stopped and another started in its place, at the same
// address (as a floating view's new context may have it): the display hands
// its programs their parameters in the new device's scope, not the gone one's.
TEST_F(DisplayRender, ADeviceStartedWhereAStoppedOneWasTakesTheProgramsParameters) {
  if (device.glMajor < 2) GTEST_SKIP() << "no programs below GL 2";
  weftcamera_t* cam = listCameras(1)[0];
  Display* d = makeDisplay();
  d->showHistogram = false;
  std::vector<uint8_t> jpeg = display_test::solid_jpeg(160, 120, 255, 0, 0);
  weft_camera_set_liveview_frame(cam, jpeg.data(), jpeg.size());
  weft_update();
  cam->liveview_enabled = true;
  d->liveviewBrightness = 0.5f;
  draw();
  expectColour(kW / 2, kH / 2, {128, 0, 0}, 6, "half brightness on the first device");

  device.stop();
  device.~GraphicsDevice();
  new (&device) GraphicsDevice();
  device.setWindowSize(kW, kH);
  device.setDefaultFramebuffer(host.framebuffer);
  ASSERT_TRUE(device.start(realgl::context()->loader, realgl::context()->user));
  device.applyTextureGridLimits();
  d->liveviewBrightness = 0.75f;
  draw();
  ASSERT_NE(d->liveviewProgram, nullptr);
  expectColour(kW / 2, kH / 2, {191, 0, 0}, 6, "three quarters on the device in its place");
}

TEST_F(DisplayRender, OverlayStatusBoxInTheServersFont) {
  listCameras(1);
  Display* d = makeDisplay();
  d->displayMode = DISPLAYMODE_Disabled;  // the overlay still draws
  DisplayOverlay* overlay = d->overlay();
  ASSERT_TRUE(pumpUntil([&] { return overlay->font() != nullptr && d->labelFont != nullptr; })) << "no font";
  overlay->handleStatus("Press ESC to exit full screen");
  draw();
  // The box ends 10 pixels from the right and stands 10 pixels above the
  // bottom: dark grey fill, white text inside it.
  const Rgba fill = at(kW - 12, 12);
  EXPECT_TRUE(near(fill, {22, 22, 22}, 6)) << text_of(fill);
  expectColour(kW - 5, 12, {0, 0, 0}, 2, "right of the box");
  expectColour(kW - 12, 5, {0, 0, 0}, 2, "below the box");
  const int line = overlay->font()->line_height;
  int ink = 0;
  for (int y = 10; y < 10 + 2 * line; ++y)
    for (int x = kW / 3; x < kW - 10; ++x) ink += at(x, y).r > 180;
  EXPECT_GT(ink, 30) << "text in the box";

  // Over the frame statistics when they are drawn.
  app_options()->drawProfile = true;
  draw();
  app_options()->drawProfile = false;
  expectColour(kW - 12, 12, {0, 0, 0}, 2, "the box moved up");
  EXPECT_TRUE(near(at(kW - 12, 124), {22, 22, 22}, 6)) << text_of(at(kW - 12, 124));
}

// Ticks as the GL widget runs them: the replies pumped, then a frame drawn
// only when the display says it would differ from the last one. After shots
// with every camera in Recent Photo, the cells off screen keep their saved
// photos' paths and the shown one loads its photo; from then on the view is
// at rest and draws nothing, and a frame drawn all the same is, pixel for
// pixel, the last one drawn: the shown photo whole, not faded.
TEST_F(DisplayRender, AfterShotsAViewAtRestDrawsNoFrameAndWouldDrawTheSame) {
  std::vector<weftcamera_t*> cams = listCameras(4);
  ASSERT_EQ(cams.size(), 4u);
  Display* d = makeDisplay();
  d->displayMode = DISPLAYMODE_RecentPhoto;
  d->showHistogram = false;
  ASSERT_TRUE(pumpUntil([&] { return d->labelFont != nullptr; })) << "no font";
  int drawn = 0;
  auto tick = [&] {
    msg_process(nullptr);
    if (!d->needsRender(device)) return;
    ++drawn;
    draw();
  };
  const Rgba colours[3] = {{220, 40, 40}, {40, 200, 60}, {50, 70, 230}};
  weftphoto_t* last = nullptr;
  for (int shot = 0; shot < 3; ++shot) {
    SCOPED_TRACE(shot);
    std::vector<weftphoto_t*> taken;
    for (size_t i = 0; i < cams.size(); ++i) {
      taken.push_back(photoFile(cams[i], "s" + std::to_string(shot) + "c" + std::to_string(i) + ".jpg",
                                colours[shot]));
      d->handlePhotoTaken(taken.back());  // on its way from the camera
    }
    tick();
    for (weftphoto_t* photo : taken) {  // downloaded in one tick
      photo->location = WEFT_PHOTO_LocalDisk;
      d->handleViewPhoto(photo);
    }
    last = taken.back();
    CameraDisplay* shown = d->cameraDisplay(last->camera->header.index);
    ASSERT_TRUE(vekt_test::wait_for(
        [&] {
          tick();
          return shown->photoNode.image && strview_equal(shown->photoNode.image->path, last->local_path.full);
        },
        [] {}, std::chrono::milliseconds(5)))
        << "the shown photo never arrived";
  }
  tick();  // the frame of its arrival
  std::vector<uint8_t> shownFrame(pixels, pixels + sizeof pixels);
  expectColour(kW / 2, kH / 2, colours[2], 8, "the last photo, whole");

  drawn = 0;
  for (int i = 0; i < 40; ++i) {
    tick();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  EXPECT_EQ(drawn, 0) << "frames drawn at rest over 40 ticks";
  draw();
  EXPECT_EQ(std::memcmp(shownFrame.data(), pixels, sizeof pixels), 0) << "a frame now draws what the last one drew";
}

// Why Qt's own GL widgets cannot be tried here, or nothing: they need Qt on
// an X server (the xcb platform) and a context Qt can make.
std::string qt_gl_missing() {
  const std::string platform = QGuiApplication::platformName().toStdString();
  if (platform != "xcb") return "Qt runs on " + platform;
  if (!GLWidget::openGLAvailable()) return "no OpenGL context for Qt";
  return std::string();
}

// Qt's OpenGL widget on the X server: the device loads its entry points
// through the widget's context, draws into the widget's framebuffer object,
// and the picture Qt grabs from it is the Display's. Only where Qt runs on
// an X server (the xcb platform) and can make a context.
TEST_F(DisplayRender, DisplayWidgetDrawsThroughQtsOpenGLWidget) {
  const std::string missing = qt_gl_missing();
  if (!missing.empty()) GTEST_SKIP() << missing;
  listCameras(1);
  string_assign_cstr(&app_options()->defaultDisplayMode, "Recent Photo");
  const displaycontext_t c = viewContext();
  DisplayWidget widget(c, nullptr);
  ASSERT_NE(widget.glWidget(), nullptr);
  widget.display()->backgroundColour = colour_t{0.2f, 0.6f, 1.0f, 1};
  widget.resize(500, 500);
  widget.show();
  ASSERT_TRUE(pumpUntil([&] {
    QCoreApplication::processEvents();
    return widget.glWidget()->graphicsDevice() != nullptr;
  }));
  const QImage picture = widget.glWidget()->grabFramebuffer();
  ASSERT_FALSE(picture.isNull());
  const QColor centre = picture.pixelColor(picture.width() / 2, picture.height() / 2);
  EXPECT_NEAR(centre.red(), 51, 3);
  EXPECT_NEAR(centre.green(), 153, 3);
  EXPECT_NEAR(centre.blue(), 255, 3);
  const qreal ratio = widget.glWidget()->devicePixelRatioF();
  EXPECT_EQ(widget.display()->viewSize[0], (float)(widget.glWidget()->width() * ratio));
  widget.hide();
}

// The overview's tiles on Qt's GL widgets: each draws its camera's view
// through the one device of the overview, and taking the overview down
// stops that device once, its GL objects deleted with a context current.
TEST_F(DisplayRender, ZoloTilesDrawAndReleaseThroughQtsOpenGLWidget) {
  const std::string missing = qt_gl_missing();
  if (!missing.empty()) GTEST_SKIP() << missing;
  std::vector<weftcamera_t*> cams = listCameras(2);
  const displaycontext_t c = viewContext();
  auto* zolo = new ZoloWidget(c, nullptr);
  ASSERT_EQ(zolo->tileCount(), 2);
  std::vector<ZoloCameraWidget*> tiles = {zolo->tileOf(cams[0]), zolo->tileOf(cams[1])};
  for (ZoloCameraWidget* tile : tiles) {
    ASSERT_NE(tile->glWidget(), nullptr);
    tile->display()->backgroundColour = colour_t{0.2f, 0.6f, 1.0f, 1};
  }
  zolo->resize(700, 600);
  zolo->show();
  ASSERT_TRUE(pumpUntil([&] {
    QCoreApplication::processEvents();
    return tiles[0]->glWidget()->graphicsDevice() && tiles[1]->glWidget()->graphicsDevice();
  }));
  for (ZoloCameraWidget* tile : tiles) {
    const QImage picture = tile->glWidget()->grabFramebuffer();
    ASSERT_FALSE(picture.isNull());
    const QColor centre = picture.pixelColor(picture.width() / 2, picture.height() / 2);
    EXPECT_NEAR(centre.red(), 51, 3);
    EXPECT_NEAR(centre.blue(), 255, 3);
  }
  EXPECT_EQ(tiles[0]->glWidget()->graphicsDevice(), tiles[1]->glWidget()->graphicsDevice());
  const size_t stoppedBefore = app_test::count_of(logText(), "GraphicsDevice stopped");
  delete zolo;
  EXPECT_EQ(app_test::count_of(logText(), "GraphicsDevice stopped"), stoppedBefore + 1);
  EXPECT_EQ(logText().find("Failed to queue OpenGL object instance"), std::string::npos);
}

// The centre pixel of a GL widget's picture, as Qt grabs it (a paint first).
Rgba grabbed_centre(GLWidget* gl) {
  const QImage picture = gl->grabFramebuffer();
  if (picture.isNull()) return Rgba{-1, -1, -1};
  const QColor c = picture.pixelColor(picture.width() / 2, picture.height() / 2);
  return Rgba{c.red(), c.green(), c.blue()};
}

// A colour of its own for each tile's background.
Rgba tile_colour(int i) { return Rgba{40 + (i * 37) % 180, 40 + (i * 71) % 180, 40 + (i * 13) % 180}; }

colour_t colour_of(Rgba c) { return colour_t{c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, 1}; }

// More tiles than there are device indexes: every tile starts its view and
// draws its own camera (its liveview, or its background where it has none),
// the 65th and the last as well as the first, all through one device, with
// the main display's own device drawing beside them.
TEST_F(DisplayRender, ZoloTilesPastEveryDeviceIndexDrawThroughQtsOpenGLWidget) {
  const std::string missing = qt_gl_missing();
  if (!missing.empty()) GTEST_SKIP() << missing;
  const int kTiles = GRAPHICS_MAX_DEVICES + 6;
  std::vector<weftcamera_t*> cams = listCameras(kTiles);
  ASSERT_EQ((int)cams.size(), kTiles);
  // Liveview on a few cameras, the first past the device indexes among them.
  const struct {
    int tile;
    Rgba colour;
  } live[] = {{0, {250, 20, 20}}, {GRAPHICS_MAX_DEVICES, {20, 230, 30}}, {kTiles - 1, {250, 240, 20}}};
  for (const auto& l : live) {
    std::vector<uint8_t> jpeg = display_test::solid_jpeg(160, 120, (uint8_t)l.colour.r, (uint8_t)l.colour.g,
                                                         (uint8_t)l.colour.b);
    weft_camera_set_liveview_frame(cams[(size_t)l.tile], jpeg.data(), jpeg.size());
  }
  weft_update();
  for (const auto& l : live) cams[(size_t)l.tile]->liveview_enabled = true;

  // No photo yet: the main display shows the first camera's liveview.
  string_assign_cstr(&app_options()->defaultDisplayMode, "Recent Photo");
  const displaycontext_t c = viewContext();
  DisplayWidget main(c, nullptr);
  ASSERT_NE(main.glWidget(), nullptr);
  main.resize(300, 300);
  main.show();

  auto* zolo = new ZoloWidget(c, nullptr);
  ASSERT_EQ(zolo->tileCount(), kTiles);
  std::vector<ZoloCameraWidget*> tiles;
  for (int i = 0; i < kTiles; ++i) {
    ZoloCameraWidget* tile = zolo->tileOf(cams[(size_t)i]);
    ASSERT_NE(tile, nullptr);
    ASSERT_NE(tile->glWidget(), nullptr);
    tile->display()->backgroundColour = colour_of(tile_colour(i));
    tiles.push_back(tile);
  }
  zolo->resize(900, 600);
  zolo->show();
  ASSERT_TRUE(pumpUntil([&] {
    QCoreApplication::processEvents();
    if (!main.glWidget()->graphicsDevice()) return false;
    for (ZoloCameraWidget* tile : tiles)
      if (!tile->glWidget()->graphicsDevice()) return false;
    return true;
  })) << "a view never started";

  GraphicsDevice* shared = tiles[0]->glWidget()->graphicsDevice();
  for (ZoloCameraWidget* tile : tiles) EXPECT_EQ(tile->glWidget()->graphicsDevice(), shared);
  EXPECT_EQ(zolo->deviceShare()->members(), kTiles);
  EXPECT_NE(main.glWidget()->graphicsDevice(), shared);
  EXPECT_TRUE(zolo->findChildren<QMessageBox*>().isEmpty()) << "a failure box";
  const std::string log = logText();
  EXPECT_EQ(log.find("device slots are in use"), std::string::npos);

  std::vector<std::pair<int, Rgba>> expected;
  for (int i : {1, GRAPHICS_MAX_DEVICES - 1, GRAPHICS_MAX_DEVICES + 1}) expected.push_back({i, tile_colour(i)});
  for (const auto& l : live) expected.push_back({l.tile, l.colour});
  // The liveview frames are decoded on the way: a few paints may go by.
  for (const auto& e : expected) {
    SCOPED_TRACE(e.first);
    Rgba got{};
    EXPECT_TRUE(pumpUntil([&] {
      got = grabbed_centre(tiles[(size_t)e.first]->glWidget());
      return near(got, e.second, 8);
    })) << text_of(got) << ", wanted " << text_of(e.second);
  }
  EXPECT_TRUE(near(grabbed_centre(main.glWidget()), live[0].colour, 8)) << text_of(grabbed_centre(main.glWidget()));

  // Every view changes; on the tick only the tiles the row shows repaint,
  // then, scrolled to the end, only those shown there.
  std::vector<std::unique_ptr<QSignalSpy>> renders;
  for (ZoloCameraWidget* tile : tiles)
    renders.push_back(std::make_unique<QSignalSpy>(tile->glWidget(), &GLWidget::render));
  auto* area = zolo->findChild<QScrollArea*>("scroll_Cameras");
  ASSERT_NE(area, nullptr);
  QScrollBar* scroll = area->horizontalScrollBar();
  for (int end : {0, 1}) {
    SCOPED_TRACE(end ? "scrolled to the end" : "at the start");
    scroll->setValue(end ? scroll->maximum() : 0);
    for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
    for (auto& spy : renders) spy->clear();
    std::vector<int> shown, hidden;
    for (int i = 0; i < kTiles; ++i) {
      (tiles[(size_t)i]->glWidget()->visibleRegion().isEmpty() ? hidden : shown).push_back(i);
      tiles[(size_t)i]->display()->backgroundColour = colour_of(tile_colour(i + 1 + end));
    }
    ASSERT_FALSE(shown.empty());
    ASSERT_FALSE(hidden.empty());
    EXPECT_EQ(shown.front() == 0, !end);
    app->handleUpdate();
    EXPECT_TRUE(pumpUntil([&] {
      QCoreApplication::processEvents();
      for (int i : shown)
        if (renders[(size_t)i]->isEmpty()) return false;
      return true;
    })) << "a tile on screen was not repainted";
    for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
    for (int i : hidden) EXPECT_TRUE(renders[(size_t)i]->isEmpty()) << "tile " << i << " repainted off screen";
  }
  renders.clear();

  const size_t stoppedBefore = app_test::count_of(logText(), "GraphicsDevice stopped");
  delete zolo;
  EXPECT_EQ(app_test::count_of(logText(), "GraphicsDevice stopped"), stoppedBefore + 1);
  // The main display draws on, on its own device.
  EXPECT_TRUE(near(grabbed_centre(main.glWidget()), live[0].colour, 8)) << "after the overview";
  main.hide();
}

// Views sharing a device go one by one: the one that started it first. The
// others draw on through it (the gone view's objects deleted in their
// contexts), and the last one stops it.
TEST_F(DisplayRender, SharedDeviceOutlivesItsFirstViewThroughQtsOpenGLWidget) {
  const std::string missing = qt_gl_missing();
  if (!missing.empty()) GTEST_SKIP() << missing;
  std::vector<weftcamera_t*> cams = listCameras(3);
  const displaycontext_t c = viewContext();
  auto share = std::make_shared<GLDeviceShare>();
  QWidget window;
  auto* row = new QHBoxLayout(&window);
  std::vector<ZoloCameraWidget*> tiles;
  for (int i = 0; i < 3; ++i) {
    auto* tile = new ZoloCameraWidget(&window, cams[(size_t)i], c, share);
    ASSERT_NE(tile->glWidget(), nullptr);
    tile->display()->backgroundColour = colour_of(tile_colour(i));
    row->addWidget(tile);
    tiles.push_back(tile);
  }
  window.resize(600, 500);
  window.show();
  ASSERT_TRUE(pumpUntil([&] {
    QCoreApplication::processEvents();
    return share->members() == 3;
  }));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(near(grabbed_centre(tiles[(size_t)i]->glWidget()), tile_colour(i), 3)) << i;

  const size_t stoppedBefore = app_test::count_of(logText(), "GraphicsDevice stopped");
  delete tiles[0];
  EXPECT_EQ(share->members(), 2);
  ASSERT_NE(share->device(), nullptr);
  for (int i = 1; i < 3; ++i) {
    // Twice: the frame after the one that deleted the gone view's objects.
    grabbed_centre(tiles[(size_t)i]->glWidget());
    EXPECT_TRUE(near(grabbed_centre(tiles[(size_t)i]->glWidget()), tile_colour(i), 3)) << i;
  }
  EXPECT_EQ(app_test::count_of(logText(), "GraphicsDevice stopped"), stoppedBefore);
  delete tiles[1];
  delete tiles[2];
  EXPECT_EQ(share->members(), 0);
  EXPECT_EQ(share->device(), nullptr);
  EXPECT_EQ(app_test::count_of(logText(), "GraphicsDevice stopped"), stoppedBefore + 1);
  EXPECT_EQ(logText().find("OpenGL Error"), std::string::npos) << "a GL error on the way";
}

// The pixels of every label of a view as Qt grabs them: the camera and the
// photo label of each cell, from their nodes' bounds (y up) turned into the
// picture's rows (y down).
struct LabelPixels {
  std::vector<QImage> labels;
  std::vector<std::string> names;
};

LabelPixels grab_labels(DisplayWidget& view) {
  LabelPixels out;
  const QImage picture = view.glWidget()->grabFramebuffer();
  if (picture.isNull()) return out;
  Display* d = view.display();
  for (int64_t c = 0; c < weft_camera_count(); ++c) {
    CameraDisplay* cell = d->cameraDisplay(weft_camera_at(c)->header.index);
    if (!cell) continue;
    for (displaynode_t* label : {&cell->cameraLabelNode, &cell->photoLabelNode}) {
      if (!label->enabled || label->shape.primitives == 0) continue;
      const rect_t& b = label->world_bounds;
      const QRect r((int)std::ceil(b.x0), picture.height() - (int)std::floor(b.y1),
                    (int)std::floor(b.x1) - (int)std::ceil(b.x0), (int)std::floor(b.y1) - (int)std::ceil(b.y0));
      out.labels.push_back(picture.copy(r.intersected(picture.rect())));
      out.names.push_back(std::string(label->name.text));
    }
  }
  return out;
}

// Share of a label's pixels that are (nearly) white: text on its dark box
// has some; a label drawn as a filled block is white almost everywhere.
double white_share(const QImage& label) {
  int white = 0, all = 0;
  for (int y = 0; y < label.height(); ++y)
    for (int x = 0; x < label.width(); ++x, ++all) white += qGray(label.pixel(x, y)) > 200;
  return all ? (double)white / all : 0;
}

// Labels stay text through what changes a view's framebuffer or context:
// the window resized (Qt makes the view's framebuffer anew in the same
// context), with only the camera labels drawing from a texture and then with
// each cell's photo under its labels, and the view moved into a floating
// window and back (a new context each time, where the device starts anew).
// After each, every label is pixel for pixel the label a fresh view of that
// size draws.
TEST_F(DisplayRender, LabelsStayTextAfterResizeAndANewContextThroughQtsOpenGLWidget) {
  const std::string missing = qt_gl_missing();
  if (!missing.empty()) GTEST_SKIP() << missing;
  std::vector<weftcamera_t*> cams = listCameras(4);
  string_assign_cstr(&app_options()->defaultDisplayMode, "Multiple Cameras");
  const displaycontext_t c = viewContext();
  const Rgba colours[4] = {{230, 30, 30}, {30, 200, 40}, {40, 60, 220}, {220, 210, 40}};
  std::vector<weftphoto_t*> photos;
  bool withPhotos = false;

  // Drawn (as the program's tick would have it), its font arrived and, once
  // they are asked for, every cell's photo.
  auto ready = [&](DisplayWidget* view) {
    return pumpUntil([&] {
      view->glWidget()->update();
      QCoreApplication::processEvents();
      Display* d = view->display();
      if (!view->glWidget()->graphicsDevice() || !d->labelFont) return false;
      if (!withPhotos) return true;
      bool all = true;
      for (size_t i = 0; i < cams.size(); ++i) {
        CameraDisplay* cell = d->cameraDisplay(cams[i]->header.index);
        if (cell && cell->photoNode.image) continue;
        all = false;
        if (cell && !cell->loadsInFlight) d->handleViewPhoto(photos[i]);
      }
      return all;
    });
  };
  // A view in a dock of a window.
  QMainWindow window;
  auto* dock = new QDockWidget(QStringLiteral("View"), &window);
  auto* view = new DisplayWidget(c, dock);
  ASSERT_NE(view->glWidget(), nullptr);
  view->display()->showHistogram = false;
  dock->setWidget(view);
  window.setCentralWidget(new QWidget(&window));
  window.addDockWidget(Qt::LeftDockWidgetArea, dock);
  window.resize(600, 560);
  window.show();
  ASSERT_TRUE(ready(view)) << "the view never drew its labels";

  auto expect_as_fresh = [&](const char* after, size_t labels) {
    SCOPED_TRACE(after);
    const LabelPixels seen = grab_labels(*view);
    ASSERT_EQ(seen.labels.size(), labels);
    DisplayWidget fresh(c, nullptr);
    fresh.display()->showHistogram = false;
    fresh.glWidget()->setFixedSize(view->glWidget()->size());
    fresh.show();
    ASSERT_TRUE(ready(&fresh));
    const LabelPixels want = grab_labels(fresh);
    ASSERT_EQ(want.labels.size(), labels);
    for (size_t i = 0; i < labels; ++i) {
      SCOPED_TRACE(seen.names[i]);
      EXPECT_GT(white_share(want.labels[i]), 0.0) << "the fresh view's label has text";
      EXPECT_TRUE(seen.labels[i] == want.labels[i])
          << "not the fresh view's label; white share " << white_share(seen.labels[i]) << ", fresh "
          << white_share(want.labels[i]);
    }
    fresh.hide();
  };
  auto resize_window = [&](QSize size) {
    const QSize before = view->glWidget()->size();
    window.resize(size);
    ASSERT_TRUE(pumpUntil([&] {
      QCoreApplication::processEvents();
      return view->glWidget()->size() != before;
    }));
  };
  expect_as_fresh("camera labels at the start", 4);
  resize_window(QSize(660, 600));
  expect_as_fresh("camera labels after the window grew", 4);

  for (size_t i = 0; i < cams.size(); ++i)
    photos.push_back(photoFile(cams[i], "label" + std::to_string(i) + ".jpg", colours[i]));
  withPhotos = true;
  ASSERT_TRUE(ready(view)) << "the view never showed its photos";
  expect_as_fresh("with photos", 8);
  resize_window(QSize(900, 720));
  expect_as_fresh("with photos after the window grew", 8);
  dock->setFloating(true);
  ASSERT_TRUE(ready(view));
  expect_as_fresh("floating", 8);
  dock->setFloating(false);
  ASSERT_TRUE(ready(view));
  expect_as_fresh("docked again", 8);
  window.hide();
}

}  // namespace
