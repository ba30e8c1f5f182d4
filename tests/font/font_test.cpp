/*
 * Checks font loading from the size arithmetic up to the messages between threads. The lowest
 * layer calls glyph copying, cell sizing and text measuring directly. The middle one opens a font
 * server on the test's own thread, so cache calls return their result at once. The last test sends
 * the same requests through a client to a running LOAD thread and waits for the replies. Loads of
 * a cached font are counted, so a test must unload as often as it loaded. Screen resolution is
 * shared state that affects the size of fonts loaded after it is set.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "msg/hub_fixture.h"
#include "support/logcapture.h"
#include "vekt/core/log.h"
#include "vekt/core/stringid.h"
#include "vekt/graphics/font.h"
#include "vekt/graphics/gl.h"
#include "vekt/msg/msgthread.h"

using namespace vekt;

namespace {

const char* const k_dejavu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// The view borrows the string's bytes, so the string must outlive it. Its length comes from
// size(), which keeps bytes after an embedded NUL.
strview_t text(const std::string& s) { return strview_t{s.data(), (uint64_t)s.size()}; }

class FontTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(log_open());
    log_set_sink(vekt_test::LogCapture::sink, &log);
    // The tests look for cache messages in the captured log, so the font category must be enabled
    // before a font is loaded.
    log_enable(LOG_LEVEL_VERBOSE | LOG_LEVEL_WARNING, LOG_CAT_FONT, true);
    stringid_open();
    font_set_screen_resolution(96, 96);
  }
  void TearDown() override {
    // Some tests store other resolutions, up to 2000000000. Putting 96 back keeps them from
    // changing cell sizes in later tests.
    font_set_screen_resolution(96, 96);
    stringid_close();
    log_set_sink(nullptr, nullptr);
    log_close();
  }
  vekt_test::LogCapture log;
};

// A font server opened on the test's thread.
class FontServerTest : public FontTest {
 protected:
  void SetUp() override {
    FontTest::SetUp();
    server = font_server_create();
    ASSERT_NE(server, nullptr);
    // No message thread is involved: the server's own functions are called with its client's user
    // pointer, as a thread would do.
    ASSERT_TRUE(server->open(server->client.user));
  }
  void TearDown() override {
    // Close comes before destroy, and both run while the string ids and the log are still open.
    server->close(server->client.user);
    server->destroy(server->client.user);
    FontTest::TearDown();
  }
  // A font that is not null comes back held, and needs one font_cache_unload for each load.
  font_t* load(const std::string& name, int32_t size) { return font_cache_load(server, text(name), size); }
  msgserver_t* server = nullptr;
};

}  // namespace

TEST_F(FontServerTest, DejaVuAtTenPointsOnA96DpiScreen) {
  font_t* font = load("DejaVuSans.ttf", 10);
  ASSERT_NE(font, nullptr) << log.get();
  EXPECT_STREQ(font->name.text, "DejaVuSans.ttf");
  EXPECT_STREQ(font->key.text, "DejaVuSans.ttf:10");
  EXPECT_EQ(font->size, 10);
  EXPECT_EQ(font->line_height, 14);  // ceil(10 x 96 / 72)
  EXPECT_EQ(font->texture.pixels.format, PIXELFORMAT_LA8);
  EXPECT_EQ(font->texture.pixels.width, 256);  // 16 x 14 = 224, rounded up
  EXPECT_EQ(font->texture.pixels.height, 256);
  EXPECT_EQ(font->texture.minFilter, (int32_t)gl::NEAREST);
  EXPECT_EQ(font->texture.magFilter, (int32_t)gl::NEAREST);
  EXPECT_GT(font->texture.header.version.load(), 1);
  EXPECT_GT(font->descent, 0) << "'g' and 'p' reach below the baseline";
  EXPECT_TRUE(log.contains("Generated font in "));
  EXPECT_TRUE(log.contains("ms: DejaVuSans.ttf:10"));
  EXPECT_TRUE(log.contains("Font added to cache: DejaVuSans.ttf:10"));
  // The lowest glyph starts at 0, no glyph leaves its cell.
  float lowest = 1e9f;
  for (const font_glyph_t& g : font->glyphs) {
    lowest = std::min(lowest, g.bottom);
    EXPECT_LE(g.top - g.bottom, 14.0f);
    EXPECT_LE(g.right - g.left, 14.0f);
  }
  // Glyph heights are shifted up by the descent, so the baseline lies at descent and the deepest
  // glyph touches 0.
  EXPECT_EQ(lowest, 0.0f);
  const font_glyph_t& a = font->glyphs[(int)'A'];
  EXPECT_GT(a.advance, 0);
  // The texture is a grid of 16 cells across. 'A' is 65, so column 1 and row 4: its cell starts at
  // pixel (14, 56), giving 14/256 and 56/256.
  EXPECT_FLOAT_EQ(a.texture_left, 14.0f * ('A' % 16) / 256.0f);
  EXPECT_FLOAT_EQ(a.texture_top, 14.0f * ('A' / 16) / 256.0f);
  EXPECT_FLOAT_EQ(a.texture_right - a.texture_left, (a.right - a.left) / 256.0f);
  // Texture rows run downwards while glyph heights run upwards, so texture_bottom is the larger
  // coordinate although bottom is the smaller height.
  EXPECT_FLOAT_EQ(a.texture_bottom - a.texture_top, (a.top - a.bottom) / 256.0f);

  // The same name and size give the same pointer and add a second hold. That is why the first
  // unload below leaves the font cached and the second removes it.
  EXPECT_EQ(load("DejaVuSans.ttf", 10), font);
  EXPECT_TRUE(log.contains("Font retrieved from cache: DejaVuSans.ttf:10"));
  font_t* twelve = load("DejaVuSans.ttf", 12);
  ASSERT_NE(twelve, nullptr);
  EXPECT_NE(twelve, font);
  EXPECT_EQ(twelve->line_height, 16);
  EXPECT_TRUE(font_cache_unload(server, font));
  EXPECT_FALSE(log.contains("Font removed from cache: DejaVuSans.ttf:10"));
  EXPECT_TRUE(font_cache_unload(server, font));
  EXPECT_TRUE(log.contains("Font removed from cache: DejaVuSans.ttf:10"));
  EXPECT_FALSE(font_cache_unload(server, font)) << "no longer held";
  EXPECT_TRUE(log.contains("Unloaded font does not exist in cache: "));
  EXPECT_TRUE(font_cache_unload(server, twelve));
}

// Each glyph's cell holds FreeType's own rendering, row by row at the
// bitmap's pitch, clipped to the cell.
TEST_F(FontServerTest, GlyphCellsHoldTheRenderedCoverage) {
  // Set before the load, because the cell size and the rendering both depend on it. A value other
  // than 96 shows that the stored resolution is used.
  font_set_screen_resolution(120, 120);
  font_t* font = load("DejaVuSans.ttf", 20);
  ASSERT_NE(font, nullptr) << log.get();
  const int32_t cell = font->line_height;
  EXPECT_EQ(cell, 34);  // ceil(20 x 120 / 72)
  FT_Library library;
  FT_Face face;
  ASSERT_EQ(FT_Init_FreeType(&library), 0);
  ASSERT_EQ(FT_New_Face(library, k_dejavu, 0, &face), 0);
  // FreeType takes character sizes in 64ths of a point, hence 20 * 64.
  ASSERT_EQ(FT_Set_Char_Size(face, 20 * 64, 20 * 64, 120, 120), 0);
  const pixelbuffer_t& px = font->texture.pixels;
  // The set covers a descender, wide and tall shapes, and a code above ASCII.
  for (int code : {(int)'A', (int)'g', (int)'W', (int)'@', (int)'|', 0xE9}) {
    SCOPED_TRACE(code);
    ASSERT_EQ(FT_Load_Char(face, (FT_ULong)code, FT_LOAD_RENDER), 0);
    const FT_Bitmap& b = face->glyph->bitmap;
    const int w = std::min((int)b.width, cell), r = std::min((int)b.rows, cell);
    const font_glyph_t& g = font->glyphs[code];
    // The advance is in 64ths of a pixel; the shift leaves whole pixels.
    EXPECT_EQ(g.advance, face->glyph->advance.x >> 6);
    EXPECT_EQ(g.right - g.left, (float)w);
    EXPECT_EQ(g.top - g.bottom, (float)r);
    EXPECT_EQ(g.top - (float)font->descent, (float)face->glyph->bitmap_top);
    // For 'g', 103, this is column 7 and row 6, so the cell starts at (238, 204).
    const int cx = cell * (code % 16), cy = cell * (code / 16);
    for (int y = 0; y < r; ++y) {
      for (int x = 0; x < w; ++x) {
        const uint8_t coverage = b.buffer[y * b.pitch + x];
        // A texel is two bytes, luminance then alpha. The stride is counted in texels, so the
        // doubling covers the row offset as well. Alpha holds the coverage; luminance is 255
        // wherever there is some, otherwise 0.
        const uint8_t* texel = px.data + 2 * ((uint64_t)(cy + y) * (uint64_t)px.stride + (uint64_t)(cx + x));
        ASSERT_EQ(texel[1], coverage) << x << "," << y;
        ASSERT_EQ(texel[0], coverage ? 255 : 0);
      }
    }
  }
  FT_Done_Face(face);
  FT_Done_FreeType(library);
  EXPECT_TRUE(font_cache_unload(server, font));
}

TEST_F(FontTest, GlyphRowsAreReadAtTheirPitch) {
  // 3 rows of 5 coverage values, rows 8 bytes apart; the padding bytes are
  // not coverage and must never be copied.
  const uint8_t grey[3 * 8] = {1, 2, 3, 4, 5, 99, 99, 99, 6, 7, 8, 9, 10, 99, 99, 99, 11, 12, 0, 14, 15, 99, 99, 99};
  // One row of bits 1010 0000 1 in two bytes, then a second row.
  const uint8_t mono[2 * 4] = {0xA0, 0x80, 0xEE, 0xEE, 0x40, 0x00, 0xEE, 0xEE};
  // rows is the bitmap's full height, while w and r are the part to copy. With pitch -8 the
  // pointer still marks the start of the buffer, so the top row is the last one stored, at byte (3
  // - 1) * 8 = 16, where 11 is.
  struct Case {
    const char* name;
    const uint8_t* bitmap;
    int32_t pitch, rows;
    bool mono;
    int32_t w, r;
    std::vector<std::vector<int>> alpha;  // expected alpha, top row first
  } cases[] = {
      {"pitch above the width", grey, 8, 3, false, 5, 3, {{1, 2, 3, 4, 5}, {6, 7, 8, 9, 10}, {11, 12, 0, 14, 15}}},
      {"clipped to the cell", grey, 8, 3, false, 2, 2, {{1, 2}, {6, 7}}},
      {"negative pitch: bottom row first", grey, -8, 3, false, 5, 3,
       {{11, 12, 0, 14, 15}, {6, 7, 8, 9, 10}, {1, 2, 3, 4, 5}}},
      {"mono bits", mono, 4, 2, true, 9, 2, {{255, 0, 255, 0, 0, 0, 0, 0, 255}, {0, 255, 0, 0, 0, 0, 0, 0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pixelbuffer_t texture;
    ASSERT_TRUE(pixelbuffer_allocate(&texture, PIXELFORMAT_LA8, 16, 16, 16));
    // Luminance is written as 0 or 255, so a remaining 0x77 proves that a texel was not touched.
    std::memset(texture.data, 0x77, texture.size);
    font_copy_glyph(&texture, c.bitmap, c.pitch, c.rows, c.mono, 3, 2, c.w, c.r);
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 16; ++x) {
        const uint8_t* t = texture.data + 2 * (y * 16 + x);
        const bool inside = x >= 3 && x < 3 + c.w && y >= 2 && y < 2 + c.r;
        if (!inside) {
          ASSERT_EQ(t[0], 0x77) << "outside the glyph at " << x << "," << y;
          continue;
        }
        const int a = c.alpha[(size_t)(y - 2)][(size_t)(x - 3)];
        ASSERT_EQ(t[1], a) << x << "," << y;
        // Zero coverage must be written too: the 0 in the third grey row has to replace the 0x77
        // in both bytes.
        ASSERT_EQ(t[0], a ? 255 : 0) << x << "," << y;
      }
    }
    pixelbuffer_free(&texture);
  }
}

TEST_F(FontTest, CellSizeFromTheSizeClampedToOneTo256PointsAndTheStoredResolution) {
  // The larger resolution decides: 120x100 and 100x120 both give 10 x 120 / 72 = 16.7, so 17. Size
  // 0 counts as 1 point, 1.33 rounded up to 2. The cap 134217727 times 16 is 2147483632, which
  // still fits in 32 signed bits.
  struct Case {
    int32_t dpi_x, dpi_y, size, cell;
  } cases[] = {
      {96, 96, 10, 14},           {96, 96, 12, 16},         {96, 96, 0, 2},   {96, 96, -40, 2},
      {96, 96, 256, 342},         {96, 96, 100000, 342},    {120, 100, 10, 17}, {100, 120, 10, 17},
      {0, -3, 10, 14},            // unset: 96
      {2000000000, 96, 256, 134217727},  // a 64-bit product, capped so that 16 cells still fit
  };
  for (const Case& c : cases) {
    font_set_screen_resolution(c.dpi_x, c.dpi_y);
    EXPECT_EQ(font_cell_size(c.size), c.cell) << c.dpi_x << "x" << c.dpi_y << " " << c.size << "pt";
  }
}

TEST_F(FontServerTest, SizesOutsideTheRangeAreClampedBeforeTheKey) {
  font_t* tiny = load("DejaVuSans.ttf", -7);
  ASSERT_NE(tiny, nullptr);
  EXPECT_STREQ(tiny->key.text, "DejaVuSans.ttf:1");
  EXPECT_EQ(tiny->size, 1);
  EXPECT_EQ(tiny->line_height, 2);
  EXPECT_EQ(tiny->texture.pixels.width, 32);
  // Sizes -7 and 0 both become 1 and share one key, so this is a second hold on the same font, and
  // two unloads follow.
  EXPECT_EQ(load("DejaVuSans.ttf", 0), tiny);
  EXPECT_TRUE(font_cache_unload(server, tiny));
  EXPECT_TRUE(font_cache_unload(server, tiny));
}

TEST_F(FontServerTest, OnlyBareFileNamesAreLookedFor) {
  // The last name is 17 bytes long: a valid file name, a NUL, then "/x". Reading it as a C string
  // would miss the slash.
  const std::string refused[] = {"../DejaVuSans.ttf", k_dejavu, "dejavu/DejaVuSans.ttf", "..", ".", "",
                                 "fonts\\DejaVuSans.ttf", std::string("DejaVuSans.ttf\0/x", 17)};
  for (const std::string& name : refused) {
    log.clear();
    EXPECT_EQ(load(name, 10), nullptr) << name;
    EXPECT_TRUE(log.contains("Font name is not a file name")) << name;
    EXPECT_FALSE(log.contains("Generated font")) << name;
  }
  // A missing font fails every time: a failed font is not cached.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Cleared on each attempt, so the second must log the missing file itself, which an answer
    // from the cache would not do.
    log.clear();
    EXPECT_EQ(load("NoSuchFont.ttf", 10), nullptr);
    EXPECT_TRUE(log.contains("File does not exist"));
    EXPECT_TRUE(log.contains("Failed to load font"));
  }
}

TEST_F(FontTest, TextExtentTable) {
  font_t font;
  // Advances run from 1 to 7 and differ between neighbouring codes, so a wrong glyph shows in the
  // width. Whole numbers keep the float sums exact for EXPECT_EQ.
  for (int i = 0; i < FONT_GLYPHS; ++i) font.glyphs[i].advance = 1 + i % 7;
  font.line_height = 14;
  // Where char is signed, a letter above 127 would index before the array without the cast.
  auto adv = [&](char c) { return (float)font.glyphs[(unsigned char)c].advance; };
  // Padding counts on both sides; the first line adds 14, a further one 14 times the spacing. For
  // "ab\nc" the lines are 7 + 1 and 2 wide, so the extent is 8 + 8 = 16 by 8 + 14 + 21 = 43. Empty
  // text has no line, but text without drawable glyphs still has one.
  struct Case {
    const char* name;
    std::string text;
    float padding, spacing, width, height;
  } cases[] = {
      {"empty", "", 4, 1.5f, 8, 8},
      {"one line", "Hi!", 4, 1.5f, 8 + adv('H') + adv('i') + adv('!'), 8 + 14},
      {"one line feed", "ab\nc", 4, 1.5f, 8 + std::max(adv('a') + adv('b'), adv('c')), 8 + 14 + 14 * 1.5f},
      {"last line widest", "b\nbcd", 2, 1.0f, 4 + adv('b') + adv('c') + adv('d'), 4 + 14 + 14},
      {"only code points above 255", "\xE2\x82\xAC\xE6\xBC\xA2", 4, 1.5f, 8, 8 + 14},
      {"Latin-1 letter", "\xC3\xA9", 0, 1.5f, (float)font.glyphs[0xE9].advance, 14},
      {"stops at a byte that starts nothing", "ab\xF8zz", 0, 1.5f, adv('a') + adv('b'), 14},
      {"sequence cut by the end", "ab\xE2\x82", 0, 1.5f, adv('a') + adv('b'), 14},
  };
  for (const Case& c : cases) {
    font_extent_t e;
    font_text_extent(&e, &font, text(c.text), c.padding, c.spacing);
    EXPECT_EQ(e.x, 0) << c.name;
    EXPECT_EQ(e.y, 0) << c.name;
    EXPECT_EQ(e.width, c.width) << c.name;
    EXPECT_EQ(e.height, c.height) << c.name;
  }
  // A view inside a longer text ends where the view does.
  const std::string longer = "abcdef";
  font_extent_t e;
  font_text_extent(&e, &font, strview_t{longer.data(), 2}, 0, 1);
  EXPECT_EQ(e.width, adv('a') + adv('b'));
}

namespace {

// Records the client's replies in order of arrival. The first argument is the pointer given to
// font_client_init; a failed load is recorded as a null font.
struct Replies {
  std::vector<font_t*> loaded;
  std::vector<bool> unloaded;
  static void on_loaded(void* r, int32_t, font_t* font) { static_cast<Replies*>(r)->loaded.push_back(font); }
  static void on_unloaded(void* r, int32_t, bool result) { static_cast<Replies*>(r)->unloaded.push_back(result); }
};

}  // namespace

TEST_F(FontTest, LoadAndUnloadOverTheLoadThread) {
  ASSERT_TRUE(msgdistributor_init());
  msgthread_t load;
  ASSERT_TRUE(msgthread_init(&load, strview_make("LOAD")));
  // The server is added before the thread starts, and its opening must already be logged when
  // msgthread_start returns.
  ASSERT_TRUE(msgthread_add_server(&load, font_server_create()));
  ASSERT_TRUE(msgthread_start(&load));
  EXPECT_TRUE(log.contains("Server opened: Font"));
  font_client_t client;
  Replies replies;
  ASSERT_TRUE(font_client_init(&client, &replies, Replies::on_loaded, Replies::on_unloaded));
  EXPECT_TRUE(log.contains("Registered new msg client: " + std::to_string(client.id) + " - Font"));
  // Replies arrive while the test pumps messages, so the vectors may be read only after pending
  // has dropped to 0.
  auto settled = [&] { return hub_test::pump_until([&] { return client.pending == 0; }); };

  EXPECT_GE(font_client_load(&client, strview_make("DejaVuSans.ttf"), 10), 0);
  // Sending succeeds even for a refused name; the failure comes back later as a null font in the
  // reply.
  EXPECT_GE(font_client_load(&client, strview_make("../DejaVuSans.ttf"), 10), 0);
  ASSERT_TRUE(settled());
  ASSERT_EQ(replies.loaded.size(), 2u);
  font_t* font = replies.loaded[0];
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(font->line_height, 14);
  EXPECT_EQ(replies.loaded[1], nullptr);

  int not_a_font = 0;
  // Only an int lies behind this pointer, so the server has to look it up in the cache before
  // reading through it.
  EXPECT_GE(font_client_unload(&client, reinterpret_cast<font_t*>(&not_a_font)), 0);
  // Null is turned down by the client without a message, which is why just one unload reply is
  // expected.
  EXPECT_EQ(font_client_unload(&client, nullptr), -1);
  ASSERT_TRUE(settled());
  ASSERT_EQ(replies.unloaded.size(), 1u);
  EXPECT_FALSE(replies.unloaded[0]);

  // Held at shutdown: the font stays for its client.
  msgthread_stop(&load, nullptr, nullptr);
  EXPECT_TRUE(log.contains("Font still held by a client at shutdown: DejaVuSans.ttf:10"));
  EXPECT_EQ(font->texture.pixels.width, 256);
  EXPECT_GT(font->glyphs[(int)'A'].advance, 0);
  // The stopped server has left the held font to its holder, so the test frees it directly.
  font_free(font);
  // Taken down in reverse order of set-up: client, thread, then distributor.
  service_client_release(&client);
  msgthread_destroy(&load);
  msgdistributor_close();
}
