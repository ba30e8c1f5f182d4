/*
 * Puts a DisplayWidget in a window that switches between normal size and full screen. The
 * one-argument constructor gathers the program's camera model, logic, actions and menus into a
 * context and hands it to the other constructor, which builds the form, fills the window with the
 * display and connects the two full-screen actions. Both slots change the window state and the
 * text of actionFullScreen together, so that the two stay in step.
 */
#include "tethra/ui/dialogs/displaydialog.h"

#include <QAction>
#include <QIcon>
#include <QVBoxLayout>

#include "common/src/application.h"
#include "tethra/display/displaywidget.h"
#include "tethra/logic/appoptions.h"
#include "tethra/logic/logic.h"
#include "tethra/models/cameraweftmodel.h"
#include "tethra/ui/contextmenus.h"
#include "tethra/ui/programobjects.h"
#include "ui_displaydialog.h"

namespace vekt {
namespace tethra {

displaycontext_t display_context_of_program() {
  displaycontext_t context;
  if (ProgramObjects* app = program_objects()) {
    context.cameraModel = app->cameraModel();
    context.logic = app->logic();
    context.actions = app->actions();
  }
  context.menus = display_context_menus();
  return context;
}

DisplayDialog::DisplayDialog(QWidget* parent) : DisplayDialog(display_context_of_program(), parent) {}

DisplayDialog::DisplayDialog(const displaycontext_t& context, QWidget* parent)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint),
      m_ui(new Ui::DisplayDialog),
      m_logic(context.logic) {
  m_ui->setupUi(this);
  // Closing ends the window: a hidden one would keep its GL context and
  // go on loading every photo.
  setAttribute(Qt::WA_DeleteOnClose);
  setModal(false);
  // Without options the product name is empty and the title reads " Display".
  const options_t* o = app_options();
  const string_t* product = o ? &o->productName : nullptr;
  setWindowTitle(QStringLiteral("%1 Display")
                     .arg(product ? QString::fromUtf8(product->text, (int)product->length) : QString()));
  resize(700, 500);
  setWindowIcon(QIcon(QStringLiteral(":/icons/tethra.png")));

  auto* layout = new QVBoxLayout(this);
  layout->setSpacing(0);
  layout->setContentsMargins(0, 0, 0, 0);
  m_display = new DisplayWidget(context, this);
  layout->addWidget(m_display);

  // The actions are added to the dialog itself because a shortcut works through a widget that its
  // action belongs to.
  addAction(m_ui->actionFullScreen);
  addAction(m_ui->actionExitFullScreen);
  connect(m_ui->actionFullScreen, &QAction::triggered, this, &DisplayDialog::enableFullScreen);
  connect(m_ui->actionExitFullScreen, &QAction::triggered, this, &DisplayDialog::exitFullScreen);
}

// The form object holds just pointers; the widgets are children of the dialog and go with it.
DisplayDialog::~DisplayDialog() { delete m_ui; }

void DisplayDialog::exitFullScreen() {
  // setChecked does not trigger the action, so enableFullScreen stays out.
  m_ui->actionFullScreen->setChecked(false);
  showNormal();
  m_ui->actionFullScreen->setText(QStringLiteral("Full Screen"));
}

// The flag is the action's checked state after the trigger, so one action both enters and leaves
// full screen.
void DisplayDialog::enableFullScreen(bool enable) {
  if (!enable) {
    showNormal();
    m_ui->actionFullScreen->setText(QStringLiteral("Full Screen"));
    return;
  }
  showFullScreen();
  m_ui->actionFullScreen->setText(QStringLiteral("Exit Full Screen"));
  // The context may come without logic, and then no hint is shown.
  if (m_logic) emit m_logic->statusMessage("Press ESC to exit full screen");
}

}  // namespace tethra
}  // namespace vekt
