#pragma once
// Fonts for the OpenGL views: a TrueType file rasterised once with FreeType
// into one texture holding the glyphs of character codes 0 to 255, 16 rows of
// 16 cells, with per-glyph metrics and texture coordinates. The font server
// on the "LOAD" thread makes them and keeps them in a reference-counted
// cache keyed by file name and size; font clients on other threads load and
// unload them by message ("FontClientMsg" with a "RequestType": 0 load
// "FontName" and "FontSize" -> "MemoryPtr" = the font_t; 1 unload
// "MemoryPtr" -> "Result"). A font's pixels are written on the "LOAD" thread
// before the reply and then drawn by the requesting thread.
//
// A font name is a bare file name, looked for in the folder of the running
// executable, then in the system's font folders. Clients unload what they
// hold before the "LOAD" thread stops: the server's close never frees a
// font a client still holds.

#include <cstdint>

#include "vekt/core/strview.h"
#include "vekt/core/stringid.h"
#include "vekt/graphics/resources.h"
#include "vekt/graphics/service.h"
#include "vekt/msg/hub.h"

namespace vekt {

static constexpr int32_t FONT_GLYPHS = 256;
static constexpr int32_t FONT_MIN_SIZE = 1;    // points
static constexpr int32_t FONT_MAX_SIZE = 256;

// A glyph's box in pixels relative to the pen position (bottom and top
// raised by the descent), and the same box in texture coordinates, where
// the texture's first pixel row is at 0 and the glyph's first row is its top.
struct font_glyph_t {
  int32_t advance;  // pixels
  float left;
  float bottom;
  float right;
  float top;
  float texture_left;
  float texture_bottom;
  float texture_right;
  float texture_top;
};

struct font_t {
  stringid_t name;  // file name as requested ("DejaVuSans.ttf")
  stringid_t key;   // "%s:%d" of name and size
  // 0x20806 (luminance and alpha, 8 bits), square, side the smallest power
  // of two not below 16 x the cell size; nearest filtering.
  Texture texture;
  int32_t size = 0;         // points, clamped to 1 to 256
  int32_t line_height = 0;  // cell size in pixels, also one text line
  int32_t descent = 0;      // how far the lowest glyph reaches below the baseline, pixels
  font_glyph_t glyphs[FONT_GLYPHS] = {};
};

// The screen resolution fonts are made for, in dots per inch: read once on
// the GUI thread and stored for the "LOAD" thread; 96 until set (headless).
// A value below 1 leaves that direction at 96.
void font_set_screen_resolution(int32_t dpi_x, int32_t dpi_y);
void font_screen_resolution(int32_t* dpi_x, int32_t* dpi_y);

// The cell size of a font of `size` points at the stored resolution:
// ceil(size x the larger resolution / 72), the size clamped to 1 to 256.
int32_t font_cell_size(int32_t size);

// The server descriptor (kind Font, id 3) for msgthread_add_server, added
// after the image server; null when it cannot be allocated. FreeType lives
// from its open to its close.
msgserver_t* font_server_create();

// The server's own operations, on the thread that opened it; `server` is
// the descriptor font_server_create made.
// The cached font with one more reference, or a newly generated one; null
// after the log lines of what failed (such a font is not cached).
font_t* font_cache_load(msgserver_t* server, strview_t name, int32_t size);
// Drops a reference to a font this server holds and frees it at the last;
// false, logged, for an address that is none of its live fonts.
bool font_cache_unload(msgserver_t* server, font_t* font);
// Frees a font no server holds any more: one its client still held when
// the server closed. Its texture's GL instances are queued for disposal.
void font_free(font_t* font);

// Copies a glyph bitmap's coverage, clipped to w x r, into an LA8 texture
// at (x, y): luminance 255 where covered (else 0) and alpha the coverage.
// `bitmap` holds `rows` rows `pitch` bytes apart (the bottom row first when
// the pitch is negative) of 8-bit coverage, or of bits when `mono`.
void font_copy_glyph(pixelbuffer_t* texture, const uint8_t* bitmap, int32_t pitch, int32_t rows, bool mono,
                     int32_t x, int32_t y, int32_t w, int32_t r);

// The code point at byte *at of a UTF-8 text, with *at moved past it;
// false at the end of the text and at a byte that starts no valid sequence
// (which ends every walk of the text).
bool font_next_codepoint(strview_t text, uint64_t* at, int32_t* codepoint);

// The extent of a UTF-8 text set in the font: x and y 0, width and height
// from 2 x padding; each line feed adds line height x line spacing, code
// points above 255 take no room, and decoding ends at a byte that starts no
// valid sequence.
struct font_extent_t {
  float x;
  float y;
  float width;
  float height;
};
void font_text_extent(font_extent_t* extent, const font_t* font, strview_t text, float padding, float line_spacing);

// Client side, on any thread with a hub.
using font_client_t = service_client_t<font_t>;
using font_loaded_fn = font_client_t::loaded_fn;  // null font: the load failed
using font_unloaded_fn = font_client_t::unloaded_fn;

// Registers the client (kind Font) on the calling thread's hub, addressing
// the font server; false when the thread has no hub. Released with
// service_client_release.
bool font_client_init(font_client_t* client, void* receiver, font_loaded_fn loaded, font_unloaded_fn unloaded);
// Each sends one request and returns its ref_num, or -1 when it could not
// be built or sent (also for a null font).
int32_t font_client_load(font_client_t* client, strview_t name, int32_t size);
int32_t font_client_unload(font_client_t* client, font_t* font);
// A loaded callback for a client being taken down, with the client itself
// as receiver: a font that still arrives is handed straight back.
void font_client_give_back(void* client, int32_t ref_num, font_t* font);

}  // namespace vekt
