#pragma once
// The drawing libraries on a device of the fake GL, inside a frame, and a
// reader of the vertices a draw used.

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "graphics/graphics_fixture.h"
#include "vekt/graphics/shape.h"

namespace graphics_test {

inline vekt::strview_t view_of(const std::string& s) { return vekt::strview_t{s.data(), (uint64_t)s.size()}; }

struct Point {
  float x, y;
};

// Draws recorded by the fake, with the positions they drew; read from the
// client memory the vertex pointer named, so only on a fake below GL 1.5.
struct DrawnVertices {
  uint32_t mode;
  int32_t count;
  std::vector<Point> points;
};

inline std::vector<DrawnVertices> drawn_vertices(const fakegl::Fake& f) {
  std::vector<DrawnVertices> out;
  unsigned long pointer = 0;
  int stride = 0;
  for (const std::string& c : f.calls) {
    int size = 0;
    unsigned type = 0;
    unsigned long p = 0;
    if (std::sscanf(c.c_str(), "glVertexPointer(%d, 0x%x, %d, %lu)", &size, &type, &stride, &p) == 4) pointer = p;
    unsigned mode = 0;
    int first = 0, count = 0;
    if (std::sscanf(c.c_str(), "glDrawArrays(0x%x, %d, %d)", &mode, &first, &count) == 3) {
      DrawnVertices d{mode, count, {}};
      for (int i = 0; i < count && pointer; ++i) {
        const float* v = reinterpret_cast<const float*>(pointer + (unsigned long)((first + i) * stride));
        d.points.push_back(Point{v[0], v[1]});
      }
      out.push_back(d);
    }
  }
  return out;
}

// A started device with the shape library running, inside a frame.
class DrawingTest : public GraphicsTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(vekt::shape_library_initialise());
    device = start(640, 480);
    ASSERT_TRUE(device->beginFrame());
    fakegl::clear_calls();
  }
  void TearDown() override {
    vekt::shape_library_release();
    GraphicsTest::TearDown();
  }
  // The draws since the last clear with that mode.
  std::vector<fakegl::Draw> draws(uint32_t mode) const {
    std::vector<fakegl::Draw> out;
    for (const fakegl::Draw& d : fakegl::fake().draws)
      if (d.mode == mode) out.push_back(d);
    return out;
  }
  vekt::GraphicsDevice* device = nullptr;
};

// The same on a GL 1.4 fake, where vertices stay in client memory and
// drawn_vertices can read them.
class ClientMemoryDrawingTest : public DrawingTest {
 protected:
  void SetUp() override {
    gl().version = "1.4 Fake";
    DrawingTest::SetUp();
  }
};

}  // namespace graphics_test
