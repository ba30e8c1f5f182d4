#include "tethra/ui/zolowidget.h"

#include <QComboBox>
#include <QHash>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QToolButton>
#include <QVBoxLayout>

#include <cstdio>
#include <cstring>

#include "common/src/application.h"
#include "common/src/iconset.h"
#include "common/src/qtconvert.h"
#include "tethra/display/glwidget.h"
#include "tethra/display/inputhandler.h"
#include "tethra/logic/actions.h"
#include "tethra/logic/appoptions.h"
#include "tethra/logic/logic.h"
#include "tethra/logic/options.h"
#include "tethra/models/onecameraproxy.h"
#include "tethra/ui/contextmenus.h"
#include "ui_zolocamerawidget.h"
#include "ui_zolowidget.h"
#include "vekt/core/log.h"
#include "vekt/graphics/graphicsdevice.h"
#include "vekt/weft/weftphoto.h"

namespace vekt {
namespace tethra {

namespace {

// The slots the tile offers, in binding order.
constexpr int32_t kTileProperties[3] = {WEFT_PROPERTY_Aperture, WEFT_PROPERTY_ShutterSpeed, WEFT_PROPERTY_ISO};
// Property bits that concern the tile: value and list of its three slots.
constexpr uint32_t tile_bits(int32_t slot) { return weft_property_value_bit(slot) | weft_property_range_bit(slot); }
constexpr uint32_t kTilePropertyBits =
    tile_bits(WEFT_PROPERTY_Aperture) | tile_bits(WEFT_PROPERTY_ShutterSpeed) | tile_bits(WEFT_PROPERTY_ISO);

// The icon-set entry of a status; -1 leaves the label as it is.
int status_icon(int32_t status) {
  switch (status) {
    case WEFT_CAMERA_Absent:
    case WEFT_CAMERA_Lost:
    case WEFT_CAMERA_Disconnected:
    case WEFT_CAMERA_Error:
      return ICON_STATUS_BUSY;
    case WEFT_CAMERA_Ready:
      return ICON_STATUS;
    case WEFT_CAMERA_Busy:
      return ICON_STATUS_AWAY;
    default:
      return -1;
  }
}

// The label shows `text`, written only when it differs from `shown` (or
// `always`).
void show_text(QLabel* label, strview_t text, string_t* shown, bool always) {
  if (!always && strview_equal(text, *shown)) return;
  string_assign(shown, text);
  label->setText(qstring_from_string(text));
}

// The label fixed at its size with `widest` in it, and filling its own
// background: a new text then repaints the label alone.
void fix_size_for(QLabel* label, const QString& widest) {
  const QString shown = label->text();
  label->setText(widest);
  const QSize size = label->sizeHint();
  label->setText(shown);
  label->setFixedSize(size);
  label->setAutoFillBackground(true);
}

void tile_camera_updated(void* owner, weftcamera_t* camera) {
  static_cast<ZoloCameraWidget*>(owner)->cameraUpdated(camera);
}

void tile_property_updated(void* owner, weftcamera_t* camera, uint32_t bits) {
  if (bits & kTilePropertyBits) static_cast<ZoloCameraWidget*>(owner)->propertyUpdated(camera);
}

}  // namespace

// The overview's one weft listener and one hearing of the camera model and
// of the logic's photos: each camera's change and each photo go to that
// camera's tile, and no other tile hears them.
class ZoloRouter : public QObject {
 public:
  ZoloRouter(QAbstractItemModel* cameras, Logic* logic) : m_cameras(cameras) {
    weft_listener_register(&m_listener, this);
    m_listener.camera_updated = [](void* owner, weftcamera_t* camera) {
      if (ZoloCameraWidget* tile = static_cast<ZoloRouter*>(owner)->tileOf(camera)) tile->cameraUpdated(camera);
    };
    m_listener.property_updated = [](void* owner, weftcamera_t* camera, uint32_t bits) {
      ZoloCameraWidget* tile = static_cast<ZoloRouter*>(owner)->tileOf(camera);
      if (tile && (bits & kTilePropertyBits)) tile->propertyUpdated(camera);
    };
    if (cameras) connect(cameras, &QAbstractItemModel::dataChanged, this, &ZoloRouter::camerasChanged);
    if (logic) {
      connect(logic, &Logic::photoTaken, this, [this](weftphoto_t* photo) {
        if (Display* d = displayOf(photo)) d->handlePhotoTaken(photo);
      });
      connect(logic, &Logic::photoSaved, this, [this](weftphoto_t* photo) {
        if (Display* d = displayOf(photo)) d->handleViewPhoto(photo);
      });
    }
  }
  ~ZoloRouter() override { weft_listener_unregister(&m_listener); }

