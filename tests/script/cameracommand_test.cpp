// The "Tethra" command on the application's road: scripts on the "TCL"
// thread drive simulated Canon cameras on the "CAMERA" thread.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "script_fixture.h"

using namespace vekt;
using namespace script_test;

namespace {

// The words of a Tcl result made with "join ... \x1f".
std::vector<std::string> fields(const std::string& text) {
  std::vector<std::string> out;
  std::string item;
  std::istringstream in(text);
  while (std::getline(in, item, '\x1f')) out.push_back(item);
  // getline yields nothing for an empty word after the last separator, so it is added here. The
  // text "0\x1f" gives only "0" in the loop and needs this line to come out as two words. The
  // bad-arguments test relies on it, because its last call, GetActivePhoto, has an empty result.
  // Empty text gives no words.
  if (!text.empty() && text.back() == '\x1f') out.push_back("");
  return out;
}

// The value after `key` in a key and value list, read with lindex.
const char* kValueOf = "proc valueOf {list key} { lindex $list [expr {[lsearch -exact $list $key] + 1}] }\n";

class CameraCommandTest : public ScriptThreadTest {
 protected:
  // The words of a script that ends with "join [list ...] \x1f"; none (the
  // failure reported) when it did not finish.
  std::vector<std::string> words(const std::string& script) {
    // A script that fails reports its error text here and yields an empty list, so tests that
    // index the words check the size first.
    StatusEvent end = runToEnd(script);
    EXPECT_EQ(end.status, TCL_STATUS_FINISHED) << end.result;
    return end.status == TCL_STATUS_FINISHED ? fields(end.result) : std::vector<std::string>{};
  }
};

// Set is called with camera 0 active, yet multi mode must carry the value to both cameras. The
// script reads it back with Get, then the mirror is checked for cameras 0 and 1. The value set is
// the last name GetList offers, which has to differ from the current one or the test would prove
// nothing.
TEST_F(CameraCommandTest, APropertyIsSetOnEveryCameraAndReadBack) {
  start(2);
  std::vector<std::string> got = words(
      "Tethra EnableMultiMode\n"
      "Tethra Connect\n"
      "Tethra SetActiveCamera 0\n"
      "set names [Tethra GetList Iso]\n"
      "set before [Tethra Get Iso]\n"
      "set want [lindex $names end]\n"
      "set ok [Tethra Set Iso $want]\n"
      "set lower [catch {Tethra Set iso $want} why]\n"
      "join [list $before $want $ok [Tethra Get Iso] [lsearch -nocase $names unknown] $lower $why] \\x1f\n");
  ASSERT_EQ(got.size(), 7u);
  EXPECT_NE(got[0], got[1]) << "the test sets a value other than the current one";
  EXPECT_EQ(got[2], "1");
  EXPECT_EQ(got[3], got[1]) << "Get reads what Set set";
  EXPECT_EQ(got[4], "-1") << "GetList leaves out unknown values";
  EXPECT_EQ(got[5], "1") << "property names are case-sensitive";
  EXPECT_EQ(got[6], "Tethra Set: unknown property \"iso\"");
  // The "ui" mirror sees the same value on both cameras.
  ASSERT_TRUE(pumpUntil([&] {
    // One camera without the new value makes the whole condition false, so pumping goes on until
    // both agree. The mirror is a different surface from the script's and is updated only while
    // this thread pumps, so it can lag behind the script's end.
    for (int i = 0; i < 2; ++i) {
      const CameraSettings* s = ui->settingsAt(i);
      int64_t index = s ? s->settings[CAMERA_PROPERTY_Iso].valueIndex : -1;
      const vector_t<stringid_t>& names = s->properties[CAMERA_PROPERTY_Iso].valueNames;
      if (index < 0 || (uint64_t)index >= names.count || got[1] != names.data[index].text) return false;
    }
    return true;
  }));
}

TEST_F(CameraCommandTest, DetailsListsComeBackWholeThroughLindex) {
  // This has to come before start(), which sends photoDir to the camera thread with the options.
  // Quotes, braces, brackets and the dollar sign have a meaning in Tcl, so a path put in a list
  // without quoting would be split or substituted when read back.
  photoDir = (root / "photos \"q\" {b} [c] $d").string();
  // SetUp creates only the plain "photos" folder, not this one.
  std::filesystem::create_directories(photoDir);
  eds_sim_camera_desc_t desc = smallPhotos();
  desc.productName = "A\"{b}[c]$d\\e";
  desc.serial = "7\"{8}\\9";
  start(1, desc);
  std::vector<std::string> got =
      words(std::string(kValueOf) +
            "Tethra SetActiveCamera 0\n"
            "Tethra Connect\n"
            "Tethra TakePhoto\n"
            "Tethra DownloadAll\n"
            "set c [Tethra GetCameraDetails]\n"
            "set p [Tethra GetPhotoDetails]\n"
            "join [list [llength $c] [lindex $c 0] [valueOf $c Index] [valueOf $c Name]"
            " [valueOf $c Serial] [valueOf $c IsConnected] [llength $p] [valueOf $p Filename]"
            " [valueOf $p Origin] [valueOf $p IsDownloaded] [valueOf $p Owner]"
            " [Tethra GetPhotoName]] \\x1f\n");
  ASSERT_EQ(ui->photoCount(), 1u);
  std::string path = ui->photoAt(0)->filePath.text;
  // rfind with position 0 can match only at the start, so this is a prefix test: the photo must
  // lie inside the oddly named folder.
  EXPECT_EQ(path.rfind(photoDir + "/", 0), 0u) << path;
  // The two lengths count keys and values together: 48 words are 24 pairs for the camera, 30 words
  // are 15 pairs for the photo. A badly quoted name or path would change a length or shift the
  // value that valueOf finds after its key.
  std::vector<std::string> want = {"48", "Index", "0", "A\"{b}[c]$d\\e", "7\"{8}\\9", "1", "30", path, "script",
                                   "1",  "0",     path};
  EXPECT_EQ(got, want);
}

TEST_F(CameraCommandTest, SubcommandNamesIgnoreCaseAndUnknownOnesFail) {
  start(2);
  std::vector<std::string> got = words(
      "set unknown [catch {Tethra NoSuchThing} why]\n"
      "set bare [catch {Tethra} bareWhy]\n"
      "join [list [Tethra getnumcameras] [Tethra GETNUMCAMERAS] $unknown $why $bare $bareWhy] \\x1f\n");
  ASSERT_EQ(got.size(), 6u);
  // The usage text is checked by its start only, then dropped so that the other five words can be
  // compared exactly.
  EXPECT_EQ(got[5].rfind("wrong # args", 0), 0u) << got[5];
  got.pop_back();
  EXPECT_EQ(got, (std::vector<std::string>{"2", "2", "1", "unknown Tethra sub-command \"NoSuchThing\"", "1"}));
  std::string text = log.get();
  // The first match for the named call must also be the last match for the general prefix. A later
  // line logged for the bare call would move the second position and fail the test.
  EXPECT_EQ(text.find("Unknown Tethra TCL function: NoSuchThing"), text.rfind("Unknown Tethra TCL function"))
      << "only the named one is logged as unknown";
  // The name is the script's: it shows escaped.
  words("catch {Tethra \"No\\nFORGED sub\\x7f\"}\n");
  // Tcl turns the backslash sequences of the script into a real newline and a DEL character. The
  // log must show them as visible text again, followed by just the line's own newline, so a name
  // cannot start a log line of its own.
  EXPECT_NE(log.get().find("Unknown Tethra TCL function: No\\nFORGED sub\\x7f\n"), std::string::npos) << log.get();
  EXPECT_EQ(vekt_test::lines_with_raw_controls(log.get()), std::vector<std::string>{});
}

TEST_F(CameraCommandTest, BadArgumentsAreErrorsTheScriptCanCatch) {
  start(1);
  struct Case {
    const char* call;
    const char* error;  // the start of the error text; null: no error, this result
    const char* result;
  } cases[] = {
      {"Tethra Wait abc", "Tethra Wait: expected a whole number", nullptr},
      {"Tethra Wait -1", "Tethra Wait: expected a whole number", nullptr},
      {"Tethra Wait 1.5", "Tethra Wait: expected a whole number", nullptr},
      {"Tethra Wait 5 minutes", "Tethra Wait: unknown time unit \"minutes\"", nullptr},
      {"Tethra Wait", "wrong # args", nullptr},
      {"Tethra WaitUntil 1 seconds extra", "wrong # args", nullptr},
      {"Tethra SetActivePhoto abc", "Tethra SetActivePhoto: expected a photo number", nullptr},
      {"Tethra SetActivePhoto", "wrong # args", nullptr},
      {"Tethra SetActiveCamera", "wrong # args", nullptr},
      {"Tethra MoveFocus 2x", "Tethra MoveFocus: expected a focus step", nullptr},
      {"Tethra MoveFocus", "wrong # args", nullptr},
      {"Tethra BulbExposure abc", "Tethra BulbExposure: expected a number of seconds", nullptr},
      {"Tethra BulbExposure -1", "Tethra BulbExposure: expected a number of seconds", nullptr},
      {"Tethra Get Nope", "Tethra Get: unknown property \"Nope\"", nullptr},
      {"Tethra GetList", "wrong # args", nullptr},
      {"Tethra Set Iso", "wrong # args", nullptr},
      {"Tethra BulbExposure", nullptr, "0"},
      {"Tethra RenamePhoto", nullptr, "0"},
      {"Tethra WaitUntil 1", nullptr, "1"},
      {"Tethra Wait 0 MilliSeconds", nullptr, "1"},
      {"Tethra SetActivePhoto -1", nullptr, "0"},
      {"Tethra GetActivePhoto", nullptr, ""},
  };
  std::string script = "set out {}\n";
  // Each case adds two words: the code from catch, then the result or error text. Tcl substitutes
  // from left to right, so catch has set r before $r is read. Case 3, "Tethra Wait 5 minutes",
  // lands in words 6 and 7.
  for (const Case& c : cases) script += std::string("lappend out [catch {") + c.call + "} r] $r\n";
  script += "join $out \\x1f\n";
  std::vector<std::string> got = words(script);
  // The 22 cases must give 44 words, otherwise the index pairs below would be out of step with the
  // table.
  ASSERT_EQ(got.size(), 2 * (sizeof cases / sizeof cases[0]));
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.call);
    if (c.error) {
      EXPECT_EQ(got[2 * i], "1");
      EXPECT_EQ(got[2 * i + 1].rfind(c.error, 0), 0u) << got[2 * i + 1];
    } else {
      EXPECT_EQ(got[2 * i], "0") << got[2 * i + 1];
      EXPECT_EQ(got[2 * i + 1], c.result);
    }
  }
}

