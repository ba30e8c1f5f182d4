// The cost of the graphics device per draw, on the recording fake GL with
// its log off: 1,000 textured, streamed quads per frame (state caches,
// bindGeometry, draw) against a loop that makes the very same GL calls
// directly into the fake and writes the same vertices. The ratio is the
// device's overhead; both sides make the same number of GL calls, checked
// and printed.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "../tests/graphics/fakegl.h"
#include "ratio_reporter.h"
#include "vekt/core/log.h"
#include "vekt/core/stringid.h"
#include "vekt/graphics/graphicsdevice.h"
#include "vekt/graphics/shadertexts.h"

using namespace vekt;

namespace {

// A multiple of 4, so the i & 3 rotation in direct_quads carries on evenly from one frame to the
// next: draw 999 uses ring 3 and the next frame starts at ring 0.
const int kDraws = 1000;
using clock_type = std::chrono::steady_clock;

// 24 bytes with no padding: position at 0, colour at 12, texture coordinates at 16. The elements
// added to Scene's format, the stream size and the strides and offsets in direct_quads all depend
// on this layout, so change them together.
struct Vertex {
  float x, y, z;
  uint8_t rgba[4];
  float u, v;
};
// Strip order: the two triangles share the edge between vertices 1 and 2, (64, 0) and (0, 64).
const Vertex kQuad[4] = {{0, 0, 0, {255, 255, 255, 255}, 0, 0},
                         {64, 0, 0, {255, 255, 255, 255}, 1, 0},
                         {0, 64, 0, {255, 255, 255, 255}, 0, 1},
                         {64, 64, 0, {255, 255, 255, 255}, 1, 1}};

// Even slots hold the device's figure and odd slots the direct loop's, fixed-function pair first;
// main reads pair i at 2 * i and 2 * i + 1. A repeated run overwrites its slot.
double g_calls_per_draw[4];

struct Scene {
  GraphicsDevice device;
  VertexFormat format;
  DrawBuffer stream;
  Texture texture;
  Program program;

