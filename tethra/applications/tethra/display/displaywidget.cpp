/*
 * Builds the toolbar, its drop-down menus, the GL area and the input handler around one Display,
 * and keeps the Display in step with the controls. Most controls are not connected to the Display:
 * applyControls reads them before each frame and before each change probe. Fit, scale, flip and
 * rotate act on the Display at once, and pan and zoom set the input handler's default mouse mode.
 * A frame runs from the GL widget's render signal through handleRender to Display::render. The
 * destructor takes the parts down in a fixed order, since several of them hold pointers to the
 * Display.
 */
#include "tethra/display/displaywidget.h"

#include <QAction>
#include <QCheckBox>
#include <QFileDialog>
#include <QKeyEvent>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidgetAction>

#include "common/src/application.h"
#include "common/src/widgetstate.h"
#include "tethra/logic/appoptions.h"
#include "tethra/logic/options.h"
#include "tethra/display/displaymenus.h"
#include "tethra/models/weftproxymodel.h"
#include "tethra/display/displayoptionswidget.h"
#include "tethra/display/glwidget.h"
#include "tethra/display/inputhandler.h"
#include "tethra/display/slideraction.h"
#include "tethra/logic/actions.h"
#include "ui_displaywidget.h"
#include "vekt/core/file.h"
#include "vekt/core/log.h"
#include "vekt/graphics/graphicsdevice.h"
#include "vekt/image/image.h"

namespace vekt {
namespace tethra {

namespace {

// The menu belongs to `owner`, because QToolButton::setMenu does not take ownership. InstantPopup
// opens it on a plain press, with no action of the button's own.
QMenu* instant_menu(QToolButton* button, QWidget* owner) {
  auto* menu = new QMenu(owner);
  button->setMenu(menu);
  button->setPopupMode(QToolButton::InstantPopup);
  return menu;
}

// The slider starts at 1, which is the top of the transparency range 0 to 1 but only a quarter of
// the way through the brightness range 0 to 4.
SliderAction* slider_menu(QToolButton* button, QWidget* owner, float max, const char* title) {
  auto* slider = new SliderAction(owner);
  slider->setRange(0, max);
  slider->setValue(1);
  slider->setText(title);
  instant_menu(button, owner)->addAction(slider);
  return slider;
}

}  // namespace

DisplayWidget::DisplayWidget(const displaycontext_t& context, QWidget* parent)
    : QWidget(parent), m_ui(new Ui::DisplayWidget) {
  // The Display comes first, since the options panel and the input handler below are given a
  // pointer to it. It has no parent, so the destructor deletes it by hand once they are gone.
  m_display = new Display(context, nullptr);
  m_ui->setupUi(this);
  // Key events reach this widget only when it has the focus; StrongFocus lets it take the focus by
  // click as well as by Tab.
  setFocusPolicy(Qt::StrongFocus);

  m_transparency = slider_menu(m_ui->buttonTransparency, this, 1, "Liveview Transparency");
  m_brightness = slider_menu(m_ui->buttonBrightness, this, 4, "Liveview Brightness");

  auto* backgroundAction = new QWidgetAction(this);
  // Made without a parent because setDefaultWidget hands the panel to the action, which deletes
  // it.
  auto* backgroundPanel = new QWidget();
  auto* backgroundLayout = new QVBoxLayout(backgroundPanel);
  m_backgroundCheck = new QCheckBox("Enable Background Image", backgroundPanel);
  auto* selectBackground = new QPushButton("Select Background ...", backgroundPanel);
  backgroundLayout->addWidget(m_backgroundCheck);
  backgroundLayout->addWidget(selectBackground);
  backgroundAction->setDefaultWidget(backgroundPanel);
  instant_menu(m_ui->buttonBackground, this)->addAction(backgroundAction);
  connect(m_backgroundCheck, &QCheckBox::toggled, this, &DisplayWidget::handleEnableBackground);
  connect(selectBackground, &QPushButton::pressed, this, &DisplayWidget::handleSelectBackground);

  m_optionsAction = new QWidgetAction(this);
  m_optionsWidget = new DisplayOptionsWidget(m_display, this);
  if (QLayout* layout = m_optionsWidget->layout()) layout->setContentsMargins(0, 0, 0, 0);
  // The action now owns the panel, so deleting the action in the destructor also destroys the
  // panel and sets off its write-back to the options.
  m_optionsAction->setDefaultWidget(m_optionsWidget);
  instant_menu(m_ui->buttonDisplayOptions, this)->addAction(m_optionsAction);

  m_ui->comboMode->clear();
  // Modes are added in order from 0, so an item's index equals its mode value. The typed value is
  // stored as item data as well, and that is what the other methods read.
  for (int mode = 0; mode < DISPLAYMODE_COUNT; ++mode) {
    strview_t name = displaymode_name(mode);
    m_ui->comboMode->addItem(QString::fromUtf8(name.text, (int)name.length),
                             QVariant::fromValue((displaymode_t)mode));
  }
  selectDefaultMode();

  m_cameraProxy = display_camera_proxy(context.cameraModel, this);
  m_cameraProxy->sort(1, Qt::AscendingOrder);
  m_ui->comboCamera->setModel(m_cameraProxy);
  m_ui->comboCamera->setModelColumn(1);
  m_ui->comboCamera->hide();

  // This needs the sliders, the background check box and the filled mode list, so it cannot move
  // above them.
  handleReset();

  connect(m_ui->buttonFit, &QToolButton::clicked, this, &DisplayWidget::handleDisplayFit);
  connect(m_ui->buttonScale, &QToolButton::clicked, this, &DisplayWidget::handleDisplayScale);
  connect(m_ui->buttonFlip, &QToolButton::clicked, this, &DisplayWidget::handleDisplayFlip);
  connect(m_ui->buttonRotateLeft, &QToolButton::clicked, this, &DisplayWidget::handleDisplayRotateLeft);
  connect(m_ui->buttonRotateRight, &QToolButton::clicked, this, &DisplayWidget::handleDisplayRotateRight);
  connect(m_ui->buttonZoom, &QToolButton::clicked, this, &DisplayWidget::handleEnableZoom);
  connect(m_ui->buttonPan, &QToolButton::clicked, this, &DisplayWidget::handleEnablePan);
  connect(m_ui->buttonScanBarcode, &QToolButton::clicked, this, &DisplayWidget::handleScanBarcode);
  connect(m_ui->comboMode, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
          &DisplayWidget::handleDisplayMode);

  m_resetAction = new QAction("Reset", this);
  connect(m_resetAction, &QAction::triggered, this, &DisplayWidget::handleReset);
  m_ui->frameToolbar->addAction(m_resetAction);
  m_ui->frameToolbar->setContextMenuPolicy(Qt::ActionsContextMenu);

  m_glWidget = GLWidget::create(this);
  if (m_glWidget) {
    auto* layout = new QVBoxLayout(m_ui->frameGL);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_glWidget);
    connect(m_glWidget, &GLWidget::render, this, &DisplayWidget::handleRender);
    // The controls are copied before the Display is asked, so that a changed toggle or slider is
    // already in its settings when needsRender decides. The lambda holds `this`, which is fine
    // because the destructor deletes the GL widget first.
    m_glWidget->setChangeProbe([this](GraphicsDevice& device) {
      applyControls();
      return m_display->needsRender(device);
    });
    // These are the actions shared through the context; m_actions below is a separate object made
    // for this view's own menus.
    if (context.actions) connect(context.actions, &Actions::aboutToShoot, m_glWidget, &GLWidget::handleCheckPoint);
  } else {
    log_text(LOG_LEVEL_ERROR, LOG_CAT_APP, "Failed to create OpenGL display window");
  }