  void add(ZoloCameraWidget* tile) { m_tiles.insert(tile->camera(), tile); }
  void remove(ZoloCameraWidget* tile) {
    if (m_tiles.value(tile->camera()) == tile) m_tiles.remove(tile->camera());
  }
  ZoloCameraWidget* tileOf(const weftcamera_t* camera) const { return m_tiles.value(camera, nullptr); }
  const QHash<const weftcamera_t*, ZoloCameraWidget*>& tiles() const { return m_tiles; }

 private:
  void camerasChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QVector<int>& roles) {
    if (!topLeft.isValid() || topLeft.parent().isValid()) return;
    for (int row = topLeft.row(); row <= bottomRight.row(); ++row) {
      const auto* camera = m_cameras->index(row, 0).data(Qt::UserRole).value<weftcamera_t*>();
      if (ZoloCameraWidget* tile = tileOf(camera))
        static_cast<OneCameraProxy*>(tile->m_cameraRow)->sourceDataChanged(topLeft, bottomRight, roles);
    }
  }

  // The view of the tile of the photo's camera; none without one.
  Display* displayOf(const weftphoto_t* photo) const {
    ZoloCameraWidget* tile = photo ? tileOf(photo->camera) : nullptr;
    return tile ? tile->display() : nullptr;
  }

  QAbstractItemModel* m_cameras;
  weftlistener_t m_listener;
  QHash<const weftcamera_t*, ZoloCameraWidget*> m_tiles;  // one per camera
};

// ZoloCameraWidget

ZoloCameraWidget::ZoloCameraWidget(QWidget* parent, weftcamera_t* camera, const displaycontext_t& context,
                                   std::shared_ptr<GLDeviceShare> deviceShare, std::shared_ptr<ZoloRouter> router)
    : QWidget(parent), m_ui(new Ui::ZoloCameraWidget), m_router(std::move(router)), m_camera(camera) {
  string_init(&m_shownName);
  string_init(&m_shownModel);
  displaycontext_t own = context;
  own.photosRouted = m_router != nullptr;
  if (context.cameraModel) {
    m_cameraRow = new OneCameraProxy(context.cameraModel, camera, m_router != nullptr, this);
    own.cameraModel = m_cameraRow;
  }
  m_display = new Display(own, nullptr);
  Display* d = m_display;
  d->flip = false;
  d->orientation = ORIENTATION_NONE;
  d->zoom = d->baseZoom;
  d->zoomOutFactor = 1.0f;  // never below the fit
  d->liveviewOpacity = d->liveviewBrightness = 1.0f;
  d->showGrid = d->showHighlights = d->showHistogram = d->showBackground = d->showCellOutlines = false;
  d->showLabels = true;
  d->showOverlay = false;
  d->cellPadding = 0;
  d->displayMode = DISPLAYMODE_FixedCamera;
  d->currentCamera = camera;

  if (m_router) {
    m_router->add(this);
  } else {
    weft_listener_register(&m_listener, this);
    m_listener.camera_updated = tile_camera_updated;
    m_listener.property_updated = tile_property_updated;
  }

  m_ui->setupUi(this);
  // Names and models come from the cameras and from other nodes: never
  // markup that could style or spoof a tile.
  for (QLabel* label : {m_ui->label_Name, m_ui->label_Model, m_ui->label_StatusText, m_ui->label_USBRate})
    label->setTextFormat(Qt::PlainText);
  // The rate and the count move with every photo: of a fixed size that
  // holds any rate below ten thousand and any count of seven digits, their
  // new texts neither ask the row to lay out again nor shift its tiles.
  fix_size_for(m_ui->label_USBRate, QStringLiteral("9999.99 mbytes/sec"));
  fix_size_for(m_ui->label_NumPhotosTaken, QStringLiteral("9999999"));

  m_glWidget = GLWidget::create(this);
  if (m_glWidget) {
    if (deviceShare) m_glWidget->shareDevice(std::move(deviceShare));
    m_glWidget->setMinimumSize(100, 100);
    auto* layout = new QVBoxLayout(m_ui->frame_GL);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_glWidget);
    connect(m_glWidget, &GLWidget::render, this, &ZoloCameraWidget::handleRender);
    m_glWidget->setChangeProbe([this](GraphicsDevice& device) {
      applyControls();
      return m_display->needsRender(device);
    });
  } else {
    // The labels, settings and buttons still work; only the view is missing,
    // and nothing would draw the Display.
    log_text(LOG_LEVEL_ERROR, LOG_CAT_APP, "Failed to create OpenGL display window");
    delete m_display;
    m_display = nullptr;
    for (QToolButton* b : {m_ui->button_DisplayLabels, m_ui->button_DisplayFit, m_ui->button_DisplayScale,
                           m_ui->button_ViewPhoto})
      b->setEnabled(false);
  }

