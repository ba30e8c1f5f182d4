#pragma once
// "Add New Camera Preset": records the current values of the selected
// camera as a new preset or over an existing one. Made once and reused; the
// check states of the settings stay as the user leaves them.

#include <QString>

#include "tethra/logic/camerapresets.h"
#include "tethra/ui/dialogs/dialog.h"

class QCheckBox;
class QComboBox;

namespace Ui {
class AddPresetDialog;
}

namespace vekt {

struct weftcamera_t;

namespace tethra {

class Actions;

class AddPresetDialog : public Dialog {
  Q_OBJECT

 public:
  // The camera is the one of the actions' camera selection.
  AddPresetDialog(Actions* actions, QWidget* parent);
  ~AddPresetDialog() override;

  // Fills the rows from the selected camera and runs the dialog modally;
  // with no camera selected nothing opens. The dialog's result, or
  // Rejected when it did not open.
  int openForCurrentCamera();
  // Fills the rows from the camera without opening the dialog; false when
  // there is none.
  bool prepare(const weftcamera_t* camera);
  // The camera of the actions' selection: its record, or the first of
  // several; null when none is selected.
  weftcamera_t* selectedCamera() const;

  QCheckBox* settingCheck(int setting) const { return m_checks[setting]; }
  QComboBox* settingCombo(int setting) const { return m_combos[setting]; }

 public slots:
  void validateName(const QString& text);
  // Stores the preset and closes; a name the store refuses keeps the
  // dialog open and says so.
  void accept() override;

 private:
  Ui::AddPresetDialog* m_ui;
  Actions* m_actions;
  QCheckBox* m_checks[CAMERAPRESET_SETTING_COUNT] = {};
  QComboBox* m_combos[CAMERAPRESET_SETTING_COUNT] = {};
};

}  // namespace tethra
}  // namespace vekt
