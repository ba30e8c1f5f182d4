/*
 * Builds the options dialog, sizes it to its tabs and handles the browse buttons and the widgets
 * that enable others. The constructor fills the combos, connects the signals and wraps the tab
 * pages in scroll areas; show() then loads the current options into the widgets, opens the window
 * and fits it to the screen. From there edits stay in the widgets until OK or Apply calls
 * applyOptions. The browse handlers share CurrentFolderKept, so a file dialog leaves the process's
 * current folder as it was.
 */
#include "tethra/ui/dialogs/optionsdialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QTabWidget>
#include <QVBoxLayout>

#include <string>

#include "common/src/application.h"
#include "common/src/qtconvert.h"
#include "common/src/stylesheet.h"
#include "tethra/logic/appoptions.h"
#include "tethra/logic/optionmodes.h"
#include "tethra/logic/options.h"
#include "ui_optionsdialog.h"
#include "vekt/core/file.h"

namespace vekt {
namespace tethra {

namespace {

// These texts are also the option values: load() looks for an exact match, and Apply stores the
// selected text. With a changed text here, an option saved under the old one selects no item.
const char* const kStorageItems[] = {"Disk", "Card", "Both", "JPEG"};
const char* const kFocusItems[] = {"Not set", "AF Single", "AF Continuous", "AF Auto", "MF"};

// "<product> Options", UTF-8.
QByteArray dialog_title() {
  const options_t* o = app_options();
  const QByteArray name = o ? qstring_from_string(o->productName).toUtf8() : QByteArray();
  return QByteArray::fromStdString(std::string(name.constData()) + " Options");
}

// A file folder as the file dialogs start in it.
QString folder_of(strview_t path) {
  // Empty when the path has no folder part or the folder does not exist, which tells the caller to
  // start somewhere else.
  filename_t file;
  filename_init(&file);
  filename_set(&file, path);
  QString folder =
      file.directory.length && dir_exists(file.directory) ? qstring_from_string(file.directory) : QString();
  filename_free(&file);
  return folder;
}

// Restores the process's current folder, which the file dialogs may move.
class CurrentFolderKept {
 public:
  // Works by scope: the folder is read here and set again when the object is destroyed, so callers
  // open a block around just the file dialog.
  CurrentFolderKept() {
    string_init(&m_folder);
    dir_get_current(&m_folder);
  }
  ~CurrentFolderKept() {
    dir_set_current(m_folder);
    string_free(&m_folder);
  }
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
  // The strings are initialised before load() assigns to them; the destructor frees them.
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
  for (int32_t mode = 0; mode < DISPLAYMODE_COUNT; ++mode)
    m_ui->combo_defaultDisplayMode->addItem(qstring_from_string(displaymode_name(mode)));
  // The loop needs the discovery modes from MANUAL to MULTICAST to be consecutive values. The mode
  // travels as item data, from which discoveryModeAt reads it back, so it does not depend on the
  // item's position.
  for (int32_t mode = NETWORK_DISCOVERY_MANUAL; mode <= NETWORK_DISCOVERY_MULTICAST; ++mode)
    m_ui->combo_networkDiscoveryMode->addItem(qstring_from_string(network_discovery_name(mode)),
                                              QVariant::fromValue((network_discovery_t)mode));
  m_ui->combo_defaultStorage->setCurrentIndex(0);
  m_ui->combo_defaultFocusMode->setCurrentIndex(0);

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
  // Switching between the two radio buttons can toggle both and run the handler twice. That does
  // no harm, as it reads the button's state and ignores the argument.
  connect(m_ui->check_useCustomEditor, &QRadioButton::toggled, this, &OptionsDialog::handleEditor);
  connect(m_ui->radioEditorDefault, &QRadioButton::toggled, this, &OptionsDialog::handleEditor);
  connect(m_ui->text_filenameExpression, &QLineEdit::textChanged, this, &OptionsDialog::handleFilenameExpression);
  connect(m_ui->text_filenameValidation, &QLineEdit::textChanged, this, &OptionsDialog::handleFilenameValidation);
  connect(m_ui->listPresets, &QListWidget::currentRowChanged, this, &OptionsDialog::handlePresetSelected);
  // activated fires on a user's choice and not when code sets the index, so load() has to call the
  // handler itself.
  connect(m_ui->combo_networkDiscoveryMode, QOverload<int>::of(&QComboBox::activated), this,
          &OptionsDialog::handleNetworkDiscoveryMode);
  connect(m_ui->check_filterBarcodeScanning, &QCheckBox::toggled, m_ui->text_barcodeCameraFilter,
          &QLineEdit::setEnabled);
  connect(m_ui->check_enableNetwork, &QCheckBox::toggled, m_ui->groupNetworkOptions, &QWidget::setEnabled);
  connect(m_ui->check_enableAPI, &QCheckBox::toggled, m_ui->groupAPIOptions, &QWidget::setEnabled);
  m_ui->tabWidget->setCurrentIndex(0);
  // Comes after setupUi, since it moves the layouts that the form has just given the pages.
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
    contents->setLayout(page->layout());  // takes the page's layout and its widgets
    auto* scroller = new QScrollArea(page);
    scroller->setObjectName(page->objectName() + QStringLiteral("Scroll"));
    scroller->setFrameShape(QFrame::NoFrame);
    // Lets the contents grow with the view, so that bars appear just when the page's minimum size
    // does not fit.
    scroller->setWidgetResizable(true);
    scroller->setWidget(contents);
    // Possible only now that the old layout has moved to `contents`: Qt does not accept a second
    // layout on a widget that still has one.
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroller);
  }
}

// Works in two passes: first the width over the pages, then the height, because the height of
// wrapped text depends on the width. The screen's free area limits both at the end, so on a small
// screen the result can be below the opening size.
QSize OptionsDialog::openingSize() {
  // A tab widget sizes itself by its pages' minimum sizes, which leave out
  // the lines a wrapped text needs at the page's width: each page is
  // measured at the width the dialog gives it instead.
  QTabWidget* tabs = m_ui->tabWidget;
  // Looks at direct children alone, so a scroll area deeper inside a page is not taken for the one
  // scrollPages added.
  auto scroller_of = [](QWidget* page) { return page->findChild<QScrollArea*>(QString(), Qt::FindDirectChildrenOnly); };
  // Brings pending layout changes into effect, as the sizes read below must be the real ones.
  layout()->activate();
  QScrollArea* current = scroller_of(tabs->currentWidget());
  if (!current) return size();
  // With no screen known, an area of 65536 by 65536 stands for no practical limit.
  const QRect available = screen() ? screen()->availableGeometry() : QRect(0, 0, 1 << 16, 1 << 16);
  // The free area less the window frame, as resize() sets the size without the frame. A free
  // height of 1040 with 31 for the frame leaves 1009.
  const QSize room = available.size() - (frameGeometry().size() - geometry().size());
  // What the dialog adds around a page's view: the same for every page.
  const QSize chrome = size() - current->viewport()->size();
  int width = qMax(kOpeningWidth, minimumSizeHint().width());
  for (int i = 0; i < tabs->count(); ++i)
    if (QScrollArea* scroller = scroller_of(tabs->widget(i)))
      if (QWidget* contents = scroller->widget())
        width = qMax(width, contents->minimumSizeHint().width() + chrome.width());
  width = qMin(width, room.width());
  int height = kOpeningHeight;
  for (int i = 0; i < tabs->count(); ++i) {
    QScrollArea* scroller = scroller_of(tabs->widget(i));
    QWidget* contents = scroller ? scroller->widget() : nullptr;
    if (!contents || !contents->layout()) continue;
    QLayout* pageLayout = contents->layout();
    const int viewportWidth = width - chrome.width();
    const int needed = pageLayout->hasHeightForWidth() ? pageLayout->totalHeightForWidth(viewportWidth)
                                                       : pageLayout->totalMinimumSize().height();
    // For example, with 104 of chrome, a page that needs 600 and has a minimum of 560 gives 600 +
    // 104 = 704, more than the opening 584. With a room of 1009 the dialog becomes 704 high; with
    // a room of 680 it stays at 680 and the page scrolls.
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

// Starts each showing afresh: a reset or preset left unapplied last time is dropped and the
// restart notice may appear again. The size is measured after QDialog::show, when the window has
// its frame and the current page is laid out.
void OptionsDialog::show() {
  restartNoticeShown = false;
  m_resetPending = false;
  m_stagedPreset = -1;
  if (const options_t* o = app_options()) load(*o);
  QDialog::show();
  const QSize size = openingSize();
  resize(size);
  fit_on_screen(this);
}

// Stays open when the options are refused, so the user can correct the field.
void OptionsDialog::accept() {
  if (applyOptions()) QDialog::accept();
}

// A negative index means that no item matched the loaded text; the text itself then decides. An
// item without a mode as its data gives 0.
int32_t OptionsDialog::discoveryModeAt(int index) const {
  if (index < 0) return network_discovery_parse(m_keptDiscoveryMode);
  const QVariant data = m_ui->combo_networkDiscoveryMode->itemData(index);
  return data.canConvert<network_discovery_t>() ? (int32_t)data.value<network_discovery_t>() : 0;
}

QString OptionsDialog::chooseDirectory(const QString& title, const QString& start) {
  return QFileDialog::getExistingDirectory(this, title, start,
                                           QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
}

QString OptionsDialog::chooseFile(const QString& title, const QString& start, const QString& filter) {
  return QFileDialog::getOpenFileName(this, title, start, filter);
}

// `field` has to be a QLineEdit, since the cast is not checked. A cancelled dialog returns an
// empty path and leaves the field alone.
void OptionsDialog::browseFolder(QWidget* field, const QString& title) {
  QLineEdit* edit = static_cast<QLineEdit*>(field);
  QString chosen;
  {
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
  const options_t* o = app_options();
  // Starts in the folder of the editor now in the options, not the one typed in the field, and
  // falls back to the system's program folder.
  QString start = o ? folder_of(o->customEditor) : QString();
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
  filename_t file;
  filename_init(&file);
  filename_set_qstring(&file, chosen);
  // Shows the path as filename_t holds it, not the raw text from the file dialog.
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

void OptionsDialog::handleEditor(bool) {
  const bool custom = m_ui->check_useCustomEditor->isChecked();
  m_ui->text_customEditor->setEnabled(custom);
  m_ui->buttonBrowseCustomEditor->setEnabled(custom);
}

// Takes effect at once, without waiting for Apply.
void OptionsDialog::handleReloadStyleSheet() { stylesheet_apply(); }

// The group address matters for multicast alone, so its field and label are disabled in the other
// modes. load() may pass -1 here, which discoveryModeAt resolves from the kept text.
void OptionsDialog::handleNetworkDiscoveryMode(int index) {
  const bool multicast = discoveryModeAt(index) == NETWORK_DISCOVERY_MULTICAST;
  m_ui->text_networkMulticastGroup->setEnabled(multicast);
  m_ui->labelNetworkMulticastGroup->setEnabled(multicast);
}

}  // namespace tethra
}  // namespace vekt
