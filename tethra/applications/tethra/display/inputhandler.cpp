/*
 * Applies mouse gestures to the display_options_t given at construction, which must outlive the
 * handler. Three modes drive it: the default one, the active one of the gesture under way, and the
 * current one last announced for the cursor. A press picks the active mode from the button, the
 * modifiers and the node under the mouse; handleMouseDrag then pans, zooms or moves that node by
 * it. Release and focus changes set the active mode back to None and the current one to the
 * default.
 */
#include "tethra/display/inputhandler.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>

#include "tethra/display/cameradisplay.h"
#include "tethra/display/displaymath.h"
#include "tethra/display/glwidget.h"
#include "vekt/core/log.h"
#include "vekt/weft/weftaction.h"
#include "vekt/weft/weftselection.h"

namespace vekt {
namespace tethra {

namespace {

constexpr float kDragZoomRate = 0.005f;   // per pixel dragged
constexpr float kWheelZoomRate = 0.002f;  // per wheel unit

bool verbose() { return log_enabled(LOG_LEVEL_VERBOSE, LOG_CAT_APP); }

void log_key(const char* what, QKeyEvent* event) {
  if (!verbose() || !event) return;
  const QByteArray text = event->text().toUtf8();
  log_print(LOG_LEVEL_VERBOSE, LOG_CAT_APP, "%s: '%s' - %d (0x%x)", what, text.constData(), event->key(),
            (unsigned)event->modifiers());
}

void log_node(const char* what, const displaynode_t* node) {
  if (verbose()) log_print(LOG_LEVEL_VERBOSE, LOG_CAT_APP, "%s: %.*s", what, (int)node->name.length, node->name.text);
}

}  // namespace

InputHandler::InputHandler(display_options_t* options, QObject* parent) : QObject(parent), m_options(options) {
  // The static initialiser registers the type once for the process, under the name used in the
  // signal's signature; Qt needs this to carry the mode through queued connections.
  static const int registered = qRegisterMetaType<vekt::mouse_mode_t>("vekt::mouse_mode_t");
  (void)registered;
}

void InputHandler::follow(GLWidget* widget) {
  if (!widget) return;
  connect(widget, &GLWidget::mouseFocus, this, &InputHandler::handleMouseFocus);
  connect(widget, &GLWidget::mouseButton, this, &InputHandler::handleMouseButton);
  connect(widget, &GLWidget::mousePosition, this, &InputHandler::handleMousePosition);
  connect(widget, &GLWidget::mouseDrag, this, &InputHandler::handleMouseDrag);
  connect(widget, &GLWidget::mouseWheel, this, &InputHandler::handleMouseWheel);
  connect(this, &InputHandler::mouseModeChanged, widget, &GLWidget::handleMouseMode);
}

void InputHandler::setMouseMode(mouse_mode_t mode) {
  // Repeats are dropped, so mouseModeChanged fires only on a real change. None is ignored too,
  // which keeps the current mode a drawable one.
  if (mode == MOUSE_MODE_None || mode == m_currentMode) return;
  m_currentMode = mode;
  emit mouseModeChanged(mode);
}

void InputHandler::setDefaultMouseMode(mouse_mode_t mode) {
  m_defaultMode = mode;
  setMouseMode(mode);
}

void InputHandler::storePosition(const QPoint& position) {
  m_options->mousePosition[0] = (float)position.x();
  // Flips y: in a view 600 high, a mouse at y = 150 is stored as 450.
  m_options->mousePosition[1] = m_options->viewSize[1] - (float)position.y();
}

displaynode_t* InputHandler::pick(void (*callback)(scenenode_t*, void*)) const {
  displaypick_t result;
  // The callback sees the scene's nodes from the root on and leaves its choice in result; callers
  // test for null when nothing was hit.
  scenenode_walk(&m_options->root, callback, &result);
  return result.node;
}

void InputHandler::endDrag(bool send) {
  displaynode_t* node = m_dragNode;
  if (!node) return;
  // Forgotten before its handler runs, so a nested endDrag finds no node and cannot send the
  // release twice.
  m_dragNode = nullptr;
  if (send && m_activeMode == MOUSE_MODE_Drag && node->drag) node->drag(node, 0, 0, true);
  node->dragging = false;
  node->dragOffset[0] = node->dragOffset[1] = 0;
}

void InputHandler::clearHover() {
  if (m_hoverNode) m_hoverNode->hovered = false;
  m_hoverNode = nullptr;
}

void InputHandler::handleMouseFocus(bool) {
  m_activeMode = MOUSE_MODE_None;
  setMouseMode(m_defaultMode);
  endDrag(false);
  // Entering or leaving, nothing stays hovered: the mouse is not over it.
  clearHover();
}

void InputHandler::handleMouseButton(QMouseEvent* event, const QPoint& position, bool isPress) {
  if (verbose())
    log_print(LOG_LEVEL_VERBOSE, LOG_CAT_APP, "Mouse button: %s (%d, %d)", isPress ? "DOWN" : "UP  ", position.x(),
              position.y());
  storePosition(position);
  if (!isPress) {
    // endDrag must come before the active mode is cleared, because it sends the release only while
    // that mode is still Drag. Releasing any button ends the whole gesture.
    endDrag(true);
    m_activeMode = MOUSE_MODE_None;
    setMouseMode(m_defaultMode);
    return;
  }
  // Another button during a drag ends that drag, as its release would.
  if (m_dragNode) {
    endDrag(true);
    m_activeMode = MOUSE_MODE_None;
    setMouseMode(m_defaultMode);
    return;
  }
  m_activeMode = MOUSE_MODE_None;
  const Qt::MouseButtons buttons = event ? event->buttons() : Qt::MouseButtons();
  const Qt::KeyboardModifiers modifiers = event ? event->modifiers() : Qt::KeyboardModifiers();
  if (buttons & Qt::LeftButton) {
    m_activeMode = m_defaultMode;
    // Shift wins over Control, and either one skips the pick, so a node under the mouse can
    // neither be clicked nor dragged then.
    if (modifiers & Qt::ShiftModifier) {
      m_activeMode = MOUSE_MODE_Zoom;
    } else if (modifiers & Qt::ControlModifier) {
      m_activeMode = MOUSE_MODE_Pan;
    } else if (displaynode_t* node = pick(display_pick_interactive)) {
      // Back from device pixels to widget units, which mapToGlobal expects: at ratio 2, (301, 80)
      // becomes (151, 40). A ratio of zero or less counts as 1.
      const float ratio = m_options->pixelRatio > 0 ? m_options->pixelRatio : 1.0f;
      QPoint local(qRound(position.x() / ratio), qRound(position.y() / ratio));
      // sender is the GL widget when its signal brought us here; on a direct call it is null, and
      // the click gets the local position.
      auto* widget = qobject_cast<QWidget*>(sender());
      QPoint global = widget ? widget->mapToGlobal(local) : local;
      if (node->click) node->click(node, (float)global.x(), (float)global.y());
      // A node with only a click handler leaves the default mode active, so dragging from it pans
      // or zooms as elsewhere.
      if (node->drag) {
        m_dragNode = node;
        m_activeMode = MOUSE_MODE_Drag;
        node->dragging = true;
        node->dragOffset[0] = node->dragOffset[1] = 0;
        log_node("Dragable picker", node);
      }
    } else if (verbose()) {
      log_text(LOG_LEVEL_VERBOSE, LOG_CAT_APP, "Clickable: NULL");
    }
  } else if (buttons & Qt::RightButton) {
    m_activeMode = MOUSE_MODE_Zoom;
  } else if (buttons & Qt::MiddleButton) {
    m_activeMode = MOUSE_MODE_Pan;
  }
  setMouseMode(m_activeMode);
}

void InputHandler::handleMousePosition(const QPoint& position) {
  storePosition(position);
  clearHover();
  // During a gesture nothing is picked, so the mode stays put and no node is hovered while the
  // mouse crosses the scene.
  if (m_activeMode != MOUSE_MODE_None) return;
  if (displaynode_t* node = pick(display_pick_interactive)) {
    m_hoverNode = node;
    node->hovered = true;
    setMouseMode(node->drag ? MOUSE_MODE_Drag : m_defaultMode);
    log_node("Hover picker", node);
  } else {
    setMouseMode(m_defaultMode);
  }
}

void InputHandler::handleMouseDrag(const QPoint& delta) {
  display_options_t* o = m_options;
  const float dx = (float)delta.x(), dy = (float)delta.y();
  switch (m_activeMode) {
    case MOUSE_MODE_Pan:
      // The picture follows the mouse.
      o->pan[0] += dx / o->zoom;
      o->pan[1] -= dy / o->zoom;
      break;
    case MOUSE_MODE_Zoom:
      // Dragging down zooms in: 20 pixels multiply the zoom by 1.1. Each move event applies its
      // own factor to the zoom so far.
      o->zoom = display_clamp(o->zoom * (1.0f + kDragZoomRate * dy), o->minZoom, o->maxZoom);
      break;
    case MOUSE_MODE_Drag:
      if (m_dragNode && m_dragNode->drag) m_dragNode->drag(m_dragNode, dx, dy, false);
      break;
    default: break;
  }
}

void InputHandler::handleMouseWheel(int wheelDelta) {
  display_options_t* o = m_options;
  if (o->liveviewWheel) {
    // The camera whose liveview is under the mouse focuses, and it alone.
    displaynode_t* node = pick(display_pick_liveview);
    if (!node || !node->camera) return;
    weftselection_t one;
    weft_selection_init(&one);
    one.kind = WEFT_SELECTION_Single;
    one.record = node->camera;
    weft_cameras_liveview_focus(&one, wheelDelta > 0 ? WEFT_FOCUS_Far1 : WEFT_FOCUS_Near1);
    weft_selection_clear(&one);
    return;
  }
  // The view's own limits, so a step outwards never zooms in.
  o->zoom = display_clamp(o->zoom * (1.0f + kWheelZoomRate * (float)wheelDelta), o->minZoom, o->maxZoom);
}

void InputHandler::handleKeyPress(QKeyEvent* event) {
  log_key("Key press", event);
  const Qt::KeyboardModifiers modifiers = event ? event->modifiers() : Qt::KeyboardModifiers();
  // Keys change only the current mode, and with it the cursor. The active mode is untouched, so a
  // gesture under way keeps its effect.
  if (modifiers & Qt::ShiftModifier)
    setMouseMode(MOUSE_MODE_Zoom);
  else if (modifiers & Qt::ControlModifier)
    setMouseMode(MOUSE_MODE_Pan);
}

void InputHandler::handleKeyRelease(QKeyEvent* event) {
  log_key("Key release", event);
  setMouseMode(m_defaultMode);
}

}  // namespace tethra
}  // namespace vekt
