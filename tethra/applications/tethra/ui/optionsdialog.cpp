/*
 * Runs the options dialog as a staging area over the application's live options. show() fills the
 * widgets through load(), and Apply or OK goes through applyOptions(), which first checks the
 * input, then writes the widgets back, saves and publishes. Reset and preset activation only
 * change the widgets and leave a mark, m_resetPending or m_stagedPreset, that the next apply
 * consumes. Creating, deleting and renaming presets act on the live options at once. The sample
 * and kept strings are copies taken by load(), which the filename preview and the discovery mode
 * lookup read later.
 */
#include "tethra/ui/optionsdialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QHostAddress>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include <string>

#include "common/src/application.h"
#include "common/src/prompter.h"
#include "common/src/qtconvert.h"
#include "common/src/stylesheet.h"
#include "tethra/logic/actions.h"
#include "tethra/logic/cameradrivers.h"
#include "tethra/logic/optionmodes.h"
#include "tethra/logic/options.h"
#include "tethra/ui/webrequest.h"
#include "ui_optionsdialog.h"
#include "vekt/camera/cameraprocessor.h"
#include "vekt/camera/filenameexpression.h"
#include "vekt/core/file.h"
#include "vekt/core/log.h"
#include "vekt/weft/weftapi.h"
#include "vekt/weft/weftcamera.h"
#include "vekt/weft/weftkey.h"
#include "vekt/weft/weftnames.h"

namespace vekt {
namespace tethra {

namespace {

// These texts are shown and also stored: take_text writes the item's text into the option and
// select_text looks for it again exactly. Changing or translating one would keep already saved
// values from matching.
const char* const kStorageItems[] = {"Disk", "Card", "Both", "JPEG"};
const char* const kFocusItems[] = {"Not set", "AF Single", "AF Continuous", "AF Auto", "MF"};

// "<product> Options", UTF-8.
QByteArray dialog_title() {
  Application* app = Application::instance();
  const QByteArray name = app ? qstring_from_string(app->options().productName).toUtf8() : QByteArray();
  return QByteArray::fromStdString(std::string(name.constData()) + " Options");
}

// The item whose text is the option's exactly; none when no item is.
void select_text(QComboBox* combo, strview_t text) {
  // findText gives -1 when nothing matches, which clears the selection, and take_text then leaves
  // the stored text alone. An unknown value thus survives being loaded and applied.
  combo->setCurrentIndex(combo->findText(qstring_from_string(text), Qt::MatchExactly | Qt::MatchCaseSensitive));
}

// A combo with no item selected keeps the option's text: an empty text
// would be no valid setting at all.
void take_text(string_t* option, const QComboBox* combo) {
  if (combo->currentIndex() >= 0) string_from_qstring(option, combo->currentText());
}

// A file folder as the file dialogs start in it.
QString folder_of(strview_t path) {
  // Returns an empty string when the path has no directory part or the directory does not exist,
  // which lets the caller choose another starting folder.
  filename_t file;
  filename_init(&file);
  filename_set(&file, path);
  QString folder =
      file.directory.length && dir_exists(file.directory) ? qstring_from_string(file.directory) : QString();
  filename_free(&file);
  return folder;
}

// Where each refused field lives, for the message that names it.
QString field_name(const QGroupBox* group, const QLabel* label) {
  // Builds the group title and the label without its colon: group "Network" and label "Port:" give
  // "Network - Port".
  QString name = label->text();
  if (name.endsWith(QLatin1Char(':'))) name.chop(1);
  return group->title() + QStringLiteral(" - ") + name;
}

// QHostAddress also reads IPv6, which has multicast addresses of its own, so the IPv4 test has to
// pass as well. The byte array is a named local because the view only points into it.
bool is_multicast_group(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  QHostAddress address;
  return weft_address_is_ipv4(strview_t{bytes.constData(), (uint64_t)bytes.size()}) && address.setAddress(text) &&
         address.isMulticast();
}

bool is_endpoint(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  // A port of 0 is the parser's answer for text that is not an endpoint, so any other port counts
  // as success.
  return weft_endpoint_port(strview_t{bytes.constData(), (uint64_t)bytes.size()}, strview_empty) != 0;
}

bool is_loopback(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  return api_endpoint_is_loopback(strview_t{bytes.constData(), (uint64_t)bytes.size()});
}

// Restores the process's current folder, which the file dialogs may move.
class CurrentFolderKept {
 public:
  // The folder is read when the guard is built and set again when its scope ends, so a guard has
  // to be created before the file dialog opens.
  CurrentFolderKept() {
    string_init(&m_folder);
    dir_get_current(&m_folder);
  }
  ~CurrentFolderKept() {
    dir_set_current(m_folder);
    string_free(&m_folder);
  }
  // A copy would free the same string twice.
  CurrentFolderKept(const CurrentFolderKept&) = delete;
  CurrentFolderKept& operator=(const CurrentFolderKept&) = delete;

