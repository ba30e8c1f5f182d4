// The Qt prompter that the dialogs ask through, and the desktop's screen
// wake without a session bus.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QTimer>

#include <cstdlib>

#include "actions_fixture.h"
#include "tethra/logic/screenwake.h"

using namespace vekt;
using logic_test::ActionsTest;

namespace {

// Answers the next modal box or input dialog as a user would, once it is open.
void answer_next_modal(std::function<void(QWidget*)> act) {
  // A zero timer fires only from a running event loop, here the one the blocking dialog call
  // starts, so this must be armed before that call. The callback is copied because this function
  // has returned by then.
  QTimer::singleShot(0, [act] {
    QWidget* modal = QApplication::activeModalWidget();
    // With no modal open yet, it arms itself again and so retries on each turn of the loop.
    if (!modal) {
      answer_next_modal(act);
      return;
    }
    act(modal);
  });
}

}  // namespace

TEST_F(ActionsTest, QtPrompterAnswersWithWhatTheUserDid) {
  QtPrompter qt;
  answer_next_modal([](QWidget* box) {
    EXPECT_EQ(box->windowTitle(), "Tethra 3 Warning");
    QMessageBox* message = qobject_cast<QMessageBox*>(box);
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->textFormat(), Qt::PlainText);
    message->button(QMessageBox::Ok)->click();
  });
  promptmessage_t m;
  m.icon = QMessageBox::Critical;
  m.title = "Tethra 3 Warning";
  m.text = "<b>not bold</b>";
  m.buttons = QMessageBox::Ok | QMessageBox::Cancel;
  // Cancel is the default while the first answer clicks Ok, so a result of Ok can only come from
  // the click.
  m.defaultButton = QMessageBox::Cancel;
  EXPECT_EQ(qt.message(nullptr, m), QMessageBox::Ok);

  // Closing and rejecting click no button, yet both must come back as Cancel.
  answer_next_modal([](QWidget* box) { box->close(); });
  EXPECT_EQ(qt.message(nullptr, m), QMessageBox::Cancel);
  answer_next_modal([](QWidget* box) { qobject_cast<QDialog*>(box)->reject(); });
  EXPECT_EQ(qt.message(nullptr, m), QMessageBox::Cancel);

  answer_next_modal([](QWidget* box) {
    QInputDialog* input = qobject_cast<QInputDialog*>(box);
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(input->labelText(), "Specify new name for camera:");
    EXPECT_EQ(input->textValue(), "Left");
    input->setTextValue("Right");
    input->accept();
  });
  prompttext_t t;
  t.title = "Rename Camera";
  t.label = "Specify new name for camera:";
  t.initial = "Left";
  QString text;
  EXPECT_TRUE(qt.text(nullptr, t, &text));
  EXPECT_EQ(text, "Right");

  answer_next_modal([](QWidget* box) { qobject_cast<QDialog*>(box)->reject(); });
  // Differs from both "Left" and "Right", so a rejected dialog that still wrote its text would
  // show.
  text = "unchanged";
  EXPECT_FALSE(qt.text(nullptr, t, &text));
  EXPECT_EQ(text, "unchanged");
  // Deletions queued by deleteLater wait for an event loop, and none runs after this, so they are
  // delivered here.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(ScreenWake, WithoutASessionBusNothingIsAskedOrDone) {
  // No bus at this address: the desktop's screen wake tells "not running".
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tethra-test-bus", 1);
  app_test::test_app();
  tethra::DesktopScreenWake desktop;
  int answers = 0;
  // Starts true so that the false checked below must come from the callback.
  bool active = true;
  desktop.askActive([&](bool a) {
    ++answers;
    active = a;
  });
  // No events are processed in between, so the callback ran inside askActive itself.
  EXPECT_EQ(answers, 1) << "answered at once";
  EXPECT_FALSE(active);
  EXPECT_FALSE(desktop.isAsking());
  desktop.simulateUserActivity();  // nothing to tell, and no wait
  EXPECT_NE(dynamic_cast<tethra::DesktopScreenWake*>(tethra::screenwake()), nullptr);
}