  if (m_display) {
    m_inputHandler = new InputHandler(m_display, this);
    m_inputHandler->follow(m_glWidget);
  }

  m_actions = new Actions(this);
  m_actions->setCamera(camera);
  auto* cameraMenu = new CameraMenu(m_actions, this);
  auto* photoMenu = new PhotoMenu(m_actions, this);
  if (m_display) {
    m_display->cameraMenu = cameraMenu;
    m_display->photoMenu = photoMenu;
  }
  connect(m_ui->button_Shoot, &QToolButton::clicked, m_actions, &Actions::cameraShoot);
  connect(m_ui->button_ViewPhoto, &QToolButton::clicked, this, &ZoloCameraWidget::handleViewPhoto);

  QComboBox* combos[3] = {m_ui->combo_Aperture, m_ui->combo_ShutterSpeed, m_ui->combo_ISO};
  for (int i = 0; i < 3; ++i) propertycombo_bind(&m_bindings[i], combos[i], kTileProperties[i], m_actions);

  connect(m_ui->button_DisplayFit, &QToolButton::clicked, this, &ZoloCameraWidget::handleDisplayFit);
  connect(m_ui->button_DisplayScale, &QToolButton::clicked, this, &ZoloCameraWidget::handleDisplayScale);

  cameraUpdated(camera);
}

ZoloCameraWidget::~ZoloCameraWidget() {
  if (m_router)
    m_router->remove(this);
  else
    weft_listener_unregister(&m_listener);
  string_free(&m_shownName);
  string_free(&m_shownModel);
  // The GL widget first: the last view of the device stops it with its
  // context current, and the device deletes every GL object it made, the
  // Display's included, so nothing of the Display is left to release without
  // a context; while other views draw through it, the Display's objects go
  // to its queue and the next frame deletes them.
  delete m_glWidget;
  m_glWidget = nullptr;
  delete m_inputHandler;
  m_inputHandler = nullptr;
  delete m_ui;
  m_ui = nullptr;
  if (m_display) {
    m_display->cameraMenu = nullptr;
    m_display->photoMenu = nullptr;
  }
  delete m_display;
  m_display = nullptr;
}

void ZoloCameraWidget::cameraUpdated(weftcamera_t* camera) {
  if (!camera || camera != m_camera) return;
  // A hidden overview keeps its labels current; a shown one writes only the
  // tiles in sight, the others when they come into it.
  if (m_labelsShown && isVisible() && !widget_partly_on_screen(this)) {
    m_labelsPending = true;
  } else {
    showLabels();
  }
  propertyUpdated(camera);
}

void ZoloCameraWidget::showPending() {
  if (m_labelsPending && widget_partly_on_screen(this)) showLabels();
}

void ZoloCameraWidget::showLabels() {
  weftcamera_t* camera = m_camera;
  m_labelsPending = false;
  const bool all = !m_labelsShown;
  m_labelsShown = true;
  show_text(m_ui->label_Name, camera->name, &m_shownName, all);
  show_text(m_ui->label_Model, camera->model, &m_shownModel, all);
  if (all || camera->num_photos_taken != m_shownPhotos) {
    m_shownPhotos = camera->num_photos_taken;
    m_ui->label_NumPhotosTaken->setText(QString::number(camera->num_photos_taken));
  }
  if (all || camera->status != m_shownStatus) {
    m_shownStatus = camera->status;
    m_ui->label_StatusText->setText(qstring_from_string(weft_camera_status_name(camera->status)));
  }
  char rate[sizeof m_shownRate];
  std::snprintf(rate, sizeof rate, "%.2f mbytes/sec", (double)camera->download_rate);
  if (all || std::strcmp(rate, m_shownRate) != 0) {
    std::memcpy(m_shownRate, rate, sizeof rate);
    m_ui->label_USBRate->setText(QString::fromLatin1(rate));
  }
  const int icon = status_icon(camera->status);
  if (icon >= 0 && icon != m_statusIcon) {
    Application* app = Application::instance();
    const QPixmap* pixmap = app ? app->iconSet().entries[icon].pixmap : nullptr;
    if (pixmap) {
      m_statusIcon = icon;
      m_ui->label_StatusIcon->setPixmap(*pixmap);
    }
  }
}

