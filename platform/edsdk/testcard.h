#pragma once
// Images of the simulated cameras: JPEG test cards and the TIFF-structured raw
// file that carries one as its preview.

#include <cstdint>
#include <string>
#include <vector>

struct testcard_t {
  int width = 640;
  int height = 480;
  int camera = 1;      // camera number, also picks the background tint
  uint32_t count = 0;  // shot or frame count
  bool liveview = false;
  int hour = 0, minute = 0, second = 0;
  std::string barcode;  // drawn as a Code 128 symbol when not empty
};

// The bar and space widths, in modules, of the text as a Code 128 symbol
// (start, data in code sets B and A, check, stop), bar first; false, and no
// widths, for an empty text or a byte of 128 or above. For test images of
// barcodes that a reader decodes.
bool testcard_code128(const std::string& text, std::vector<int>* widths);

// False when libjpeg refuses (bad size or no memory); `out` is then empty.
bool testcard_jpeg(const testcard_t& card, int quality, std::vector<uint8_t>* out);

// A little-endian TIFF: the first directory holds the JPEG as its preview,
// with the camera's make and model; a second holds a small raw CFA image.
void testcard_raw(const std::vector<uint8_t>& jpeg, int width, int height, const std::string& model,
                  std::vector<uint8_t>* out);
