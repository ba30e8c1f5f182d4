#pragma once
// The base of the application's own dialogs: a title bar with a system menu
// and a close button, and no minimise, maximise or help buttons.

#include <QDialog>

namespace vekt {

class Dialog : public QDialog {
  Q_OBJECT

 public:
  static constexpr Qt::WindowFlags FLAGS = Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;

  // The title is UTF-8.
  Dialog(QWidget* parent, const char* title);
  ~Dialog() override;
};

}  // namespace vekt
