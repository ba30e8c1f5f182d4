/*
 * Rasterises a font file into a texture of 256 glyphs with metrics, shares the result by name and
 * size, and measures text set in it. A request reaches server_receive, which calls font_cache_load
 * or font_cache_unload; a cache miss runs font_generate and generate_glyphs, and the font's
 * address goes back in the reply. The cache and the FreeType library exist from server_open to
 * server_close. The screen resolution is shared through atomics and belongs before the first load,
 * since a cached font is not made again when it changes.
 */
#include "vekt/graphics/font.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_GLYPH_H

#include "vekt/core/buffer.h"
#include "vekt/core/file.h"
#include "vekt/core/hashtable.h"
#include "vekt/core/heap.h"
#include "vekt/core/log.h"
#include "vekt/core/path.h"
#include "vekt/core/string.h"
#include "vekt/core/time.h"
#include "vekt/core/utf8.h"
#include "vekt/graphics/gl.h"

namespace vekt {

namespace {

constexpr uint64_t k_cache_buckets = 20;
constexpr int32_t k_default_dpi = 96;

std::atomic<int32_t> g_dpi_x{k_default_dpi};
std::atomic<int32_t> g_dpi_y{k_default_dpi};

// Looked in after the executable's folder.
const char* const k_system_font_folders[] = {
    "/usr/local/share/fonts",
    "/usr/share/fonts/truetype/dejavu",
    "/usr/share/fonts/truetype",
    "/usr/share/fonts",
};

struct cacheentry_t {
  // A separate heap block, so the address clients hold stays the same wherever the table keeps the
  // entry.
  font_t* font;
  // Starts at 1 for the load that made the font; a cache hit adds one, an unload takes one.
  int32_t refcount;
  buffer_t bytes;  // the file; the face reads it for as long as it lives
  int64_t write_time;
  FT_Face face;
};

// The key text lives in the font, not in the entry, so the font must outlive every lookup or erase
// of its entry.
const char* key_of(const cacheentry_t& entry) { return entry.font->key.text; }

struct fontserver_t {
  msgserver_t server;  // first: the descriptor the message thread holds
  hashtable_t cache;
  FT_Library library;
};

fontserver_t* state_of(msgserver_t* server) { return reinterpret_cast<fontserver_t*>(server); }

int32_t clamp_size(int32_t size) {
  return size < FONT_MIN_SIZE ? FONT_MIN_SIZE : (size > FONT_MAX_SIZE ? FONT_MAX_SIZE : size);
}

// The name is joined to folders, so it must stay a file name: no separator,
// no "." or "..", nothing a path could be made of.
bool is_bare_file_name(strview_t name) {
  if (name.length == 0 || strview_equal(name, strview_make(".")) || strview_equal(name, strview_make("..")))
    return false;
  for (uint64_t i = 0; i < name.length; ++i)
    if (name.text[i] == '/' || name.text[i] == '\\' || name.text[i] == '\0') return false;
  return true;
}

// The first folder that holds the file; the executable's folder when none
// does, so that the load reports the file missing there.
void resolve_font_path(strview_t name, filename_t* out) {
  string_t folder;
  string_init(&folder);
  dir_get_executable(&folder);
  filename_join(out, folder, name);
  if (!file_exists(out->full)) {
    filename_t candidate;
    filename_init(&candidate);
    for (const char* system : k_system_font_folders) {
      filename_join(&candidate, strview_make(system), name);
      if (file_exists(candidate.full)) {
        // Until a system folder has the file, out keeps the executable's path for the failing
        // case.
        filename_join(out, strview_make(system), name);
        break;
      }
    }
    filename_free(&candidate);
  }
  string_free(&folder);
}

// Frees what an entry owns: the texture (its GL instances queued for
// disposal), the strings and the record, then the face and the file bytes.
void free_font(font_t* font) {
  if (!font) return;
  font->texture.release();
  stringid_clear(&font->name);
  stringid_clear(&font->key);
  font->~font_t();
  heap_free(font, VEKT_HEAP_TAG);
}

// The face is closed first because FreeType reads the font straight from these bytes. A null face,
// as after a failed load, is skipped.
void free_face(cacheentry_t* entry) {
  if (entry->face) FT_Done_Face(entry->face);
  entry->face = nullptr;
  buffer_free(&entry->bytes);
}

void free_entry(cacheentry_t* entry) {
  free_face(entry);
  if (entry->font) free_font(entry->font);
  entry->font = nullptr;
}

// Works in two passes: the first rasterises each character into its cell and tracks the lowest
// bottom edge, the second raises every box by that depth, known only once all glyphs were seen.
// One failing character fails the whole font, and font_cache_load then frees what was made.
bool generate_glyphs(cacheentry_t* entry, int32_t cell, int32_t side) {
  font_t* font = entry->font;
  pixelbuffer_t* pixels = &font->texture.pixels;
  int32_t descent = cell;
  for (int32_t i = 0; i < FONT_GLYPHS; ++i) {
    FT_Error error = FT_Load_Char(entry->face, (FT_ULong)i, FT_LOAD_DEFAULT);
    if (error) {
      log_print(LOG_LEVEL_ERROR, LOG_CAT_FONT, "Failed to load font character: %d", (int)error);
      return false;
    }
    FT_Glyph glyph = nullptr;
    error = FT_Get_Glyph(entry->face->glyph, &glyph);
    // The last argument destroys the source glyph once the bitmap replaces it. If the conversion
    // fails the source is still there, so the error path releases it.
    if (!error) error = FT_Glyph_To_Bitmap(&glyph, FT_RENDER_MODE_NORMAL, nullptr, 1);
    if (error) {
      if (glyph) FT_Done_Glyph(glyph);
      log_print(LOG_LEVEL_ERROR, LOG_CAT_FONT, "Failed to load font glyph: %d", (int)error);
      return false;
    }
    const FT_BitmapGlyph bitmap_glyph = reinterpret_cast<FT_BitmapGlyph>(glyph);
    const FT_Bitmap* bitmap = &bitmap_glyph->bitmap;
    // A bitmap larger than its cell is cut, so it cannot run into its neighbour; the box and
    // texture coordinates use the cut size.
    const int32_t w = (int32_t)bitmap->width < cell ? (int32_t)bitmap->width : cell;
    const int32_t r = (int32_t)bitmap->rows < cell ? (int32_t)bitmap->rows : cell;
    // With 16 pixel cells in a 256 pixel texture, code 65 is in column 1, row 4, so its cell
    // starts at (16, 64) and its texture coordinates at 0.0625 and 0.25.
    const int32_t cell_x = cell * (i % 16), cell_y = cell * (i / 16);
    font_glyph_t& g = font->glyphs[i];
    // The advance is in 64ths of a pixel: 640 becomes 10.
    g.advance = (int32_t)(entry->face->glyph->advance.x >> 6);
    g.left = (float)bitmap_glyph->left;
    g.right = g.left + (float)w;
    g.bottom = (float)(bitmap_glyph->top - r);
    g.top = g.bottom + (float)r;
    g.texture_left = (float)cell_x / (float)side;
    g.texture_top = (float)cell_y / (float)side;
    g.texture_right = g.texture_left + (float)w / (float)side;
    g.texture_bottom = g.texture_top + (float)r / (float)side;
    font_copy_glyph(pixels, bitmap->buffer, bitmap->pitch, (int32_t)bitmap->rows,
                    bitmap->pixel_mode == FT_PIXEL_MODE_MONO, cell_x, cell_y, w, r);
    if (bitmap_glyph->top - r < descent) descent = bitmap_glyph->top - r;
    FT_Done_Glyph(glyph);
  }
  // If the lowest glyph ends at -3, the descent is 3; a glyph spanning -3 to 7 then spans 0 to 10.
  font->descent = -descent;
  for (font_glyph_t& g : font->glyphs) {
    g.bottom += (float)font->descent;
    g.top += (float)font->descent;
  }
  return true;
}

// Reads the file, opens and sizes the face, allocates the pixels and rasterises. A failing step
// returns false without undoing the earlier ones: font_cache_load calls free_entry, so whatever
// must be freed has to be in the entry or its font by then.
bool font_generate(fontserver_t* s, cacheentry_t* entry) {
  const uint64_t start = time_counter();
  font_t* font = entry->font;
  filename_t path;
  filename_init(&path);
  resolve_font_path(font->name, &path);
  filedata_t file;
  const bool loaded = file_load(&file, path.full);
  filename_free(&path);
  if (!loaded) {
    filedata_free(&file);
    log_text(LOG_LEVEL_ERROR, LOG_CAT_FONT, "Failed to load font");
    return false;
  }
  entry->bytes = file.buffer;
  entry->write_time = file.last_write;
  // FreeType does not copy this memory, so the bytes must neither move nor be freed while the face
  // is open.
  FT_Error error = FT_New_Memory_Face(s->library, static_cast<const FT_Byte*>(entry->bytes.data),
                                      (FT_Long)entry->bytes.length, 0, &entry->face);
  if (error) {
    entry->face = nullptr;
    log_print(LOG_LEVEL_ERROR, LOG_CAT_FONT, "Failed to generate font: %d", (int)error);
    return false;
  }
  // One resolution for both the cell and the rasterisation, so that glyphs
  // fit the cells they are measured by.
  int32_t dpi_x, dpi_y;
  font_screen_resolution(&dpi_x, &dpi_y);
  const int32_t cell = font_cell_size(font->size);
  font->line_height = cell;
  error = FT_Set_Char_Size(entry->face, (FT_F26Dot6)font->size * 64, (FT_F26Dot6)font->size * 64, (FT_UInt)dpi_x,
                           (FT_UInt)dpi_y);
  if (error) {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_FONT, "Failed to generate font: %d", (int)error);
    return false;
  }
  // The atlas keeps its floor of two pixels a side, however small the cell.
  const int32_t side = std::max<int32_t>(2, texture_power_of_two_not_below(16 * (int64_t)cell));
  Texture* texture = &font->texture;
  if (!pixelbuffer_allocate(&texture->pixels, PIXELFORMAT_LA8, side, side, side)) {
    log_text(LOG_LEVEL_ERROR, LOG_CAT_FONT, "Failed to create font texture");
    return false;
  }
  // Cells touch without a gap, and nearest filtering keeps a neighbour's texels from blending in
  // at the edges.
  texture->minFilter = (int32_t)gl::NEAREST;
  texture->header.touch();
  texture->magFilter = (int32_t)gl::NEAREST;
  texture->header.touch();
  if (!texture->pixels.data) {
    log_text(LOG_LEVEL_ERROR, LOG_CAT_FONT, "Failed to lock font texture");
    return false;
  }
  // Texels outside the glyphs are never written; cleared, they upload as
  // transparent rather than as whatever the heap held.
  std::memset(texture->pixels.data, 0, texture->pixels.size);
  const bool generated = generate_glyphs(entry, cell, side);
  texture->header.touch();
  if (!generated) return false;
  log_print(LOG_LEVEL_INFO, LOG_CAT_FONT, "Generated font in %.2fms: %s",
            (double)ticks_to_time_float(time_counter() - start, TIMEUNIT_MILLISECONDS), font->key.text);
  return true;
}

bool server_open(void* user) {
  fontserver_t* s = static_cast<fontserver_t*>(user);
  FT_Error error = FT_Init_FreeType(&s->library);
  if (error) {
    s->library = nullptr;
    log_print(LOG_LEVEL_ERROR, LOG_CAT_FONT, "Failed to intialise font library: %d", (int)error);
    return false;
  }
  if (!detail::hashtable_init<cacheentry_t>(&s->cache, k_cache_buckets)) {
    FT_Done_FreeType(s->library);
    s->library = nullptr;
    return false;
  }
  return true;
}

void close_entry(void* item, void*) {
  cacheentry_t* entry = static_cast<cacheentry_t*>(item);
  // Every cached font has a reference: a client may be drawing with its
  // texture, so the font itself stays. Only FreeType's part goes.
  log_print(LOG_LEVEL_WARNING, LOG_CAT_FONT, "Font still held by a client at shutdown: %s", entry->font->key.text);
  free_face(entry);
}

// The order matters: faces belong to the library, so they are closed while it still runs, and the
// table is freed only after its entries were visited.
void server_close(void* user) {
  fontserver_t* s = static_cast<fontserver_t*>(user);
  detail::hashtable_for_each<cacheentry_t>(&s->cache, close_entry, nullptr);
  hashtable_free(&s->cache);
  if (s->library) FT_Done_FreeType(s->library);
  s->library = nullptr;
}

// Handles load and unload requests and ignores messages of other types. The reply stays null for a
// missing or mistyped field, a failed load or an unknown address, and msgserver_respond is called
// all the same.
void server_receive(void* user, const msg_t* m) {
  fontserver_t* s = static_cast<fontserver_t*>(user);
  msgserver_t* server = &s->server;
  if (m->type != msg_type_t::Request) return;
  const int32_t type = service_request_type(m);
  msg_t* reply = nullptr;
  if (type == SERVICE_REQUEST_LOAD) {
    msgvalue_t name, size;
    // Both values are initialised before any test, so the frees below are valid whichever
    // condition fails.
    msgvalue_init(&name);
    msgvalue_init(&size);
    const msgdata_t* name_field = msg_find_field(m, msgfield_t::FontName, nullptr);
    const msgdata_t* size_field = msg_find_field(m, msgfield_t::FontSize, nullptr);
    if (name_field && msgdata_get_value(name_field, &name) && name.type == msgdata_type_t::String && size_field &&
        msgdata_get_value(size_field, &size) && size.type == msgdata_type_t::Int32)
      if (font_t* font = font_cache_load(server, name.string, size.i32))
        reply = service_reply(server, msgfield_t::FontServerMsg, type, font);
    msgvalue_free(&name);
    msgvalue_free(&size);
  } else if (type == SERVICE_REQUEST_UNLOAD) {
    if (void* font = service_address(m, msgfield_t::MemoryPtr))
      if (font_cache_unload(server, static_cast<font_t*>(font)))
        reply = service_reply(server, msgfield_t::FontServerMsg, type, nullptr);
  }
  msgserver_respond(server, m, reply);
}

}  // namespace