TEST_F(CameraCommandTest, SetAndGetActiveCameraMeanTheSameIndex) {
  // The setup is done here because start() adds copies of one description, and this test needs
  // three different names. Filling the fixture's own members lets shutdown() end the thread and
  // delete the surface as usual.
  cameraThread = new MessageThread();
  cameraThread->addProcessor(new CameraProcessor());
  ASSERT_TRUE(cameraThread->start("CAMERA", nullptr, nullptr));
  ui = new CameraDataSurface("ui");
  queue.registerProcessor(ui);
  ASSERT_TRUE(ui->start());
  for (const char* name : {"Left", "Middle", "Right"}) {
    eds_sim_camera_desc_t desc = smallPhotos();
    desc.productName = name;
    ASSERT_GT(eds_sim_camera_add(&desc), 0);
  }
  ASSERT_TRUE(pumpUntil([this] { return ui->cameraCount() == 3 && idle(); }));
  startScripts();
  // The cameras may be listed in another order than they were added, so the index of "Middle" is
  // looked up in the mirror.
  int middle = -1;
  for (int i = 0; i < 3; ++i)
    if (std::string(ui->cameraAt(i)->name.text) == "Middle") middle = i;
  ASSERT_GE(middle, 0);

  std::vector<std::string> got =
      words(std::string(kValueOf) +
            "set out {}\n"
            "lappend out [Tethra SetActiveCamera 2] [Tethra GetActiveCamera]"
            " [valueOf [Tethra GetCameraDetails] Index]\n"
            "lappend out [Tethra SetActiveCamera Middle] [Tethra GetActiveCamera] [Tethra GetCameraName]\n"
            "lappend out [Tethra SetActiveCamera nobody] [Tethra GetActiveCamera]\n"
            "lappend out [Tethra SetActiveCamera {}] [Tethra GetActiveCamera]\n"
            "lappend out [Tethra SetActiveCamera 3] [Tethra GetActiveCamera] [Tethra GetCameraDetails]\n"
            "join $out \\x1f\n");
  // An unknown or empty name returns 0 and keeps the earlier choice, so GetActiveCamera still
  // gives the index of "Middle". Number 3 is one past the last of three cameras: it also returns
  // 0, but it leaves no active camera, hence the two empty words at the end.
  std::vector<std::string> want = {
      "1", "2", "2", "1", std::to_string(middle), "Middle", "0", std::to_string(middle), "0", std::to_string(middle),
      "0", "",  ""};
  EXPECT_EQ(got, want);
}

