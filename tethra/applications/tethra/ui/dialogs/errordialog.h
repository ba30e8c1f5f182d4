#pragma once
// What the user sees when the application cannot start or ends with an
// error: the product and version, and the whole current log, ready to be
// copied into a support request.

#include "tethra/ui/dialogs/dialog.h"

namespace Ui {
class ErrorDialog;
}

namespace vekt {

class ErrorDialog : public Dialog {
  Q_OBJECT

 public:
  explicit ErrorDialog(QWidget* parent);
  ~ErrorDialog() override;

  // The application's error dialog (Application::setErrorDialog).
  static void showModal();

 public slots:
  // Opens the log's folder.
  void handleBrowse();

 private:
  Ui::ErrorDialog* m_ui;
};

}  // namespace vekt
