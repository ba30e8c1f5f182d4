// The photos tab and the photo list: their filters, columns and selections,
// and the photo list that follows new photos and views the one selected.

#include <QAction>
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>

#include "tables_fixture.h"
#include "tethra/logic/actions.h"
#include "tethra/logic/appoptions.h"
#include "tethra/ui/contextmenus.h"
#include "tethra/ui/panels/photolist.h"
#include "tethra/ui/tables/phototable.h"
#include "tethra/models/photoweftmodel.h"
#include "tethra/models/weftproxymodel.h"

using namespace vekt;
using tables_test::column_texts;
using tables_test::TablesTest;
using tables_test::text_of;

namespace {

// Each test starts with one model and no views, then builds the table or list it needs on that
// model. A test can therefore add photos before the view exists, or build the view first and watch
// them arrive.
class PhotosTest : public TablesTest {
 protected:
  void SetUp() override {
    TablesTest::SetUp();
    model = std::make_unique<PhotoWeftModel>(nullptr);
  }
  void TearDown() override {
    // The views were built on a raw pointer to the model, so they go first, then the model, and
    // the base fixture's teardown comes last. A test that never built one of the views resets a
    // null pointer, which does nothing.
    list.reset();
    table.reset();
    model.reset();
    TablesTest::TearDown();
  }
  // Photos in every place, named after it, in this order, each reported
  // once it is in its place.
  void photosEverywhere() {
    // Only the first entry spells out std::pair: the list's element type is deduced from it, and
    // the bare braces after it convert to that type. The order matters to the tests, which find
    // photos by index: in an empty store disk.jpg is 2, and after two earlier photos it is 4.
    for (auto [name, location] : {std::pair{"camera.jpg", WEFT_PHOTO_Camera},
                                  {"hidden.jpg", WEFT_PHOTO_Hidden},
                                  {"disk.jpg", WEFT_PHOTO_LocalDisk},
                                  {"deleted.jpg", WEFT_PHOTO_Deleted},
                                  {"orphaned.jpg", WEFT_PHOTO_Orphaned}})
      weft_photo_updated(photo(name, location));
  }
  template <typename W>
  W* child(QWidget* parent, const char* name) {
    // Searches the whole tree below the parent for a widget with both this type and this object
    // name, and gives null when there is none.
    return parent->findChild<W*>(name);
  }

  std::unique_ptr<PhotoWeftModel> model;
  std::unique_ptr<tethra::PhotoDBWidget> table;
  std::unique_ptr<tethra::PhotoList> list;
};

}  // namespace

TEST_F(PhotosTest, TableLeavesOutHiddenAndDeletedUntilAsked) {
  photosEverywhere();
  table = std::make_unique<tethra::PhotoDBWidget>(model.get(), nullptr);
  WeftProxyModel* proxy = table->proxy();
  EXPECT_EQ(column_texts(*proxy, 1), (std::vector<std::string>{"camera.jpg", "disk.jpg", "orphaned.jpg"}))
      << "sorted by Added, the oldest first";
  auto* check = child<QCheckBox>(table.get(), "checkShowHiddenPhotos");
  EXPECT_FALSE(check->isChecked());
  check->setChecked(true);
  // The three rows from before plus hidden.jpg and deleted.jpg.
  EXPECT_EQ(proxy->rowCount(), 5);
  check->setChecked(false);
  EXPECT_EQ(proxy->rowCount(), 3);

  // Hidden now: out at once.
  weftphoto_t* disk = weft_photo_at(2);
  // The box is unchecked again by now, so the new location alone must drop the row, once the
  // update is reported.
  disk->location = WEFT_PHOTO_Hidden;
  weft_photo_updated(disk);
  EXPECT_EQ(column_texts(*proxy, 1), (std::vector<std::string>{"camera.jpg", "orphaned.jpg"}));

  auto* label = child<QLabel>(table.get(), "labelSelection");
  EXPECT_EQ(label->text().toStdString(), "No photos selected");
  table->table()->selectRow(0);
  EXPECT_EQ(label->text().toStdString(), "1 photo selected");
  EXPECT_EQ(table->viewActions()->photoSelection()->record, weft_photo_at(0));
  table->table()->selectAll();
  // Selecting all takes in only the rows the filter lets through, camera.jpg and orphaned.jpg, not
  // the five photos in the store.
  EXPECT_EQ(label->text().toStdString(), "2 photos selected");
  EXPECT_EQ(child<QPushButton>(table.get(), "buttonPhoto")->menu(), table->photoMenu());

  // Download All asks for every photo at once.
  processor.requests.clear();
  // The requests were cleared just before, so the exact comparison below sees only what this click
  // sends.
  child<QPushButton>(table.get(), "buttonDownloadAll")->click();
  EXPECT_EQ(requestTexts(), (std::vector<std::string>{"DownloadAll"}));
}