 private:
  string_t m_folder;
};

}  // namespace

OptionsDialog::OptionsDialog(Actions* actions, QWidget* parent)
    : Dialog(parent, dialog_title().constData()),
      m_ui(new Ui::OptionsDialog),
      m_actions(actions) {
  // The strings are initialised before anything can call load() or a preview handler, both of
  // which use them; the destructor frees them.
  string_init(&m_sampleUnique);
  string_init(&m_sampleBarcode);
  string_init(&m_keptDiscoveryMode);
  const QString title = windowTitle();
  m_ui->setupUi(this);
  setWindowTitle(title);  // the title set before the form is built, not the form's
  resize(kOpeningWidth, kOpeningHeight);
  setWindowIcon(QIcon(QStringLiteral(":/icons/normal/clipboard-task.png")));
  setModal(true);
  // These show names and paths from outside: never as rich text.
  for (QLabel* label : {m_ui->labelFilenamePreview, m_ui->labelPresetPhotoPath, m_ui->labelPresetFilenameExpression})
    label->setTextFormat(Qt::PlainText);

  for (const char* item : kStorageItems) m_ui->combo_defaultStorage->addItem(QString::fromUtf8(item));
  for (const char* item : kFocusItems) m_ui->combo_defaultFocusMode->addItem(QString::fromUtf8(item));
  // Built from the name functions that belong to the modes, so that the stored text and the item
  // text come from one source.
  for (int32_t mode = 0; mode < DISPLAYMODE_COUNT; ++mode)
    m_ui->combo_defaultDisplayMode->addItem(qstring_from_string(displaymode_name(mode)));
  // The mode travels as item data beside its text, and discoveryModeAt reads it back from there.
  // The loop relies on the modes from manual to multicast having consecutive values.
  for (int32_t mode = NETWORK_DISCOVERY_MANUAL; mode <= NETWORK_DISCOVERY_MULTICAST; ++mode)
    m_ui->combo_networkDiscoveryMode->addItem(qstring_from_string(network_discovery_name(mode)),
                                              QVariant::fromValue((network_discovery_t)mode));
  m_ui->combo_defaultStorage->setCurrentIndex(0);
  m_ui->combo_defaultFocusMode->setCurrentIndex(0);

  // OK closes the dialog only if applying succeeds; Apply runs the same code and leaves it open.
  connect(m_ui->buttonOK, &QPushButton::clicked, this, &OptionsDialog::accept);
  connect(m_ui->buttonCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(m_ui->buttonApply, &QPushButton::clicked, this, &OptionsDialog::handleApply);
  connect(m_ui->buttonBrowsePhotoPath, &QPushButton::clicked, this, &OptionsDialog::handleBrowsePhotoPath);
  connect(m_ui->buttonBrowseLiveviewPath, &QPushButton::clicked, this, &OptionsDialog::handleBrowseLiveviewPath);
  connect(m_ui->buttonBrowseCustomEditor, &QPushButton::clicked, this, &OptionsDialog::handleBrowseCustomEditor);
  connect(m_ui->buttonBrowseProductLogo, &QPushButton::clicked, this, &OptionsDialog::handleBrowseProductLogo);
  connect(m_ui->buttonResetOptions, &QPushButton::clicked, this, &OptionsDialog::handleReset);
  connect(m_ui->buttonReloadStyleSheet, &QPushButton::clicked, this, &OptionsDialog::handleReloadStyleSheet);
  connect(m_ui->buttonCreatePreset, &QPushButton::clicked, this, &OptionsDialog::handleCreatePreset);
  connect(m_ui->buttonDeletePreset, &QPushButton::clicked, this, &OptionsDialog::handleDeletePreset);
  connect(m_ui->buttonRenamePreset, &QPushButton::clicked, this, &OptionsDialog::handleRenamePreset);
  connect(m_ui->buttonActivatePreset, &QPushButton::clicked, this, &OptionsDialog::handleActivatePreset);
  // Both radio buttons lead to one handler, which therefore runs for the button going off as well
  // as for the one going on.
  connect(m_ui->check_useCustomEditor, &QRadioButton::toggled, this, &OptionsDialog::handleEditor);
  connect(m_ui->radioEditorDefault, &QRadioButton::toggled, this, &OptionsDialog::handleEditor);
  connect(m_ui->text_filenameExpression, &QLineEdit::textChanged, this, &OptionsDialog::handleFilenameExpression);
  connect(m_ui->text_filenameValidation, &QLineEdit::textChanged, this, &OptionsDialog::handleFilenameValidation);
  connect(m_ui->listPresets, &QListWidget::currentRowChanged, this, &OptionsDialog::handlePresetSelected);
  // The activated signal comes only from a choice by the user, not from setCurrentIndex, so load()
  // calls the handler itself.
  connect(m_ui->combo_networkDiscoveryMode, QOverload<int>::of(&QComboBox::activated), this,
          &OptionsDialog::handleNetworkDiscoveryMode);
  connect(m_ui->check_filterBarcodeScanning, &QCheckBox::toggled, m_ui->text_barcodeCameraFilter,
          &QLineEdit::setEnabled);
  // The groups follow their check boxes straight away, before anything is applied.
  connect(m_ui->check_enableNetwork, &QCheckBox::toggled, m_ui->groupNetworkOptions, &QWidget::setEnabled);
  connect(m_ui->check_enableAPI, &QCheckBox::toggled, m_ui->groupAPIOptions, &QWidget::setEnabled);
  m_ui->tabWidget->setCurrentIndex(0);
  // Has to follow setupUi, since it moves the layouts the form has built. The widgets stay the
  // same objects, so the pointers in m_ui and the connections made above still hold.
  scrollPages();
}

// Each tab's page scrolls, so that on a screen too low for the tallest page
// nothing is out of reach; show() opens the dialog large enough that no
// page needs to where the screen allows it.
void OptionsDialog::scrollPages() {
  QTabWidget* tabs = m_ui->tabWidget;
  for (int i = 0; i < tabs->count(); ++i) {
    QWidget* page = tabs->widget(i);
    auto* contents = new QWidget();
    contents->setObjectName(page->objectName() + QStringLiteral("Contents"));
    // The page must lose its old layout before it gets the new one below, because Qt refuses a
    // second layout on a widget that already has one.
    contents->setLayout(page->layout());  // takes the page's layout and its widgets
    auto* scroller = new QScrollArea(page);
    scroller->setObjectName(page->objectName() + QStringLiteral("Scroll"));
    scroller->setFrameShape(QFrame::NoFrame);
    // Lets the contents grow with the view; scroll bars appear only when the view is smaller than
    // the contents' minimum size.
    scroller->setWidgetResizable(true);
    scroller->setWidget(contents);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroller);
  }
}

// Works in two passes, as the height of wrapped text depends on the final width. Say the dialog
// adds 40 by 120 around a page. A page at least 700 wide asks for a dialog 740 wide; if that is
// the widest and fits the screen, pages are measured at 740 - 40 = 700. One needing 900 in height
// there asks for 1020. Each result is at least the opening size, then cut to the room on the
// screen.
QSize OptionsDialog::openingSize() {
  // A tab widget sizes itself by its pages' minimum sizes, which leave out
  // the lines a wrapped text needs at the page's width: each page is
  // measured at the width the dialog gives it instead.
  QTabWidget* tabs = m_ui->tabWidget;
  // Looks at direct children only, so a scroll area nested deeper in a page's own contents is not
  // mistaken for the one scrollPages added.
  auto scroller_of = [](QWidget* page) { return page->findChild<QScrollArea*>(QString(), Qt::FindDirectChildrenOnly); };
  // Brings the layout up to date first, since the sizes read below are taken from widgets as they
  // are laid out now.
  layout()->activate();
  QScrollArea* current = scroller_of(tabs->currentWidget());
  if (!current) return size();
  // Without a screen the limit becomes 65536 by 65536, which in effect means none.
  const QRect available = screen() ? screen()->availableGeometry() : QRect(0, 0, 1 << 16, 1 << 16);
  // The window frame and title bar take up screen space too, but resize() sets the size without
  // them, so they are taken off here.
  const QSize room = available.size() - (frameGeometry().size() - geometry().size());
  // What the dialog adds around a page's view: the same for every page.
  const QSize chrome = size() - current->viewport()->size();
  int width = qMax(kOpeningWidth, minimumSizeHint().width());
  for (int i = 0; i < tabs->count(); ++i)
    if (QScrollArea* scroller = scroller_of(tabs->widget(i)))
      if (QWidget* contents = scroller->widget())
        width = qMax(width, contents->minimumSizeHint().width() + chrome.width());
  // Capped before the heights are worked out: on a narrow screen the text wraps more and the pages
  // become taller.
  width = qMin(width, room.width());
  int height = kOpeningHeight;
  for (int i = 0; i < tabs->count(); ++i) {
    QScrollArea* scroller = scroller_of(tabs->widget(i));
    QWidget* contents = scroller ? scroller->widget() : nullptr;
    if (!contents || !contents->layout()) continue;
    QLayout* pageLayout = contents->layout();
    const int viewportWidth = width - chrome.width();
    // A layout without height-for-width needs the same height at any width, so its plain minimum
    // will do.
    const int needed = pageLayout->hasHeightForWidth() ? pageLayout->totalHeightForWidth(viewportWidth)
                                                       : pageLayout->totalMinimumSize().height();
    height = qMax(height, qMax(needed, contents->minimumSizeHint().height()) + chrome.height());
  }
  return QSize(width, qMin(height, room.height()));
}

OptionsDialog::~OptionsDialog() {
  string_free(&m_sampleUnique);
  string_free(&m_sampleBarcode);
  string_free(&m_keptDiscoveryMode);
  delete m_ui;
}

// Starts each opening afresh: a reset or a preset staged before an earlier Cancel is dropped, and
// the fields are loaded from the live options again. The size is worked out after QDialog::show(),
// when the window has its frame and its pages are laid out.
void OptionsDialog::show() {
  restartNoticeShown = false;
  m_resetPending = false;
  m_stagedPreset = -1;
  if (Application* app = Application::instance()) load(app->options());
  QDialog::show();
  const QSize size = openingSize();
  resize(size);
  // Within the screen's free area.
  if (const QScreen* where = screen()) {
    const QRect available = where->availableGeometry();
    QRect frame = frameGeometry();
    // QRect::right() is the last pixel inside, hence the + 1. On an area from 0 to 1919 a frame
    // 800 wide may start at 1120 at most, so one at 1300 moves there. The outer qMax wins if the
    // frame is wider than the area, which keeps its left edge in view.
    const int x = qMax(available.left(), qMin(frame.left(), available.right() - frame.width() + 1));
    const int y = qMax(available.top(), qMin(frame.top(), available.bottom() - frame.height() + 1));
    if (x != frame.left() || y != frame.top()) move(x, y);
  }
}

void OptionsDialog::accept() {
  // A refused field or a declined warning leaves the dialog open with the input as it was.
  if (applyOptions()) QDialog::accept();
}

// Fills the widgets from any set of options, the live ones in show() or temporary defaults in
// handleReset(), and changes no options itself. What is needed after the call is copied, so the
// caller may release its set straight away.
void OptionsDialog::load(const options_t& o) {
  Ui::OptionsDialog* ui = m_ui;
  // Copied before the fields are filled, because setting the expression text fires the preview
  // handler, which reads these samples.
  string_assign(&m_sampleUnique, o.uniqueTag);
  string_assign(&m_sampleBarcode, o.barcode);
  m_sampleSequence = o.sequenceNum;
  m_sampleBatch = o.batchNum;
  // Kept for the case where no combo item matches; discoveryModeAt then parses this text instead.
  string_assign(&m_keptDiscoveryMode, o.networkDiscoveryMode);

  // A spin box clamps to its range, so an option outside it is shown, and later applied, as the
  // nearest limit.
  ui->spin_liveviewDataLimit->setValue(o.liveviewDataLimit);
  ui->spin_networkPort->setValue(o.networkPort);
  ui->spin_networkMaxTransfers->setValue(o.networkMaxTransfers);

  ui->text_photoPath->setText(qstring_from_string(o.photoPath));
  ui->text_liveviewPath->setText(qstring_from_string(o.liveviewPath));
  ui->text_filenameExpression->setText(qstring_from_string(o.filenameExpression));
  ui->text_filenameValidation->setText(qstring_from_string(o.filenameValidation));
  ui->text_applicationName->setText(qstring_from_string(o.applicationName));
  ui->text_barcodeCameraFilter->setText(qstring_from_string(o.barcodeCameraFilter));
  ui->text_customEditor->setText(qstring_from_string(o.customEditor));
  ui->text_networkMulticastGroup->setText(qstring_from_string(o.networkMulticastGroup));
  // Shown only as dots: what is there is the key's stored form, never what
  // was typed, and a password field gives no copy of it.
  ui->text_networkKey->setText(qstring_from_string(o.networkKey));
  ui->text_productName->setText(qstring_from_string(o.productName));
  ui->text_productLogo->setText(qstring_from_string(o.productLogo.full));
  ui->text_versionFileUrl->setText(qstring_from_string(o.versionFileUrl));
  ui->text_logUploadUrl->setText(qstring_from_string(o.logUploadUrl));
  ui->text_apiServerEndpoint->setText(qstring_from_string(o.apiServerEndpoint));
  ui->text_apiPublisherEndpoint->setText(qstring_from_string(o.apiPublisherEndpoint));

  // applyOptions holds the matching table for the way back. A new flag has to go into both, or it
  // is either shown and not stored or overwritten with a state that was never loaded.
  const struct {
    QAbstractButton* box;
    bool value;
  } flags[] = {
      {ui->check_generateFilename, o.generateFilename},
      {ui->check_wakeScreenSaver, o.wakeScreenSaver},
      {ui->check_showMismatchWarning, o.showMismatchWarning},
      {ui->check_showCameraLostPopup, o.showCameraLostPopup},
      {ui->check_drawProfile, o.drawProfile},
      {ui->check_drawDiagnostics, o.drawDiagnostics},
      {ui->check_autoLoadScript, o.autoLoadScript},
      {ui->check_autoConnect, o.autoConnect},
      {ui->check_autoSynchroniseTime, o.autoSynchroniseTime},
      {ui->check_autoScanBarcode, o.autoScanBarcode},
      {ui->check_filterBarcodeScanning, o.filterBarcodeScanning},
      {ui->check_resetSequenceNum, o.resetSequenceNum},
      {ui->check_resetSequenceNumOnEdit, o.resetSequenceNumOnEdit},
      {ui->check_resetBatchNum, o.resetBatchNum},
      {ui->check_resetBatchNumOnEdit, o.resetBatchNumOnEdit},
      {ui->check_scanSequenceNum, o.scanSequenceNum},
      {ui->check_scanBatchNum, o.scanBatchNum},
      {ui->check_enableNetwork, o.enableNetwork},
      {ui->check_enableAPI, o.enableAPI},
  };
  for (const auto& flag : flags) flag.box->setChecked(flag.value);
  // The radio button that should be on is checked, rather than the other one unchecked: in an
  // exclusive group, unchecking the active button does not move the choice to its neighbour.
  if (o.useCustomEditor)
    ui->check_useCustomEditor->setChecked(true);
  else
    ui->radioEditorDefault->setChecked(true);

  // No selection is left where the stored text matches no item, and applying then keeps that text.
  select_text(ui->combo_defaultStorage, o.defaultStorage);
  select_text(ui->combo_defaultFocusMode, o.defaultFocusMode);
  select_text(ui->combo_defaultDisplayMode, o.defaultDisplayMode);
  select_text(ui->combo_networkDiscoveryMode, o.networkDiscoveryMode);

  // The toggled signals fire only on a change: the states are set here too.
  ui->groupNetworkOptions->setEnabled(o.enableNetwork);
  ui->groupAPIOptions->setEnabled(o.enableAPI);
  ui->text_barcodeCameraFilter->setEnabled(ui->check_filterBarcodeScanning->isChecked());
  handleEditor(ui->check_useCustomEditor->isChecked());
  handleNetworkDiscoveryMode(ui->combo_networkDiscoveryMode->currentIndex());

  ui->checkboxCanonEOS->setChecked(o.supportCanonEOS);
  ui->checkboxPTP->setChecked(o.supportPTP);

  // Called directly because textChanged stays silent when the text is the same as before. The
  // application name is also filled in after the expression, and the selected camera may have
  // changed since the last opening, so the preview has to be worked out again here.
  handleFilenameExpression(ui->text_filenameExpression->text());
  handleFilenameValidation(ui->text_filenameValidation->text());

  // The details belong to a selected preset, and refilling the list drops the selection.
  ui->labelPresetPhotoPath->setText(QStringLiteral("-"));
  ui->labelPresetFilenameExpression->setText(QStringLiteral("-"));
  ui->listPresets->clear();
  // List rows and preset indexes are the same numbers; the preset handlers rely on this when they
  // pass a row to the options.
  for (uint64_t i = 0; i < o.presets.count; ++i) ui->listPresets->addItem(qstring_from_string(o.presets.data[i].name));
}

void OptionsDialog::handleApply() { applyOptions(); }

// The checks come first and write nothing, so a false return leaves the live options as they were.
// After them the order matters: staged defaults, then widget values on top, then the preset index,
// then saving and publishing the finished set. The result is false as well when there is no
// application object.
bool OptionsDialog::applyOptions() {
  Application* app = Application::instance();
  if (!app) return false;
  options_t& o = app->options();
  if (!refuseInvalid() || !confirmExposedApi(o)) return false;
  Ui::OptionsDialog* ui = m_ui;

  // A staged reset becomes real only now, under what the widgets show.
  if (m_resetPending) {
    // Options without a widget in this dialog get their defaults here. Those with one are
    // overwritten below, so an edit made after pressing Reset still counts.
    options_set_defaults(&o, app->dataFolder());
    m_resetPending = false;
  }

  o.liveviewDataLimit = ui->spin_liveviewDataLimit->value();
  o.networkPort = ui->spin_networkPort->value();
  o.networkMaxTransfers = ui->spin_networkMaxTransfers->value();

  string_from_qstring(&o.filenameExpression, ui->text_filenameExpression->text());
  string_from_qstring(&o.filenameValidation, ui->text_filenameValidation->text());
  string_from_qstring(&o.applicationName, ui->text_applicationName->text());
  string_from_qstring(&o.barcodeCameraFilter, ui->text_barcodeCameraFilter->text());
  string_from_qstring(&o.customEditor, ui->text_customEditor->text());
  string_from_qstring(&o.networkMulticastGroup, ui->text_networkMulticastGroup->text());
  // Not a plain copy like its neighbours: the field may hold either the stored form or a newly
  // typed key.
  takeNetworkKey(&o.networkKey);
  string_from_qstring(&o.productName, ui->text_productName->text());
  string_from_qstring(&o.apiServerEndpoint, ui->text_apiServerEndpoint->text());
  string_from_qstring(&o.apiPublisherEndpoint, ui->text_apiPublisherEndpoint->text());
  // The combos go through take_text so that an empty selection does not erase the stored value.
  take_text(&o.defaultStorage, ui->combo_defaultStorage);
  take_text(&o.defaultFocusMode, ui->combo_defaultFocusMode);
  take_text(&o.defaultDisplayMode, ui->combo_defaultDisplayMode);
  take_text(&o.networkDiscoveryMode, ui->combo_networkDiscoveryMode);
  string_from_qstring_path(&o.photoPath, ui->text_photoPath->text());
  string_from_qstring_path(&o.liveviewPath, ui->text_liveviewPath->text());
  filename_set_qstring(&o.productLogo, ui->text_productLogo->text());
  // Trimmed so that blanks picked up when pasting an address are not stored with it.
  string_from_qstring(&o.versionFileUrl, ui->text_versionFileUrl->text().trimmed());
  string_from_qstring(&o.logUploadUrl, ui->text_logUploadUrl->text().trimmed());

  // The reverse of the table in load(), with pointers so that one loop can write the flags. It
  // also takes the editor choice and the two driver boxes, which load() sets apart from its table.
  const struct {
    const QAbstractButton* box;
    bool* value;
  } flags[] = {
      {ui->check_generateFilename, &o.generateFilename},
      {ui->check_wakeScreenSaver, &o.wakeScreenSaver},
      {ui->check_showMismatchWarning, &o.showMismatchWarning},
      {ui->check_showCameraLostPopup, &o.showCameraLostPopup},
      {ui->check_drawProfile, &o.drawProfile},
      {ui->check_drawDiagnostics, &o.drawDiagnostics},
      {ui->check_autoLoadScript, &o.autoLoadScript},
      {ui->check_autoConnect, &o.autoConnect},
      {ui->check_autoSynchroniseTime, &o.autoSynchroniseTime},
      {ui->check_autoScanBarcode, &o.autoScanBarcode},
      {ui->check_filterBarcodeScanning, &o.filterBarcodeScanning},
      {ui->check_resetSequenceNum, &o.resetSequenceNum},
      {ui->check_resetSequenceNumOnEdit, &o.resetSequenceNumOnEdit},
      {ui->check_resetBatchNum, &o.resetBatchNum},
      {ui->check_resetBatchNumOnEdit, &o.resetBatchNumOnEdit},
      {ui->check_scanSequenceNum, &o.scanSequenceNum},
      {ui->check_scanBatchNum, &o.scanBatchNum},
      {ui->check_enableNetwork, &o.enableNetwork},
      {ui->check_enableAPI, &o.enableAPI},
      {ui->check_useCustomEditor, &o.useCustomEditor},
      {ui->checkboxCanonEOS, &o.supportCanonEOS},
      {ui->checkboxPTP, &o.supportPTP},
  };
  for (const auto& flag : flags) *flag.value = flag.box->isChecked();

  // An activated preset stays the current one when the fields still hold
  // it (the save finds another match, or none, otherwise).
  if (m_stagedPreset >= 0) o.presetIndex = m_stagedPreset;
  // Used up by this apply; a later one without a new activation does not set the index here again.
  m_stagedPreset = -1;

  // Both calls come after the last change to the options, so the file and the weft layer get the
  // same complete set.
  options_save(&o, app->optionsFile());
  options_publish_weftoptions(&o);

  // Against the choice this run's drivers came from, not the drivers
  // themselves: after "-d" they are off whatever the options say.
  if (!restartNoticeShown && (o.supportCanonEOS != logic_driver_chosen_at_start(CAMERA_DRIVER_CanonEos) ||
                              o.supportPTP != logic_driver_chosen_at_start(CAMERA_DRIVER_PortableDevice))) {
    // Set before the message opens. show() clears it, so the notice appears at most once per
    // opening, however often Apply is pressed.
    restartNoticeShown = true;
    // Uses the product name just applied, so a name changed in the same step already appears in
    // the message.
    const QByteArray name = qstring_from_string(o.productName).toUtf8();
    prompt_message(this, QMessageBox::Warning, QString::asprintf("%s Restart Required", name.constData()),
                   QString::asprintf("%s must be restarted for these changes to take effect.", name.constData()),
                   QMessageBox::Ok, QMessageBox::Ok);
  }
  return true;
}

// Climbs from the field through its group box and the scroll area to the tab page, as indexOf
// knows only the pages themselves and gives -1 for everything else. The page is brought forward
// and the field focused before the message opens, so the user returns to the field to be
// corrected.
void OptionsDialog::refuse(QWidget* field, const QString& text) {
  for (QWidget* at = field; at; at = at->parentWidget()) {
    const int tab = m_ui->tabWidget->indexOf(at);
    if (tab >= 0) {
      m_ui->tabWidget->setCurrentIndex(tab);
      break;
    }
  }
  field->setFocus();
  prompt_message(this, QMessageBox::Warning, windowTitle(), text, QMessageBox::Ok, QMessageBox::Ok);
}

// Stops at the first bad field, so the user sees one message at a time. It only reads the widgets
// and the options are untouched, which lets applyOptions give up without undoing anything.
bool OptionsDialog::refuseInvalid() {
  Ui::OptionsDialog* ui = m_ui;
  const QString pattern = ui->text_filenameValidation->text();
  const QByteArray patternBytes = pattern.toUtf8();
  // The same test as the status label in handleFilenameValidation, so a pattern shown there as
  // invalid is refused here too.
  if (!CameraProcessor::validationCompiles(strview_t{patternBytes.constData(), (uint64_t)patternBytes.size()})) {
    refuse(ui->text_filenameValidation, QStringLiteral("%1: \"%2\" is not a valid regular expression.")
                                            .arg(field_name(ui->groupBox_13, ui->label_32), pattern));
    return false;
  }
  // Empty is no address at all: the update check and the upload then say so.
  const struct {
    QLineEdit* field;
    QLabel* label;
  } addresses[] = {{ui->text_versionFileUrl, ui->labelVersionFileUrl}, {ui->text_logUploadUrl, ui->labelLogUploadUrl}};
  for (const auto& address : addresses) {
    const QByteArray text = address.field->text().toUtf8();
    // Needed only as the parser's output; the verdict is all that counts here.
    QUrl url;
    if (web_address_parse(strview_t{text.constData(), (uint64_t)text.size()}, &url) != WEB_ADDRESS_INVALID) continue;
    refuse(address.field, QStringLiteral("%1: \"%2\" is not an http or https address.")
                              .arg(field_name(ui->groupSupport, address.label), address.field->text()));
    return false;
  }
  // The spin box can hold 0, which is no usable port, so it is caught here rather than stored.
  if (ui->spin_networkPort->value() == 0) {
    refuse(ui->spin_networkPort, QStringLiteral("%1: the port must be from 1 to 65535.")
                                     .arg(field_name(ui->groupNetwork, ui->label_40)));
    return false;
  }
  // The group and the endpoints count only where they are used.
  const QString group = ui->text_networkMulticastGroup->text();
  // A wrong group left over from earlier use does not block Apply while networking is off or
  // another discovery mode is chosen. discoveryModeAt also covers a combo without a selection.
  if (ui->check_enableNetwork->isChecked() && discoveryModeAt(ui->combo_networkDiscoveryMode->currentIndex()) == NETWORK_DISCOVERY_MULTICAST &&
      !is_multicast_group(group)) {
    refuse(ui->text_networkMulticastGroup,
           QStringLiteral("%1: \"%2\" is not an IPv4 multicast group (224.0.0.0 to 239.255.255.255).")
               .arg(field_name(ui->groupNetwork, ui->labelNetworkMulticastGroup), group));
    return false;
  }
  // With the API off, the endpoints are stored as typed and not checked.
  if (!ui->check_enableAPI->isChecked()) return true;
  const struct {
    QLineEdit* field;
    QLabel* label;
  } endpoints[] = {{ui->text_apiPublisherEndpoint, ui->label_52}, {ui->text_apiServerEndpoint, ui->label_53}};
  for (const auto& endpoint : endpoints) {
    if (is_endpoint(endpoint.field->text())) continue;
    refuse(endpoint.field, QStringLiteral("%1: \"%2\" is not an endpoint of the form tcp://<address>:<port>.")
                               .arg(field_name(ui->groupAPI, endpoint.label), endpoint.field->text()));
    return false;
  }
  return true;
}

// Compares the fields with the options still in force, so it has to run before applyOptions writes
// anything. Afterwards the typed and the applied endpoints would be equal and the question would
// never come up.
bool OptionsDialog::confirmExposedApi(const options_t& o) {
  if (!m_ui->check_enableAPI->isChecked()) return true;
  QStringList exposed;
  const struct {
    const QLineEdit* field;
    // A reference into the live options, valid here because nothing changes them during the check.
    const string_t& applied;
  } endpoints[] = {{m_ui->text_apiPublisherEndpoint, o.apiPublisherEndpoint},
                   {m_ui->text_apiServerEndpoint, o.apiServerEndpoint}};
  for (const auto& endpoint : endpoints) {
    const QString text = endpoint.field->text();
    // Asked once: when the API would newly be open to other machines.
    const bool already = o.enableAPI && text == qstring_from_string(endpoint.applied);
    // If both endpoints reach beyond this machine and only the publisher was edited, the question
    // names the publisher alone. If both are new, they are joined with "and".
    if (!is_loopback(text) && !already) exposed << text;
  }
  if (exposed.isEmpty()) return true;
  const QByteArray name = qstring_from_string(o.productName).toUtf8();
  const QString text =
      QStringLiteral(
          "The external API has no authentication. On %1 it can be reached from other machines, and anyone who "
          "reaches it can control the cameras and the photos.\n\nApply these options anyway?")
          .arg(exposed.join(QStringLiteral(" and ")));
  // Cancel is the default button, so pressing Enter without reading does not open the API.
  return prompt_message(this, QMessageBox::Warning, QString::asprintf("%s Warning", name.constData()), text,
                        QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel) == QMessageBox::Ok;
}

int32_t OptionsDialog::discoveryModeAt(int index) const {
  // Index -1 means the stored text matched no item, so the mode comes from the text that load()
  // kept.
  if (index < 0) return network_discovery_parse(m_keptDiscoveryMode);
  const QVariant data = m_ui->combo_networkDiscoveryMode->itemData(index);
  // An item without a mode value gives 0 instead of a failed conversion.
  return data.canConvert<network_discovery_t>() ? (int32_t)data.value<network_discovery_t>() : 0;
}

// Builds the defaults in a temporary set and shows them, leaving the live options alone, so Cancel
// in the dialog still drops the reset. applyOptions repeats the step on the live options once
// m_resetPending is set.
void OptionsDialog::handleReset() {
  Application* app = Application::instance();
  if (!app) return;
  const QMessageBox::StandardButton answer =
      prompt_message(this, QMessageBox::Warning, tr("Reset All Options"),
                     tr("This will reset all options to their default values."),
                     QMessageBox::Reset | QMessageBox::Cancel, QMessageBox::Cancel);
  if (answer != QMessageBox::Reset) return;
  // The defaults are shown, and become the options only on Apply or OK.
  const options_t& current = app->options();
  options_t defaults;
  options_init(&defaults);
  // These three values are in place when options_set_defaults runs, just as they are when
  // applyOptions runs it on the live options, so both calls start from the same editor, logo and
  // product name.
  string_assign(&defaults.customEditor, current.customEditor);
  filename_set(&defaults.productLogo, current.productLogo.full);
  string_assign(&defaults.productName, current.productName);
  options_set_defaults(&defaults, app->dataFolder());
  load(defaults);
  // Possible right after load(), because the widgets and the members hold their own copies by
  // then.
  options_release(&defaults);
  m_resetPending = true;
  // The fields that an activated preset had filled have just been overwritten, so its index must
  // not be applied with the defaults.
  m_stagedPreset = -1;
}

// Returns an empty string when the user cancels. Links are left unresolved, so the path stays the
// one the user picked.
QString OptionsDialog::chooseDirectory(const QString& title, const QString& start) {
  return QFileDialog::getExistingDirectory(this, title, start,
                                           QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
}

QString OptionsDialog::chooseFile(const QString& title, const QString& start, const QString& filter) {
  return QFileDialog::getOpenFileName(this, title, start, filter);
}

// The cast is unchecked, so callers must pass a QLineEdit. An empty choice means the dialog was
// cancelled and leaves the field as it is.
void OptionsDialog::browseFolder(QWidget* field, const QString& title) {
  QLineEdit* edit = static_cast<QLineEdit*>(field);
  QString chosen;
  {
    // The inner block ends the guard's life as soon as the dialog closes, so the current folder is
    // back before anything else runs.
    CurrentFolderKept kept;
    chosen = chooseDirectory(title, edit->text());
  }
  if (!chosen.isEmpty()) edit->setText(chosen);
}

void OptionsDialog::handleBrowsePhotoPath() {
  browseFolder(m_ui->text_photoPath, tr("Select the folder to use when saving downloaded photos"));
}

void OptionsDialog::handleBrowseLiveviewPath() {
  browseFolder(m_ui->text_liveviewPath, tr("Select the folder to use when recording Liveview frames"));
}

void OptionsDialog::handleBrowseCustomEditor() {
  Application* app = Application::instance();
  // Starts from the editor last applied, not from the text in the field, and falls back to the
  // system's program folder when that gives no existing directory.
  QString start = app ? folder_of(app->options().customEditor) : QString();
  if (start.isEmpty()) {
    string_t programs;
    string_init(&programs);
    dir_get_program_files(&programs);
    start = qstring_from_string(programs);
    string_free(&programs);
  }
  QString chosen;
  {
    CurrentFolderKept kept;
    // Programs here carry no extension, so no extension filter: any file may be the editor.
    chosen = chooseFile(tr("Select the external editor"), start, tr("All Files (*)"));
  }
  if (chosen.isEmpty()) return;
  // Passes the choice through filename_t so that the field shows the path in the form the program
  // keeps, not as the file dialog wrote it.
  filename_t file;
  filename_init(&file);
  filename_set_qstring(&file, chosen);
  m_ui->text_customEditor->setText(qstring_from_string(file.full));
  filename_free(&file);
}

void OptionsDialog::handleBrowseProductLogo() {
  QString chosen;
  {
    CurrentFolderKept kept;
    chosen = chooseFile(tr("Select Product Logo Image"), m_ui->text_productLogo->text(), tr("All Files (*.*)"));
  }
  if (!chosen.isEmpty()) m_ui->text_productLogo->setText(chosen);
}

// Ignores the argument, because the two radio buttons report opposite values for the same switch.
// The state is read from the custom editor button, so both calls end in the same result.
void OptionsDialog::handleEditor(bool) {
  const bool custom = m_ui->check_useCustomEditor->isChecked();
  m_ui->text_customEditor->setEnabled(custom);
  m_ui->buttonBrowseCustomEditor->setEnabled(custom);
}

// Takes effect at once and does not depend on Apply.
void OptionsDialog::handleReloadStyleSheet() { stylesheet_apply(); }

void OptionsDialog::handleFilenameExpression(const QString& text) {
  // The camera layer's own expansion, which cleans every inserted text, so
  // the preview is the name that would really be written.
  const QByteArray expression = text.toUtf8();
  const QByteArray application = m_ui->text_applicationName->text().toUtf8();
  strview_t camera = strview_make("Nikon D7000");
  int32_t cameraNumber = 0;
  const weftselection_t* selection = m_actions ? m_actions->cameraSelection() : nullptr;
  // Only a single selection names one camera; with none or several, the sample name and number 0
  // stay.
  if (selection && selection->kind == WEFT_SELECTION_Single && selection->record) {
    const weftcamera_t* selected = static_cast<const weftcamera_t*>(selection->record);
    // This view points into the camera record, which is fine as it is used only until the
    // expansion below.
    camera = selected->name;
    cameraNumber = (int32_t)selected->header.index;
  }
  string_t name;
  string_init(&name);
  filename_expression_expand(&name, strview_t{expression.constData(), (uint64_t)expression.size()},
                             strview_t{application.constData(), (uint64_t)application.size()},
                             m_sampleUnique.length ? strview_t(m_sampleUnique) : strview_make("unique"),
                             m_sampleBarcode.length ? strview_t(m_sampleBarcode) : strview_make("barcode"), camera,
                             strview_make("DSC_0001.JPG"), strview_make(".jpg"), cameraNumber, m_sampleSequence,
                             m_sampleBatch);
  m_ui->labelFilenamePreview->setText(qstring_from_string(name));
  string_free(&name);
}

// An empty pattern is tested first and means that validation is off, so it is reported as disabled
// and is never given to the compiler.
void OptionsDialog::handleFilenameValidation(const QString& text) {
  const QByteArray pattern = text.toUtf8();
  if (pattern.isEmpty())
    m_ui->labelFilenameValidationStatus->setText(QStringLiteral("Disabled"));
  else if (CameraProcessor::validationCompiles(strview_t{pattern.constData(), (uint64_t)pattern.size()}))
    m_ui->labelFilenameValidationStatus->setText(QStringLiteral("Enabled"));
  else
    m_ui->labelFilenameValidationStatus->setText(QStringLiteral("Invalid regular expression"));
}

void OptionsDialog::handlePresetSelected(int index) {
  Application* app = Application::instance();
  // While a reset is staged, the list was filled from the defaults, so its rows do not index the
  // live presets read below.
  if (!app || m_resetPending) return;
  const options_t& o = app->options();
  // The row is -1 when the list loses its selection, for example when load() clears it.
  if (index < 0 || (uint64_t)index >= o.presets.count) return;
  m_ui->labelPresetPhotoPath->setText(qstring_from_string(o.presets.data[index].photoPath));
  m_ui->labelPresetFilenameExpression->setText(qstring_from_string(o.presets.data[index].filenameExpression));
}

// Cancelling the prompt, leaving the name empty or failing a check ends it with no preset made.
// Otherwise applying comes first, which means that creating a preset also saves the other edits in
// the dialog, and they stay if the user then cancels it.
void OptionsDialog::handleCreatePreset() {
  Application* app = Application::instance();
  if (!app) return;
  QString name;
  if (!prompt_text(this, QStringLiteral("Create Preset"), QStringLiteral("Specify name for new preset:"),
                   QStringLiteral("New Preset"), &name) ||
      name.isEmpty())
    return;
  // The preset is a snapshot of the options: the widgets become them first.
  if (!applyOptions()) return;
  string_t text;
  string_init(&text);
  string_from_qstring(&text, name);
  // Added to the options before the list: selecting the new row below fires handlePresetSelected,
  // which reads the preset at that index.
  options_add_preset(&app->options(), text);
  string_free(&text);
  m_ui->listPresets->addItem(name);
  m_ui->listPresets->setCurrentRow(m_ui->listPresets->count() - 1);
}

// Removes the preset from the live options straight away, so the dialog's Cancel does not bring it
// back.
void OptionsDialog::handleDeletePreset() {
  Application* app = Application::instance();
  const int row = m_ui->listPresets->currentRow();
  if (!app || row < 0) return;
  options_delete_preset(&app->options(), row);
  // takeItem hands the item over to the caller, so it has to be deleted here.
  delete m_ui->listPresets->takeItem(row);
  // Keeps the staged index on the same preset after the rows move up. With 3 staged, deleting row
  // 1 makes it 2, deleting row 3 clears it, and deleting row 5 leaves it at 3.
  if (m_stagedPreset == row)
    m_stagedPreset = -1;
  else if (m_stagedPreset > row)
    --m_stagedPreset;
}

// Works on the live options at once, like deletion. The old name is offered as the starting text,
// and an empty answer changes nothing.
void OptionsDialog::handleRenamePreset() {
  Application* app = Application::instance();
  QListWidgetItem* item = m_ui->listPresets->currentItem();
  if (!app || !item) return;
  QString name;
  if (!prompt_text(this, QStringLiteral("Rename Preset"), QStringLiteral("Specify new name for new preset:"),
                   item->text(), &name) ||
      name.isEmpty())
    return;
  string_t text;
  string_init(&text);
  string_from_qstring(&text, name);
  // The row is looked up from the item and serves as the preset's index; the list text follows
  // only after the options have the new name.
  options_rename_preset(&app->options(), m_ui->listPresets->row(item), text);
  string_free(&text);
  item->setText(name);
}

void OptionsDialog::handleActivatePreset() {
  Application* app = Application::instance();
  const int row = m_ui->listPresets->currentRow();
  if (!app || row < 0 || (uint64_t)row >= app->options().presets.count) return;
  // Into the fields only: Apply or OK makes the preset current.
  const optionspreset_t& preset = app->options().presets.data[row];
  m_ui->text_photoPath->setText(qstring_from_string(preset.photoPath));
  m_ui->text_filenameExpression->setText(qstring_from_string(preset.filenameExpression));
  // Remembered by index, so handleDeletePreset has to correct it when rows move. applyOptions
  // turns it into the current preset.
  m_stagedPreset = row;
}

// Tells a new key from an untouched field by comparing it with the stored form, which is what
// load() put there. Without the early return, each Apply would treat the stored form as a typed
// key and store it again.
void OptionsDialog::takeNetworkKey(string_t* key) {
  const QByteArray typed = m_ui->text_networkKey->text().toUtf8();
  // Views the local byte array, not the field, so it stays valid when the field's text is replaced
  // below.
  strview_t text{typed.constData(), (uint64_t)typed.size()};
  if (strview_equal(text, *key)) return;
  if (!weft_key_store(text, key)) log_text(LOG_LEVEL_ERROR, LOG_CAT_APP, "The network key could not be stored");
  // What was typed is the secret itself: it is not left in the field.
  m_ui->text_networkKey->setText(qstring_from_string(*key));
}

// Also called by load() with the combo's current index, which may be -1; the kept text then
// decides whether the group field is enabled.
void OptionsDialog::handleNetworkDiscoveryMode(int index) {
  const bool multicast = discoveryModeAt(index) == NETWORK_DISCOVERY_MULTICAST;
  m_ui->text_networkMulticastGroup->setEnabled(multicast);
  m_ui->labelNetworkMulticastGroup->setEnabled(multicast);
}

}  // namespace tethra
}  // namespace vekt
