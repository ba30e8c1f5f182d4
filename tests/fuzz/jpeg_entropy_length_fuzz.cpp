// Counts the entropy-coded bytes of arbitrary bytes: never more than the
// data after its start-of-image marker.

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "vekt/image/jpegmarkers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint64_t entropy = vekt::jpeg_entropy_length(vekt::strview_t{reinterpret_cast<const char*>(data), size});
  if (entropy > (size > 2 ? size - 2 : 0)) {
    fprintf(stderr, "broken: entropy length %llu of %zu bytes\n", (unsigned long long)entropy, size);
    abort();
  }
  return 0;
}
