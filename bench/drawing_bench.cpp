// The drawing libraries on the hot path of the display.
//
// 1. One frame of 64 camera cells, each a scene node with a texture-grid
//    image and a border and a child node with a text label, updated and
//    rendered through scene nodes and shapes on the recording fake GL (its
//    log off), against a loop that writes the same vertices and makes the
//    very same GL calls directly. CPU time per frame and GL calls per frame
//    of both are printed; the ratio is what the scene tree, the shapes and
//    the device cost over the bare calls.
// 2. The re-upload of a 1024 x 680 liveview frame into its texture grid per
//    tick (invalidate, then the upload the next draw makes) on Mesa, as MB/s
//    of frame bytes, against one glTexSubImage2D of the same bytes into a
//    texture of that size. Needs a GL context: GLX when DISPLAY is set
//    (xvfb-run), else EGL without a surface; skipped when neither can be had.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../tests/graphics/fakegl.h"
#include "../tests/graphics/realgl/glcontext.h"
#include "ratio_reporter.h"
#include "vekt/core/log.h"
#include "vekt/core/stringid.h"
#include "vekt/graphics/debugfont.h"
#include "vekt/graphics/font.h"
#include "vekt/graphics/graphicsdevice.h"
#include "vekt/graphics/scenenode.h"
#include "vekt/graphics/shape.h"
#include "vekt/graphics/texturegrid.h"

using namespace vekt;

namespace {

using clock_type = std::chrono::steady_clock;

const int kCells = 64;
const int kColumns = 8;
const int kWindowWidth = 1280, kWindowHeight = 720;
const float kCellWidth = 160, kCellHeight = 90;
const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

double g_calls_per_frame[2];

void discard(strview_t, void*) {}

// The label of cell i: "Camera 12".
std::string label_of(int i) { return "Camera " + std::to_string(i + 1); }

struct CameraCell {
  scenenode_t cell;
  scenenode_t label;
  std::string text;
};

// 64 cells in 8 columns over a 1280 x 720 window, each showing a 160 x 106
// thumbnail (one grid cell) scaled into it.
struct Scene {
  GraphicsDevice device;
  TextureGrid thumbnail;
  scenenode_t root;
  std::vector<CameraCell> cells = std::vector<CameraCell>(kCells);

