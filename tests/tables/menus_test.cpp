// The camera, node and photo menus: which entries a selection enables, the
// preset submenu that follows the presets, and the rows a table hands in.

#include <QAction>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTableView>

#include "tables_fixture.h"
#include "tethra/logic/actions.h"
#include "tethra/ui/contextmenus.h"

using namespace vekt;
using tables_test::TablesTest;

namespace {

// The enabled states of a menu's entries, by text, "-" for a separator or
// a disabled entry: "Shoot Connect - ...".
std::string states(const QMenu& menu) {
  // Every entry but a separator takes one place, enabled or not, so a place in the string tells
  // which entry it is. "-|-|Connect" means the first two are disabled and the third is not.
  std::string out;
  for (QAction* a : menu.actions()) {
    if (a->isSeparator()) continue;
    if (!out.empty()) out += "|";
    out += a->isEnabled() ? a->text().toStdString() : "-";
  }
  return out;
}

// A presets store as the menu sees it.
class FakePresets : public tethra::CameraPresetList {
 public:
  // The menu compares this counter to find out whether its preset entries are out of date. set()
  // moves it; writing `list` directly does not, and one test uses that to keep an old menu.
  changecounter_t changeCounter() const override { return counter; }
  QStringList names() const override { return list; }
  bool apply(const QString& name, tethra::Actions*) const override {
    // The name is noted before the lookup, so `asked` also holds requests for presets that no
    // longer exist. It is mutable because apply() is const.
    asked.push_back(name.toStdString());
    return list.contains(name);
  }
  void set(QStringList names) {
    list = names;
    ++counter.changes;
  }

  changecounter_t counter{77, 1};
  QStringList list;
  mutable std::vector<std::string> asked;
};

}  // namespace