TEST_F(CameraCommandTest, WaitRunsItsTimeAndWaitUntilThePastReturnsAtOnce) {
  start(1);
  StatusEvent end = runToEnd(
      "set t0 [clock milliseconds]\n"
      "Tethra Wait 500 milliseconds\n"
      "set t1 [clock milliseconds]\n"
      "Tethra WaitUntil [expr {[clock seconds] - 10}]\n"
      "set t2 [clock milliseconds]\n"
      "list [expr {$t1 - $t0}] [expr {$t2 - $t1}]\n");
  ASSERT_EQ(end.status, TCL_STATUS_FINISHED) << end.result;
  int waited = 0, past = 0;
  // The result is a list of two plain integers, so it reads as "500 3" and sscanf must convert
  // both.
  ASSERT_EQ(std::sscanf(end.result.c_str(), "%d %d", &waited, &past), 2) << end.result;
  EXPECT_GE(waited, 500);
  // The upper limit is generous because the wait runs on the real clock and a busy machine can add
  // delay.
  EXPECT_LT(waited, 5000);
  EXPECT_LT(past, 1000) << "two status checks and no wait";
}

TEST_F(CameraCommandTest, TakePhotoKeepsLiveviewRunning) {
  start(1);
  StatusEvent end = runToEnd(std::string(kValueOf) +
                             "Tethra SetActiveCamera 0\n"
                             "Tethra Connect\n"
                             "set on [Tethra EnableLiveview]\n"
                             "set shot [Tethra TakePhoto]\n"
                             "list $on $shot [valueOf [Tethra GetCameraDetails] IsLiveviewEnabled]\n");
  ASSERT_EQ(end.status, TCL_STATUS_FINISHED) << end.result;
  // The words are the results of EnableLiveview and TakePhoto, then the liveview state read after
  // the shot.
  EXPECT_EQ(end.result, "1 1 1");
}

