/*
 * Paints a test picture into an RGB buffer, compresses it with libjpeg, and can wrap a finished
 * JPEG in a TIFF-structured raw file. testcard_jpeg checks the size, has the card drawn as a
 * shaded background, colour bars, three text lines and an optional Code 128 barcode, then encodes
 * the buffer. Painting goes through the canvas's clipping fill, so the layout code need not guard
 * its edges. testcard_raw draws nothing itself: it lays out two directories, the given JPEG and a
 * made-up sensor pattern at offsets worked out beforehand. Calls share no changing state.
 */
#include "platform/edsdk/testcard.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

namespace {

// 5x7 glyphs, one row per byte, bit 4 the leftmost column.
struct glyph_t {
  char c;
  // For example 0x0E is 01110 in binary and lights the middle three columns.
  uint8_t rows[7];
};

// Holds just what the card's three lines can print, with '-' for a negative camera number. A new
// letter in those lines needs its glyph here, or it shows as a gap.
const glyph_t glyphs[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}}, {'#', {0x0A, 0x0A, 0x1F, 0x0A, 0x1F, 0x0A, 0x0A}},
    {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}}, {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}},
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}}, {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}},
    {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}}, {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
};

const uint8_t* glyph_rows(char c) {
  for (const glyph_t& g : glyphs)
    if (g.c == c) return g.rows;
  return nullptr;  // drawn as a blank
}

// Pixels are packed three bytes each, top row first with no padding between rows; encode_rgb
// relies on this. rgb must be sized to width * height * 3 before the first fill.
struct canvas_t {
  int width, height;
  std::vector<uint8_t> rgb;
  // x1 and y1 are exclusive, so neighbouring rectangles can share an edge value without
  // overlapping. Parts outside the canvas are cut off, and an empty or reversed rectangle paints
  // nothing.
  void fill(int x0, int y0, int x1, int y1, uint8_t r, uint8_t g, uint8_t b) {
    if (x0 < 0) x0 = 0;
    if (y0 < 0) y0 = 0;
    if (x1 > width) x1 = width;
    if (y1 > height) y1 = height;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        uint8_t* p = &rgb[((size_t)y * width + x) * 3];
        p[0] = r, p[1] = g, p[2] = b;
      }
  }
};

// Text centred on a row, `scale` canvas pixels per font pixel, white on a dark plate.
void draw_text(canvas_t& c, const std::string& text, int centreY, int scale) {
  // Five columns and one of spacing per character, with the last spacing taken off the width: "CAM
  // 1" at scale 2 is 5 * 12 - 2 = 58 pixels wide.
  int advance = 6 * scale;
  int w = (int)text.size() * advance - scale;
  int x = (c.width - w) / 2;
  int y = centreY - 7 * scale / 2;
  // The plate reaches two font pixels past the text on each side, which makes it 7 + 4 = 11 high.
  c.fill(x - 2 * scale, y - 2 * scale, x + w + 2 * scale, y + 9 * scale, 16, 16, 16);
  for (char ch : text) {
    if (const uint8_t* rows = glyph_rows(ch))
      for (int row = 0; row < 7; ++row)
        for (int col = 0; col < 5; ++col)
          if (rows[row] & (0x10 >> col))
            c.fill(x + col * scale, y + row * scale, x + (col + 1) * scale, y + (row + 1) * scale, 255, 255, 255);
    x += advance;
  }
}

// Bar and space widths of the 107 Code 128 symbols, in modules; the last
// (stop) has a seventh element.
const char* const kCode128[107] = {
    "212222", "222122", "222221", "121223", "121322", "131222", "122213", "122312", "132212", "221213",
    "221312", "231212", "112232", "122132", "122231", "113222", "123122", "123221", "223211", "221132",
    "221231", "213212", "223112", "312131", "311222", "321122", "321221", "312212", "322112", "322211",
    "212123", "212321", "232121", "111323", "131123", "131321", "112313", "132113", "132311", "211313",
    "231113", "231311", "112133", "112331", "132131", "113123", "113321", "133121", "313121", "211331",
    "231131", "213113", "213311", "213131", "311123", "311321", "331121", "312113", "312311", "332111",
    "314111", "221411", "431111", "111224", "111422", "121124", "121421", "141122", "141221", "112214",
    "112412", "122114", "122411", "142112", "142211", "241211", "221114", "413111", "241112", "134111",
    "111242", "121142", "121241", "114212", "124112", "124211", "411212", "421112", "421211", "212141",
    "214121", "412121", "111143", "111341", "131141", "114113", "114311", "411113", "411311", "113141",
    "114131", "311141", "411131", "211412", "211214", "211232", "2331112",
};

}  // namespace

