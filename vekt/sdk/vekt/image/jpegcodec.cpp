// The "JPEG" codec on libjpeg-turbo's libjpeg interface, and the walk that
// finds where a JPEG stream ends.
//
// A fatal library error leaves the library call through longjmp back to the
// codec operation that made it. Those operations hold no C++ object that
// needs destruction, so the jump skips nothing; the decompressor is reset
// before its next use.

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

#include "vekt/core/log.h"
#include "vekt/image/format.h"
#include "vekt/image/imagecodec.h"
#include "vekt/image/inline/codec_core.h"

namespace vekt {

namespace {

struct jpegcodec_t {
  imagecodec_t codec;
  bool ok;
  bool created;  // the decompressor exists
  jpeg_error_mgr error;
  jmp_buf jump;
  jpeg_decompress_struct decompressor;
};

jpegcodec_t* self_of(void* user) { return static_cast<jpegcodec_t*>(user); }

void on_message(j_common_ptr info) {
  char text[JMSG_LENGTH_MAX];
  (*info->err->format_message)(info, text);
  log_print(LOG_LEVEL_INFO, LOG_CAT_IMAGE, "JPEG: %s", text);
}

[[noreturn]] void on_error(j_common_ptr info) {
  jpegcodec_t* self = self_of(info->client_data);
  self->ok = false;
  (*info->err->output_message)(info);
  log_text(LOG_LEVEL_ERROR, LOG_CAT_IMAGE, "ERROR: JPEG decoder error");
  std::longjmp(self->jump, 1);
}

bool jpeg_open(void* user) {
  jpegcodec_t* self = self_of(user);
  self->ok = true;
  self->decompressor.err = jpeg_std_error(&self->error);
  self->error.error_exit = on_error;
  self->error.output_message = on_message;
  self->decompressor.client_data = self;
  if (setjmp(self->jump)) {
    jpeg_destroy_decompress(&self->decompressor);
    self->created = false;
    return false;
  }
  jpeg_create_decompress(&self->decompressor);
  self->decompressor.client_data = self;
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
  jpeg_mem_src(d, reinterpret_cast<const unsigned char*>(bytes.text), (unsigned long)bytes.length);
  if (jpeg_read_header(d, TRUE) != JPEG_HEADER_OK || !self->ok) {
    jpeg_abort_decompress(d);
    return false;
  }
  header->width = (int32_t)d->image_width;
  header->height = (int32_t)d->image_height;
  header->format = PIXELFORMAT_RGB8;
  header->orientation = ORIENTATION_UNKNOWN;
  return true;
}

bool jpeg_decode(void* user, pixelbuffer_t* buffer) {
  jpegcodec_t* self = self_of(user);
  j_decompress_ptr d = &self->decompressor;
  if (!self->created) return false;
  self->ok = true;
  if (setjmp(self->jump)) {
    jpeg_abort_decompress(d);
    return false;
  }
  d->out_color_space = JCS_RGB;
  if (!jpeg_start_decompress(d)) {
    jpeg_abort_decompress(d);
    return false;
  }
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
    jpeg_abort_decompress(d);
    return false;
  }
  while (d->output_scanline < d->output_height) {
    JSAMPROW row = buffer->data + 3 * (uint64_t)d->output_scanline * stride;
    if (jpeg_read_scanlines(d, &row, 1) == 0) {
      jpeg_abort_decompress(d);
      return false;
    }
  }
  if (!jpeg_finish_decompress(d)) {
    jpeg_abort_decompress(d);
    return false;
  }
  return self->ok;
}

}  // namespace

imagecodec_t* imagecodec_jpeg_create() {
  jpegcodec_t* self = detail::codec_new<jpegcodec_t>("JPEG");
  if (!self) return nullptr;
  self->codec.open = jpeg_open;
  self->codec.close = jpeg_close;
  self->codec.read_header = jpeg_header;
  self->codec.decode = jpeg_decode;
  return &self->codec;
}

uint64_t jpeg_payload_length(strview_t bytes) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes.text);
  const uint64_t n = bytes.length;
  if (n < 2) return 0;
  uint64_t at = 2;
  while (at <= n - 2 && p[at] == 0xFF) {
    uint8_t marker = p[at + 1];
    if (marker == 0xFF) {  // fill byte
      if (n - at < 3) return 0;
      ++at;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      at += 2;
      continue;
    }
    if (marker == 0xD9) return at + 2;
    if (marker == 0xDA) {
      // Entropy-coded data stuffs every FF it holds (FF 00) and restart
      // markers are FF D0-D7, so the first FF D9 after the scan ends it.
      uint64_t i = at + 2;
      while (i + 1 < n && !(p[i] == 0xFF && p[i + 1] == 0xD9)) ++i;
      if (i + 1 >= n) return 0;
      at = i;
      continue;
    }
    if (n - at < 4) return 0;
    at += 2 + ((uint64_t)p[at + 2] << 8 | p[at + 3]);
  }
  return 0;
}

}  // namespace vekt
