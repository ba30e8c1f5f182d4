#pragma once
// The display view: a toolbar over an OpenGL area. It embeds one Display,
// hosts it in a GL widget with an input handler, and before every frame
// copies the toolbar's state into the Display's settings: the toolbar is
// the display's state. Four toggles go back into the options when the
// widget is destroyed; the rest through the display options panel.
// GUI thread only.

#include <QString>
#include <QWidget>

#include "tethra/display/display.h"

namespace Ui {
class DisplayWidget;
}

class QAction;
class QCheckBox;
class QKeyEvent;
class QWidgetAction;

namespace vekt {

class GLWidget;
class GraphicsDevice;
class WeftProxyModel;

namespace tethra {

class DisplayCameraMenu;
class DisplayOptionsWidget;
class DisplayPhotoMenu;
class InputHandler;
class SliderAction;

class DisplayWidget : public QWidget {
  Q_OBJECT

 public:
  DisplayWidget(const displaycontext_t& context, QWidget* parent);
  ~DisplayWidget() override;

  Ui::DisplayWidget* form() const { return m_ui; }
  GLWidget* glWidget() const { return m_glWidget; }
  Display* display() const { return m_display; }
  InputHandler* inputHandler() const { return m_inputHandler; }
  QAction* resetAction() const { return m_resetAction; }
  SliderAction* transparencySlider() const { return m_transparency; }
  SliderAction* brightnessSlider() const { return m_brightness; }
  QCheckBox* backgroundCheck() const { return m_backgroundCheck; }
  DisplayOptionsWidget* optionsWidget() const { return m_optionsWidget; }
  WeftProxyModel* cameraBoxProxy() const { return m_cameraProxy; }
  Actions* viewActions() const { return m_actions; }
  DisplayCameraMenu* cameraMenu() const { return m_cameraMenu; }
  DisplayPhotoMenu* photoMenu() const { return m_photoMenu; }

 public slots:
  void handleReset();
  void handleRender(vekt::GraphicsDevice& graphicsDevice);
  void handleEnablePan();
  void handleEnableZoom();
  void handleDisplayFit();
  void handleDisplayScale();
  void handleDisplayFlip();
  void handleDisplayRotateLeft();
  void handleDisplayRotateRight();
  void handleEnableBackground(bool isEnabled);
  void handleSelectBackground();
  void handleViewPhoto(vekt::weftphoto_t* photo);
  void handleDisplayMode(int index);
  void handleScanBarcode();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  // The file dialog; the chosen path, or empty when cancelled. Tests
  // answer it in place of a user.
  virtual QString chooseBackgroundFile(const QString& startFolder);

 private:
  // The toolbar's controls as the view's settings, before a frame or its probe.
  void applyControls();

  void selectDefaultMode();

  Ui::DisplayWidget* m_ui = nullptr;
  GLWidget* m_glWidget = nullptr;
  Display* m_display = nullptr;
  InputHandler* m_inputHandler = nullptr;
  QAction* m_resetAction = nullptr;
  SliderAction* m_transparency = nullptr;
  SliderAction* m_brightness = nullptr;
  QCheckBox* m_backgroundCheck = nullptr;
  QWidgetAction* m_optionsAction = nullptr;
  DisplayOptionsWidget* m_optionsWidget = nullptr;
  WeftProxyModel* m_cameraProxy = nullptr;
  Actions* m_actions = nullptr;
  DisplayCameraMenu* m_cameraMenu = nullptr;
  DisplayPhotoMenu* m_photoMenu = nullptr;
  bool m_highlightsUsable = true;  // as the button shows it
  bool m_scanUsable = true;
};

}  // namespace tethra
}  // namespace vekt