// Runs one menu through a table of selections. The expected strings have eight places; the seventh
// is disabled in every case here and the eighth, Detect Cameras, is enabled in every one. Rename
// needs exactly one camera.
TEST_F(TablesTest, CameraMenuEnablesItsEntriesByStatusSelectionAndMirrorLockup) {
  weftcamera_t* a = camera;  // the fixture's camera
  weftcamera_t* b = weft_camera_find_or_create(hold("Canon Inc.|Canon EOS R5|SN77"));
  tethra::CameraMenu menu(actions, nullptr);
  EXPECT_EQ(states(menu), "-|-|-|-|-|-|-|Detect Cameras") << "nothing selected at first";

  struct Case {
    const char* name;
    weftcamera_status_t statusA, statusB;
    // Mirror lock-up disables Shoot when a selected camera that is present has it. With B ready
    // and locked up Shoot is off, but with B disconnected and locked up it stays on, since B would
    // not fire.
    bool mluA, mluB;
    bool multiple;  // A and B, else A alone
    const char* expected;
  } cases[] = {
      {"absent", WEFT_CAMERA_Absent, WEFT_CAMERA_Ready, false, false, false, "-|-|-|-|-|Rename|-|Detect Cameras"},
      {"lost", WEFT_CAMERA_Lost, WEFT_CAMERA_Absent, false, false, false, "-|-|-|-|-|Rename|-|Detect Cameras"},
      {"disconnected", WEFT_CAMERA_Disconnected, WEFT_CAMERA_Absent, false, false, false,
       "-|-|Connect|-|-|Rename|-|Detect Cameras"},
      {"ready", WEFT_CAMERA_Ready, WEFT_CAMERA_Absent, false, false, false,
       "Shoot|Auto Focus|-|Disconnect|Identify|Rename|-|Detect Cameras"},
      {"busy", WEFT_CAMERA_Busy, WEFT_CAMERA_Absent, false, false, false,
       "Shoot|Auto Focus|-|Disconnect|Identify|Rename|-|Detect Cameras"},
      {"error with mirror lock-up", WEFT_CAMERA_Error, WEFT_CAMERA_Absent, true, false, false,
       "-|Auto Focus|-|Disconnect|Identify|Rename|-|Detect Cameras"},
      {"two ready", WEFT_CAMERA_Ready, WEFT_CAMERA_Ready, false, false, true,
       "Shoot|Auto Focus|Connect|Disconnect|Identify|-|-|Detect Cameras"},
      {"the second with mirror lock-up", WEFT_CAMERA_Ready, WEFT_CAMERA_Ready, false, true, true,
       "-|Auto Focus|Connect|Disconnect|Identify|-|-|Detect Cameras"},
      {"the first with mirror lock-up", WEFT_CAMERA_Ready, WEFT_CAMERA_Ready, true, false, true,
       "-|Auto Focus|Connect|Disconnect|Identify|-|-|Detect Cameras"},
      {"a disconnected one fires nothing", WEFT_CAMERA_Ready, WEFT_CAMERA_Disconnected, false, true, true,
       "Shoot|Auto Focus|Connect|Disconnect|Identify|-|-|Detect Cameras"},
      {"none present", WEFT_CAMERA_Absent, WEFT_CAMERA_Lost, false, false, true,
       "Shoot|Auto Focus|-|Disconnect|Identify|-|-|Detect Cameras"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fields are written directly into the records, so the statistics are computed again
    // before the menu looks at the selection.
    a->status = c.statusA;
    b->status = c.statusB;
    a->mirror_lockup_enabled = c.mluA;
    b->mirror_lockup_enabled = c.mluB;
    weft_update_camera_stats();
    if (c.multiple)
      actions->setCamera(rows<weftcamera_t>({a, b}));
    else
      actions->setCamera(a);
    // The selection went to the actions, not through the menu, so the menu learns of it when it is
    // about to open. The signal is emitted by hand in place of opening it.
    emit menu.aboutToShow();
    EXPECT_EQ(states(menu), c.expected);
  }

  // Nothing selected again: only Detect Cameras.
  menu.setCamera(static_cast<weftcamera_t*>(nullptr));
  // Here the selection goes through the menu's own setCamera(), which updates the entries at once
  // without waiting for aboutToShow.
  EXPECT_EQ(states(menu), "-|-|-|-|-|-|-|Detect Cameras");
  // Each entry acts on the selection at the moment it is triggered.
  a->status = WEFT_CAMERA_Ready;
  menu.setCamera(a);
  processor.requests.clear();
  // Index 1 is Auto Focus. Its request must carry key 5, the camera selected last, not one from
  // the table above.
  menu.actions()[1]->trigger();
  ASSERT_EQ(requestTexts().size(), 1u);
  EXPECT_EQ(requestTexts()[0], "Autofocus key=5");
}

TEST_F(TablesTest, CameraMenuPresetsFollowTheStoreAndApplyByName) {
  FakePresets presets;
  // The store is set before the menu is built and shared by menus made afterwards, so the end of
  // the test has to take it back.
  tethra::camera_menu_set_presets(&presets);
  tethra::CameraMenu menu(actions, nullptr);
  QAction* apply = menu.presetsMenu()->menuAction();
  menu.setCamera(camera);
  EXPECT_FALSE(apply->isEnabled()) << "no presets";

  // Added while the menu is closed: listed and enabled when it next opens,
  // though camera, status and selection are the same.
  presets.set(QStringList{"b", "R&D", "B", "a"});
  emit menu.aboutToShow();
  // The selection has not changed since the menu last updated; the moved change counter alone must
  // make it rebuild the submenu.
  EXPECT_TRUE(apply->isEnabled());
  std::vector<std::string> texts, names;
  for (QAction* entry : menu.presetsMenu()->actions()) {
    texts.push_back(entry->text().toStdString());
    names.push_back(entry->data().toString().toStdString());
  }
  // The names given as b, R&D, B, a come out sorted with capitals before small letters. The
  // ampersand is doubled in the text because a single one marks a shortcut letter in Qt menus.
  EXPECT_EQ(texts, (std::vector<std::string>{"B", "R&&D", "a", "b"}));
  // The entry's data holds the name as the store knows it. Applying by the shown text would ask
  // for "R&&D" and find nothing.
  EXPECT_EQ(names, (std::vector<std::string>{"B", "R&D", "a", "b"}));

  // Chosen: applied by its name. One deleted since the menu was built: the
  // store is asked by name and finds nothing.
  QAction* rd = menu.presetsMenu()->actions()[1];
  rd->trigger();
  // `list` is changed behind the counter's back on purpose: the menu is not rebuilt, so `rd` is
  // still a live action, now naming a preset that is gone.
  presets.list = QStringList{"a"};
  rd->trigger();
  EXPECT_EQ(presets.asked, (std::vector<std::string>{"R&D", "R&D"}));

  // The last preset gone: disabled again on the next opening.
  presets.set(QStringList());
  // The rebuild empties the submenu, so `rd` must not be used after this.
  emit menu.aboutToShow();
  EXPECT_FALSE(apply->isEnabled());
  EXPECT_TRUE(menu.presetsMenu()->actions().isEmpty());
  // `presets` is local to this test, so the shared pointer must not outlive it.
  tethra::camera_menu_set_presets(nullptr);
}

// The local node can be renamed but neither reconnected nor removed; Add Node is offered even with
// nothing selected. The last case goes back to no node, to show that entries enabled for the
// remote one are disabled again.
TEST_F(TablesTest, NodeMenuOffersReconnectAndRemoveOnlyForNetworkNodes) {
  tethra::NodeMenu menu(actions, nullptr);
  weftnode_t* remote = weft_node_find_or_create(hold("10.0.0.2"));
  struct Case {
    weftnode_t* node;
    const char* expected;
  } cases[] = {
      {nullptr, "-|-|Add Node ...|-"},
      {weft_local_node(), "Rename|-|Add Node ...|-"},
      {remote, "Rename|Reconnect|Add Node ...|Remove Node"},
      {nullptr, "-|-|Add Node ...|-"},
  };
  // Before any setNode() call the menu must already look as it does for no node.
  EXPECT_EQ(states(menu), cases[0].expected);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    menu.setNode(c.node);
    EXPECT_EQ(states(menu), c.expected);
  }
}

