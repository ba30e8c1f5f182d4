#pragma once
// The shared flow of the dialogs that guard an irreversible operation: an
// enabling check box, the action button, and a warning box with OK and
// Cancel (Cancel the default), so the action takes three steps. Every
// showing starts with the action locked.

#include "tethra/ui/dialogs/dialog.h"

class QCheckBox;
class QPushButton;

namespace vekt {
namespace tethra {

class ConfirmationDialog : public Dialog {
  Q_OBJECT

 public slots:
  // Disables the action button, unticks the check box, then shows.
  void show();
  // Asks once more; OK runs the action and accepts, anything else rejects.
  void accept() override;

 protected:
  ConfirmationDialog(QWidget* parent, const char* title);
  // After the form is set up: the check box enables the action button, the
  // action button accepts, Cancel rejects.
  void wire(QCheckBox* confirmation, QPushButton* cancel, QPushButton* action);

  // In the derived class's translation context.
  virtual QString confirmationTitle() const = 0;
  virtual QString confirmationText() const = 0;
  virtual void runAction() = 0;

 private:
  QCheckBox* m_confirmation = nullptr;
  QPushButton* m_action = nullptr;
};

}  // namespace tethra
}  // namespace vekt
