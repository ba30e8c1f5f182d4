/*
 * Shows the node table and ties the network controls to the application's options. A control's
 * slot writes its option and publishes the options if the value changed; the application's
 * optionsChanged signal leads back to updateOptions, which sets the controls again. That circle
 * ends because a slot that finds its value already stored does nothing. Status and bandwidth come
 * from Logic's signals, after a first reading in the constructor.
 */
#include "tethra/ui/tables/nodetable.h"

#include <QItemSelectionModel>

#include "tethra/logic/appoptions.h"
#include "tethra/ui/contextmenus.h"

#include <QAction>
#include <QHeaderView>
#include <QMenu>
#include <QSortFilterProxyModel>

#include "common/src/application.h"
#include "common/src/iconset.h"
#include "common/src/qtconvert.h"
#include "tethra/logic/actions.h"
#include "tethra/logic/logic.h"
#include "tethra/logic/options.h"
#include "tethra/models/nodeweftmodel.h"
#include "tethra/ui/tables/recordtable.h"
#include "ui_nodedbwidget.h"
#include "vekt/core/buffer.h"
#include "vekt/weft/weft.h"
#include "vekt/weft/weftnetwork.h"

namespace vekt {
namespace tethra {

namespace {

// Gives an empty pixmap when there is no application or the entry has no picture, so callers can
// set the result on a label without a test.
QPixmap pixmap_of(int entry) {
  Application* app = Application::instance();
  QPixmap* pixmap = app ? app->iconSet().entries[entry].pixmap : nullptr;
  return pixmap ? *pixmap : QPixmap();
}

// Two decimals: 1.5 in plus 0.25 out, summed by the caller, reads "1.75 mbytes/sec".
QString bandwidth_text(float mbytes) { return QString::asprintf("%.2f mbytes/sec", (double)mbytes); }

// Stores `value` in `option` and shares the options; false when it was so already.
template <typename T>
bool set_option(T options_t::*option, T value) {
  // Also false without options. Only the field is written here; publishing is left to the caller,
  // so several options can change before a single publish.
  options_t* o = app_options();
  if (!o || o->*option == value) return false;
  o->*option = value;
  return true;
}

void publish() {
  if (options_t* o = app_options()) options_publish_weftoptions(o);
}

}  // namespace

NodeDBWidget::NodeDBWidget(QWidget* parent, NodeWeftModel* nodeModel, Logic* logic)
    : QWidget(parent), m_ui(new Ui::NodeDBWidget), m_proxy(new QSortFilterProxyModel(this)), m_actions(nullptr) {
  m_ui->setupUi(this);
  // These texts are matched exactly against weft_transfer_mode_name in updateOptions and parsed
  // again in setTransferMode, so they must stay the library's own names and untranslated.
  m_ui->comboTransferMode->addItems({QStringLiteral("None"), QStringLiteral("All"), QStringLiteral("JPEG")});

  m_proxy->setSourceModel(nodeModel);
  m_proxy->setDynamicSortFilter(true);
  m_proxy->setSortCaseSensitivity(Qt::CaseSensitive);
  QTableView* table = m_ui->table;
  table->setModel(m_proxy);
  record_table_setup(table, 1);
  // Has to follow record_table_setup, which sets extended selection.
  table->setSelectionMode(QAbstractItemView::SingleSelection);  // one node at a time
  QHeaderView* header = table->horizontalHeader();
  if (options_t* o = app_options()) record_table_restore_header(header, o->nodedbState);

  m_actions = new Actions(this);
  table->setContextMenuPolicy(Qt::CustomContextMenu);
  auto* nodeMenu = new NodeMenu(m_actions, this);
  m_ui->buttonNode->setMenu(nodeMenu);
  // The selection model belongs to the model set above, so this connection must come after
  // setModel.
  connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, nodeMenu,
          QOverload<const QItemSelection&, const QItemSelection&>::of(&NodeMenu::setNode));
  connect(table, &QWidget::customContextMenuRequested, nodeMenu, &NodeMenu::popupFromTable);

  QMenu* columns = record_table_columns_menu(header, this);
  // Connected once the menu has set its check marks, so building it neither hides columns nor
  // saves the header.
  for (QAction* action : columns->actions()) connect(action, &QAction::toggled, this, &NodeDBWidget::setColumnVisible);
  m_ui->buttonShowColumns->setMenu(columns);

