/*
 * Runs a graphics device inside a Qt OpenGL widget. initializeGL starts a device or joins the one
 * in the widget's GLDeviceShare, paintGL binds it to this widget's context and framebuffer and
 * emits render, and releaseDevice gives it up when the context or the widget goes. The
 * application's tick reaches handleUpdate, which only schedules a paint, so the drawing itself
 * happens later in paintGL. Mouse events are scaled to device pixels and passed on as signals.
 * Process-wide variables remember whether OpenGL works and which failure boxes have been shown.
 */
#include "tethra/display/glwidget.h"

#include <QCursor>
#include <QMessageBox>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QSurfaceFormat>
#include <QWheelEvent>
#include <QWindow>

#include <cmath>
#include <new>

#include "common/src/application.h"
#include "tethra/display/displayoptions.h"
#include "tethra/logic/appoptions.h"
#include "vekt/core/log.h"
#include "vekt/graphics/debugfont.h"
#include "vekt/graphics/framestats.h"
#include "vekt/graphics/graph.h"
#include "vekt/graphics/graphicsdevice.h"
#include "vekt/graphics/shape.h"

namespace vekt {

namespace {

constexpr uint64_t kProfileSamples = 1000;

int g_openGL = -1;               // -1: not tried yet
bool g_systemBoxShown = false;   // the "Graphics system" box opens once per process
bool g_firstEngineFailure = true;  // so does the "Graphics engine" one
GLWidget::factory_fn g_factory = nullptr;

// `user` must be the QOpenGLContext that device_start hands to start along with this function.
gl_proc_fn load_proc(void* user, const char* name) {
  return reinterpret_cast<gl_proc_fn>(static_cast<QOpenGLContext*>(user)->getProcAddress(name));
}

// The cursor belongs to the application's icon set, so callers must not delete it. Null means
// there is no application yet or the mode has no cursor.
const QCursor* cursor_of(mouse_mode_t mode) {
  Application* app = Application::instance();
  if (!app) return nullptr;
  const iconset_t& icons = app->iconSet();
  switch (mode) {
    case MOUSE_MODE_Pan: return icons.panCursor;
    case MOUSE_MODE_Zoom: return icons.zoomCursor;
    case MOUSE_MODE_Drag: return icons.dragCursor;
    default: return nullptr;
  }
}

// A started device with the drawing libraries, on the current context; null
// when it cannot be had.
GraphicsDevice* device_start(QOpenGLContext* c, int32_t width, int32_t height) {
  auto* device = new (std::nothrow) GraphicsDevice();
  if (!device) return nullptr;
  device->setWindowSize(width, height);
  // A null context fails here before start is called, so a non-null result also proves that c was
  // valid. The libraries below are initialised only once the device has started, which leaves just
  // the device to delete on failure.
  if (!c || !device->start(load_proc, c)) {
    delete device;
    return nullptr;
  }
  device->applyTextureGridLimits();
  shape_library_initialise();
  graph_library_initialise();
  debugfont_library_initialise();
  return device;
}

// Its context current.
void device_stop(GraphicsDevice* device) {
  // The libraries go first, while the device they draw with is still started.
  shape_library_release();
  graph_library_release();
  debugfont_library_release();
  device->stop();
  delete device;
}

bool draw_profile() {
  const tethra::options_t* o = tethra::app_options();
  return o && o->drawProfile;
}

}  // namespace

GLWidget* GLWidget::create(QWidget* parent) {
  if (g_factory) return g_factory(parent);
  return new (std::nothrow) GLWidget(parent);
}

void GLWidget::setFactory(factory_fn factory) { g_factory = factory; }

bool GLWidget::openGLAvailable() {
  // The probe context is made once and its result kept as 0 or 1; the -1 that resetProcessState
  // sets by default makes the next call probe again.
  if (g_openGL < 0) {
    QOpenGLContext probe;
    probe.setFormat(QSurfaceFormat::defaultFormat());
    g_openGL = probe.create() ? 1 : 0;
  }
  return g_openGL == 1;
}

void GLWidget::resetProcessState(int available) {
  g_openGL = available;
  g_systemBoxShown = false;
  g_firstEngineFailure = true;
}

GLWidget::GLWidget(QWidget* parent) : QOpenGLWidget(parent) {
  m_currentCursor = cursor_of(MOUSE_MODE_Pan);
  m_frameProfiler = new (std::nothrow) FrameProfiler();
  // A profiler that fails to initialise is dropped, and the widget works without statistics. Every
  // later use therefore tests the pointer for null.
  if (m_frameProfiler && !m_frameProfiler->initialise(kProfileSamples)) {
    delete m_frameProfiler;
    m_frameProfiler = nullptr;
  }
  if (m_currentCursor) setCursor(*m_currentCursor);
  setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
  setMinimumSize(400, 400);
  // Without tracking, Qt reports moves only while a button is down, and hovering needs them at
  // other times too.
  setAttribute(Qt::WA_MouseTracking);
  if (Application* app = Application::instance()) {
    connect(app, &Application::tickBegin, this, &GLWidget::handleUpdateBegin);
    connect(app, &Application::tick, this, &GLWidget::handleUpdate);
    connect(app, &Application::tickEnd, this, &GLWidget::handleUpdateEnd);
  }
  if (!openGLAvailable()) {
    log_text(LOG_LEVEL_ERROR, LOG_CAT_APP,
             "Graphics support for OpenGL is not working (graphics card driver update may be needed)");
    // One box says it for every view that cannot draw.
    if (!g_systemBoxShown) {
      g_systemBoxShown = true;
      showFailure("Unable to initiatise Graphics system.\n(Graphics card driver update may be needed).\n"
                  "Please contact support.");
    }
  }
}

GLWidget::~GLWidget() {
  // The context goes with the base class; its end must not call back here.
  if (QOpenGLContext* c = context()) disconnect(c, nullptr, this, nullptr);
  // Only a widget with a device needs its context current here. releaseDevice below then does the
  // same work as when Qt destroys the context, and does nothing if that has already happened.
  if (m_graphicsDevice) makeCurrent();
  if (m_frameProfiler) {
    m_frameProfiler->release();
    delete m_frameProfiler;
    m_frameProfiler = nullptr;
  }
  releaseDevice();
}

void GLWidget::showFailure(const char* text) {
  const tethra::options_t* o = tethra::app_options();
  // The product name is passed with its length, so it need not end in a zero.
  const QString product = o ? QString::fromUtf8(o->productName.text, (int)o->productName.length) : QString();
  auto* box = new QMessageBox(QMessageBox::Critical, QString("%1 Error").arg(product), QString::fromUtf8(text),
                              QMessageBox::Ok, this);
  // open returns at once instead of waiting for an answer, so the box has to delete itself when
  // closed.
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

qreal GLWidget::widgetPixelRatio() const {
  const QWidget* top = window();
  const QWindow* handle = top ? top->windowHandle() : nullptr;
  // Before the top-level widget has a native window there is no handle, and the widget's own ratio
  // stands in.
  return handle ? handle->devicePixelRatio() : devicePixelRatioF();
}

QPoint gl_scaled_position(const QPoint& position, qreal ratio) {
  // At ratio 1.5, x = 101 gives 151.5 and becomes 152.
  return QPoint(qRound(position.x() * ratio), qRound(position.y() * ratio));
}

QPoint GLWidget::scaledPosition(const QPoint& position) const {
  return gl_scaled_position(position, widgetPixelRatio());
}

void GLWidget::initializeGL() {
  if (m_graphicsDevice) return;
  QOpenGLContext* c = context();
  const qreal ratio = widgetPixelRatio();
  m_pixelWidth = (int32_t)std::lround(width() * ratio);
  m_pixelHeight = (int32_t)std::lround(height() * ratio);
  GLDeviceShare* share = m_share.get();
  // Joining needs a context in the same share group, since the device's objects do not exist
  // outside it. If the share already has a device in another group, this widget starts its own
  // below and leaves m_sharing false, so the member count ignores it.
  if (share && share->m_device && c && c->shareGroup() == share->m_group) {
    m_graphicsDevice = share->m_device;
    m_sharing = true;
    ++share->m_members;
  } else {
    GraphicsDevice* device = device_start(c, m_pixelWidth, m_pixelHeight);
    if (!device) {
      if (g_firstEngineFailure) {
        g_firstEngineFailure = false;
        showFailure("Unable to initiatise Graphics engine.\nPlease contact support.");
      }
      return;
    }
    m_graphicsDevice = device;
    device->enterContext(c);
    // The first of the share's widgets to start one lends it to the others.
    if (share && !share->m_device) {
      share->m_device = device;
      share->m_group = c->shareGroup();
      share->m_members = 1;
      m_sharing = true;
    }
  }
  // Both paths above leave c non-null. initializeGL can run again after a release, and
  // UniqueConnection keeps releaseDevice from being connected twice to one context.
  connect(c, &QOpenGLContext::aboutToBeDestroyed, this, &GLWidget::releaseDevice, Qt::UniqueConnection);
}

void GLWidget::releaseDevice() {
  GraphicsDevice* device = m_graphicsDevice;
  if (!device) return;
  // Cleared before anything else, so a second call returns at the test above, and paintGL draws
  // nothing until initializeGL sets a device again.
  m_graphicsDevice = nullptr;
  device->leaveContext(context());
  if (m_sharing) {
    m_sharing = false;
    // The objects live on in the other widgets' contexts.
    if (--m_share->m_members > 0) return;
    m_share->m_device = nullptr;
    m_share->m_group = nullptr;
  }
  // Stopping the device deletes GL objects, which needs a current context.
  makeCurrent();
  device_stop(device);
  doneCurrent();
}

void GLWidget::bindDevice() {
  // Set anew for each paint, because a shared device still holds the size, framebuffer and context
  // of the widget that painted last.
  m_graphicsDevice->setWindowSize(m_pixelWidth, m_pixelHeight);
  m_graphicsDevice->setDefaultFramebuffer(defaultFramebufferObject());
  m_graphicsDevice->enterContext(context());
  // Qt draws in the widget's context as well (a resize makes its framebuffer
  // anew and leaves no texture bound).
  m_graphicsDevice->hostUsedContext();
}

void GLWidget::resizeGL(int width, int height) {
  // Qt gives the size in widget units; the framebuffer has device pixels.
  const qreal ratio = widgetPixelRatio();
  // 401 units at ratio 1.25 make 501.25, stored as 501 pixels. The size is kept even without a
  // device, as bindDevice and handleUpdate hand it on later.
  m_pixelWidth = (int32_t)std::lround(width * ratio);
  m_pixelHeight = (int32_t)std::lround(height * ratio);
  if (m_graphicsDevice) m_graphicsDevice->setWindowSize(m_pixelWidth, m_pixelHeight);
}

void GLWidget::paintGL() {
  if (!m_graphicsDevice) return;
  bindDevice();
  // Read once per paint, so that beginRender and endRender stay paired even if the option changes
  // while render runs.
  const bool profiling = m_frameProfiler && draw_profile();
  if (profiling) m_frameProfiler->beginRender();
  emit render(*m_graphicsDevice);
  if (!profiling) return;
  // Measuring ends before the statistics are drawn, which keeps their own cost out of the render
  // time.
  m_frameProfiler->endRender();
  if (m_graphicsDevice->beginFrame()) {
    m_frameProfiler->draw(m_graphicsDevice);
    m_graphicsDevice->endFrame();
  }
}

void GLWidget::handleUpdateBegin() {
  if (m_frameProfiler) m_frameProfiler->beginUpdate();
}

bool widget_partly_on_screen(const QWidget* widget) {
  if (!widget->isVisible()) return false;
  QRect shown = widget->rect();
  // At each step the rectangle moves into the parent's coordinates and is cut to the parent's
  // area. A tile 100 high at y = 250 in a parent 300 high keeps 50 rows; at y = 300 nothing is
  // left and the answer is no. The walk ends at the window, whose position is on the screen and
  // not in a parent.
  for (const QWidget* w = widget; !w->isWindow() && w->parentWidget(); w = w->parentWidget()) {
    shown.translate(w->pos());
    shown &= w->parentWidget()->rect();
    if (shown.isEmpty()) return false;
  }
  return !shown.isEmpty();
}

bool GLWidget::repaintsOnTick(GraphicsDevice& device) {
  // Visibility comes first, so a hidden view never pays for its change probe.
  if (!widget_partly_on_screen(this)) return false;
  // The frame statistics move every frame; otherwise the view decides.
  if (!m_changeProbe || (m_frameProfiler && draw_profile())) return true;
  return m_changeProbe(device);
}

void GLWidget::handleUpdate() {
  if (m_graphicsDevice) {
    // A shared device was last sized by another widget.
    m_graphicsDevice->setWindowSize(m_pixelWidth, m_pixelHeight);
    if (!repaintsOnTick(*m_graphicsDevice)) return;
  } else if (!widget_partly_on_screen(this)) {
    return;
  }
  // A coalesced paint: Qt composes every GL view of the window once for all.
  update();
}

void GLWidget::handleUpdateEnd() {
  if (m_frameProfiler) m_frameProfiler->endUpdate();
}

void GLWidget::handleCheckPoint() {
  if (m_frameProfiler) m_frameProfiler->checkPoint();
}

void GLWidget::handleMouseMode(mouse_mode_t mode) {
  m_currentCursor = cursor_of(mode);
  // A mode without a cursor leaves the last one showing, although m_currentCursor is then null.
  if (m_currentCursor) setCursor(*m_currentCursor);
}

void GLWidget::mousePressEvent(QMouseEvent* event) {
  // Storing the press position makes the first drag delta count from where the button went down.
  m_lastMousePosition = scaledPosition(event->pos());
  emit mouseButton(event, m_lastMousePosition, true);
  update();
}

void GLWidget::mouseReleaseEvent(QMouseEvent* event) {
  m_lastMousePosition = scaledPosition(event->pos());
  emit mouseButton(event, m_lastMousePosition, false);
  update();
}

void GLWidget::mouseMoveEvent(QMouseEvent* event) {
  const QPoint p = scaledPosition(event->pos());
  emit mousePosition(p);
  // The delta is taken before the last position is replaced: from (100, 40) to (103, 38) it is (3,
  // -2). Receivers get mousePosition first, then mouseDrag.
  if (event->buttons() != Qt::NoButton) emit mouseDrag(p - m_lastMousePosition);
  m_lastMousePosition = p;
  update();
}

void GLWidget::wheelEvent(QWheelEvent* event) {
  const QPoint angle = event->angleDelta();
  // A wheel turn that is purely horizontal still counts: an angle of (120, 0) sends 120. When both
  // axes move, the vertical one wins.
  emit mouseWheel(angle.y() != 0 ? angle.y() : angle.x());
  update();
}

void GLWidget::enterEvent(QEvent*) { emit mouseFocus(true); }

void GLWidget::leaveEvent(QEvent*) { emit mouseFocus(false); }

}  // namespace vekt
