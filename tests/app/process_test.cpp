// Behaviour of whole processes: the command line and its exit codes, one
// instance per user, start failures, and the crash hook.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "childprocess.h"
#include "common/src/crashhook.h"
#include "common/src/singleinstance.h"

using app_test::Child;
using app_test::ChildResult;
using app_test::read_file;
using app_test::run_child;

namespace {

// All folders the child could write to lie under one temporary home, so two runs within a test
// share options, log and lock. Several tests depend on that: they edit a file or hold the lock,
// then start another child.
class ProcessTest : public ::testing::Test {
 protected:
  // Returns a fresh map on each call, so a test can add or change entries in its own copy and the
  // next call still gives the plain set.
  std::map<std::string, std::string> env() const {
    return {{"HOME", home.path()},
            {"XDG_DATA_HOME", home.path() + "/.local/share"},
            {"XDG_CONFIG_HOME", home.path() + "/.config"},
            {"XDG_RUNTIME_DIR", home.path() + "/run"},
            {"QT_QPA_PLATFORM", "offscreen"},
            {"VISUAL", ""},
            {"EDITOR", ""}};
  }
  // As over SSH or in a service: no display and no platform chosen.
  std::map<std::string, std::string> envWithoutDisplay() const {
    // The platform has to be blanked as well as the display variables, because env() picks
    // "offscreen", with which Qt starts without any display.
    std::map<std::string, std::string> e = env();
    e["QT_QPA_PLATFORM"] = "";
    e["DISPLAY"] = "";
    e["WAYLAND_DISPLAY"] = "";
    return e;
  }
  // The tests also use this file as a witness: it must be absent after a run that stopped before
  // the application was built.
  std::string optionsPath() const { return home.dataFolder() + "/tethra3_options.json"; }

  app_test::TempHome home;
};

// Searched for as one piece in the child's output, so a changed space or a changed order of the
// options fails the test.
const char kUsage[] =
    "Options:\n"
    "  -r, --run      Specifies a script file to run immediately\n"
    "  -d, --disable  Disable support for all cameras\n"
    "  -h, --help     Show this help message\n";

}  // namespace

