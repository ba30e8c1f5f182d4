// The "JPEG" codec on libjpeg-turbo's libjpeg interface: header reads, and
// decodes into pixel buffers at full size or scaled down.
//
// A fatal library error leaves the library call through longjmp back to the
// codec operation that made it. Those operations hold no C++ object that
// needs destruction, so the jump skips nothing; the decompressor is reset
// before its next use. The limits end a decode the same way (jpeglimits.cpp).

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

#include "vekt/core/cputime.h"
#include "vekt/core/log.h"
#include "vekt/image/format.h"
#include "vekt/image/imagecodec.h"
#include "vekt/image/inline/codec_core.h"
#include "vekt/image/inline/jpeg_core.h"
#include "vekt/image/jpegmarkers.h"

namespace vekt {

namespace {

using detail::jpeg_install_callbacks;
using detail::jpegcodec_t;
using detail::least_entropy_bytes;
using detail::over_budget;
using detail::self_of;

bool jpeg_open(void* user) {
  jpegcodec_t* self = self_of(user);
  self->ok = true;
  jpeg_install_callbacks(self);
  self->decompressor.client_data = self;
  if (setjmp(self->jump)) {
    jpeg_destroy_decompress(&self->decompressor);
    self->created = false;
    return false;
  }
  jpeg_create_decompress(&self->decompressor);
  self->decompressor.client_data = self;
  self->decompressor.progress = &self->progress;
  self->created = true;
  return true;
}

void jpeg_close(void* user) {
  jpegcodec_t* self = self_of(user);
  if (self->created) jpeg_destroy_decompress(&self->decompressor);
  self->created = false;
}

bool jpeg_header(void* user, strview_t bytes, imagecodec_header_t* header) {
  jpegcodec_t* self = self_of(user);
  if (!self->created || image_format_sniff(bytes) != IMAGE_FORMAT_JPEG) return false;
  j_decompress_ptr d = &self->decompressor;
  jpeg_abort_decompress(d);
  self->ok = true;
  if (setjmp(self->jump)) {
    jpeg_abort_decompress(d);
    return false;
  }
  self->budgeted = false;
  jpeg_mem_src(d, reinterpret_cast<const unsigned char*>(bytes.text), (unsigned long)bytes.length);
  if (jpeg_read_header(d, TRUE) != JPEG_HEADER_OK || !self->ok) {
    jpeg_abort_decompress(d);
    return false;
  }
  // Its entropy-coded data must be enough for the image it claims.
  if (!detail::codec_data_holds_image("JPEG", d->image_width, d->image_height, jpeg_entropy_length(bytes),
                                      least_entropy_bytes(d))) {
    jpeg_abort_decompress(d);
    return false;
  }
  header->width = (int32_t)d->image_width;
  header->height = (int32_t)d->image_height;
  header->format = PIXELFORMAT_RGB8;
  header->orientation = ORIENTATION_UNKNOWN;
  return true;
}

// Ends a decode that failed: the decompressor reset, the outcome Refused
// unless the budget ended it.
bool decode_failed(jpegcodec_t* self) {
  jpeg_abort_decompress(&self->decompressor);
  self->budgeted = false;
  if (self->outcome != JPEG_OUTCOME_OverBudget) self->outcome = JPEG_OUTCOME_Refused;
  return false;
}

bool jpeg_decode_rows(void* user, pixelbuffer_t* buffer, const imagecodec_rows_t* rows) {
  jpegcodec_t* self = self_of(user);
  j_decompress_ptr d = &self->decompressor;
  self->outcome = JPEG_OUTCOME_Refused;
  if (!self->created) return false;
  self->ok = true;
  self->budgeted = self->limits.budgetUs > 0;
  self->scanning = false;
  if (self->budgeted) self->deadline_us = cputime_thread_us() + self->limits.budgetUs;
  if (setjmp(self->jump)) return decode_failed(self);
  d->out_color_space = JCS_RGB;
  d->scale_num = 1;
  d->scale_denom = (unsigned int)self->scale_denom;
  if (!jpeg_start_decompress(d)) return decode_failed(self);
  // Rows go straight into the buffer, so what the library will write is
  // checked against it before the first row.
  const uint64_t stride = buffer->stride < 0 ? 0 : (uint64_t)buffer->stride;
  const bool fits = buffer->data && d->output_components == 3 && pixelformat_bytes_per_pixel(buffer->format) == 3 &&
                    (int64_t)d->output_width == buffer->width && (int64_t)d->output_height == buffer->height &&
                    stride >= d->output_width &&
                    buffer->size >= 3 * ((uint64_t)d->output_width + (uint64_t)(d->output_height - 1) * stride);
  if (!fits) {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_IMAGE, "ERROR: JPEG output %ux%u does not fit its %dx%d buffer",
              (unsigned)d->output_width, (unsigned)d->output_height, (int)buffer->width, (int)buffer->height);
    return decode_failed(self);
  }
  self->scanning = true;
  while (d->output_scanline < d->output_height) {
    JSAMPROW row = buffer->data + 3 * (uint64_t)d->output_scanline * stride;
    const JDIMENSION first = d->output_scanline;
    if (jpeg_read_scanlines(d, &row, 1) == 0) return decode_failed(self);
    if (rows && rows->done) rows->done(rows->user, buffer, (int32_t)first, (int32_t)(d->output_scanline - first));
    // The clock is a system call: every eighth row is close enough.
    if ((d->output_scanline & 7) == 0 && over_budget(self) && d->output_scanline < d->output_height) {
      log_print(LOG_LEVEL_WARNING, LOG_CAT_IMAGE, "JPEG decode stopped at its budget of %llu us: %u of %u rows",
                (unsigned long long)self->limits.budgetUs, (unsigned)d->output_scanline, (unsigned)d->output_height);
      self->outcome = JPEG_OUTCOME_OverBudget;
      return decode_failed(self);
    }
  }
  // The rest of the stream is read to its end, so a photo whose last scan
  // is cut short is refused here.
  if (!jpeg_finish_decompress(d) || !self->ok) return decode_failed(self);
  self->budgeted = false;
  self->outcome = JPEG_OUTCOME_Complete;
  return true;
}

bool jpeg_decode(void* user, pixelbuffer_t* buffer) { return jpeg_decode_rows(user, buffer, nullptr); }

}  // namespace

