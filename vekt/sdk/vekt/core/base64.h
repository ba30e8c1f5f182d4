#pragma once
// Base64 with the standard alphabet (A-Z, a-z, 0-9, '+', '/') and '='
// padding.

#include "vekt/core/buffer.h"
#include "vekt/core/string.h"
#include "vekt/core/strview.h"

namespace vekt {

// out is emptied first; false for an empty view or when out cannot grow.
bool base64_encode(strview_t bytes, string_t* out);
// out's data and length are set to 0 first; false for an empty text or a
// length that is not a multiple of 4. Characters outside the alphabet count
// as 0 (nothing is validated); the bytes are followed by a 0 byte.
bool base64_decode(buffer_t* out, strview_t text);

}  // namespace vekt
