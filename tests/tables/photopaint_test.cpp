// The photos tab and the photo list paint only what changed: a tick whose
// photos arrive and change out of sight draws no cell, a change in sight
// draws that row's cells, the table's columns measure their rows again
// only for a change among the rows they measure, and what the views show
// is, pixel for pixel,
// what the same views show when they paint everything themselves, through
// new photos, changes in and out of sight, selections, scrolling, a new
// order, a new filter and a new size.

#include <QCheckBox>
#include <QCoreApplication>
#include <QHeaderView>
#include <QImage>
#include <QListView>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QtTest/QTest>

#include <algorithm>
#include <functional>

#include "tables_fixture.h"
#include "tethra/models/photoweftmodel.h"
#include "tethra/ui/panels/photolist.h"
#include "tethra/ui/tables/phototable.h"
#include "tethra/ui/tables/rowpaintcache.h"

namespace photo_paint {

using namespace vekt;
using tables_test::TablesTest;

// The cells a view draws, as its delegate is asked to.
class CountingDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    ++cells;
    QStyledItemDelegate::paint(painter, option, index);
  }
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    ++measured;
    return QStyledItemDelegate::sizeHint(option, index);
  }
  mutable int cells = 0;
  mutable int measured = 0;  // cells measured for the columns' widths
};

class PhotoPaintTest : public TablesTest {
 protected:
  void SetUp() override {
    TablesTest::SetUp();
    for (int i = 0; i < 200; ++i) addPhoto(i);
    model = std::make_unique<PhotoWeftModel>(nullptr);
  }
  void TearDown() override {
    widgets.clear();
    model.reset();
    TablesTest::TearDown();
  }

  weftphoto_t* addPhoto(int i) {
    char name[32];
    std::snprintf(name, sizeof name, "shot-%04d.jpg", i);
    weftphoto_t* p = photo(name, WEFT_PHOTO_Camera);
    p->width = 6000;
    p->height = 4000;
    p->file_size = 1000000 + (uint64_t)i;
    weft_photo_updated(p);
    return p;
  }
  // A tick's events: posted events, the views' delayed layouts, the
  // windows' updates and paints.
  static void settle() {
    for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
  }
  template <typename W>
  W* shown(std::unique_ptr<W> widget, QSize size) {
    widget->resize(size);
    widget->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(widget.get()));
    W* raw = widget.get();
    widgets.push_back(std::move(widget));
    return raw;
  }
  // The view as it paints itself, without the image.
  static void paintsItself(QAbstractItemView* view) { delete view->findChild<tethra::RowPaintCache*>(); }
  // What the viewport shows (an opaque one grabs without alpha).
  static QImage pixels(QAbstractItemView* view) {
    return view->viewport()->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
  }

  std::unique_ptr<PhotoWeftModel> model;
  std::vector<std::unique_ptr<QWidget>> widgets;
};

TEST_F(PhotoPaintTest, ATickOutOfSightDrawsNoCellAndAChangeInSightDrawsItsRow) {
  auto* table = shown(std::make_unique<tethra::PhotoDBWidget>(model.get(), nullptr), QSize(900, 400));
  auto* list = shown(std::make_unique<tethra::PhotoList>(model.get(), nullptr), QSize(300, 400));
  auto* tableCells = new CountingDelegate(table);
  auto* listCells = new CountingDelegate(list);
  table->table()->setItemDelegate(tableCells);
  list->list()->setItemDelegate(listCells);
  settle();
  // A shot: its photos come after the oldest the views show, the last
  // shot's reach the disk.
  tableCells->cells = listCells->cells = 0;
  for (int i = 200; i < 210; ++i) addPhoto(i);
  for (int i = 190; i < 200; ++i) {
    weftphoto_t* p = weft_photo_at(i);
    p->file_size += 1;
    weft_photo_updated(p);
  }
  settle();
  EXPECT_EQ(tableCells->cells, 0) << "nothing in sight changed";
  EXPECT_EQ(listCells->cells, 0);

  // The second photo in sight changes: its row, and no other.
  weftphoto_t* second = weft_photo_at(1);
  string_assign_cstr(&second->computed_name, "renamed.jpg");
  weft_photo_updated(second);
  settle();
  int shownColumns = 0;
  for (int c = 0; c < PHOTO_MODEL_COLUMNS; ++c) shownColumns += table->table()->isColumnHidden(c) ? 0 : 1;
  EXPECT_EQ(tableCells->cells, shownColumns);
  EXPECT_EQ(listCells->cells, 1);
}

