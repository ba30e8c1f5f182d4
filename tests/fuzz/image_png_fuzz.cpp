// The "png" codec's header read and decode on arbitrary bytes.

#include "codec_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return codec_fuzz::run(vekt::imagecodec_png_create, data, size);
}
