#pragma once
// The about box: the product's name, logo and version, the maker's credits
// and a link to the maker's web site. Title and logo follow the productName
// and productLogo options as they are when the box is built.

#include "tethra/ui/dialogs/dialog.h"

namespace Ui {
class AboutDialog;
}

namespace vekt {

class AboutDialog : public Dialog {
  Q_OBJECT

 public:
  explicit AboutDialog(QWidget* parent);
  ~AboutDialog() override;

  Ui::AboutDialog* form() const { return m_ui; }

 private:
  Ui::AboutDialog* m_ui = nullptr;
};

}  // namespace vekt
