// The "png" codec on libpng 1.6. Errors leave libpng through its longjmp
// back to the codec operation that made the call; those operations hold no
// C++ object that needs destruction.

#include <csetjmp>
#include <cstring>

#include <png.h>

#include "vekt/core/heap.h"
#include "vekt/core/log.h"
#include "vekt/image/format.h"
#include "vekt/image/imagecodec.h"
#include "vekt/image/inline/codec_core.h"

namespace vekt {

namespace {

struct pngcodec_t {
  imagecodec_t codec;
  png_structp png;  // none between uses
  png_infop info;
  png_bytep* rows;
  uint64_t row_capacity;
  strview_t bytes;  // being read
  uint64_t position;
  bool ok;
  // What the header read found, after the expansions.
  int32_t width;
  int32_t height;
  pixelformat_t format;
};

pngcodec_t* self_of(void* user) { return static_cast<pngcodec_t*>(user); }

bool little_endian() {
  const uint16_t one = 1;
  uint8_t first;
  std::memcpy(&first, &one, 1);
  return first == 1;
}

void destroy_structures(pngcodec_t* self) {
  if (self->png) png_destroy_read_struct(&self->png, self->info ? &self->info : nullptr, nullptr);
  self->png = nullptr;
  self->info = nullptr;
}

[[noreturn]] void on_error(png_structp png, png_const_charp text) {
  pngcodec_t* self = self_of(png_get_error_ptr(png));
  self->ok = false;
  log_print(LOG_LEVEL_ERROR, LOG_CAT_IMAGE, "ERROR: PNG decoder error: %s", text);
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp text) {
  log_print(LOG_LEVEL_WARNING, LOG_CAT_IMAGE, "ERROR: PNG decoder warning: %s", text);
}

void on_read(png_structp png, png_bytep out, png_size_t length) {
  pngcodec_t* self = self_of(png_get_io_ptr(png));
  if (length > self->bytes.length - self->position) png_error(png, "Read past the end of the data");
  std::memcpy(out, self->bytes.text + self->position, length);
  self->position += length;
}

// The bytes the image data chunks (IDAT) of a PNG hold, of those that are
// there: a chunk cut by the end of the data counts what it has.
uint64_t image_data_bytes(strview_t bytes) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.text);
  uint64_t total = 0;
  for (uint64_t at = 8; at + 8 <= bytes.length;) {
    const uint64_t length = (uint64_t)p[at] << 24 | (uint64_t)p[at + 1] << 16 | (uint64_t)p[at + 2] << 8 | p[at + 3];
    const uint64_t left = bytes.length - at - 8;
    if (std::memcmp(p + at + 4, "IDAT", 4) == 0) total += length < left ? length : left;
    if (std::memcmp(p + at + 4, "IEND", 4) == 0) break;
    at += 12 + length;
  }
  return total;
}

// Format words by colour type and bit depth of the decoded rows (grey rows
// are 8 bits deep by then).
pixelformat_t format_of(int colour, int depth) {
  if (depth != 8 && depth != 16) return 0;
  const bool wide = depth == 16;
  switch (colour) {
    case PNG_COLOR_TYPE_GRAY: return wide ? pixelformat_t(0) : pixelformat_t(PIXELFORMAT_L8);
    case PNG_COLOR_TYPE_RGB: return wide ? PIXELFORMAT_RGB16 : PIXELFORMAT_RGB8;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return wide ? pixelformat_t(0) : pixelformat_t(PIXELFORMAT_LA8);
    case PNG_COLOR_TYPE_RGB_ALPHA: return wide ? PIXELFORMAT_RGBA16 : PIXELFORMAT_RGBA8;
    default: return 0;
  }
}

bool png_open(void* user) {
  pngcodec_t* self = self_of(user);
  self->ok = true;
  self->png = nullptr;
  self->info = nullptr;
  self->bytes = strview_empty;
  self->position = 0;
  return true;
}

void png_close(void* user) {
  pngcodec_t* self = self_of(user);
  destroy_structures(self);
  heap_free(self->rows, VEKT_HEAP_TAG);
  self->rows = nullptr;
  self->row_capacity = 0;
}

