#pragma once
// The panel that drops down from a display view's "Additional display
// settings" button: review time, the grid over the images, the spacing of
// the cells, wheel focus, the fade between photos, and the background and
// grid colours. It edits its Display's settings directly; the application
// options give the starting values and take the final ones when the panel
// is destroyed (written in place; saved with the options). GUI thread only.

#include <QColor>
#include <QWidget>

#include "tethra/display/displayoptions.h"

namespace Ui {
class DisplayOptionsWidget;
}

class QPushButton;

namespace vekt {
namespace tethra {

class DisplayOptionsWidget : public QWidget {
  Q_OBJECT

 public:
  DisplayOptionsWidget(display_options_t* options, QWidget* parent);
  ~DisplayOptionsWidget() override;

  Ui::DisplayOptionsWidget* form() const { return m_ui; }

 public slots:
  void handleUpdateOptions();
  void handleBackgroundColour();
  void handleGridColour();

 protected:
  // The colour dialog; true with the colour the user picked. Tests answer
  // it in place of a user.
  virtual bool chooseColour(const QColor& initial, const QString& title, QColor* chosen);

 private:
  void pickColour(QPushButton* button, colour_t* colour, const QString& title);

  Ui::DisplayOptionsWidget* m_ui;
  display_options_t* m_options;
};

// "background-color: %1" with the colour's #rrggbb name.
QString display_colour_style(const colour_t& colour);

}  // namespace tethra
}  // namespace vekt
