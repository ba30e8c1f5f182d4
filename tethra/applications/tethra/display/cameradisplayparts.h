#pragma once
// What the camera display's own files share: the node kinds' callbacks that
// create installs, whether the scan reads a camera's liveview, and the small
// node helpers. For display/cameradisplay*.cpp only.

#include "tethra/display/cameradisplay.h"
#include "vekt/graphics/texturegrid.h"
#include "vekt/image/image.h"

namespace vekt {
namespace tethra {
namespace camera_display {

inline void set_colour(float* c, float r, float g, float b, float a) {
  c[0] = r;
  c[1] = g;
  c[2] = b;
  c[3] = a;
}

inline void set_colour(float* c, const colour_t& colour) { set_colour(c, colour.r, colour.g, colour.b, colour.a); }

inline displaynode_t* as_display(scenenode_t* node) { return static_cast<displaynode_t*>(node); }

inline bool has_pixels(const TextureGrid* grid) {
  return grid && grid->view.data && grid->view.width > 0 && grid->view.height > 0;
}
inline bool has_pixels(const image_t* image) { return image && has_pixels(&image->image); }

inline float view_width(const display_options_t* o) { return o->viewSize[0]; }
inline float view_height(const display_options_t* o) { return o->viewSize[1]; }

// The node kinds' callbacks (cameradisplaynodes.cpp).
void camera_update(scenenode_t* n, float);
void photo_update(scenenode_t* n, float);
bool photo_visibility(scenenode_t* n, GraphicsDevice* device);
void background_update(scenenode_t* n, float);
bool background_visibility(scenenode_t* n, GraphicsDevice* device);
void grid_update(scenenode_t* n, float);
void liveview_update(scenenode_t* n, float);
bool liveview_visibility(scenenode_t* n, GraphicsDevice* device);
void liveview_drag(displaynode_t* node, float dx, float dy, bool released);
void camera_label_update(scenenode_t* n, float);
void photo_label_update(scenenode_t* n, float);
void camera_label_click(displaynode_t* node, float x, float y);
void photo_label_click(displaynode_t* node, float x, float y);

// Whether the liveview scanner reads this camera's frames
// (cameradisplayscan.cpp).
bool liveview_scanned(const weftcamera_t* camera);

}  // namespace camera_display
}  // namespace tethra
}  // namespace vekt
