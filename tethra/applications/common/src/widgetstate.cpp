/*
 * Reads the widget's present state and calls the Qt setter only on a difference.
 */
#include "common/src/widgetstate.h"

#include <QAbstractButton>
#include <QSpinBox>
#include <QWidget>

namespace vekt {

void set_enabled(QWidget* widget, bool on) {
  if (widget->isEnabled() != on) widget->setEnabled(on);
}

void set_shown(QWidget* widget, bool shown) {
  // Equal means different here: isHidden() true with shown true is a hidden widget that must
  // appear.
  if (widget->isHidden() == shown) widget->setVisible(shown);
}

void set_checked(QAbstractButton* button, bool on) {
  if (button->isChecked() != on) button->setChecked(on);
}

void set_value(QSpinBox* box, int value) {
  if (box->value() != value) box->setValue(value);
}

}  // namespace vekt