  explicit Scene(bool programs) {
    log_open();
    stringid_open();
    // The reset comes before the settings below, and those before device.start, which gets its GL
    // entry points from this fake.
    fakegl::reset();
    fakegl::fake().logging = false;
    fakegl::fake().version = "2.1";
    fakegl::fake().uniforms = {{"gl_ModelViewProjectionMatrix", gl::FLOAT_MAT4, 1, -1},
                               {"texture0", gl::SAMPLER_2D, 1, 0},
                               {"Tethra_Brightness", gl::FLOAT, 1, 1}};
    fakegl::fake().attribs = {{"gl_Vertex", gl::FLOAT_VEC4, 1, -1},
                              {"gl_Color", gl::FLOAT_VEC4, 1, -1},
                              {"gl_MultiTexCoord0", gl::FLOAT_VEC4, 1, -1}};
    device.setWindowSize(1280, 720);
    device.start(fakegl::load, nullptr);
    format.addElement(strview_make("gl_Vertex"), 3, gl::FLOAT, VERTEX_ELEMENT_Position);
    format.addElement(strview_make("gl_Color"), 4, gl::UNSIGNED_BYTE, VERTEX_ELEMENT_Colour);
    format.addElement(strview_make("gl_MultiTexCoord0"), 2, gl::FLOAT, VERTEX_ELEMENT_TexCoord0);
    stream.create(24 * 4096, 4);
    pixelbuffer_allocate(&texture.pixels, PIXELFORMAT_RGBA8, 64, 64, 64);
    texture.minFilter = texture.magFilter = (int32_t)gl::LINEAR;
    if (programs) program.create(shadertext_vertex, shadertext_brightness);
  }
  // Teardown order matters: the program, texture, stream and format let go of their resources
  // before the device stops, and the string ids and log, opened first, close last.
  ~Scene() {
    program.release();
    texture.disposeInstances();
    stream.release();
    format.disposeInstances();
    device.stop();
    pixelbuffer_free(&texture.pixels);
    stringid_close();
    log_close();
  }
  void draw(bool programs) {
    VertexSpan span;
    if (!stream.reserve24(4, &span)) return;
    std::memcpy(span.data, kQuad, sizeof kQuad);
    if (programs) {
      device.program = &program;
      Texture* t = &texture;
      // Copies the pointer itself, not the texture, into the parameter's storage. The write goes
      // straight to the bytes, so the touch has to follow it.
      std::memcpy(device.textureParameters[0]->data, &t, sizeof t);
      scopeparameter_touch(device.textureParameters[0]);
    } else {
      device.unitTextures[0] = &texture;
    }
    stream.draw(&device, &format, gl::TRIANGLE_STRIP, 4);
  }
};

void device_quads(benchmark::State& state, bool programs, int slot) {
  Scene scene(programs);
  // Two untimed frames keep first-use work, such as setting up the texture and program, out of the
  // figures.
  for (int warm = 0; warm < 2; ++warm) {
    scene.device.beginFrame();
    for (int i = 0; i < kDraws; ++i) scene.draw(programs);
    scene.device.endFrame();
  }
  uint64_t calls = 0, draws = 0;
  for (auto _ : state) {
    scene.device.beginFrame();
    // Read after beginFrame, and again before endFrame, so the count and the time cover only the
    // draws, as in the direct loop.
    uint64_t before = fakegl::fake().callCount;
    auto t0 = clock_type::now();
    for (int i = 0; i < kDraws; ++i) scene.draw(programs);
    auto t1 = clock_type::now();
    calls += fakegl::fake().callCount - before;
    draws += kDraws;
    scene.device.endFrame();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  g_calls_per_draw[slot] = draws ? (double)calls / (double)draws : 0;
  state.SetItemsProcessed((int64_t)draws);
}

// The calls the device makes for one steady-state quad, made directly.
void direct_quads(benchmark::State& state, bool programs, int slot) {
  using namespace fakegl;
  reset();
  fake().logging = false;
  // Same sizes as Scene's stream. Static because 4 x 98,304 bytes is a lot for a stack.
  static uint8_t ring[4][24 * 4096];
  uint64_t cursor[4] = {};
  const uint32_t buffers[4] = {1, 2, 3, 4};
  uint64_t calls = 0, draws = 0;
  for (auto _ : state) {
    uint64_t before = fake().callCount;
    auto t0 = clock_type::now();
    for (int i = 0; i < kDraws; ++i) {
      int s = i & 3;
      // Each ring holds 1,024 quads of 96 bytes; when the next would run past the end, writing
      // restarts at 0.
      if (cursor[s] + sizeof kQuad > sizeof ring[s]) cursor[s] = 0;
      std::memcpy(ring[s] + cursor[s], kQuad, sizeof kQuad);
      glUseProgram(programs ? 9 : 0);
      glBindBuffer(0x8892, buffers[s]);
      glBufferSubData(0x8892, (intptr_t)cursor[s], sizeof kQuad, ring[s] + cursor[s]);
      glEnableClientState(0x8074);
      glVertexPointer(3, 0x1406, 24, nullptr);
      glEnableClientState(0x8076);
      glColorPointer(4, 0x1401, 24, reinterpret_cast<const void*>(12));
      // Enabled once per draw in either mode; only its place in the sequence differs. That makes
      // 15 GL calls per fixed-function quad and 16 with a program, the extra one being
      // glUniform1i.
      if (!programs) glEnable(0x0DE1);
      glEnableClientState(0x8078);
      glTexCoordPointer(2, 0x1406, 24, reinterpret_cast<const void*>(16));
      if (programs) {
        glEnable(0x0DE1);
        glUniform1i(0, 0);
      }
      // The pointers above start at the buffer's beginning, so the quad is chosen by its first
      // vertex: at cursor 192, the ring's third quad, that is 8.
      glDrawArrays(0x5, (int32_t)(cursor[s] / 24), 4);
      glDisable(0x0DE1);
      glDisableClientState(0x8074);
      glDisableClientState(0x8076);
      glDisableClientState(0x8078);
      cursor[s] += sizeof kQuad;
    }
    auto t1 = clock_type::now();
    calls += fake().callCount - before;
    draws += kDraws;
    benchmark::DoNotOptimize(ring);
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  g_calls_per_draw[slot] = draws ? (double)calls / (double)draws : 0;
  state.SetItemsProcessed((int64_t)draws);
}

void BM_DeviceFixedFunctionQuads(benchmark::State& s) { device_quads(s, false, 0); }
void BM_DirectFixedFunctionQuads(benchmark::State& s) { direct_quads(s, false, 1); }
void BM_DeviceProgramQuads(benchmark::State& s) { device_quads(s, true, 2); }
void BM_DirectProgramQuads(benchmark::State& s) { direct_quads(s, true, 3); }

}  // namespace

// Manual time makes the benchmark use the value given to SetIterationTime, and adds the
// "/manual_time" suffix that main's lookup names must carry.
BENCHMARK(BM_DeviceFixedFunctionQuads)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DirectFixedFunctionQuads)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DeviceProgramQuads)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DirectProgramQuads)->UseManualTime()->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  vekt_bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const char* names[2] = {"fixed-function", "program"};
  const char* device[2] = {"BM_DeviceFixedFunctionQuads/manual_time", "BM_DeviceProgramQuads/manual_time"};
  const char* direct[2] = {"BM_DirectFixedFunctionQuads/manual_time", "BM_DirectProgramQuads/manual_time"};
  for (int i = 0; i < 2; ++i) {
    double ratio = reporter.ratio(device[i], direct[i]);
    // A pair without a positive ratio prints nothing.
    if (ratio > 0)
      std::printf("%s quads, %d per frame: device %.1f GL calls per draw, direct %.1f; device takes %.2f x the time\n",
                  names[i], kDraws, g_calls_per_draw[2 * i], g_calls_per_draw[2 * i + 1], ratio);
  }
  benchmark::Shutdown();
  return 0;
}