void ZoloCameraWidget::propertyUpdated(weftcamera_t* camera) {
  if (!camera || camera != m_camera) return;
  for (propertycombo_t& binding : m_bindings) propertycombo_show(&binding, camera);
}

void ZoloCameraWidget::handleRender(GraphicsDevice& device) {
  if (!m_display || !device.beginFrame()) return;
  applyControls();
  m_display->render(device);
  device.endFrame();
}

void ZoloCameraWidget::applyControls() {
  m_display->pixelRatio = m_glWidget ? (float)m_glWidget->widgetPixelRatio() : 1.0f;
  m_display->showLabels = m_ui->button_DisplayLabels->isChecked();
}

void ZoloCameraWidget::handleViewPhoto() {
  weftphoto_t* photo = m_display ? m_display->photoAtCentre() : nullptr;
  if (!photo) return;
  m_actions->setPhoto(photo);
  m_actions->photoView();
}

void ZoloCameraWidget::handleDisplayFit() {
  if (m_display) m_display->fitView();
}

void ZoloCameraWidget::handleDisplayScale() {
  if (m_display) m_display->scaleOneToOne();
}

// ZoloWidget

ZoloWidget::ZoloWidget(const displaycontext_t& context, QWidget* parent)
    : QWidget(parent),
      m_ui(new Ui::ZoloWidget),
      m_context(context),
      m_deviceShare(std::make_shared<GLDeviceShare>()),
      m_router(std::make_shared<ZoloRouter>(context.cameraModel, context.logic)) {
  m_ui->setupUi(this);
  Application* app = Application::instance();
  const options_t* o = app_options();
  m_ui->check_AutoConnect->setChecked(o && o->autoConnect);

  // The model's order: tiles stand in the order the cameras came.
  m_proxy = display_camera_proxy(context.cameraModel, this);

  m_container = new QWidget();
  auto* row = new QHBoxLayout(m_container);
  m_container->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
  row->setAlignment(Qt::AlignLeft);
  m_ui->scroll_Cameras->setWidget(m_container);  // in place of the form's empty content widget
  // Scrolling moves the row; a larger window widens what is in sight.
  m_container->installEventFilter(this);
  m_ui->scroll_Cameras->viewport()->installEventFilter(this);

  for (int r = 0; r < m_proxy->rowCount(); ++r) camerasAdded(QModelIndex(), r, r);
  connect(m_proxy, &QAbstractItemModel::rowsInserted, this, &ZoloWidget::camerasAdded);
  // After a reset every row is new to the proxy; known cameras keep their tiles.
  connect(m_proxy, &QAbstractItemModel::modelReset, this,
          [this] { camerasAdded(QModelIndex(), 0, m_proxy->rowCount() - 1); });
  if (context.actions)
    connect(m_ui->button_DetectCameras, &QPushButton::clicked, context.actions, &Actions::detectCameras);
  connect(m_ui->check_AutoConnect, &QCheckBox::clicked, this, &ZoloWidget::handleAutoConnect);
  if (app) connect(app, &Application::optionsChanged, this, &ZoloWidget::handleOptionsChanged);
}

ZoloWidget::~ZoloWidget() { delete m_ui; }

ZoloCameraWidget* ZoloWidget::tileOf(const weftcamera_t* camera) const { return m_router->tileOf(camera); }

int ZoloWidget::tileCount() const { return m_router->tiles().size(); }

void ZoloWidget::camerasAdded(const QModelIndex&, int first, int last) {
  for (int r = first; r <= last; ++r) {
    weftcamera_t* camera = display_proxy_camera(m_proxy, r);
    // A camera that comes back (it went absent, or the list flapped) has
    // its tile already, which followed it all along.
    if (!camera || m_router->tileOf(camera)) continue;
    auto* tile = new ZoloCameraWidget(m_container, camera, m_context, m_deviceShare, m_router);
    m_container->layout()->addWidget(tile);
  }
}

bool ZoloWidget::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
      showPendingTiles();
      break;
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

void ZoloWidget::showPendingTiles() {
  for (ZoloCameraWidget* tile : m_router->tiles()) tile->showPending();
}

void ZoloWidget::handleAutoConnect() {
  Application* app = Application::instance();
  if (!app) return;
  options_t& o = *app_options();
  o.autoConnect = m_ui->check_AutoConnect->isChecked();
  options_save(&o, app->optionsFile());
  options_publish_weftoptions(&o);
}

void ZoloWidget::handleOptionsChanged() {
  const options_t* o = app_options();
  const bool on = o && o->autoConnect;
  if (m_ui->check_AutoConnect->isChecked() != on) m_ui->check_AutoConnect->setChecked(on);
}

}  // namespace tethra
}  // namespace vekt
