#pragma once
// Tells the user that a camera connection was lost, and lets them switch
// that message off ("showCameraLostPopup", changed in memory and saved with
// the options). Closing it by the title bar changes nothing.

#include "tethra/ui/dialogs/dialog.h"

namespace Ui {
class WarningDialog;
}

namespace vekt {
namespace tethra {

class WarningDialog : public Dialog {
  Q_OBJECT

 public:
  explicit WarningDialog(QWidget* parent);
  ~WarningDialog() override;

 public slots:
  // The check box from the option, then shows.
  void show();
  // The option from the check box, then accepts.
  void accept() override;

 private:
  Ui::WarningDialog* m_ui;
};

}  // namespace tethra
}  // namespace vekt
