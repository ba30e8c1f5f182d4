// Reads the EXIF orientation of arbitrary bytes through libexif: always a
// code or unknown.

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "vekt/image/orientation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const vekt::orientation_t o = vekt::image_read_orientation(vekt::strview_t{reinterpret_cast<const char*>(data), size});
  if (o < vekt::ORIENTATION_NONE || o > vekt::ORIENTATION_UNKNOWN) {
    fprintf(stderr, "broken: orientation %d\n", (int)o);
    abort();
  }
  return 0;
}