// Gives the widths in modules, alternating bar and space and starting with a bar. False for empty
// text or a byte of 128 and above; widths is then left empty, as it is filled only once the whole
// text has been accepted.
bool testcard_code128(const std::string& text, std::vector<int>* widths) {
  widths->clear();
  if (text.empty()) return false;
  enum { kCodeB = 100, kCodeA = 101, kStartA = 103, kStartB = 104, kStop = 106 };
  // Set B for printable ASCII, set A for control characters (NUL included).
  std::vector<int> symbols;
  bool inA = (unsigned char)text[0] < 32;
  symbols.push_back(inA ? kStartA : kStartB);
  for (unsigned char ch : text) {
    if (ch >= 128) return false;
    bool control = ch < 32;
    // Set A has the control characters and codes 32 to 95, set B has 32 to 127. A switch is
    // therefore made only when the next character is missing from the current set, which keeps the
    // symbol short: digits after a control character stay in A.
    if (control && !inA) symbols.push_back(kCodeA), inA = true;
    if (!control && inA && ch >= 96) symbols.push_back(kCodeB), inA = false;
    if (inA)
      symbols.push_back(control ? ch + 64 : ch - 32);
    else
      symbols.push_back(ch - 32);
  }
  // The start symbol counts once and each later one times its position. For "A" that is 104 + 1 *
  // 33 = 137, and 137 % 103 gives check symbol 34.
  int check = symbols[0];
  for (size_t i = 1; i < symbols.size(); ++i) check += (int)i * symbols[i];
  symbols.push_back(check % 103);
  symbols.push_back(kStop);
  // Six elements per symbol means each one starts with a bar again, and the stop's seventh makes
  // the code end on a bar.
  for (int symbol : symbols)
    for (const char* w = kCode128[symbol]; *w; ++w) widths->push_back(*w - '0');
  return true;
}

namespace {

// Bars of the text as a Code 128 symbol, on white with quiet zones of ten
// modules: the module is as wide as the canvas allows.
void draw_bars(canvas_t& c, const std::string& text, int y0, int y1) {
  std::vector<int> widths;
  if (!testcard_code128(text, &widths)) return;
  // Starts with the two quiet zones. "A" takes 46 modules, 66 with the zones, so on a 640 pixel
  // canvas a module is 9 pixels and the 594 pixel field starts at x = 23.
  int modules = 20;
  for (int w : widths) modules += w;
  int module = c.width / modules;
  if (module < 1) module = 1;
  int x = (c.width - modules * module) / 2;
  c.fill(x, y0, x + modules * module, y1, 255, 255, 255);
  x += 10 * module;
  // Only bars are painted; a space just moves x on over the white field.
  bool bar = true;
  for (int w : widths) {
    if (bar) c.fill(x, y0 + module * 2, x + w * module, y1 - module * 2, 0, 0, 0);
    x += w * module;
    bar = !bar;
  }
}

void draw_card(const testcard_t& card, canvas_t& c) {
  // A tint per camera so frames of different cameras are told apart at a glance.
  static const uint8_t tints[6][3] = {{40, 70, 140}, {140, 60, 40}, {40, 120, 60},
                                      {120, 40, 120}, {130, 110, 30}, {30, 110, 120}};
  // Camera 0 or below takes the first tint, and the six repeat from camera 7.
  const uint8_t* tint = tints[(card.camera > 0 ? card.camera - 1 : 0) % 6];
  for (int y = 0; y < c.height; ++y) {
    // Runs from 60 in the top row to 180 in the bottom one, so the tint goes from a third to full
    // strength: 140 starts at 46 and ends at 140. The inner test avoids dividing by zero on a
    // canvas one row high.
    int shade = 60 + 120 * y / (c.height > 1 ? c.height - 1 : 1);
    c.fill(0, y, c.width, y + 1, (uint8_t)(tint[0] * shade / 180), (uint8_t)(tint[1] * shade / 180),
           (uint8_t)(tint[2] * shade / 180));
  }
  static const uint8_t bars[8][3] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                                     {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};
  int barHeight = c.height / 10;
  // Multiplying before dividing makes each bar end where the next begins, so rounding leaves no
  // gap: at width 100 the edges are 0, 12, 25, 37 and so on to 100.
  for (int i = 0; i < 8; ++i)
    c.fill(c.width * i / 8, 0, c.width * (i + 1) / 8, barHeight, bars[i][0], bars[i][1], bars[i][2]);

  char text[3][32];
  std::snprintf(text[0], sizeof text[0], "CAM %d", card.camera);
  std::snprintf(text[1], sizeof text[1], "%s%04u", card.liveview ? "LV " : "#", card.count);
  std::snprintf(text[2], sizeof text[2], "%02d:%02d:%02d", card.hour, card.minute, card.second);
  int top = barHeight;
  // With a barcode the text keeps to the part above 60% of the height, clear of the bars at 65% to
  // 95%.
  int textBottom = card.barcode.empty() ? c.height : c.height * 6 / 10;
  int pitch = (textBottom - top) / 3;
  // A plate is 11 font pixels high and the longest line 8 glyphs wide.
  int scale = pitch / 12;
  // Eight glyphs need 47 font pixels and their plate 51, so 58 leaves a margin. At 640 by 480
  // without a barcode the pitch is 144, which allows scale 12, but the width allows only 11.
  if (scale > c.width / 58) scale = c.width / 58;
  if (scale < 1) scale = 1;
  for (int i = 0; i < 3; ++i) draw_text(c, text[i], top + pitch * i + pitch / 2, scale);
  if (!card.barcode.empty()) draw_bars(c, card.barcode, c.height * 65 / 100, c.height * 95 / 100);
}

struct jpeg_failure_t {
  // Must stay the first member: libjpeg knows only the address of base, and jpeg_fail casts it
  // back to the whole struct.
  jpeg_error_mgr base;
  jmp_buf escape;
};

// libjpeg requires that error_exit does not return, and its default ends the process. Jumping back
// to encode_rgb turns the error into a false result instead.
void jpeg_fail(j_common_ptr info) { longjmp(reinterpret_cast<jpeg_failure_t*>(info->err)->escape, 1); }

// Kept free of C++ objects with destructors because of the longjmp.
bool encode_rgb(const uint8_t* rgb, int width, int height, int quality, unsigned char** data, unsigned long* size) {
  jpeg_compress_struct info;
  jpeg_failure_t failure;
  // The error handler is in place before the compressor is created, since creating it can already
  // report an error. error_exit is replaced after jpeg_std_error, which would overwrite it.
  info.err = jpeg_std_error(&failure.base);
  failure.base.error_exit = jpeg_fail;
  if (setjmp(failure.escape)) {
    jpeg_destroy_compress(&info);
    return false;
  }
  jpeg_create_compress(&info);
  // The caller passes a null pointer and size 0, so libjpeg allocates the output itself and the
  // caller has to free it.
  jpeg_mem_dest(&info, data, size);
  info.image_width = (JDIMENSION)width;
  info.image_height = (JDIMENSION)height;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  // Needs in_color_space to be set already, and resets the tables that jpeg_set_quality then
  // scales, so the three steps keep this order.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    // The cast only satisfies libjpeg's non-const row type; the pixels are read, not changed.
    // jpeg_write_scanlines moves next_scanline on, which ends the loop.
    JSAMPROW row = const_cast<JSAMPROW>(rgb + (size_t)info.next_scanline * width * 3);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}

// Writes the low byte first whatever the host's byte order, so 0x1234 is stored as 34 12. The
// vector must already reach past the last byte written.
void put16(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  v[at] = (uint8_t)x;
  v[at + 1] = (uint8_t)(x >> 8);
}
void put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  put16(v, at, x & 0xFFFF);
  put16(v, at + 2, x >> 16);
}

}  // namespace

