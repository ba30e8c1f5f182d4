// Waking the desktop's screen saver for a new photo, on a D-Bus bus of the
// test's own with a screen saver that answers only after a while: the photo
// is handled without waiting for it, and the wake follows its answer.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QTimer>

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "logic_fixture.h"
#include "tethra/logic/screenwake.h"

using namespace vekt;

namespace {

// org.freedesktop.ScreenSaver as a desktop serves it, answering GetActive
// only after `delayMs` (the GUI thread's own timers), and counting what it
// was asked.
class SlowScreenSaver : public QDBusVirtualObject {
 public:
  QString introspect(const QString&) const override { return QString(); }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.member() == QLatin1String("GetActive")) {
      ++questions;
      QDBusConnection bus = connection;
      QDBusMessage reply = message.createReply(QVariant(active));
      QTimer::singleShot(delayMs, [this, bus, reply]() mutable {
        ++answers;
        bus.send(reply);
      });
      return true;
    }
    if (message.member() == QLatin1String("SimulateUserActivity")) {
      ++wakes;
      active = false;
      connection.send(message.createReply());
      return true;
    }
    return false;
  }
  bool active = true;
  int delayMs = 500;
  int questions = 0;
  int wakes = 0;
  int answers = 0;
};

// A bus of the test's own, the desktop's screen wake connected to it by
// name: nothing depends on whether this process made its session bus
// connection before.
class ScreenWakeBusTest : public logic_test::LogicTest {
 protected:
  void SetUp() override {
    if (FILE* daemon = ::popen("dbus-daemon --session --fork --print-address=1 --print-pid=1 2>/dev/null", "r")) {
      char line[512] = {};
      if (std::fgets(line, sizeof line, daemon)) address = QString::fromUtf8(line).trimmed();
      if (std::fgets(line, sizeof line, daemon)) pid = std::atoi(line);
      ::pclose(daemon);
    }
    LogicTest::SetUp();
  }
  void TearDown() override {
    LogicTest::TearDown();
    if (pid > 0) ::kill(pid, SIGTERM);
  }
  QString address;
  int pid = 0;
};

TEST_F(ScreenWakeBusTest, ANewPhotoIsHandledWithoutWaitingForTheScreenSaver) {
  if (address.isEmpty()) GTEST_SKIP() << "no dbus-daemon to run a bus of the test's own (package dbus-daemon)";
  const QString client = QStringLiteral("tethra-test-client");
  ASSERT_TRUE(QDBusConnection::connectToBus(address, client).isConnected());
  SlowScreenSaver saver;
  QDBusConnection service = QDBusConnection::connectToBus(address, QStringLiteral("tethra-test-screensaver"));
  ASSERT_TRUE(service.isConnected());
  ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.ScreenSaver")));
  ASSERT_TRUE(service.registerVirtualObject(QStringLiteral("/org/freedesktop/ScreenSaver"), &saver));
  // The desktop's, not the fixture's recorder, on the test's bus.
  auto* desktop = new tethra::DesktopScreenWake(client);
  tethra::screenwake_set(desktop);

  options().wakeScreenSaver = true;
  startLogic();
  camera_t camera = cameraEntry(0, 0);
  sendCameras({camera});
  auto spin_until = [&](const std::function<bool()>& done) {
    return vekt_test::wait_for(done, [&] {
      tick();
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    });
  };

  // Two photos while the screen saver runs; the second comes while the
  // first question is out: one question, one wake, after the answer.
  sendPhoto(photoEntry(0, camera, "ORB_0.jpg"));
  sendPhotoTaken(0, 1, 1);
  sendPhoto(photoEntry(1, camera, "ORB_1.jpg"));
  sendPhotoTaken(1, 2, 1);
  tick();  // both handled here, neither waiting for the answer
  EXPECT_EQ(saver.answers, 0);
  EXPECT_TRUE(spin_until([&] { return saver.wakes == 1; })) << "the wake follows the answer";
  EXPECT_EQ(saver.questions, 1);
  EXPECT_EQ(app_test::count_of(logText(), "Waking up from screen saver"), 1u);

  // Not running any more: asked again, nothing woken.
  sendPhoto(photoEntry(2, camera, "ORB_2.jpg"));
  sendPhotoTaken(2, 3, 1);
  EXPECT_TRUE(spin_until([&] { return saver.answers == 2; }));
  for (int i = 0; i < 10; ++i) {
    tick();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  EXPECT_EQ(saver.questions, 2);
  EXPECT_EQ(saver.wakes, 1);
  EXPECT_EQ(app_test::count_of(logText(), "Waking up from screen saver"), 1u);

  stopLogic();
  tethra::screenwake_set(nullptr);
  delete desktop;
  QDBusConnection::disconnectFromBus(client);
  service.unregisterObject(QStringLiteral("/org/freedesktop/ScreenSaver"));
  QDBusConnection::disconnectFromBus(QStringLiteral("tethra-test-screensaver"));
}

}  // namespace
