// A camera display's life: its seven nodes set up, given their callbacks
// and linked under the root, its image client, and their release.

#include "tethra/display/cameradisplayparts.h"

#include <cstdio>

#include "vekt/core/object.h"
#include "vekt/image/image.h"
#include "vekt/weft/weftcamera.h"

namespace vekt {
namespace tethra {

using namespace camera_display;

namespace {

// The receiver is the display that openClient registered. The cast holds only while
// client.receiver is that display, which is why handBack changes receiver and callback together.
void camera_display_loaded(void* receiver, int32_t, image_t* image) {
  static_cast<CameraDisplay*>(receiver)->imageLoaded(image);
}

// Names the node from stem and index, so "photo" and 3 give "photo 3". The longest stem,
// "cameralabel", with a space, a 20-character index and the terminator takes 33 of the 48 bytes.
// Nodes start disabled; create enables the camera node, and camera_update sets the others every
// frame.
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
  // The label reads the photo through this node each frame, so it follows whatever photo the node
  // holds.
  photoLabelNode.photoNode = &photoNode;
  // The nodes keep bare camera pointers, and this one reference covers them all. It is recorded
  // before linking, so the destructor gives it back even when create returns false.
  object_retain(&camera->header);
  m_camera = camera;

  cameraNode.enabled = true;
  // The images are added in the order photo, background, liveview, matching the choice of top
  // image in camera_update. The grid starts under the photo and is moved from there each frame.
  // The first failed link skips the remaining ones.
  bool linked = scenenode_add_child(&cameraNode, &photoNode) && scenenode_add_child(&cameraNode, &backgroundNode) &&
                scenenode_add_child(&cameraNode, &liveviewNode) &&
                scenenode_add_child(&cameraNode, &cameraLabelNode) &&
                scenenode_add_child(&cameraNode, &photoLabelNode) && scenenode_add_child(&photoNode, &gridNode);
  // Hung under the root last: a cell only partly built is never drawn.
  return linked && scenenode_add_child(&options->root, &cameraNode);
}

// Repeated calls keep the open client; after a failure clientOpen stays false, so a later call
// tries again.
bool CameraDisplay::openClient() {
  if (clientOpen) return true;
  clientOpen = image_client_init(&client, this, camera_display_loaded, nullptr);
  return clientOpen;
}

// Redirects the client before unloading, so that replies from here on go to image_client_give_back
// with the client itself as receiver and not to this display. Clearing the image pointer keeps a
// second call, such as the destructor's, from unloading the same image twice.
void CameraDisplay::handBack() {
  if (!clientOpen) return;
  client.receiver = &client;
  client.loaded = image_client_give_back;
  if (photoNode.image) image_client_unload(&client, photoNode.image);
  photoNode.image = nullptr;
  photoNode.enabled = false;
}

CameraDisplay::~CameraDisplay() {
  // handBack works through the client, so it must run before the client is released.
  if (clientOpen) {
    handBack();
    service_client_release(&client);
    clientOpen = false;
  }
  stringid_clear(&pendingPath);
  // Children before their parents, the cell last: no node reaches back
  // into one already gone.
  for (displaynode_t* node :
       {&photoLabelNode, &cameraLabelNode, &gridNode, &liveviewNode, &backgroundNode, &photoNode, &cameraNode})
    scenenode_release(node);
  // Released after the nodes, which point at the camera without references of their own.
  if (m_camera) object_release(&m_camera->header);
  m_camera = nullptr;
}

}  // namespace tethra
}  // namespace vekt
