#pragma once
// Frame statistics of a GL view: how long frames, renders and updates take,
// drawn over the view with the device's per-frame counters as three line
// graphs and eight lines of debug text. The hosting widget owns one
// profiler, marks update intervals around the application tick and render
// intervals around its painting, and draws the statistics at the end of a
// frame while profiling is on. GUI thread only; needs the graph and
// debug-font libraries running.

#include <cstddef>
#include <cstdint>

#include "vekt/core/time.h"

namespace vekt {

class GraphicsDevice;

// "%llub", "%llukb", "%llumb" or "%llugb" of n bytes, n shifted to the unit.
void framestats_size_text(char* out, size_t room, uint64_t bytes);

class FrameProfiler {
 public:
  FrameProfiler() = default;
  ~FrameProfiler() { release(); }
  FrameProfiler(const FrameProfiler&) = delete;
  FrameProfiler& operator=(const FrameProfiler&) = delete;

  // Rings of `samples` each (frames in seconds, renders and updates in
  // milliseconds); the clocks start now. False when a ring cannot be had.
  bool initialise(uint64_t samples);
  void release();
  // The "Time:" line counts from here.
  void checkPoint();
  void beginRender();
  float endRender();  // the render interval in milliseconds, also stored
  void beginUpdate();
  float endUpdate();
  // Inside a frame of the widget's own, after the view drew: takes the
  // frame sample, refreshes the figures once a second (and logs them),
  // draws the graphs and the text, and zeroes the device's draw,
  // primitive, upload and texture-bind counters.
  void draw(GraphicsDevice* device);

  float framesPerSecond = 0;
  float renderTime = 0;  // milliseconds
  float updateTime = 0;  // milliseconds
  uint64_t checkPointClock = 0;  // counter at the last check point
  uint64_t lastSecond = 0;       // counter at the last once-a-second refresh
  timesamples_t frames;   // frame-to-frame intervals, seconds
  timesamples_t renders;  // milliseconds
  timesamples_t updates;  // milliseconds
};

}  // namespace vekt