TEST_F(TablesTest, PhotoMenuEnablesItsEntriesByLocationAndSelection) {
  tethra::PhotoMenu menu(actions, nullptr);
  // The last four entries do not depend on the selection, so each expected string in the table
  // covers the first nine and this tail is appended.
  const char* all = "Browse to folder|Download all photos|Hide all photos|Delete all photos";
  EXPECT_EQ(states(menu), std::string("-|-|-|-|-|-|-|-|-|") + all);

  weftphoto_t* other = photo("other.jpg", WEFT_PHOTO_Camera);
  struct Case {
    const char* name;
    weftphoto_location_t location;
    // Whether the file is on this machine, independent of `location`. With WEFT_PHOTO_LocalDisk
    // and false the photo is on another node's disk: Download is offered, View and Open in editor
    // are not.
    bool local;
    bool multiple;
    const char* expected;  // entries 1 to 9
  } cases[] = {
      {"on the camera", WEFT_PHOTO_Camera, false, false,
       "Download|Reshoot with same name|-|Rename|Recompute name|-|Hide|Delete|-"},
      {"on this disk", WEFT_PHOTO_LocalDisk, true, false,
       "-|Reshoot with same name|View|Rename|Recompute name|Scan for barcode|Hide|Delete|Open in editor"},
      {"on another node's disk", WEFT_PHOTO_LocalDisk, false, false,
       "Download|Reshoot with same name|-|Rename|Recompute name|Scan for barcode|Hide|Delete|-"},
      {"hidden here", WEFT_PHOTO_Hidden, true, false,
       "-|Reshoot with same name|View|Rename|Recompute name|-|-|Delete|Open in editor"},
      {"hidden elsewhere", WEFT_PHOTO_Hidden, false, false,
       "Download|Reshoot with same name|-|Rename|Recompute name|-|-|Delete|-"},
      {"orphaned", WEFT_PHOTO_Orphaned, false, false, "-|-|-|-|-|-|-|-|-"},
      {"deleted", WEFT_PHOTO_Deleted, true, false, "-|-|-|-|-|-|-|-|-"},
      {"several", WEFT_PHOTO_LocalDisk, true, true,
       "Download|Reshoot with same name|-|-|Recompute name|Scan for barcode|Hide|Delete|-"},
  };
  // The case name becomes the file name, so each case has a photo of its own. Its location and
  // local flag are then overwritten directly, which is why the menu is refreshed through
  // aboutToShow below.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    weftphoto_t* p = photo(std::string(c.name) + ".jpg", WEFT_PHOTO_Camera);
    p->location = c.location;
    p->is_local_copy = c.local;
    if (c.multiple)
      actions->setPhoto(rows<weftphoto_t>({p, other}));
    else
      actions->setPhoto(p);
    emit menu.aboutToShow();
    EXPECT_EQ(states(menu), std::string(c.expected) + "|" + all);
  }
  // Clearing the selection must also undo what the "several" case enabled.
  menu.setPhoto(static_cast<weftphoto_t*>(nullptr));
  EXPECT_EQ(states(menu), std::string("-|-|-|-|-|-|-|-|-|") + all);
}

