// The record views' sort and filter proxy, held against Qt's own sort and
// filter proxy set up as the views had it (dynamic, case-sensitive, the
// sort role, column 0's display text): the same rows in the same order
// after every sort, filter, new row and changed row, on the photo model
// (read from the records) and on a plain model (read through data()); new
// and changed rows come and go one by one, never by a reset; selections
// follow their rows through a new order and let go of rows a new filter
// leaves out.

#include <QItemSelectionModel>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTableView>

#include <functional>

#include "tables_fixture.h"
#include "tethra/models/photoweftmodel.h"
#include "tethra/ui/tables/recordtable.h"
#include "tethra/models/weftproxymodel.h"

using namespace vekt;
using tables_test::ModelTesterLog;
using tables_test::TablesTest;
using tables_test::text_of;

namespace {

// The source rows a proxy shows, top first.
std::vector<int> source_rows(const QAbstractProxyModel& proxy) {
  std::vector<int> rows;
  for (int r = 0; r < proxy.rowCount(); ++r) rows.push_back(proxy.mapToSource(proxy.index(r, 0)).row());
  return rows;
}

// What Qt's proxy shows for the same settings, sorted afresh: its sort is
// stable, so this is the one right order.
std::vector<int> expected_rows(QAbstractItemModel* source, int sortRole, int column, Qt::SortOrder order,
                               const QString& pattern) {
  QSortFilterProxyModel reference;
  reference.setSourceModel(source);
  reference.setSortCaseSensitivity(Qt::CaseSensitive);
  reference.setSortRole(sortRole);
  reference.setFilterKeyColumn(0);
  reference.setFilterRegularExpression(QRegularExpression(pattern));
  reference.sort(column, order);
  return source_rows(reference);
}

class WeftProxyTest : public TablesTest {
 protected:
  void SetUp() override {
    TablesTest::SetUp();
    qRegisterMetaType<QList<QPersistentModelIndex>>();
    qRegisterMetaType<QAbstractItemModel::LayoutChangeHint>();
  }
  void TearDown() override {
    proxy.reset();
    model.reset();
    TablesTest::TearDown();
  }

  // A new photo record of the fixture's camera, reported; names may repeat.
  weftphoto_t* addPhoto(const std::string& name, weftphoto_location_t location, int32_t width, uint64_t size) {
    weftphoto_t* p = weft_photo_find_or_create(hold("proxy-photo-" + std::to_string(weft_photo_count())));
    string_assign_cstr(&p->computed_name, name.c_str());
    p->location = location;
    weft_photo_set_camera(camera, p);
    p->width = width;
    p->height = width ? 100 : 0;
    p->file_size = size;
    weft_photo_updated(p);
    return p;
  }

  // Both proxies agree, whatever the order and the filter.
  void expectSameRows(const char* what) {
    SCOPED_TRACE(what);
    EXPECT_EQ(source_rows(*proxy),
              expected_rows(model.get(), WEFT_SORT_ROLE, proxy->sortColumn(), proxy->sortOrder(), proxy->filterPattern()));
    EXPECT_TRUE(ModelTesterLog::messages().empty()) << ModelTesterLog::messages().front();
  }

