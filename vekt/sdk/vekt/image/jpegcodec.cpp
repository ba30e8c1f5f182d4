// The "JPEG" codec on libjpeg-turbo's libjpeg interface, and the walk that
// finds where a JPEG stream ends.
//
// A fatal library error leaves the library call through longjmp back to the
// codec operation that made it. Those operations hold no C++ object that
// needs destruction, so the jump skips nothing; the decompressor is reset
// before its next use. The limits (jpeg_limits_t) end a decode the same way:
// from the library's progress and warning callbacks.

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <jpeglib.h>
#include <jerror.h>

#include "vekt/core/log.h"
#include "vekt/image/format.h"
#include "vekt/image/imagecodec.h"
#include "vekt/image/inline/codec_core.h"

namespace vekt {

namespace {

// Processor time of the calling thread, in microseconds: a decode's budget
// counts the work its data costs, not the time a busy machine gives other
// threads, so a frame is not cut short because the computer was loaded.
uint64_t thread_cpu_us() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return (uint64_t)t.tv_sec * 1000000u + (uint64_t)t.tv_nsec / 1000u;
}

struct jpegcodec_t {
  imagecodec_t codec;
  bool ok;
  bool created;  // the decompressor exists
  jpeg_error_mgr error;
  jpeg_progress_mgr progress;
  jmp_buf jump;
  jpeg_decompress_struct decompressor;
  jpeg_limits_t limits;
  jpeg_outcome_t outcome = JPEG_OUTCOME_Refused;
  bool partial = false;   // the decode under way met data that ended early
  bool budgeted = false;  // the decode under way has a deadline
  bool scanning = false;  // its rows are being read: the row loop keeps the deadline
  uint64_t deadline_us = 0;  // of the decoding thread's processor time
  int32_t scale_denom = 1;   // decodes write 1 / scale_denom of the image's size
};

jpegcodec_t* self_of(void* user) { return static_cast<jpegcodec_t*>(user); }

void on_message(j_common_ptr info) {
  char text[JMSG_LENGTH_MAX];
  (*info->err->format_message)(info, text);
  log_print(LOG_LEVEL_INFO, LOG_CAT_IMAGE, "JPEG: %s", text);
}

// Leaves the library call in progress for the codec operation that made it.
[[noreturn]] void stop(jpegcodec_t* self, jpeg_outcome_t outcome) {
  self->ok = false;
  self->outcome = outcome;
  std::longjmp(self->jump, 1);
}

[[noreturn]] void on_error(j_common_ptr info) {
  jpegcodec_t* self = self_of(info->client_data);
  (*info->err->output_message)(info);
  log_text(LOG_LEVEL_ERROR, LOG_CAT_IMAGE, "ERROR: JPEG decoder error");
  stop(self, JPEG_OUTCOME_Refused);
}

bool over_budget(const jpegcodec_t* self) { return self->budgeted && thread_cpu_us() >= self->deadline_us; }

// Warnings as the library's own handler shows them (the first, and the rest
// only when tracing), except the ones that say the data ended before the
// image: a photo that ends early is refused, a liveview frame goes on with
// what it has.
void on_emit(j_common_ptr info, int level) {
  jpegcodec_t* self = self_of(info->client_data);
  jpeg_error_mgr* err = info->err;
  if (level >= 0) {
    if (err->trace_level >= level) (*err->output_message)(info);
    return;
  }
  const bool ended = err->msg_code == JWRN_JPEG_EOF || err->msg_code == JWRN_HIT_MARKER;
  if (err->num_warnings == 0 || err->trace_level >= 3 || (ended && !self->limits.showPartial))
    (*err->output_message)(info);
  err->num_warnings++;
  if (!ended) return;
  if (!self->limits.showPartial) {
    log_text(LOG_LEVEL_ERROR, LOG_CAT_IMAGE, "ERROR: JPEG decoder error");
    stop(self, JPEG_OUTCOME_Refused);
  }
  self->partial = true;
}

// Called by the library as it reads scans and rows: a crafted file's
// thousands of empty scans, or a decode past its budget, end here.
void on_progress(j_common_ptr info) {
  jpegcodec_t* self = self_of(info->client_data);
  j_decompress_ptr d = reinterpret_cast<j_decompress_ptr>(info);
  if (self->limits.maxScans && d->input_scan_number > (int)self->limits.maxScans) {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_IMAGE, "ERROR: JPEG has more than %u scans", (unsigned)self->limits.maxScans);
    stop(self, JPEG_OUTCOME_Refused);
  }
  // Reading a multi-scan file's input comes before any row; the rows are
  // timed by the row loop, which stops between two rows.
  if (!self->scanning && over_budget(self)) {
    log_print(LOG_LEVEL_WARNING, LOG_CAT_IMAGE, "JPEG decode stopped at its budget of %llu us",
              (unsigned long long)self->limits.budgetUs);
    stop(self, JPEG_OUTCOME_OverBudget);
  }
}

