/*
 * Puts modal questions to the user through a replaceable prompter. The free prompt functions pack
 * their arguments into a request, pick a parent window that is on screen and pass both to the
 * current prompter. That is the Qt implementation here unless another has been installed. Each
 * call blocks until the prompt is answered, while events go on being handled, so callers must
 * expect widgets and state to change meanwhile.
 */
#include "common/src/prompter.h"

#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMainWindow>
#include <QPointer>

namespace vekt {

namespace {

QtPrompter g_qtPrompter;
Prompter* g_prompter = nullptr;

}  // namespace

Prompter::~Prompter() = default;

QMessageBox::StandardButton QtPrompter::message(QWidget* parent, const promptmessage_t& message) {
  // Deleted when closed: the box's own loop may outlive a parent that goes meanwhile.
  QPointer<QMessageBox> box = new QMessageBox(message.icon, message.title, message.text, message.buttons, parent);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setTextFormat(Qt::PlainText);
  box->setModal(true);
  if (message.defaultButton != QMessageBox::NoButton) box->setDefaultButton(message.defaultButton);
  QMessageBox::StandardButton answer = static_cast<QMessageBox::StandardButton>(box->exec());
  // A dialog that is merely rejected returns 0, which shares no bit with the offered buttons, so
  // the answer falls through to Cancel, then to the default button. With Yes and No offered and No
  // as default, that gives No.
  if (message.buttons & answer) return answer;
  // Rejected some other way than by a button: as if closed by the title bar.
  if (message.buttons & QMessageBox::Cancel) return QMessageBox::Cancel;
  return message.defaultButton != QMessageBox::NoButton ? message.defaultButton : QMessageBox::NoButton;
}

bool QtPrompter::text(QWidget* parent, const prompttext_t& prompt, QString* text) {
  bool ok = false;
  QString entered = QInputDialog::getText(parent, prompt.title, prompt.label, QLineEdit::Normal, prompt.initial, &ok);
  // On cancel the caller's string keeps its old value. An empty text confirmed with OK still
  // counts as an answer.
  if (ok && text) *text = entered;
  return ok;
}

bool QtPrompter::openFile(QWidget* parent, const promptfile_t& prompt, QString* path) {
  QString chosen = QFileDialog::getOpenFileName(parent, prompt.caption, prompt.folder, prompt.filter);
  // Qt returns an empty path when the dialog is cancelled.
  if (chosen.isEmpty()) return false;
  if (path) *path = chosen;
  return true;
}

QWidget* prompt_parent(QWidget* asked) {
  // Tests the window and not the widget itself, so a widget on a hidden tab of a visible window
  // still counts.
  if (asked && asked->window()->isVisible()) return asked;
  // The window the user works in, a display window full screen say, so the
  // box is not hidden behind it.
  QWidget* active = QApplication::activeWindow();
  // A popup, such as an open menu, is passed over because it goes away too soon to carry a box.
  if (active && active->isVisible() && active->windowType() != Qt::Popup) return active;
  QWidget* main = prompt_main_window();
  // With nothing on screen the caller's own widget is returned, which may be hidden or null.
  return main ? main : asked;
}

QWidget* prompt_main_window() {
  for (QWidget* top : QApplication::topLevelWidgets())
    if (qobject_cast<QMainWindow*>(top) && top->isVisible()) return top;
  return nullptr;
}

Prompter* prompter() { return g_prompter ? g_prompter : &g_qtPrompter; }

// Takes no ownership: the prompter must outlive its use here, and its owner has to set null before
// it goes, as ScriptedPrompter does in its destructor.
void prompter_set(Prompter* prompter) { g_prompter = prompter; }

QMessageBox::StandardButton prompt_message(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                           const QString& text, QMessageBox::StandardButtons buttons,
                                           QMessageBox::StandardButton defaultButton) {
  promptmessage_t message;
  message.icon = icon;
  message.title = title;
  message.text = text;
  message.buttons = buttons;
  message.defaultButton = defaultButton;
  // The parent is resolved before the prompter is called, so a scripted prompter records the
  // window chosen and not the one asked for.
  return prompter()->message(prompt_parent(parent), message);
}

bool prompt_text(QWidget* parent, const QString& title, const QString& label, const QString& initial, QString* text) {
  prompttext_t prompt;
  prompt.title = title;
  prompt.label = label;
  prompt.initial = initial;
  return prompter()->text(prompt_parent(parent), prompt, text);
}

bool prompt_open_file(QWidget* parent, const QString& caption, const QString& folder, const QString& filter,
                      QString* path) {
  promptfile_t prompt;
  prompt.caption = caption;
  prompt.folder = folder;
  prompt.filter = filter;
  return prompter()->openFile(prompt_parent(parent), prompt, path);
}

}  // namespace vekt
