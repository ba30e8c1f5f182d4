/*
 * Handles the reset button and the preset list of the options dialog. Creating, renaming and
 * deleting a preset change the application's options at once, and a list row is used directly as
 * the preset's index, so the list and the presets must stay in the same order. Reset and
 * activation only fill the dialog's fields and record what they did in m_resetPending and
 * m_stagedPreset.
 */
#include "tethra/ui/dialogs/optionsdialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>

#include "common/src/application.h"
#include "common/src/prompter.h"
#include "common/src/qtconvert.h"
#include "tethra/logic/appoptions.h"
#include "tethra/logic/options.h"
#include "ui_optionsdialog.h"

namespace vekt {
namespace tethra {

void OptionsDialog::handleReset() {
  Application* app = Application::instance();
  if (!app) return;
  const QMessageBox::StandardButton answer =
      prompt_message(this, QMessageBox::Warning, tr("Reset All Options"),
                     tr("This will reset all options to their default values."),
                     QMessageBox::Reset | QMessageBox::Cancel, QMessageBox::Cancel);
  if (answer != QMessageBox::Reset) return;
  // The defaults are shown, and become the options only on Apply or OK.
  const options_t& current = *app_options();
  // A scratch set, so the live options stay untouched until the user applies. The custom editor
  // and the product's logo and name are copied in from the current options before
  // options_set_defaults runs.
  options_t defaults;
  options_init(&defaults);
  string_assign(&defaults.customEditor, current.customEditor);
  filename_set(&defaults.productLogo, current.productLogo.full);
  string_assign(&defaults.productName, current.productName);
  options_set_defaults(&defaults, app->dataFolder());
  load(defaults);
  options_release(&defaults);
  m_resetPending = true;
  // A preset staged earlier no longer matches the fields, which now show the defaults.
  m_stagedPreset = -1;
}

void OptionsDialog::handlePresetSelected(int index) {
  Application* app = Application::instance();
  // While a reset is pending the labels are left alone, since the presets read here are those of
  // the live options.
  if (!app || m_resetPending) return;
  const options_t& o = *app_options();
  if (index < 0 || (uint64_t)index >= o.presets.count) return;
  m_ui->labelPresetPhotoPath->setText(qstring_from_string(o.presets.data[index].photoPath));
  m_ui->labelPresetFilenameExpression->setText(qstring_from_string(o.presets.data[index].filenameExpression));
}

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
  options_add_preset(app_options(), text);
  string_free(&text);
  // The item is added last, so its row is count() - 1: with three presets before, the new one is
  // row 3.
  m_ui->listPresets->addItem(name);
  m_ui->listPresets->setCurrentRow(m_ui->listPresets->count() - 1);
}

void OptionsDialog::handleDeletePreset() {
  Application* app = Application::instance();
  const int row = m_ui->listPresets->currentRow();
  if (!app || row < 0) return;
  options_delete_preset(app_options(), row);
  // takeItem hands the item over to the caller, so it has to be deleted here.
  delete m_ui->listPresets->takeItem(row);
  // Rows behind the deleted one move up, and the staged row must follow its preset. With row 3
  // staged, deleting row 1 makes it 2, deleting row 3 clears it, and deleting row 5 changes
  // nothing.
  if (m_stagedPreset == row)
    m_stagedPreset = -1;
  else if (m_stagedPreset > row)
    --m_stagedPreset;
}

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
  // The preset is found by its row and not by its name, so presets that share a name are not
  // confused.
  options_rename_preset(app_options(), m_ui->listPresets->row(item), text);
  string_free(&text);
  item->setText(name);
}

void OptionsDialog::handleActivatePreset() {
  const options_t* o = app_options();
  const int row = m_ui->listPresets->currentRow();
  if (!o || row < 0 || (uint64_t)row >= o->presets.count) return;
  // Into the fields only: Apply or OK makes the preset current.
  const optionspreset_t& preset = o->presets.data[row];
  m_ui->text_photoPath->setText(qstring_from_string(preset.photoPath));
  m_ui->text_filenameExpression->setText(qstring_from_string(preset.filenameExpression));
  m_stagedPreset = row;
}

}  // namespace tethra
}  // namespace vekt
