/*
 * Shows the lost-camera warning and carries its check box from the options when it opens and back
 * to them when it is accepted.
 */
#include "tethra/ui/dialogs/warningdialog.h"

#include <QIcon>

#include "common/src/application.h"
#include "tethra/logic/appoptions.h"
#include "ui_warningdialog.h"

namespace vekt {
namespace tethra {

WarningDialog::WarningDialog(QWidget* parent) : Dialog(parent, "Warning"), m_ui(new Ui::WarningDialog) {
  m_ui->setupUi(this);
  setWindowIcon(QIcon(QStringLiteral(":/icons/normal/burn--minus.png")));
  connect(m_ui->button_Close, &QPushButton::clicked, this, &WarningDialog::accept);
}

WarningDialog::~WarningDialog() { delete m_ui; }

void WarningDialog::show() {
  const options_t* o = app_options();
  // The box is the inverse of the option: with popups on it is clear. Without options it is clear
  // too.
  m_ui->check_DisablePopup->setChecked(o && !o->showCameraLostPopup);
  QDialog::show();
}

void WarningDialog::accept() {
  if (options_t* o = app_options()) o->showCameraLostPopup = !m_ui->check_DisablePopup->isChecked();
  QDialog::accept();
}

}  // namespace tethra
}  // namespace vekt
