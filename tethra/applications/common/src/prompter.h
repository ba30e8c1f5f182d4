#pragma once
// Modal prompts: message boxes and text input. Every blocking box goes
// through the current prompter, so that tests answer it from a script
// instead of waiting for a user. A prompt runs its own event loop, so the
// application's tick goes on while it is open.

#include <QMessageBox>
#include <QString>

class QWidget;

namespace vekt {

struct promptmessage_t {
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QString title;
  QString text;  // shown as plain text: it may carry names from outside
  QMessageBox::StandardButtons buttons = QMessageBox::Ok;
  QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
};

struct prompttext_t {
  QString title;
  QString label;
  QString initial;
};

struct promptfile_t {
  QString caption;
  QString folder;  // where the dialog starts
  QString filter;  // Qt's name-filter text, ";;" between filters
};

class Prompter {
 public:
  virtual ~Prompter();
  // The button pressed; a box closed without a button answers Cancel when
  // it has one.
  virtual QMessageBox::StandardButton message(QWidget* parent, const promptmessage_t& message) = 0;
  // True, with the text entered, when the user pressed OK.
  virtual bool text(QWidget* parent, const prompttext_t& prompt, QString* text) = 0;
  // True, with the chosen file's path, when the user chose an existing file.
  virtual bool openFile(QWidget* parent, const promptfile_t& prompt, QString* path) = 0;
};

// Real message boxes and input dialogs, run modally with exec.
class QtPrompter : public Prompter {
 public:
  QMessageBox::StandardButton message(QWidget* parent, const promptmessage_t& message) override;
  bool text(QWidget* parent, const prompttext_t& prompt, QString* text) override;
  bool openFile(QWidget* parent, const promptfile_t& prompt, QString* path) override;
};

// The window a box or dialog opens over: the one asked for when it is on
// screen, else the active window, else the program's main window. A box
// with no parent, or one over a hidden window, would open where nobody sees
// it, as a modal box that holds the program.
QWidget* prompt_parent(QWidget* asked);
// The program's main window while it is on screen; none otherwise.
QWidget* prompt_main_window();

// The prompter in use: the Qt one unless a test installed its own.
Prompter* prompter();
// Test seam: null restores the Qt prompter.
void prompter_set(Prompter* prompter);

QMessageBox::StandardButton prompt_message(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                           const QString& text, QMessageBox::StandardButtons buttons,
                                           QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
bool prompt_text(QWidget* parent, const QString& title, const QString& label, const QString& initial, QString* text);
bool prompt_open_file(QWidget* parent, const QString& caption, const QString& folder, const QString& filter,
                      QString* path);

}  // namespace vekt
