#pragma once
// The base of the application's own dialogs: a title bar with a system menu
// and a close button, and no minimise, maximise or help buttons. Each opens
// over a window on screen (the main window unless the one it was made for
// shows) and within the screen's free area.

#include <QDialog>

namespace vekt {

class Dialog : public QDialog {
  Q_OBJECT

 public:
  static constexpr Qt::WindowFlags FLAGS = Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;

  // The title is UTF-8.
  Dialog(QWidget* parent, const char* title);
  ~Dialog() override;

  void setVisible(bool visible) override;
};

// Makes a window no larger than its screen's free area (down to the least
// its contents need) and moves it wholly inside that area. A window the
// window manager has not framed yet is taken to get the frame its parent's
// window has.
void fit_on_screen(QWidget* window);

}  // namespace vekt
