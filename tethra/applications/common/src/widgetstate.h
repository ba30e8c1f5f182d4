#pragma once
// Widget writes that happen only when the state differs, so that panels
// refreshed on every change cause no repaints or signals of their own.

class QAbstractButton;
class QSpinBox;
class QWidget;

namespace vekt {

void set_enabled(QWidget* widget, bool on);
// By isHidden: isVisible is false for every widget while its dock is hidden.
void set_shown(QWidget* widget, bool shown);
void set_checked(QAbstractButton* button, bool on);
void set_value(QSpinBox* box, int value);

}  // namespace vekt
