/*
 * Ties a panel of controls to a display_options_t that the panel points to but does not delete.
 * The constructor copies the application options into that struct and then fills the controls.
 * After that, an edit in a spin box or check box copies those controls back into the struct, while
 * the two colour buttons go through pickColour. The destructor copies the struct to the
 * application options, so the struct must outlive the panel. Without application options both
 * copies are skipped and the struct keeps its own values.
 */
#include "tethra/display/displayoptionswidget.h"

#include <QColorDialog>

#include "common/src/application.h"
#include "tethra/logic/appoptions.h"
#include "tethra/logic/options.h"
#include "common/src/qtconvert.h"
#include "ui_displayoptionswidget.h"

namespace vekt {
namespace tethra {

QString display_colour_style(const colour_t& colour) {
  QColor q;
  colour_to_qcolor(&q, colour);
  // QColor::name() gives #rrggbb without alpha, so opaque and half-transparent red both become
  // "background-color: #ff0000".
  return QString("background-color: %1").arg(q.name());
}

DisplayOptionsWidget::DisplayOptionsWidget(display_options_t* options, QWidget* parent)
    : QWidget(parent), m_ui(new Ui::DisplayOptionsWidget), m_options(options) {
  m_ui->setupUi(this);
  // The fields keep the options' values even where a spin box cannot show
  // them; the Display holds them to their ranges where it uses them.
  if (const options_t* o = app_options()) {
    m_options->reviewTime = o->reviewTime;
    m_options->gridRows = o->gridRows;
    m_options->gridColumns = o->gridColumns;
    m_options->cellPadding = o->cellPadding;
    m_options->liveviewWheel = o->liveviewWheel;
    m_options->fadeBetweenLoads = o->fadeBetweenLoads;
    m_options->backgroundColour = o->backgroundColour;
    m_options->gridColour = o->gridColour;
  }
  // The controls are filled before the connect calls below. setValue emits valueChanged, and a
  // connected handleUpdateOptions would read controls not yet filled and overwrite the settings
  // just loaded.
  m_ui->spin_reviewTime->setValue(m_options->reviewTime);
  m_ui->spin_gridRows->setValue(m_options->gridRows);
  m_ui->spin_gridColumns->setValue(m_options->gridColumns);
  m_ui->spin_cellPadding->setValue(m_options->cellPadding);
  m_ui->check_liveviewWheel->setChecked(m_options->liveviewWheel);
  m_ui->check_fadeBetweenLoads->setChecked(m_options->fadeBetweenLoads);
  m_ui->button_backgroundColour->setStyleSheet(display_colour_style(m_options->backgroundColour));
  m_ui->button_gridColour->setStyleSheet(display_colour_style(m_options->gridColour));

  // QOverload picks the int form where valueChanged is overloaded. The slot takes no argument, so
  // Qt drops the value and the slot reads it from the control.
  for (QSpinBox* spin : {m_ui->spin_reviewTime, m_ui->spin_gridRows, m_ui->spin_gridColumns, m_ui->spin_cellPadding})
    connect(spin, QOverload<int>::of(&QSpinBox::valueChanged), this, &DisplayOptionsWidget::handleUpdateOptions);
  connect(m_ui->check_liveviewWheel, &QCheckBox::toggled, this, &DisplayOptionsWidget::handleUpdateOptions);
  connect(m_ui->check_fadeBetweenLoads, &QCheckBox::toggled, this, &DisplayOptionsWidget::handleUpdateOptions);
  connect(m_ui->button_backgroundColour, &QPushButton::clicked, this, &DisplayOptionsWidget::handleBackgroundColour);
  connect(m_ui->button_gridColour, &QPushButton::clicked, this, &DisplayOptionsWidget::handleGridColour);
}

DisplayOptionsWidget::~DisplayOptionsWidget() {
  if (options_t* o = app_options()) {
    o->reviewTime = m_options->reviewTime;
    o->gridRows = m_options->gridRows;
    o->gridColumns = m_options->gridColumns;
    o->cellPadding = m_options->cellPadding;
    o->liveviewWheel = m_options->liveviewWheel;
    o->fadeBetweenLoads = m_options->fadeBetweenLoads;
    o->backgroundColour = m_options->backgroundColour;
    o->gridColour = m_options->gridColour;
  }
  // This frees only the struct of pointers; the controls themselves are children of this widget
  // and go with the QWidget base.
  delete m_ui;
}

// Reads all six controls whichever one changed. A setting outside its spin box's range, kept since
// construction, is therefore replaced by the clamped value at the first edit of any of them.
void DisplayOptionsWidget::handleUpdateOptions() {
  m_options->reviewTime = m_ui->spin_reviewTime->value();
  m_options->gridRows = m_ui->spin_gridRows->value();
  m_options->gridColumns = m_ui->spin_gridColumns->value();
  m_options->cellPadding = m_ui->spin_cellPadding->value();
  m_options->liveviewWheel = m_ui->check_liveviewWheel->isChecked();
  m_options->fadeBetweenLoads = m_ui->check_fadeBetweenLoads->isChecked();
}

bool DisplayOptionsWidget::chooseColour(const QColor& initial, const QString& title, QColor* chosen) {
  QColor picked = QColorDialog::getColor(initial, this, title);
  // getColor returns an invalid colour when the user cancels; *chosen is then left untouched.
  if (!picked.isValid()) return false;
  *chosen = picked;
  return true;
}

void DisplayOptionsWidget::pickColour(QPushButton* button, colour_t* colour, const QString& title) {
  // The dialog starts from the colour in use, not the button's palette.
  QColor initial;
  colour_to_qcolor(&initial, *colour);
  QColor picked;
  if (!chooseColour(initial, title, &picked)) return;
  colour_from_qcolor(colour, picked);
  // The style is built from the stored colour rather than from the picked one, so the button shows
  // what the settings now hold. A cancelled dialog returns earlier and changes neither.
  button->setStyleSheet(display_colour_style(*colour));
}

void DisplayOptionsWidget::handleBackgroundColour() {
  pickColour(m_ui->button_backgroundColour, &m_options->backgroundColour,
             "Choose the colour for the display background");
}

void DisplayOptionsWidget::handleGridColour() {
  pickColour(m_ui->button_gridColour, &m_options->gridColour, "Choose the colour for display grid");
}

}  // namespace tethra
}  // namespace vekt
