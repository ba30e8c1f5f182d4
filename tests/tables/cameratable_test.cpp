// The cameras tab: the absent-camera filter, the selection count, the
// columns kept in the option, the refresh button, and the drop-down editor
// of a setting that sends only what the user picked.

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QToolButton>

#include "tables_fixture.h"
#include "tethra/logic/actions.h"
#include "tethra/logic/appoptions.h"
#include "tethra/ui/tables/cameratable.h"
#include "tethra/models/cameraweftmodel.h"
#include "tethra/ui/contextmenus.h"
#include "tethra/models/weftproxymodel.h"

using namespace vekt;
using tables_test::column_texts;
using tables_test::TablesTest;
using tables_test::text_of;

namespace {

// Scans column 1, the name, from the top and returns the first match, or -1 when no row shows
// `name`. The proxy sorts by name, so a test looks its row up here rather than relying on a fixed
// number.
int proxy_row(const QAbstractItemModel* proxy, const std::string& name) {
  for (int r = 0; r < proxy->rowCount(); ++r)
    if (text_of(proxy->index(r, 1).data()) == name) return r;
  return -1;
}

// Puts a camera tab on top of the shared tables fixture. Each test first ticks or creates its
// cameras, then calls make() to build the widget over `model`, and reaches the widget's parts
// through child().
class CameraTableTest : public TablesTest {
 protected:
  void SetUp() override {
    TablesTest::SetUp();
    model = std::make_unique<CameraWeftModel>(nullptr);
    appActions = std::make_unique<tethra::Actions>(nullptr);
  }
  void TearDown() override {
    // The widget was given raw pointers to the model and the actions, so it goes first, and the
    // base's own state goes last.
    widget.reset();
    appActions.reset();
    model.reset();
    TablesTest::TearDown();
  }
  // A second call builds the new widget before the old one is destroyed, because the assignment
  // deletes last. A test that means a restart resets `widget` itself first.
  tethra::CameraDBWidget* make() {
    widget = std::make_unique<tethra::CameraDBWidget>(model.get(), appActions.get(), nullptr);
    return widget.get();
  }
  // Looks a part up by its Qt object name and type. It gives null when either does not match, so
  // renaming a widget in the tab breaks these tests at the place of use.
  template <typename W>
  W* child(const char* name) {
    return widget->findChild<W*>(name);
  }

  // Members are destroyed in reverse order, so the widget still goes before what it points to if
  // TearDown did not reset them.
  std::unique_ptr<CameraWeftModel> model;
  std::unique_ptr<tethra::Actions> appActions;
  std::unique_ptr<tethra::CameraDBWidget> widget;
};

}  // namespace

TEST_F(CameraTableTest, AbsentCamerasAreLeftOutByStatusUntilAsked) {
  weftcamera_t* remembered = weft_camera_find_or_create(hold("Nikon|Z6|N1"));
  string_assign_cstr(&remembered->name, "Remembered");
  weft_camera_updated(remembered);
  // A name that begins with A is no reason to leave a camera out.
  camera_t named = cameraEntry(6, 1, "SN43", "Absent-minded");
  // The tick lists Left and Absent-minded but not the remembered record, which therefore stays
  // absent and filtered out.
  tickCameras({left, named});
  make();
  WeftProxyModel* proxy = widget->proxy();
  EXPECT_FALSE(child<QCheckBox>("checkShowAbsentCameras")->isChecked());
  EXPECT_EQ(column_texts(*proxy, 1), (std::vector<std::string>{"Absent-minded", "Left"})) << "sorted by name";

  // Present now: it shows up without any action.
  remembered->status = WEFT_CAMERA_Disconnected;
  // The status was written straight into the record, so this call is what tells the model. The
  // proxy has to filter the row again on that change alone, with nobody touching the check box.
  weft_camera_updated(remembered);
  EXPECT_EQ(column_texts(*proxy, 1), (std::vector<std::string>{"Absent-minded", "Left", "Remembered"}));

  // A record just created counts as absent: the model now has four rows while the proxy still
  // shows three.
  weft_camera_find_or_create(hold("Nikon|Z6|N2"));
  EXPECT_EQ(proxy->rowCount(), 3);
  child<QCheckBox>("checkShowAbsentCameras")->setChecked(true);
  EXPECT_EQ(proxy->rowCount(), 4);
  child<QCheckBox>("checkShowAbsentCameras")->setChecked(false);
  EXPECT_EQ(proxy->rowCount(), 3);
}