// Meant for after the server's close, when close_entry has already freed the face and bytes. On a
// font still cached it would leave the entry pointing at freed memory.
void font_free(font_t* font) { free_font(font); }

void font_copy_glyph(pixelbuffer_t* texture, const uint8_t* bitmap, int32_t pitch, int32_t rows, bool mono,
                     int32_t x, int32_t y, int32_t w, int32_t r) {
  // An empty bitmap is normal, as for a space. More rows than the bitmap holds would read past its
  // end.
  if (!bitmap || w <= 0 || r <= 0 || r > rows) return;
  // Rows are `pitch` bytes apart whatever the width; a negative pitch puts
  // the bottom row first in memory.
  const uint8_t* top_row = pitch < 0 ? bitmap + (int64_t)(rows - 1) * (int64_t)(-pitch) : bitmap;
  for (int32_t j = 0; j < r; ++j) {
    const uint8_t* row = top_row + (int64_t)j * pitch;
    // The stride counts pixels of two bytes, hence the factor 2. The caller keeps x + w and y + r
    // within the texture.
    uint8_t* out = texture->data + 2 * ((uint64_t)(y + j) * (uint64_t)texture->stride + (uint64_t)x);
    for (int32_t i = 0; i < w; ++i, out += 2) {
      // Mono rows pack eight pixels to a byte, leftmost in the top bit: pixel 10 is in byte 1
      // under mask 0x20.
      const uint8_t coverage = mono ? ((row[i >> 3] & (0x80 >> (i & 7))) ? 255 : 0) : row[i];
      out[0] = coverage ? 255 : 0;
      out[1] = coverage;
    }
  }
}

