#pragma once
// The display views on the weft layer of the tables fixture (the camera
// model over cameras the fake processor lists), drawn on a device of the
// recording fake GL, on the driven clock. Images and the label font are
// records made here, so that no server is needed; the real-GL tests load
// them through the image and font servers instead.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "graphics/fakegl.h"
#include "tables/tables_fixture.h"
#include "tethra/display/cameradisplay.h"
#include "tethra/display/display.h"
#include "tethra/models/cameraweftmodel.h"
#include "tethra/ui/contextmenus.h"
#include "vekt/core/object.h"
#include "vekt/core/time.h"
#include "vekt/graphics/debugfont.h"
#include "vekt/graphics/font.h"
#include "vekt/graphics/graph.h"
#include "vekt/graphics/graphicsdevice.h"
#include "vekt/graphics/shape.h"
#include "vekt/image/image.h"
#include "vekt/image/imageserver.h"
#include "vekt/msg/msgthread.h"

namespace display_test {

using namespace vekt;
using namespace vekt::tethra;

// An image as the image server hands it out: one colour, RGBA, with a
// histogram, optionally an orientation and thumbnails.
struct TestImage {
  image_t image;
  TestImage(int w, int h, uint8_t r = 200, uint8_t g = 100, uint8_t b = 50,
            orientation_t orientation = ORIENTATION_UNKNOWN, const char* path = "/photos/test.jpg") {
    stringid_create(&image.path, strview_make(path));
    stringid_create(&image.name, strview_make("test.jpg"));
    image.orientation = orientation;
    fill(&image.image, w, h, r, g, b);
    image.histogram.id = instance_id_next();
    image.histogram.version = 1;
    histogram_compute_rgba8(&image.histogram, &image.image.view);
    image.histogram_counted = true;
  }
  ~TestImage() { image_release(&image); }
  void thumbnail(int w, int h) {
    fill(&image.thumbnails[image.thumbnail_count++], w, h, 1, 2, 3);
  }
  static void fill(TextureGrid* grid, int w, int h, uint8_t r, uint8_t g, uint8_t b) {
    ASSERT_TRUE(grid->create(PIXELFORMAT_RGBA8, w, h));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint8_t* p = grid->view.data + 4 * ((size_t)y * (size_t)grid->view.stride + (size_t)x);
        p[0] = r, p[1] = g, p[2] = b, p[3] = 255;
      }
    grid->invalidate();
  }
  image_t* get() { return &image; }
};

// A label font without a file: every character 8 pixels wide, lines 12 high.
struct TestFont {
  font_t font;
  TestFont() {
    font.size = 10;
    font.line_height = 12;
    font.descent = 2;
    pixelbuffer_allocate(&font.texture.pixels, PIXELFORMAT_LA8, 16, 16, 16);
    for (int c = 32; c < 127; ++c) {
      font_glyph_t& g = font.glyphs[c];
      g.advance = 8;
      g.left = 0, g.bottom = -2, g.right = 8, g.top = 10;
      g.texture_right = g.texture_top = 0.05f;
    }
  }
  ~TestFont() {
    font.texture.release();
    pixelbuffer_free(&font.texture.pixels);
  }
};

constexpr int kViewWidth = 1200;
constexpr int kViewHeight = 1000;

class DisplayTest : public tables_test::TablesTest {
 protected:
  void SetUp() override {
    TablesTest::SetUp();
    // The "LOAD" thread as the logic runs it, so that the displays' clients
    // have their servers; the tests pump the replies only where they say so.
    ASSERT_TRUE(msgthread_init(&load, strview_make("LOAD")));
    ASSERT_TRUE(msgthread_add_server(&load, image_server_create()));
    ASSERT_TRUE(msgthread_add_server(&load, font_server_create()));
    ASSERT_TRUE(msgthread_start(&load));
    clock_drive_start(ticks_from_time(1000, TIMEUNIT_SECONDS), 1772366400ll * 1000000);
    fakegl::reset();
    fakegl::fake().logging = false;
    model = std::make_unique<CameraWeftModel>(nullptr);
    device = std::make_unique<GraphicsDevice>();
    device->setWindowSize(kViewWidth, kViewHeight);
    ASSERT_TRUE(device->start(fakegl::load, nullptr));
    device->applyTextureGridLimits();
    ASSERT_TRUE(shape_library_initialise());
    ASSERT_TRUE(graph_library_initialise());
    ASSERT_TRUE(debugfont_library_initialise());
  }
  void TearDown() override {
    // Real time again, so that taking the displays down waits for the
    // replies still on their way from the "LOAD" thread.
    clock_drive_stop();
    displays.clear();
    images.clear();
    debugfont_library_release();
    graph_library_release();
    shape_library_release();
    device->stop();
    device.reset();
    model.reset();
    clock_drive_stop();
    if (!loadStopped) msgthread_stop(&load, nullptr, nullptr);
    msgthread_destroy(&load);
    TablesTest::TearDown();
  }

