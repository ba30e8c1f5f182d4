/*
 * Supplies the form, the texts and the deletion itself to the confirmation flow of its base.
 * setupUi comes before wire, which needs the widgets it creates.
 */
#include "tethra/ui/dialogs/deletealldialog.h"

#include "ui_deletealldialog.h"
#include "vekt/weft/weftaction.h"
#include "vekt/weft/weftselection.h"

namespace vekt {
namespace tethra {

DeleteAllDialog::DeleteAllDialog(QWidget* parent)
    : ConfirmationDialog(parent, "Delete all photos"), m_ui(new Ui::DeleteAllDialog) {
  m_ui->setupUi(this);
  wire(m_ui->checkConfirmation, m_ui->buttonCancel, m_ui->buttonDeleteAll);
}

DeleteAllDialog::~DeleteAllDialog() { delete m_ui; }

QString DeleteAllDialog::confirmationTitle() const { return tr("Delete all photos"); }

QString DeleteAllDialog::confirmationText() const { return tr("Please confirm you really want to delete all photos."); }

void DeleteAllDialog::runAction() {
  weftselection_t all;
  weft_selection_init(&all);
  // The kind alone stands for all photos, so no record is added to the selection.
  all.kind = WEFT_SELECTION_All;
  weft_photos_delete(&all);
  weft_selection_clear(&all);
}

}  // namespace tethra
}  // namespace vekt
