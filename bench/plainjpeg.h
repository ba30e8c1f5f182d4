#pragma once
// The plain reference of a liveview frame: libjpeg-turbo itself decoding a
// frame of a known size (at 1 / denom of it, as the library scales) into a
// buffer kept from frame to frame, and its pixels counted one by one into
// three channels' histograms.

#include <jpeglib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace vekt_bench {

struct PlainDecoder {
  jpeg_decompress_struct d;
  jpeg_error_mgr error;
  const int frameWidth, frameHeight;
  std::vector<uint8_t> pixels;
  int width = 0, height = 0;  // of the last decode

  PlainDecoder(int frameWidth_, int frameHeight_)
      : frameWidth(frameWidth_), frameHeight(frameHeight_), pixels((size_t)frameWidth_ * frameHeight_ * 3) {
    d.err = jpeg_std_error(&error);
    jpeg_create_decompress(&d);
  }
  ~PlainDecoder() { jpeg_destroy_decompress(&d); }
  PlainDecoder(const PlainDecoder&) = delete;
  PlainDecoder& operator=(const PlainDecoder&) = delete;

  // False for a frame of another size than the buffer's.
  bool decode(const std::vector<uint8_t>& frame, int denom = 1) {
    jpeg_mem_src(&d, frame.data(), (unsigned long)frame.size());
    if (jpeg_read_header(&d, TRUE) != JPEG_HEADER_OK) return false;
    d.out_color_space = JCS_RGB;
    d.scale_num = 1;
    d.scale_denom = (unsigned)denom;
    jpeg_start_decompress(&d);
    width = (int)d.output_width;
    height = (int)d.output_height;
    if (d.image_width != (JDIMENSION)frameWidth || d.image_height != (JDIMENSION)frameHeight) {
      jpeg_abort_decompress(&d);
      return false;
    }
    while (d.output_scanline < d.output_height) {
      JSAMPROW row = pixels.data() + (size_t)d.output_scanline * d.output_width * 3;
      jpeg_read_scanlines(&d, &row, 1);
    }
    return jpeg_finish_decompress(&d);
  }

  void count(uint32_t (&bins)[3][256]) const {
    std::memset(bins, 0, sizeof bins);
    const uint8_t* p = pixels.data();
    for (size_t i = 0, n = (size_t)width * height; i < n; ++i, p += 3) {
      ++bins[0][p[0]];
      ++bins[1][p[1]];
      ++bins[2][p[2]];
    }
  }
};

}  // namespace vekt_bench