  std::unique_ptr<PhotoWeftModel> model;
  std::unique_ptr<WeftProxyModel> proxy;
};

// Names that tie, that differ only after their 16th byte, that start with
// characters above U+FFFF (which QString orders before U+E000..U+FFFF) and
// with fullwidth letters; sizes that tie and photos without one.
TEST_F(WeftProxyTest, PhotosSortAndFilterAsQtsProxyDoesThroughEveryChange) {
  struct Photo {
    const char* name;
    weftphoto_location_t location;
    int32_t width;
    uint64_t size;
  } photos[] = {
      {"B.jpg", WEFT_PHOTO_LocalDisk, 10, 300},
      {"a.jpg", WEFT_PHOTO_Camera, 0, 300},
      {"booth-camera-017-000001.jpg", WEFT_PHOTO_LocalDisk, 20, 100},
      {"booth-camera-017-000000.jpg", WEFT_PHOTO_Hidden, 20, 100},
      {"\xF0\x9D\x94\x98nicode.jpg", WEFT_PHOTO_LocalDisk, 30, 50},  // U+1D518
      {"\xEF\xBC\xA1wide.jpg", WEFT_PHOTO_Deleted, 0, 50},           // U+FF21
      {"\xEE\x80\x80private.jpg", WEFT_PHOTO_LocalDisk, 5, 7},        // U+E000
      {"\xC3\x89mile.jpg", WEFT_PHOTO_Orphaned, 5, 7},               // U+00C9
      {"B.jpg", WEFT_PHOTO_Camera, 10, 300},
      {"", WEFT_PHOTO_LocalDisk, 0, 0},
  };
  for (const Photo& p : photos) addPhoto(p.name, p.location, p.width, p.size);
  addPhoto("B.jpg", WEFT_PHOTO_LocalDisk, 10, 300);

  ModelTesterLog log;
  model = std::make_unique<PhotoWeftModel>(nullptr);
  proxy = std::make_unique<WeftProxyModel>(nullptr);
  proxy->setSortRole(WEFT_SORT_ROLE);
  proxy->setSourceModel(model.get());
  QAbstractItemModelTester tester(proxy.get(), QAbstractItemModelTester::FailureReportingMode::Warning);
  expectSameRows("the model's order");

  const struct {
    const char* what;
    std::function<void()> step;
  } steps[] = {
      {"Name ascending", [&] { proxy->sort(1, Qt::AscendingOrder); }},
      {"Name descending", [&] { proxy->sort(1, Qt::DescendingOrder); }},
      {"Size ascending: no size last", [&] { proxy->sort(5, Qt::AscendingOrder); }},
      {"Size descending: no size first", [&] { proxy->sort(5, Qt::DescendingOrder); }},
      {"Filesize", [&] { proxy->sort(7, Qt::AscendingOrder); }},
      {"Location", [&] { proxy->sort(0, Qt::AscendingOrder); }},
      {"hidden and deleted out", [&] { proxy->setFilterPattern(QStringLiteral("^[^DH]")); }},
      {"Name again", [&] { proxy->sort(1, Qt::AscendingOrder); }},
      {"only hidden and deleted", [&] { proxy->setFilterPattern(QStringLiteral("^[DH]")); }},
      {"a pattern anywhere in the text", [&] { proxy->setFilterPattern(QStringLiteral("a.*a")); }},
      {"a pattern that is no expression", [&] { proxy->setFilterPattern(QStringLiteral("(")); }},
      {"hidden and deleted out again", [&] { proxy->setFilterPattern(QStringLiteral("^[^DH]")); }},
      {"new photos, between the others",
       [&] {
         addPhoto("Ba.jpg", WEFT_PHOTO_LocalDisk, 1, 1);
         addPhoto("0.jpg", WEFT_PHOTO_Camera, 1, 1);
         addPhoto("zz.jpg", WEFT_PHOTO_Hidden, 1, 1);
       }},
      {"a rename moves the row",
       [&] {
         weftphoto_t* p = weft_photo_at(0);
         string_assign_cstr(&p->computed_name, "zzz.jpg");
         weft_photo_updated(p);
       }},
      {"a photo hidden leaves",
       [&] {
         weftphoto_t* p = weft_photo_at(2);
         p->location = WEFT_PHOTO_Hidden;
         weft_photo_updated(p);
       }},
      {"a deleted photo back on the disk comes",
       [&] {
         weftphoto_t* p = weft_photo_at(5);
         p->location = WEFT_PHOTO_LocalDisk;
         weft_photo_updated(p);
       }},
      {"descending, with changes", [&] {
         proxy->sort(1, Qt::DescendingOrder);
         weftphoto_t* p = weft_photo_at(1);
         string_assign_cstr(&p->computed_name, "B.jpg");
         weft_photo_updated(p);
         addPhoto("B.jpg", WEFT_PHOTO_LocalDisk, 10, 300);
       }},
      {"the model's order, with changes", [&] {
         proxy->sort(-1);
         weftphoto_t* p = weft_photo_at(3);
         p->location = WEFT_PHOTO_LocalDisk;
         weft_photo_updated(p);
         addPhoto("last.jpg", WEFT_PHOTO_LocalDisk, 10, 300);
       }},
  };
  for (const auto& s : steps) {
    s.step();
    expectSameRows(s.what);
  }
}

// More changes than the proxy keeps apart before it sets its table whole
// again, in one order and then in another, each checked as it happens.
TEST_F(WeftProxyTest, ManyNewAndChangedRowsKeepTheirPlacesOneByOne) {
  for (int i = 0; i < 40; ++i) addPhoto("seed-" + std::to_string(i * 7919 % 40) + ".jpg", WEFT_PHOTO_LocalDisk, 1, 1);
  model = std::make_unique<PhotoWeftModel>(nullptr);
  proxy.reset(new WeftProxyModel(nullptr));
  proxy->setSortRole(WEFT_SORT_ROLE);
  proxy->setSourceModel(model.get());
  proxy->setFilterPattern(QStringLiteral("^[^DH]"));
  for (int column : {-1, 1}) {
    SCOPED_TRACE(column);
    proxy->sort(column, Qt::AscendingOrder);
    QSignalSpy resets(proxy.get(), &QAbstractItemModel::modelReset);
    QSignalSpy layouts(proxy.get(), &QAbstractItemModel::layoutChanged);
    for (int i = 0; i < 150; ++i) {
      const int n = (int)weft_photo_count();
      switch (i % 3) {
        case 0:
          addPhoto("new-" + std::to_string(column) + "-" + std::to_string(i * 31 % 150) + ".jpg",
                   i % 6 ? WEFT_PHOTO_LocalDisk : WEFT_PHOTO_Hidden, 1, 1);
          break;
        case 1: {
          weftphoto_t* p = weft_photo_at(i * 17 % n);
          p->location = p->location == WEFT_PHOTO_Hidden ? WEFT_PHOTO_LocalDisk : WEFT_PHOTO_Hidden;
          weft_photo_updated(p);
          break;
        }
        default: {
          weftphoto_t* p = weft_photo_at(i * 13 % n);
          string_assign_cstr(&p->computed_name, ("moved-" + std::to_string(i * 7 % 90) + ".jpg").c_str());
          weft_photo_updated(p);
          break;
        }
      }
      ASSERT_EQ(source_rows(*proxy), expected_rows(model.get(), WEFT_SORT_ROLE, column, Qt::AscendingOrder,
                                                   QStringLiteral("^[^DH]")))
          << "after change " << i;
      for (int r = 0; r < proxy->rowCount(); ++r)
        ASSERT_EQ(proxy->mapFromSource(proxy->mapToSource(proxy->index(r, 1))), proxy->index(r, 1)) << r;
    }
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(layouts.count(), 0) << "rows come, go and move alone";
  }
}

// A plain model has no records to read: the cells' data() decide, numbers
// as numbers, a cell without data last; rows come and go anywhere.
TEST(WeftProxyModelPlain, SortsAndFiltersByDataAsQtsProxyDoes) {
  QStandardItemModel source(0, 3);
  const struct {
    const char* text;
    QVariant number;
    QVariant real;
  } rows[] = {
      {"Ready", 5, 2.5}, {"Absent", -3, QVariant()}, {"Busy", 12, -1.0}, {"Ready", QVariant(), 2.5},
      {"absent", 5, 0.25}, {"Error", 100, 1e9}, {"", 7, 3.0},
  };
  const auto row_of = [](const char* text, const QVariant& number, const QVariant& real) {
    QList<QStandardItem*> items;
    items << new QStandardItem(QString::fromUtf8(text));
    auto* n = new QStandardItem();
    if (number.isValid()) n->setData(number, Qt::DisplayRole);
    auto* r = new QStandardItem();
    if (real.isValid()) r->setData(real, Qt::DisplayRole);
    items << n << r;
    return items;
  };
  for (const auto& r : rows) source.appendRow(row_of(r.text, r.number, r.real));

  ModelTesterLog log;
  WeftProxyModel proxy(nullptr);
  proxy.setSourceModel(&source);
  QAbstractItemModelTester tester(&proxy, QAbstractItemModelTester::FailureReportingMode::Warning);
  const struct {
    const char* what;
    std::function<void()> step;
  } steps[] = {
      {"text", [&] { proxy.sort(0, Qt::AscendingOrder); }},
      {"numbers", [&] { proxy.sort(1, Qt::AscendingOrder); }},
      {"numbers descending", [&] { proxy.sort(1, Qt::DescendingOrder); }},
      {"reals", [&] { proxy.sort(2, Qt::AscendingOrder); }},
      {"absent out", [&] { proxy.setFilterPattern(QStringLiteral("^[^A]")); }},
      {"a row in the middle", [&] { source.insertRow(2, row_of("Alone", 1, 1.0)); }},
      {"rows in the middle, one shown", [&] {
         source.insertRows(0, 2);
         source.setItem(0, 0, new QStandardItem(QStringLiteral("Ready")));
       }},
      {"a row removed", [&] { source.removeRow(4); }},
      {"a cell changed", [&] { source.item(3, 2)->setData(-50.0, Qt::DisplayRole); }},
      {"a status changed to absent", [&] { source.item(0, 0)->setText(QStringLiteral("Absent")); }},
      {"the model's order", [&] { proxy.sort(-1); }},
      {"rows removed from the top", [&] { source.removeRows(0, 2); }},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    s.step();
    EXPECT_EQ(source_rows(proxy),
              expected_rows(&source, Qt::DisplayRole, proxy.sortColumn(), proxy.sortOrder(), proxy.filterPattern()));
  }
  EXPECT_TRUE(ModelTesterLog::messages().empty()) << ModelTesterLog::messages().front();
  // Horizontal headers are the source's, rows or none.
  source.setHorizontalHeaderLabels({"Status", "Number", "Real"});
  proxy.setFilterPattern(QStringLiteral("^nothing"));
  EXPECT_EQ(proxy.rowCount(), 0);
  EXPECT_EQ(text_of(proxy.headerData(2, Qt::Horizontal)), "Real");
}

// A photo that comes is one inserted row, a change one changed row: the
// views keep their place and their selection, and no view relays out the
// day's photos.
TEST_F(WeftProxyTest, NewPhotosAreInsertedAndChangesChangeOneRow) {
  for (int i = 0; i < 5; ++i) addPhoto("p" + std::to_string(i) + ".jpg", WEFT_PHOTO_LocalDisk, 1, 1);
  model = std::make_unique<PhotoWeftModel>(nullptr);
  proxy.reset(tethra::record_table_proxy(model.get(), nullptr));
  proxy->sort(9, Qt::AscendingOrder);
  QSignalSpy inserted(proxy.get(), &QAbstractItemModel::rowsInserted);
  QSignalSpy changed(proxy.get(), &QAbstractItemModel::dataChanged);
  QSignalSpy resets(proxy.get(), &QAbstractItemModel::modelReset);
  QSignalSpy layouts(proxy.get(), &QAbstractItemModel::layoutChanged);
  weftphoto_t* p = addPhoto("p5.jpg", WEFT_PHOTO_Camera, 1, 1);
  ASSERT_GE(inserted.count(), 1);
  EXPECT_EQ(inserted.last()[1].toInt(), 5);
  EXPECT_EQ(inserted.last()[2].toInt(), 5);
  changed.clear();
  p->location = WEFT_PHOTO_LocalDisk;
  weft_photo_updated(p);
  ASSERT_EQ(changed.count(), 1);
  EXPECT_EQ(changed[0][0].value<QModelIndex>(), proxy->index(5, 0));
  EXPECT_EQ(changed[0][1].value<QModelIndex>(), proxy->index(5, 9));
  EXPECT_EQ(resets.count() + layouts.count(), 0);
}

TEST_F(WeftProxyTest, SelectionFollowsItsRowsThroughSortsAndLetsGoOfFilteredRows) {
  for (const char* name : {"c.jpg", "a.jpg", "d.jpg", "b.jpg"}) addPhoto(name, WEFT_PHOTO_LocalDisk, 1, 1);
  model = std::make_unique<PhotoWeftModel>(nullptr);
  proxy.reset(tethra::record_table_proxy(model.get(), nullptr));
  QTableView view;
  view.setModel(proxy.get());
  tethra::record_table_announce_resets(&view);
  QItemSelectionModel* selection = view.selectionModel();
  const auto selected = [&] {
    std::vector<std::string> names;
    for (const QModelIndex& i : selection->selectedRows(1)) names.push_back(text_of(i.data()));
    std::sort(names.begin(), names.end());
    return names;
  };
  view.setSelectionBehavior(QAbstractItemView::SelectRows);
  view.setSelectionMode(QAbstractItemView::MultiSelection);
  view.selectRow(0);  // c.jpg
  view.selectRow(2);  // d.jpg
  selection->setCurrentIndex(proxy->index(2, 1), QItemSelectionModel::NoUpdate);
  proxy->sort(1, Qt::AscendingOrder);
  EXPECT_EQ(selected(), (std::vector<std::string>{"c.jpg", "d.jpg"}));
  EXPECT_EQ(text_of(view.currentIndex().data()), "d.jpg");
  EXPECT_EQ(view.currentIndex().row(), 3);

  // d.jpg hidden, then the filter that leaves hidden photos out: the
  // selection says at once what is left.
  weftphoto_t* d = weft_photo_at(2);
  d->location = WEFT_PHOTO_Hidden;
  weft_photo_updated(d);
  QSignalSpy announced(selection, &QItemSelectionModel::selectionChanged);
  tethra::record_table_filter(proxy.get(), QStringLiteral("^[^DH]"));
  EXPECT_EQ(selected(), (std::vector<std::string>{"c.jpg"}));
  EXPECT_GE(announced.count(), 1);
  EXPECT_EQ(proxy->rowCount(), 3);
}

}  // namespace
