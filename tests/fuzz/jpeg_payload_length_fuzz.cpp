// Walks the markers of arbitrary bytes: the length found stays inside the
// data and ends with the end-of-image marker.

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "vekt/image/jpegmarkers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint64_t length = vekt::jpeg_payload_length(vekt::strview_t{reinterpret_cast<const char*>(data), size});
  if (length == 0) return 0;
  if (length > size || length < 4 || data[length - 2] != 0xFF || data[length - 1] != 0xD9) {
    fprintf(stderr, "broken: payload length %llu of %zu bytes\n", (unsigned long long)length, size);
    abort();
  }
  return 0;
}