TEST_F(CameraTableTest, SelectionCountAndItsMenu) {
  tickCameras({left, cameraEntry(6, 1, "SN43", "B"), cameraEntry(7, 2, "SN44", "C")});
  make();
  QTableView* table = widget->table();
  auto* label = child<QLabel>("labelSelection");
  EXPECT_EQ(label->text().toStdString(), "No cameras selected");
  EXPECT_EQ(label->textFormat(), Qt::PlainText);
  table->selectRow(0);
  EXPECT_EQ(label->text().toStdString(), "1 camera selected");
  // The widget keeps actions of its own for the table's selection, apart from the `appActions` it
  // was built with. The checks here read the first, and the one on `appActions` below shows that
  // selecting rows leaves the other alone.
  EXPECT_EQ(widget->viewActions()->cameraSelection()->kind, WEFT_SELECTION_Single);
  table->selectAll();
  EXPECT_EQ(label->text().toStdString(), "3 cameras selected");
  EXPECT_EQ(widget->viewActions()->cameraSelection()->records.count, 3u);
  EXPECT_EQ(appActions->cameraSelection()->record, nullptr) << "the table's selection is its own";
  table->clearSelection();
  EXPECT_EQ(label->text().toStdString(), "No cameras selected");

  EXPECT_EQ(child<QPushButton>("buttonCamera")->menu(), widget->cameraMenu());
  QMenu* clocks = child<QPushButton>("buttonClocks")->menu();
  ASSERT_NE(clocks, nullptr);
  ASSERT_EQ(clocks->actions().size(), 2);
  EXPECT_EQ(clocks->actions()[0]->text().toStdString(), "Check camera clocks");
  EXPECT_EQ(clocks->actions()[1]->text().toStdString(), "Synchronise to local time");
}

TEST_F(CameraTableTest, ColumnsMenuHidesColumnsAndTheOptionKeepsThem) {
  // The option has to start empty, or the new header would take on a stored state and the checks
  // for 23 visible columns would fail.
  EXPECT_EQ(tethra::app_options()->cameradbState.length, 0u);
  make();
  QHeaderView* header = widget->table()->horizontalHeader();
  EXPECT_EQ(header->sortIndicatorSection(), 1);
  QMenu* columns = child<QPushButton>("buttonShowColumns")->menu();
  ASSERT_NE(columns, nullptr);
  ASSERT_EQ(columns->actions().size(), 23);
  // Entry c of the menu stands for logical column c, so its text must equal the model's header for
  // c.
  for (int c = 0; c < 23; ++c) {
    QAction* entry = columns->actions()[c];
    EXPECT_EQ(entry->text(), model->headerData(c, Qt::Horizontal).toString());
    EXPECT_TRUE(entry->isChecked()) << c;
    EXPECT_FALSE(header->isSectionHidden(c)) << c;
  }

  columns->actions()[3]->setChecked(false);  // Model
  EXPECT_TRUE(header->isSectionHidden(3));
  EXPECT_GT(tethra::app_options()->cameradbState.length, 0u) << "kept at once";
  // moveSection() counts in visual positions, so logical column 2 is first translated to where it
  // stands now. Afterwards logicalIndex(0) is 2.
  header->moveSection(header->visualIndex(2), 0);  // Make first

  // A new tab, as after a restart.
  widget.reset();
  // The model is the same, but the header is new, so the hidden column and the moved one can only
  // come back through `cameradbState`.
  make();
  header = widget->table()->horizontalHeader();
  EXPECT_TRUE(header->isSectionHidden(3));
  EXPECT_EQ(header->logicalIndex(0), 2);
  columns = child<QPushButton>("buttonShowColumns")->menu();
  EXPECT_FALSE(columns->actions()[3]->isChecked());
  EXPECT_TRUE(columns->actions()[4]->isChecked());
  columns->actions()[3]->setChecked(true);
  EXPECT_FALSE(header->isSectionHidden(3));
}

