// The update, visibility, drag and click callbacks of a camera display's
// node kinds, which decide every frame what a cell shows, where, how large
// and from which texture level; and the root's view transform.

#include "tethra/display/cameradisplayparts.h"

#include <QPoint>

#include <algorithm>
#include <cmath>

#include "tethra/display/displaymath.h"
#include "tethra/display/displaymenus.h"
#include "vekt/core/time.h"
#include "vekt/graphics/font.h"
#include "vekt/graphics/graphicsdevice.h"
#include "vekt/weft/weftaction.h"
#include "vekt/weft/weftcamera.h"
#include "vekt/weft/weftphoto.h"
#include "vekt/weft/weftliveview.h"
#include "vekt/weft/weftselection.h"

namespace vekt {
namespace tethra {
namespace camera_display {

namespace {

const float kLabelFill[4] = {0.1f, 0.1f, 0.1f, 0.85f};

// A node that draws nothing this frame also bounds nothing.
void hide(displaynode_t* node) {
  node->shape.primitives = 0;
  node->local_bounds = rect_t{};
}

void set_bounds_from_shape(displaynode_t* node) { node->local_bounds = shape_bounds(&node->shape); }

// The orientation an image is drawn with: its own, or the view's for one
// that has none; mirrored with the flip button.
orientation_t image_orientation(const display_options_t* o, const image_t* image) {
  orientation_t d = image->orientation == ORIENTATION_UNKNOWN ? o->orientation : image->orientation;
  return o->flip ? orientation_flip_x(d) : d;
}

orientation_t liveview_orientation(const display_options_t* o) {
  return o->flip ? orientation_flip_x(o->orientation) : o->orientation;
}

// Photo and background: the image fitted into the cell with its orientation.
void place_image(displaynode_t* node, const image_t* image, float alpha, Program* program) {
  const display_options_t* o = node->options;
  const float w = (float)image->image.view.width, h = (float)image->image.view.height;
  shape_t& s = node->shape;
  s.primitives = SHAPE_TEXTURE_GRID;
  s.anchor = 0;
  s.width = w;
  s.height = h;
  s.grid = const_cast<TextureGrid*>(&image->image);
  s.textured_program = program;
  set_colour(s.colours[SHAPE_COLOUR_TINT], 1, 1, 1, alpha);
  node->drawOrientation = image_orientation(o, image);
  const float fit = display_fit_scale(view_width(o), view_height(o), w, h, node->drawOrientation);
  matrix_identity(node->local);
  matrix_apply_orientation(node->local, node->drawOrientation);
  float scale[16];
  matrix_make_scale(scale, fit, fit, 1);
  matrix_multiply_columns(node->local, node->local, scale);
  set_bounds_from_shape(node);
}

// The smallest thumbnail that covers the node's size on screen in both
// directions, measured in the image's own axes; the full image otherwise.
void select_image_level(displaynode_t* node, image_t* image) {
  int32_t sw = (int32_t)(node->world_bounds.x1 - node->world_bounds.x0);
  int32_t sh = (int32_t)(node->world_bounds.y1 - node->world_bounds.y0);
  if (orientation_swaps_axes(node->drawOrientation)) {
    const int32_t t = sw;
    sw = sh;
    sh = t;
  }
  node->shape.grid = &image->image;
  for (int32_t i = 0; i < image->thumbnail_count && i < IMAGE_THUMBNAIL_COUNT; ++i) {
    TextureGrid* thumb = &image->thumbnails[i];
    if (has_pixels(thumb) && thumb->view.width >= sw && thumb->view.height >= sh) {
      node->shape.grid = thumb;
      return;
    }
  }
}

}  // namespace

// Camera node

void camera_update(scenenode_t* n, float) {
  displaynode_t* node = as_display(n);
  CameraDisplay* d = node->display;
  const display_options_t* o = node->options;
  const float W = view_width(o), H = view_height(o);

  d->settleFade();
  d->photoNode.enabled = o->showPhotos && d->photoNode.image;
  d->backgroundNode.enabled = o->showBackground && o->backgroundImage;
  d->liveviewNode.enabled = node->camera && node->camera->liveview_enabled;
  d->gridNode.enabled = o->showGrid;
  d->cameraLabelNode.enabled = o->showLabels;
  d->photoLabelNode.enabled = o->showLabels;

  // A new photo stays alone on screen for the review time.
  if (d->reviewStarted) {
    d->backgroundNode.enabled = false;
    d->liveviewNode.enabled = false;
    if (time_counter() - d->reviewStarted > d->reviewDuration) d->reviewStarted = 0;
  }

  displaynode_t* top = d->liveviewNode.enabled     ? &d->liveviewNode
                       : d->backgroundNode.enabled ? &d->backgroundNode
                                                   : &d->photoNode;
  scenenode_add_child(top, &d->gridNode);

  shape_t& s = node->shape;
  s.primitives = o->showCellOutlines ? (uint32_t)SHAPE_OUTLINE : 0u;
  s.anchor = 0;
  s.width = W;
  s.height = H;
  set_colour(s.colours[SHAPE_COLOUR_OUTLINE], 1, 1, 1, 0.25f);
  // The cell keeps its bounds without an outline: whether it is on screen
  // decides whether its photo loads.
  set_bounds_from_shape(node);

  float cx = 0, cy = 0;
  display_cell_centre(node->rowPosition, o->columns, o->rows, W, H, &cx, &cy);
  float scale[16];
  matrix_make_translation(node->local, cx, cy, 0);
  matrix_make_scale(scale, o->cellScale, o->cellScale, 1);
  matrix_multiply_columns(node->local, node->local, scale);
}

// Photo node

void photo_update(scenenode_t* n, float) {
  displaynode_t* node = as_display(n);
  const display_options_t* o = node->options;
  if (!has_pixels(node->image)) return hide(node);
  float alpha = 1.0f;
  if (o->fadeBetweenLoads && node->loadStart)
    alpha = display_target_level(
        display_fade_alpha(ticks_to_time_float(time_counter() - node->loadStart, TIMEUNIT_SECONDS)));
  place_image(node, node->image, alpha, o->photoProgram);
}

bool photo_visibility(scenenode_t* n, GraphicsDevice* device) {
  displaynode_t* node = as_display(n);
  if (!scenenode_in_view(n, device)) return false;
  if (has_pixels(node->image)) {
    select_image_level(node, node->image);
    // The overlay shows the histogram of a photo on screen.
    node->options->lastPhotoImage = node->image;
  }
  return true;
}

// Background node

void background_update(scenenode_t* n, float) {
  displaynode_t* node = as_display(n);
  image_t* image = node->options->backgroundImage;
  if (!has_pixels(image)) return hide(node);
  place_image(node, image, 1.0f, nullptr);
}

bool background_visibility(scenenode_t* n, GraphicsDevice* device) {
  displaynode_t* node = as_display(n);
  if (!scenenode_in_view(n, device)) return false;
  if (has_pixels(node->options->backgroundImage)) select_image_level(node, node->options->backgroundImage);
  return true;
}

// Grid node

void grid_update(scenenode_t* n, float) {
  displaynode_t* node = as_display(n);
  const display_options_t* o = node->options;
  const scenenode_t* parent = node->parent;
  if (!parent || !parent->shape.primitives) return hide(node);
  shape_t& s = node->shape;
  s.primitives = SHAPE_GRID_LINES;
  s.anchor = parent->shape.anchor;
  s.width = parent->shape.width;
  s.height = parent->shape.height;
  s.rows = display_clamp_grid(o->gridRows);
  s.columns = display_clamp_grid(o->gridColumns);
  set_colour(s.colours[SHAPE_COLOUR_GRID], o->gridColour);
  matrix_identity(node->local);
  set_bounds_from_shape(node);
}

// Liveview node

namespace {

liveview_sensor_t sensor_of(const weftcamera_t* camera) {
  liveview_sensor_t s;
  s.width = camera->sensor_width;
  s.height = camera->sensor_height;
  s.left = camera->sensor_left;
  s.bottom = camera->sensor_bottom;
  s.right = camera->sensor_right;
  s.top = camera->sensor_top;
  return s;
}

void liveview_place(const displaynode_t* node, liveview_placement_t* p) {
  const display_options_t* o = node->options;
  display_liveview_placement(p, sensor_of(node->camera), node->shape.width, node->shape.height, view_width(o),
                             view_height(o), liveview_orientation(o), node->dragOffset[0], node->dragOffset[1]);
}

// The cell's size on screen, along the frame's axes as the view turns it:
// the frames need be decoded no larger. Full size while the barcode scan
// reads this camera's frames.
void request_liveview_size(const scenenode_t* cell, weftcamera_t* camera, orientation_t o) {
  if (liveview_scanned(camera)) return weft_liveview_request_size(camera, 0, 0);
  const float w = cell->world_bounds.x1 - cell->world_bounds.x0, h = cell->world_bounds.y1 - cell->world_bounds.y0;
  const bool swapped = orientation_swaps_axes(o);
  weft_liveview_request_size(camera, (int32_t)std::ceil(swapped ? h : w), (int32_t)std::ceil(swapped ? w : h));
}

}  // namespace

void liveview_update(scenenode_t* n, float) {
  displaynode_t* node = as_display(n);
  const display_options_t* o = node->options;
  weftcamera_t* camera = node->camera;
  // Frames are prepared and decoded only for cells on screen, and decoded in
  // the same frame they are prepared in: a frame one display prepared is
  // never left undecoded for the others.
  const scenenode_t* cell = node->parent;
  TextureGrid* image = nullptr;
  if (camera && cell && rect_in_view(&cell->world_bounds, view_width(o), view_height(o))) {
    request_liveview_size(cell, camera, liveview_orientation(o));
    image = weft_liveview_prepare(camera);
    if (image && !weft_liveview_decode(camera)) image = nullptr;
  }
  if (!has_pixels(image)) return hide(node);

  shape_t& s = node->shape;
  s.primitives = SHAPE_TEXTURE_GRID | SHAPE_OUTLINE;
  s.anchor = 0;
  s.grid = image;
  s.width = (float)image->view.width;
  s.height = (float)image->view.height;
  s.textured_program = o->liveviewProgram;
  if (node->dragging) {
    set_colour(s.colours[SHAPE_COLOUR_OUTLINE], 1, 1, 0, 1);
    set_colour(s.colours[SHAPE_COLOUR_TINT], 1, 1, 1, o->liveviewOpacity * 0.5f);
  } else if (node->hovered) {
    set_colour(s.colours[SHAPE_COLOUR_OUTLINE], o->selectionColour);
    set_colour(s.colours[SHAPE_COLOUR_TINT], 0.8f, 0.8f, 1, o->liveviewOpacity);
  } else {
    set_colour(s.colours[SHAPE_COLOUR_OUTLINE], 0.8f, 0.8f, 0.8f, 1);
    set_colour(s.colours[SHAPE_COLOUR_TINT], 1, 1, 1, o->liveviewOpacity);
  }
  node->drawOrientation = liveview_orientation(o);
  liveview_placement_t p;
  liveview_place(node, &p);
  display_liveview_matrix(node->local, p, node->drawOrientation, node->dragOffset[0], node->dragOffset[1]);
  display_liveview_zoom_position(p, node->drawOrientation, &node->zoomPosition[0], &node->zoomPosition[1]);
  set_bounds_from_shape(node);
}

bool liveview_visibility(scenenode_t* n, GraphicsDevice* device) {
  displaynode_t* node = as_display(n);
  weftcamera_t* camera = node->camera;
  if (!scenenode_in_view(n, device) || !weft_liveview_decode(camera)) return false;
  // The overlay shows the histogram of a liveview on screen.
  node->options->liveviewCamera = camera;
  const weftframe_id_t* id = weft_liveview_decoded_id(camera);
  if (id && !weft_frame_id_equal(*id, node->lastFrameId)) {
    node->lastFrameId = *id;
    const display_liveview_scanner_fn scanner = display_liveview_scanner();
    if (scanner && node->shape.grid && display_liveview_scan_claim(camera, *id))
      scanner(&node->shape.grid->view, camera->name);
  }
  return true;
}

void liveview_drag(displaynode_t* node, float dx, float dy, bool released) {
  const scenenode_t* cell = node->parent;
  if (!cell) return;
  const float k = cell->world[1] + cell->world[5];
  if (k != 0) {
    node->dragOffset[0] += dx / k;
    node->dragOffset[1] -= dy / k;
  }
  if (!released || !node->camera) return;
  // The position from the offset as it is now, not as the last frame drew it.
  liveview_placement_t p;
  liveview_place(node, &p);
  display_liveview_zoom_position(p, node->drawOrientation, &node->zoomPosition[0], &node->zoomPosition[1]);
  // The dragged camera alone, whatever the application has selected.
  weftselection_t one;
  weft_selection_init(&one);
  one.kind = WEFT_SELECTION_Single;
  one.record = node->camera;
  weft_cameras_liveview_position(&one, (int32_t)node->zoomPosition[0], (int32_t)node->zoomPosition[1]);
  weft_selection_clear(&one);
}

// Labels

namespace {

void label_shape(displaynode_t* node, strview_t text, uint32_t anchor) {
  const display_options_t* o = node->options;
  shape_t& s = node->shape;
  s.primitives = SHAPE_FILL | SHAPE_TEXT | (node->hovered ? (uint32_t)SHAPE_OUTLINE : 0u);
  s.anchor = anchor;
  s.width = 0;
  s.height = 0;
  s.font = o->labelFont;
  s.text = text;
  s.text_padding = (float)(o->labelFont->line_height / 2);
  std::copy(kLabelFill, kLabelFill + 4, s.colours[SHAPE_COLOUR_FILL]);
  set_colour(s.colours[SHAPE_COLOUR_TEXT], 1, 1, 1, 1);
  set_colour(s.colours[SHAPE_COLOUR_OUTLINE], o->selectionColour);
  set_bounds_from_shape(node);
}

}  // namespace

void camera_label_update(scenenode_t* n, float) {
  displaynode_t* node = as_display(n);
  const display_options_t* o = node->options;
  if (!o->labelFont || !node->camera) return hide(node);
  node->position_only = true;
  label_shape(node, node->camera->name, SHAPE_ANCHOR_LEFT | SHAPE_ANCHOR_TOP);
  matrix_make_translation(node->local, -view_width(o) / 2, -view_height(o) / 2, 0);
}

void photo_label_update(scenenode_t* n, float) {
  displaynode_t* node = as_display(n);
  const display_options_t* o = node->options;
  const weftphoto_t* photo = node->photoNode ? node->photoNode->photo : nullptr;
  if (!o->labelFont || !photo) return hide(node);
  node->position_only = true;
  label_shape(node, photo->computed_name, SHAPE_ANCHOR_LEFT | SHAPE_ANCHOR_BOTTOM);
  matrix_make_translation(node->local, -view_width(o) / 2, view_height(o) / 2, 0);
}

void camera_label_click(displaynode_t* node, float x, float y) {
  if (node->options->cameraMenu && node->camera)
    node->options->cameraMenu->popupForCamera(node->camera, QPoint((int)x, (int)y));
}

void photo_label_click(displaynode_t* node, float x, float y) {
  weftphoto_t* photo = node->photoNode ? node->photoNode->photo : nullptr;
  if (node->options->photoMenu && photo) node->options->photoMenu->popupForPhoto(photo, QPoint((int)x, (int)y));
}

}  // namespace camera_display

using namespace camera_display;

void display_root_update(scenenode_t* n, float) {
  displaynode_t* node = as_display(n);
  const display_options_t* o = node->options;
  const float W = view_width(o), H = view_height(o);
  float cx = 0, cy = 0;
  const displaymode_t m = o->displayMode;
  if (m == DISPLAYMODE_RecentPhoto || m == DISPLAYMODE_ActiveCamera || m == DISPLAYMODE_FixedCamera)
    display_cell_centre(o->currentRow, o->columns, o->rows, W, H, &cx, &cy);
  // p -> zoom x (p + pan - c) + (W/2, H/2)
  float t[16];
  matrix_make_translation(node->local, W / 2, H / 2, 0);
  matrix_make_scale(t, o->zoom, o->zoom, 1);
  matrix_multiply_columns(node->local, node->local, t);
  matrix_make_translation(t, o->pan[0] - cx, o->pan[1] - cy, o->pan[2]);
  matrix_multiply_columns(node->local, node->local, t);
  node->local_bounds = rect_t{-W / 2, -H / 2, W / 2, H / 2};
}

}  // namespace tethra
}  // namespace vekt
