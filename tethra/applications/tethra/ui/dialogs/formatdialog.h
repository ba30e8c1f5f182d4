#pragma once
// Asks before the memory cards of all cameras are formatted.

#include "tethra/ui/dialogs/confirmationdialog.h"

namespace Ui {
class FormatDialog;
}

namespace vekt {
namespace tethra {

class FormatDialog : public ConfirmationDialog {
  Q_OBJECT

 public:
  explicit FormatDialog(QWidget* parent);
  ~FormatDialog() override;

 protected:
  QString confirmationTitle() const override;
  QString confirmationText() const override;
  void runAction() override;

 private:
  Ui::FormatDialog* m_ui;
};

}  // namespace tethra
}  // namespace vekt