  Scene() {
    log_open();
    log_set_sink(discard, nullptr);
    stringid_open();
    fakegl::reset();
    fakegl::fake().logging = false;
    device.setWindowSize(kWindowWidth, kWindowHeight);
    device.start(fakegl::load, nullptr);
    shape_library_initialise();
    debugfont_library_initialise();
    thumbnail.create(PIXELFORMAT_RGB8, 160, 106);
    std::memset(thumbnail.storage.data, 0x40, thumbnail.storage.size);
    scenenode_init(&root);
    root.local_bounds = {0, 0, (float)kWindowWidth, (float)kWindowHeight};
    for (int i = 0; i < kCells; ++i) {
      CameraCell& c = cells[(size_t)i];
      scenenode_init(&c.cell);
      scenenode_init(&c.label);
      c.text = label_of(i);
      c.cell.local[12] = (float)(i % kColumns) * kCellWidth + 4;
      c.cell.local[13] = (float)(i / kColumns) * kCellHeight + 4;
      c.cell.local_bounds = {0, 0, kCellWidth - 8, kCellHeight - 8};
      shape_t& s = c.cell.shape;
      s.primitives = SHAPE_TEXTURE_GRID | SHAPE_BORDER;
      s.grid = &thumbnail;
      s.width = kCellWidth - 8;
      s.height = kCellHeight - 8;
      s.border_width = 2;
      c.label.local[12] = 4;
      c.label.local[13] = 4;
      c.label.local_bounds = {0, 0, 100, 14};
      c.label.shape.primitives = SHAPE_TEXT;
      c.label.shape.font = debugfont_font();
      c.label.shape.text = strview_t{c.text.data(), (uint64_t)c.text.size()};
      scenenode_add_child(&root, &c.cell);
      scenenode_add_child(&c.cell, &c.label);
    }
  }
  ~Scene() {
    for (CameraCell& c : cells) {
      scenenode_release(&c.label);
      scenenode_release(&c.cell);
    }
    scenenode_release(&root);
    thumbnail.release();
    debugfont_library_release();
    shape_library_release();
    device.stop();
    stringid_close();
    log_set_sink(nullptr, nullptr);
    log_close();
  }
  void frame() {
    device.beginFrame();
    scenenode_update(&root, kIdentity, 0);
    scenenode_render(&root, &device);
    device.endFrame();
  }
};

// Times `frame` per iteration after warming past the first lap of the
// shape buffer's 1024 slots (so every slot's GL buffer exists), counting
// the fake's GL calls into g_calls_per_frame[slot].
template <typename Frame>
void time_frames(benchmark::State& state, int slot, Frame frame) {
  for (int warm = 0; warm < 12; ++warm) frame();
  uint64_t calls = 0, frames = 0;
  for (auto _ : state) {
    const uint64_t before = fakegl::fake().callCount;
    auto t0 = clock_type::now();
    frame();
    auto t1 = clock_type::now();
    calls += fakegl::fake().callCount - before;
    ++frames;
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  g_calls_per_frame[slot] = frames ? (double)calls / (double)frames : 0;
}

void BM_SceneFrame(benchmark::State& state) {
  Scene scene;
  time_frames(state, 0, [&] { scene.frame(); });
}

// The frame above written out by hand: the same vertices into rings of the
// same slot sizes and the same GL calls, in the same order, with nothing
// between them.
struct Vertex {
  float x, y, z, u, v;
  uint8_t rgba[4];
};

struct Direct {
  static constexpr int kShapeSlots = 1024, kTextSlots = 64;
  std::vector<Vertex> shapeRing = std::vector<Vertex>((size_t)kShapeSlots * 100);
  std::vector<Vertex> textRing = std::vector<Vertex>((size_t)kTextSlots * 1024);
  uint64_t shapeCursor[kShapeSlots] = {}, textCursor[kTextSlots] = {};
  int shapeSlot = 0, textSlot = 0;
  uint32_t boundTexture = 0;
  std::vector<std::string> labels;
  font_glyph_t glyphs[FONT_GLYPHS];
  float modelView[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  const float projection[16] = {2.0f / kWindowWidth, 0, 0, 0, 0, 2.0f / kWindowHeight, 0, 0, 0, 0, -2, 0,
                                -1, -1, -1, 1};

  Direct() {
    for (int i = 0; i < kCells; ++i) labels.push_back(label_of(i));
    // The debug font's layout: 10 x 14 glyphs in 16-pixel cells.
    for (int k = 0; k < FONT_GLYPHS; ++k) {
      font_glyph_t& g = glyphs[k];
      g.advance = 10;
      g.left = g.bottom = 0;
      g.right = 10;
      g.top = 14;
      g.texture_left = (float)(16 * (k % 16) + 3) / 256;
      g.texture_right = (float)(16 * (k % 16) + 13) / 256;
      g.texture_bottom = (float)(16 * (k / 16) + 15) / 256;
      g.texture_top = (float)(16 * (k / 16) + 1) / 256;
    }
  }
  static void put(Vertex* v, float x, float y, float u, float t) {
    v->x = x;
    v->y = y;
    v->z = 0;
    v->u = u;
    v->v = t;
    std::memset(v->rgba, 255, 4);
  }
  void bindTexture(uint32_t name) {
    if (boundTexture == name) return;
    fakegl::glBindTexture(0x0DE1, name);
    boundTexture = name;
  }
  // Shape slot i's vertices n: wraps like the DrawBuffer.
  Vertex* reserve(std::vector<Vertex>& ring, uint64_t* cursors, int slot, uint64_t slotVertices, uint64_t n) {
    uint64_t& c = cursors[slot];
    if (c + n > slotVertices) c = 0;
    return ring.data() + (uint64_t)slot * slotVertices + c;
  }
  void stream(uint32_t buffer, uint64_t* cursor, int n, uint32_t mode, bool textured, uint32_t texture) {
    using namespace fakegl;
    glUseProgram(0);
    glBindBuffer(0x8892, buffer);
    glBufferSubData(0x8892, (intptr_t)(*cursor * 24), n * 24, nullptr);
    glEnableClientState(0x8074);
    glVertexPointer(3, 0x1406, 24, nullptr);
    if (textured) {
      glEnable(0x0DE1);
      bindTexture(texture);
      glEnableClientState(0x8078);
      glTexCoordPointer(2, 0x1406, 24, reinterpret_cast<const void*>(12));
    }
    glEnableClientState(0x8076);
    glColorPointer(4, 0x1401, 24, reinterpret_cast<const void*>(20));
    glDrawArrays(mode, (int32_t)*cursor, n);
    if (textured) glDisable(0x0DE1);
    glDisableClientState(0x8074);
    glDisableClientState(0x8076);
    if (textured) glDisableClientState(0x8078);
    *cursor += (uint64_t)n;
  }
  void loadModelView(float x, float y) {
    modelView[12] = x + 0.375f;
    modelView[13] = y + 0.375f;
    fakegl::glMatrixMode(0x1700);
    fakegl::glLoadMatrixf(modelView);
  }
  void frame() {
    using namespace fakegl;
    // Begin: the target's default state.
    glEnable(0x0BE2);
    glDisable(0x0B44);
    glEnable(0x0B71);
    glDisable(0x0B20);
    glDisable(0x0B41);
    glDisable(0x0B90);
    glRenderMode(0x1C00);
    glPolygonMode(0x0408, 0x1B02);
    glShadeModel(0x1D01);
    glBlendFunc(0x0302, 0x0303);
    glCullFace(0x0405);
    glFrontFace(0x0901);
    glDepthFunc(0x0203);
    glDepthRange(0, 1);
    glLineWidth(1);
    glHint(0x0C50, 0x1102);
    glHint(0x0C52, 0x1102);
    glHint(0x0C53, 0x1102);
    glViewport(0, 0, kWindowWidth, kWindowHeight);
    bool projected = false;
    for (int i = 0; i < kCells; ++i) {
      const float x = (float)(i % kColumns) * kCellWidth + 4, y = (float)(i / kColumns) * kCellHeight + 4;
      const float w = kCellWidth - 8, h = kCellHeight - 8;
      loadModelView(x, y);
      if (!projected) {
        glMatrixMode(0x1701);
        glLoadMatrixf(projection);
        projected = true;
      }
      // The thumbnail's one cell, and the border band around it.
      Vertex* v = reserve(shapeRing, shapeCursor, shapeSlot, 100, 4);
      const float u = 160.0f / 256, t = 106.0f / 256;
      put(&v[0], 0, 0, 0, t);
      put(&v[1], w, 0, u, t);
      put(&v[2], 0, h, 0, 0);
      put(&v[3], w, h, u, 0);
      stream(100 + (uint32_t)shapeSlot, &shapeCursor[shapeSlot], 4, 0x5, true, 2);
      shapeSlot = (shapeSlot + 1) % kShapeSlots;
      v = reserve(shapeRing, shapeCursor, shapeSlot, 100, 10);
      const float b = 2;
      put(&v[0], 0, 0, 0, 0);
      put(&v[1], -b, -b, 0, 0);
      put(&v[2], w, 0, 0, 0);
      put(&v[3], w + b, -b, 0, 0);
      put(&v[4], w, h, 0, 0);
      put(&v[5], w + b, h + b, 0, 0);
      put(&v[6], 0, h, 0, 0);
      put(&v[7], -b, h + b, 0, 0);
      put(&v[8], 0, 0, 0, 0);
      put(&v[9], -b, -b, 0, 0);
      stream(100 + (uint32_t)shapeSlot, &shapeCursor[shapeSlot], 10, 0x5, false, 0);
      shapeSlot = (shapeSlot + 1) % kShapeSlots;
      // The label: one quad of two triangles a character.
      loadModelView(x + 4, y + 4);
      const std::string& label = labels[(size_t)i];
      v = reserve(textRing, textCursor, textSlot, 1024, 6 * label.size());
      float pen = 0;
      for (char c : label) {
        const font_glyph_t& g = glyphs[(unsigned char)c];
        put(&v[0], pen + g.left, g.bottom, g.texture_left, g.texture_bottom);
        put(&v[1], pen + g.right, g.top, g.texture_right, g.texture_top);
        put(&v[2], pen + g.left, g.top, g.texture_left, g.texture_top);
        put(&v[3], pen + g.right, g.top, g.texture_right, g.texture_top);
        put(&v[4], pen + g.left, g.bottom, g.texture_left, g.texture_bottom);
        put(&v[5], pen + g.right, g.bottom, g.texture_right, g.texture_bottom);
        pen += (float)g.advance;
        v += 6;
      }
      stream(2000 + (uint32_t)textSlot, &textCursor[textSlot], 6 * (int)label.size(), 0x4, true, 5);
      textSlot = (textSlot + 1) % kTextSlots;
    }
    // End.
    glFlush();
    glGetError();
  }
};

void BM_DirectFrame(benchmark::State& state) {
  fakegl::reset();
  fakegl::fake().logging = false;
  Direct direct;
  time_frames(state, 1, [&] {
    direct.frame();
    benchmark::DoNotOptimize(direct.shapeRing.data());
    benchmark::DoNotOptimize(direct.textRing.data());
  });
}

#ifdef TETHRA_BENCH_REALGL

const int kFrameWidth = 1024, kFrameHeight = 680;
const double kFrameMegabytes = (double)kFrameWidth * kFrameHeight * 3 / 1e6;

realgl::Context* g_context = nullptr;
bool g_context_tried = false;
void (*g_finish)() = nullptr;

realgl::Context* context() {
  if (!g_context_tried) {
    g_context_tried = true;
    auto* c = new realgl::Context();
    if (c->create()) {
      g_context = c;
      g_finish = reinterpret_cast<void (*)()>(c->loader(c->user, "glFinish"));
    } else {
      std::printf("Mesa upload skipped: %s\n", c->error.c_str());
      delete c;
    }
  }
  return g_context;
}

// A new frame into the grid's view each tick, then the upload the next
// draw of the grid makes: every cell whose version moved.
void BM_LiveviewGridUpload(benchmark::State& state) {
  realgl::Context* c = context();
  if (!c) {
    state.SkipWithError("no GL context");
    return;
  }
  log_open();
  log_set_sink(discard, nullptr);
  stringid_open();
  {
    GraphicsDevice device;
    device.setWindowSize(kFrameWidth, kFrameHeight);
    if (!device.start(c->loader, c->user)) {
      state.SkipWithError("device did not start");
    } else {
      device.applyTextureGridLimits();
      TextureGrid grid;
      grid.create(PIXELFORMAT_RGB8, kFrameWidth, kFrameHeight);
      std::memset(grid.storage.data, 0x55, grid.storage.size);
      for (uint64_t i = 0; i < grid.tiles.count; ++i) device.textureInstance(grid.tiles.data[i].texture);
      g_finish();
      uint8_t tick = 0;
      for (auto _ : state) {
        grid.view.data[0] = ++tick;
        grid.invalidate();
        for (uint64_t i = 0; i < grid.tiles.count; ++i) device.textureInstance(grid.tiles.data[i].texture);
        g_finish();
      }
      state.counters["MB/s"] = benchmark::Counter(kFrameMegabytes * (double)state.iterations(), benchmark::Counter::kIsRate);
      state.counters["cells"] = (double)grid.tiles.count;
      grid.release();
      device.stop();
    }
  }
  stringid_close();
  log_set_sink(nullptr, nullptr);
  log_close();
}

// The same bytes with one glTexSubImage2D into a texture of the frame's size.
void BM_LiveviewPlainTexSubImage(benchmark::State& state) {
  realgl::Context* c = context();
  if (!c) {
    state.SkipWithError("no GL context");
    return;
  }
  auto gen = reinterpret_cast<void (*)(int32_t, uint32_t*)>(c->loader(c->user, "glGenTextures"));
  auto bind = reinterpret_cast<void (*)(uint32_t, uint32_t)>(c->loader(c->user, "glBindTexture"));
  auto image = reinterpret_cast<void (*)(uint32_t, int32_t, int32_t, int32_t, int32_t, int32_t, uint32_t, uint32_t,
                                         const void*)>(c->loader(c->user, "glTexImage2D"));
  auto sub = reinterpret_cast<void (*)(uint32_t, int32_t, int32_t, int32_t, int32_t, int32_t, uint32_t, uint32_t,
                                       const void*)>(c->loader(c->user, "glTexSubImage2D"));
  auto store = reinterpret_cast<void (*)(uint32_t, int32_t)>(c->loader(c->user, "glPixelStorei"));
  auto erase = reinterpret_cast<void (*)(int32_t, const uint32_t*)>(c->loader(c->user, "glDeleteTextures"));
  std::vector<uint8_t> frame((size_t)kFrameWidth * kFrameHeight * 3, 0x55);
  uint32_t texture = 0;
  gen(1, &texture);
  bind(gl::TEXTURE_2D, texture);
  store(gl::UNPACK_ALIGNMENT, 1);
  store(gl::UNPACK_ROW_LENGTH, kFrameWidth);
  image(gl::TEXTURE_2D, 0, (int32_t)gl::RGB8, kFrameWidth, kFrameHeight, 0, gl::RGB, gl::UNSIGNED_BYTE, nullptr);
  g_finish();
  uint8_t tick = 0;
  for (auto _ : state) {
    frame[0] = ++tick;
    sub(gl::TEXTURE_2D, 0, 0, 0, kFrameWidth, kFrameHeight, gl::RGB, gl::UNSIGNED_BYTE, frame.data());
    g_finish();
  }
  state.counters["MB/s"] = benchmark::Counter(kFrameMegabytes * (double)state.iterations(), benchmark::Counter::kIsRate);
  bind(gl::TEXTURE_2D, 0);
  erase(1, &texture);
}

#endif

}  // namespace

BENCHMARK(BM_SceneFrame)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DirectFrame)->UseManualTime()->Unit(benchmark::kMicrosecond);
#ifdef TETHRA_BENCH_REALGL
BENCHMARK(BM_LiveviewGridUpload)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LiveviewPlainTexSubImage)->Unit(benchmark::kMillisecond);
#endif

