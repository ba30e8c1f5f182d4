#include "tethra/display/cameradisplay.h"

#include <QPoint>

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "tethra/display/displaymath.h"
#include "tethra/ui/contextmenus.h"
#include "vekt/core/heap.h"
#include "vekt/core/log.h"
#include "vekt/core/object.h"
#include "vekt/core/time.h"
#include "vekt/core/vector.h"
#include "vekt/graphics/font.h"
#include "vekt/graphics/graphicsdevice.h"
#include "vekt/graphics/texturegrid.h"
#include "vekt/image/image.h"
#include "vekt/weft/weftaction.h"
#include "vekt/weft/weftcamera.h"
#include "vekt/weft/weftphoto.h"
#include "vekt/weft/weftliveview.h"
#include "vekt/weft/weftselection.h"

namespace vekt {
namespace tethra {

namespace {

const float kLabelFill[4] = {0.1f, 0.1f, 0.1f, 0.85f};

void set_colour(float* c, float r, float g, float b, float a) {
  c[0] = r;
  c[1] = g;
  c[2] = b;
  c[3] = a;
}

void set_colour(float* c, const colour_t& colour) { set_colour(c, colour.r, colour.g, colour.b, colour.a); }

displaynode_t* as_display(scenenode_t* node) { return static_cast<displaynode_t*>(node); }

bool has_pixels(const TextureGrid* grid) {
  return grid && grid->view.data && grid->view.width > 0 && grid->view.height > 0;
}
bool has_pixels(const image_t* image) { return image && has_pixels(&image->image); }

bool inside(const rect_t& r, float x, float y) { return x >= r.x0 && x <= r.x1 && y >= r.y0 && y <= r.y1; }

// A node that draws nothing this frame also bounds nothing.
void hide(displaynode_t* node) {
  node->shape.primitives = 0;
  node->local_bounds = rect_t{};
}

void set_bounds_from_shape(displaynode_t* node) { node->local_bounds = shape_bounds(&node->shape); }

float view_width(const display_options_t* o) { return o->viewSize[0]; }
float view_height(const display_options_t* o) { return o->viewSize[1]; }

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

// The camera keeps its photos on its card: none comes to this disk unasked.
bool camera_stores_on_card(const weftcamera_t* camera) {
  const strview_t value = camera->properties[WEFT_PROPERTY_Storage].value;
  return value.length == 4 && strncasecmp(value.text, "Card", 4) == 0;
}

// Whether the file at `path` is no longer what the image was loaded from:
// rewritten under the same name (another write time or size, which the
// image server's key holds as "<path>:<write ns>:<size>"). A key of another
// form only costs one more load, answered from the cache; a file that is
// gone has nothing newer to show.
bool image_is_older_than_file(const image_t* image, stringid_t path) {
  struct stat st;
  if (::stat(path.text, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  char stamp[64];
  const int n = std::snprintf(stamp, sizeof stamp, ":%lld:%llu",
                              (long long)st.st_mtim.tv_sec * 1000000000ll + (long long)st.st_mtim.tv_nsec,
                              (unsigned long long)st.st_size);
  const strview_t key = image->key;
  return n <= 0 || key.length != path.length + (uint64_t)n || std::memcmp(key.text, path.text, path.length) != 0 ||
         std::memcmp(key.text + path.length, stamp, (size_t)n) != 0;
}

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
    alpha = display_fade_alpha(ticks_to_time_float(time_counter() - node->loadStart, TIMEUNIT_SECONDS));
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

bool liveview_scanned(const weftcamera_t* camera);

// The cell's size on screen, along the frame's axes as the view turns it:
// the frames need be decoded no larger. Full size while the barcode scan
// reads this camera's frames.
void request_liveview_size(const scenenode_t* cell, weftcamera_t* camera, orientation_t o) {
  if (liveview_scanned(camera)) return weft_liveview_request_size(camera, 0, 0);
  const float w = cell->world_bounds.x1 - cell->world_bounds.x0, h = cell->world_bounds.y1 - cell->world_bounds.y0;
  const bool swapped = orientation_swaps_axes(o);
  weft_liveview_request_size(camera, (int32_t)std::ceil(swapped ? h : w), (int32_t)std::ceil(swapped ? w : h));
}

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

display_liveview_scanner_fn g_liveview_scanner = nullptr;
display_image_scanner_fn g_image_scanner = nullptr;
display_liveview_scan_wanted_fn g_liveview_scan_wanted = nullptr;
vector_t<weftframe_id_t> g_scanned;  // by camera list index: the frame last offered to the scan

bool liveview_scanned(const weftcamera_t* camera) {
  return g_liveview_scanner && (!g_liveview_scan_wanted || g_liveview_scan_wanted(camera->name));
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
    if (g_liveview_scanner && node->shape.grid && display_liveview_scan_claim(camera, *id))
      g_liveview_scanner(&node->shape.grid->view, camera->name);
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

void camera_display_loaded(void* receiver, int32_t, image_t* image) {
  static_cast<CameraDisplay*>(receiver)->imageLoaded(image);
}

void init_node(displaynode_t* node, CameraDisplay* d, display_options_t* options, displaynode_kind_t kind,
               const char* stem, int64_t index) {
  scenenode_init(node);
  char name[48];
  std::snprintf(name, sizeof name, "%s %lld", stem, (long long)index);
  stringid_create(&node->name, strview_make(name));
  node->kind = kind;
  node->options = options;
  node->display = d;
  node->hovered = false;
  node->dragging = false;
  node->dragOffset[0] = node->dragOffset[1] = 0;
  node->enabled = false;
}

}  // namespace

CameraDisplay::CameraDisplay() = default;

bool CameraDisplay::create(display_options_t* options, weftcamera_t* camera) {
  const int64_t index = camera->header.index;
  init_node(&cameraNode, this, options, DISPLAYNODE_Camera, "camera", index);
  init_node(&photoNode, this, options, DISPLAYNODE_Photo, "photo", index);
  init_node(&backgroundNode, this, options, DISPLAYNODE_Background, "background", index);
  init_node(&liveviewNode, this, options, DISPLAYNODE_Liveview, "liveview", index);
  init_node(&gridNode, this, options, DISPLAYNODE_Grid, "grid", index);
  init_node(&cameraLabelNode, this, options, DISPLAYNODE_CameraLabel, "cameralabel", index);
  init_node(&photoLabelNode, this, options, DISPLAYNODE_PhotoLabel, "photolabel", index);

  cameraNode.update = camera_update;
  photoNode.update = photo_update;
  photoNode.visibility = photo_visibility;
  backgroundNode.update = background_update;
  backgroundNode.visibility = background_visibility;
  liveviewNode.update = liveview_update;
  liveviewNode.visibility = liveview_visibility;
  liveviewNode.drag = liveview_drag;
  gridNode.update = grid_update;
  cameraLabelNode.update = camera_label_update;
  cameraLabelNode.click = camera_label_click;
  photoLabelNode.update = photo_label_update;
  photoLabelNode.click = photo_label_click;

  cameraNode.camera = camera;
  liveviewNode.camera = camera;
  cameraLabelNode.camera = camera;
  photoLabelNode.photoNode = &photoNode;
  object_retain(&camera->header);
  m_camera = camera;

  cameraNode.enabled = true;
  bool linked = scenenode_add_child(&cameraNode, &photoNode) && scenenode_add_child(&cameraNode, &backgroundNode) &&
                scenenode_add_child(&cameraNode, &liveviewNode) &&
                scenenode_add_child(&cameraNode, &cameraLabelNode) &&
                scenenode_add_child(&cameraNode, &photoLabelNode) && scenenode_add_child(&photoNode, &gridNode);
  // Hung under the root last: a cell only partly built is never drawn.
  return linked && scenenode_add_child(&options->root, &cameraNode);
}

bool CameraDisplay::openClient() {
  if (clientOpen) return true;
  clientOpen = image_client_init(&client, this, camera_display_loaded, nullptr);
  return clientOpen;
}

CameraDisplay::~CameraDisplay() {
  if (clientOpen) {
    client.receiver = &client;
    client.loaded = image_client_give_back;
    if (photoNode.image) image_client_unload(&client, photoNode.image);
    photoNode.image = nullptr;
    service_client_release(&client);
    clientOpen = false;
  }
  stringid_clear(&pendingPath);
  // Children before their parents, the cell last: no node reaches back
  // into one already gone.
  for (displaynode_t* node :
       {&photoLabelNode, &cameraLabelNode, &gridNode, &liveviewNode, &backgroundNode, &photoNode, &cameraNode})
    scenenode_release(node);
  if (m_camera) object_release(&m_camera->header);
  m_camera = nullptr;
}

void CameraDisplay::requestLoad(stringid_t path) {
  if (clientOpen && image_client_load(&client, path) >= 0) ++loadsInFlight;
}

void CameraDisplay::photoTaken(weftphoto_t* photo) {
  if (!cameraNode.enabled || !photoNode.enabled) return;
  photoNode.loadStart = time_counter();
  awaitedPhoto = photo;
  awaitedFailures = m_camera ? m_camera->num_downloads_failed : 0;
}

bool CameraDisplay::awaitedPhotoMayArrive() const {
  const weftphoto_t* photo = awaitedPhoto;
  if (!photo) return false;
  switch (photo->location) {
    case WEFT_PHOTO_Camera:
      // Still on the camera: its download comes unless the camera keeps
      // its photos on the card, or the download already failed.
      return weft_camera_is_connected(m_camera) && m_camera->num_downloads_failed == awaitedFailures &&
             !camera_stores_on_card(m_camera);
    case WEFT_PHOTO_LocalDisk:
      // Saved here, its load was asked for when it was saved; on another
      // node's disk only a transfer on its way can bring it.
      return !photo->is_local_copy && (photo->transfer_state == 1 || photo->transfer_state == 2);
    default:
      return false;  // orphaned, deleted or hidden
  }
}

void CameraDisplay::settleFade() {
  if (!photoNode.loadStart || loadsInFlight > 0 || pendingPath.length) return;
  if (awaitedPhotoMayArrive()) return;
  photoNode.loadStart = 0;
  awaitedPhoto = nullptr;
}

void CameraDisplay::viewPhoto(weftphoto_t* photo) {
  if (!photo || photo->local_path.full.length == 0) return;
  photoNode.photo = photo;
  stringid_t path;
  stringid_create(&path, photo->local_path.full);
  if (cameraNode.enabled && cameraNode.visible && photoNode.enabled && photoNode.visible) {
    if (!photoNode.loadStart) photoNode.loadStart = time_counter();
    requestLoad(path);
    stringid_release(&path);
  } else {
    stringid_release(&pendingPath);
    pendingPath = path;
  }
}

void CameraDisplay::requestPending() {
  if (!cameraNode.enabled || !cameraNode.visible || !photoNode.visible || pendingPath.length == 0) return;
  if (!photoNode.image || photoNode.image->path.text != pendingPath.text ||
      image_is_older_than_file(photoNode.image, pendingPath)) {
    photoNode.loadStart = time_counter();
    requestLoad(pendingPath);
  }
  stringid_clear(&pendingPath);
}

void CameraDisplay::imageLoaded(image_t* image) {
  if (loadsInFlight > 0) --loadsInFlight;
  photoNode.loadStart = 0;
  awaitedPhoto = nullptr;
  // A file that could not be loaded (the server logged why) leaves the
  // cell showing what it showed.
  if (!image) return;
  if (photoNode.image && clientOpen) image_client_unload(&client, photoNode.image);
  photoNode.image = image;
  reviewStarted = time_counter();
  reviewDuration = ticks_from_time((uint64_t)display_clamp_review_time(photoNode.options->reviewTime),
                                   TIMEUNIT_SECONDS);
}

// Walk callbacks

void display_pick_interactive(scenenode_t* n, void* out) {
  displaynode_t* node = as_display(n);
  if (!node->shape.primitives || !node->options) return;
  const bool candidate = (node->kind == DISPLAYNODE_Liveview && node->camera && node->camera->liveview_zoom_enabled) ||
                         node->kind == DISPLAYNODE_CameraLabel || node->kind == DISPLAYNODE_PhotoLabel;
  if (candidate && inside(node->world_bounds, node->options->mousePosition[0], node->options->mousePosition[1]))
    static_cast<displaypick_t*>(out)->node = node;
}

void display_pick_liveview(scenenode_t* n, void* out) {
  displaynode_t* node = as_display(n);
  if (!node->shape.primitives || !node->options || node->kind != DISPLAYNODE_Liveview) return;
  if (inside(node->world_bounds, node->options->mousePosition[0], node->options->mousePosition[1]))
    static_cast<displaypick_t*>(out)->node = node;
}

void display_pick_image(scenenode_t* n, void* out) {
  displaynode_t* node = as_display(n);
  if (!node->shape.primitives || !node->options) return;
  const float cx = view_width(node->options) / 2, cy = view_height(node->options) / 2;
  if (!inside(node->world_bounds, cx, cy)) return;
  TextureGrid* grid = nullptr;
  if (node->kind == DISPLAYNODE_Photo && has_pixels(node->image)) grid = &node->image->image;
  if (node->kind == DISPLAYNODE_Background && has_pixels(node->options->backgroundImage))
    grid = &node->options->backgroundImage->image;
  if (node->kind == DISPLAYNODE_Liveview && has_pixels(node->shape.grid)) grid = node->shape.grid;
  if (!grid) return;
  displaypick_t* pick = static_cast<displaypick_t*>(out);
  pick->node = node;
  pick->grid = grid;
}

void display_pick_photo(scenenode_t* n, void* out) {
  displaynode_t* node = as_display(n);
  if (!node->shape.primitives || !node->options || node->kind != DISPLAYNODE_Photo) return;
  if (inside(node->world_bounds, view_width(node->options) / 2, view_height(node->options) / 2)) {
    displaypick_t* pick = static_cast<displaypick_t*>(out);
    pick->node = node;
    pick->photo = node->photo;
  }
}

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

void display_set_scanners(display_liveview_scanner_fn liveview, display_image_scanner_fn image,
                          display_liveview_scan_wanted_fn wanted) {
  g_liveview_scanner = liveview;
  g_image_scanner = image;
  g_liveview_scan_wanted = wanted;
}
display_liveview_scanner_fn display_liveview_scanner() { return g_liveview_scanner; }
display_image_scanner_fn display_image_scanner() { return g_image_scanner; }

bool display_liveview_scan_claim(const weftcamera_t* camera, weftframe_id_t id) {
  if (!camera || camera->header.index < 0) return false;
  const uint64_t index = (uint64_t)camera->header.index;
  while (g_scanned.count <= index)
    if (!detail::vector_push(&g_scanned, weftframe_id_t{}, VEKT_HEAP_TAG)) return false;
  if (weft_frame_id_equal(g_scanned.data[index], id)) return false;
  g_scanned.data[index] = id;
  return true;
}

}  // namespace tethra
}  // namespace vekt
