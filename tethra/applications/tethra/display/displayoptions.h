#pragma once
// The settings and per-frame state of one display view, shared by the
// Display, its scene callbacks, the overlay, the input handler and the
// options widget; and the scene node every display draws from.
//
// Display state is pulled: the view widget copies its controls in before
// every frame, and the settings go back into the options record when the
// widgets are destroyed. Values that came from the options file are held
// to their ranges where they are used, so the options keep what they had.

#include <QMetaType>

#include <cstdint>

#include "tethra/logic/optionmodes.h"  // the display modes and their names
#include "vekt/core/colour.h"
#include "vekt/core/strview.h"
#include "vekt/graphics/scenenode.h"
#include "vekt/image/orientation.h"
#include "vekt/weft/weftcamera.h"
#include "vekt/weft/weftphoto.h"

namespace vekt {

struct Program;
struct TextureGrid;
struct font_t;
struct image_t;

namespace tethra {

struct display_options_t;
class CameraDisplay;
class DisplayCameraMenu;
class DisplayPhotoMenu;

// Registers the metatype "vekt::tethra::displaymode_t" (once).
void displaymode_register_metatype();

// The ranges display settings are held to where they are used; the
// options widget's spin boxes offer the same.
constexpr int32_t DISPLAY_GRID_MIN = 2;
constexpr int32_t DISPLAY_GRID_MAX = 1000;
constexpr int32_t DISPLAY_REVIEW_MAX = 100;  // seconds
constexpr int32_t DISPLAY_PADDING_MAX = 20;  // percent
int32_t display_clamp_grid(int32_t divisions);
int32_t display_clamp_review_time(int32_t seconds);

enum displaynode_kind_t : int32_t {
  DISPLAYNODE_Root = 0,
  DISPLAYNODE_Camera = 1,
  DISPLAYNODE_Photo = 2,
  DISPLAYNODE_Background = 3,
  DISPLAYNODE_Liveview = 4,
  DISPLAYNODE_Grid = 5,
  DISPLAYNODE_CameraLabel = 6,
  DISPLAYNODE_PhotoLabel = 7,
};

struct displaynode_t;
// A movement (dx, dy) in view pixels, y down as the mouse gives it.
using displaynode_drag_fn = void (*)(displaynode_t* node, float dx, float dy, bool released);
// The click's global screen position.
using displaynode_click_fn = void (*)(displaynode_t* node, float x, float y);

// A scene node with what the display keeps of it. Only the fields of its
// kind mean anything.
struct displaynode_t : scenenode_t {
  displaynode_kind_t kind = DISPLAYNODE_Root;
  display_options_t* options = nullptr;
  CameraDisplay* display = nullptr;  // the camera display the node belongs to; none for the root
  bool hovered = false;   // set by the input handler
  bool dragging = false;  // set by the input handler
  float dragOffset[2] = {0, 0};  // how far a dragged node moved, in cell units
  displaynode_drag_fn drag = nullptr;    // none: cannot be dragged
  displaynode_click_fn click = nullptr;  // none: clicks pass
  // Camera, Liveview and CameraLabel.
  weftcamera_t* camera = nullptr;
  // Camera: the proxy row it was laid out at.
  int32_t rowPosition = 0;
  // Photo: the photo to show, its loaded image, the counter when the next
  // load began (0 when none is pending).
  weftphoto_t* photo = nullptr;
  image_t* image = nullptr;
  uint64_t loadStart = 0;
  // Photo, Background and Liveview: the orientation the image is drawn with.
  orientation_t drawOrientation = ORIENTATION_NONE;
  // Liveview: the sensor movement a drag asks for and the frame last seen.
  float zoomPosition[2] = {0, 0};
  weftframe_id_t lastFrameId;
  // PhotoLabel: the photo node of the same camera.
  displaynode_t* photoNode = nullptr;
};

// Fields in the order the settings table gives, with its defaults.
struct display_options_t {
  float mousePosition[2] = {0, 0};  // view pixels, y up
  float pixelRatio = 1.0f;
  float viewSize[2] = {0, 0};  // the render target, set by every render
  bool flip = false;
  orientation_t orientation = ORIENTATION_NONE;
  float pan[3] = {0, 0, 0};  // scene units
  float zoom = 1.0f;
  float baseZoom = 1.0f;
  float zoomOutFactor = 5.0f;
  float zoomLimit = 40.0f;
  float minZoom = 0.2f;
  float maxZoom = 40.0f;
  float liveviewOpacity = 1.0f;
  float liveviewBrightness = 1.0f;
  bool showPhotos = true;
  bool showGrid = false;
  bool showHighlights = false;
  bool showHistogram = true;
  bool showBackground = false;
  bool showCellOutlines = true;
  bool showLabels = true;
  bool showOverlay = true;
  bool liveviewWheel = false;
  bool fadeBetweenLoads = true;
  weftphoto_t* viewPhoto = nullptr;
  weftcamera_t* currentCamera = nullptr;
  int64_t currentRow = 0;
  int32_t rows = 1;
  int32_t columns = 1;
  float cellScale = 0.9f;
  int32_t cellPadding = 10;
  int32_t reviewTime = 2;
  int32_t gridRows = 10;
  int32_t gridColumns = 10;
  colour_t backgroundColour{0, 0, 0, 1};
  colour_t gridColour{1, 1, 1, 1};
  colour_t selectionColour{85.0f / 255.0f, 135.0f / 255.0f, 245.0f / 255.0f, 1};
  displaymode_t displayMode = DISPLAYMODE_RecentPhoto;
  displaynode_t root;
  image_t* lastPhotoImage = nullptr;       // last photo node drawn this frame
  image_t* backgroundImage = nullptr;
  weftcamera_t* liveviewCamera = nullptr;  // camera of the last liveview node drawn this frame
  Program* photoProgram = nullptr;
  Program* liveviewProgram = nullptr;
  const font_t* labelFont = nullptr;
  DisplayCameraMenu* cameraMenu = nullptr;
  DisplayPhotoMenu* photoMenu = nullptr;
};

// Whether the overlay draws the photo histogram: a photo loaded now has its
// histogram counted as it decodes.
inline bool display_histogram_shown(const display_options_t* o) { return o->showOverlay && o->showHistogram; }

}  // namespace tethra
}  // namespace vekt

Q_DECLARE_METATYPE(vekt::tethra::displaymode_t)
