// The status strip: its texts, "Busy" while camera requests wait and never
// for ever after a lost answer, the transfer progress, and its shoot button
// on the application's camera selection.

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <memory>

#include "tables/tables_fixture.h"
#include "tethra/logic/actions.h"
#include "tethra/ui/statusbarwidget.h"
#include "tethra/models/wefttablemodel.h"
#include "vekt/camera/camerarequest.h"
#include "vekt/core/time.h"

using namespace vekt;
using tables_test::TablesTest;

namespace {

// The text depends on whether the two counts agree. Unequal counts give both, so 2 and 3 make "2
// of 3 ready". Equal counts give one number, so 3 and 3 make "3 ready", except that 0 and 0 or 1
// and 1 give the plain "Ready".
TEST(StatusBarText, ByConnectedAndPresentCameras) {
  struct Case {
    int32_t connected, present;
    const char* text;
  } cases[] = {
      {0, 0, "Ready"},         {1, 1, "Ready"},       {0, 1, "0 of 1 ready"}, {2, 3, "2 of 3 ready"},
      {3, 3, "3 ready"},       {0, 2, "0 of 2 ready"}, {64, 64, "64 ready"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(tethra::statusbar_ready_text(c.connected, c.present).toStdString(), c.text)
        << c.connected << " of " << c.present;
}

// Runs the strip without a window or a live camera thread: requests go to the fixture's processor,
// answers are sent by hand through answerLast(), and time moves by clock_drive(), so a test
// decides whether an answer or the time-out comes first.
class StatusBarTest : public TablesTest {
 protected:
  void SetUp() override {
    TablesTest::SetUp();
    clock_drive_start(1, 0);
    bar = std::make_unique<tethra::StatusBarWidget>(actions, nullptr, nullptr);
    actions->setCamera(camera);
  }
  void TearDown() override {
    // The strip was built on the base fixture's actions, so it goes before TablesTest::TearDown().
    bar.reset();
    clock_drive_stop();
    TablesTest::TearDown();
  }
  std::string text() { return bar->findChild<QLabel*>("labelStatusText")->text().toStdString(); }
  // Copies of a QPixmap share its cache key, so this holds only if the label was given that very
  // pixmap, not one that looks alike.
  bool iconIs(int entry) {
    return bar->findChild<QLabel*>("labelStatusIcon")->pixmap(Qt::ReturnByValue).cacheKey() ==
           app_pixmap(entry)->cacheKey();
  }
  // The camera thread's answers to the last `count` requests of the "ui"
  // surface, as late as the test likes.
  void answerLast(uint32_t count) {
    // Counts on consecutive reference numbers: with last = 7 and count = 2 the loop answers 6 and
    // 7. A failed ASSERT below leaves only this helper, and the calling test runs on.
    uint32_t last = surface->lastRefNum(processor.location());
    for (uint32_t refNum = last - count + 1; refNum <= last; ++refNum) {
      MessageBuilder request;
      ASSERT_TRUE(request.begin());
      // An empty message serves as the request being answered; the sender and the reference number
      // tie the response to the one that waits.
      Message fake = request.finish();
      fake.header->srcId = surface->location();
      fake.header->refNum = refNum;
      MessageBuilder* b = processor.builder();
      ASSERT_TRUE(b->begin());
      b->addInt(CAMERA_FIELD_RequestType, CAMERA_REQUEST_TakePhoto);
      b->addBool(CAMERA_FIELD_Success, true);
      processor.sendResponse(b->finish(), fake);
    }
  }
  // One tick of the application: the weft layer, then the strip.
  void tick() {
    weft_update();
    bar->handleUpdate();
  }

  std::unique_ptr<tethra::StatusBarWidget> bar;
};

}  // namespace

TEST_F(StatusBarTest, BusyWhileARequestWaitsThenTheCounts) {
  tick();
  EXPECT_EQ(text(), "Ready");
  EXPECT_TRUE(iconIs(ICON_INFORMATION));
  tickCameras({left, cameraEntry(6, 1, "SN43", "Right", false), cameraEntry(7, 2, "SN44", "Back")});
  tick();
  EXPECT_EQ(text(), "2 of 3 ready");

  // The strip's shoot fires the application's selection: one shot of Left.
  QTest::mouseClick(bar->findChild<QToolButton*>("buttonShoot"), Qt::LeftButton);
  ASSERT_EQ(processor.count(CAMERA_REQUEST_TakePhoto), 1);
  tick();
  EXPECT_EQ(text(), "Busy");
  EXPECT_TRUE(iconIs(ICON_EXCLAMATION));

  // Answered: the counts again.
  answerLast(1);
  tick();
  EXPECT_EQ(text(), "2 of 3 ready");
  EXPECT_TRUE(iconIs(ICON_INFORMATION));
}

TEST_F(StatusBarTest, AnAnswerThatNeverComesIsGivenUpAfterItsTimeOut) {
  actions->cameraSetBulbTimer(10.0);
  actions->cameraShoot();
  tick();
  ASSERT_EQ(text(), "Busy");
  // Exactly the plain time-out has passed, but the 10 second bulb time extends the wait by 10000
  // ms.
  clock_drive(tethra::STATUSBAR_REQUEST_TIMEOUT_MS, TIMEUNIT_MILLISECONDS);
  tick();
  EXPECT_EQ(text(), "Busy") << "a bulb shot's time comes on top";
  // One millisecond beyond the time-out plus the bulb time, so the request is overdue.
  clock_drive(10000 + 1, TIMEUNIT_MILLISECONDS);
  tick();
  EXPECT_EQ(text(), "Ready");
  EXPECT_EQ(app_test::count_of(logText(), "Camera requests given up on (no answer in time): 1"), 1u);

  // The late answer lowers nothing; a new request is counted as before.
  answerLast(1);
  tick();
  EXPECT_EQ(text(), "Ready");
  // Had the late answer been counted, it would have cancelled out this request and the strip would
  // not turn "Busy".
  actions->cameraShoot();
  tick();
  EXPECT_EQ(text(), "Busy");
  answerLast(1);
  tick();
  EXPECT_EQ(text(), "Ready");
}

TEST_F(StatusBarTest, TheRequestsOfALostCameraAreGivenUp) {
  tickCameras({left, cameraEntry(6, 1, "SN43", "Right")});
  actions->cameraShoot();
  tick();
  ASSERT_EQ(text(), "Busy");
  // No answer is sent and the test does not drive the clock, so only the loss can end "Busy".
  // Right alone remains, one of one, hence "Ready".
  tickCameras({cameraEntry(6, 0, "SN43", "Right")});  // Left unplugged mid-shot
  ASSERT_EQ(camera->status, WEFT_CAMERA_Lost);
  tick();
  EXPECT_EQ(text(), "Ready");
}

TEST_F(StatusBarTest, TransferProgressWithItsCancelButton) {
  QProgressBar* progress = bar->findChild<QProgressBar*>("progressTransfers");
  QPushButton* cancel = bar->findChild<QPushButton*>("buttonCancelTransfers");
  tick();
  // isHidden() is asked because the strip itself is never shown here, and isVisible() would be
  // false for its children in either state.
  EXPECT_TRUE(progress->isHidden());
  EXPECT_TRUE(cancel->isHidden());
  weft_layer()->transfers_in_batch = 3;
  weft_layer()->transfer_percentage = 40;
  // Called without tick(), so no weft_update() runs between setting the transfer fields and
  // reading them.
  bar->handleUpdate();
  EXPECT_FALSE(progress->isHidden());
  EXPECT_FALSE(cancel->isHidden());
  EXPECT_EQ(progress->text().toStdString(), "3 transfers");
  EXPECT_EQ(progress->value(), 40);
  weft_layer()->transfers_in_batch = 0;
  weft_layer()->transfer_percentage = 100;
  bar->handleUpdate();
  EXPECT_TRUE(progress->isHidden());
  EXPECT_TRUE(cancel->isHidden());
}
