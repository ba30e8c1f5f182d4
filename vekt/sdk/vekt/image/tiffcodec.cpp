// The "tiff" codec on libtiff 4, reading from the bytes in memory through
// client procedures. libtiff's error and warning lines of this codec's
// handles go to the log.

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <tiffio.h>

#include "vekt/core/log.h"
#include "vekt/image/format.h"
#include "vekt/image/imagecodec.h"
#include "vekt/image/inline/codec_core.h"

namespace vekt {

namespace {

struct tiffcodec_t {
  imagecodec_t codec;
  TIFF* tiff;
  strview_t bytes;
  uint64_t position;
  int32_t width;
  int32_t height;
  // The file's Orientation tag (274), 1 to 8; the rows are read as stored
  // and the display turns them, as it does a JPEG's by its EXIF tag.
  uint16_t stored_orientation;
};

tiffcodec_t* self_of(void* user) { return static_cast<tiffcodec_t*>(user); }

tmsize_t on_read(thandle_t user, void* out, tmsize_t size) {
  tiffcodec_t* self = self_of(user);
  if (size <= 0) return 0;
  uint64_t n = self->bytes.length - self->position;
  if ((uint64_t)size < n) n = (uint64_t)size;
  std::memcpy(out, self->bytes.text + self->position, n);
  self->position += n;
  return (tmsize_t)n;
}

tmsize_t on_write(thandle_t, void*, tmsize_t) { return 0; }

// A seek that would leave the data is refused (libtiff takes -1 as the
// failure) and the position stays.
toff_t on_seek(thandle_t user, toff_t offset, int whence) {
  tiffcodec_t* self = self_of(user);
  const int64_t length = (int64_t)self->bytes.length;
  int64_t base;
  switch (whence) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = (int64_t)self->position; break;
    case SEEK_END: base = length; break;
    default: return (toff_t)self->position;
  }
  // The offset arrives unsigned: as a signed value it may move backwards.
  const int64_t delta = (int64_t)offset;
  if ((delta < 0 && -(delta + 1) >= base) || (delta > 0 && delta > length - base)) return (toff_t)-1;
  self->position = (uint64_t)(base + delta);
  return (toff_t)self->position;
}

int on_close(thandle_t) { return 0; }
toff_t on_size(thandle_t user) { return (toff_t)self_of(user)->bytes.length; }
int on_map(thandle_t, void**, toff_t*) { return 0; }
void on_unmap(thandle_t, void*, toff_t) {}

void log_tiff(int level, const char* module, const char* format, va_list args) {
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  if (module && *module)
    log_print(level, LOG_CAT_IMAGE, "TIFF: %s: %s", module, text);
  else
    log_print(level, LOG_CAT_IMAGE, "TIFF: %s", text);
}

int on_error(TIFF*, void*, const char* module, const char* format, va_list args) {
  log_tiff(LOG_LEVEL_ERROR, module, format, args);
  return 1;  // handled: libtiff's own handler prints nothing
}

int on_warning(TIFF*, void*, const char* module, const char* format, va_list args) {
  log_tiff(LOG_LEVEL_WARNING, module, format, args);
  return 1;
}

// The fewest bytes the densest coding of the image's compression needs for
// an image of `raw` bytes, `width` x `height` pixels; 0 for a compression
// whose densest coding has no known bound.
uint64_t least_coded_bytes(uint16_t compression, uint64_t width, uint64_t height, uint64_t raw) {
  switch (compression) {
    case COMPRESSION_NONE: return raw;
    case COMPRESSION_PACKBITS: return raw / 64;  // two bytes repeat one 128 times
    case COMPRESSION_DEFLATE:
    case COMPRESSION_ADOBE_DEFLATE: return raw / detail::DEFLATE_MOST_BYTES_PER_BYTE;
    // A code of at least 9 bits gives a string of at most one byte per
    // entry of libtiff's code table (5119 of them).
    case COMPRESSION_LZW: return raw / (5119 * 8 / 9);
    // At least one bit for each 8 x 8 block of the brightness alone.
    case COMPRESSION_JPEG:
    case COMPRESSION_OJPEG: return ((width + 7) / 8) * ((height + 7) / 8) / 8;
    // Fax codings: at least one bit for each row.
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTRLEW:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4: return height / 8;
    default: return 0;
  }
}

// The bytes of the whole image uncoded, as libtiff sizes its rows (samples
// per pixel, bits per sample, chroma subsampling, planes).
uint64_t uncoded_bytes(TIFF* tiff, uint32_t height) {
  uint16_t planar = PLANARCONFIG_CONTIG, samples = 1;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
  const uint64_t plane = TIFFVStripSize64(tiff, height);
  return planar == PLANARCONFIG_SEPARATE ? plane * samples : plane;
}

// The bytes of the image's strips or tiles that are in the data, counted
// once each: an entry past the end, or longer than what is left, counts
// what is there, and all of them together no more than the data.
uint64_t coded_bytes(TIFF* tiff, uint64_t length) {
  const uint32_t count = TIFFIsTiled(tiff) ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
  uint64_t total = 0;
  for (uint32_t i = 0; i < count && total < length; ++i) {
    const uint64_t offset = TIFFGetStrileOffset(tiff, i), size = TIFFGetStrileByteCount(tiff, i);
    if (offset < length) total += size < length - offset ? size : length - offset;
  }
  return total < length ? total : length;
}

void close_handle(tiffcodec_t* self) {
  if (self->tiff) TIFFClose(self->tiff);
  self->tiff = nullptr;
}

bool tiff_open(void* user) {
  tiffcodec_t* self = self_of(user);
  self->tiff = nullptr;
  self->bytes = strview_empty;
  self->position = 0;
  return true;
}

void tiff_close(void* user) { close_handle(self_of(user)); }

bool tiff_header(void* user, strview_t bytes, imagecodec_header_t* header) {
  tiffcodec_t* self = self_of(user);
  if (image_format_sniff(bytes) != IMAGE_FORMAT_TIFF) return false;
  close_handle(self);
  self->bytes = bytes;
  self->position = 0;
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (!options) return false;
  TIFFOpenOptionsSetErrorHandlerExtR(options, on_error, self);
  TIFFOpenOptionsSetWarningHandlerExtR(options, on_warning, self);
  // No single allocation beyond the largest decoded image.
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, (tmsize_t)(PIXELBUFFER_MAX_PIXELS * 4));
  self->tiff = TIFFClientOpenExt("memory", "r", (thandle_t)self, on_read, on_write, on_seek, on_close, on_size,
                                 on_map, on_unmap, options);
  TIFFOpenOptionsFree(options);
  if (!self->tiff) return false;
  uint32_t width = 0, height = 0;
  if (!TIFFGetField(self->tiff, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(self->tiff, TIFFTAG_IMAGELENGTH, &height) ||
      width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX) {
    close_handle(self);
    return false;
  }
  // Its strips or tiles must be enough for the image it claims.
  uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(self->tiff, TIFFTAG_COMPRESSION, &compression);
  if (detail::codec_sizable(width, height) &&
      !detail::codec_data_holds_image(
          "TIFF", width, height, coded_bytes(self->tiff, bytes.length),
          least_coded_bytes(compression, width, height, uncoded_bytes(self->tiff, height)))) {
    close_handle(self);
    return false;
  }
  self->width = (int32_t)width;
  self->height = (int32_t)height;
  header->width = self->width;
  header->height = self->height;
  header->format = PIXELFORMAT_RGBA8;
  uint16_t orientation = 0;
  if (TIFFGetField(self->tiff, TIFFTAG_ORIENTATION, &orientation) && orientation >= ORIENTATION_TOPLEFT &&
      orientation <= ORIENTATION_LEFTBOT) {
    self->stored_orientation = orientation;
    header->orientation = orientation_from_exif(orientation);
  } else {
    self->stored_orientation = ORIENTATION_TOPLEFT;
    header->orientation = ORIENTATION_UNKNOWN;
  }
  return true;
}

bool tiff_decode(void* user, pixelbuffer_t* buffer) {
  tiffcodec_t* self = self_of(user);
  if (!self->tiff) return false;
  const uint64_t w = (uint64_t)self->width, h = (uint64_t)self->height;
  const uint64_t stride = buffer->stride < 0 ? 0 : (uint64_t)buffer->stride;
  // libtiff writes width x height packed 32-bit pixels first: the buffer
  // must hold those as well as the rows at their stride. Asked for the
  // file's own orientation, it neither flips nor mirrors the rows.
  bool read = buffer->data && ((uintptr_t)buffer->data & 3) == 0 && buffer->format == PIXELFORMAT_RGBA8 && buffer->width == self->width &&
              buffer->height == self->height && stride >= w && buffer->size >= 4 * (w + (h - 1) * stride) &&
              TIFFReadRGBAImageOriented(self->tiff, (uint32_t)w, (uint32_t)h, reinterpret_cast<uint32_t*>(buffer->data),
                                        self->stored_orientation, 0) != 0;
  if (read && stride != w)
    for (uint64_t row = h; row-- > 1;) std::memmove(buffer->data + 4 * row * stride, buffer->data + 4 * row * w, 4 * w);
  if (!read) log_text(LOG_LEVEL_ERROR, LOG_CAT_IMAGE, "ERROR: tiff decoder error");
  close_handle(self);
  return read;
}

}  // namespace

imagecodec_t* imagecodec_tiff_create() {
  tiffcodec_t* self = detail::codec_new<tiffcodec_t>("tiff");
  if (!self) return nullptr;
  self->codec.open = tiff_open;
  self->codec.close = tiff_close;
  self->codec.read_header = tiff_header;
  self->codec.decode = tiff_decode;
  return &self->codec;
}

}  // namespace vekt
