#include "tethra/ui/dialog.h"

#include "common/src/prompter.h"

namespace vekt {

Dialog::Dialog(QWidget* parent, const char* title) : QDialog(parent, FLAGS) {
  setWindowTitle(QString::fromUtf8(title ? title : ""));
}

Dialog::~Dialog() = default;

void Dialog::setVisible(bool visible) {
  if (visible && !isVisible()) {
    // Made before the main window (the logic's own dialogs), or for a
    // window that is hidden now: a window without a shown parent would get
    // a hidden window as its owner and could open behind everything.
    QWidget* owner = prompt_parent(parentWidget());
    if (owner && owner != parentWidget()) setParent(owner, windowFlags());
  }
  QDialog::setVisible(visible);
}

}  // namespace vekt
