/*
 * Shows one camera's state in a Qt panel and turns clicks and edits into calls on Actions. State
 * comes back through static weft listener callbacks, which cast their owner pointer to the panel
 * and refresh the controls, the property boxes or the warning labels. Refreshes read the camera
 * from the Actions selection, while m_shown remembers whose counters are cached, so that a change
 * of camera clears them first. The camera list passes through a proxy that filters on status and
 * sorts by name. The constructor fills the list and builds the liveview boxes before it connects
 * their signals.
 */
#include "tethra/ui/panels/cameracontrols.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QRegExp>
#include <QSpinBox>
#include <QWidgetAction>

#include "common/src/application.h"
#include "common/src/iconset.h"
#include "common/src/qtconvert.h"
#include "common/src/widgetstate.h"
#include "tethra/logic/actions.h"
#include "tethra/logic/appoptions.h"
#include "tethra/logic/options.h"
#include "tethra/models/cameraweftmodel.h"
#include "tethra/ui/panels/propertycombo.h"
#include "tethra/models/wefttablemodel.h"
#include "ui_cameracontrols.h"

namespace vekt {
namespace tethra {

namespace {

constexpr int kStatusColumn = 0;
constexpr int kNameColumn = 1;
// Absent and lost cameras are the rows whose status text begins with A or L.
const char* const kListedFilter = "^[^AL]";

// The camera may be null when connected is false, because it is then never read. Levels are tested
// from the top down, so 90 is full, 89 and 35 are the plain battery, 34 is low and 9 is empty.
int power_icon(const weftcamera_t* camera, bool connected) {
  weftpower_source_t source = connected ? camera->power_source : WEFT_POWER_Unknown;
  switch (source) {
    case WEFT_POWER_AC:
      return ICON_BATTERY_PLUG;
    case WEFT_POWER_Battery:
      if (camera->battery_level >= 90) return ICON_BATTERY_FULL;
      if (camera->battery_level >= 35) return ICON_BATTERY;
      if (camera->battery_level >= 10) return ICON_BATTERY_LOW;
      return ICON_BATTERY_EMPTY;
    default:
      return ICON_BATTERY_EXCLAMATION;
  }
}

}  // namespace

CameraListProxy::CameraListProxy(QObject* parent) : QSortFilterProxyModel(parent) {}

// m_kept is set before invalidateFilter, which runs filterAcceptsRow again and must see the new
// camera. The previous camera then has to pass the status filter like any other row.
void CameraListProxy::setKeptCamera(weftcamera_t* camera) {
  if (m_kept == camera) return;
  m_kept = camera;
  invalidateFilter();
}

// The kept camera is recognised by pointer alone and passes before the status is looked at. Other
// rows need a status with a first character other than a capital A or L, so a row with an empty
// status is left out.
bool CameraListProxy::filterAcceptsRow(int row, const QModelIndex& parent) const {
  if (m_kept && sourceModel()) {
    QModelIndex index = sourceModel()->index(row, kStatusColumn, parent);
    if (index.data(WEFT_RECORD_ROLE).value<weftcamera_t*>() == m_kept) return true;
  }
  return QSortFilterProxyModel::filterAcceptsRow(row, parent);
}

CameraControls::CameraControls(CameraWeftModel* model, Actions* actions, QWidget* parent)
    : QWidget(parent), m_ui(new Ui::CameraControls), m_actions(actions) {
  m_ui->setupUi(this);
  // Needs buttonLiveviewSettings from setupUi, and has to come before the connections below, which
  // use the boxes it creates.
  buildLiveviewSettings();

  m_cameraList = new CameraListProxy(this);
  // Rows are filtered and sorted again when the model's data changes, so a camera enters or leaves
  // the list as its status text changes.
  m_cameraList->setDynamicSortFilter(true);
  m_cameraList->setSortCaseSensitivity(Qt::CaseSensitive);
  m_cameraList->setFilterKeyColumn(kStatusColumn);
  m_cameraList->setFilterRole(Qt::DisplayRole);
  m_cameraList->setFilterRegExp(QRegExp(QString::fromLatin1(kListedFilter), Qt::CaseSensitive));
  m_cameraList->setSourceModel(model);
  m_cameraList->sort(kNameColumn, Qt::AscendingOrder);
  m_ui->comboCameraList->setModel(m_cameraList);
  m_ui->comboCameraList->setModelColumn(kNameColumn);

  // The position in this array is the slot number handed to propertycombo_bind and used by
  // selectProperty, so the order must match the WEFT_PROPERTY_ values. A missing entry would be a
  // null pointer, which the binding loop dereferences.
  QComboBox* const combos[WEFT_PROPERTY_COUNT] = {
      m_ui->comboAperture,     m_ui->comboShutterSpeed, m_ui->comboISO,          m_ui->comboExposure,
      m_ui->comboQuality,      m_ui->comboProgramMode,  m_ui->comboMeteringMode, m_ui->comboFocusMode,
      m_ui->comboDriveMode,    m_ui->comboWhiteBalance, m_ui->comboStorage,      m_ui->comboMirrorLockup,
  };
  // Same order as the combos but shifted by one for liveview: the aperture box is combos[0] and
  // its label is warnings[1].
  QLabel* const warnings[WEFT_PROPERTY_COUNT + 1] = {
      m_ui->warningLiveview,     m_ui->warningAperture,      m_ui->warningShutterSpeed, m_ui->warningISO,
      m_ui->warningExposure,     m_ui->warningQuality,       m_ui->warningProgramMode,  m_ui->warningMeteringMode,
      m_ui->warningFocusMode,    m_ui->warningDriveMode,     m_ui->warningWhiteBalance, m_ui->warningStorage,
      m_ui->warningMirrorLockup,
  };
  for (int i = 0; i <= WEFT_PROPERTY_COUNT; ++i) m_warnings[i] = warnings[i];

  // Connected after setModel, so a row the box selects while it is being filled does not reach
  // handleCameraList. The constructor makes that call itself near its end, once the caches are
  // ready.
  connect(m_ui->comboCameraList, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
          &CameraControls::handleCameraList);
  connect(m_ui->checkMultiple, &QCheckBox::toggled, this, &CameraControls::handleMultiMode);
  // The wheel alone never gives a box of the dock the focus, so scrolling
  // over the panel never leaves the keyboard working a setting.
  m_ui->comboCameraList->setFocusPolicy(Qt::StrongFocus);
  // Without Actions the buttons stay unconnected and shownCamera returns null, so the panel shows
  // no camera.
  if (m_actions) {
    connect(m_ui->buttonDetect, &QPushButton::clicked, m_actions, &Actions::detectCameras);
    connect(m_ui->buttonDisconnect, &QPushButton::clicked, m_actions, &Actions::cameraDisconnect);
    connect(m_ui->buttonConnect, &QPushButton::clicked, m_actions, &Actions::cameraConnect);
    connect(m_ui->buttonVideo, &QPushButton::clicked, m_actions, &Actions::cameraEnableVideo);
    connect(m_ui->buttonAutofocus, &QPushButton::clicked, m_actions, &Actions::cameraAutofocus);
    connect(m_ui->buttonShoot, &QPushButton::clicked, m_actions, &Actions::cameraShoot);
    // The boxes use clicked, not toggled: Qt emits clicked for the user's action but not for
    // setChecked, so showing the camera's state does not send a command back to it.
    connect(m_ui->checkLiveview, &QCheckBox::clicked, m_actions, &Actions::cameraEnableLiveview);
    connect(m_ui->checkZoom, &QCheckBox::clicked, m_actions, &Actions::cameraEnableLiveviewZoom);
    connect(m_ui->checkDOF, &QCheckBox::clicked, m_actions, &Actions::cameraEnableLiveviewDOF);
    connect(m_ui->buttonFocusFar1, &QPushButton::clicked, m_actions, &Actions::cameraLiveviewFocusFar1);
    connect(m_ui->buttonFocusNear1, &QPushButton::clicked, m_actions, &Actions::cameraLiveviewFocusNear1);
    connect(m_ui->buttonFocusFar2, &QPushButton::clicked, m_actions, &Actions::cameraLiveviewFocusFar2);
    connect(m_ui->buttonFocusNear2, &QPushButton::clicked, m_actions, &Actions::cameraLiveviewFocusNear2);
    connect(m_ui->buttonFocusFar3, &QPushButton::clicked, m_actions, &Actions::cameraLiveviewFocusFar3);
    connect(m_ui->buttonFocusNear3, &QPushButton::clicked, m_actions, &Actions::cameraLiveviewFocusNear3);
    connect(m_recordFrames, &QCheckBox::clicked, m_actions, &Actions::cameraEnableLiveviewRecord);
  }
  for (int32_t slot = 0; slot < WEFT_PROPERTY_COUNT; ++slot) {
    propertycombo_t& entry = m_combos[slot];
    combos[slot]->setFocusPolicy(Qt::StrongFocus);
    propertycombo_bind(&entry, combos[slot], slot, m_actions);
  }

  // The labels stay hidden until warningsUpdated runs, from the listener or after an options
  // change.
  for (QLabel* label : m_warnings) label->hide();

  if (m_actions) {
    connect(m_ui->spinBulbTimer, QOverload<double>::of(&QDoubleSpinBox::valueChanged), m_actions,
            &Actions::cameraSetBulbTimer);
    // valueChanged also fires for values set by code. The starting 20 was set before this
    // connection and so is not sent, and updateLiveview blocks the signal while it writes.
    connect(m_liveviewFps, QOverload<int>::of(&QSpinBox::valueChanged), m_actions, &Actions::cameraSetLiveviewFPS);
    connect(m_videoFps, QOverload<int>::of(&QSpinBox::valueChanged), m_actions, &Actions::cameraSetLiveviewVideoFPS);
  }
  if (Application* app = Application::instance())
    connect(app, &Application::optionsChanged, this, &CameraControls::handleOptionsChanged);

  if (m_actions) {
    // The signals report changes only, so the starting bulb time and multi mode are handed over
    // once here.
    m_actions->cameraSetBulbTimer(m_ui->spinBulbTimer->value());
    m_actions->enableMultiMode(m_ui->checkMultiple->isChecked());
  }

  // The panel is passed as the owner that each static callback casts back to CameraControls.
  weft_listener_register(&m_listener, this);
  m_listener.camera_added = &CameraControls::listenerCameraAdded;
  m_listener.camera_updated = &CameraControls::listenerCameraUpdated;
  m_listener.property_updated = &CameraControls::listenerPropertyUpdated;
  m_listener.warnings_updated = &CameraControls::listenerWarningsUpdated;
  m_listener.camera_stats_updated = &CameraControls::listenerCameraStatsUpdated;

  // m_shown starts as null, so a first update without a camera would see no change and would not
  // reset the caches itself.
  forgetShown();
  // A list already filled when the panel is made: its first row is the camera.
  if (m_ui->comboCameraList->currentIndex() >= 0) handleCameraList(m_ui->comboCameraList->currentIndex());
  // handleCameraList already ends with this update; the call here covers an empty list.
  updateControls();
}

CameraControls::~CameraControls() {
  // Unregistered first, so that no callback can reach the panel once m_ui is gone. Deleting m_ui
  // frees only the structure of pointers; the widgets are children of the panel and go with
  // QWidget.
  weft_listener_unregister(&m_listener);
  delete m_ui;
}

// Puts the recording box and the two rates in a popup under the settings button. The widget action
// takes ownership of the panel, and the menu is a child of the button because setMenu does not
// take ownership.
void CameraControls::buildLiveviewSettings() {
  auto* panel = new QWidget(this);
  auto* grid = new QGridLayout(panel);
  m_recordFrames = new QCheckBox(tr("Record Frames"), panel);
  m_recordFrames->setToolTip(tr("Record each Liveview frame to a JPEG file"));
  m_liveviewFps = new QSpinBox(panel);
  // Zero has to be in the range, because updateLiveview shows 0 in both rate boxes when no camera
  // is connected.
  m_liveviewFps->setRange(0, 30);
  m_liveviewFps->setValue(20);
  m_liveviewFps->setToolTip(tr("Set desired FPS for liveview"));
  m_videoFps = new QSpinBox(panel);
  m_videoFps->setRange(0, 30);
  m_videoFps->setValue(20);
  m_videoFps->setToolTip(tr("Set desired FPS for liveview during video recording"));
  // A rate typed as "25" is sent once, not as 2 and then 25.
  m_liveviewFps->setKeyboardTracking(false);
  m_videoFps->setKeyboardTracking(false);
  grid->addWidget(m_recordFrames, 0, 0, 1, 2);
  grid->addWidget(new QLabel(tr("FPS:"), panel), 1, 0);
  grid->addWidget(m_liveviewFps, 1, 1);
  grid->addWidget(new QLabel(tr("Video FPS:"), panel), 2, 0);
  grid->addWidget(m_videoFps, 2, 1);

  auto* menu = new QMenu(m_ui->buttonLiveviewSettings);
  auto* action = new QWidgetAction(menu);
  action->setDefaultWidget(panel);
  menu->addAction(action);
  m_ui->buttonLiveviewSettings->setMenu(menu);
}

// The selection belongs to Actions, so the answer can change without the panel taking part.
// Callers must expect null.
weftcamera_t* CameraControls::shownCamera() const {
  return m_actions ? static_cast<weftcamera_t*>(m_actions->cameraSelection()->record) : nullptr;
}

void CameraControls::listenerCameraAdded(void* owner, weftcamera_t* camera) {
  static_cast<CameraControls*>(owner)->cameraAdded(camera);
}
void CameraControls::listenerCameraUpdated(void* owner, weftcamera_t* camera) {
  static_cast<CameraControls*>(owner)->cameraUpdated(camera);
}
// The property bits are dropped, since updateProperties goes through every slot anyway.
void CameraControls::listenerPropertyUpdated(void* owner, weftcamera_t* camera, uint32_t) {
  static_cast<CameraControls*>(owner)->propertyUpdated(camera);
}
void CameraControls::listenerWarningsUpdated(void* owner, weftwarnings_t* warnings) {
  static_cast<CameraControls*>(owner)->warningsUpdated(warnings);
}
void CameraControls::listenerCameraStatsUpdated(void* owner) { static_cast<CameraControls*>(owner)->cameraStatsUpdated(); }

// Not limited to the shown camera: the connect and disconnect buttons depend on counts over the
// cameras, which another camera can change.
void CameraControls::cameraAdded(weftcamera_t*) { updateControls(); }
void CameraControls::cameraStatsUpdated() { updateControls(); }

void CameraControls::cameraUpdated(weftcamera_t* camera) {
  // The null test matters because shownCamera can be null too, and two nulls would compare equal.
  if (camera && camera == shownCamera()) updateControls();
}

void CameraControls::propertyUpdated(weftcamera_t* camera) {
  if (camera && camera == shownCamera()) updateProperties();
}

// The index is a row of the sorted proxy, not of the source model. An emptied list gives -1, hence
// an invalid row: the selection is then left as it was and only the controls are refreshed.
void CameraControls::handleCameraList(int index) {
  QModelIndex row = m_cameraList->index(index, kNameColumn);
  weftcamera_t* camera = row.isValid() ? row.data(WEFT_RECORD_ROLE).value<weftcamera_t*>() : nullptr;
  if (camera && m_actions) m_actions->setCamera(camera);
  updateControls();
}

void CameraControls::handleMultiMode(bool isEnabled) {
  m_ui->comboCameraList->setEnabled(!isEnabled);
  // Actions must know the mode before updateControls, which reads isMultiMode to choose the rule
  // for the connection buttons.
  if (m_actions) m_actions->enableMultiMode(isEnabled);
  updateControls();
}

// Applies the current warnings again, so switching the option shows or hides the labels without
// waiting for a new warning.
void CameraControls::handleOptionsChanged() { warningsUpdated(weft_warnings()); }

void CameraControls::warningsUpdated(const weftwarnings_t* warnings) {
  options_t* options = app_options();
  // When warnings or options is null, or the option is off, show is false and every label is
  // hidden without warnings being read.
  bool show = warnings && options && options->showMismatchWarning;
  set_shown(m_warnings[0], show && warnings->liveview_mismatch);
  for (int32_t slot = 0; slot < WEFT_PROPERTY_COUNT; ++slot)
    set_shown(m_warnings[1 + slot], show && warnings->property_mismatch[slot]);
}

// The entry indexes m_combos unchecked, so it must be from 0 to WEFT_PROPERTY_COUNT - 1.
void CameraControls::selectProperty(int32_t entry) { m_combos[entry].combo->setFocus(Qt::ShortcutFocusReason); }

void CameraControls::selectAperture() { selectProperty(WEFT_PROPERTY_Aperture); }
void CameraControls::selectShutterSpeed() { selectProperty(WEFT_PROPERTY_ShutterSpeed); }
void CameraControls::selectISO() { selectProperty(WEFT_PROPERTY_ISO); }
void CameraControls::selectExposure() { selectProperty(WEFT_PROPERTY_Exposure); }
void CameraControls::selectQuality() { selectProperty(WEFT_PROPERTY_Quality); }
void CameraControls::selectProgramMode() { selectProperty(WEFT_PROPERTY_ProgramMode); }
void CameraControls::selectMeteringMode() { selectProperty(WEFT_PROPERTY_MeteringMode); }
void CameraControls::selectFocusMode() { selectProperty(WEFT_PROPERTY_FocusMode); }
void CameraControls::selectDriveMode() { selectProperty(WEFT_PROPERTY_DriveMode); }
void CameraControls::selectWhiteBalance() { selectProperty(WEFT_PROPERTY_WhiteBalance); }
void CameraControls::selectStorage() { selectProperty(WEFT_PROPERTY_Storage); }
void CameraControls::selectMirrorLockup() { selectProperty(WEFT_PROPERTY_MirrorLockup); }

void CameraControls::showEvent(QShowEvent* event) {
  // Refreshes before the base handler, so a change that no callback reported is not left on screen
  // when the panel appears.
  updateControls();
  QWidget::showEvent(event);
}

// m_powerIcon is not reset, because it is compared with the icon itself and not with a counter
// that belongs to one camera.
void CameraControls::forgetShown() {
  m_liveviewCount = -1;
  for (propertycombo_t& entry : m_combos) propertycombo_forget(&entry);
}

void CameraControls::updateControls() {
  weftcamera_t* camera = shownCamera();
  if (camera != m_shown) {
    // Two cameras can carry equal counters: nothing cached of one holds for another.
    m_shown = camera;
    forgetShown();
    m_cameraList->setKeptCamera(camera);
  }
  // The camera may be null here, so every read of its fields in this method sits behind this flag.
  const bool connected = weft_camera_is_connected(camera);

  set_enabled(m_ui->buttonShoot, connected && !camera->mirror_lockup_enabled);
  set_enabled(m_ui->buttonAutofocus, connected && camera->autofocus_supported);
  set_enabled(m_ui->buttonVideo, connected && camera->video_supported);
  const bool recording = connected && camera->video_enabled;
  set_checked(m_ui->buttonVideo, recording);
  QString videoText = recording ? tr("STOP Video") : tr("Video");
  if (m_ui->buttonVideo->text() != videoText) m_ui->buttonVideo->setText(videoText);

  const bool bulb = connected && camera->bulb_enabled;
  set_enabled(m_ui->spinBulbTimer, bulb);
  set_enabled(m_ui->labelBulbTimer, bulb);
  set_shown(m_ui->spinBulbTimer, bulb);
  set_shown(m_ui->labelBulbTimer, bulb);

  int32_t connectedCount = 0, present = 0;
  weft_camera_stats(&connectedCount, &present);
  // Multi mode goes by the counts, single mode mainly by the shown camera. With three present and
  // one connected, multi mode enables both buttons; single mode enables only Disconnect if the
  // shown camera is the connected one, otherwise only Connect.
  if (m_actions && m_actions->isMultiMode()) {
    set_enabled(m_ui->buttonConnect, present > 0);
    set_enabled(m_ui->buttonDisconnect, connectedCount > 0);
  } else {
    set_enabled(m_ui->buttonConnect, !connected && present > 0);
    set_enabled(m_ui->buttonDisconnect, connected);
  }

  QString power = connected ? qstring_from_string(camera->power_text) : QString();
  if (m_ui->labelBatteryText->text() != power) m_ui->labelBatteryText->setText(power);
  int icon = power_icon(camera, connected);
  if (icon != m_powerIcon) {
    const QPixmap* pixmap = app_pixmap(icon);
    if (pixmap) m_ui->labelBatteryIcon->setPixmap(*pixmap);
    // A missing pixmap is stored as -1, which differs from the icon wanted, so the next update
    // tries to load it again.
    m_powerIcon = pixmap ? icon : -1;
  }

  updateLiveview();
  updateProperties();
}

void CameraControls::updateLiveview() {
  weftcamera_t* camera = shownCamera();
  const bool connected = weft_camera_is_connected(camera);
  QWidget* const focus[] = {m_ui->buttonFocusFar1, m_ui->buttonFocusNear1, m_ui->buttonFocusFar2,
                            m_ui->buttonFocusNear2, m_ui->buttonFocusFar3, m_ui->buttonFocusNear3};
  // Signals of these five are blocked while they are written, or the rate boxes would send the
  // camera's own values back as requests. The record box is absent because nothing here writes it.
  // The array length must match blocked and both loops.
  QObject* const quiet[] = {m_ui->checkLiveview, m_ui->checkZoom, m_ui->checkDOF, m_liveviewFps, m_videoFps};
  bool blocked[5];
  // The earlier state is kept and restored at the end, so a block set by a caller outlasts this
  // method.
  for (int i = 0; i < 5; ++i) blocked[i] = quiet[i]->blockSignals(true);

  if (!connected) {
    // Forgetting the count makes a reconnection redraw everything: a camera that left at 4 and
    // returns at 4 would otherwise keep the disabled controls.
    m_liveviewCount = -1;
    for (QWidget* w : {static_cast<QWidget*>(m_ui->checkLiveview), static_cast<QWidget*>(m_ui->checkZoom),
                       static_cast<QWidget*>(m_ui->checkDOF), static_cast<QWidget*>(m_ui->buttonLiveviewSettings)})
      set_enabled(w, false);
    for (QWidget* w : focus) set_enabled(w, false);
    set_checked(m_ui->checkLiveview, false);
    set_checked(m_ui->checkZoom, false);
    set_checked(m_ui->checkDOF, false);
    set_value(m_liveviewFps, 0);
    set_value(m_videoFps, 0);
  } else if (camera->liveview_count != m_liveviewCount) {
    // This branch runs only when the camera's count differs from the cached one, so a change to
    // the fields below appears only if liveview_count moves with it.
    m_liveviewCount = camera->liveview_count;
    const bool on = camera->liveview_enabled;
    set_enabled(m_ui->checkLiveview, camera->liveview_supported);
    // Zoom and depth-of-field boxes need liveview running as well as support, but their check
    // marks below follow the camera even while disabled.
    set_enabled(m_ui->checkZoom, on && camera->liveview_zoom_supported);
    set_enabled(m_ui->checkDOF, on && camera->liveview_dof_supported);
    set_enabled(m_ui->buttonLiveviewSettings, on);
    for (QWidget* w : focus) set_enabled(w, on);
    set_checked(m_ui->checkLiveview, on);
    set_checked(m_ui->checkZoom, camera->liveview_zoom_enabled);
    set_checked(m_ui->checkDOF, camera->liveview_dof_enabled);
    set_value(m_liveviewFps, camera->liveview_fps);
    set_value(m_videoFps, camera->video_fps);
  }

  for (int i = 0; i < 5; ++i) quiet[i]->blockSignals(blocked[i]);
}

void CameraControls::updateProperties() {
  weftcamera_t* camera = shownCamera();
  // A null camera is passed on as well, so the boxes are also told when nothing is selected.
  for (propertycombo_t& entry : m_combos) propertycombo_show(&entry, camera);
}

}  // namespace tethra
}  // namespace vekt