// On false, out is empty. The size limit keeps the canvas to at most 16384 * 16384 * 3 bytes,
// which is 768 MiB.
bool testcard_jpeg(const testcard_t& card, int quality, std::vector<uint8_t>* out) {
  out->clear();
  if (card.width <= 0 || card.height <= 0 || card.width > 16384 || card.height > 16384) return false;
  canvas_t c{card.width, card.height, {}};
  c.rgb.resize((size_t)card.width * card.height * 3);
  draw_card(card, c);
  unsigned char* data = nullptr;
  unsigned long size = 0;
  bool ok = encode_rgb(c.rgb.data(), c.width, c.height, quality, &data, &size);
  if (ok) out->assign(data, data + size);
  // The buffer comes from libjpeg's malloc, so it is freed here once its bytes have been copied.
  std::free(data);
  return ok;
}

// Parts follow in this order: header, preview directory, raw directory, make, model, JPEG, sensor
// data. width and height describe the JPEG and are written as given, without checking them against
// it.
void testcard_raw(const std::vector<uint8_t>& jpeg, int width, int height, const std::string& model,
                  std::vector<uint8_t>* out) {
  // Raw readers refuse a file without sensor data, so a small 16-bit CFA
  // image follows the preview in a second directory.
  constexpr uint32_t kRawWidth = 256, kRawHeight = 160;
  constexpr uint16_t SHORT = 3, LONG = 4, ASCII = 2;
  const char make[] = "Canon";
  // At least five bytes so the text is never small enough to sit in its entry.
  uint32_t modelCount = (uint32_t)model.size() + 1 < 5 ? 5 : (uint32_t)model.size() + 1;
  const size_t previewIfd = 8, previewEntries = 12;
  // A directory is a two-byte count, twelve bytes per entry and a four-byte offset to the next.
  // The first runs from 8 for 2 + 144 + 4 bytes, which puts the second at 158.
  const size_t rawIfd = previewIfd + 2 + previewEntries * 12 + 4, rawEntries = 10;
  const size_t makeAt = rawIfd + 2 + rawEntries * 12 + 4;
  const size_t modelAt = makeAt + sizeof make;
  // Rounds up to a multiple of 16: a five-byte model at 290 ends at 295, so the JPEG starts at
  // 304.
  const size_t jpegAt = (modelAt + modelCount + 15) & ~(size_t)15;
  const size_t rawAt = (jpegAt + jpeg.size() + 15) & ~(size_t)15;
  const size_t rawSize = (size_t)kRawWidth * kRawHeight * 2;
  struct entry_t {
    uint16_t tag, type;
    uint32_t count, value;
  };
  // TIFF wants entries in ascending tag order, so a new one goes in its place and previewEntries
  // grows with it; the offsets after it then move by themselves.
  const entry_t preview[previewEntries] = {
      {0x00FE, LONG, 1, 1},                 // NewSubfileType: reduced resolution
      {0x0100, LONG, 1, (uint32_t)width},   // ImageWidth
      {0x0101, LONG, 1, (uint32_t)height},  // ImageLength
      {0x0102, SHORT, 1, 8},                // BitsPerSample
      {0x0103, SHORT, 1, 6},                // Compression: JPEG
      {0x010F, ASCII, (uint32_t)sizeof make, (uint32_t)makeAt},
      {0x0110, ASCII, modelCount, (uint32_t)modelAt},
      {0x0111, LONG, 1, (uint32_t)jpegAt},       // StripOffsets
      {0x0115, SHORT, 1, 3},                     // SamplesPerPixel: colour, so never taken for the raw data
      {0x0117, LONG, 1, (uint32_t)jpeg.size()},  // StripByteCounts
      {0x0201, LONG, 1, (uint32_t)jpegAt},       // JPEGInterchangeFormat
      {0x0202, LONG, 1, (uint32_t)jpeg.size()},  // JPEGInterchangeFormatLength
  };
  const entry_t raw[rawEntries] = {
      {0x00FE, LONG, 1, 0},           // NewSubfileType: full resolution
      {0x0100, LONG, 1, kRawWidth},   // ImageWidth
      {0x0101, LONG, 1, kRawHeight},  // ImageLength
      {0x0102, SHORT, 1, 16},         // BitsPerSample
      {0x0103, SHORT, 1, 1},          // Compression: none
      {0x0106, SHORT, 1, 32803},      // PhotometricInterpretation: CFA
      {0x0111, LONG, 1, (uint32_t)rawAt},
      {0x0115, SHORT, 1, 1},          // SamplesPerPixel
      {0x0116, LONG, 1, kRawHeight},  // RowsPerStrip
      {0x0117, LONG, 1, (uint32_t)rawSize},
  };
  // Sizes the file once for all the writes below and zeroes it, which also supplies the padding
  // between parts.
  out->assign(rawAt + rawSize, 0);
  std::vector<uint8_t>& v = *out;
  auto directory = [&v](size_t at, const entry_t* entries, size_t count, uint32_t next) {
    put16(v, at, (uint32_t)count);
    for (size_t i = 0; i < count; ++i) {
      size_t e = at + 2 + i * 12;
      put16(v, e, entries[i].tag);
      put16(v, e + 2, entries[i].type);
      put32(v, e + 4, entries[i].count);
      // A SHORT sits in the first two bytes of the four-byte value field; the other two stay zero.
      if (entries[i].type == SHORT)
        put16(v, e + 8, entries[i].value);
      else
        put32(v, e + 8, entries[i].value);
    }
    // The preview's directory points on to the raw one here, and 0 ends the chain.
    put32(v, at + 2 + count * 12, next);
  };
  // "II" declares little-endian order, which is what put16 and put32 write; 42 is TIFF's fixed
  // mark.
  v[0] = 'I', v[1] = 'I';
  put16(v, 2, 42);
  put32(v, 4, (uint32_t)previewIfd);
  directory(previewIfd, preview, previewEntries, (uint32_t)rawIfd);
  directory(rawIfd, raw, rawEntries, 0);
  std::memcpy(&v[makeAt], make, sizeof make);
  std::memcpy(&v[modelAt], model.c_str(), model.size() + 1);
  std::memcpy(&v[jpegAt], jpeg.data(), jpeg.size());
  // A repeating ramp of samples between 512 and 3511, so the sensor data is not flat: sample 0 is
  // 512, sample 1 is 549, and sample 100 is 512 + 3700 % 3000 = 1212.
  for (size_t i = 0; i < rawSize / 2; ++i) put16(v, rawAt + 2 * i, (uint32_t)(512 + (i * 37) % 3000));
}
