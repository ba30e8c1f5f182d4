#pragma once
// Small image files made in memory with the libraries' own writers, for the
// image tests, the fuzz seeds and the benchmark: JPEG (with an optional EXIF
// orientation), PNG of every colour type and depth (with a transparency
// chunk or a palette) and grey or RGB TIFF. Pixels follow pattern().

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

namespace image_test {

using Bytes = std::vector<uint8_t>;

// Sample c (0 red/grey, 1 green, 2 blue, 3 alpha) of pixel (x, y), as a
// value of `bits` bits.
inline uint32_t pattern(int x, int y, int c, int bits) {
  uint32_t v = (uint32_t)(x * 37 + y * 11 + c * 71);
  if (bits == 16) return (v * 257u + (uint32_t)c) & 0xFFFF;
  return v & ((1u << bits) - 1);
}

// The TIFF-structured APP1 payload "Exif\0\0" with one IFD-0 entry:
// Orientation (274) as a SHORT, little- or big-endian.
inline Bytes exif_orientation(int value, bool big_endian = false) {
  Bytes b = {'E', 'x', 'i', 'f', 0, 0};
  auto put16 = [&](uint32_t v) {
    if (big_endian) {
      b.push_back((uint8_t)(v >> 8));
      b.push_back((uint8_t)v);
    } else {
      b.push_back((uint8_t)v);
      b.push_back((uint8_t)(v >> 8));
    }
  };
  auto put32 = [&](uint32_t v) {
    if (big_endian) {
      put16(v >> 16);
      put16(v & 0xFFFF);
    } else {
      put16(v & 0xFFFF);
      put16(v >> 16);
    }
  };
  if (big_endian) {
    b.push_back('M');
    b.push_back('M');
  } else {
    b.push_back('I');
    b.push_back('I');
  }
  put16(42);
  put32(8);        // IFD 0
  put16(1);        // one entry
  put16(274);      // Orientation
  put16(3);        // SHORT
  put32(1);        // one value
  put16((uint32_t)value);
  put16(0);        // padding of the value field
  put32(0);        // no next IFD
  return b;
}

// An RGB JPEG whose sample c of pixel (x, y) is sample(x, y, c), at the
// given quality; `exif` (when not empty) goes in an APP1 marker.
// Progressive with libjpeg's simple progression (ten scans) when asked.
template <typename Sample>
Bytes write_jpeg_of(int width, int height, int quality, const Bytes& exif, bool progressive, Sample sample) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = (JDIMENSION)width;
  c.image_height = (JDIMENSION)height;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  if (progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  if (!exif.empty()) jpeg_write_marker(&c, JPEG_APP0 + 1, exif.data(), (unsigned)exif.size());
  std::vector<uint8_t> row((size_t)width * 3);
  while (c.next_scanline < c.image_height) {
    const int y = (int)c.next_scanline;
    for (int x = 0; x < width; ++x)
      for (int k = 0; k < 3; ++k) row[(size_t)x * 3 + k] = (uint8_t)sample(x, y, k);
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  Bytes bytes(out, out + size);
  free(out);
  return bytes;
}

// A JPEG of the pattern.
inline Bytes write_jpeg(int width, int height, int quality = 90, const Bytes& exif = {}, bool progressive = false) {
  return write_jpeg_of(width, height, quality, exif, progressive, [](int x, int y, int c) { return pattern(x, y, c, 8); });
}

// A JPEG of one grey value.
inline Bytes write_jpeg_flat(int width, int height, uint8_t value, int quality = 90) {
  return write_jpeg_of(width, height, quality, {}, false, [value](int, int, int) { return value; });
}

struct PngSpec {
  int colour;  // PNG_COLOR_TYPE_*
  int depth;   // bits per sample (per index for palette images)
  bool trns;   // with a transparency chunk
  bool flat = false;  // every sample 0 (every index 0), as densely coded as can be
};

namespace detail {
inline void png_append(png_structp png, png_bytep data, png_size_t n) {
  Bytes* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}
inline void png_flush(png_structp) {}
}  // namespace detail

// Channels the PNG holds per pixel in its own rows.
inline int png_channels(int colour) {
  switch (colour) {
    case PNG_COLOR_TYPE_GRAY: return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
    default: return 1;  // palette: one index
  }
}

// A PNG of the pattern. Grey and RGB images with a transparency chunk make
// the pattern's value of pixel (0, 0) transparent; palette images hold 16
// colours (entry i = pattern of x = i, y = 0) indexed by (x + y) % 16, the
// first eight of them with alpha 40 x i when there is a chunk.
inline Bytes write_png(int width, int height, const PngSpec& spec) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, detail::png_append, detail::png_flush);
  png_set_IHDR(png, info, (png_uint_32)width, (png_uint_32)height, spec.depth, spec.colour, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_color palette[16];
  png_byte alphas[8];
  if (spec.colour == PNG_COLOR_TYPE_PALETTE) {
    for (int i = 0; i < 16; ++i)
      palette[i] = png_color{(png_byte)pattern(i, 0, 0, 8), (png_byte)pattern(i, 0, 1, 8), (png_byte)pattern(i, 0, 2, 8)};
    png_set_PLTE(png, info, palette, 16);
    if (spec.trns) {
      for (int i = 0; i < 8; ++i) alphas[i] = (png_byte)(30 * i);
      png_set_tRNS(png, info, alphas, 8, nullptr);
    }
  } else if (spec.trns) {
    png_color_16 key = {};
    key.gray = (png_uint_16)pattern(0, 0, 0, spec.depth);
    key.red = (png_uint_16)pattern(0, 0, 0, spec.depth);
    key.green = (png_uint_16)pattern(0, 0, 1, spec.depth);
    key.blue = (png_uint_16)pattern(0, 0, 2, spec.depth);
    png_set_tRNS(png, info, nullptr, 0, &key);
  }
  png_write_info(png, info);
  const int channels = png_channels(spec.colour);
  const size_t row_bytes = ((size_t)width * channels * spec.depth + 7) / 8;
  std::vector<uint8_t> row(row_bytes);
  for (int y = 0; y < height; ++y) {
    std::fill(row.begin(), row.end(), 0);
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < channels; ++c) {
        uint32_t v = spec.flat                              ? 0u
                     : spec.colour == PNG_COLOR_TYPE_PALETTE ? (uint32_t)((x + y) % 16)
                                                             : pattern(x, y, c, spec.depth);
        const size_t bit = ((size_t)x * channels + c) * spec.depth;
        if (spec.depth == 16) {
          row[bit / 8] = (uint8_t)(v >> 8);  // PNG samples are big-endian
          row[bit / 8 + 1] = (uint8_t)v;
        } else if (spec.depth == 8) {
          row[bit / 8] = (uint8_t)v;
        } else {
          row[bit / 8] |= (uint8_t)(v << (8 - spec.depth - bit % 8));
        }
      }
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

// The bytes of the file at `path`; none when it cannot be read.
inline Bytes read_file_bytes(const std::string& path) {
  Bytes bytes;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    uint8_t buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(f);
  }
  return bytes;
}

// A TIFF of the pattern (of zeros when `flat`) with 1 (grey) or 3 (RGB)
// 8-bit samples in one strip, uncompressed unless a compression is given,
// written to `path` and returned.
// `orientation` 1 to 8 is written as the file's Orientation tag; 0 for none.
inline Bytes write_tiff(const std::string& path, int width, int height, int samples,
                        uint16_t compression = COMPRESSION_NONE, bool flat = false, uint16_t orientation = 0) {
  TIFF* t = TIFFOpen(path.c_str(), "w");
  if (!t) return {};
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, (uint32_t)width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, (uint32_t)height);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, (uint16_t)samples);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, (uint16_t)8);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, samples == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, (uint32_t)height);
  TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
  if (orientation) TIFFSetField(t, TIFFTAG_ORIENTATION, orientation);
  std::vector<uint8_t> row((size_t)width * samples);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < samples; ++c) row[(size_t)x * samples + c] = flat ? 0 : (uint8_t)pattern(x, y, c, 8);
    TIFFWriteScanline(t, row.data(), (uint32_t)y, 0);
  }
  TIFFClose(t);
  return read_file_bytes(path);
}

