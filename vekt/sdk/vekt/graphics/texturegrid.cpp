/*
 * Cuts one image into square power-of-two cells that a graphics device can hold as separate
 * textures. create pads one buffer to whole cells, clears its margin, makes a Texture per cell
 * that views its part of the buffer, and sets the image view last. Pixels are written through that
 * view, and invalidate must follow to have the cells uploaded again. release takes it all down and
 * is also the cleanup of a failed create.
 */
#include "vekt/graphics/texturegrid.h"

#include <cstring>
#include <new>

#include "vekt/core/heap.h"
#include "vekt/core/log.h"
#include "vekt/graphics/gl.h"
#include "vekt/graphics/graphicsdevice.h"

namespace vekt {

namespace {

// Every GL implementation takes textures of 64 pixels, so a smaller limit is
// a failed query and would make grids of countless tiny cells.
constexpr int32_t k_min_cell_limit = 64;

int32_t power_of_two_not_above(int32_t n) {
  // Comparing with n / 2 keeps the shift from overflowing near the top of int32_t: 1000 gives 512,
  // and anything below 2 gives 1.
  int32_t p = 1;
  while (p <= n / 2) p <<= 1;
  return p;
}

// The padding right of the image in every row and every row below it.
void clear_padding(pixelbuffer_t* storage, int32_t width, int32_t height) {
  const uint64_t b = pixelformat_bytes_per_pixel(storage->format);
  const uint64_t row = b * (uint64_t)storage->stride;
  const uint64_t right = b * (uint64_t)(storage->stride - width);
  if (right)
    for (int32_t y = 0; y < height; ++y) std::memset(storage->data + (uint64_t)y * row + b * (uint64_t)width, 0, right);
  if (storage->height > height)
    std::memset(storage->data + (uint64_t)height * row, 0, (uint64_t)(storage->height - height) * row);
}

}  // namespace

int32_t texturegrid_cell_size(int32_t width, int32_t height) {
  if (width < 1 || height < 1) return 0;
  int32_t limit = texturegrid_max_cell_size.load(std::memory_order_relaxed);
  if (limit < k_min_cell_limit) limit = k_min_cell_limit;
  // Cells are powers of two whatever the driver reports.
  limit = power_of_two_not_above(limit);
  // With a limit of 4096, an image of 300 x 200 gets cells of 512, and one of 3000 x 2000 is held
  // at 1024.
  int32_t cell = texture_power_of_two_not_below(width > height ? width : height);
  if (cell > limit) cell = limit;
  if (cell > TEXTUREGRID_MAX_CELL) cell = TEXTUREGRID_MAX_CELL;
  return cell;
}

void Texture::release() {
  disposeInstances();
  pixelbuffer_free(&pixels);
  minFilter = TEXTURE_FILTER_NONE;
  magFilter = TEXTURE_FILTER_NONE;
}

TextureGrid::TextureGrid() = default;

TextureGrid::~TextureGrid() {
  release();
  vector_free(&tiles);
}

bool TextureGrid::create(pixelformat_t format, int32_t width, int32_t height) {
  // The view is made last, so one with pixels stands for a finished grid. Old pixels and cell
  // versions are kept: a caller that rewrites the pixels calls invalidate.
  if (view.data && view.format == format && view.width == width && view.height == height) return true;
  release();
  const int32_t cell = texturegrid_cell_size(width, height);
  // 64-bit sums, so rounding up cannot overflow before the check against PIXELBUFFER_MAX_SIDE:
  // with cells of 1024, 1500 x 1100 becomes 2048 x 2048.
  const int64_t padded_width = cell ? ((int64_t)width + cell - 1) / cell * cell : 0;
  const int64_t padded_height = cell ? ((int64_t)height + cell - 1) / cell * cell : 0;
  if (cell == 0 || pixelformat_bytes_per_pixel(format) == 0 || padded_width > PIXELBUFFER_MAX_SIDE ||
      padded_height > PIXELBUFFER_MAX_SIDE) {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_GRAPHICS, "TextureGrid refused: %d x %d, format 0x%x", (int)width, (int)height,
              (unsigned)format);
    return false;
  }
  if (!pixelbuffer_allocate(&storage, format, (int32_t)padded_width, (int32_t)padded_height, (int32_t)padded_width)) {
    release();
    return false;
  }
  clear_padding(&storage, width, height);
  const int32_t rows = (int32_t)(padded_height / cell), columns = (int32_t)(padded_width / cell);
  // All the room at once: a tile that could not be stored would leave part
  // of the image undrawn while create reported success.
  if (!detail::vector_reserve(&tiles, (uint64_t)rows * (uint64_t)columns)) {
    release();
    return false;
  }
  for (int32_t i = 0; i < rows; ++i) {
    const int32_t remaining = height - i * cell;
    for (int32_t j = 0; j < columns; ++j) {
      Texture* texture = new (std::nothrow) Texture();
      if (!texture) {
        heap_report_failure(sizeof(Texture));
        release();
        return false;
      }
      if (!pixelbuffer_view(&texture->pixels, &storage, j * cell, i * cell, cell, cell)) {
        // This cell is not in the tile list yet, so release would miss it.
        delete texture;
        release();
        return false;
      }
      texture->minFilter = (int32_t)gl::LINEAR;
      texture->magFilter = (int32_t)gl::NEAREST;
      TextureGridTile tile;
      tile.x = (float)(j * cell);
      // Pixel rows run down from the top, tile coordinates up from the bottom. For a height of
      // 1100 and cells of 1024, row 0 has 1100 remaining and sits at y = 76 with height 1024; row
      // 1 has 76 remaining and sits at y = 0 with height 76.
      tile.y = (float)(remaining > cell ? remaining - cell : 0);
      tile.width = (float)(width - j * cell < cell ? width - j * cell : cell);
      tile.height = (float)(remaining < cell ? remaining : cell);
      tile.u = tile.width / (float)cell;
      tile.v = tile.height / (float)cell;
      tile.texture = texture;
      // A frame rewrites the image, never the cleared padding around it.
      texture->usedWidth = (int32_t)tile.width;
      texture->usedHeight = (int32_t)tile.height;
      detail::vector_push(&tiles, tile);
    }
  }
  if (!pixelbuffer_view(&view, &storage, 0, 0, width, height)) {
    release();
    return false;
  }
  return true;
}

void TextureGrid::release() {
  for (uint64_t i = 0; i < tiles.count; ++i) {
    Texture* texture = tiles.data[i].texture;
    // Each cell views the storage, so the cells go before the pixels they point into.
    texture->release();
    delete texture;
  }
  tiles.count = 0;
  pixelbuffer_free(&view);
  pixelbuffer_free(&storage);
}

void TextureGrid::invalidate() {
  for (uint64_t i = 0; i < tiles.count; ++i) tiles.data[i].texture->header.touch();
}

}  // namespace vekt