  m_inputHandler = new InputHandler(m_display, this);
  // m_glWidget is null here when the GL window could not be created; the rest of the view is still
  // built.
  m_inputHandler->follow(m_glWidget);

  m_actions = new Actions(this);
  if (context.menus) {
    m_cameraMenu = context.menus->makeCameraMenu(m_actions, this);
    m_photoMenu = context.menus->makePhotoMenu(m_actions, this);
  }
  m_display->cameraMenu = m_cameraMenu;
  m_display->photoMenu = m_photoMenu;

  // Scanning comes with the barcode scanner; without one the button waits.
  m_scanUsable = display_image_scanner() != nullptr;
  m_ui->buttonScanBarcode->setEnabled(m_scanUsable);
}

DisplayWidget::~DisplayWidget() {
  if (m_ui) {
    if (options_t* o = app_options()) {
      // The toggles are read while m_ui still exists. They are stored as checked or not, even if
      // the button is disabled at the time.
      o->showGrid = m_ui->buttonGrid->isChecked();
      o->showLabels = m_ui->buttonLabels->isChecked();
      o->showHistogram = m_ui->buttonHistogram->isChecked();
      o->showHighlights = m_ui->buttonHighlights->isChecked();
    }
  }
  // Everything that reads the Display goes before it: the GL widget that
  // asks it to draw, the input handler that holds its nodes, and the
  // options panel, which writes its settings back when it goes.
  delete m_glWidget;
  m_glWidget = nullptr;
  delete m_inputHandler;
  m_inputHandler = nullptr;
  delete m_optionsAction;
  m_optionsAction = nullptr;
  // The panel went with its action, so this pointer would dangle.
  m_optionsWidget = nullptr;
  m_display->cameraMenu = nullptr;
  m_display->photoMenu = nullptr;
  // Only the struct of pointers is freed here; the toolbar's widgets are children and go with the
  // QWidget base, after this body has run.
  delete m_ui;
  m_ui = nullptr;
  delete m_display;
  m_display = nullptr;
}

void DisplayWidget::selectDefaultMode() {
  const options_t* o = app_options();
  const QString name = o ? QString::fromUtf8(o->defaultDisplayMode.text, (int)o->defaultDisplayMode.length) : QString();
  // The name must match a mode exactly, including case. Without a match findText gives -1, which
  // leaves the box with no selection, and applyControls then falls back to
  // DISPLAYMODE_RecentPhoto.
  m_ui->comboMode->setCurrentIndex(m_ui->comboMode->findText(name, Qt::MatchExactly | Qt::MatchCaseSensitive));
}

// Brings back the stored toggles, not fixed defaults; without application options the four toggles
// stay as they are. Pan, which is not touched here, and the panel's settings also stay.
void DisplayWidget::handleReset() {
  m_display->flip = false;
  m_display->orientation = ORIENTATION_NONE;
  m_display->zoom = m_display->baseZoom;
  if (const options_t* o = app_options()) {
    set_checked(m_ui->buttonGrid, o->showGrid);
    set_checked(m_ui->buttonLabels, o->showLabels);
    set_checked(m_ui->buttonHistogram, o->showHistogram);
    set_checked(m_ui->buttonHighlights, o->showHighlights);
  }
  selectDefaultMode();
  m_transparency->setValue(1);
  m_brightness->setValue(1);
  // If the box was ticked, this fires handleEnableBackground(false), which returns at once, so no
  // file dialog opens. The chosen image stays in the Display.
  m_backgroundCheck->setChecked(false);
}

void DisplayWidget::handleRender(GraphicsDevice& device) {
  const bool highlights = device.glMajor >= 2;
  // The last state is remembered so that the button is touched only on a change.
  // m_highlightsUsable starts as true, so a device with glMajor 1 disables the button at its first
  // frame, while one with 2 or more changes nothing.
  if (highlights != m_highlightsUsable) {
    m_highlightsUsable = highlights;
    m_ui->buttonHighlights->setEnabled(highlights);
  }
  // Looked up on every frame, so the button follows a scanner that is set or removed after this
  // widget was built.
  const bool scan = display_image_scanner() != nullptr;
  if (scan != m_scanUsable) {
    m_scanUsable = scan;
    m_ui->buttonScanBarcode->setEnabled(scan);
  }
  // When the frame cannot begin, nothing is drawn and endFrame is not called. The button states
  // above have been brought up to date all the same.
  if (!device.beginFrame()) return;
  // Repeated here although the probe does it too, so that a frame drawn without a probe also uses
  // the present controls.
  applyControls();
  m_display->render(device);
  device.endFrame();
}

void DisplayWidget::applyControls() {
  Display* d = m_display;
  d->pixelRatio = m_glWidget ? (float)m_glWidget->widgetPixelRatio() : 1.0f;
  d->liveviewOpacity = m_transparency->value();
  d->liveviewBrightness = m_brightness->value();
  d->showGrid = m_ui->buttonGrid->isChecked();
  d->showLabels = m_ui->buttonLabels->isChecked();
  // The cell outlines have no button of their own and follow the labels.
  d->showCellOutlines = d->showLabels;
  d->showHighlights = m_ui->buttonHighlights->isChecked();
  d->showHistogram = m_ui->buttonHistogram->isChecked();
  d->showBackground = m_backgroundCheck->isChecked();
  const QVariant mode = m_ui->comboMode->currentData();
  d->displayMode = mode.isValid() ? mode.value<displaymode_t>() : DISPLAYMODE_RecentPhoto;
  // The camera box counts only in fixed-camera mode. In other modes the camera is null even if the
  // hidden box still has a selection.
  d->currentCamera = d->displayMode == DISPLAYMODE_FixedCamera
                         ? m_ui->comboCamera->currentData(Qt::UserRole).value<weftcamera_t*>()
                         : nullptr;
}

// Pan and zoom exclude each other. The handlers are connected to clicked, which setChecked does
// not emit, so unchecking the other button does not run its handler and undo the mode set here.
void DisplayWidget::handleEnablePan() {
  m_ui->buttonZoom->setChecked(false);
  m_inputHandler->setDefaultMouseMode(MOUSE_MODE_Pan);
}

void DisplayWidget::handleEnableZoom() {
  m_ui->buttonPan->setChecked(false);
  m_inputHandler->setDefaultMouseMode(MOUSE_MODE_Zoom);
}

void DisplayWidget::handleDisplayFit() { m_display->fitView(); }

void DisplayWidget::handleDisplayScale() { m_display->scaleOneToOne(); }

void DisplayWidget::handleDisplayFlip() { m_display->flip = !m_display->flip; }

void DisplayWidget::handleDisplayRotateLeft() {
  m_display->orientation = orientation_rotate_left(m_display->orientation);
}

void DisplayWidget::handleDisplayRotateRight() {
  m_display->orientation = orientation_rotate_right(m_display->orientation);
}

void DisplayWidget::handleEnableBackground(bool isEnabled) {
  if (!isEnabled) return;
  const image_t* image = m_display->backgroundImage;
  // The dialog opens only when there is no image yet or its file has gone; otherwise ticking the
  // box simply shows the image already chosen.
  if (!image || !file_exists(image->path)) handleSelectBackground();
}

QString DisplayWidget::chooseBackgroundFile(const QString& startFolder) {
  return QFileDialog::getOpenFileName(this, "Select Background", startFolder, "All Files (*.*)");
}

// The dialog starts at the present background if its file exists, otherwise at the photo path from
// the options, and with an empty start if there are no options either. A cancelled dialog changes
// neither the image nor the check box.
void DisplayWidget::handleSelectBackground() {
  string_t current;
  string_init(&current);
  // The working directory is saved and put back at the end because a native file dialog can change
  // it for the whole process.
  dir_get_current(&current);
  QString start;
  const image_t* image = m_display->backgroundImage;
  if (image && file_exists(image->path)) {
    start = QString::fromUtf8(image->path.text, (int)image->path.length);
  } else if (const options_t* o = app_options()) {
    start = QString::fromUtf8(o->photoPath.text, (int)o->photoPath.length);
  }
  const QString chosen = chooseBackgroundFile(start);
  if (!chosen.isEmpty()) {
    // Held in a local because the strview_t below only points into its bytes, which must last
    // until the call returns.
    const QByteArray path = chosen.toUtf8();
    m_display->handleSetBackground(strview_t{path.constData(), (uint64_t)path.size()});
    // Signals are blocked because ticking the box would otherwise run handleEnableBackground,
    // which can open the dialog again. The earlier blocking state is restored, not simply switched
    // off.
    const bool blocked = m_backgroundCheck->blockSignals(true);
    m_backgroundCheck->setChecked(true);
    m_backgroundCheck->blockSignals(blocked);
  }
  dir_set_current(current);
  string_free(&current);
}

// Shows the photo without leaving a camera mode that already fits it. With the box fixed on one
// camera, a photo from that camera keeps the mode, while a photo from another camera, or with
// none, switches to the first mode in the list. A null photo or one that is not an image is
// ignored.
void DisplayWidget::handleViewPhoto(weftphoto_t* photo) {
  if (!photo || !photo->is_image) return;
  const QVariant data = m_ui->comboMode->currentData();
  const displaymode_t mode = data.isValid() ? data.value<displaymode_t>() : DISPLAYMODE_RecentPhoto;
  const Actions* actions = m_display->context().actions;
  const weftcamera_t* active =
      actions ? static_cast<const weftcamera_t*>(const_cast<Actions*>(actions)->cameraSelection()->record) : nullptr;
  // Both cases require a camera on the photo; otherwise a photo without one would match a null
  // active or current camera. currentCamera is the value from the last applyControls.
  const bool keep = (mode == DISPLAYMODE_ActiveCamera && photo->camera && photo->camera == active) ||
                    (mode == DISPLAYMODE_FixedCamera && photo->camera && photo->camera == m_display->currentCamera);
  if (!keep) m_ui->comboMode->setCurrentIndex(0);
  m_display->handleViewPhoto(photo);
}

void DisplayWidget::handleDisplayMode(int index) {
  const QVariant data = m_ui->comboMode->itemData(index);
  // An index of -1, meaning no selection, gives invalid data, and the camera box is then hidden.
  const bool fixed = data.isValid() && data.value<displaymode_t>() == DISPLAYMODE_FixedCamera;
  m_ui->comboCamera->setVisible(fixed);
}

void DisplayWidget::handleScanBarcode() {
  display_image_scanner_fn scan = display_image_scanner();
  TextureGrid* image = m_display->imageForScan();
  // Does nothing without a scanner or without an image to scan.
  if (scan && image) scan(&image->view);
}

void DisplayWidget::keyPressEvent(QKeyEvent* event) {
  m_inputHandler->handleKeyPress(event);
  // The event is marked as not accepted after the input handler has seen it, so Qt passes it on to
  // the parent widget and keys used there still work.
  event->ignore();
  QWidget::keyPressEvent(event);
}

void DisplayWidget::keyReleaseEvent(QKeyEvent* event) {
  m_inputHandler->handleKeyRelease(event);
  event->ignore();
  QWidget::keyReleaseEvent(event);
}

}  // namespace tethra
}  // namespace vekt