imagecodec_t* imagecodec_jpeg_create() {
  jpegcodec_t* self = detail::codec_new<jpegcodec_t>("JPEG");
  if (!self) return nullptr;
  self->codec.open = jpeg_open;
  self->codec.close = jpeg_close;
  self->codec.read_header = jpeg_header;
  self->codec.decode = jpeg_decode;
  self->codec.decode_rows = jpeg_decode_rows;
  return &self->codec;
}

bool imagecodec_jpeg_set_limits(imagecodec_t* codec, const jpeg_limits_t& limits) {
  if (!codec || codec->read_header != jpeg_header) return false;
  self_of(codec->user)->limits = limits;
  return true;
}

bool imagecodec_jpeg_set_scale(imagecodec_t* codec, int32_t denom) {
  if (!codec || codec->read_header != jpeg_header) return false;
  if (denom != 1 && denom != 2 && denom != 4 && denom != 8) return false;
  self_of(codec->user)->scale_denom = denom;
  return true;
}

int32_t jpeg_scale_for(int32_t width, int32_t height, int32_t want_width, int32_t want_height) {
  for (int32_t denom = 8; denom > 1; denom /= 2)
    if (jpeg_scaled_extent(width, denom) >= want_width && jpeg_scaled_extent(height, denom) >= want_height)
      return denom;
  return 1;
}

jpeg_outcome_t imagecodec_jpeg_outcome(const imagecodec_t* codec) {
  if (!codec || codec->read_header != jpeg_header) return JPEG_OUTCOME_Refused;
  return self_of(codec->user)->outcome;
}

}  // namespace vekt
