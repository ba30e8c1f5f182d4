#pragma once
// The scene of one camera in a display view: its cell with the photo, the
// background image, the liveview, a grid over whichever image is on top
// and two name labels, as seven display nodes under the Display's root.
// Their callbacks decide every frame what the cell shows, where, how large,
// from which texture level, and when photos load, fade and are reviewed.
// GUI thread only; image replies arrive through the GUI thread's hub.

#include <cstdint>

#include "tethra/display/displayoptions.h"
#include "vekt/colour/pixelbuffer.h"
#include "vekt/core/stringid.h"
#include "vekt/image/imageserver.h"

namespace vekt {

class GraphicsDevice;

namespace tethra {

class CameraDisplay {
 public:
  CameraDisplay();
  virtual ~CameraDisplay();
  CameraDisplay(const CameraDisplay&) = delete;
  CameraDisplay& operator=(const CameraDisplay&) = delete;

  // Sets up the seven nodes for the camera, takes a reference on it and
  // hangs the camera node under the options' root; only the camera node is
  // enabled. False when the tree cannot take the node (nothing linked).
  bool create(display_options_t* options, weftcamera_t* camera);
  // The display's own image client, whose replies go to imageLoaded; false
  // when the thread has no hub (then nothing ever loads).
  bool openClient();

  // Hands the shown image back to the server, and any still on its way as it
  // arrives: the cell shows nothing from here on. Before the display goes.
  void handBack();

  // A display counts as enabled when its camera node is.
  bool isEnabled() const { return cameraNode.enabled; }
  void setEnabled(bool enabled) { cameraNode.enabled = enabled; }

  // The shown photo starts fading again from full opacity, until the taken
  // photo arrives or can no longer come (see settleFade).
  void photoTaken(weftphoto_t* photo);
  // Loads the photo's file now when the cell and its photo are on screen,
  // else keeps its path until they are. A photo without a local file
  // changes nothing: the cell keeps what it shows.
  void viewPhoto(weftphoto_t* photo);
  // From the layout: the kept path is loaded once the cell is on screen.
  void requestPending();
  // The image client's reply. A failed load keeps the image shown.
  void imageLoaded(image_t* image);
  // Every frame: a fade with no load asked for ends, and the shown photo is
  // whole again, once the taken photo is on this disk (loaded, or its path
  // kept while the cell is off screen) or cannot reach it (left on the card
  // by the camera's storage choice or a refused name, its download failed,
  // gone, or on another node's disk with no transfer on its way).
  void settleFade();

  displaynode_t cameraNode;
  displaynode_t photoNode;
  displaynode_t backgroundNode;
  displaynode_t liveviewNode;
  displaynode_t gridNode;
  displaynode_t cameraLabelNode;
  displaynode_t photoLabelNode;
  uint64_t reviewStarted = 0;   // counter when the photo arrived; 0 when no review runs
  uint64_t reviewDuration = 0;  // ticks
  stringid_t pendingPath;       // a photo file waiting for the cell to show
  image_client_t client;
  bool clientOpen = false;
  int32_t loadsInFlight = 0;            // asked of the image server, not answered yet
  weftphoto_t* awaitedPhoto = nullptr;  // the photo taken last, while the fade waits for it
  int32_t awaitedFailures = 0;          // the camera's failed downloads when it was taken

 private:
  void requestLoad(stringid_t path);
  bool awaitedPhotoMayArrive() const;

  weftcamera_t* m_camera = nullptr;  // the reference taken by create
};

// Walk callbacks over a display's tree. A walk visits a node, then every
// enabled descendant in order; each match overwrites the result, so the
// last match wins. A point on an edge of a node's bounds is inside.
struct displaypick_t {
  displaynode_t* node = nullptr;
  TextureGrid* grid = nullptr;    // display_pick_image
  weftphoto_t* photo = nullptr;   // display_pick_photo
  GraphicsDevice* device = nullptr;  // display_draw_node_bounds draws on it
};
// A drawing node under the mouse that takes clicks or drags: a zoomable
// liveview, or a name label.
void display_pick_interactive(scenenode_t* node, void* pick);
// A drawing liveview under the mouse, zoomable or not (the focus wheel).
void display_pick_liveview(scenenode_t* node, void* pick);
// The image drawn under the view's centre: a photo, background or liveview
// with pixels.
void display_pick_image(scenenode_t* node, void* pick);
// The photo of a drawing photo node under the view's centre.
void display_pick_photo(scenenode_t* node, void* pick);
// Outlines the node's world bounds: green with the mouse inside, else blue.
void display_draw_node_bounds(scenenode_t* node, void* pick);

// The update callback of the root: the view transform that centres the
// current camera's cell (single-camera modes) or the whole grid.
void display_root_update(scenenode_t* node, float time);

// Barcode scanning of what the display shows is installed from outside:
// none by default, and then nothing is scanned.
using display_liveview_scanner_fn = void (*)(const pixelbuffer_t* pixels, strview_t camera_name);
using display_image_scanner_fn = void (*)(const pixelbuffer_t* pixels);
// Whether the liveview scanner reads the frames of the named camera: those
// are decoded at full size however small their cell is. Without one, every
// camera's frames are, while a liveview scanner is installed.
using display_liveview_scan_wanted_fn = bool (*)(strview_t camera_name);
void display_set_scanners(display_liveview_scanner_fn liveview, display_image_scanner_fn image,
                          display_liveview_scan_wanted_fn wanted = nullptr);
display_liveview_scanner_fn display_liveview_scanner();
display_image_scanner_fn display_image_scanner();
// True once per camera and liveview frame in the process, however many
// displays show that frame: the frame is offered to the scan then.
bool display_liveview_scan_claim(const weftcamera_t* camera, weftframe_id_t id);

}  // namespace tethra
}  // namespace vekt
