#pragma once
// A display view in a window of its own, for example on a second monitor,
// with F2 for full screen and Esc to leave it. Every "new display" makes
// another one; closing the window deletes it with its display, so no
// hidden window keeps a GL context or goes on loading photos.

#include <QDialog>

#include "tethra/display/display.h"

namespace Ui {
class DisplayDialog;
}

namespace vekt {
namespace tethra {

class DisplayWidget;

// The program's display context: its camera model, logic and actions (all
// null without the product's application).
displaycontext_t display_context_of_program();

class DisplayDialog : public QDialog {
  Q_OBJECT

 public:
  // Shows the program's cameras and photos.
  explicit DisplayDialog(QWidget* parent);
  DisplayDialog(const displaycontext_t& context, QWidget* parent);
  ~DisplayDialog() override;

  Ui::DisplayDialog* form() const { return m_ui; }
  DisplayWidget* displayWidget() const { return m_display; }

 public slots:
  void exitFullScreen();
  void enableFullScreen(bool enable);

 private:
  Ui::DisplayDialog* m_ui;
  DisplayWidget* m_display = nullptr;
  Logic* m_logic = nullptr;
};

}  // namespace tethra
}  // namespace vekt
