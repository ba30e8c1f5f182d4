// The walk callbacks over a display's tree: the interactive node or
// liveview under the mouse, the image and photo under the view's centre,
// and the outlines of the node bounds.

#include "tethra/display/cameradisplayparts.h"

#include "vekt/graphics/graphicsdevice.h"

namespace vekt {
namespace tethra {

using namespace camera_display;

namespace {

// All four edges count as inside, so a point on an edge shared by two nodes lies in both, and the
// node walked later then wins the pick.
bool inside(const rect_t& r, float x, float y) { return x >= r.x0 && x <= r.x1 && y >= r.y0 && y <= r.y1; }

}  // namespace

// Each match overwrites the one before, so the caller gets the last match in walk order, or an
// untouched pick if there is none. A liveview takes part only while its camera has liveview zoom
// enabled.
void display_pick_interactive(scenenode_t* n, void* out) {
  displaynode_t* node = as_display(n);
  if (!node->shape.primitives || !node->options) return;
  const bool candidate = (node->kind == DISPLAYNODE_Liveview && node->camera && node->camera->liveview_zoom_enabled) ||
                         node->kind == DISPLAYNODE_CameraLabel || node->kind == DISPLAYNODE_PhotoLabel;
  if (candidate && inside(node->world_bounds, node->options->mousePosition[0], node->options->mousePosition[1]))
    static_cast<displaypick_t*>(out)->node = node;
}

// Unlike the interactive pick, this one takes a liveview whether or not its camera has zoom
// enabled.
void display_pick_liveview(scenenode_t* n, void* out) {
  displaynode_t* node = as_display(n);
  if (!node->shape.primitives || !node->options || node->kind != DISPLAYNODE_Liveview) return;
  if (inside(node->world_bounds, node->options->mousePosition[0], node->options->mousePosition[1]))
    static_cast<displaypick_t*>(out)->node = node;
}

// A node without pixels leaves the pick alone, so it cannot hide an image found earlier in the
// walk. Node and grid are set together, so a caller that sees a grid may read the node.
void display_pick_image(scenenode_t* n, void* out) {
  displaynode_t* node = as_display(n);
  if (!node->shape.primitives || !node->options) return;
  const float cx = view_width(node->options) / 2, cy = view_height(node->options) / 2;
  if (!inside(node->world_bounds, cx, cy)) return;
  TextureGrid* grid = nullptr;
  if (node->kind == DISPLAYNODE_Photo && has_pixels(node->image)) grid = &node->image->image;
  if (node->kind == DISPLAYNODE_Background && has_pixels(node->options->backgroundImage))
    grid = &node->options->backgroundImage->image;
  // A liveview's pixels hang on its shape, not on an image as for the other two kinds.
  if (node->kind == DISPLAYNODE_Liveview && has_pixels(node->shape.grid)) grid = node->shape.grid;
  if (!grid) return;
  displaypick_t* pick = static_cast<displaypick_t*>(out);
  pick->node = node;
  pick->grid = grid;
}

// Matches by bounds alone: a photo node counts even if its pixels have not been loaded yet.
void display_pick_photo(scenenode_t* n, void* out) {
  displaynode_t* node = as_display(n);
  if (!node->shape.primitives || !node->options || node->kind != DISPLAYNODE_Photo) return;
  if (inside(node->world_bounds, view_width(node->options) / 2, view_height(node->options) / 2)) {
    displaypick_t* pick = static_cast<displaypick_t*>(out);
    pick->node = node;
    pick->photo = node->photo;
  }
}

// Needs the device in the pick and skips the node otherwise. Bounds under the mouse are drawn
// green, the others blue, with the fill at a tenth of the outline's opacity.
void display_draw_node_bounds(scenenode_t* n, void* out) {
  displaynode_t* node = as_display(n);
  displaypick_t* pick = static_cast<displaypick_t*>(out);
  if (!pick->device || !node->options) return;
  const rect_t& b = node->world_bounds;
  shape_t s;
  shape_init(&s);
  s.primitives = SHAPE_FILL | SHAPE_OUTLINE;
  s.anchor = SHAPE_ANCHOR_LEFT | SHAPE_ANCHOR_TOP;
  s.width = b.x1 - b.x0;
  s.height = b.y1 - b.y0;
  const bool hot = inside(b, node->options->mousePosition[0], node->options->mousePosition[1]);
  set_colour(s.colours[SHAPE_COLOUR_OUTLINE], 0, hot ? 1.0f : 0.0f, hot ? 0.0f : 1.0f, 1);
  set_colour(s.colours[SHAPE_COLOUR_FILL], 0, hot ? 1.0f : 0.0f, hot ? 0.0f : 1.0f, 0.1f);
  shape_draw_at(pick->device, &s, b.x0, b.y0);
}

}  // namespace tethra
}  // namespace vekt
