/*
 * Shows the camera presets sorted by name and the settings of the current one. The combo box reads
 * the model through a sorting proxy, and each entry carries its preset pointer under Qt::UserRole,
 * which presetAt fetches. Two paths leave the combo box: a user's pick applies the preset to the
 * cameras, while a change of the current entry for whatever reason only redraws the settings rows.
 * Rows that are inserted or rewritten in the proxy feed the second path.
 */
#include "tethra/ui/panels/presetcontrols.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QSortFilterProxyModel>

#include "tethra/logic/actions.h"
#include "tethra/models/camerapresetsmodel.h"
#include "tethra/ui/dialogs/addpresetdialog.h"
#include "tethra/ui/panels/combochoice.h"
#include "ui_presetcontrols.h"

namespace vekt {
namespace tethra {

namespace {

// The position in this table is also the index into a preset's settings and the grid row, so the
// order must match the settings' order. The texts are only marked here and translated by tr in the
// constructor, which needs the context to match the class name.
const char* const kRowNames[CAMERAPRESET_SETTING_COUNT] = {
    QT_TRANSLATE_NOOP("vekt::tethra::PresetControls", "Aperture:"),
    QT_TRANSLATE_NOOP("vekt::tethra::PresetControls", "Shutter Speed:"),
    QT_TRANSLATE_NOOP("vekt::tethra::PresetControls", "ISO:"),
    QT_TRANSLATE_NOOP("vekt::tethra::PresetControls", "Exposure +/-:"),
    QT_TRANSLATE_NOOP("vekt::tethra::PresetControls", "Quality:"),
    QT_TRANSLATE_NOOP("vekt::tethra::PresetControls", "Metering Mode:"),
    QT_TRANSLATE_NOOP("vekt::tethra::PresetControls", "White Balance:"),
    QT_TRANSLATE_NOOP("vekt::tethra::PresetControls", "Focus Mode:"),
    QT_TRANSLATE_NOOP("vekt::tethra::PresetControls", "Drive Mode:"),
    QT_TRANSLATE_NOOP("vekt::tethra::PresetControls", "Storage:"),
    QT_TRANSLATE_NOOP("vekt::tethra::PresetControls", "Mirror Lockup:"),
};

}  // namespace

PresetControls::PresetControls(Actions* actions, QWidget* parent)
    : QWidget(parent), m_ui(new Ui::PresetControls), m_actions(actions) {
  m_ui->setupUi(this);
  for (int i = 0; i < CAMERAPRESET_SETTING_COUNT; ++i) {
    m_names[i] = new QLabel(tr(kRowNames[i]), this);
    m_names[i]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_values[i] = new QLabel(this);
    // Preset texts come from the presets file: never read as markup.
    m_values[i]->setTextFormat(Qt::PlainText);
    m_ui->groupPresets->addWidget(m_names[i], i, 0);
    m_ui->groupPresets->addWidget(m_values[i], i, 1);
  }
  m_ui->groupPresets->setColumnStretch(1, 1);

  m_model = new CameraPresetsModel(this);
  m_proxy = new QSortFilterProxyModel(this);
  m_proxy->setSourceModel(m_model);
  // Keeps the list sorted when presets are added or renamed later, not just at the first sort.
  m_proxy->setDynamicSortFilter(true);
  m_proxy->setSortCaseSensitivity(Qt::CaseSensitive);
  m_proxy->sort(0, Qt::AscendingOrder);
  m_ui->comboCameraPreset->setModel(m_proxy);
  m_ui->comboCameraPreset->setModelColumn(0);
  combo_choose_only_from_list(m_ui->comboCameraPreset);

  QMenu* menu = new QMenu(this);
  QAction* add = menu->addAction(tr("Add new preset"));
  QAction* remove = menu->addAction(tr("Delete current preset"));
  QAction* apply = menu->addAction(tr("Apply current preset"));
  m_ui->buttonManageCameraPresets->setMenu(menu);
  connect(apply, &QAction::triggered, this, &PresetControls::applyCameraPreset);
  connect(remove, &QAction::triggered, this, &PresetControls::deleteCameraPreset);
  m_dialog = new AddPresetDialog(actions, this);
  connect(add, &QAction::triggered, this, &PresetControls::showAddPresetDialog);

  // The two signals must stay apart: currentIndexChanged also fires when code moves the selection,
  // and applying presets there would change camera settings without a pick.
  connect(m_ui->comboCameraPreset, QOverload<int>::of(&QComboBox::activated), this,
          &PresetControls::activateCameraPreset);
  connect(m_ui->comboCameraPreset, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
          &PresetControls::updateCameraPreset);
  // Connected to the proxy rather than the model, so the row numbers received are sorted positions
  // and can be used as combo box indexes directly.
  connect(m_proxy, &QSortFilterProxyModel::rowsInserted, this, &PresetControls::updateCameraPresetRow);
  // Settings rewritten in place (a preset replaced by the dialog, the file
  // loaded again) show at once.
  connect(m_proxy, &QSortFilterProxyModel::dataChanged, this,
          [this] { updateCameraPreset(m_ui->comboCameraPreset->currentIndex()); });

  // setModel may have selected an entry before the signals were connected, so the first display is
  // made by hand.
  updateCameraPreset(m_ui->comboCameraPreset->currentIndex());
}

PresetControls::~PresetControls() { delete m_ui; }

// Null for a negative index, as when the list is empty, and also when the entry holds no preset,
// because an invalid QVariant converts to a null pointer. Callers have to check for it.
camerapreset_t* PresetControls::presetAt(int index) const {
  if (index < 0) return nullptr;
  return m_ui->comboCameraPreset->itemData(index, Qt::UserRole).value<camerapreset_t*>();
}

camerapreset_t* PresetControls::currentPreset() const { return presetAt(m_ui->comboCameraPreset->currentIndex()); }

void PresetControls::showAddPresetDialog() {
  m_dialog->openForCurrentCamera();
  updateCameraPreset(m_ui->comboCameraPreset->currentIndex());
}

void PresetControls::applyCameraPreset() {
  if (camerapreset_t* preset = currentPreset()) camerapreset_apply(preset, m_actions);
}

void PresetControls::deleteCameraPreset() {
  // The settings rows are not touched here; they follow through currentIndexChanged when the combo
  // box moves to another entry.
  if (camerapreset_t* preset = currentPreset()) camerapreset_delete(preset);
}

void PresetControls::activateCameraPreset(int index) {
  if (camerapreset_t* preset = presetAt(index))
    camerapreset_apply(preset, m_actions);
  else
    updateCameraPreset(index);
}

// Redraws every row even without a preset, so no settings of an earlier one stay behind. A preset
// with "f/8" as aperture and an empty ISO shows "f/8" beside an enabled name, and a blank beside a
// greyed "ISO:".
void PresetControls::updateCameraPreset(int index) {
  const camerapreset_t* preset = presetAt(index);
  for (int i = 0; i < CAMERAPRESET_SETTING_COUNT; ++i) {
    const string_t* value = preset ? &preset->settings[i] : nullptr;
    // The length is passed along, so the text need not end in a zero byte.
    m_values[i]->setText(value ? QString::fromUtf8(value->text, (int)value->length) : QString());
    m_names[i]->setEnabled(value && value->length > 0);
  }
}

// Selects a newly added preset without applying it, since setCurrentIndex does not emit activated.
// If rows 3 to 5 arrive together, row 3 becomes current.
void PresetControls::updateCameraPresetRow(const QModelIndex&, int first, int) {
  m_ui->comboCameraPreset->setCurrentIndex(first);
}

}  // namespace tethra
}  // namespace vekt
