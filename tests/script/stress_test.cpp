// Runs and stops interleaved from the GUI side while the "TCL" thread runs
// scripts (for ThreadSanitizer): every run ends exactly once, and the
// runner serves the next script afterwards.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "script_fixture.h"

using namespace vekt;
using namespace script_test;

namespace {

using ScriptStress = ScriptThreadTest;

// Sends 60 rounds of one to three scripts picked at random, pumps messages for a few milliseconds
// between rounds and asks for a stop in about three rounds of four. The session of each run is
// kept and later matched against the events heard, so a lost or doubled ending shows up under its
// own number. A last script then checks that the runner still works after all those stops.
TEST_F(ScriptStress, RunsAndStopsInterleavedEachEndOnce) {
  StandInProcessor processor;
  processor.answerAll = true;
  queue.registerProcessor(&processor);
  startScripts();
  const char* scripts[] = {
      "while 1 {}",
      "set x 1",
      "error oops",
      "for {set i 0} {$i < 20000} {incr i} {}",
      "catch {while 1 {}}",
      "exit",
      "Tethra CheckStatus",
      "while 1 { Tethra GetNumCameras }",
      "Tethra Wait 50 milliseconds",
      "after 3",
  };
  // A fixed seed repeats the same picks on each execution; the thread timing still varies.
  std::mt19937 random(20260301);
  std::vector<int32_t> sessions;
  int stops = 0;
  for (int round = 0; round < 60; ++round) {
    int runs = 1 + (int)(random() % 3);
    for (int i = 0; i < runs; ++i) {
      int32_t session = run(scripts[random() % (sizeof scripts / sizeof scripts[0])]);
      ASSERT_GE(session, 0);
      sessions.push_back(session);
    }
    int pause = (int)(random() % 8);
    for (int i = 0; i < pause; ++i) {
      msg_process(nullptr);
      processThreadMessages();
      time_pause_ms(1);
    }
    if (random() % 4 != 0) {
      ASSERT_GE(tcl_client_stop_script(&client), 0);
      ++stops;
    }
  }
  // The endless scripts end only through a stop and the last round may have sent none, so without
  // this one the wait below might never be met.
  ASSERT_GE(tcl_client_stop_script(&client), 0);
  ++stops;
  ASSERT_TRUE(pumpUntil([&] {
    for (int32_t s : sessions)
      if (!heard.ending(s)) return false;
    return (int)heard.stopReplies.size() == stops;
  })) << "a run never ended";
  for (int32_t s : sessions) {
    int endings = 0;
    for (const StatusEvent& e : heard.events)
      endings += e.session == s && (e.status == TCL_STATUS_FINISHED || e.status == TCL_STATUS_ERROR);
    EXPECT_EQ(endings, 1) << "session " << s;
  }
  StatusEvent last = runToEnd("list [expr {6 * 7}] [Tethra GetNumCameras]");
  EXPECT_EQ(last.status, TCL_STATUS_FINISHED) << last.result;
  EXPECT_EQ(last.result, "42 0");
  shutdown();
  EXPECT_FALSE(log.contains("Forcing thread termination"));
}

}  // namespace
