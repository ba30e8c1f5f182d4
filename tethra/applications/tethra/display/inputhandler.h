#pragma once
// Turns a GL widget's mouse and key signals into changes of one display's
// view: panning and zooming, hovering and dragging the scene's interactive
// nodes, clicks on the name labels and liveview focus by the wheel. It also
// decides the mouse mode, which the GL widget shows as its cursor.
// Positions arrive in device pixels with y down; the stored mouse position
// has y up, as the scene has. GUI thread only.

#include <QObject>
#include <QPoint>

#include "tethra/display/displayoptions.h"
#include "tethra/display/mousemode.h"

class QKeyEvent;
class QMouseEvent;

namespace vekt {

class GLWidget;

namespace tethra {

class InputHandler : public QObject {
  Q_OBJECT

 public:
  InputHandler(display_options_t* options, QObject* parent);

  // The GL widget's mouse signals come here and the mouse mode goes back to
  // it as its cursor; keys are the view's to forward. Nothing for none.
  void follow(GLWidget* widget);

  mouse_mode_t defaultMode() const { return m_defaultMode; }
  mouse_mode_t currentMode() const { return m_currentMode; }
  mouse_mode_t activeMode() const { return m_activeMode; }
  displaynode_t* dragNode() const { return m_dragNode; }
  displaynode_t* hoverNode() const { return m_hoverNode; }

 signals:
  void mouseModeChanged(vekt::mouse_mode_t mode);

 public slots:
  virtual void setMouseMode(vekt::mouse_mode_t mode);
  virtual void setDefaultMouseMode(vekt::mouse_mode_t mode);
  virtual void handleMouseFocus(bool isFocus);
  virtual void handleMouseButton(QMouseEvent* mouseEvent, const QPoint& position, bool isPress);
  virtual void handleMousePosition(const QPoint& position);
  virtual void handleMouseDrag(const QPoint& positionDelta);
  virtual void handleMouseWheel(int wheelDelta);
  virtual void handleKeyPress(QKeyEvent* keyEvent);
  virtual void handleKeyRelease(QKeyEvent* keyEvent);

 private:
  void storePosition(const QPoint& position);
  displaynode_t* pick(void (*callback)(scenenode_t*, void*)) const;
  // Ends a drag; `send` calls its handler with released true first.
  void endDrag(bool send);
  void clearHover();

  display_options_t* m_options;
  mouse_mode_t m_defaultMode = MOUSE_MODE_Pan;
  mouse_mode_t m_currentMode = MOUSE_MODE_Pan;
  mouse_mode_t m_activeMode = MOUSE_MODE_None;
  displaynode_t* m_dragNode = nullptr;
  displaynode_t* m_hoverNode = nullptr;
};

}  // namespace tethra
}  // namespace vekt