void font_set_screen_resolution(int32_t dpi_x, int32_t dpi_y) {
  g_dpi_x.store(dpi_x < 1 ? k_default_dpi : dpi_x, std::memory_order_relaxed);
  g_dpi_y.store(dpi_y < 1 ? k_default_dpi : dpi_y, std::memory_order_relaxed);
}

void font_screen_resolution(int32_t* dpi_x, int32_t* dpi_y) {
  *dpi_x = g_dpi_x.load(std::memory_order_relaxed);
  *dpi_y = g_dpi_y.load(std::memory_order_relaxed);
}

int32_t font_cell_size(int32_t size) {
  int32_t dpi_x, dpi_y;
  font_screen_resolution(&dpi_x, &dpi_y);
  const int64_t dpi = dpi_x > dpi_y ? dpi_x : dpi_y;
  // Adding 71 before dividing by 72 rounds up: at 96 dpi, 13 points give 1248 / 72 = 17.33 and so
  // 18, while 12 points give exactly 16.
  const int64_t cell = ((int64_t)clamp_size(size) * dpi + 71) / 72;
  // The cap lets 16 cells side by side still fit in 32 bits.
  return cell > INT32_MAX / 16 ? INT32_MAX / 16 : (int32_t)cell;
}

msgserver_t* font_server_create() {
  fontserver_t* s = service_server_new<fontserver_t>(MSGCLIENT_FONT_SERVER, server_receive, server_open, server_close);
  return s ? &s->server : nullptr;
}

