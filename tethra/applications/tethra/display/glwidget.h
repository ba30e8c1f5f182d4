#pragma once
// The Qt OpenGL widget that hosts one graphics device and turns Qt's paint,
// resize and mouse events into a few signals for the display views. It
// knows nothing of cameras: a view connects `render` to its own drawing and
// the mouse signals to an input handler. It repaints on the application's
// tick while visible, measures frame statistics and draws them over the
// view when the option drawProfile is on.
//
// A QOpenGLWidget: it draws into a framebuffer object of its own, which is
// the device's default framebuffer for every frame, and Qt composes it into
// the window. The device is started once the widget's context is first
// current, and is stopped again, context current, when Qt destroys that
// context (the widget moved to another window), so the next initializeGL
// starts a new one. Widgets given one GLDeviceShare (the overview's tiles)
// draw through one device while their contexts share objects, so any number
// of them takes one device index and uploads a shared resource once; the
// last of them to go stops it. Positions in the signals are device pixels,
// y down. GUI thread only.

#include <QOpenGLWidget>
#include <QPoint>

#include <functional>
#include <memory>

#include "tethra/display/mousemode.h"

class QCursor;
class QMouseEvent;
class QOpenGLContextGroup;
class QWheelEvent;

namespace vekt {

class FrameProfiler;
class GraphicsDevice;

// The device several GL widgets draw through, held by each of them (and by
// whoever hands it out) as a shared pointer. A widget whose context does not
// share objects with the device's (another window's) starts one of its own.
class GLDeviceShare {
 public:
  GLDeviceShare() = default;
  GLDeviceShare(const GLDeviceShare&) = delete;
  GLDeviceShare& operator=(const GLDeviceShare&) = delete;

  GraphicsDevice* device() const { return m_device; }
  // Widgets drawing through the device now.
  int members() const { return m_members; }

 private:
  friend class GLWidget;
  GraphicsDevice* m_device = nullptr;
  QOpenGLContextGroup* m_group = nullptr;  // of the contexts it draws into
  int m_members = 0;
};

// A widget position in device pixels at that pixel ratio, rounded as qRound
// rounds (halves up).
QPoint gl_scaled_position(const QPoint& position, qreal ratio);

// Whether the widget is shown and some of it lies inside every parent up to
// its window (not scrolled wholly out of a scroll area).
bool widget_partly_on_screen(const QWidget* widget);

class GLWidget : public QOpenGLWidget {
  Q_OBJECT

 public:
  // A widget with the default surface format, or none when it cannot be
  // allocated.
  static GLWidget* create(QWidget* parent);
  // Test seam: what create makes from now on; null restores the default.
  using factory_fn = GLWidget* (*)(QWidget* parent);
  static void setFactory(factory_fn factory);

  explicit GLWidget(QWidget* parent);
  ~GLWidget() override;

  // Before the widget is first shown: draw through the share's device.
  void shareDevice(std::shared_ptr<GLDeviceShare> share) { m_share = std::move(share); }

  GraphicsDevice* graphicsDevice() const { return m_graphicsDevice; }
  FrameProfiler* frameProfiler() const { return m_frameProfiler; }
  QPoint lastMousePosition() const { return m_lastMousePosition; }
  const QCursor* currentCursor() const { return m_currentCursor; }
  // The device pixel ratio of the window the widget is in.
  qreal widgetPixelRatio() const;
  // A widget position in device pixels, rounded as qRound rounds.
  QPoint scaledPosition(const QPoint& position) const;

  // Asked on each tick before the repaint, with the started device: whether
  // the view's next frame would differ from the one on screen. A tick whose
  // answer is no draws nothing (the window keeps its picture); Qt's own
  // paints (expose, resize) and mouse events still draw. None: every tick
  // repaints.
  using change_probe_t = std::function<bool(GraphicsDevice& graphicsDevice)>;
  void setChangeProbe(change_probe_t probe) { m_changeProbe = std::move(probe); }
  // The tick's question, with the started device the view draws through:
  // whether to repaint now. Not while the widget is hidden or lies wholly
  // outside what its parents show (a tile scrolled out of the overview,
  // which Qt would paint all the same); otherwise the change probe's
  // answer, or yes without a probe or while the frame statistics show.
  bool repaintsOnTick(GraphicsDevice& graphicsDevice);

  // Whether an OpenGL context can be made at all: tried once per process.
  static bool openGLAvailable();
  // Test seam: the next widgets see OpenGL as (un)available; the message
  // boxes can show again.
  static void resetProcessState(int available = -1);

 signals:
  void render(vekt::GraphicsDevice& graphicsDevice);
  void mouseFocus(bool isFocus);
  void mouseButton(QMouseEvent* mouseEvent, const QPoint& position, bool isPress);
  void mousePosition(const QPoint& position);
  void mouseDrag(const QPoint& positionDelta);
  void mouseWheel(int wheeldelta);

 public slots:
  virtual void handleUpdateBegin();
  virtual void handleUpdate();
  virtual void handleUpdateEnd();
  virtual void handleMouseMode(vekt::mouse_mode_t mode);
  virtual void handleCheckPoint();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void enterEvent(QEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void initializeGL() override;
  void resizeGL(int width, int height) override;
  void paintGL() override;

 private slots:
  // Qt is about to destroy the widget's context: the device goes with it.
  void releaseDevice();

 private:
  void showFailure(const char* text);
  // This widget's size and framebuffer, and its context, as the device's.
  void bindDevice();

  GraphicsDevice* m_graphicsDevice = nullptr;
  std::shared_ptr<GLDeviceShare> m_share;
  bool m_sharing = false;  // the device is the share's
  int32_t m_pixelWidth = 0;
  int32_t m_pixelHeight = 0;
  FrameProfiler* m_frameProfiler = nullptr;
  QPoint m_lastMousePosition;
  const QCursor* m_currentCursor = nullptr;
  change_probe_t m_changeProbe;
};

}  // namespace vekt
