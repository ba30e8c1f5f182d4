// The node model under Qt's model tester, what its rows show, and the
// Network tab's status and option controls.

#include <QAbstractItemModelTester>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>

#include "app/app_fixture.h"
#include "net_fixture.h"
#include "tethra/logic/appoptions.h"
#include "tethra/models/nodeweftmodel.h"
#include "tethra/ui/tables/nodetable.h"

namespace net_test {
namespace {

std::vector<std::string>& tester_failures() {
  static std::vector<std::string> failures;
  return failures;
}

void record_failures(QtMsgType type, const QMessageLogContext&, const QString& text) {
  if (type != QtDebugMsg && type != QtInfoMsg) tester_failures().push_back(text.toStdString());
}

class NodeTableTest : public app_test::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    iconset_load(&app->iconSet());
    clock_drive_start(1, 1700000000ll * 1000000);
    weft_init();
    network_set_address_provider(one_address, const_cast<char*>("127.0.0.2"));
    network_open();
    tester_failures().clear();
    previous = qInstallMessageHandler(record_failures);
  }
  // The handler goes back first, so what Qt says during shutdown is no longer recorded. The rest
  // undoes SetUp backwards: the network closes while the weft layer still exists.
  void TearDown() override {
    qInstallMessageHandler(previous);
    network_close();
    network_set_address_provider(nullptr, nullptr);
    weft_shutdown();
    clock_drive_stop();
    AppFixture::TearDown();
  }

  // The id is needed only for the lookup and is released here; callers keep just the node.
  weftnode_t* add(const std::string& key) {
    stringid_t id = id_of(key);
    weftnode_t* node = weft_node_find_or_create(id);
    stringid_release(&id);
    return node;
  }
  // An invalid variant also turns into an empty string, so tests for a missing cell ask data()
  // directly instead.
  static std::string cell(const QAbstractItemModel& m, int row, int column) {
    return m.data(m.index(row, column)).toString().toStdString();
  }
  // Searches all descendants by type and object name, so a renamed widget fails with its name
  // printed. EXPECT is used because ASSERT cannot return from a function that yields a value.
  template <typename T>
  static T* child(QWidget* w, const char* name) {
    T* found = w->findChild<T*>(name);
    EXPECT_NE(found, nullptr) << name;
    return found;
  }

  QtMessageHandler previous = nullptr;
};

TEST_F(NodeTableTest, TheModelPassesQtsModelTesterAsNodesComeAndChange) {
  NodeWeftModel model(nullptr);
  // In Warning mode the tester reports through Qt's log instead of aborting, which is how its
  // findings reach record_failures. It must exist before the nodes are added, since it checks the
  // model as its signals arrive.
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
  QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
  QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
  EXPECT_EQ(model.rowCount(), 1);  // the local node
  weftnode_t* other = add("127.0.0.3");
  add("127.0.0.4");
  EXPECT_EQ(model.rowCount(), 3);
  EXPECT_EQ(inserted.count(), 2);
  EXPECT_EQ(resets.count(), 0);  // a new node is a new row, not a new model
  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  weft_node_updated(other, false);
  ASSERT_EQ(changed.count(), 1);
  // The spy holds the signal's arguments in order: the top left index, then the bottom right. The
  // local node is row 0, so the first node added is row 1, and the change reaches to the last
  // column, 8.
  EXPECT_EQ(changed[0][0].toModelIndex().row(), 1);
  EXPECT_EQ(changed[0][1].toModelIndex().column(), 8);
  model.reset();
  EXPECT_EQ(resets.count(), 1);
  EXPECT_EQ(model.rowCount(), 3);
  // A cell of a table has no children, so a valid parent must give 0 and not the node count.
  EXPECT_EQ(model.rowCount(model.index(0, 0)), 0);
  // The streamed text is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(tester_failures().empty()) << tester_failures().front();
}

