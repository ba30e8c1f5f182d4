#include "tethra/ui/panels/combochoice.h"

#include <QComboBox>
#include <QEvent>
#include <QKeyEvent>

namespace vekt {
namespace tethra {

namespace {

class ChoiceFilter : public QObject {
 public:
  explicit ChoiceFilter(QObject* parent) : QObject(parent) {}

  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Wheel) return true;
    if (event->type() != QEvent::KeyPress) return false;
    const QKeyEvent* key = static_cast<const QKeyEvent*>(event);
    // Alt+Up and Alt+Down open and close the list; they choose nothing.
    if (key->modifiers() & Qt::AltModifier) return false;
    switch (key->key()) {
      case Qt::Key_Up:
      case Qt::Key_Down:
      case Qt::Key_PageUp:
      case Qt::Key_PageDown:
      case Qt::Key_Home:
      case Qt::Key_End:
        return true;
      default:
        break;
    }
    // Typing picks the entry that starts with the letters.
    const QString text = key->text();
    return !text.isEmpty() && text.at(0).isPrint() && key->key() != Qt::Key_Space;
  }
};

}  // namespace

void combo_choose_only_from_list(QComboBox* combo) {
  if (combo) combo->installEventFilter(new ChoiceFilter(combo));
}

}  // namespace tethra
}  // namespace vekt