// Each successful call, hit or miss, gives the caller one reference to return through
// font_cache_unload. A new entry is built on the stack and enters the table only when its font is
// complete, so a lookup never finds a half-made one.
font_t* font_cache_load(msgserver_t* server, strview_t name, int32_t size) {
  fontserver_t* s = state_of(server);
  if (!is_bare_file_name(name)) {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_FONT, "Font name is not a file name: %.*s", (int)name.length, name.text);
    return nullptr;
  }
  // Clamped before the key is formed, so requests for 256 and 300 points share one entry.
  size = clamp_size(size);
  string_t text;
  string_init(&text);
  // Only digits follow the last colon, so different pairs cannot make the same key even if a name
  // contains a colon.
  string_format(&text, "%.*s:%d", (int)name.length, name.text, (int)size);
  stringid_t key;
  stringid_create(&key, text);
  string_free(&text);
  font_t* font = nullptr;
  if (cacheentry_t* cached = detail::hashtable_find_keyed<cacheentry_t>(&s->cache, key.text, key_of)) {
    ++cached->refcount;
    font = cached->font;
    log_print(LOG_LEVEL_VERBOSE, LOG_CAT_FONT, "Font retrieved from cache: %s", font->key.text);
    stringid_release(&key);
    return font;
  }
  void* block = heap_alloc(sizeof(font_t), alignof(font_t), VEKT_HEAP_TAG);
  if (!block) {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_FONT, "Failed to create font: %s", key.text);
    stringid_release(&key);
    return nullptr;
  }
  font = new (block) font_t();
  stringid_create(&font->name, name);
  stringid_assign(&font->key, key);
  stringid_release(&key);
  font->size = size;
  cacheentry_t entry{font, 1, buffer_t{}, 0, nullptr};
  if (!font_generate(s, &entry) || !detail::hashtable_insert_keyed(&s->cache, entry, key_of)) {
    free_entry(&entry);
    return nullptr;
  }
  log_print(LOG_LEVEL_VERBOSE, LOG_CAT_FONT, "Font added to cache: %s", font->key.text);
  return font;
}