TEST_F(PhotosTest, TableColumnsStartWithoutNameAndLocationOrBatchAndAreKept) {
  table = std::make_unique<tethra::PhotoDBWidget>(model.get(), nullptr);
  QHeaderView* header = table->table()->horizontalHeader();
  EXPECT_EQ(header->sortIndicatorSection(), 9);
  QMenu* columns = child<QPushButton>(table.get(), "buttonShowColumns")->menu();
  // Stops the test here on a mismatch, because the steps below index into these actions.
  ASSERT_EQ(columns->actions().size(), 10);
  std::vector<std::string> unchecked;
  for (QAction* a : columns->actions())
    if (!a->isChecked()) unchecked.push_back(a->text().toStdString());
  EXPECT_EQ(unchecked, (std::vector<std::string>{"Name and location", "Batch"}));
  for (int c = 0; c < 10; ++c) EXPECT_EQ(header->isSectionHidden(c), c == 2 || c == 4) << c;

  // The actions stand in column order: entry 4 is Batch, hidden at first, and entry 6 is a column
  // shown at first. After both toggles the hidden set changes from 2 and 4 to 2 and 6.
  columns->actions()[4]->setChecked(true);
  columns->actions()[6]->setChecked(false);
  // Checked while the table is still alive, so the state is already in the options before the
  // table is destroyed. The second table can get its columns only from what was kept outside the
  // first.
  EXPECT_GT(tethra::app_options()->photodbState.length, 0u);
  table.reset();
  table = std::make_unique<tethra::PhotoDBWidget>(model.get(), nullptr);
  header = table->table()->horizontalHeader();
  for (int c = 0; c < 10; ++c) EXPECT_EQ(header->isSectionHidden(c), c == 2 || c == 6) << c;
}

TEST_F(PhotosTest, ListFollowsNewPhotosAndViewsTheOneSelected) {
  // Built while there are no photos, so every row below comes from a change the list followed.
  list = std::make_unique<tethra::PhotoList>(model.get(), nullptr);
  QListView* view = list->list();
  EXPECT_EQ(view->modelColumn(), 2);
  EXPECT_EQ(list->proxy()->rowCount(), 0);

  // New photos arrive at the end, in arrival order, whatever their names.
  tickPhoto(0, left, "ORB_0009.jpg");
  // Sorting by name would put this one first; it has to stay second.
  tickPhoto(1, left, "ORB_0001.jpg");
  EXPECT_EQ(column_texts(*list->proxy(), 2), (std::vector<std::string>{"ORB_0009.jpg", "ORB_0001.jpg"}));
  photosEverywhere();
  EXPECT_EQ(column_texts(*list->proxy(), 2),
            (std::vector<std::string>{"ORB_0009.jpg", "ORB_0001.jpg", "camera.jpg", "disk.jpg", "orphaned.jpg"}));
  // Deleted on the camera: out of the list at once.
  tickPhoto(0, left, "ORB_0009.jpg", true);
  // Five rows less the deleted one. The rows are now ORB_0001.jpg, camera.jpg, disk.jpg and
  // orphaned.jpg, which puts disk.jpg at row 2.
  EXPECT_EQ(list->proxy()->rowCount(), 4);
  EXPECT_FALSE(list->proxy()->index(0, 2).data(Qt::DecorationRole).isNull());

  // Selecting a photo on this disk views it; one on the camera is not.
  QSignalSpy viewed(list->viewActions(), &tethra::Actions::viewPhoto);
  int disk = 2;
  ASSERT_EQ(text_of(list->proxy()->index(disk, 2).data()), "disk.jpg");
  // Row 0 is ORB_0001.jpg, still on the camera. It becomes the current selection all the same;
  // only the viewing is left out.
  view->setCurrentIndex(list->proxy()->index(0, 2));
  EXPECT_EQ(viewed.count(), 0);
  EXPECT_EQ(list->viewActions()->photoSelection()->kind, WEFT_SELECTION_Single);
  view->setCurrentIndex(list->proxy()->index(disk, 2));
  ASSERT_EQ(viewed.count(), 1);
  // Index 4 in the store, not row 2 of the list: the store still counts the deleted ORB_0009.jpg
  // and hidden.jpg ahead of it.
  EXPECT_EQ(viewed[0][0].value<weftphoto_t*>(), weft_photo_at(4));

  // The table's selection views nothing.
  table = std::make_unique<tethra::PhotoDBWidget>(model.get(), nullptr);
  QSignalSpy tableViewed(table->viewActions(), &tethra::Actions::viewPhoto);
  table->table()->selectAll();
  // A single row is tried as well as many, since a single selection is what makes the list view a
  // photo.
  table->table()->selectRow(1);
  EXPECT_EQ(tableViewed.count(), 0);
  EXPECT_EQ(list->viewActions()->photoSelection()->record, weft_photo_at(4)) << "each view keeps its own selection";
}
