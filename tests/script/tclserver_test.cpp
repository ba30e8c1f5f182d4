// The script runner on the test thread: the server answers inside each
// send and the test runs its idle step, so the order of requests and runs
// is the test's.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "script_fixture.h"

using namespace vekt;
using namespace script_test;

namespace {

// A native command for the registry tests. "probe fail" fails with a text
// (its second word when it has one), "probe echo" answers its second word,
// "probe stop" asks for a stop and fails, "probe unregister" has itself
// unregistered while it runs, anything else answers "ok".
struct Probe {
  // Static because the factory given to the client is a plain function without a context argument;
  // the callbacks and the tests share these instead.
  static int opens, closes, destroys, closesDuringCall;
  static bool failOpen;
  static tclclient_t* client;

  static void reset(tclclient_t* c) {
    opens = closes = destroys = 0;
    // -1 means that no "probe unregister" has run, so a later 0 is a real reading.
    closesDuringCall = -1;
    failOpen = false;
    client = c;
  }
  static tclcommand_t* create() {
    tclcommand_t* d = new tclcommand_t();
    d->name = strview_make("probe");
    // The descriptor is its own user pointer, which lets destroy delete what was allocated here.
    d->user = d;
    d->open = [](void*) {
      ++opens;
      return !failOpen;
    };
    d->close = [](void*) { ++closes; };
    d->destroy = [](void* user) {
      ++destroys;
      delete static_cast<tclcommand_t*>(user);
    };
    d->process = process;
    return d;
  }
  static bool process(void*, int32_t argc, const char* const* argv, string_t* result) {
    std::string what = argc > 1 ? argv[1] : "";
    if (what == "fail") {
      string_assign_cstr(result, argc > 2 ? argv[2] : "probe went wrong");
      return false;
    }
    if (what == "echo" && argc > 2) {
      string_assign_cstr(result, argv[2]);
      return true;
    }
    if (what == "stop") {
      tcl_client_stop_script(client);
      return false;
    }
    if (what == "unregister") {
      tcl_client_unregister_command(client, create);
      // Read while this call is still on the stack: it stays 0 only if the runner puts off the
      // close until process has returned.
      closesDuringCall = closes;
    }
    string_assign_cstr(result, "ok");
    return true;
  }
};
int Probe::opens, Probe::closes, Probe::destroys, Probe::closesDuringCall;
bool Probe::failOpen;
tclclient_t* Probe::client;

tclcommand_t* null_factory() { return nullptr; }

class Runner : public RunnerTest {
 protected:
  void SetUp() override {
    RunnerTest::SetUp();
    // Probe's state outlives a test; without this, the counts of one test would leak into the
    // exact numbers the next one expects.
    Probe::reset(&client);
  }
};

// Both requests are answered with QUEUED inside their sends, and the scripts run only in idle().
// The events then lie as RUNNING, FINISHED for the first and RUNNING, ERROR for the second, which
// is why results are read at indexes 1 and 3.
TEST_F(Runner, RunsAreAcceptedQueuedAndReportedInOrder) {
  int32_t first = run("set a 1");
  int32_t second = run("error boom");
  ASSERT_EQ(heard.runReplies.size(), 2u);
  EXPECT_EQ(heard.runReplies[0], std::make_pair(first, TCL_STATUS_QUEUED));
  EXPECT_EQ(heard.runReplies[1], std::make_pair(second, TCL_STATUS_QUEUED));
  EXPECT_TRUE(heard.events.empty()) << "nothing runs before the idle step";

  idle();
  ASSERT_EQ(heard.events.size(), 4u);
  EXPECT_EQ(heard.of(first), (std::vector<tcl_status_t>{TCL_STATUS_RUNNING, TCL_STATUS_FINISHED}));
  EXPECT_EQ(heard.of(second), (std::vector<tcl_status_t>{TCL_STATUS_RUNNING, TCL_STATUS_ERROR}));
  EXPECT_EQ(heard.events[1].result, "1");
  // rfind with position 0 tests for a prefix: Tcl appends its stack trace to the message, and only
  // the beginning is checked.
  EXPECT_EQ(heard.events[3].result.rfind("boom\n    while executing", 0), 0u) << heard.events[3].result;
  EXPECT_TRUE(log.contains("TCL script failed: boom"));
  EXPECT_TRUE(log.contains("TCL script completed:\n1"));
}

TEST_F(Runner, ARunWithoutScriptIsRefusedAndAnEmptyScriptSucceeds) {
  // Begun and sent with no field added, so the request carries no script at all. That is refused,
  // while the empty string further down is a script that ends well with an empty result.
  ASSERT_TRUE(msgclient_request_begin(&client.request, msgfield_t::TCLClientMsg, TCL_REQUEST_RUN));
  int64_t refused = msgclient_request_send(&client.request);
  ASSERT_GE(refused, 0);
  ASSERT_EQ(heard.runReplies.size(), 1u);
  EXPECT_EQ(heard.runReplies[0], std::make_pair((int32_t)refused, 0)) << "an error reply carries no status";
  idle();
  EXPECT_TRUE(heard.events.empty());

  StatusEvent empty = runNow("");
  EXPECT_EQ(empty.status, TCL_STATUS_FINISHED);
  EXPECT_EQ(empty.result, "");
}

// The stop's own events carry session -1. As runs are waiting it reports STOPPING, and the idle
// step then ends each of them with FINISHED and no RUNNING before it.
TEST_F(Runner, AStopBetweenIdleStepsKeepsQueuedRunsFromRunning) {
  int32_t a = run("set ranA 1");
  int32_t b = run("set ranB 1");
  ASSERT_GE(tcl_client_stop_script(&client), 0);
  EXPECT_EQ(heard.stopReplies.size(), 1u);
  EXPECT_EQ(heard.of(-1), std::vector<tcl_status_t>{TCL_STATUS_STOPPING});
  idle();
  EXPECT_EQ(heard.of(a), std::vector<tcl_status_t>{TCL_STATUS_FINISHED});
  EXPECT_EQ(heard.of(b), std::vector<tcl_status_t>{TCL_STATUS_FINISHED});
  EXPECT_EQ(runNow("list [info exists ranA] [info exists ranB]").result, "0 0");
}

// With no run waiting the stop reports FINISHED at once, and it must not linger: a stop kept
// pending would end the next script before it computes 42.
TEST_F(Runner, AStopWithNothingToStopFinishesAndTheNextRunStillRuns) {
  ASSERT_GE(tcl_client_stop_script(&client), 0);
  EXPECT_EQ(heard.of(-1), std::vector<tcl_status_t>{TCL_STATUS_FINISHED});
  StatusEvent next = runNow("expr {6 * 7}");
  EXPECT_EQ(next.status, TCL_STATUS_FINISHED);
  EXPECT_EQ(next.result, "42");
}

// The second argument is the run's argv, and "set argv" with no value reads the variable. The
// results go 3, 3, 7: a run without argv leaves the former value, a run with one replaces it.
TEST_F(Runner, ArgvKeepsItsValueWhenARunBringsNone) {
  EXPECT_EQ(runNow("set argv", "3").result, "3");
  EXPECT_TRUE(log.contains("TCL argv: 3"));
  EXPECT_EQ(runNow("set argv").result, "3");
  EXPECT_EQ(runNow("set argv", "7").result, "7");
}

TEST_F(Runner, StandardOutputIsLoggedOneLineAtATime) {
  log.clear();
  // "d" has no line end, so it must be held until the next puts completes the line: the log gets
  // "abc" and "dé", not three pieces.
  EXPECT_EQ(runNow("puts abc; puts -nonewline d; puts e\u00e9").status, TCL_STATUS_FINISHED);
  std::string text = log.get();
  EXPECT_NE(text.find("] \nabc\n"), std::string::npos) << text;
  EXPECT_NE(text.find("] \nde\u00e9\n"), std::string::npos) << text;
}

TEST_F(Runner, ExitEndsTheScriptAndNotTheProgram) {
  StatusEvent ended = runNow("set before 1; exit 3; set after 1");
  EXPECT_EQ(ended.status, TCL_STATUS_FINISHED);
  StatusEvent inProc = runNow("proc leave {} { exit }; leave; set afterProc 1");
  EXPECT_EQ(inProc.status, TCL_STATUS_FINISHED);
  // 1 0 0: the command before exit took effect and those after it did not, whether exit stood at
  // the top level or inside a proc. That this run answers at all shows that the interpreter
  // survived.
  EXPECT_EQ(runNow("list [info exists before] [info exists after] [info exists afterProc]").result, "1 0 0");
}

// Registrations of one factory are counted: two registers open the command once, the first
// unregister leaves it in place, and the second closes and destroys it.
TEST_F(Runner, ACommandIsAddedOnceHoweverOftenItIsRegistered) {
  ASSERT_GE(tcl_client_register_command(&client, Probe::create), 0);
  ASSERT_GE(tcl_client_register_command(&client, Probe::create), 0);
  EXPECT_EQ(Probe::opens, 1);
  EXPECT_TRUE(log.contains("Registered TCL command: probe"));
  EXPECT_TRUE(log.contains("TCL command already registered: probe"));
  EXPECT_EQ(runNow("probe").result, "ok");

  ASSERT_GE(tcl_client_unregister_command(&client, Probe::create), 0);
  EXPECT_EQ(runNow("info commands probe").result, "probe");
  EXPECT_EQ(Probe::closes, 0);
  ASSERT_GE(tcl_client_unregister_command(&client, Probe::create), 0);
  EXPECT_EQ(runNow("info commands probe").result, "");
  EXPECT_EQ(Probe::closes, 1);
  EXPECT_EQ(Probe::destroys, 1);
  EXPECT_TRUE(log.contains("Unregistering TCL command: probe"));
  // Unregistering what is not registered is answered all the same.
  EXPECT_GE(tcl_client_unregister_command(&client, Probe::create), 0);
  EXPECT_EQ(client.request.pending, 0);
}

TEST_F(Runner, AFailedRegistrationIsAnErrorReplyAndLeavesNothing) {
  Probe::failOpen = true;
  ASSERT_GE(tcl_client_register_command(&client, Probe::create), 0);
  EXPECT_TRUE(log.contains("Failed to open TCL command"));
  // A command whose open fails is still closed and destroyed, once each, so a close callback has
  // to cope with an open that did not succeed.
  EXPECT_EQ(Probe::closes, 1);
  EXPECT_EQ(Probe::destroys, 1);
  ASSERT_GE(tcl_client_register_command(&client, null_factory), 0);
  EXPECT_TRUE(log.contains("Failed to create TCL command"));
  EXPECT_EQ(tcl_client_register_command(&client, nullptr), -1);
  EXPECT_EQ(runNow("info commands probe").result, "");
  EXPECT_EQ(client.request.pending, 0) << "every request was answered";
}

TEST_F(Runner, AFailingCommandTellsCatchWhy) {
  ASSERT_GE(tcl_client_register_command(&client, Probe::create), 0);
  // Tcl evaluates the words from left to right, so catch has filled message before $message is
  // read. Its 1 means an error, and list braces the text because of its spaces.
  StatusEvent caught = runNow("list [catch {probe fail} message] $message");
  EXPECT_EQ(caught.result, "1 {probe went wrong}");
  EXPECT_TRUE(log.contains("TCL command failed: probe went wrong"));
  StatusEvent uncaught = runNow("probe fail");
  EXPECT_EQ(uncaught.status, TCL_STATUS_ERROR);
  EXPECT_EQ(uncaught.result.rfind("probe went wrong", 0), 0u) << uncaught.result;
}

// A script's words, what its commands answer, what it writes and what it
// returns are outside text: none reaches the log raw, so no script can
// forge a log line, while the script itself sees every byte.
TEST_F(Runner, NoScriptTextReachesTheLogRaw) {
  ASSERT_GE(tcl_client_register_command(&client, Probe::create), 0);
  log.clear();
  // The doubled backslashes reach Tcl as escapes, which it turns into real control characters
  // while the script runs; argv brings its newline in raw. The same text is then expected in two
  // forms: with its exact bytes in the result, and escaped in the log.
  StatusEvent done = runNow(
      "set echoed [probe echo \"a\\nFORGED echo\\x1b\\x7f\"]\n"
      "catch {probe fail \"b\\r\\nFORGED failure\"}\n"
      "puts \"out\\nFORGED out\\x01\"\n"
      "return \"$echoed\\nFORGED result\\x1f\"",
      "x\nFORGED argv");
  EXPECT_EQ(done.status, TCL_STATUS_FINISHED) << done.result;
  EXPECT_EQ(done.result, "a\nFORGED echo\x1b\x7f\nFORGED result\x1f");
  StatusEvent failed = runNow("error \"e\\nFORGED error\\x1b\"");
  EXPECT_EQ(failed.status, TCL_STATUS_ERROR);
  EXPECT_EQ(failed.result.rfind("e\nFORGED error\x1b\n    while executing", 0), 0u) << failed.result;

  const std::string text = log.get();
  for (const char* line : {"Processing TCL command: probe echo a\\nFORGED echo\\x1b\\x7f\n",
                           "TCL command returned: a\\nFORGED echo\\x1b\\x7f\n",
                           "TCL command failed: b\\r\\nFORGED failure\n", "TCL argv: x\\nFORGED argv\n",
                           "] \nout\n", "] \nFORGED out\\x01\n",
                           "TCL script completed:\na\\nFORGED echo\\x1b\\x7f\\nFORGED result\\x1f\n",
                           "TCL script failed: e\\nFORGED error\\x1b\\n    while executing"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  EXPECT_EQ(vekt_test::lines_with_raw_controls(text), std::vector<std::string>{});
  // The one line that begins with it is the script's own output line.
  EXPECT_EQ(vekt_test::lines_beginning(text, "FORGED"), std::vector<std::string>{"FORGED out\\x01"});
}

TEST_F(Runner, AStopInsideACommandUnwindsTheWholeScript) {
  ASSERT_GE(tcl_client_register_command(&client, Probe::create), 0);
  // The catch around "probe stop" must not swallow the stop: "set after 1" is not reached, and the
  // run ends as FINISHED although the command failed. The run queued behind it ends too, without
  // ever RUNNING.
  int32_t stopped = run("proc deep {} { catch { probe stop }; probe; return reached }; deep; set after 1");
  int32_t behind = run("set behind 1");
  idle();
  EXPECT_EQ(heard.of(stopped), (std::vector<tcl_status_t>{TCL_STATUS_RUNNING, TCL_STATUS_FINISHED}));
  EXPECT_EQ(heard.of(behind), std::vector<tcl_status_t>{TCL_STATUS_FINISHED});
  EXPECT_TRUE(log.contains("TCL script exiting due to request to stop"));
  EXPECT_EQ(runNow("list [info exists after] [info exists behind] [probe]").result, "0 0 ok");
}

// Unregistering destroys the descriptor whose process function is still running, so the runner has
// to wait for its return. The script still gets its "ok", and close and destroy follow once each.
TEST_F(Runner, ACommandUnregisteredDuringItsOwnCallGoesOnceTheCallReturns) {
  ASSERT_GE(tcl_client_register_command(&client, Probe::create), 0);
  StatusEvent call = runNow("probe unregister");
  EXPECT_EQ(call.status, TCL_STATUS_FINISHED);
  EXPECT_EQ(call.result, "ok");
  EXPECT_EQ(Probe::closesDuringCall, 0) << "closed under its own call";
  EXPECT_EQ(Probe::closes, 1);
  EXPECT_EQ(Probe::destroys, 1);
  EXPECT_EQ(runNow("info commands probe").result, "");
}

// A register message carries its factory as a raw function pointer, which means nothing in another
// process's address space. It must be turned down before the pointer is called, and opens staying
// 0 shows that it was.
TEST_F(Runner, ARegisterFromOutsideTheProcessIsDropped) {
  ASSERT_TRUE(msgclient_request_begin(&client.request, msgfield_t::TCLClientMsg, TCL_REQUEST_REGISTER));
  tclcommand_factory_fn factory = Probe::create;
  ASSERT_TRUE(msg_add_raw(&client.request.builder, msgfield_t::FunctionPtr, &factory, sizeof factory, 4));
  msg_t* message = msg_end(&client.request.builder);
  ASSERT_NE(message, nullptr);
  message->type = msg_type_t::Request;
  message->dst_id = MSGCLIENT_TCL_SERVER;
  message->src_id = client.request.id;
  EXPECT_FALSE(msg_send_external(nullptr, message, message->num_bytes));
  EXPECT_EQ(Probe::opens, 0);
  EXPECT_EQ(runNow("info commands probe").result, "");
}

TEST_F(Runner, ParametersReachTheScriptAsExactlyTheirText) {
  // Values that would end a brace or quote early, or start a substitution, a comment or a second
  // command, if they were pasted in unquoted. "[set hacked 1]", for one, must come back as its 14
  // characters and not as 1.
  const std::vector<std::string> values = {
      "}",
      "{",
      "a}b{c",
      "[set hacked 1]",
      "$hacked",
      "a\\",
      "\\",
      "{*}[set hacked 1]",
      "\"quoted\"",
      "two\nlines",
      "",
      " padded ",
      "#not a comment",
      ";set hacked 1",
      "{}{}",
      "\\{",
      "\\}\\",
      "caf\u00e9",
  };
  for (const std::string& value : values) {
    SCOPED_TRACE(value);
    StatusEvent seen = runNow(withParameters({{"p", value}}, "set p"));
    EXPECT_EQ(seen.status, TCL_STATUS_FINISHED) << seen.result;
    EXPECT_EQ(seen.result, value);
  }
  // Several values would set hacked if Tcl ever evaluated them; variables outlive a run, so one
  // check after the loop covers them all.
  EXPECT_EQ(runNow("info exists hacked").result, "0");
}

TEST_F(Runner, AnInactiveParameterIsUnsetAndNamesMustBeIdentifiers) {
  string_t text;
  string_init(&text);
  runNow("set flag 1");
  // A valid name returns true even when the parameter is inactive. The text then unsets the
  // variable, which is why flag is set first: otherwise the 0 below would prove nothing.
  EXPECT_TRUE(tcl_script_append_parameter(&text, strview_make("flag"), strview_make("ignored"), false));
  EXPECT_EQ(runNow(std::string(text.text, text.length) + "info exists flag").result, "0");

  // Names are ASCII letters, digits and underscores and do not begin with a digit: "Count_9"
  // passes, "2x" and "café" do not.
  struct Case {
    const char* name;
    bool valid;
  } cases[] = {
      {"count", true}, {"_x2", true},   {"Count_9", true}, {"", false},    {"2x", false},        {"a b", false},
      {"a;b", false},  {"x(1)", false}, {"$x", false},     {"a-b", false}, {"caf\u00e9", false}, {"[x]", false},
      {"n\nFORGED name\x1b", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    string_clear(&text);
    EXPECT_EQ(tcl_script_append_parameter(&text, strview_make(c.name), strview_make("1"), true), c.valid);
    EXPECT_EQ(text.length > 0, c.valid);
  }
  EXPECT_TRUE(log.contains("Script parameter name refused: a b"));
  EXPECT_TRUE(log.contains("Script parameter name refused: n\\nFORGED name\\x1b\n")) << log.get();
  EXPECT_EQ(vekt_test::lines_with_raw_controls(log.get()), std::vector<std::string>{});
  string_free(&text);
}

}  // namespace

namespace {

class LibraryBesideTheProgram : public ScriptThreadTest {};

}  // namespace

// The Tcl library shipped in a "lib" folder beside the program is the
// interpreter's, without the process's environment ever being changed: no
// thread may set a variable while others run (and read theirs).
TEST_F(LibraryBesideTheProgram, IsTheInterpretersLibraryAndTheEnvironmentStaysAsItWas) {
  const std::filesystem::path lib = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "lib";
  if (!std::filesystem::exists(lib / "init.tcl")) GTEST_SKIP() << "no Tcl library was copied beside the tests";
  ::unsetenv("TCL_LIBRARY");
  startScripts();
  // The library's own scripts (the clock's among them) come from there.
  StatusEvent end = runToEnd(
      "list [file normalize [info library]] [info exists env(TCL_LIBRARY)] [clock format 0 -format %Y -gmt 1]");
  ASSERT_EQ(end.status, TCL_STATUS_FINISHED) << end.result;
  // weakly_canonical resolves links and dots so that both paths compare as text. The 0 says that
  // the script sees no TCL_LIBRARY, and 1970 is the year of clock second 0 in GMT.
  EXPECT_EQ(end.result, std::filesystem::weakly_canonical(lib).string() + " 0 1970") << end.result;
  EXPECT_EQ(std::getenv("TCL_LIBRARY"), nullptr);
}