TEST_F(NodeTableTest, RowsShowEachNodesStateNameAddressCountsRatesAndVersion) {
  NodeWeftModel model(nullptr);
  weftnode_t* local = weft_local_node();
  string_assign_cstr(&local->name, "Studio");
  weftnode_t* api = add("api");
  weft_node_connect(api, [](weftnode_t*, msg_t*) {}, nullptr, nullptr, strview_make("api"));
  // Both directions are added up in the Bandwidth column: 1.25 in and 1.0 out show as 2.25.
  api->mbytes_in = 1.25f;
  api->mbytes_out = 1.0f;
  weftnode_t* network = add("127.0.0.3");
  string_assign_cstr(&network->version, "v3.25");
  weft_node_disconnect(network);

  EXPECT_EQ(cell(model, 0, 0), "Ready");
  EXPECT_EQ(cell(model, 0, 1), "Studio");
  EXPECT_EQ(cell(model, 0, 2), "local");
  EXPECT_EQ(cell(model, 0, 6), "-");
  EXPECT_EQ(cell(model, 0, 7), "-");
  EXPECT_EQ(cell(model, 0, 8), "v3.26");
  EXPECT_EQ(cell(model, 1, 2), "api");
  EXPECT_EQ(cell(model, 1, 6), "2.25 mbytes/sec");
  EXPECT_EQ(cell(model, 1, 7), "-");
  EXPECT_EQ(cell(model, 2, 0), "Disconnected");
  EXPECT_EQ(cell(model, 2, 3), "0");
  EXPECT_EQ(cell(model, 2, 6), "0.00 mbytes/sec");
  EXPECT_EQ(cell(model, 2, 7), "0 ms");
  // UserRole hands out the node itself, which leads from a row back to its record.
  EXPECT_EQ(model.data(model.index(2, 1), Qt::UserRole).value<weftnode_t*>(), network);
  EXPECT_FALSE(model.data(model.index(2, 0), Qt::DecorationRole).value<QPixmap>().isNull());
  EXPECT_FALSE(model.data(model.index(2, 1), Qt::DecorationRole).isValid());
  EXPECT_EQ(model.data(model.index(2, 4), Qt::TextAlignmentRole).toInt(), int(Qt::AlignLeft | Qt::AlignVCenter));
  // Three nodes and nine columns end at row 2 and column 8, so these two are each one past the
  // end.
  EXPECT_FALSE(model.data(model.index(3, 0)).isValid());
  EXPECT_FALSE(model.data(model.index(0, 9)).isValid());

  const char* titles[] = {"Status", "Name", "Address", "Cameras", "Connected", "Photos", "Bandwidth", "Latency",
                          "Version"};
  for (int s = 0; s < 9; ++s) EXPECT_EQ(model.headerData(s, Qt::Horizontal).toString().toStdString(), titles[s]);
  EXPECT_FALSE(model.headerData(9, Qt::Horizontal).isValid());
  EXPECT_FALSE(model.headerData(0, Qt::Vertical).isValid());

  // Another version among the Ready nodes marks the Version column.
  QSignalSpy header(&model, &QAbstractItemModel::headerDataChanged);
  EXPECT_FALSE(model.headerData(8, Qt::Horizontal, Qt::DecorationRole).isValid());
  // No peer answers in this test, so Ready is set by hand, after the connect so that it replaces
  // whatever state that leaves. The node's v3.25 then differs from the local v3.26.
  weft_node_connect(network, [](weftnode_t*, msg_t*) {}, nullptr, nullptr, strview_make("tcp://127.0.0.3:1"));
  network->state = WEFT_NODE_Ready;
  weft_update_warnings();
  EXPECT_EQ(header.count(), 1);
  EXPECT_FALSE(model.headerData(8, Qt::Horizontal, Qt::DecorationRole).value<QPixmap>().isNull());
}