// Total 8x8 blocks of every component, as the header read sized them.
uint64_t block_count(j_decompress_ptr d) {
  uint64_t blocks = 0;
  for (int i = 0; i < d->num_components; ++i)
    blocks += (uint64_t)d->comp_info[i].width_in_blocks * (uint64_t)d->comp_info[i].height_in_blocks;
  return blocks;
}

// Huffman coding spends at least one bit on every block's DC value, in
// baseline and progressive images alike. Arithmetic coding can spend far
// less on a flat image, so it is held to a looser floor.
uint64_t least_entropy_bytes(j_decompress_ptr d) {
  const uint64_t blocks = block_count(d);
  return d->arith_code ? blocks / 512 : blocks / 8;
}

bool jpeg_open(void* user) {
  jpegcodec_t* self = self_of(user);
  self->ok = true;
  self->decompressor.err = jpeg_std_error(&self->error);
  self->error.error_exit = on_error;
  self->error.output_message = on_message;
  self->error.emit_message = on_emit;
  self->progress.progress_monitor = on_progress;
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
  // Refused before the decode sizes anything for it: a few hundred bytes
  // claiming 16384 x 16384 pixels would cost seconds and gigabytes to fill
  // with grey. An image no pixel buffer can hold costs nothing: sizing it
  // refuses it.
  const bool sizable = d->image_width <= (JDIMENSION)PIXELBUFFER_MAX_SIDE &&
                       d->image_height <= (JDIMENSION)PIXELBUFFER_MAX_SIDE &&
                       (uint64_t)d->image_width * d->image_height <= PIXELBUFFER_MAX_PIXELS;
  const uint64_t entropy = jpeg_entropy_length(bytes);
  if (sizable && entropy < least_entropy_bytes(d)) {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_IMAGE, "ERROR: JPEG data too small for its %ux%u image: %llu bytes",
              (unsigned)d->image_width, (unsigned)d->image_height, (unsigned long long)entropy);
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
  self->partial = false;
  self->budgeted = self->limits.budgetUs > 0;
  self->scanning = false;
  if (self->budgeted) self->deadline_us = thread_cpu_us() + self->limits.budgetUs;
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
      decode_failed(self);
      return self->limits.showPartial;
    }
  }
  // The rest of the stream is read to its end, so a photo whose last scan
  // is cut short is refused here.
  if (!jpeg_finish_decompress(d) || !self->ok) return decode_failed(self);
  self->budgeted = false;
  self->outcome = self->partial ? JPEG_OUTCOME_Partial : JPEG_OUTCOME_Complete;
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

uint64_t jpeg_entropy_length(strview_t bytes) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes.text);
  const uint64_t n = bytes.length;
  uint64_t entropy = 0;
  uint64_t at = 2;
  while (at + 1 < n && p[at] == 0xFF) {
    uint8_t marker = p[at + 1];
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0xD9) break;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      at += 2;
      continue;
    }
    if (n - at < 4) break;
    at += 2 + ((uint64_t)p[at + 2] << 8 | p[at + 3]);
    if (marker != 0xDA) continue;
    // A scan's data runs to the first marker other than a stuffed FF (FF 00)
    // or a restart marker (FF D0-D7), which belong to it.
    uint64_t begin = at < n ? at : n;
    uint64_t i = begin;
    while (i < n) {
      // Most of a scan is bytes other than FF: they are skipped a word at a
      // time, since every liveview frame is measured here on the GUI thread.
      const void* ff = std::memchr(p + i, 0xFF, n - i);
      if (!ff) {
        i = n;
        break;
      }
      i = (uint64_t)(static_cast<const uint8_t*>(ff) - p);
      if (i + 1 >= n) break;
      uint8_t next = p[i + 1];
      if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
        i += 2;
        continue;
      }
      break;
    }
    entropy += (i < n ? i : n) - begin;
    at = i;
    if (at >= n) break;
  }
  return entropy;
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