  displaycontext_t context() {
    displaycontext_t c;
    c.cameraModel = model.get();
    c.actions = actions;
    c.menus = display_context_menus();
    return c;
  }
  Display* makeDisplay() { return makeDisplay(context()); }
  Display* makeDisplay(const displaycontext_t& c) {
    displays.push_back(std::make_unique<Display>(c, nullptr));
    return displays.back().get();
  }
  // Takes the displays down in real time (their clients wait for the
  // replies on their way), then drives the clock on from where it was.
  void dropDisplays() {
    const uint64_t now = time_counter();
    clock_drive_stop();
    displays.clear();
    clock_drive_start(now, time_wall_us());
  }
  // n connected cameras, in the display's (name) order: the fixture's own
  // "Left" first, so that none is left lost, then "M01", "M02", ...
  std::vector<weftcamera_t*> listCameras(int n) {
    tickCameras(namedEntries(n));
    std::vector<weftcamera_t*> out;
    for (int i = 0; i < n; ++i) {
      char serial[16];
      std::snprintf(serial, sizeof serial, "SN%03d", i);
      out.push_back(cameraWithSerial(i == 0 ? "SN42" : serial));
    }
    // Cameras of an earlier list are only lost; these are gone.
    for (int64_t c = 0; c < weft_camera_count(); ++c) {
      weftcamera_t* camera = weft_camera_at(c);
      if (std::find(out.begin(), out.end(), camera) != out.end() || camera->status == WEFT_CAMERA_Absent) continue;
      camera->status = WEFT_CAMERA_Absent;
      weft_camera_updated(camera);
    }
    return out;
  }
  weftcamera_t* cameraWithSerial(const std::string& serial) {
    for (int64_t c = 0; c < weft_camera_count(); ++c)
      if (serial == weft_camera_at(c)->serial_number.text) return weft_camera_at(c);
    return nullptr;
  }
  // One frame as the display widget draws it.
  void frame(Display* d) {
    ASSERT_TRUE(device->beginFrame());
    d->render(*device);
    device->endFrame();
  }
  void advance(double seconds) { clock_drive_ns((uint64_t)(seconds * 1e9)); }
  // The "LOAD" thread's idle sleeps move the driven clock on too: a test that
  // checks exact instants stops it first (its displays then load nothing).
  // Before any display is made: a font the thread loaded would be held at
  // its close and left allocated.
  void holdClock() {
    if (loadStopped) return;
    const uint64_t now = time_counter();
    clock_drive_stop();
    msgthread_stop(&load, nullptr, nullptr);
    loadStopped = true;
    clock_drive_start(now, time_wall_us());
  }
  CameraDisplay* cell(Display* d, weftcamera_t* camera) { return d->cameraDisplay(camera->header.index); }
  // A photo record of the camera with a file name on disk (no file written).
  weftphoto_t* photoOf(weftcamera_t* camera, const std::string& name, bool withFile = true) {
    weftphoto_t* p = weft_photo_find_or_create(hold("uuid-" + name));
    string_assign_cstr(&p->computed_name, name.c_str());
    weft_photo_set_camera(camera, p);
    if (withFile) filename_set(&p->local_path, strview_make((photoFolder + "/" + name).c_str()));
    return p;
  }

  // An image the fixture keeps until after the displays are gone.
  TestImage* image(int w, int h, orientation_t orientation = ORIENTATION_UNKNOWN, const char* path = "/photos/a.jpg") {
    images.push_back(std::make_unique<TestImage>(w, h, 200, 100, 50, orientation, path));
    return images.back().get();
  }

  msgthread_t load;
  bool loadStopped = false;
  std::unique_ptr<CameraWeftModel> model;
  std::unique_ptr<GraphicsDevice> device;
  std::vector<std::unique_ptr<TestImage>> images;  // outlive the displays
  std::vector<std::unique_ptr<Display>> displays;
};

// Where the matrix takes a point.
struct Mapped {
  float x, y;
};
inline Mapped map_point(const float* m, float x, float y) {
  return Mapped{m[0] * x + m[4] * y + m[12], m[1] * x + m[5] * y + m[13]};
}

}  // namespace display_test
