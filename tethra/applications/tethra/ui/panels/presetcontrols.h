#pragma once
// The camera-presets dock: a drop-down list of the presets by name, which
// applies the one the user picks at once to the cameras of the
// application's actions, the settings of the current preset, and a menu to
// add, delete or apply presets again.

#include <QModelIndex>
#include <QWidget>

#include "tethra/logic/camerapresets.h"

class QLabel;
class QSortFilterProxyModel;

namespace Ui {
class PresetControls;
}

namespace vekt {
namespace tethra {

class Actions;
class AddPresetDialog;
class CameraPresetsModel;

class PresetControls : public QWidget {
  Q_OBJECT

 public:
  // Presets are applied through `actions` (the application's) and recorded
  // from its camera selection.
  PresetControls(Actions* actions, QWidget* parent);
  ~PresetControls() override;

  AddPresetDialog* addPresetDialog() const { return m_dialog; }
  CameraPresetsModel* model() const { return m_model; }
  // The preset of the current entry, or null.
  camerapreset_t* currentPreset() const;

 public slots:
  void showAddPresetDialog();
  void applyCameraPreset();
  void deleteCameraPreset();
  void activateCameraPreset(int index);
  void updateCameraPreset(int index);
  void updateCameraPresetRow(const QModelIndex& parent, int first, int last);

 private:
  camerapreset_t* presetAt(int index) const;

  Ui::PresetControls* m_ui;
  Actions* m_actions;
  AddPresetDialog* m_dialog;
  CameraPresetsModel* m_model;
  QSortFilterProxyModel* m_proxy;
  QLabel* m_names[CAMERAPRESET_SETTING_COUNT] = {};
  QLabel* m_values[CAMERAPRESET_SETTING_COUNT] = {};
};

}  // namespace tethra
}  // namespace vekt
