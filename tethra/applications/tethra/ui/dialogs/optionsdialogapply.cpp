/*
 * Moves the options between the options record and the widgets. load() fills the widgets when the
 * dialog is shown, and applyOptions, behind both OK and Apply, goes the other way. It first runs
 * the checks that can refuse, then carries out a staged reset, copies the widgets over the record,
 * saves it and publishes it to weft. An option with a widget therefore needs a line in both
 * directions, or it is shown but not stored, or stored without having been loaded.
 */
#include "tethra/ui/dialogs/optionsdialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QSpinBox>

#include "common/src/application.h"
#include "common/src/prompter.h"
#include "common/src/qtconvert.h"
#include "tethra/logic/appoptions.h"
#include "tethra/logic/cameradrivers.h"
#include "tethra/logic/options.h"
#include "ui_optionsdialog.h"
#include "vekt/core/log.h"
#include "vekt/weft/weftkey.h"

namespace vekt {
namespace tethra {

namespace {

// The item whose text is the option's exactly; none when no item is.
void select_text(QComboBox* combo, strview_t text) {
  // findText gives -1 for an unknown text, and setting that index clears the selection; take_text
  // then leaves the option as it is.
  combo->setCurrentIndex(combo->findText(qstring_from_string(text), Qt::MatchExactly | Qt::MatchCaseSensitive));
}

// A combo with no item selected keeps the option's text: an empty text
// would be no valid setting at all.
void take_text(string_t* option, const QComboBox* combo) {
  if (combo->currentIndex() >= 0) string_from_qstring(option, combo->currentText());
}

}  // namespace

void OptionsDialog::load(const options_t& o) {
  Ui::OptionsDialog* ui = m_ui;
  // The samples are taken before the expression is set below, because setText can fire textChanged
  // and so refresh the preview, which should show this record's values.
  string_assign(&m_sampleUnique, o.uniqueTag);
  string_assign(&m_sampleBarcode, o.barcode);
  m_sampleSequence = o.sequenceNum;
  m_sampleBatch = o.batchNum;
  // Needed before handleNetworkDiscoveryMode runs below: with no matching item, the mode is parsed
  // from this text.
  string_assign(&m_keptDiscoveryMode, o.networkDiscoveryMode);

  // A spin box clamps to its own range, so a value outside it is shown, and later applied, as the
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
  // Turns on one of the two buttons rather than setting check_useCustomEditor from the flag,
  // because Qt ignores setChecked(false) on the checked button of an exclusive group.
  if (o.useCustomEditor)
    ui->check_useCustomEditor->setChecked(true);
  else
    ui->radioEditorDefault->setChecked(true);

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

  // Called directly as well, because textChanged stays silent when the loaded text equals what the
  // field already held, although the samples may have changed.
  handleFilenameExpression(ui->text_filenameExpression->text());
  handleFilenameValidation(ui->text_filenameValidation->text());

  ui->labelPresetPhotoPath->setText(QStringLiteral("-"));
  ui->labelPresetFilenameExpression->setText(QStringLiteral("-"));
  // Rebuilt at each load in the order of o.presets, so that row and preset index agree.
  ui->listPresets->clear();
  for (uint64_t i = 0; i < o.presets.count; ++i) ui->listPresets->addItem(qstring_from_string(o.presets.data[i].name));
}

// The result can be dropped, as the dialog stays open whether or not the options were applied.
void OptionsDialog::handleApply() { applyOptions(); }

// Returns true once the options are written and saved; false means that nothing in the record was
// changed, and accept() then keeps the dialog open.
bool OptionsDialog::applyOptions() {
  Application* app = Application::instance();
  if (!app) return false;
  options_t& o = *app_options();
  // Both checks come before the first write. confirmExposedApi also needs the record as it was, to
  // tell a new endpoint from one already in use.
  if (!refuseInvalid() || !confirmExposedApi(o)) return false;
  Ui::OptionsDialog* ui = m_ui;

  // A staged reset becomes real only now, under what the widgets show.
  if (m_resetPending) {
    // The reset has to come before the copying, or it would wipe out what the user set. Options
    // without a widget keep their defaults from here, and so does an option whose combo has no
    // item selected.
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
  takeNetworkKey(&o.networkKey);
  string_from_qstring(&o.productName, ui->text_productName->text());
  string_from_qstring(&o.apiServerEndpoint, ui->text_apiServerEndpoint->text());
  string_from_qstring(&o.apiPublisherEndpoint, ui->text_apiPublisherEndpoint->text());
  take_text(&o.defaultStorage, ui->combo_defaultStorage);
  take_text(&o.defaultFocusMode, ui->combo_defaultFocusMode);
  take_text(&o.defaultDisplayMode, ui->combo_defaultDisplayMode);
  take_text(&o.networkDiscoveryMode, ui->combo_networkDiscoveryMode);
  string_from_qstring_path(&o.photoPath, ui->text_photoPath->text());
  string_from_qstring_path(&o.liveviewPath, ui->text_liveviewPath->text());
  filename_set_qstring(&o.productLogo, ui->text_productLogo->text());
  // Trimmed, so that spaces pasted around an address do not become part of it.
  string_from_qstring(&o.versionFileUrl, ui->text_versionFileUrl->text().trimmed());
  string_from_qstring(&o.logUploadUrl, ui->text_logUploadUrl->text().trimmed());

  // The counterpart of the table in load(), with three more entries: the editor choice and the two
  // camera drivers, which load() sets outside its table.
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
  // Cleared after use, so a later Apply in the same showing does not set the preset index again.
  m_stagedPreset = -1;

  options_save(&o, app->optionsFile());
  options_publish_weftoptions(&o);

  // Against the choice this run's drivers came from, not the drivers
  // themselves: after "-d" they are off whatever the options say.
  if (!restartNoticeShown && (o.supportCanonEOS != logic_driver_chosen_at_start(CAMERA_DRIVER_CanonEos) ||
                              o.supportPTP != logic_driver_chosen_at_start(CAMERA_DRIVER_PortableDevice))) {
    restartNoticeShown = true;
    // The product name has been written by now, so the notice carries the new one.
    const QByteArray name = qstring_from_string(o.productName).toUtf8();
    prompt_message(this, QMessageBox::Warning, QString::asprintf("%s Restart Required", name.constData()),
                   QString::asprintf("%s must be restarted for these changes to take effect.", name.constData()),
                   QMessageBox::Ok, QMessageBox::Ok);
  }
  return true;
}

// The field holds either the stored form put there by load() or a newly typed key, and comparing
// it with `key` tells which.
void OptionsDialog::takeNetworkKey(string_t* key) {
  const QByteArray typed = m_ui->text_networkKey->text().toUtf8();
  strview_t text{typed.constData(), (uint64_t)typed.size()};
  // Without this return, an untouched field would send the stored form through weft_key_store as
  // if it had been typed, and so change the key at each Apply.
  if (strview_equal(text, *key)) return;
  if (!weft_key_store(text, key)) log_text(LOG_LEVEL_ERROR, LOG_CAT_APP, "The network key could not be stored");
  // What was typed is the secret itself: it is not left in the field.
  m_ui->text_networkKey->setText(qstring_from_string(*key));
}

}  // namespace tethra
}  // namespace vekt
