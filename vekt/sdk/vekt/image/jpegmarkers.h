#pragma once
// Walks over a JPEG stream's markers, without decoding it.

#include <cstdint>

#include "vekt/core/strview.h"

namespace vekt {

// The length of the JPEG stream up to and including its end-of-image
// marker, found by walking its markers; 0 when it cannot be found.
uint64_t jpeg_payload_length(strview_t bytes);

// The bytes of a JPEG stream's entropy-coded data, its scans' contents
// without any marker segment, found by walking its markers; what is there
// when the stream is cut short.
uint64_t jpeg_entropy_length(strview_t bytes);

}  // namespace vekt