bool png_header(void* user, strview_t bytes, imagecodec_header_t* header) {
  pngcodec_t* self = self_of(user);
  if (image_format_sniff(bytes) != IMAGE_FORMAT_PNG) return false;
  destroy_structures(self);
  self->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, self, on_error, on_warning);
  if (self->png) self->info = png_create_info_struct(self->png);
  if (!self->png || !self->info) {
    log_text(LOG_LEVEL_ERROR, LOG_CAT_IMAGE, "ERROR: PNG codec failure");
    destroy_structures(self);
    return false;
  }
  self->bytes = bytes;
  self->position = 0;
  self->ok = true;
  png_structp png = self->png;
  png_infop info = self->info;
  if (setjmp(png_jmpbuf(png))) {
    destroy_structures(self);
    return false;
  }
  png_set_read_fn(png, self, on_read);
  png_set_sig_bytes(png, 0);
  png_read_info(png, info);
  const int colour = png_get_color_type(png, info);
  const int depth = png_get_bit_depth(png, info);
  // The rows as the file holds them, before any expansion.
  const uint64_t pixel_bits = (uint64_t)depth * png_get_channels(png, info);
  if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  // No back end uploads 16-bit grey: grey images, with or without alpha,
  // are made 8 bits deep here, so every format this codec gives is drawable.
  const bool grey = colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA;
  if (grey && depth == 16) png_set_strip_16(png);
  // Samples of every format are held in the machine's byte order.
  if (!grey && depth == 16 && little_endian()) png_set_swap(png);
  png_set_interlace_handling(png);
  // The format comes from the rows as transformed: a transparency chunk
  // adds an alpha channel the header's colour type lacks.
  png_read_update_info(png, info);
  const pixelformat_t format = format_of(png_get_color_type(png, info), png_get_bit_depth(png, info));
  const png_uint_32 width = png_get_image_width(png, info), height = png_get_image_height(png, info);
  if (!format || width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX ||
      png_get_rowbytes(png, info) != (png_size_t)width * pixelformat_bytes_per_pixel(format)) {
    destroy_structures(self);
    return false;
  }
  // Its compressed rows must be enough for the image it claims (their
  // filter bytes left out: an interlaced image has more of them).
  if (!detail::codec_data_holds_image("PNG", width, height, image_data_bytes(bytes),
                                      (uint64_t)width * height * pixel_bits / 8 / detail::DEFLATE_MOST_BYTES_PER_BYTE)) {
    destroy_structures(self);
    return false;
  }
  self->width = (int32_t)width;
  self->height = (int32_t)height;
  self->format = format;
  header->width = self->width;
  header->height = self->height;
  header->format = format;
  header->orientation = ORIENTATION_UNKNOWN;
  return true;
}

bool png_decode(void* user, pixelbuffer_t* buffer) {
  pngcodec_t* self = self_of(user);
  if (!self->png) return false;
  const uint64_t b = pixelformat_bytes_per_pixel(self->format);
  const uint64_t stride = buffer->stride < 0 ? 0 : (uint64_t)buffer->stride;
  // libpng writes whole rows of the header's format: the buffer must hold them.
  if (!buffer->data || buffer->format != self->format || buffer->width != self->width ||
      buffer->height != self->height || stride < (uint64_t)self->width ||
      buffer->size < b * ((uint64_t)self->width + (uint64_t)(self->height - 1) * stride)) {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_IMAGE, "ERROR: PNG output %dx%d does not fit its %dx%d buffer",
              (int)self->width, (int)self->height, (int)buffer->width, (int)buffer->height);
    destroy_structures(self);
    return false;
  }
  if (self->row_capacity < (uint64_t)self->height) {
    png_bytep* rows = static_cast<png_bytep*>(heap_alloc(sizeof(png_bytep) * (uint64_t)self->height,
                                                         alignof(png_bytep), VEKT_HEAP_TAG));
    if (!rows) {
      destroy_structures(self);
      return false;
    }
    heap_free(self->rows, VEKT_HEAP_TAG);
    self->rows = rows;
    self->row_capacity = (uint64_t)self->height;
  }
  for (int32_t i = 0; i < self->height; ++i) self->rows[i] = buffer->data + (uint64_t)i * b * stride;
  self->ok = true;
  if (setjmp(png_jmpbuf(self->png))) {
    destroy_structures(self);
    return false;
  }
  png_read_image(self->png, self->rows);
  destroy_structures(self);
  return self->ok;
}

}  // namespace

imagecodec_t* imagecodec_png_create() {
  pngcodec_t* self = detail::codec_new<pngcodec_t>("png");
  if (!self) return nullptr;
  self->codec.open = png_open;
  self->codec.close = png_close;
  self->codec.read_header = png_header;
  self->codec.decode = png_decode;
  return &self->codec;
}

}  // namespace vekt
