#pragma once
// Asks before every photo of every node is deleted from disk.

#include "tethra/ui/dialogs/confirmationdialog.h"

namespace Ui {
class DeleteAllDialog;
}

namespace vekt {
namespace tethra {

class DeleteAllDialog : public ConfirmationDialog {
  Q_OBJECT

 public:
  explicit DeleteAllDialog(QWidget* parent);
  ~DeleteAllDialog() override;

 protected:
  QString confirmationTitle() const override;
  QString confirmationText() const override;
  void runAction() override;

 private:
  Ui::DeleteAllDialog* m_ui;
};

}  // namespace tethra
}  // namespace vekt
