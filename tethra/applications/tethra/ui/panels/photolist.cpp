#include "tethra/ui/panels/photolist.h"

#include <QListView>
#include "tethra/models/weftproxymodel.h"

#include "tethra/logic/actions.h"
#include "tethra/models/photoweftmodel.h"
#include "tethra/ui/contextmenus.h"
#include "tethra/ui/tables/phototable.h"
#include "tethra/ui/tables/recordtable.h"
#include "tethra/ui/tables/rowpaintcache.h"
#include "ui_photolist.h"

namespace vekt {
namespace tethra {

namespace {

constexpr int kNameAndLocationColumn = 2;

}  // namespace

PhotoList::PhotoList(PhotoWeftModel* model, QWidget* parent) : QWidget(parent), m_ui(new Ui::PhotoList) {
  m_ui->setupUi(this);
  // Never sorted: the rows keep the order the photos were added in.
  m_proxy = record_table_proxy(model, this);
  record_table_filter(m_proxy, QString::fromLatin1(PHOTO_SHOWN_FILTER));

  QListView* list = m_ui->list;
  list->setModel(m_proxy);
  list->setModelColumn(kNameAndLocationColumn);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  // Every row is one line with its icon: the first row's size stands for
  // all, so a day's photos lay out without asking each row for its size.
  list->setUniformItemSizes(true);
  new RowPaintCache(list);

  m_actions = new Actions(this);
  connect(list, &QAbstractItemView::activated, m_actions, &Actions::photoActivate);

  m_photoMenu = new PhotoMenu(m_actions, this);
  list->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(list->selectionModel(), &QItemSelectionModel::selectionChanged, this, &PhotoList::handleSelectionChanged);
  connect(list, &QWidget::customContextMenuRequested, m_photoMenu, &PhotoMenu::popupFromTable);
}

PhotoList::~PhotoList() { delete m_ui; }

QListView* PhotoList::list() const { return m_ui->list; }

void PhotoList::handleSelectionChanged(const QItemSelection& selected, const QItemSelection& deselected) {
  m_photoMenu->setPhoto(selected, deselected);
  m_actions->photoView();
}

}  // namespace tethra
}  // namespace vekt
