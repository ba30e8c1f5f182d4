#pragma once
// Liveview frames decoded ahead on worker threads. A slot whose camera was
// on screen in the last tick has its next frame set up on the GUI thread as
// soon as the frame arrives and decoded by a worker, with its histogram
// when that was shown too; the display's decode then only collects it. Each worker has a JPEG codec
// of its own. A job is written by the GUI thread only while it is neither
// queued nor running.

#include <cstdint>

#include "vekt/colour/histogram.h"
#include "vekt/core/buffer.h"
#include "vekt/image/imagecodec.h"
#include "vekt/weft/weftcamera.h"

namespace vekt {

struct TextureGrid;

struct liveviewjob_t {
  buffer_t bytes;                 // the frame's own copy: the camera record moves on at the next tick
  TextureGrid* image = nullptr;   // set up for the frame's header before the job is queued
  weftframe_id_t id;              // the frame
  jpeg_limits_t limits;           // what the decode may take: stricter for another node's frame
  int32_t scale = 1;              // the image is the frame at 1 / scale of its size
  bool count = false;             // count the histogram too: the camera's histogram is on screen
  histogram_t histogram;          // the decoded image's counts, when it is 8-bit RGB or RGBA
  bool counted = false;           // `histogram` holds them
  bool ok = false;                // the image holds the whole frame
  const char* failure = nullptr;  // the log text when not
  bool active = false;            // GUI thread: queued for a frame not yet collected
  int32_t state = 0;              // the pool's, under its lock
};

// Queues the job, starting the workers at first use. False when no worker
// can be had; the job is then untouched and the caller decodes in place.
bool liveview_pool_submit(liveviewjob_t* job);
// Returns once the job is neither queued nor running. A job still queued is
// run here, on the calling thread, with its codec.
void liveview_pool_settle(liveviewjob_t* job, imagecodec_t* codec);
// Stops the workers; jobs still queued are dropped (their slots are being
// released). From weft_liveview_release.
void liveview_pool_shutdown();

// Reads the frame's header again and decodes it into the pixels at 1 /
// scale of its size, within the limits, when the header gives their format
// and that size: null, or the log text of what failed. With a counter, the
// rows are counted into it as they are decoded.
const char* liveview_decode_frame(imagecodec_t* codec, strview_t bytes, const jpeg_limits_t& limits, int32_t scale,
                                  pixelbuffer_t* pixels, histogram_counter_t* counter = nullptr);
// The job's frame decoded into its image, and the decoded pixels' counts
// when the job asks for them.
void liveview_job_run(liveviewjob_t* job, imagecodec_t* codec);

}  // namespace vekt
