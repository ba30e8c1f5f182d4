/*
 * Builds the tab pages from the program's models, logic and actions, and puts each view into its
 * page of the form. The constructor does all the wiring once; missing program objects are passed
 * on as null, and the network page is filled only when there is a node model. Later,
 * handleViewPhoto() brings the first tab forward and passes the photo to the display.
 */
#include "tethra/ui/mainwidget.h"

#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include "tethra/display/displaywidget.h"
#include "tethra/models/cameraweftmodel.h"
#include "tethra/ui/contextmenus.h"
#include "tethra/ui/programobjects.h"
#include "tethra/ui/statusbarwidget.h"
#include "tethra/ui/tables/cameratable.h"
#include "tethra/ui/tables/nodetable.h"
#include "tethra/ui/tables/phototable.h"
#include "tethra/ui/zolowidget.h"
#include "ui_mainwidget.h"

namespace vekt {
namespace tethra {

MainWidget::MainWidget(QWidget* parent) : QWidget(parent), m_ui(new Ui::MainWidget) {
  m_ui->setupUi(this);
  m_ui->tabs->setCurrentIndex(0);

  ProgramObjects* app = program_objects();
  Actions* actions = app ? app->actions() : nullptr;
  m_statusBar = new StatusBarWidget(actions, app ? app->logic() : nullptr, m_ui->tabs);
  m_ui->tabs->setCornerWidget(m_statusBar, Qt::TopRightCorner);
  m_ui->tabs->tabBar()->setExpanding(false);
  m_ui->tabs->setUsesScrollButtons(false);

  // In tab order.
  displaycontext_t context;
  // The same context serves the display here and m_zolo below, so it must be filled before either
  // is made.
  context.cameraModel = app ? app->cameraModel() : nullptr;
  context.logic = app ? app->logic() : nullptr;
  context.actions = actions;
  context.menus = display_context_menus();
  m_display = new DisplayWidget(context, this);
  fillPage(m_ui->tab_Display, m_display);
  m_photoTable = new PhotoDBWidget(app ? app->photoModel() : nullptr, this);
  fillPage(m_ui->tab_Photos, m_photoTable);
  m_cameraTable = new CameraDBWidget(app ? app->cameraModel() : nullptr, actions, this);
  fillPage(m_ui->tab_Cameras, m_cameraTable);
  if (app && app->nodeModel()) {
    m_nodeTable = new NodeDBWidget(this, app->nodeModel(), app->logic());
    fillPage(m_ui->tab_Network, m_nodeTable);
  }
  m_zolo = new ZoloWidget(context, this);
  fillPage(m_ui->tab_Zolo, m_zolo);
}

// Frees just the form's struct of pointers; the widgets themselves are deleted by their Qt
// parents.
MainWidget::~MainWidget() { delete m_ui; }

QTabWidget* MainWidget::tabs() const { return m_ui->tabs; }

void MainWidget::fillPage(QWidget* page, QWidget* content) {
  // A page that already has a layout is left alone, and the content then stays a child of the
  // widget it was made with.
  if (page->layout()) return;
  auto* layout = new QVBoxLayout(page);
  layout->setSpacing(0);
  layout->setContentsMargins(0, 0, 0, 0);
  // Adding the content to the layout also makes it a child of the page.
  layout->addWidget(content);
}

void MainWidget::handleViewPhoto(weftphoto_t* photo) {
  if (!photo || !photo->is_image) return;
  m_ui->tabs->setCurrentIndex(0);
  m_display->handleViewPhoto(photo);
}

}  // namespace tethra
}  // namespace vekt
