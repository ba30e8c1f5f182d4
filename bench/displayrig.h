#pragma once
// What the display benchmarks on Mesa start from: the weft layer with a
// number of camera records (named, with a 6000 x 4000 sensor) and test-card
// liveview frames for each, the "LOAD" thread for the displays' fonts, and a
// device on a real context drawing into a framebuffer of its own. The bench
// makes the Qt application first (a QApplication where widgets are made).
// Needs TETHRA_BENCH_REALGL (the real-GL test context).

#include <QGuiApplication>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "../tests/graphics/realgl/glcontext.h"
#include "lazyrig.h"
#include "platform/edsdk/testcard.h"
#include "tethra/models/cameraweftmodel.h"
#include "vekt/core/log.h"
#include "vekt/core/stringid.h"
#include "vekt/graphics/debugfont.h"
#include "vekt/graphics/font.h"
#include "vekt/graphics/graph.h"
#include "vekt/graphics/graphicsdevice.h"
#include "vekt/graphics/shape.h"
#include "vekt/image/imageserver.h"
#include "vekt/msg/hub.h"
#include "vekt/msg/msgthread.h"
#include "vekt/weft/weft.h"

namespace vekt_bench {

struct DisplayRig {
  static constexpr int kFramesPerCamera = 4;  // frames cycle, each new to a display when it comes

  std::unique_ptr<QGuiApplication> app;
  realgl::Context context;
  realgl::Host host;
  vekt::GraphicsDevice device;
  vekt::msgthread_t load;
  bool loading = false;
  vekt::CameraWeftModel* model = nullptr;
  std::vector<vekt::weftcamera_t*> cameras;
  std::vector<std::vector<uint8_t>> frames;  // kFramesPerCamera per camera
  std::string error;

  static void discard(vekt::strview_t, void*) {}

  bool build(int width, int height, int cameraCount) {
    using namespace vekt;
    log_open();
    log_set_sink(discard, nullptr);
    stringid_open();
    msgdistributor_init();
    if (!context.create()) return fail(context.error);
    if (!host.load(context) || !host.createFramebuffer(width, height)) return fail("no framebuffer");
    device.setWindowSize(width, height);
    device.setDefaultFramebuffer(host.framebuffer);
    if (!device.start(context.loader, context.user)) return fail("device did not start");
    device.applyTextureGridLimits();
    shape_library_initialise();
    graph_library_initialise();
    debugfont_library_initialise();
    loading = msgthread_init(&load, strview_make("LOAD")) && msgthread_add_server(&load, image_server_create()) &&
              msgthread_add_server(&load, font_server_create()) && msgthread_start(&load);
    if (!loading) return fail("no LOAD thread");
    weft_init();
    model = new CameraWeftModel(nullptr);
    return addCameras(cameraCount);
  }

  // More camera records with their frames, up to `cameraCount` in all.
  bool addCameras(int cameraCount) {
    using namespace vekt;
    for (int i = (int)cameras.size(); i < cameraCount; ++i) {
      char key[48];
      std::snprintf(key, sizeof key, "Canon|EOS R5|%04d", i);
      stringid_t id;
      stringid_create(&id, strview_make(key));
      weftcamera_t* camera = weft_camera_find_or_create(id);
      stringid_release(&id);
      if (!camera) return fail("no camera record");
      std::snprintf(key, sizeof key, "Camera %02d", i);
      string_assign_cstr(&camera->name, key);
      camera->sensor_width = 6000;
      camera->sensor_height = 4000;
      camera->sensor_right = 6000;
      camera->sensor_top = 4000;
      cameras.push_back(camera);
      for (int f = 0; f < kFramesPerCamera; ++f) {
        testcard_t card;
        card.camera = i + 1;
        card.count = (uint32_t)f;
        card.liveview = true;
        std::vector<uint8_t> jpeg;
        if (!testcard_jpeg(card, 75, &jpeg)) return fail("no test card");
        frames.push_back(std::move(jpeg));
      }
    }
    return true;
  }

  // Camera i's frame for tick n.
  const std::vector<uint8_t>& frame(int i, uint64_t n) const {
    return frames[(size_t)(i * kFramesPerCamera) + n % kFramesPerCamera];
  }

  bool fail(const std::string& why) {
    error = why;
    return false;
  }

  // What uses the model or the device goes first, in the bench's own destructor.
  virtual ~DisplayRig() {
    delete model;
    if (context.loader) {
      vekt::debugfont_library_release();
      vekt::graph_library_release();
      vekt::shape_library_release();
      device.stop();
      host.destroyFramebuffer();
    }
    vekt::weft_shutdown();
    if (loading) {
      vekt::msgthread_stop(&load, nullptr, nullptr);
      vekt::msgthread_destroy(&load);
    }
  }
};

}  // namespace vekt_bench
