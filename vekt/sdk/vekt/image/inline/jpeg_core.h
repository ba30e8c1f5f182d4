#pragma once
// The "JPEG" codec's own state, shared by its operations (jpegcodec.cpp) and
// the library callbacks that hold its decodes to their limits
// (jpeglimits.cpp).

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

#include "vekt/image/imagecodec.h"

namespace vekt {
namespace detail {

struct jpegcodec_t {
  imagecodec_t codec;
  bool ok;       // false once a callback stopped the library call under way
  bool created;  // the decompressor exists
  jpeg_error_mgr error;
  jpeg_progress_mgr progress;
  jmp_buf jump;
  jpeg_decompress_struct decompressor;
  jpeg_limits_t limits;
  jpeg_outcome_t outcome = JPEG_OUTCOME_Refused;  // of the last decode, a callback's stop included
  bool budgeted = false;  // the decode under way has a deadline
  bool scanning = false;  // its rows are being read: the row loop keeps the deadline
  uint64_t deadline_us = 0;  // of the decoding thread's processor time
  int32_t scale_denom = 1;   // decodes write 1 / scale_denom of the image's size
};

inline jpegcodec_t* self_of(void* user) { return static_cast<jpegcodec_t*>(user); }

// The library's error exit, message and warning handlers and its progress
// monitor, on the codec's own error and progress managers.
void jpeg_install_callbacks(jpegcodec_t* self);
// Whether the decode under way is past its deadline.
bool over_budget(const jpegcodec_t* self);
// The entropy-coded data a header's image needs at the least.
uint64_t least_entropy_bytes(j_decompress_ptr d);

}  // namespace detail
}  // namespace vekt
