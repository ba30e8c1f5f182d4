// The "JPEG" codec as the liveview decoder sets it up for another node's
// frames: stopped at its budget, on arbitrary bytes.

#include "codec_fuzz.h"

namespace {

void liveview_limits(vekt::imagecodec_t* codec) {
  vekt::jpeg_limits_t limits;
  limits.budgetUs = 20000;
  codec_fuzz::check(vekt::imagecodec_jpeg_set_limits(codec, limits), "a JPEG codec takes limits");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return codec_fuzz::run(vekt::imagecodec_jpeg_create, data, size, liveview_limits);
}
