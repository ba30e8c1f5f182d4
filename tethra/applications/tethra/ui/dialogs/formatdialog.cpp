/*
 * Gives the ConfirmationDialog base its widgets, its texts and the action to run, which formats
 * the memory cards through weft_format_all.
 */
#include "tethra/ui/dialogs/formatdialog.h"

#include "ui_formatdialog.h"
#include "vekt/weft/weftaction.h"

namespace vekt {
namespace tethra {

FormatDialog::FormatDialog(QWidget* parent)
    : ConfirmationDialog(parent, "Format all memory cards"), m_ui(new Ui::FormatDialog) {
  m_ui->setupUi(this);
  // Has to follow setupUi, which creates the three widgets passed here.
  wire(m_ui->checkConfirmation, m_ui->buttonCancel, m_ui->buttonFormat);
}

FormatDialog::~FormatDialog() { delete m_ui; }

QString FormatDialog::confirmationTitle() const { return tr("Format all memory cards"); }

QString FormatDialog::confirmationText() const {
  return tr("Please confirm you really want to format all memory cards.");
}

void FormatDialog::runAction() { weft_format_all(); }

}  // namespace tethra
}  // namespace vekt