// Each row starts a real process. "-r" takes whatever follows as its value, so {"-r", "-d"} runs
// with autoScript=-d and cameras still enabled. Arguments are taken in order: {"-h", "-r"} ends at
// the help with exit code 0, before the missing value could count.
TEST_F(ProcessTest, CommandLine) {
  struct Case {
    // Without the leading mode word, which the loop adds.
    std::vector<std::string> args;
    int exit_code;
    std::vector<std::string> output;  // each must appear
    // Checked both ways: when false, the word "started" must not appear anywhere in the output.
    bool starts;
    bool display = true;
  } cases[] = {
      {{}, 0, {"started disableCameras=0 autoScript=\n"}, true},
      {{"-h"}, 0, {"Usage: ", kUsage}, false},
      {{"--help"}, 0, {kUsage}, false},
      {{"-r"}, 1, {"No value specified for parameter: -r\n", kUsage}, false},
      {{"-d", "--run"}, 1, {"No value specified for parameter: --run\n"}, false},
      {{"-r", "/scripts/go.tcl"}, 0, {"started disableCameras=0 autoScript=/scripts/go.tcl\n"}, true},
      {{"--run", "/a.tcl", "-r", "/b.tcl"}, 0, {"autoScript=/b.tcl\n"}, true},
      {{"-r", "-d"}, 0, {"started disableCameras=0 autoScript=-d\n"}, true},
      {{"-d", "-h"}, 0, {kUsage}, false},
      {{"--disable"}, 0, {"started disableCameras=1"}, true},
      {{"--runx", "-d"}, 0, {"Unknown parameter: --runx\n", "started disableCameras=1"}, true},
      {{"-h", "-r"}, 0, {kUsage}, false},
      {{"--version"}, 0, {"Tethra 3 v3.26 (linux x64)\n"}, false},
      {{"--runx", "--version", "-h"}, 0, {"Unknown parameter: --runx\nTethra 3 v3.26 (linux x64)\n"}, false},
      // What ends the start is answered before any window system is opened.
      {{"-h"}, 0, {"Usage: ", kUsage}, false, false},
      {{"--help"}, 0, {kUsage}, false, false},
      {{"--version"}, 0, {"Tethra 3 v3.26 (linux x64)\n"}, false, false},
      {{"-d", "-r"}, 1, {"No value specified for parameter: -r\n", kUsage}, false, false},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    SCOPED_TRACE("arguments: " + line);
    // The first argument selects what the child does; "main" is the ordinary start, while other
    // tests pass "crash" or "instance-first".
    std::vector<std::string> args = {"main"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ChildResult r = run_child(args, c.display ? env() : envWithoutDisplay());
    EXPECT_EQ(r.signal, 0) << r.out << r.err;
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
    // Each text is searched on its own, so their order is not checked. Where order matters, a row
    // joins the lines into one text, as the one with "--runx", "--version" and "-h" does.
    for (const std::string& text : c.output) EXPECT_NE(r.out.find(text), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("started") != std::string::npos, c.starts) << r.out;
    // Even the rows that exit with 1 must report on the output alone, without an error dialog.
    EXPECT_EQ(r.out.find("dialog:"), std::string::npos) << r.out;
  }
}

TEST_F(ProcessTest, NormalRunSavesItsOptionsOnceAndHelpTouchesNothing) {
  // These runs come before the normal one, since afterwards the options file would exist and its
  // absence would prove nothing.
  for (const char* answer : {"-h", "--version"}) {
    ChildResult help = run_child({"main", answer}, env());
    EXPECT_EQ(help.exit_code, 0) << answer;
    EXPECT_FALSE(std::filesystem::exists(optionsPath())) << answer;
  }

  ChildResult r = run_child({"main"}, env());
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  std::string options = read_file(optionsPath());
  EXPECT_NE(options.find("\"lastVersion\": \"v3.26\""), std::string::npos);
  EXPECT_NE(options.find("\"feedbackCounter\": 8"), std::string::npos);
  std::string log = read_file(home.dataFolder() + "/tethra3_log.txt");
  // A count, not a mere search, so that a second save during shutdown is noticed.
  EXPECT_EQ(app_test::count_of(log, "Options saved to: "), 1u) << log;
  EXPECT_EQ(log.find("Detected upgrade"), std::string::npos);  // a first start is no upgrade
  EXPECT_NE(log.find("Log file closed"), std::string::npos);

  // An older version's options: the upgrade is noted.
  std::string older = options;
  // The quoted version is 7 characters, five for v3.26 and two for the quotes, and the replacement
  // has the same length. The rest of the options stays as the child wrote it.
  older.replace(older.find("\"v3.26\""), 7, "\"v3.20\"");
  app_test::write_file(optionsPath(), older);
  // The same home is used again, so this child reads the edited options.
  r = run_child({"main"}, env());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(read_file(home.dataFolder() + "/tethra3_log.txt").find("Detected upgrade from version: v3.20"),
            std::string::npos);
}

TEST_F(ProcessTest, AStartWithoutADisplaySaysSoAndExitsOne) {
  ChildResult r = run_child({"main"}, envWithoutDisplay());
  EXPECT_EQ(r.signal, 0) << r.err;
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("no window system to show the window on"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("started"), std::string::npos) << r.out;
  // A start that fails this early must not leave options behind, or the next one would not be a
  // first start.
  EXPECT_FALSE(std::filesystem::exists(optionsPath()));
  // The next start with a display is the first instance again.
  r = run_child({"main"}, env());
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("started"), std::string::npos) << r.out;
}

TEST_F(ProcessTest, FailedStartShowsOneErrorDialogAndExitsOne) {
  std::map<std::string, std::string> e = env();
  // Tells the child to fail while starting; everything else is the ordinary run.
  e["CHILD_START_FAIL"] = "1";
  ChildResult r = run_child({"main"}, e);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(app_test::count_of(r.out, "dialog: Tethra 3 Error\n"), 1u) << r.out;
  EXPECT_NE(r.out.find("report: Tethra 3 v3.26 (linux x64)\n"), std::string::npos);
  EXPECT_NE(r.out.find("Failed to create application window"), std::string::npos);
}