// The JPEG decoded straight through libjpeg into packed RGB rows.
inline Bytes read_jpeg(const Bytes& jpeg, int* width, int* height) {
  jpeg_decompress_struct d;
  jpeg_error_mgr err;
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, jpeg.data(), (unsigned long)jpeg.size());
  jpeg_read_header(&d, TRUE);
  d.out_color_space = JCS_RGB;
  jpeg_start_decompress(&d);
  *width = (int)d.output_width;
  *height = (int)d.output_height;
  Bytes rgb((size_t)d.output_width * d.output_height * 3);
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = rgb.data() + (size_t)d.output_scanline * d.output_width * 3;
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return rgb;
}

// The JPEG with its frame header claiming width x height, the rest as it
// was: a header that promises far more than the data holds.
inline Bytes jpeg_with_size(Bytes jpeg, int width, int height) {
  for (size_t i = 2; i + 8 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
      jpeg[i + 5] = (uint8_t)(height >> 8);
      jpeg[i + 6] = (uint8_t)height;
      jpeg[i + 7] = (uint8_t)(width >> 8);
      jpeg[i + 8] = (uint8_t)width;
      break;
    }
  return jpeg;
}

// Where each scan (its FF DA marker) of a JPEG begins.
inline std::vector<size_t> jpeg_scan_offsets(const Bytes& jpeg) {
  std::vector<size_t> out;
  for (size_t i = 2; i + 1 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) out.push_back(i);
  return out;
}

// The JPEG with its last scan repeated until it has `scans` in all, the way
// crafted files pile up scans that add nothing.
inline Bytes jpeg_with_scans(const Bytes& jpeg, size_t scans) {
  const std::vector<size_t> offsets = jpeg_scan_offsets(jpeg);
  if (offsets.empty() || jpeg.size() < 2) return jpeg;
  const size_t end = jpeg.size() - 2;  // its EOI
  const Bytes last(jpeg.begin() + (long)offsets.back(), jpeg.begin() + (long)end);
  Bytes out(jpeg.begin(), jpeg.begin() + (long)end);
  for (size_t n = offsets.size(); n < scans; ++n) out.insert(out.end(), last.begin(), last.end());
  out.insert(out.end(), jpeg.begin() + (long)end, jpeg.end());
  return out;
}

inline bool write_file(const std::string& path, const Bytes& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace image_test
