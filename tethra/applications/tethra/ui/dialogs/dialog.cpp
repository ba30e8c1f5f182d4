#include "tethra/ui/dialogs/dialog.h"

#include <QScreen>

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
    // a hidden window as its owner and could open behind everything. The
    // main window, not another that may close first and take it along.
    const QWidget* asked = parentWidget();
    QWidget* owner = asked && asked->window()->isVisible() ? nullptr : prompt_main_window();
    if (owner && owner != asked) setParent(owner, windowFlags());
  }
  QDialog::setVisible(visible);
  if (visible) fit_on_screen(this);
}

void fit_on_screen(QWidget* window) {
  const QScreen* where = window ? window->screen() : nullptr;
  if (!where) return;
  const QRect available = where->availableGeometry();
  QSize margins = window->frameGeometry().size() - window->geometry().size();
  if (margins.isNull() && !(window->windowFlags() & Qt::FramelessWindowHint) && window->parentWidget()) {
    const QWidget* owner = window->parentWidget()->window();
    margins = owner->frameGeometry().size() - owner->geometry().size();
  }
  const QSize room = available.size() - margins;
  // Qt keeps the window at least as large as its contents need.
  if (window->width() > room.width() || window->height() > room.height()) window->resize(window->size().boundedTo(room));
  const QRect frame(window->frameGeometry().topLeft(), window->size() + margins);
  const int x = qMax(available.left(), qMin(frame.left(), available.right() - frame.width() + 1));
  const int y = qMax(available.top(), qMin(frame.top(), available.bottom() - frame.height() + 1));
  if (x != frame.left() || y != frame.top()) window->move(x, y);
}

}  // namespace vekt