TEST_F(ProcessTest, EventLoopErrorShowsTheWholeLogAfterShutdown) {
  std::map<std::string, std::string> e = env();
  // Makes the child's event loop end with 3, which must come through as the exit code of the
  // process.
  e["CHILD_EXIT_CODE"] = "3";
  ChildResult r = run_child({"main"}, e);
  EXPECT_EQ(r.exit_code, 3);
  // Shutdown ran before the dialog; the dialog still finds the log by name.
  EXPECT_EQ(app_test::count_of(r.out, "dialog: Tethra 3 Error\n"), 1u) << r.out;
  EXPECT_EQ(r.out.find("Log file does not exist"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Log file opened: "), std::string::npos);
  // This line is written when the log closes, so finding it in the dialog's output proves the log
  // was read after that. Together with the opening line above it shows both ends of the log.
  EXPECT_NE(r.out.find("Log file closed"), std::string::npos);
}

TEST_F(ProcessTest, SecondInstanceRaisesTheFirstAndExitsZero) {
  Child first({"instance-first"}, env());
  // The second process may start only after this line, otherwise it could take the lock itself and
  // become the first instance.
  ASSERT_TRUE(first.waitForOutput("ready minimised=1\n")) << first.output();
  ChildResult second = run_child({"main"}, env());
  EXPECT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(second.out.find("started"), std::string::npos);  // it built no application
  EXPECT_FALSE(std::filesystem::exists(optionsPath()));
  // The word comes from the first process, so the request really crossed from one process to the
  // other.
  EXPECT_TRUE(first.waitForOutput("raised\n")) << first.output();
  EXPECT_EQ(first.finish().exit_code, 0);
}

TEST_F(ProcessTest, HeldLockWithoutAnAnswerIsReported) {
  // This child holds the lock but never replies, which separates "lock taken" from "instance
  // reachable".
  Child holder({"instance-hold"}, env());
  ASSERT_TRUE(holder.waitForOutput("ready\n"));
  ChildResult second = run_child({"main"}, env());
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_NE(second.err.find("Tethra 3 is already running"), std::string::npos) << second.err;
  EXPECT_NE(second.err.find("does not answer"), std::string::npos);
  EXPECT_EQ(second.out.find("started"), std::string::npos);
  holder.kill();
  // The killed child must have ended before the third start, as its lock lasts as long as the
  // process does.
  holder.finish();
  // Once the holder is gone, a new instance starts normally: the kernel let the lock go.
  ChildResult third = run_child({"main"}, env());
  EXPECT_EQ(third.exit_code, 0) << third.err;
  EXPECT_NE(third.out.find("started"), std::string::npos);
}

TEST_F(ProcessTest, LockAndSocketLiveInTheRuntimeFolder) {
  ::setenv("XDG_RUNTIME_DIR", (home.path() + "/run").c_str(), 1);
  // The paths are worked out in the test process itself, so the variable is set here with setenv
  // and not through env().
  std::string lock, socket;
  vekt::application_single_instance_paths(&lock, &socket);
  EXPECT_EQ(lock, home.path() + "/run/Tethra3.lock");
  EXPECT_EQ(socket, home.path() + "/run/Tethra3.socket");
  ::setenv("XDG_RUNTIME_DIR", "relative/not/allowed", 1);
  vekt::application_single_instance_paths(&lock, &socket);
  // A relative runtime folder is refused, and the fallback name carries the user id to keep users
  // apart in a shared folder. Only the end of the path is checked.
  EXPECT_NE(lock.find("/Tethra3-" + std::to_string(::getuid()) + ".lock"), std::string::npos) << lock;
}

// Without a runtime folder the lock lives in a folder every user shares,
// where anyone may plant a name: a link there is never followed, and a file
// that is not the user's own lone one is never written to.
TEST_F(ProcessTest, ALinkPlantedAtTheSharedLockNameLeavesItsTargetAlone) {
  const std::string shared = home.path() + "/shared-tmp";
  std::filesystem::create_directories(shared);
  std::map<std::string, std::string> e = env();
  e["XDG_RUNTIME_DIR"] = "";  // none
  e["TMPDIR"] = shared;
  // Must equal the fallback name the child works out for itself, or the planted link would lie
  // where nobody looks.
  const std::string lock = shared + "/Tethra3-" + std::to_string(::getuid()) + ".lock";
  const std::string victim = home.path() + "/precious.txt";
  struct Case {
    const char* what;
    // Kept as a function so that the link is made inside the loop, once the victim exists and the
    // lock name is free.
    std::function<void()> plant;
  } cases[] = {
      {"symbolic link", [&] { std::filesystem::create_symlink(victim, lock); }},
      {"hard link", [&] { std::filesystem::create_hard_link(victim, lock); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    app_test::write_file(victim, "the user's own words\n");
    // Creating a link throws if the name is already taken.
    std::filesystem::remove(lock);
    c.plant();
    ChildResult r = run_child({"main"}, e);
    // A refused lock file does not stop the start: the application runs and only reports the lock
    // on the error stream.
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("started"), std::string::npos);
    EXPECT_EQ(read_file(victim), "the user's own words\n");
    EXPECT_NE(r.err.find("single-instance lock " + lock), std::string::npos) << r.err;
    std::filesystem::remove(lock);
  }
  // The user's own lock file from an earlier run is taken, and what it held
  // is written over, not cut.
  app_test::write_file(lock, "99999999999\n");
  ChildResult r = run_child({"main"}, e);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const std::string held = read_file(lock);
  // The old content is 11 digits and a newline, 12 bytes, and the size must not change. A new
  // number such as 4321 would cover the first five bytes with "4321\n" and leave six old digits
  // and the last newline.
  EXPECT_EQ(held.size(), 12u) << held;
  EXPECT_EQ(held.find('\n') + 1 < held.size(), true) << "the new number is shorter and ends its own line";
}

TEST_F(ProcessTest, CrashLeavesTheLogAndABacktraceInTheCrashFolder) {
  for (const char* how : {"segv", "abort"}) {
    SCOPED_TRACE(how);
    // One folder for each way of crashing, so exactly one report is expected in each.
    std::string folder = home.path() + "/" + how;
    std::filesystem::create_directories(folder);
    ChildResult r = run_child({"crash", folder, how}, env());
    // The process must still end by the signal that struck it; writing the report does not turn
    // the crash into a normal exit.
    EXPECT_EQ(r.signal, std::string(how) == "segv" ? SIGSEGV : SIGABRT) << r.err;
    std::vector<std::filesystem::path> reports;
    for (const auto& entry : std::filesystem::directory_iterator(folder + "/crashes")) reports.push_back(entry.path());
    // Stops the test here if the count is wrong, because reports[0] is used below.
    ASSERT_EQ(reports.size(), 1u);
    // rfind with position 0 can only match at the start, so this is a prefix test.
    EXPECT_EQ(reports[0].filename().string().rfind("crash-", 0), 0u);
    std::string backtrace = read_file((reports[0] / "backtrace.txt").string());
    EXPECT_NE(backtrace.find("Crash report: Tethra 3 v3.26 (linux x64)"), std::string::npos) << backtrace;
    EXPECT_NE(backtrace.find(std::string("(") + (std::string(how) == "segv" ? "SIGSEGV" : "SIGABRT") + ")"),
              std::string::npos);
    EXPECT_NE(backtrace.find("Backtrace:\n"), std::string::npos);
    EXPECT_NE(backtrace.find("app_child"), std::string::npos);  // frames of the crashed program
    std::string copied = read_file((reports[0] / "tethra3_log.txt").string());
    EXPECT_NE(copied.find("The last line before the crash"), std::string::npos) << copied;
    EXPECT_NE(r.err.find("Crash report written to " + reports[0].string()), std::string::npos);
  }
}

TEST(CrashHook, AttachesTheLogOnlyWhileACrashIsReported) {
  vekt::crash_reporter_create("db", "App", "v1", "App v1", "/tmp/some/log.txt");
  EXPECT_STREQ(vekt::crash_reporter_log_path(), "/tmp/some/log.txt");
  // 79 and 81 are the direct neighbours of 80, the one code that attaches the log. The callback
  // returns false in either case, so only the count tells them apart.
  for (uint32_t code : {0u, 1u, 79u, 81u}) EXPECT_FALSE(vekt::crash_reporter_callback(code, nullptr, nullptr));
  EXPECT_EQ(vekt::crash_reporter_attached_count(), 0);
  EXPECT_FALSE(vekt::crash_reporter_callback(80, nullptr, nullptr));
  EXPECT_EQ(vekt::crash_reporter_attached_count(), 1);
  vekt::crash_reporter_callback(80, nullptr, nullptr);
  EXPECT_EQ(vekt::crash_reporter_attached_count(), 1);  // attached once
  vekt::crash_reporter_destroy();
  EXPECT_EQ(vekt::crash_reporter_attached_count(), 0);
  vekt::crash_reporter_destroy();  // nothing left to delete
}