int main(int argc, char** argv) {
  // --dump and --dump-direct print one steady frame's GL calls, so that the
  // two sides can be compared call for call.
  if (argc > 1 && (std::strcmp(argv[1], "--dump") == 0 || std::strcmp(argv[1], "--dump-direct") == 0)) {
    if (std::strcmp(argv[1], "--dump") == 0) {
      Scene scene;
      for (int warm = 0; warm < 12; ++warm) scene.frame();
      fakegl::fake().logging = true;
      scene.frame();
      std::printf("%s", fakegl::fake().joined().c_str());
    } else {
      fakegl::reset();
      Direct direct;
      for (int warm = 0; warm < 12; ++warm) direct.frame();
      fakegl::clear_calls();
      direct.frame();
      std::printf("%s", fakegl::fake().joined().c_str());
    }
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  vekt_bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double frame = reporter.ratio("BM_SceneFrame/manual_time", "BM_DirectFrame/manual_time");
  if (frame > 0)
    std::printf("%d camera cells, one frame: %.0f GL calls through the scene, %.0f direct; the scene takes %.2f x the time\n",
                kCells, g_calls_per_frame[0], g_calls_per_frame[1], frame);
#ifdef TETHRA_BENCH_REALGL
  const double upload = reporter.ratio("BM_LiveviewGridUpload", "BM_LiveviewPlainTexSubImage");
  if (upload > 0)
    std::printf("%d x %d liveview frame (%.2f MB): the texture grid's re-upload takes %.2f x a plain glTexSubImage2D\n",
                kFrameWidth, kFrameHeight, kFrameMegabytes, upload);
  delete g_context;
#endif
  benchmark::Shutdown();
  return 0;
}