bool font_cache_unload(msgserver_t* server, font_t* font) {
  fontserver_t* s = state_of(server);
  cacheentry_t* entry = service_cache_find(&s->cache, font, &cacheentry_t::font);
  if (!entry) {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_FONT, "Unloaded font does not exist in cache: %p", (void*)font);
    return false;
  }
  if (--entry->refcount > 0) return true;
  // The entry is copied out because the erase removes it from the table. The font is freed last,
  // since the erase and the log line still read its key.
  cacheentry_t gone = *entry;
  detail::hashtable_erase_keyed<cacheentry_t>(&s->cache, font->key.text, key_of);
  log_print(LOG_LEVEL_VERBOSE, LOG_CAT_FONT, "Font removed from cache: %s", font->key.text);
  free_entry(&gone);
  return true;
}

// ASCII other than NUL takes a short path; the rest goes through the decoder. On false neither
// output has changed, so the position still marks where decoding stopped.
bool font_next_codepoint(strview_t text, uint64_t* at, int32_t* codepoint) {
  if (*at >= text.length) return false;
  const unsigned char first = (unsigned char)text.text[*at];
  if (first != 0 && first < 0x80) {
    *codepoint = first;
    ++*at;
    return true;
  }
  // The decoder reads up to four bytes and stops at a NUL: the last few
  // bytes of the view are decoded from a NUL-terminated copy, so no byte
  // past the view is ever read.
  const uint64_t left = text.length - *at;
  char tail[5] = {};
  const char* bytes = text.text + *at;
  if (left < 4) {
    std::memcpy(tail, bytes, left);
    bytes = tail;
  }
  utf8iter_t it = utf8iter_make(bytes);
  if (!utf8_next(&it) || (uint64_t)it.length > left) return false;
  *at += (uint64_t)it.length;
  *codepoint = it.codepoint;
  return true;
}