  // Without a Logic the status stays as the constructor's own updateStatus call read it.
  if (logic) {
    connect(logic, &Logic::networkStatus, this, &NodeDBWidget::updateStatus);
    connect(logic, &Logic::bandwidthChanged, this, &NodeDBWidget::updateBandwidth);
  }
  if (Application* app = Application::instance())
    connect(app, &Application::optionsChanged, this, &NodeDBWidget::updateOptions);
  connect(table, &QAbstractItemView::activated, m_actions, &Actions::nodeActivate);
  connect(m_ui->buttonRefresh, &QToolButton::clicked, nodeModel, &NodeWeftModel::reset);
  // Qt clears the selection on a model reset without emitting selectionChanged; this emits it, so
  // the node menu hears of the reset.
  record_table_announce_resets(table);
  // These are connected before updateOptions runs below. Its setChecked calls may emit toggled,
  // but the slots then find the option already equal and publish nothing.
  connect(m_ui->checkEnableNetwork, &QCheckBox::toggled, this, &NodeDBWidget::enableNetwork);
  connect(m_ui->checkIsMaster, &QCheckBox::toggled, this, &NodeDBWidget::setIsMaster);
  connect(m_ui->checkIsLiveviewConsumer, &QCheckBox::toggled, this, &NodeDBWidget::setIsLiveviewConsumer);
  // The user's choice only: showing the options never sets them.
  connect(m_ui->comboTransferMode, &QComboBox::textActivated, this, &NodeDBWidget::setTransferMode);
  updateStatus();
  updateOptions();
}

NodeDBWidget::~NodeDBWidget() {
  // Must come before the delete, as the header is reached through m_ui.
  saveHeaderState();
  delete m_ui;
}

void NodeDBWidget::updateStatus() {
  // Any state other than 1 is shown as "Down".
  bool bound = network_state() == 1;
  m_ui->labelStatusText->setText(bound ? tr("Ready") : tr("Down"));
  m_ui->labelStatusIcon->setPixmap(pixmap_of(bound ? ICON_NETWORK_STATUS : ICON_NETWORK));
  // Nodes of the network only: not this node, not the API, not removed ones.
  int32_t connected = 0, known = 0;
  network_node_counts(&connected, &known);
  m_ui->labelStats->setText(QString::asprintf("%d of %u connected", connected, (unsigned)known));
  strview_t address = network_local_address();
  m_ui->labelAddress->setText(qstring_from_string(address));
  m_ui->labelPort->setText(QString::number(network_port()));
  float in = 0.0f, out = 0.0f;
  weft_network_stats(nullptr, &in, &out);
  updateBandwidth(in, out);
}

void NodeDBWidget::updateBandwidth(float mpsIn, float mpsOut) {
  m_ui->labelBandwidth->setText(bandwidth_text(mpsIn + mpsOut));
}

void NodeDBWidget::updateOptions() {
  options_t* o = app_options();
  if (!o) return;
  m_ui->checkEnableNetwork->setChecked(o->enableNetwork);
  m_ui->checkIsMaster->setChecked(o->networkMaster);
  m_ui->checkIsLiveviewConsumer->setChecked(o->networkLiveviewConsumer);
  strview_t mode = weft_transfer_mode_name(o->networkTransferMode);
  int index = m_ui->comboTransferMode->findText(qstring_from_string(mode),
                                                 Qt::MatchExactly | Qt::MatchCaseSensitive);
  // A mode name that is not in the list leaves the combo as it was instead of clearing it.
  if (index >= 0) m_ui->comboTransferMode->setCurrentIndex(index);
}

void NodeDBWidget::enableNetwork(bool on) {
  if (set_option(&options_t::enableNetwork, on)) publish();
}

void NodeDBWidget::setIsMaster(bool on) {
  // Returning early when nothing changed also matters for updateOptions: showing a stored master
  // option does not force the two options below again.
  if (!set_option(&options_t::networkMaster, on)) return;
  // The master shares its liveview and takes every photo.
  if (on) {
    // The results are ignored because the master option has changed and one publish covers all
    // three. Turning master off leaves these two as they are.
    set_option(&options_t::networkLiveviewConsumer, true);
    set_option(&options_t::networkTransferMode, (int32_t)WEFT_TRANSFER_All);
  }
  publish();
}

void NodeDBWidget::setIsLiveviewConsumer(bool on) {
  if (set_option(&options_t::networkLiveviewConsumer, on)) publish();
}

void NodeDBWidget::setTransferMode(QString mode) {
  // The view below only points into these bytes, so they need a named variable that outlives the
  // parse; "JPEG" gives a view of 4 bytes.
  QByteArray text = mode.toUtf8();
  int32_t parsed = weft_transfer_mode_parse(strview_t{text.constData(), (uint64_t)text.size()});
  if (set_option(&options_t::networkTransferMode, parsed)) publish();
}

// The column comes from the menu entry behind sender(); without one nothing is changed or saved.
void NodeDBWidget::setColumnVisible(bool visible) {
  if (record_table_set_column_visible(m_ui->table->horizontalHeader(), sender(), visible)) saveHeaderState();
}

// Runs on destruction and after a column is shown or hidden, so a new width or order alone is
// stored at the next of these.
void NodeDBWidget::saveHeaderState() {
  if (options_t* o = app_options()) record_table_save_header(m_ui->table->horizontalHeader(), &o->nodedbState);
}

}  // namespace tethra
}  // namespace vekt