TEST_F(TablesTest, MenusTakeTheRowsATableHandsIn) {
  weftcamera_t* other = weft_camera_find_or_create(hold("Canon Inc.|Canon EOS R5|SN77"));
  QStandardItemModel table(0, 3);
  for (weftcamera_t* c : {camera, other}) {
    QList<QStandardItem*> row;
    for (int column = 0; column < 3; ++column) {
      auto* item = new QStandardItem();
      // Each of the three cells carries the same record, as in the real tables. A selected row
      // therefore hands in one camera three times, and the menu must count it once.
      item->setData(QVariant::fromValue(c), WEFT_RECORD_ROLE);
      row.append(item);
    }
    table.appendRow(row);
  }
  QTableView view;
  view.setModel(&table);
  view.setSelectionBehavior(QAbstractItemView::SelectRows);
  view.setSelectionMode(QAbstractItemView::ExtendedSelection);
  tethra::CameraMenu menu(actions, nullptr);
  // The selection model exists once the view has its model, so the connection comes after
  // setModel(). setCamera() is overloaded, and QOverload picks the form that takes selections.
  QObject::connect(view.selectionModel(), &QItemSelectionModel::selectionChanged, &menu,
                   QOverload<const QItemSelection&, const QItemSelection&>::of(&tethra::CameraMenu::setCamera));
  QObject::connect(&view, &QWidget::customContextMenuRequested, &menu, &tethra::CameraMenu::popupFromTable);

  // From the selection model: its whole selection, not just the change.
  view.selectRow(0);
  EXPECT_EQ(actions->cameraSelection()->kind, WEFT_SELECTION_Single);
  // The signal for this step reports row 1 alone as newly selected. A count of 2 shows that the
  // slot reads the whole selection from the model that sent the signal.
  view.selectionModel()->select(table.index(1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  ASSERT_EQ(actions->cameraSelection()->kind, WEFT_SELECTION_Multiple);
  EXPECT_EQ(actions->cameraSelection()->records.count, 2u);

  // Called directly: the rows of `selected`, each once.
  QItemSelection selected(table.index(1, 0), table.index(1, 2));
  // A direct call has no sender to ask, so the argument counts: three cells of row 1, one camera.
  menu.setCamera(selected, QItemSelection());
  EXPECT_EQ(actions->cameraSelection()->kind, WEFT_SELECTION_Single);
  EXPECT_EQ(actions->cameraSelection()->record, other);

  // A right click on the view: its selected rows, and the menu opens.
  emit view.customContextMenuRequested(QPoint(2, 2));
  // The direct call left one camera selected in the actions; the view still has both rows, and the
  // right click takes them from there.
  EXPECT_EQ(actions->cameraSelection()->records.count, 2u);
  EXPECT_TRUE(menu.isVisible());
  menu.hide();
  // Asked by anything but a view: nothing.
  actions->setCamera(static_cast<weftcamera_t*>(nullptr));
  // Called without a signal there is no view to take rows or a position from, so the selection
  // stays empty and no menu opens.
  menu.popupFromTable(QPoint(2, 2));
  EXPECT_EQ(actions->cameraSelection()->record, nullptr);
  EXPECT_FALSE(menu.isVisible());
}
