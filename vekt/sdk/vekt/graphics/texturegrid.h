#pragma once
// An image too large for one texture, or of a size older drivers refuse,
// kept in one padded pixel buffer and cut into square power-of-two cells,
// each cell a Texture that views its part of that buffer. Decoders write
// into the grid's view of the image; the GL thread draws the cells, each
// uploaded on first use and again whenever its version moves.
//
// A grid is built, written and released on the thread that owns its record
// (the "LOAD" thread for images, the GUI thread for liveview), never while a
// device draws it; new pixels are written before invalidate raises the
// versions.

#include <cstdint>

#include "vekt/colour/pixelbuffer.h"
#include "vekt/core/vector.h"
#include "vekt/graphics/resources.h"

namespace vekt {

// Largest cell whatever the device allows.
static constexpr int32_t TEXTUREGRID_MAX_CELL = 1024;

// One cell. Coordinates are image pixels running right and up from the
// image's bottom-left corner; u and v are the part of the cell texture that
// holds image pixels (width / cell, height / cell).
struct TextureGridTile {
  float x;
  float y;
  float width;
  float height;
  float u;
  float v;
  Texture* texture;  // owned by the grid
};

struct TextureGrid {
  pixelbuffer_t view;     // first: the image area (width x height at the top-left of storage); decoders write here
  pixelbuffer_t storage;  // owned pixels, padded to whole cells; row pitch = padded width
  vector_t<TextureGridTile> tiles;  // in row order: the first rows of pixel data first, left to right

  TextureGrid();
  // Releases what is left, cells included, and frees the tile array.
  ~TextureGrid();
  TextureGrid(const TextureGrid&) = delete;
  TextureGrid& operator=(const TextureGrid&) = delete;

  // (Re)builds the grid for an image of that format and size; true at once
  // when it already holds one. The padding outside the image is cleared, so
  // that linear sampling at a cell's edge never reads stale memory. False,
  // with the grid left empty, for a side below 1, a format of no bytes, or
  // when the storage, a cell texture or the tile array cannot be had.
  bool create(pixelformat_t format, int32_t width, int32_t height);
  // Disposes and deletes the cell textures, frees the pixels and empties the
  // tile list (keeping its room).
  void release();
  // Raises every cell's version, so that each device uploads all cells again
  // at their next draw. After new pixels were written into the view.
  void invalidate();
};

// The cell side create would choose now for an image of that size: the
// smallest power of two not below the longer side, at most the device limit
// and TEXTUREGRID_MAX_CELL; 0 for a side below 1.
int32_t texturegrid_cell_size(int32_t width, int32_t height);

}  // namespace vekt
