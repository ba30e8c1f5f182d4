/*
 * Times frames, updates and renders and draws the results over a view as graphs and text. The host
 * brackets its work with the begin and end calls, which store samples in rings;
 * FrameProfiler::draw then closes the frame interval, refreshes the figures at most once a second,
 * plots the rings and prints the device's counters. Those are read before anything is drawn and
 * zeroed at the end, which keeps the statistics' own drawing out of the count.
 */
#include "vekt/graphics/framestats.h"

#include <cstdio>

#include "vekt/core/log.h"
#include "vekt/graphics/debugfont.h"
#include "vekt/graphics/graph.h"
#include "vekt/graphics/graphicsdevice.h"

namespace vekt {

namespace {

float newest(const timesamples_t& ring) { return ring.samples ? ring.samples[ring.index] : 0; }

void draw_ring(GraphicsDevice* device, const timesamples_t& ring, float width, uint64_t shown, float full_scale,
               float r, float g, float b) {
  if (!ring.samples) return;
  graph_t graph;
  shape_init(&graph.shape);
  graph.shape.width = width;
  graph.shape.height = 42;
  graph.newest = ring.index;
  graph.shown = shown;
  graph.samples = ring.samples;
  graph.capacity = ring.capacity;
  graph.full_scale = full_scale;
  graph.colour[0] = r;
  graph.colour[1] = g;
  graph.colour[2] = b;
  graph.colour[3] = 1;
  graph_draw(device, &graph, 10, 14);
}

}  // namespace

// The shifts round down, so 1536 bytes read "1kb".
void framestats_size_text(char* out, size_t room, uint64_t n) {
  const unsigned long long v = n;
  if (n < 1024ull)
    std::snprintf(out, room, "%llub", v);
  else if (n < 1048576ull)
    std::snprintf(out, room, "%llukb", v >> 10);
  else if (n < 1073741824ull)
    std::snprintf(out, room, "%llumb", v >> 20);
  else
    std::snprintf(out, room, "%llugb", v >> 30);
}

bool FrameProfiler::initialise(uint64_t samples) {
  release();
  framesPerSecond = 0;
  renderTime = 0;
  updateTime = 0;
  bool ok = timesamples_init(&frames, samples, TIMEUNIT_SECONDS);
  // The call stands before && ok so that it runs even when an earlier ring failed.
  ok = timesamples_init(&renders, samples, TIMEUNIT_MILLISECONDS) && ok;
  ok = timesamples_init(&updates, samples, TIMEUNIT_MILLISECONDS) && ok;
  const uint64_t now = time_counter();
  checkPointClock = now;
  lastSecond = now;
  // The first frame sample is measured from here.
  frames.last = now;
  return ok;
}

void FrameProfiler::release() {
  timesamples_free(&frames);
  timesamples_free(&renders);
  timesamples_free(&updates);
}

void FrameProfiler::checkPoint() { checkPointClock = time_counter(); }

void FrameProfiler::beginRender() { renders.last = time_counter(); }

// The interval counts from renders.last, so beginRender must come before each endRender.
float FrameProfiler::endRender() { return timesamples_take(&renders); }

void FrameProfiler::beginUpdate() { updates.last = time_counter(); }

float FrameProfiler::endUpdate() { return timesamples_take(&updates); }

void FrameProfiler::draw(GraphicsDevice* device) {
  // The view's frame as counted before the statistics add draws of their own.
  const uint64_t draws = device->drawCount, primitives = device->primitiveCount;
  const uint64_t uploaded = device->bytesUploaded, bound = device->textureBytesBound;
  const float frame = timesamples_take(&frames);
  const uint64_t now = frames.last;
  if (ticks_to_time(now - lastSecond, TIMEUNIT_SECONDS) >= 1) {
    lastSecond = now;
    // A frame that took no measurable time has no rate to show.
    framesPerSecond = frame > 0 ? 1.0f / frame : 0;
    renderTime = newest(renders);
    updateTime = newest(updates);
    log_print(LOG_LEVEL_VERBOSE, LOG_CAT_GENERAL, "FPS:         %.2fhz", (double)framesPerSecond);
    log_print(LOG_LEVEL_VERBOSE, LOG_CAT_GENERAL, "Update time: %.2fms", (double)updateTime);
    log_print(LOG_LEVEL_VERBOSE, LOG_CAT_GENERAL, "Render time: %.2fms", (double)renderTime);
  }

  // Ten pixels stay free on each side and a sample takes four: a target 800 wide gives 780 and 195
  // samples. The test below keeps a negative width from being converted to unsigned.
  const float width = (float)device->targetWidth - 20;
  const uint64_t shown = width > 0 ? (uint64_t)(width * 0.25f) : 0;
  // The frame graph plots the interval itself: 0.06 s at the top is a frame
  // rate of about 17 Hz, so a slow frame stands out as a peak.
  draw_ring(device, frames, width, shown, 0.06f, 0, 1, 1);
  // Updates and renders share a 50 ms scale, so their curves can be compared. The colours match
  // the text: cyan for the rate, yellow for updates, green for renders.
  draw_ring(device, updates, width, shown, 50, 1, 1, 0);
  draw_ring(device, renders, width, shown, 50, 0, 1, 0);

  char bandwidth[32], uploads[32];
  framestats_size_text(bandwidth, sizeof bandwidth, bound);
  framestats_size_text(uploads, sizeof uploads, uploaded);
  const double elapsed = (double)(now - checkPointClock) / (double)time_frequency();
  // A colour holds until the next call, so the last five lines are all white. Lines are 14 pixels
  // apart, the debug font's line height.
  debugfont_set_colour(0, 1, 0, 1);
  debugfont_printf(device, 10, 14, "Render time: %.2fms", (double)renderTime);
  debugfont_set_colour(1, 1, 0, 1);
  debugfont_printf(device, 10, 28, "Update time: %.2fms", (double)updateTime);
  debugfont_set_colour(0, 1, 1, 1);
  debugfont_printf(device, 10, 42, "FPS:         %.2fhz", (double)framesPerSecond);
  debugfont_set_colour(1, 1, 1, 1);
  debugfont_printf(device, 10, 56, "Time:        %.3fs", elapsed);
  debugfont_printf(device, 10, 70, "Bandwidth:   %s", bandwidth);
  debugfont_printf(device, 10, 84, "Uploads:     %s", uploads);
  debugfont_printf(device, 10, 98, "Primitives:  %llu", (unsigned long long)primitives);
  debugfont_printf(device, 10, 112, "Draws:       %llu", (unsigned long long)draws);

  device->drawCount = 0;
  device->primitiveCount = 0;
  device->bytesUploaded = 0;
  device->textureBytesBound = 0;
}

}  // namespace vekt
