#pragma once
// One display view's renderer: a grid of camera cells, each showing that
// camera's latest photo, an optional background image, its liveview, a
// grid and labels, drawn on a graphics device. It keeps the view's settings
// and frame state in its display_options_t part, owns the cameras' scene
// and the overlay, lays the cells out for the display mode every frame and
// loads photos and the background through the image server. It follows the
// application's camera table model through a proxy of its own that leaves
// absent cameras out, and the logic's photo signals.
// GUI thread only.

#include <QModelIndex>
#include <QObject>

#include <cstdint>
#include <vector>

#include "tethra/display/cameradisplay.h"
#include "tethra/display/displayoptions.h"
#include "vekt/core/vector.h"
#include "vekt/graphics/font.h"
#include "vekt/graphics/resources.h"
#include "vekt/image/imageserver.h"

class QAbstractItemModel;

namespace vekt {

class GraphicsDevice;
struct ScopeParameter;
class WeftProxyModel;

namespace tethra {

class Actions;
class DisplayMenus;
class DisplayOverlay;
class Logic;

// What a display view follows of the application.
struct displaycontext_t {
  QAbstractItemModel* cameraModel = nullptr;  // the camera table model
  Logic* logic = nullptr;      // photoTaken, photoSaved, statusMessage
  Actions* actions = nullptr;  // the application's: its camera selection is the active camera
  DisplayMenus* menus = nullptr;  // makes a display widget's menus on clicked labels
  // The view's owner hears the logic's photos and hands the view those of
  // its cameras (handlePhotoTaken, handleViewPhoto): the view itself does
  // not listen for them.
  bool photosRouted = false;
};

// A proxy over the camera table model without the absent cameras (whose
// status text, column 0, begins with "A"), kept filtered (and sorted, once
// asked) as the cameras change.
WeftProxyModel* display_camera_proxy(QAbstractItemModel* source, QObject* parent);
// The camera of a proxy row, or none.
weftcamera_t* display_proxy_camera(const WeftProxyModel* proxy, int row);

class Display : public QObject, public display_options_t {
  Q_OBJECT

 public:
  Display(const displaycontext_t& context, QObject* parent);
  ~Display() override;

  // One frame on a device whose frame the caller began and ends.
  void render(GraphicsDevice& device);
  // Whether a frame drawn now on the device (at its window size) would
  // differ from the last one render drew: a photo or liveview frame came, a
  // fade or the highlights' pulse runs, the status text fades, the size or a
  // setting changed. It lays the view out as render would; no GL is called.
  bool needsRender(const GraphicsDevice& device);
  // Part of render: the mode's grid and zoom, then the tree's update.
  void layout();

  // The pixels of the image under the view's centre, else of the current
  // camera's loaded photo; none when neither has pixels.
  TextureGrid* imageForScan();
  // The same, and how many screen pixels one of its pixels now covers
  // (0 when it is not on screen).
  TextureGrid* imageAtCentre(float* screenPixelsPerPixel);
  // The photo of the photo node under the view's centre, or none.
  weftphoto_t* photoAtCentre();
  // Back to the fit: no pan, the base zoom.
  void fitView();
  // One pixel of the image under the centre to one screen pixel, whatever
  // the cell's scale and the image's orientation; nothing without one.
  void scaleOneToOne();

  // Every display of the process hands back its images, its label font and
  // its codecs at once, then waits once for the servers' replies (and says
  // so when it has to): many views taken down then cost one round trip, not
  // a few each. The views draw nothing afterwards; for the program's close.
  static void handBackAll();

  DisplayOverlay* overlay() const { return m_overlay; }
  WeftProxyModel* cameraProxy() const { return m_proxy; }
  const displaycontext_t& context() const { return m_context; }
  // The camera display of a camera list index, or none.
  CameraDisplay* cameraDisplay(int64_t index) const;
  int64_t cameraDisplayCount() const { return (int64_t)m_cameraDisplays.count; }

 public slots:
  void enableCameraDisplay(const QModelIndex& parent, int first, int last);
  void disableCameraDisplay(const QModelIndex& parent, int first, int last);
  void handlePhotoTaken(vekt::weftphoto_t* photo);
  void handleViewPhoto(vekt::weftphoto_t* photo);
  void handleSetBackground(vekt::strview_t filename);

 private slots:
  // After a reset of the model: every present camera shown, the others not.
  void resyncCameraDisplays();

 private:
  static void backgroundArrived(void* receiver, int32_t ref, image_t* image);
  static void labelFontArrived(void* receiver, int32_t ref, font_t* font);
  Program* usable(Program* program) const;
  void setShaderParameters(GraphicsDevice& device);
  // The frame's settings and layout at that size; the digest of what it draws.
  uint64_t prepareFrame(const GraphicsDevice& device, float width, float height);
  weftcamera_t* activeCamera() const;
  // What handBackAll does for this display, once; its clients into `out`.
  void handBack(std::vector<msgclient_t*>* out);
  // Cells made after photos were saved: each is given its camera's latest
  // photo on this node's disk, as if it had just been saved.
  void showLatestPhotos(const std::vector<CameraDisplay*>& made);

  displaycontext_t m_context;
  image_client_t m_backgroundClient;
  bool m_backgroundClientOpen = false;
  font_client_t m_fontClient;
  bool m_fontClientOpen = false;
  font_t* m_labelFont = nullptr;  // owned reference; labelFont shows it
  Program m_programHighlight;
  Program m_programBrightness;
  Program m_programHighlightBrightness;
  ScopeParameter* m_timer = nullptr;       // "Tethra_Timer"
  ScopeParameter* m_brightness = nullptr;  // "Tethra_Brightness"
  uint64_t m_parameterDevice = 0;  // the serial of the device whose scope the two came from
  uint64_t m_created = 0;
  uint64_t m_drawnSignature = 0;  // of the last frame render drew
  bool m_drawn = false;
  DisplayOverlay* m_overlay = nullptr;
  displaymode_t m_lastMode = DISPLAYMODE_RecentPhoto;
  weftcamera_t* m_lastCamera = nullptr;
  WeftProxyModel* m_proxy = nullptr;
  vector_t<CameraDisplay*> m_cameraDisplays;  // by camera list index; none for cameras never shown
  // The frame of a liveview shown small, decoded at full size for the scan.
  TextureGrid* m_scanFrame = nullptr;
  bool m_handedBack = false;
};

}  // namespace tethra
}  // namespace vekt
