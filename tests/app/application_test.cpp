/*
 * Exercises the application object and its two dialogs through what can be seen from outside:
 * signals, log text, the options file and recorded shell commands. Most tests use the fixture's
 * `app` and its `home` folder, driving `handleUpdate`, `handleQuit`, `shutdown` or `run` by hand
 * and then comparing the traces left behind. Signal handlers append to local lists, so each test
 * that connects to `app` must disconnect before those locals go. The last test needs no fixture
 * state and checks the window flags of a bare dialog.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QWheelEvent>

#include <string>
#include <thread>
#include <vector>

#include "app_fixture.h"
#include "common/src/applog.h"
#include "common/src/crashhook.h"
#include "platform/shell/shell_fake.h"
#include "tethra/logic/appoptions.h"
#include "tethra/ui/dialogs/dialog.h"
#include "tethra/ui/dialogs/errordialog.h"
#include "vekt/core/log.h"
#include "vekt/msg/hub.h"

using namespace vekt;
using app_test::AppFixture;
using app_test::count_of;
using app_test::read_file;

namespace {

// Records the tick signals, in order.
struct TickRecorder {
  std::vector<std::string> events;
  std::vector<QMetaObject::Connection> connections;
  explicit TickRecorder(Application* app) {
    // A generic lambda lets signals of different types share one hookup. Each slot captures
    // `this`, so a recorder must stay at one address while it is connected.
    auto add = [this, app](auto signal, const char* name) {
      connections.push_back(QObject::connect(app, signal, [this, name] { events.emplace_back(name); }));
    };
    add(&Application::tickBegin, "tickBegin");
    add(&Application::optionsChanged, "optionsChanged");
    add(&Application::tick, "tick");
    add(&Application::tickEnd, "tickEnd");
  }
  // Without this, a later signal from the application would append to a recorder that no longer
  // exists.
  ~TickRecorder() {
    for (auto& c : connections) QObject::disconnect(c);
  }
  // Joins the names with a space after each one, so expected strings end in a space too. The list
  // is emptied, which makes each call report only what came since the one before.
  std::string take() {
    std::string all;
    for (const std::string& e : events) all += e + " ";
    events.clear();
    return all;
  }
};

}  // namespace

TEST_F(AppFixture, DataFolderAndItsFiles) {
  EXPECT_EQ(std::string(app->dataFolder().text), home.dataFolder());
  EXPECT_TRUE(dir_exists(app->dataFolder()));
  EXPECT_EQ(std::string(app->logFile().full.text), home.dataFolder() + "/tethra3_log.txt");
  EXPECT_EQ(std::string(app->previousLogFile().full.text), home.dataFolder() + "/tethra3_prevlog.txt");
  EXPECT_EQ(std::string(app->optionsFile().full.text), home.dataFolder() + "/tethra3_options.json");
  EXPECT_EQ(QCoreApplication::applicationName(), "Tethra3");
  EXPECT_EQ(QCoreApplication::organizationName(), "Zentrik");
  EXPECT_NE(app->networkManager(), nullptr);
  EXPECT_NE(app->log(), nullptr);
  EXPECT_STREQ(crash_reporter_log_path(), app->logFile().full.text);
  EXPECT_STREQ(tethra::app_options()->lastVersion.text, "v3.26");
  EXPECT_EQ(tethra::app_options()->feedbackCounter, 8);
  EXPECT_EQ(logText().find("Detected upgrade"), std::string::npos);
  QString sheet = qApp->styleSheet();
  qApp->setStyleSheet(QString());  // the sheet's own style stands in front of the base style
  EXPECT_STREQ(QApplication::style()->metaObject()->className(), "QFusionStyle");
  // The style sheet belongs to the whole process, so it is put back for whatever runs next.
  qApp->setStyleSheet(sheet);
}

TEST_F(AppFixture, TickSignalsInOrderAndOptionsChangedOncePerChange) {
  TickRecorder ticks(app);
  app->handleUpdate();
  EXPECT_EQ(ticks.take(), "tickBegin optionsChanged tick tickEnd ");  // the first tick reports the options
  app->handleUpdate();
  EXPECT_EQ(ticks.take(), "tickBegin tick tickEnd ");
  // Three touches before one update must collapse into a single `optionsChanged`, and the second
  // update below must report none.
  for (int i = 0; i < 3; ++i) changecounter_touch(&tethra::app_options()->changes);
  app->handleUpdate();
  app->handleUpdate();
  EXPECT_EQ(ticks.take(), "tickBegin optionsChanged tick tickEnd tickBegin tick tickEnd ");
}

TEST_F(AppFixture, TickDeliversOtherThreadsMessagesBetweenOptionsAndTick) {
  TickRecorder ticks(app);
  // Uses up the `optionsChanged` that the first tick reports, so the one expected at the end comes
  // from the touch further down.
  app->handleUpdate();
  ticks.take();
  struct Receiver {
    msgclient_t client;
    TickRecorder* ticks;
  } receiver;
  // The client carries a pointer to this local struct, which is how the captureless callback finds
  // the recorder. It therefore has to be terminated before the struct goes out of scope.
  receiver.client.kind = MSGCLIENT_GENERAL;
  receiver.client.user = &receiver;
  receiver.ticks = &ticks;
  receiver.client.receive = [](void* user, const msg_t*) {
    static_cast<Receiver*>(user)->ticks->events.emplace_back("message");
  };
  ASSERT_TRUE(msgclient_register(nullptr, &receiver.client));
  std::thread other([&] {
    msghub_t* hub = msghub_attach(strview_make("OTHER"));
    msgclient_t sender;
    sender.kind = MSGCLIENT_IMAGE_CLIENT;
    ASSERT_TRUE(msgclient_register(hub, &sender));
    msgbuilder_t builder;
    msgbuilder_init(&builder);
    msg_begin(&builder, msgfield_t::TestMsg);
    msg_add_int32(&builder, msgfield_t::TestInt32, 1);
    EXPECT_TRUE(msgclient_send_event(&sender, msg_end(&builder), receiver.client.id));
    msgbuilder_free(&builder);
    msgclient_terminate(&sender);
    msghub_close(hub);
  });
  // Joining first means the message has already been sent when the tick starts, so the order
  // checked below does not depend on thread timing.
  other.join();
  changecounter_touch(&tethra::app_options()->changes);
  app->handleUpdate();
  EXPECT_EQ(ticks.take(), "tickBegin optionsChanged message tick tickEnd ");
  msgclient_terminate(&receiver.client);
}

TEST_F(AppFixture, WheelNeverChangesAComboBox) {
  app->installEventFilter(app);
  QComboBox combo;
  combo.addItems({"f/2.8", "f/4", "f/5.6"});
  // The middle item leaves room both ways: a wheel step of -120 would normally move the box on to
  // index 2, so staying at 1 shows the event was stopped.
  combo.setCurrentIndex(1);
  combo.show();
  QWheelEvent wheel(QPointF(5, 5), QPointF(5, 5), QPoint(0, 0), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(&combo, &wheel);
  EXPECT_EQ(combo.currentIndex(), 1);
  QPushButton button;
  QWheelEvent other(QPointF(5, 5), QPointF(5, 5), QPoint(0, 0), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  // Returning false lets the event go on to its target, so other widgets keep their wheel
  // handling.
  EXPECT_FALSE(app->eventFilter(&button, &other));
  app->removeEventFilter(app);
}

TEST_F(AppFixture, ShutdownTwiceSavesOnceAndKeepsTheNames) {
  // A recognisable value that must turn up in the saved file, proving that quitting wrote the
  // current options.
  tethra::app_options()->sequenceNum = 77;
  app->handleQuit();
  EXPECT_EQ(app->log(), nullptr);
  EXPECT_EQ(app->networkManager(), nullptr);
  std::string log = logText();  // the names are still there
  EXPECT_EQ(count_of(log, "Options saved to: "), 1u);
  EXPECT_NE(log.find("Log file closed"), std::string::npos);
  EXPECT_NE(read_file(app->optionsFile().full.text).find("\"sequenceNum\": 77"), std::string::npos);
  // Kept so that the second shutdown can be shown to leave the file's content unchanged, besides
  // logging no second save.
  std::string options_before = read_file(app->optionsFile().full.text);
  app->shutdown();
  EXPECT_EQ(count_of(logText(), "Options saved to: "), 1u);
  EXPECT_EQ(read_file(app->optionsFile().full.text), options_before);
}

TEST_F(AppFixture, AppStopOnceAfterTheTimerStops) {
  int stops = 0;
  auto c = QObject::connect(app, &Application::appStop, [&stops] { ++stops; });
  app->shutdown();
  app->shutdown();
  EXPECT_EQ(stops, 1);
  QObject::disconnect(c);
}

TEST_F(AppFixture, RunEmitsAppStartThenTicksUntilQuit) {
  std::vector<std::string> events;
  bool icons_loaded = false;
  auto a = QObject::connect(app, &Application::appStart, [&events] { events.emplace_back("appStart"); });
  auto t = QObject::connect(app, &Application::tickBegin, [this, &events, &icons_loaded] {
    icons_loaded = app->iconSet().entries[ICON_CAMERA].pixmap != nullptr;
    events.emplace_back("tick");
    // The list holds "appStart" and two ticks when it reaches three, so the second tick asks to
    // quit. `appStop` then becomes the fourth and last entry.
    if (events.size() == 3) QCoreApplication::quit();
  });
  auto s = QObject::connect(app, &Application::appStop, [&events] { events.emplace_back("appStop"); });
  EXPECT_EQ(app->run(), 0);
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0], "appStart");
  EXPECT_EQ(events[1], "tick");
  EXPECT_EQ(events[3], "appStop");  // quitting ran shutdown
  EXPECT_TRUE(icons_loaded);
  EXPECT_EQ(app->iconSet().entries[ICON_CAMERA].pixmap, nullptr);  // freed by the shutdown of quitting
  QObject::disconnect(a);
  QObject::disconnect(t);
  QObject::disconnect(s);
  app->removeEventFilter(app);
}

TEST_F(AppFixture, LocateLogOpensTheDataFolder) {
  // Has to exist before the call below, so that it can record the command.
  ShellRecorder shell;
  app->handleLocateLog();
  ASSERT_EQ(shell.commands().size(), 1u);
  EXPECT_EQ(shell.commands()[0].program, "xdg-open");
  EXPECT_EQ(shell.commands()[0].arguments, std::vector<std::string>{home.dataFolder()});
}

TEST_F(AppFixture, ErrorDialogShowsTheWholeLog) {
  std::string long_line(300, 'z');
  for (int i = 0; i < 2000; ++i) log_print(LOG_LEVEL_INFO, LOG_CAT_APP, "line %d %s", i, long_line.c_str());
  ErrorDialog dialog(nullptr);
  EXPECT_EQ(dialog.windowTitle(), "Tethra 3 Error");
  auto* text = dialog.findChild<QPlainTextEdit*>("text");
  ASSERT_NE(text, nullptr);
  std::string report = text->toPlainText().toStdString();
  // `rfind` with position 0 can match only at the very start, so this is a prefix test.
  EXPECT_EQ(report.rfind("Tethra 3 v3.26 (linux x64)\n", 0), 0u);
  EXPECT_NE(report.find("Log file opened: "), std::string::npos);
  EXPECT_NE(report.find("line 0 "), std::string::npos);
  EXPECT_NE(report.find("line 1999 " + long_line), std::string::npos);
  // The byte order mark of the log file must not end up in the middle of the report, behind the
  // version line.
  EXPECT_EQ(report.find("\xEF\xBB\xBF"), std::string::npos);
  EXPECT_TRUE(text->isReadOnly());
  EXPECT_EQ(text->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  EXPECT_TRUE(dialog.findChild<QPushButton*>("buttonBrowse")->isEnabled());
  EXPECT_TRUE(dialog.findChild<QPushButton*>("buttonClose")->isDefault());
  EXPECT_EQ(dialog.findChild<QLabel*>("labelTitle")->text(), "An error has caused Tethra 3 to close");
  ShellRecorder shell;
  dialog.findChild<QPushButton*>("buttonBrowse")->click();
  ASSERT_EQ(shell.commands().size(), 1u);
  EXPECT_EQ(shell.commands()[0].arguments, std::vector<std::string>{home.dataFolder()});
}

TEST_F(AppFixture, ErrorDialogWithoutALogSaysSo) {
  app->shutdown();
  // Removed only after the shutdown has closed the log. The path is still readable from `app` at
  // this point.
  std::remove(app->logFile().full.text);
  ErrorDialog dialog(nullptr);
  std::string report = dialog.findChild<QPlainTextEdit*>("text")->toPlainText().toStdString();
  EXPECT_EQ(report, "Tethra 3 v3.26 (linux x64)\n\nLog file does not exist: \n" + home.dataFolder() +
                        "/tethra3_log.txt");
  EXPECT_FALSE(dialog.findChild<QPushButton*>("buttonBrowse")->isEnabled());
}

TEST(Dialog, TitleBarHasOnlyItsCloseButton) {
  // Widgets need an application object, and this test has no fixture to provide one.
  app_test::test_app();
  Dialog dialog(nullptr, "Tethra 3 \xE2\x80\x93 Test");
  EXPECT_TRUE(dialog.isWindow());
  // The title holds a dash outside ASCII, so this fails if the bytes are not decoded as UTF-8.
  EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8("Tethra 3 \xE2\x80\x93 Test"));
  Qt::WindowFlags flags = dialog.windowFlags();
  // The window type is a value of several bits that overlap with other types, so it is masked and
  // compared whole instead of tested as a flag.
  EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Dialog);
  EXPECT_TRUE(flags & Qt::WindowTitleHint);
  EXPECT_TRUE(flags & Qt::WindowSystemMenuHint);
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
  EXPECT_FALSE(flags & Qt::WindowContextHelpButtonHint);
  // The sum of the close button (0x8000000), system menu (0x2000) and title (0x1000) hints. The
  // dialog type is not part of the constant.
  EXPECT_EQ((unsigned)(Dialog::FLAGS), 0x8003000u);
}