TEST_F(NodeTableTest, TheStatusShowsTheRouterAndCountsOnlyNetworkNodes) {
  NodeWeftModel model(nullptr);
  tethra::NodeDBWidget widget(nullptr, &model, nullptr);
  EXPECT_EQ(child<QLabel>(&widget, "labelStatusText")->text().toStdString(), "Down");
  // The port is looked for on the address that the provider gives this node.
  int port = free_port("127.0.0.2");
  network_handle_options(true, port);
  for (const char* a : {"127.0.0.3", "127.0.0.4", "127.0.0.5"}) network_add_manual_node(strview_make(a));
  network_update();
  stringid_t gone = id_of("127.0.0.5");
  weft_node_set_removed(weft_node_find(gone));
  stringid_release(&gone);
  weft_node_connect(add("api"), [](weftnode_t*, msg_t*) {}, nullptr, nullptr, strview_make("api"));
  widget.updateStatus();
  EXPECT_EQ(child<QLabel>(&widget, "labelStatusText")->text().toStdString(), "Ready");
  EXPECT_FALSE(child<QLabel>(&widget, "labelStatusIcon")->pixmap(Qt::ReturnByValue).isNull());
  // Three nodes were added by hand and one is marked removed, which leaves 2; the local node and
  // "api" are not counted.
  EXPECT_EQ(child<QLabel>(&widget, "labelStats")->text().toStdString(), "2 of 2 connected");
  EXPECT_EQ(child<QLabel>(&widget, "labelAddress")->text().toStdString(), "127.0.0.2");
  EXPECT_EQ(child<QLabel>(&widget, "labelPort")->text().toStdString(), std::to_string(port));
  widget.updateBandwidth(1.5f, 0.25f);
  EXPECT_EQ(child<QLabel>(&widget, "labelBandwidth")->text().toStdString(), "1.75 mbytes/sec");
}

TEST_F(NodeTableTest, MakingThisNodeTheMasterAlsoTakesLiveviewAndEveryPhoto) {
  NodeWeftModel model(nullptr);
  tethra::NodeDBWidget widget(nullptr, &model, nullptr);
  tethra::options_t& o = *vekt::tethra::app_options();
  app->handleUpdate();  // the options as they start
  // setChecked signals a change even when code makes it, so this acts like the user's click.
  child<QCheckBox>(&widget, "checkIsMaster")->setChecked(true);
  EXPECT_TRUE(o.networkMaster);
  EXPECT_TRUE(o.networkLiveviewConsumer);
  EXPECT_EQ(o.networkTransferMode, WEFT_TRANSFER_All);
  EXPECT_TRUE(weft_options()->is_master);  // shared with the weft layer
  app->handleUpdate();  // the change comes back through optionsChanged
  EXPECT_TRUE(child<QCheckBox>(&widget, "checkIsLiveviewConsumer")->isChecked());
  EXPECT_EQ(child<QComboBox>(&widget, "comboTransferMode")->currentText().toStdString(), "All");

  QComboBox* combo = child<QComboBox>(&widget, "comboTransferMode");
  combo->setCurrentIndex(2);  // shown, not chosen: nothing changes
  EXPECT_EQ(o.networkTransferMode, WEFT_TRANSFER_All);
  // Qt sends textActivated only for a user's pick, so the test emits it itself. The option follows
  // the text passed along.
  emit combo->textActivated("JPEG");
  EXPECT_EQ(o.networkTransferMode, WEFT_TRANSFER_JPEG);
  child<QCheckBox>(&widget, "checkEnableNetwork")->setChecked(true);
  EXPECT_TRUE(o.enableNetwork);
}

TEST_F(NodeTableTest, AHiddenColumnStaysHiddenInTheNextWidget) {
  NodeWeftModel model(nullptr);
  {
    tethra::NodeDBWidget widget(nullptr, &model, nullptr);
    QMenu* columns = child<QPushButton>(&widget, "buttonShowColumns")->menu();
    ASSERT_NE(columns, nullptr);
    // Stops the test before actions()[7] could reach past the end. The same 7 is the menu
    // position, the header section and the model column.
    ASSERT_EQ(columns->actions().size(), 9);
    QAction* latency = columns->actions()[7];
    EXPECT_EQ(latency->text().toStdString(), "Latency");
    EXPECT_TRUE(latency->isChecked());
    latency->setChecked(false);
    EXPECT_TRUE(child<QTableView>(&widget, "table")->horizontalHeader()->isSectionHidden(7));
  }
  // The first widget is gone by now, so the hidden column can only come back through this saved
  // state in the options.
  EXPECT_GT(vekt::tethra::app_options()->nodedbState.length, 0u);
  tethra::NodeDBWidget again(nullptr, &model, nullptr);
  EXPECT_TRUE(child<QTableView>(&again, "table")->horizontalHeader()->isSectionHidden(7));
  // The menu's tick has to match the restored header, or the next toggle would start from the
  // wrong state.
  EXPECT_FALSE(child<QPushButton>(&again, "buttonShowColumns")->menu()->actions()[7]->isChecked());
}

}  // namespace
}  // namespace net_test