// The statuses after a stop, for each kind of running script.
TEST_F(CameraCommandTest, AStopEndsARunningScriptWhateverItDoes) {
  start(1);
  // Several scripts wrap the endless part in catch. A stop that acted like an ordinary error would
  // be swallowed there, and the script would loop again or go on to "set after 1".
  const char* scripts[] = {
      "while 1 {}",
      "set n 0; while 1 { incr n }",
      "while 1 { catch { while 1 {} } }",
      "proc spin {} { while 1 {} }; catch spin; set after 1",
      "Tethra Wait 3600; set after 1",
      "while 1 { catch { Tethra Wait 3600 } }",
  };
  for (const char* script : scripts) {
    SCOPED_TRACE(script);
    // Clearing the record makes the counts below belong to this script alone. It is assigned in
    // place, as the client holds the address of heard.
    heard = Heard();
    int32_t session = run(script);
    // The stop has to hit a script that is running; one sent earlier could find it still queued,
    // which is a different case.
    ASSERT_TRUE(pumpUntil([&] { return heard.started(session); }));
    vekt::time_pause_ms(100);  // well inside the loop or the wait
    ASSERT_FALSE(heard.ending(session)) << "the script ended by itself";
    ASSERT_GE(tcl_client_stop_script(&client), 0);
    ASSERT_TRUE(pumpUntil([&] { return heard.ending(session) != nullptr; })) << "the stop did not reach it";
    // A stopped script ends as finished, not as an error.
    EXPECT_EQ(heard.ending(session)->status, TCL_STATUS_FINISHED);
    EXPECT_EQ(heard.of(-1), std::vector<tcl_status_t>{TCL_STATUS_STOPPING});
    EXPECT_EQ(heard.stopReplies.size(), 1u);
  }
  // Global variables outlive a run, so this later script can see what the stopped ones left: n was
  // counted up, while after was never set. The camera count shows that the command still answers.
  StatusEvent after = runToEnd("list [info exists after] [expr {$n > 0}] [Tethra GetNumCameras]");
  EXPECT_EQ(after.status, TCL_STATUS_FINISHED) << after.result;
  EXPECT_EQ(after.result, "0 1 1");
}

TEST_F(CameraCommandTest, AStopWithRunsQueuedSkipsThemAll) {
  start(1);
  // This wait keeps the thread busy, so the next two runs queue up behind it.
  int32_t running = run("Tethra Wait 3600");
  int32_t second = run("set ranSecond 1");
  int32_t third = run("set ranThird 1");
  ASSERT_TRUE(pumpUntil([&] { return heard.started(running); }));
  ASSERT_GE(tcl_client_stop_script(&client), 0);
  // The third run is the last in the queue, so its ending means the other two have ended as well.
  ASSERT_TRUE(pumpUntil([&] { return heard.ending(third) != nullptr; }));
  EXPECT_EQ(heard.of(-1), std::vector<tcl_status_t>{TCL_STATUS_STOPPING});
  EXPECT_EQ(heard.of(running), (std::vector<tcl_status_t>{TCL_STATUS_RUNNING, TCL_STATUS_FINISHED}));
  // A skipped run reports finished without ever reporting running.
  EXPECT_EQ(heard.of(second), std::vector<tcl_status_t>{TCL_STATUS_FINISHED});
  EXPECT_EQ(heard.of(third), std::vector<tcl_status_t>{TCL_STATUS_FINISHED});
  // The running one ends first, then the skipped ones in order.
  std::vector<int32_t> order;
  for (const StatusEvent& e : heard.events)
    if (e.status == TCL_STATUS_FINISHED && e.session >= 0) order.push_back(e.session);
  EXPECT_EQ(order, (std::vector<int32_t>{running, second, third}));
  // The statuses alone do not prove that the skipped scripts had no effect, so their variables are
  // looked for too.
  EXPECT_EQ(runToEnd("list [info exists ranSecond] [info exists ranThird]").result, "0 0");
}

}  // namespace
