// The "RAW" codec: camera raw files shown by the JPEG preview they carry,
// found by LibRaw and decoded by a "JPEG" codec of its own. Raw data is
// never developed.

#include <libraw/libraw.h>

#include "vekt/core/log.h"
#include "vekt/image/imagecodec.h"
#include "vekt/image/inline/codec_core.h"

namespace vekt {

namespace {

struct rawcodec_t {
  imagecodec_t codec;
  libraw_data_t* raw;
  imagecodec_t* jpeg;
  bool jpeg_open;
};

rawcodec_t* self_of(void* user) { return static_cast<rawcodec_t*>(user); }

orientation_t orientation_of_flip(int flip) {
  switch (flip) {
    case 3: return ORIENTATION_ROTATE180;
    case 5: return ORIENTATION_ROTATE270;
    case 6: return ORIENTATION_ROTATE90;
    default: return ORIENTATION_NONE;
  }
}

void raw_close(void* user) {
  rawcodec_t* self = self_of(user);
  if (self->raw) libraw_close(self->raw);
  self->raw = nullptr;
  if (self->jpeg && self->jpeg_open) imagecodec_close(self->jpeg);
  self->jpeg_open = false;
}

bool raw_open(void* user) {
  rawcodec_t* self = self_of(user);
  self->raw = libraw_init(0);
  if (!self->jpeg) self->jpeg = imagecodec_jpeg_create();
  self->jpeg_open = self->raw && self->jpeg && imagecodec_open(self->jpeg);
  if (!self->jpeg_open) {
    raw_close(user);
    return false;
  }
  return true;
}

void raw_destroy(void* user) {
  rawcodec_t* self = self_of(user);
  if (self->jpeg) imagecodec_destroy(self->jpeg);
  self->jpeg = nullptr;
  detail::codec_free<rawcodec_t>(user);
}

bool raw_header(void* user, strview_t bytes, imagecodec_header_t* header) {
  rawcodec_t* self = self_of(user);
  if (!self->raw || !self->jpeg_open || bytes.length == 0) return false;
  // The last file's data goes first: a second open would not free the
  // stream LibRaw made for the first.
  libraw_recycle(self->raw);
  // LibRaw reads the buffer only; its interface is not const.
  void* data = const_cast<char*>(bytes.text);
  if (libraw_open_buffer(self->raw, data, (size_t)bytes.length) != LIBRAW_SUCCESS) return false;
  // Only an embedded JPEG that lies inside the file is unpacked: LibRaw sizes
  // its other thumbnail kinds from header fields and can then write past its
  // own buffer on a crafted file.
  LibRaw* parser = static_cast<LibRaw*>(self->raw->parent_class);
  const libraw_thumbnail_t& announced = self->raw->thumbnail;
  if (!parser || !parser->is_jpeg_thumb() || announced.tlength == 0 || announced.tlength > bytes.length) return false;
  if (libraw_unpack_thumb(self->raw) != LIBRAW_SUCCESS) return false;
  const libraw_thumbnail_t& thumb = self->raw->thumbnail;
  if (thumb.tformat != LIBRAW_THUMBNAIL_JPEG || !thumb.thumb || thumb.tlength == 0) return false;
  if (!imagecodec_read_header(self->jpeg, strview_t{thumb.thumb, (uint64_t)thumb.tlength}, header)) return false;
  header->orientation = orientation_of_flip(self->raw->sizes.flip);
  return true;
}

bool raw_decode_rows(void* user, pixelbuffer_t* buffer, const imagecodec_rows_t* rows) {
  rawcodec_t* self = self_of(user);
  return self->jpeg_open && imagecodec_decode_rows(self->jpeg, buffer, rows);
}

bool raw_decode(void* user, pixelbuffer_t* buffer) { return raw_decode_rows(user, buffer, nullptr); }

}  // namespace

imagecodec_t* imagecodec_raw_create() {
  rawcodec_t* self = detail::codec_new<rawcodec_t>("RAW");
  if (!self) return nullptr;
  self->codec.open = raw_open;
  self->codec.close = raw_close;
  self->codec.destroy = raw_destroy;
  self->codec.read_header = raw_header;
  self->codec.decode = raw_decode;
  self->codec.decode_rows = raw_decode_rows;
  return &self->codec;
}

}  // namespace vekt
