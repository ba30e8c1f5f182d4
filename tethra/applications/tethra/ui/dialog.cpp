#include "tethra/ui/dialog.h"

namespace vekt {

Dialog::Dialog(QWidget* parent, const char* title) : QDialog(parent, FLAGS) {
  setWindowTitle(QString::fromUtf8(title ? title : ""));
}

Dialog::~Dialog() = default;

}  // namespace vekt
