#pragma once
// Liveview frames on the camera thread: CameraProcessor::handleLiveviewFrame
// and the recording switch live in liveviewframes.cpp; these are the two
// rules they follow, kept apart so they can be checked on their own.

#include <cstdint>

#include "vekt/core/string.h"
#include "vekt/core/time.h"

namespace vekt {

// "Camera%d_%04d%02d%02d_%02d%02d%02d_%03d.jpg": the camera number, then the
// local date, time and millisecond of `date`. Two frames of one millisecond
// share it; the recorder then adds "_1", "_2", ... as for photos.
void liveview_frame_name(string_t* out, int32_t cameraNumber, const date_t& date);

// The recording limit in bytes: `limit` units of 2^30 bytes, in 64 bits; a
// negative limit records nothing.
uint64_t liveview_limit_bytes(int32_t limit);

}  // namespace vekt
