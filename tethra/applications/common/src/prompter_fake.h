#pragma once
// A scripted prompter for tests: while it lives, every prompt is recorded
// here and answered from the script instead of a user. An unscripted
// message box is closed (Cancel when it has one, else its default button,
// else OK); an unscripted text or file prompt is cancelled. `whileOpen`
// runs inside each prompt, where a user's box would run its own event loop,
// so a test can make ticks happen while a box is open.

#include <deque>
#include <functional>
#include <vector>

#include "common/src/prompter.h"

namespace vekt {

class ScriptedPrompter : public Prompter {
 public:
  struct Prompt {
    bool isText = false;
    bool isFile = false;
    QWidget* parent = nullptr;
    promptmessage_t message;  // a message box
    prompttext_t text;        // a text prompt
    promptfile_t file;        // a file prompt
  };
  struct Answer {
    QMessageBox::StandardButton button = QMessageBox::Ok;  // for a message box
    bool ok = true;                                         // for a text prompt
    QString text;
  };

  ScriptedPrompter() { prompter_set(this); }
  ~ScriptedPrompter() override { prompter_set(nullptr); }
  ScriptedPrompter(const ScriptedPrompter&) = delete;
  ScriptedPrompter& operator=(const ScriptedPrompter&) = delete;

  void answer(QMessageBox::StandardButton button) {
    Answer a;
    a.button = button;
    answers.push_back(a);
  }
  void answerText(const QString& text, bool ok = true) {
    Answer a;
    a.ok = ok;
    a.text = text;
    answers.push_back(a);
  }

  QMessageBox::StandardButton message(QWidget* parent, const promptmessage_t& message) override {
    Prompt p;
    p.parent = parent;
    p.message = message;
    prompts.push_back(p);
    ++open;
    if (whileOpen) whileOpen();
    --open;
    if (!answers.empty()) {
      QMessageBox::StandardButton b = answers.front().button;
      answers.pop_front();
      return b;
    }
    if (message.buttons & QMessageBox::Cancel) return QMessageBox::Cancel;
    if (message.defaultButton != QMessageBox::NoButton) return message.defaultButton;
    return QMessageBox::Ok;
  }

  bool text(QWidget* parent, const prompttext_t& prompt, QString* text) override {
    Prompt p;
    p.isText = true;
    p.parent = parent;
    p.text = prompt;
    return answerWithText(p, text);
  }

  // Answered like a text prompt: the answer's text is the chosen path.
  bool openFile(QWidget* parent, const promptfile_t& prompt, QString* path) override {
    Prompt p;
    p.isFile = true;
    p.parent = parent;
    p.file = prompt;
    return answerWithText(p, path);
  }

  std::vector<Prompt> prompts;
  std::deque<Answer> answers;
  std::function<void()> whileOpen;
  int open = 0;  // prompts open now, nested ones counted

 private:
  bool answerWithText(const Prompt& p, QString* out) {
    prompts.push_back(p);
    ++open;
    if (whileOpen) whileOpen();
    --open;
    if (answers.empty()) return false;
    Answer a = answers.front();
    answers.pop_front();
    if (a.ok && out) *out = a.text;
    return a.ok;
  }
};

}  // namespace vekt
