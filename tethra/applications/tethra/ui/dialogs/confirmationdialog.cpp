/*
 * Runs the confirmation steps for derived dialogs, which supply the texts and the action. A
 * derived constructor sets up its form and then calls wire; from there the check box frees the
 * action button, and accept asks again before it calls runAction.
 */
#include "tethra/ui/dialogs/confirmationdialog.h"

#include <QCheckBox>
#include <QIcon>
#include <QPushButton>

#include "common/src/prompter.h"

namespace vekt {
namespace tethra {

ConfirmationDialog::ConfirmationDialog(QWidget* parent, const char* title) : Dialog(parent, title) {
  setWindowIcon(QIcon(QStringLiteral(":/icons/normal/burn--minus.png")));
}

void ConfirmationDialog::wire(QCheckBox* confirmation, QPushButton* cancel, QPushButton* action) {
  m_confirmation = confirmation;
  m_action = action;
  connect(action, &QPushButton::clicked, this, &ConfirmationDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(confirmation, &QCheckBox::toggled, action, &QPushButton::setEnabled);
}

void ConfirmationDialog::show() {
  // Locked explicitly, because unticking a box that is already unticked emits no toggled signal to
  // do it.
  if (m_action) m_action->setEnabled(false);
  if (m_confirmation) m_confirmation->setChecked(false);
  QDialog::show();
}

void ConfirmationDialog::accept() {
  QMessageBox::StandardButton answer =
      prompt_message(this, QMessageBox::Warning, confirmationTitle(), confirmationText(),
                     QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel);
  if (answer != QMessageBox::Ok) {
    QDialog::reject();
    return;
  }
  runAction();
  QDialog::accept();
}

}  // namespace tethra
}  // namespace vekt