TEST_F(PhotoPaintTest, ColumnsMeasureTheirRowsAgainOnlyForAChangeAmongThem) {
  // Long names far down, out of the rows the columns measure.
  for (int i = 0; i < 800; ++i) addPhoto(200 + i);
  for (int i = 900; i < 920; ++i)
    string_assign_cstr(&weft_photo_at(i)->computed_name, "a-name-far-longer-than-the-shots-names.jpg");
  auto* widget = shown(std::make_unique<tethra::PhotoDBWidget>(model.get(), nullptr), QSize(900, 400));
  QTableView* table = widget->table();
  auto* delegate = new CountingDelegate(widget);
  table->setItemDelegate(delegate);
  settle();
  QHeaderView* header = table->horizontalHeader();
  // Each column as wide as Qt measures the rows it measures now.
  const auto expectQtsWidths = [&] {
    for (int c = 0; c < header->count(); ++c) {
      if (header->isSectionHidden(c)) continue;
      const int width = std::max(static_cast<QAbstractItemView*>(table)->sizeHintForColumn(c), header->sectionSizeHint(c));
      EXPECT_EQ(header->sectionSize(c), std::clamp(width, header->minimumSectionSize(), header->maximumSectionSize()))
          << "column " << c;
    }
  };
  const auto change = [&](int i, const char* name) {
    string_assign_cstr(&weft_photo_at(i)->computed_name, name);
    weft_photo_updated(weft_photo_at(i));
    settle();
  };
  change(500, "changed-far-away.jpg");  // the columns' first notice: they measure
  delegate->measured = 0;
  change(600, "changed-far-away-again.jpg");
  for (int i = 1000; i < 1010; ++i) addPhoto(i);
  settle();
  EXPECT_EQ(delegate->measured, 0) << "nothing among the measured rows changed";
  expectQtsWidths();

  change(3, "a-name-in-sight-longer-than-the-others.jpg");
  EXPECT_GT(delegate->measured, 0);
  expectQtsWidths();
  const int nameWidth = header->sectionSize(1);

  // Scrolled to the long names: the next change anywhere measures them.
  table->scrollTo(table->model()->index(905, 1), QAbstractItemView::PositionAtTop);
  settle();
  change(100, "changed-out-of-sight.jpg");
  expectQtsWidths();
  EXPECT_GT(header->sectionSize(1), nameWidth);
}

TEST_F(PhotoPaintTest, TheViewsShowWhatTheyShowWhenTheyPaintEverything) {
  // All four in one window, none with the focus: they differ in nothing
  // but the image.
  auto* window = shown(std::make_unique<QWidget>(), QSize(2400, 600));
  tethra::PhotoDBWidget* tables[2];
  tethra::PhotoList* lists[2];
  for (int i = 0; i < 2; ++i) {
    tables[i] = new tethra::PhotoDBWidget(model.get(), window);
    tables[i]->setGeometry(i * 950, 0, 900, 400);
    lists[i] = new tethra::PhotoList(model.get(), window);
    lists[i]->setGeometry(1900 + i * 250, 0, 240, 400);
    for (QAbstractItemView* v : {(QAbstractItemView*)tables[i]->table(), (QAbstractItemView*)lists[i]->list()})
      v->setFocusPolicy(Qt::NoFocus);
    tables[i]->show();
    lists[i]->show();
  }
  paintsItself(tables[1]->table());
  paintsItself(lists[1]->list());
  const auto both = [&](const std::function<void(tethra::PhotoDBWidget*, tethra::PhotoList*)>& step) {
    for (int i = 0; i < 2; ++i) step(tables[i], lists[i]);
  };
  const struct {
    const char* what;
    std::function<void()> step;
  } steps[] = {
      {"the views as they start", [] {}},
      {"a shot out of sight",
       [&] {
         for (int i = 200; i < 230; ++i) addPhoto(i);
       }},
      {"photos in sight change",
       [&] {
         weftphoto_t* p = weft_photo_at(2);
         string_assign_cstr(&p->computed_name, "a-new-name-that-is-longer-than-the-others.jpg");
         weft_photo_updated(p);
         p = weft_photo_at(4);
         p->width = 0;
         weft_photo_updated(p);
       }},
      {"a photo in sight hidden: the rows below move up",
       [&] {
         weftphoto_t* p = weft_photo_at(1);
         p->location = WEFT_PHOTO_Hidden;
         weft_photo_updated(p);
       }},
      {"rows selected",
       [&] {
         both([](tethra::PhotoDBWidget* t, tethra::PhotoList* l) {
           t->table()->selectRow(1);
           l->list()->setCurrentIndex(l->list()->model()->index(3, 2));
         });
       }},
      {"scrolled down",
       [&] {
         both([](tethra::PhotoDBWidget* t, tethra::PhotoList* l) {
           t->table()->verticalScrollBar()->setValue(t->table()->verticalScrollBar()->value() + 70);
           l->list()->verticalScrollBar()->setValue(l->list()->verticalScrollBar()->value() + 45);
         });
       }},
      {"a photo in sight after scrolling changes",
       [&] {
         weftphoto_t* p = weft_photo_at(9);
         string_assign_cstr(&p->computed_name, "z.jpg");
         weft_photo_updated(p);
       }},
      {"sorted by Name", [&] { both([](tethra::PhotoDBWidget* t, tethra::PhotoList*) { t->table()->sortByColumn(1, Qt::DescendingOrder); }); }},
      {"hidden photos shown",
       [&] {
         both([](tethra::PhotoDBWidget* t, tethra::PhotoList*) {
           t->findChild<QCheckBox*>("checkShowHiddenPhotos")->setChecked(true);
         });
       }},
      {"a new size",
       [&] {
         both([](tethra::PhotoDBWidget* t, tethra::PhotoList* l) {
           t->resize(700, 500);
           l->resize(200, 300);
         });
       }},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    s.step();
    settle();
    EXPECT_TRUE(pixels(tables[0]->table()) == pixels(tables[1]->table()));
    EXPECT_TRUE(pixels(lists[0]->list()) == pixels(lists[1]->list()));
  }
  EXPECT_GT(tables[0]->table()->findChild<tethra::RowPaintCache*>()->copies(), 0u) << "the image was used";

  // A paint before the image caught up (a new size painted at once): the
  // view paints itself, on the same background.
  both([](tethra::PhotoDBWidget* t, tethra::PhotoList* l) {
    t->resize(760, 450);
    l->resize(230, 350);
  });
  EXPECT_TRUE(pixels(tables[0]->table()) == pixels(tables[1]->table()));
  EXPECT_TRUE(pixels(lists[0]->list()) == pixels(lists[1]->list()));
}

}  // namespace photo_paint