TEST_F(CameraTableTest, RefreshRereadsEveryRowAndAddsNone) {
  make();
  // The spy sits on the proxy because that is the model the table sees; a reset of the source
  // reaches it as one reset.
  QSignalSpy reset(widget->proxy(), &QAbstractItemModel::modelReset);
  int rows = widget->proxy()->rowCount();
  child<QToolButton>("buttonRefresh")->click();
  EXPECT_EQ(reset.count(), 1);
  EXPECT_EQ(widget->proxy()->rowCount(), rows);
}

TEST_F(CameraTableTest, SettingEditorListsTheCameraValuesAndSendsOnlyAChoice) {
  camera_t other = cameraEntry(6, 1, "SN43", "Other");
  tickCameras({left, other});
  // The 1 is the position of the current value in the list, so the camera stands at 200 and the
  // editor must open on index 1.
  tickProperty(left, CAMERA_PROPERTY_Iso, 1, true, {"100", "200", "400"});
  make();
  widget->show();
  QTableView* table = widget->table();
  // Both rows selected: the edit still goes to the edited camera alone.
  table->selectAll();
  int row = proxy_row(widget->proxy(), "Left");
  QModelIndex iso = widget->proxy()->index(row, 11);
  // Ticking and building the tab may have sent requests; from here on the list holds just what the
  // editor causes.
  processor.requests.clear();

  table->edit(iso);
  auto* combo = qobject_cast<QComboBox*>(table->indexWidget(iso));
  ASSERT_NE(combo, nullptr);
  ASSERT_EQ(combo->count(), 3);
  EXPECT_EQ(combo->itemText(2).toStdString(), "400");
  EXPECT_EQ(combo->currentIndex(), 1);
  EXPECT_TRUE(combo->isEnabled());
  EXPECT_TRUE(combo->view()->isVisible()) << "the list opens at once";
  EXPECT_TRUE(requestTexts().empty()) << "filling the list sends nothing";

  combo->setCurrentIndex(2);
  // Qt emits activated() for a user's pick, not for setCurrentIndex(), so the test emits it by
  // hand to stand in for the click.
  emit combo->activated(2);
  QCoreApplication::processEvents();
  // Two rows are selected, yet one request goes out, with the key of the edited row's camera.
  EXPECT_EQ(requestTexts(), (std::vector<std::string>{"SetProperty key=5 property=2 value=400"}));
  EXPECT_EQ(table->indexWidget(iso), nullptr) << "the choice closed the editor";

  // The value it has already: nothing goes to the camera.
  processor.requests.clear();
  table->edit(iso);
  combo = qobject_cast<QComboBox*>(table->indexWidget(iso));
  ASSERT_NE(combo, nullptr);
  // No tick has reported 400 back, so the camera's value is still 200 and the reopened editor
  // stands on it. Picking it again must send nothing.
  emit combo->activated(combo->currentIndex());
  QCoreApplication::processEvents();
  EXPECT_TRUE(requestTexts().empty());

  // Disconnected while the editor is open: the list empties and is disabled.
  table->edit(iso);
  combo = qobject_cast<QComboBox*>(table->indexWidget(iso));
  ASSERT_NE(combo, nullptr);
  left.isConnected = false;
  // This tick arrives while the editor is open, so the editor itself has to follow the camera's
  // state, not just read it on opening.
  tickCameras({left, other});
  EXPECT_EQ(combo->count(), 0);
  EXPECT_FALSE(combo->isEnabled());
  widget->hide();
}

TEST_F(CameraTableTest, NameEditsInPlaceThroughTheProxy) {
  make();
  int row = proxy_row(widget->proxy(), "Left");
  QModelIndex name = widget->proxy()->index(row, 1);
  // With no delegate of its own, the column falls back to the view's default one, which edits text
  // in a line.
  EXPECT_EQ(widget->table()->itemDelegateForColumn(1), nullptr) << "the view's line editor";
  EXPECT_NE(widget->table()->itemDelegateForColumn(9), widget->table()->itemDelegateForColumn(10));
  processor.requests.clear();
  EXPECT_TRUE(widget->proxy()->setData(name, "Front"));
  EXPECT_EQ(requestTexts(), (std::vector<std::string>{"SetName key=5 name=Front serial=SN42"}));
  // An empty name is refused, and the record keeps the name from the edit before.
  EXPECT_FALSE(widget->proxy()->setData(name, ""));
  EXPECT_EQ(std::string(camera->name.text), "Front");
}
