// The Refresh button of each record table resets the shared model, which
// empties the view's selection without a signal of its own: the label, the
// table's menu and its actions must let go of the rows as well, so that no
// action reaches records the user no longer sees selected.

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTableView>
#include <QToolButton>

#include <functional>
#include <memory>

#include "tables_fixture.h"
#include "tethra/logic/actions.h"
#include "tethra/models/cameraweftmodel.h"
#include "tethra/models/nodeweftmodel.h"
#include "tethra/models/photoweftmodel.h"
#include "tethra/ui/contextmenus.h"
#include "tethra/ui/tables/cameratable.h"
#include "tethra/ui/tables/nodetable.h"
#include "tethra/ui/tables/phototable.h"
#include "vekt/weft/weftnode.h"

using namespace vekt;
using tables_test::TablesTest;

namespace {

QAction* entry_named(QMenu* menu, const char* text) {
  for (QAction* a : menu->actions())
    if (a->text() == QString::fromUtf8(text)) return a;
  return nullptr;
}

// One table: the widget over the fixture's records, its table, its label
// (or none), the menu whose entry acts on the selection, and that entry's
// action slot.
struct Shown {
  QWidget* widget = nullptr;
  QTableView* table = nullptr;
  QLabel* label = nullptr;
  QMenu* menu = nullptr;
  tethra::Actions* actions = nullptr;
};

struct RefreshCase {
  const char* name;
  std::function<Shown()> make;
  const char* entry;                    // a menu entry that needs a selected record
  void (tethra::Actions::*act)();       // what it calls
  const char* labelWhenSelected;        // with every selectable row selected
  const char* labelWhenNone;
};

class RefreshTest : public TablesTest {
 protected:
  void TearDown() override {
    widget.reset();
    photoModel.reset();
    cameraModel.reset();
    nodeModel.reset();
    appActions.reset();
    TablesTest::TearDown();
  }

  Shown photos() {
    weft_photo_updated(photo("one.jpg", WEFT_PHOTO_LocalDisk));
    weft_photo_updated(photo("two.jpg", WEFT_PHOTO_LocalDisk));
    photoModel = std::make_unique<PhotoWeftModel>(nullptr);
    auto* w = new tethra::PhotoDBWidget(photoModel.get(), nullptr);
    return {w, w->table(), w->findChild<QLabel*>("labelSelection"), w->photoMenu(), w->viewActions()};
  }
  Shown cameras() {
    tickCameras(namedEntries(2));
    cameraModel = std::make_unique<CameraWeftModel>(nullptr);
    appActions = std::make_unique<tethra::Actions>(nullptr);
    auto* w = new tethra::CameraDBWidget(cameraModel.get(), appActions.get(), nullptr);
    return {w, w->table(), w->findChild<QLabel*>("labelSelection"), w->cameraMenu(), w->viewActions()};
  }
  Shown nodes() {
    // Another node of the network: the row whose menu may remove it.
    weftnode_t* node = weft_node_find_or_create(hold("127.0.0.9"));
    node->has_connection = true;
    nodeModel = std::make_unique<NodeWeftModel>(nullptr);
    auto* w = new tethra::NodeDBWidget(nullptr, nodeModel.get(), nullptr);
    return {w, w->findChild<QTableView*>("table"), nullptr, w->findChild<QPushButton*>("buttonNode")->menu(),
            w->actions()};
  }

  std::unique_ptr<QWidget> widget;
  std::unique_ptr<PhotoWeftModel> photoModel;
  std::unique_ptr<CameraWeftModel> cameraModel;
  std::unique_ptr<NodeWeftModel> nodeModel;
  std::unique_ptr<tethra::Actions> appActions;
};

TEST_F(RefreshTest, RefreshLetsGoOfTheSelectionInTheLabelTheMenuAndTheActions) {
  const RefreshCase cases[] = {
      {"photos", [this] { return photos(); }, "Delete", &tethra::Actions::photoDelete, "2 photos selected",
       "No photos selected"},
      {"cameras", [this] { return cameras(); }, "Disconnect", &tethra::Actions::cameraDisconnect,
       "2 cameras selected", "No cameras selected"},
      {"nodes", [this] { return nodes(); }, "Remove Node", &tethra::Actions::nodeRemove, nullptr, nullptr},
  };
  for (const RefreshCase& c : cases) {
    SCOPED_TRACE(c.name);
    Shown shown = c.make();
    widget.reset(shown.widget);
    ASSERT_NE(shown.table, nullptr);
    ASSERT_NE(shown.menu, nullptr);
    QAction* entry = entry_named(shown.menu, c.entry);
    ASSERT_NE(entry, nullptr);
    // Every row but this node's own (which no menu entry may remove).
    QAbstractItemModel* rows = shown.table->model();
    for (int r = 0; r < rows->rowCount(); ++r)
      if (rows->index(r, 2).data().toString() != "local")
        shown.table->selectionModel()->select(rows->index(r, 0),
                                              QItemSelectionModel::Select | QItemSelectionModel::Rows);
    ASSERT_FALSE(shown.table->selectionModel()->selectedRows().isEmpty());
    emit shown.menu->aboutToShow();
    EXPECT_TRUE(entry->isEnabled());
    if (shown.label) {
      EXPECT_EQ(shown.label->text().toStdString(), c.labelWhenSelected);
    }

    widget->findChild<QToolButton*>("buttonRefresh")->click();
    EXPECT_TRUE(shown.table->selectionModel()->selectedRows().isEmpty()) << "Qt empties the selection";
    emit shown.menu->aboutToShow();
    EXPECT_FALSE(entry->isEnabled()) << "nothing is selected any more";
    if (shown.label) {
      EXPECT_EQ(shown.label->text().toStdString(), c.labelWhenNone);
    }

    // The entry's action anyway (a shortcut, a menu left open): nothing
    // reaches a record.
    processor.requests.clear();
    const int64_t nodesBefore = weft_node_count();
    (shown.actions->*c.act)();
    EXPECT_TRUE(requestTexts().empty());
    for (int64_t n = 0; n < nodesBefore; ++n) EXPECT_NE(weft_node_at(n)->state, WEFT_NODE_Removed);
    widget.reset();
  }
}

}  // namespace
