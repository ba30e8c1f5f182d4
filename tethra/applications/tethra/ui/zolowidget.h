#pragma once
// The per-camera overview: a scrolling row of tiles, one per camera, each
// with the camera's name, model, status, photo count and download rate,
// its aperture, shutter speed and ISO to change, a few buttons and a small
// OpenGL view of its own fixed on that camera. The row follows the camera
// table model (absent cameras leave no new tile); a tile follows its camera,
// and stays when the camera goes absent, showing its status, to be used
// again when the camera comes back. The overview hears the weft layer, the
// camera model and the logic's photos once for all its tiles and hands each
// camera's change and each photo to that camera's tile alone: a tick's work
// grows with the cameras, not with the cameras times the tiles.
// GUI thread only.

#include <QModelIndex>
#include <QWidget>

#include <cstdint>
#include <memory>

#include "tethra/display/display.h"
#include "tethra/ui/panels/propertycombo.h"
#include "vekt/weft/weft.h"

namespace Ui {
class ZoloWidget;
class ZoloCameraWidget;
}

namespace vekt {

class GLDeviceShare;
class GLWidget;
class GraphicsDevice;
class WeftPassProxy;
class WeftProxyModel;

namespace tethra {

class CameraMenu;
class InputHandler;
class PhotoMenu;
class ZoloRouter;

class ZoloCameraWidget : public QWidget {
  Q_OBJECT

 public:
  // `context` as the main display has it: the camera model, the logic's
  // photo signals. With `deviceShare` the view draws through the device the
  // other tiles of the overview draw through; without, through its own.
  // With `router` the tile hears its camera's changes and photos through
  // the overview's; without, it listens for them itself.
  ZoloCameraWidget(QWidget* parent, weftcamera_t* camera, const displaycontext_t& context,
                   std::shared_ptr<GLDeviceShare> deviceShare = nullptr, std::shared_ptr<ZoloRouter> router = nullptr);
  ~ZoloCameraWidget() override;

  Ui::ZoloCameraWidget* form() const { return m_ui; }
  weftcamera_t* camera() const { return m_camera; }
  // None when no GL widget could be made: the tile then has no view.
  GLWidget* glWidget() const { return m_glWidget; }
  Display* display() const { return m_display; }
  Actions* viewActions() const { return m_actions; }
  // The labels catch up with the camera after updates that came while the
  // tile was scrolled out of the shown row.
  void showPending();

 public slots:
  void cameraUpdated(vekt::weftcamera_t* camera);
  void propertyUpdated(vekt::weftcamera_t* camera);
  void handleRender(vekt::GraphicsDevice& graphicsDevice);
  void handleViewPhoto();
  void handleDisplayFit();
  void handleDisplayScale();

 private:
  friend class ZoloRouter;

  // The tile's buttons as the view's settings, before a frame or its probe.
  void applyControls();
  void showLabels();

  Ui::ZoloCameraWidget* m_ui = nullptr;
  GLWidget* m_glWidget = nullptr;
  Display* m_display = nullptr;
  InputHandler* m_inputHandler = nullptr;
  Actions* m_actions = nullptr;
  weftlistener_t m_listener;  // without a router
  std::shared_ptr<ZoloRouter> m_router;
  WeftPassProxy* m_cameraRow = nullptr;  // the camera model's row of the camera
  weftcamera_t* m_camera = nullptr;
  propertycombo_t m_bindings[3];  // Aperture, ShutterSpeed, ISO
  int m_statusIcon = -1;          // the icon-set entry the status label shows
  // What the labels show, so that a camera's every update (its download
  // rate moves many times a second) rewrites only the labels that change.
  bool m_labelsShown = false;
  string_t m_shownName;
  string_t m_shownModel;
  int32_t m_shownPhotos = 0;
  int32_t m_shownStatus = 0;
  char m_shownRate[48] = {};
  // Updates came while the tile was out of sight: a row of hundreds of
  // tiles relays out no label nobody sees.
  bool m_labelsPending = false;
};

class ZoloWidget : public QWidget {
  Q_OBJECT

 public:
  // `context.actions` are the application's: Detect Cameras runs there.
  ZoloWidget(const displaycontext_t& context, QWidget* parent);
  ~ZoloWidget() override;

  Ui::ZoloWidget* form() const { return m_ui; }
  QWidget* tileContainer() const { return m_container; }
  WeftProxyModel* cameraProxy() const { return m_proxy; }
  int tileCount() const;
  // The camera's tile, or none.
  ZoloCameraWidget* tileOf(const weftcamera_t* camera) const;
  // The device every tile's view draws through.
  const std::shared_ptr<GLDeviceShare>& deviceShare() const { return m_deviceShare; }

 public slots:
  void camerasAdded(const QModelIndex& parent, int first, int last);
  void handleAutoConnect();
  void handleOptionsChanged();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Tiles that came into sight show what they held back.
  void showPendingTiles();

  Ui::ZoloWidget* m_ui = nullptr;
  QWidget* m_container = nullptr;
  WeftProxyModel* m_proxy = nullptr;
  displaycontext_t m_context;
  // One device and one router for all tiles, however many: the tiles go
  // with their Qt parent after this widget's members, so each holds the
  // shares too. The router knows the tiles, one per camera.
  std::shared_ptr<GLDeviceShare> m_deviceShare;
  std::shared_ptr<ZoloRouter> m_router;
};

}  // namespace tethra
}  // namespace vekt
