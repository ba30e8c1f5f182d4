/*
 * Shows photo records in a table fed through a sorting and filtering proxy, with hidden and
 * deleted photos filtered out at the start. Selection changes drive the photo menu and the count
 * label, while activated rows go to the tab's own Actions object. The header layout is loaded
 * after the model is set, and saved on column changes and on destruction.
 */
#include "tethra/ui/tables/phototable.h"

#include <QAction>
#include <QHeaderView>
#include <QMenu>
#include "tethra/models/weftproxymodel.h"

#include "common/src/application.h"
#include "tethra/logic/actions.h"
#include "tethra/logic/appoptions.h"
#include "tethra/models/photoweftmodel.h"
#include "tethra/ui/contextmenus.h"
#include "tethra/ui/tables/recordtable.h"
#include "tethra/ui/tables/rowpaintcache.h"
#include "ui_photodbwidget.h"

namespace vekt {
namespace tethra {

namespace {

constexpr int kSortColumn = 9;  // Added: the oldest photo first
constexpr int kNameAndLocationColumn = 2;
constexpr int kBatchColumn = 4;
// The columns fit the rows in view and a few around them: a day's photos
// would have each new shot measure a thousand rows' texts (Qt's default).
constexpr int kSizedRows = 50;

// Null when there are no options, in which case the constructor uses the default columns and
// saveHeader does nothing.
buffer_t* header_option() {
  options_t* o = app_options();
  return o ? &o->photodbState : nullptr;
}

}  // namespace

// A const at namespace scope is local to its file by default; the extern declaration in the
// included header is what lets other files link to it.
const char* const PHOTO_SHOWN_FILTER = "^[^DH]";

PhotoDBWidget::PhotoDBWidget(PhotoWeftModel* model, QWidget* parent) : QWidget(parent), m_ui(new Ui::PhotoDBWidget) {
  m_ui->setupUi(this);
  QTableView* table = m_ui->table;
  m_proxy = record_table_proxy(model, this);
  table->setModel(m_proxy);
  record_table_setup(table, kSortColumn);
  // SizedRows in recordtable.cpp reads this value at each change. With rows 100 to 130 in sight
  // and no hidden rows, it counts rows 49 to 181 as measured: 50 more either side, plus one.
  table->horizontalHeader()->setResizeContentsPrecision(kSizedRows);
  new RowPaintCache(table);

  buffer_t* state = header_option();
  // The default hiding applies only when no layout is stored or Qt rejects it; a restored layout
  // brings its own hidden columns.
  if (!state || !record_table_restore_header(table->horizontalHeader(), *state)) {
    table->horizontalHeader()->hideSection(kNameAndLocationColumn);
    table->horizontalHeader()->hideSection(kBatchColumn);
  }

  m_actions = new Actions(this);
  m_photoMenu = new PhotoMenu(m_actions, this);
  m_ui->buttonPhoto->setMenu(m_photoMenu);
  table->setContextMenuPolicy(Qt::CustomContextMenu);
  QItemSelectionModel* selection = table->selectionModel();
  connect(selection, &QItemSelectionModel::selectionChanged, m_photoMenu,
          QOverload<const QItemSelection&, const QItemSelection&>::of(&PhotoMenu::setPhoto));
  connect(table, &QWidget::customContextMenuRequested, m_photoMenu, &PhotoMenu::popupFromTable);

  // Comes after the columns are restored or hidden, because the entries take their check marks
  // from the header as it is now.
  m_columnsMenu = record_table_columns_menu(table->horizontalHeader(), this);
  for (QAction* entry : m_columnsMenu->actions())
    connect(entry, &QAction::toggled, this, &PhotoDBWidget::setColumnVisible);
  m_ui->buttonShowColumns->setMenu(m_columnsMenu);

  connect(m_ui->checkShowHiddenPhotos, &QCheckBox::toggled, this, &PhotoDBWidget::showHiddenPhotos);
  connect(m_ui->buttonDownloadAll, &QPushButton::clicked, m_actions, &Actions::photoDownloadAll);
  connect(table, &QAbstractItemView::activated, m_actions, &Actions::photoActivate);
  connect(m_ui->buttonRefresh, &QToolButton::clicked, model, &PhotoWeftModel::reset);
  connect(selection, &QItemSelectionModel::selectionChanged, this, &PhotoDBWidget::updateSelection);
  // Lets the menu and the count label follow a model reset, which drops the selection without a
  // selectionChanged signal of Qt's own.
  record_table_announce_resets(table);

  m_ui->checkShowHiddenPhotos->setChecked(false);
  // Called directly because the box may already be unchecked, and then setChecked emits no signal
  // to apply the filter.
  showHiddenPhotos(false);
}

PhotoDBWidget::~PhotoDBWidget() {
  // Needs m_ui for the table's header, so it runs before the delete.
  saveHeader();
  delete m_ui;
}

QTableView* PhotoDBWidget::table() const { return m_ui->table; }

void PhotoDBWidget::saveHeader() {
  if (buffer_t* state = header_option()) record_table_save_header(m_ui->table->horizontalHeader(), state);
}

// Relies on sender() being a columns menu entry that holds its column number; otherwise the layout
// is neither changed nor saved.
void PhotoDBWidget::setColumnVisible(bool visible) {
  if (record_table_set_column_visible(m_ui->table->horizontalHeader(), sender(), visible)) saveHeader();
}

void PhotoDBWidget::showHiddenPhotos(bool show) {
  record_table_filter(m_proxy, show ? QString() : QString::fromLatin1(PHOTO_SHOWN_FILTER));
}

void PhotoDBWidget::updateSelection() {
  // Counts rows, not cells: two selected photos give 2 however many columns are shown.
  int count = record_table_selected_rows(m_ui->table->selectionModel());
  if (count == 0)
    m_ui->labelSelection->setText(tr("No photos selected"));
  else if (count == 1)
    m_ui->labelSelection->setText(tr("1 photo selected"));
  else
    m_ui->labelSelection->setText(tr("%1 photos selected").arg(count));
}

}  // namespace tethra
}  // namespace vekt
