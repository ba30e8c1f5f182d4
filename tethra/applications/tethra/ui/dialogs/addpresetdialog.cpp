/*
 * Builds a check box and a combo box for each preset setting, fills them from a camera and writes
 * the ticked values into a stored preset. prepare has to run before a showing, as the constructor
 * leaves the combo boxes empty; openForCurrentCamera sees to that. validateName then locks or
 * frees the add button as the name changes, and accept checks the consent to replace and the rows'
 * values before it touches the store. The setting number ties it all together: it indexes the
 * texts, both widget arrays, the grid rows and the preset's settings.
 */
#include "tethra/ui/dialogs/addpresetdialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QIcon>

#include "common/src/prompter.h"
#include "common/src/qtconvert.h"
#include "tethra/logic/actions.h"
#include "ui_addpresetdialog.h"
#include "vekt/weft/weftcamera.h"
#include "vekt/weft/weftselection.h"

namespace vekt {
namespace tethra {

namespace {

// In the order of the CAMERAPRESET_ setting numbers, since the row index picks the text. The macro
// only marks a text for translation; the constructor's tr does the lookup, so the context here
// must stay the class's full name.
const char* const kRowTexts[CAMERAPRESET_SETTING_COUNT] = {
    QT_TRANSLATE_NOOP("vekt::tethra::AddPresetDialog", "Aperture"),
    QT_TRANSLATE_NOOP("vekt::tethra::AddPresetDialog", "Shutter Speed"),
    QT_TRANSLATE_NOOP("vekt::tethra::AddPresetDialog", "ISO"),
    QT_TRANSLATE_NOOP("vekt::tethra::AddPresetDialog", "Exposure +/-"),
    QT_TRANSLATE_NOOP("vekt::tethra::AddPresetDialog", "Quality"),
    QT_TRANSLATE_NOOP("vekt::tethra::AddPresetDialog", "Metering Mode"),
    QT_TRANSLATE_NOOP("vekt::tethra::AddPresetDialog", "White Balance"),
    QT_TRANSLATE_NOOP("vekt::tethra::AddPresetDialog", "Focus Mode"),
    QT_TRANSLATE_NOOP("vekt::tethra::AddPresetDialog", "Drive Mode"),
    QT_TRANSLATE_NOOP("vekt::tethra::AddPresetDialog", "Storage"),
    QT_TRANSLATE_NOOP("vekt::tethra::AddPresetDialog", "Mirror Lockup"),
};

}  // namespace

AddPresetDialog::AddPresetDialog(Actions* actions, QWidget* parent)
    : Dialog(parent, "Add New Camera Preset"), m_ui(new Ui::AddPresetDialog), m_actions(actions) {
  m_ui->setupUi(this);
  setModal(true);
  setWindowIcon(QIcon(QStringLiteral(":/icons/normal/clipboard-task.png")));
  for (int i = 0; i < CAMERAPRESET_SETTING_COUNT; ++i) {
    m_checks[i] = new QCheckBox(tr(kRowTexts[i]), m_ui->groupSettings);
    m_combos[i] = new QComboBox(m_ui->groupSettings);
    m_combos[i]->setEditable(false);
    m_ui->gridSettings->addWidget(m_checks[i], i, 0);
    m_ui->gridSettings->addWidget(m_combos[i], i, 1);
    connect(m_checks[i], &QCheckBox::toggled, m_combos[i], &QComboBox::setEnabled);
    const bool on = i == CAMERAPRESET_Aperture || i == CAMERAPRESET_ShutterSpeed;
    m_checks[i]->setChecked(on);
    // Needed beside the connection: a new check box is already unticked, so setChecked(false)
    // emits no toggled signal and the combo box would stay enabled.
    m_combos[i]->setEnabled(on);
  }
  m_ui->gridSettings->setColumnStretch(1, 1);
  m_ui->checkReplace->hide();
  connect(m_ui->textName, &QLineEdit::textChanged, this, &AddPresetDialog::validateName);
  connect(m_ui->checkReplace, &QCheckBox::toggled, m_ui->buttonAddPreset, &QPushButton::setEnabled);
  connect(m_ui->buttonCancel, &QPushButton::clicked, this, &AddPresetDialog::reject);
  connect(m_ui->buttonAddPreset, &QPushButton::clicked, this, &AddPresetDialog::accept);
}

AddPresetDialog::~AddPresetDialog() { delete m_ui; }

weftcamera_t* AddPresetDialog::selectedCamera() const {
  if (!m_actions) return nullptr;
  const weftselection_t* s = m_actions->cameraSelection();
  if (s->record) return static_cast<weftcamera_t*>(s->record);
  if (s->kind == WEFT_SELECTION_Multiple && s->records.count) return static_cast<weftcamera_t*>(s->records.data[0]);
  return nullptr;
}

bool AddPresetDialog::prepare(const weftcamera_t* camera) {
  if (!camera) return false;
  m_ui->textName->clear();
  m_ui->textName->setFocus();
  for (int i = 0; i < CAMERAPRESET_SETTING_COUNT; ++i) {
    const weftproperty_t& slot = camera->properties[camerapreset_setting_slot(i)];
    QComboBox* combo = m_combos[i];
    combo->clear();
    const bool offered = slot.range.items.count > 0;
    // Disabling leaves the tick alone, so a ticked row is back in use once a camera offers values
    // for it.
    m_checks[i]->setEnabled(offered);
    combo->setEnabled(offered && m_checks[i]->isChecked());
    if (!offered) continue;
    for (uint64_t v = 0; v < slot.range.items.count; ++v) combo->addItem(qstring_from_string(slot.range.items.data[v]));
    // A value outside the camera's own list selects nothing rather than the
    // first entry, which the camera is not set to.
    combo->setCurrentIndex(combo->findText(qstring_from_string(slot.value), Qt::MatchExactly | Qt::MatchCaseSensitive));
  }
  // Called directly because clearing a name that is already empty emits no textChanged, and the
  // add button would keep its former state.
  validateName(m_ui->textName->text());
  return true;
}

int AddPresetDialog::openForCurrentCamera() {
  if (!prepare(selectedCamera())) return Rejected;
  return exec();
}

// Say "Studio" exists: at that text the button locks and the replace box appears unticked, and
// ticking it frees the button through the toggled connection. Typing on to an unused "Studio 2"
// hides the box and frees the button at once.
void AddPresetDialog::validateName(const QString& text) {
  if (text.isEmpty()) {
    m_ui->buttonAddPreset->setEnabled(false);
    m_ui->checkReplace->hide();
    return;
  }
  QByteArray name = text.toUtf8();
  if (camerapreset_exists(strview_t{name.constData(), (uint64_t)name.size()})) {
    m_ui->buttonAddPreset->setEnabled(false);
    // Consent holds for one name: the tick is dropped so that it cannot carry over to the next
    // existing name.
    m_ui->checkReplace->setChecked(false);
    m_ui->checkReplace->show();
  } else {
    m_ui->buttonAddPreset->setEnabled(true);
    m_ui->checkReplace->hide();
    m_ui->checkReplace->setChecked(true);
  }
}

void AddPresetDialog::accept() {
  const QString text = m_ui->textName->text();
  const QByteArray name = text.toUtf8();
  const strview_t view{name.constData(), (uint64_t)name.size()};
  // An existing preset is replaced only once the user agreed to it.
  if (camerapreset_exists(view) && !m_ui->checkReplace->isChecked()) return;
  // A setting to record needs a value: the camera's own is in no list it offers.
  for (int i = 0; i < CAMERAPRESET_SETTING_COUNT; ++i) {
    // The index is -1 when prepare did not find the camera's value in its list. Such a row stops
    // the storing here, ahead of camerapreset_find_or_create, so that no preset is made without
    // its values.
    if (!m_checks[i]->isChecked() || !m_checks[i]->isEnabled() || m_combos[i]->currentIndex() >= 0) continue;
    prompt_message(this, QMessageBox::Warning, windowTitle(),
                   tr("The camera's %1 is none of the values it offers. Choose the value to store, or leave the "
                      "setting out.")
                       .arg(m_checks[i]->text()),
                   QMessageBox::Ok, QMessageBox::Ok);
    m_combos[i]->setFocus();
    return;
  }
  camerapreset_t* preset = camerapreset_find_or_create(view);
  if (!preset) {
    prompt_message(
        this, QMessageBox::Warning, windowTitle(),
        text.isEmpty() ? tr("Please enter a name for the preset.") : tr("The preset could not be stored: %1").arg(text),
        QMessageBox::Ok, QMessageBox::Ok);
    return;
  }
  // Goes over all settings, not just the ticked ones: a replaced preset that held an ISO loses it
  // when that row is left unticked.
  for (int i = 0; i < CAMERAPRESET_SETTING_COUNT; ++i) {
    // A row the camera offers nothing for stays out whatever its check box shows.
    if (m_checks[i]->isChecked() && m_checks[i]->isEnabled())
      string_from_qstring(&preset->settings[i], m_combos[i]->currentText());
    else
      string_clear(&preset->settings[i]);
  }
  // The views heard of a new preset before its settings were written.
  camerapreset_updated(preset);
  Dialog::accept();
}

}  // namespace tethra
}  // namespace vekt
