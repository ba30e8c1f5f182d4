/*
 * Keeps the naming widgets and the options in step in both directions. A finished edit or accepted
 * number goes through an update slot to the options or the weft layer; the populate slots read the
 * options back into the widgets. The two directions must not feed each other, so numbers are shown
 * with signals blocked and the preset box listens only to user picks. The change counters in
 * m_shown skip refreshes that would bring nothing new.
 */
#include "tethra/ui/panels/filenameoptions.h"

#include <QSignalBlocker>
#include <QSpinBox>
#include <QValidator>

#include <algorithm>

#include "common/src/application.h"
#include "common/src/qtconvert.h"
#include "tethra/logic/actions.h"
#include "tethra/logic/appoptions.h"
#include "tethra/logic/logic.h"
#include "tethra/logic/options.h"
#include "tethra/ui/panels/combochoice.h"
#include "ui_filenameoptions.h"
#include "vekt/weft/weftaction.h"

namespace vekt {
namespace tethra {

namespace {

// Answers Invalid, not Intermediate, so the line edit refuses the offending keystroke itself. An
// empty text is acceptable, which lets the user clear the field.
class NamePartValidator : public QValidator {
 public:
  explicit NamePartValidator(QObject* parent) : QValidator(parent) {}
  State validate(QString& input, int&) const override { return filename_part_acceptable(input) ? Acceptable : Invalid; }
};

// The value as it is, the usual range widened to hold it when it lies outside.
void show_number(QSpinBox* spin, int value) {
  // Blocked before the range changes, because setRange can clamp the old value and emit
  // valueChanged, which would send a merely displayed number to weft.
  const QSignalBlocker block(spin);
  // A value of 0 gives the range 0 to 99999999, and 100000000 gives 1 to 100000000; without this
  // the spin box would clamp the number and show a wrong one.
  spin->setRange(std::min(value, FilenameOptions::NUMBER_MIN), std::max(value, FilenameOptions::NUMBER_MAX));
  if (spin->value() != value) spin->setValue(value);
}

// A typed number: one outside the usual range is refused and the held one
// shown again; otherwise the range is the usual one again.
bool take_number(QSpinBox* spin, int value, int held) {
  // The box itself lets such values through while its range is widened: with 100000005 held, a
  // typed 100000001 fits the box but is refused here, and 100000005 is shown again.
  if (value < FilenameOptions::NUMBER_MIN || value > FilenameOptions::NUMBER_MAX) {
    show_number(spin, held);
    return false;
  }
  const QSignalBlocker block(spin);
  spin->setRange(FilenameOptions::NUMBER_MIN, FilenameOptions::NUMBER_MAX);
  return true;
}

}  // namespace

bool filename_part_acceptable(const QString& text) {
  // Single dots pass: "a.b" is accepted, "a..b" is not.
  if (text.contains(QLatin1String(".."))) return false;
  for (QChar c : text)
    if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control) return false;
  return true;
}

FilenameOptions::FilenameOptions(Logic* logic, Actions* actions, QWidget* parent)
    : QWidget(parent), m_ui(new Ui::FilenameOptions) {
  m_ui->setupUi(this);
  // Without this, typing 123 would report 1, 12 and 123, and each would be set as the number.
  m_ui->spinSequenceNum->setKeyboardTracking(false);
  m_ui->spinBatchNum->setKeyboardTracking(false);
  m_ui->warningBatchNum->hide();
  m_ui->textUniqueTag->setValidator(new NamePartValidator(m_ui->textUniqueTag));
  m_ui->textBarcode->setValidator(new NamePartValidator(m_ui->textBarcode));
  combo_choose_only_from_list(m_ui->comboOptionsPreset);

  if (Application* app = Application::instance())
    connect(app, &Application::optionsChanged, this, &FilenameOptions::populateOptions);
  if (logic) connect(logic, &Logic::numberingChanged, this, &FilenameOptions::populateNumbering);
  // Uses activated rather than currentIndexChanged, since populateOptions clears and refills the
  // box and would otherwise activate presets by itself.
  connect(m_ui->comboOptionsPreset, QOverload<int>::of(&QComboBox::activated), this,
          &FilenameOptions::activateOptionsPreset);
  // The modified flag is cleared only after the update, so a populateOptions that runs during it
  // still leaves the field alone; afterwards refreshes may write to the field again.
  connect(m_ui->textUniqueTag, &QLineEdit::editingFinished, this, [this] {
    updateUniqueTag(m_ui->textUniqueTag->text());
    m_ui->textUniqueTag->setModified(false);
  });
  connect(m_ui->textBarcode, &QLineEdit::editingFinished, this, [this] {
    updateBarcode(m_ui->textBarcode->text());
    m_ui->textBarcode->setModified(false);
  });
  connect(m_ui->spinSequenceNum, QOverload<int>::of(&QSpinBox::valueChanged), this,
          &FilenameOptions::updateSequenceNum);
  connect(m_ui->spinBatchNum, QOverload<int>::of(&QSpinBox::valueChanged), this, &FilenameOptions::updateBatchNum);
  if (actions) connect(m_ui->buttonResyncBatchNum, &QPushButton::clicked, actions, &Actions::syncBatchNumber);

  weft_listener_register(&m_listener, this);
  m_listener.warnings_updated = [](void* owner, weftwarnings_t* warnings) {
    static_cast<FilenameOptions*>(owner)->warningsUpdated(warnings);
  };

  populateOptions();
  populateNumbering();
  // The listener reports updates only, so the present state is fetched once here.
  warningsUpdated(weft_warnings());
}

FilenameOptions::~FilenameOptions() {
  // Unregistered first: the listener is a member and its callback uses m_ui, so neither may go
  // while weft can still call it.
  weft_listener_unregister(&m_listener);
  delete m_ui;
}

void FilenameOptions::populateOptions() {
  options_t* o = app_options();
  if (!o || changecounter_equal(o->changes, m_shown)) return;
  m_shown = o->changes;
  // A field being typed in keeps the user's text until the edit is finished.
  const QString tag = qstring_from_string(o->uniqueTag), barcode = qstring_from_string(o->barcode);
  if (!m_ui->textUniqueTag->isModified() && m_ui->textUniqueTag->text() != tag) m_ui->textUniqueTag->setText(tag);
  if (!m_ui->textBarcode->isModified() && m_ui->textBarcode->text() != barcode) m_ui->textBarcode->setText(barcode);

  QComboBox* combo = m_ui->comboOptionsPreset;
  combo->clear();
  // With one preset there is nothing to choose, so the box stays empty and disabled.
  const bool choice = o->presets.count >= 2;
  combo->setEnabled(choice);
  if (!choice) return;
  for (uint64_t i = 0; i < o->presets.count; ++i) combo->addItem(qstring_from_string(o->presets.data[i].name));
  combo->setCurrentIndex(o->presetIndex);
}

void FilenameOptions::populateNumbering() {
  options_t* o = app_options();
  if (!o) return;
  show_number(m_ui->spinSequenceNum, o->sequenceNum);
  show_number(m_ui->spinBatchNum, o->batchNum);
}

void FilenameOptions::activateOptionsPreset(int index) {
  if (index < 0) return;
  if (options_t* o = app_options()) options_activate_preset(o, index);
}

void FilenameOptions::updateUniqueTag(const QString& text) {
  if (options_t* o = app_options()) updateNamePart(&o->uniqueTag, text);
}

void FilenameOptions::updateBarcode(const QString& text) {
  if (options_t* o = app_options()) updateNamePart(&o->barcode, text);
}

void FilenameOptions::updateNamePart(string_t* option, const QString& text) {
  options_t* o = app_options();
  // editingFinished also comes when the field merely loses focus, so an unchanged text must stop
  // here or tabbing through would reset the numbers to 1. The text is checked again because the
  // public slots can be called without the validator.
  if (!o || text == qstring_from_string(*option) || !filename_part_acceptable(text)) return;
  string_from_qstring(option, text);
  if (o->resetSequenceNumOnEdit) weft_set_sequence_number(1);
  if (o->resetBatchNumOnEdit) weft_set_batch_number(1);
  options_publish_weftoptions(o);
}

void FilenameOptions::updateSequenceNum(int sequenceNum) {
  options_t* o = app_options();
  // The options' number is what a refused entry falls back to; without options that is 1.
  if (take_number(m_ui->spinSequenceNum, sequenceNum, o ? o->sequenceNum : NUMBER_MIN))
    weft_set_sequence_number(sequenceNum);
}

void FilenameOptions::updateBatchNum(int batchNum) {
  options_t* o = app_options();
  if (take_number(m_ui->spinBatchNum, batchNum, o ? o->batchNum : NUMBER_MIN)) weft_set_batch_number(batchNum);
}

void FilenameOptions::warningsUpdated(const weftwarnings_t* warnings) {
  const bool mismatch = warnings && warnings->batch_mismatch;
  // Both sides are equal exactly when the label is in the wrong state, such as hidden while there
  // is a mismatch. isHidden is asked because isVisible is also false when only a parent, such as a
  // closed dock, is hidden.
  if (m_ui->warningBatchNum->isHidden() == mismatch) m_ui->warningBatchNum->setHidden(!mismatch);
  if (m_ui->buttonResyncBatchNum->isEnabled() != mismatch) m_ui->buttonResyncBatchNum->setEnabled(mismatch);
}

}  // namespace tethra
}  // namespace vekt