// The pen starts at 2 x padding, so a line's width already includes both sides. With padding 4,
// line height 16, spacing 1.5 and advances of 10, "ab", a line feed and "c" bring the pen to 28
// and 18: width 28, height 8 + 16 + 24 = 48.
void font_text_extent(font_extent_t* extent, const font_t* font, strview_t text, float padding, float line_spacing) {
  extent->x = 0;
  extent->y = 0;
  extent->width = 2 * padding;
  extent->height = 2 * padding;
  if (text.length == 0) return;
  const float line = (float)font->line_height;
  extent->height = 2 * padding + line;
  float pen = 2 * padding, widest = 2 * padding;
  uint64_t at = 0;
  int32_t c = 0;
  while (font_next_codepoint(text, &at, &c)) {
    if (c == 10) {
      if (pen > widest) widest = pen;
      extent->height += line * line_spacing;
      pen = 2 * padding;
    } else if (c >= 0 && c < FONT_GLYPHS) {
      pen += (float)font->glyphs[c].advance;
    }
  }
  // The last line has no line feed after it, so its pen is compared here.
  extent->width = pen > widest ? pen : widest;
}

bool font_client_init(font_client_t* client, void* receiver, font_loaded_fn loaded, font_unloaded_fn unloaded) {
  return service_client_init(client, MSGCLIENT_FONT_CLIENT, MSGCLIENT_FONT_SERVER, receiver, loaded, unloaded);
}

int32_t font_client_load(font_client_t* client, strview_t name, int32_t size) {
  if (!msgclient_request_begin(client, msgfield_t::FontClientMsg, SERVICE_REQUEST_LOAD) ||
      !msg_add_string(&client->builder, msgfield_t::FontName, name) ||
      !msg_add_int32(&client->builder, msgfield_t::FontSize, size))
    return -1;
  return service_ref(msgclient_request_send(client));
}

int32_t font_client_unload(font_client_t* client, font_t* font) {
  return service_request_address(client, msgfield_t::FontClientMsg, SERVICE_REQUEST_UNLOAD, msgfield_t::MemoryPtr, font);
}

// A null font means the load failed and there is no reference to return.
void font_client_give_back(void* client, int32_t, font_t* font) {
  if (font) font_client_unload(static_cast<font_client_t*>(client), font);
}

}  // namespace vekt
