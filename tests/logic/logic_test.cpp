// Logic's start-up, tick and shutdown, and its reactions to camera events,
// on the camera thread with no camera driver.

#include <gtest/gtest.h>

#include <QEvent>

#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>

#include "logic_fixture.h"
#include "platform/wpd/usbhost.h"
#include "platform/wpd/wpd_sim.h"
#include "tethra/logic/cameradrivers.h"
#include "tethra/logic/options.h"
#include "vekt/camera/cameramodel.h"
#include "vekt/camera/camerarequest.h"
#include "vekt/core/file.h"
#include "vekt/core/time.h"
#include "vekt/msg/messagethread.h"
#include "vekt/weft/weftaction.h"

using namespace vekt;
using logic_test::LogicTest;
using logic_test::ShowCounter;
using logic_test::thread_count;

// Runs a Logic together with its camera thread while the test plays the camera side. Events built
// by the fixture reach the logic's data surface and act at delivery; a tick then reports number
// changes and opens queued warnings. Outcomes are read from recorded signals, scripted prompts,
// the log text, the options and the weft layer. What the camera thread answers by itself comes
// later, so it is polled for with tickUntil(). Options that the start reads are set before
// startLogic(), and a loop that needs an empty weft layer stops the logic before it shuts that
// layer down and starts it again.
TEST_F(LogicTest, StartRunsTheCameraThreadAndDetectsCameras) {
  startLogic();
  std::string log = logText();
  size_t starting = log.find("Starting asynchronous camera thread");
  size_t started = log.find("Application logic started");
  // A missing line gives npos, the largest size_t, so without these two checks a log lacking the
  // second line would still pass the order test below.
  ASSERT_NE(starting, std::string::npos);
  ASSERT_NE(started, std::string::npos);
  EXPECT_LT(starting, started);
  EXPECT_NE(log.find("CameraProcessor initialised"), std::string::npos);
  EXPECT_EQ(logic->cameraProcessorLocation(), getLocationId(strview_make("vekt::CameraProcessor"), true));
  EXPECT_EQ(weft_camera_surface(), logic->dataSurface());
  EXPECT_STREQ(logic->dataSurface()->name.text, "ui");
  // Detection runs on the camera thread, so its result is waited for over several ticks instead of
  // being expected right after the start.
  ASSERT_TRUE(tickUntil([this] { return heard.heardStatus("No cameras detected"); }));
  EXPECT_TRUE(heard.heardStatus("Detecting cameras..."));
  EXPECT_NE(logic->warningDialog(), nullptr);
}

TEST_F(LogicTest, FirstTickReportsNumberingAndNetworkThenIdleTicksEmitNothing) {
  // Assembled step by step: heard is attached before start(), so it misses nothing emitted from
  // there on, and the tick below is the first one.
  logic = new tethra::Logic(nullptr);
  heard.attach(logic);
  ASSERT_TRUE(logic->start());
  tick();
  EXPECT_EQ(heard.numbering, 1);
  EXPECT_EQ(heard.network, 1);
  EXPECT_EQ(heard.bandwidth, 0);  // both rates stay 0
  // The detection status must be in before the counts are cleared. If it came late, it would fall
  // into the ten idle ticks and make total() nonzero.
  ASSERT_TRUE(tickUntil([this] { return settled() && heard.heardStatus("No cameras detected"); }));
  heard.clear();
  tick(10);
  EXPECT_EQ(heard.total(), 0);
}

TEST_F(LogicTest, NumbersAtStartFollowTheResetOptions) {
  // The saved numbers are 57 and 9. A reset turns its own number into 1 and leaves the other
  // alone, so resetting just the batch gives 57 and 1.
  struct Case {
    bool resetSequence, resetBatch;
    int32_t sequence, batch;
  } cases[] = {{false, false, 57, 9}, {true, false, 1, 9}, {false, true, 57, 1}, {true, true, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "reset sequence " << c.resetSequence << ", batch " << c.resetBatch);
    options().sequenceNum = 57;
    options().batchNum = 9;
    options().resetSequenceNum = c.resetSequence;
    options().resetBatchNum = c.resetBatch;
    startLogic();
    EXPECT_EQ(options().sequenceNum, c.sequence);
    EXPECT_EQ(options().batchNum, c.batch);
    // The weft layer holds these numbers too, and they have to agree with the options once the
    // start is done.
    EXPECT_EQ(weft_layer()->sequence_num, c.sequence);
    EXPECT_EQ(weft_layer()->batch_num, c.batch);
    stopLogic();
  }
}

TEST_F(LogicTest, CameraEventNumbersGoIntoTheOptionsAndTheNextTickReportsThem) {
  startLogic();
  options().batchNum = 4;
  camera_t camera = cameraEntry(0, 0);
  sendCameras({camera});
  sendPhoto(photoEntry(0, camera, "ORB_0012.jpg"));
  // Reports whatever the start and the photo left pending, so that after clear() the photo-taken
  // event is the sole source of a numbering report.
  tick();
  heard.clear();
  int64_t changes = options().changes.changes;
  // The 12 is in sequenceNum as soon as the event is delivered, before a tick, while batchNum
  // keeps its 4.
  sendPhotoTaken(0, 12, 0);
  EXPECT_EQ(options().sequenceNum, 12);
  EXPECT_EQ(options().batchNum, 4);
  // Numbers that come from the camera are written without raising the options' change counter.
  EXPECT_EQ(options().changes.changes, changes);
  EXPECT_EQ(heard.numbering, 0);
  // Reporting is the tick's work: the count was 0 after the delivery and becomes 1 here.
  tick();
  EXPECT_EQ(heard.numbering, 1);
}

TEST_F(LogicTest, PhotoTakenMirrorsThePhotoAndAnOutOfRangeIndexMirrorsNothing) {
  startLogic();
  // Keeps the screen saver handling out of a test that is about the mirrored photo.
  options().wakeScreenSaver = false;
  camera_t camera = cameraEntry(0, 0);
  sendCameras({camera});
  sendPhoto(photoEntry(0, camera, "ORB_0001.jpg"));
  sendPhotoTaken(0, 1, 1);
  ASSERT_EQ(heard.taken, 1);
  // The signal carries the mirrored photo, whose local_entry 0 is its place in the weft layer,
  // which now holds one photo.
  EXPECT_STREQ(heard.takenPhotos[0]->computed_name.text, "ORB_0001.jpg");
  EXPECT_EQ(heard.takenPhotos[0]->local_entry, 0);
  EXPECT_EQ(weft_photo_count(), 1);

  sendPhotoTaken(7, 2, 1);  // no such entry in the surface
  // Warnings open in a tick, so the prompt list proves nothing about index 7 until one has run.
  tick();
  EXPECT_EQ(heard.taken, 1);
  EXPECT_EQ(weft_photo_count(), 1);
  EXPECT_TRUE(prompter.prompts.empty());
}

TEST_F(LogicTest, NewPhotoWakesTheScreenOnlyWhileTheScreenSaverRuns) {
  // With the option off, the screen saver is not even asked whether it runs: the last case expects
  // 0 queries although it is active.
  struct Case {
    bool option, active;
    int queries, wakes;
  } cases[] = {{true, true, 1, 1}, {true, false, 1, 0}, {false, true, 0, 0}};
  startLogic();
  camera_t camera = cameraEntry(0, 0);
  sendCameras({camera});
  int32_t index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "option " << c.option << ", screen saver " << c.active);
    options().wakeScreenSaver = c.option;
    wake.active = c.active;
    wake.queries = wake.wakes = 0;
    // The log keeps growing over the cases, so the lines of this case are the difference from the
    // count taken here.
    size_t logged = app_test::count_of(logText(), "Waking up from screen saver");
    sendPhoto(photoEntry(index, camera, "ORB_" + std::to_string(index) + ".jpg"));
    sendPhotoTaken(index, index + 1, 1);
    // Gives the next case an entry of its own: indexes 0, 1 and 2 with sequence numbers 1, 2 and
    // 3.
    ++index;
    EXPECT_EQ(wake.queries, c.queries);
    EXPECT_EQ(wake.wakes, c.wakes);
    EXPECT_EQ(app_test::count_of(logText(), "Waking up from screen saver") - logged, (size_t)c.wakes);
  }
}

TEST_F(LogicTest, AutoRunIsForEveryRealPhotoNotTakenByAScript) {
  startLogic();
  // A script's own photos must not start the script again. The requester is compared as a whole
  // word, so "scripts" still runs it, and index -1, which is no real photo, does not.
  struct Case {
    bool autoRun;
    int32_t index;
    const char* requester;
    bool runs;
  } cases[] = {
      {true, 0, "ui", true},      {true, 3, "manual", true},  {true, 0, "script", false},
      {true, -1, "", false},      {false, 0, "ui", false},    {true, 0, "scripts", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.autoRun << " " << c.index << " " << c.requester);
    logic->handleEnableAutoRun(c.autoRun);
    EXPECT_EQ(logic->isAutoRun(), c.autoRun);
    photo_t photo;
    photo.index = c.index;
    photo.requester = hold(c.requester);
    EXPECT_EQ(logic->autoRunsScriptFor(photo), c.runs);
  }
}

TEST_F(LogicTest, ValidationWarningIsShownAfterTheTickAndNeverStacks) {
  startLogic();
  options().wakeScreenSaver = false;
  camera_t camera = cameraEntry(0, 0);
  sendCameras({camera});
  int32_t next = 0;
  // Adds a photo flagged as having an invalid file name and announces it as taken. The index moves
  // on, so that repeated calls are separate photos and not one photo announced again.
  auto invalidPhotoTaken = [&] {
    photo_t p = photoEntry(next, camera, "bad name " + std::to_string(next));
    p.isFilenameValid = false;
    sendPhoto(p);
    sendPhotoTaken(next, next + 1, 1);
    ++next;
  };
  invalidPhotoTaken();
  EXPECT_TRUE(prompter.prompts.empty()) << "queued, not shown inside the delivery";

  // Starts at -1 so that the later check for 1 also proves that the callback ran while the box was
  // open.
  int nestedPrompts = -1;
  // Two more invalid photos and three ticks happen inside the open box. Had they been queued as
  // new warnings of this kind, a second prompt would have been recorded by then.
  prompter.whileOpen = [&] {
    // Events keep coming and ticks keep running while the box is open.
    invalidPhotoTaken();
    invalidPhotoTaken();
    tick(3);
    nestedPrompts = (int)prompter.prompts.size();
  };
  tick();
  // Cleared so that the second warning, further down, does not send two more photos from inside
  // its box.
  prompter.whileOpen = nullptr;
  ASSERT_EQ(prompter.prompts.size(), 1u);
  EXPECT_EQ(nestedPrompts, 1);
  const ScriptedPrompter::Prompt& shown = prompter.prompts[0];
  EXPECT_EQ(shown.message.title, "Tethra 3 Warning");
  EXPECT_EQ(shown.message.text, "The photo did not pass filename validation and has not been downloaded.");
  EXPECT_EQ(shown.message.icon, QMessageBox::Critical);
  EXPECT_EQ(shown.message.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
  // Gives a warning left over from the open box the chance to show itself. The count has to stay
  // 1.
  tick(3);
  EXPECT_EQ(prompter.prompts.size(), 1u) << "those that came while it was open are said by it";

  // With the box closed, the same kind of warning may be shown again, so this photo brings the
  // second prompt.
  invalidPhotoTaken();
  tick();
  EXPECT_EQ(prompter.prompts.size(), 2u);
  // One photo before the box, two during it and one after: the merged warnings did not swallow
  // their signals.
  EXPECT_EQ(heard.taken, 4);
}

TEST_F(LogicTest, ResponsesToTheSurfaceRaiseTheValidationWarnings) {
  startLogic();
  camera_t camera = cameraEntry(0, 0);
  sendCameras({camera});
  photo_t bad = photoEntry(0, camera, "bad");
  bad.isFilenameValid = false;
  sendPhoto(bad);
  sendPhoto(photoEntry(1, camera, "good"));
  // Photo 0 has an invalid name, photo 1 a valid one and photo 5 does not exist. A warning needs
  // an invalid photo and a rename or download request, so deleting photo 0 raises none.
  struct Case {
    int32_t type, photo;
    const char* text;
  } cases[] = {
      {CAMERA_REQUEST_Rename, 0, "The photo did not pass filename validation and has not been renamed."},
      {CAMERA_REQUEST_Download, 0, "The photo did not pass filename validation and has not been downloaded."},
      {CAMERA_REQUEST_Rename, 1, nullptr},
      {CAMERA_REQUEST_Download, 5, nullptr},
      {CAMERA_REQUEST_Delete, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << camera_request_type_name(c.type) << " photo " << c.photo);
    // Each case counts from an empty list; otherwise the prompt of an earlier case would satisfy
    // or spoil the checks below.
    prompter.prompts.clear();
    MessageBuilder* b = broadcaster.builder();
    ASSERT_TRUE(b->begin() && b->addInt(CAMERA_FIELD_RequestType, c.type) && b->addBool(CAMERA_FIELD_Success, false) &&
                b->addPhotoIndex(CAMERA_FIELD_PhotoIndex, c.photo));
    Message response = b->finish();
    // The builder fills in the fields, and the type and addresses are set in the header by hand,
    // which makes the message a response to the logic's surface.
    response.header->messageType = (uint16_t)MessageType::Response;
    response.header->srcId = broadcaster.location();
    response.header->dstId = logic->dataSurface()->location();
    logic->dataSurface()->receive(response);
    // As with photo events, the warning raised by a response opens in a tick, not inside
    // receive().
    tick();
    if (!c.text) {
      EXPECT_TRUE(prompter.prompts.empty());
      continue;
    }
    ASSERT_EQ(prompter.prompts.size(), 1u);
    EXPECT_EQ(prompter.prompts[0].message.text, c.text);
  }
}

TEST_F(LogicTest, WarningsOfDifferentKindsMayBeOpenTogether) {
  startLogic();
  options().wakeScreenSaver = false;
  camera_t camera = cameraEntry(0, 0);
  sendCameras({camera});
  photo_t bad = photoEntry(0, camera, "bad");
  bad.isFilenameValid = false;
  sendPhoto(bad);
  int deepest = 0;
  bool renamed = false;
  // Called for each box that opens. The tick inside the first call opens the rename box, which
  // calls this again with two boxes open, and that raises deepest to 2.
  prompter.whileOpen = [&] {
    deepest = std::max(deepest, prompter.open);
    // The nested call for the second box stops here; sending the messages again would go on from
    // box to box.
    if (renamed) return;
    renamed = true;
    MessageBuilder* b = broadcaster.builder();
    // This response has no success field, and the rename warning is raised all the same.
    ASSERT_TRUE(b->begin() && b->addInt(CAMERA_FIELD_RequestType, CAMERA_REQUEST_Rename) &&
                b->addPhotoIndex(CAMERA_FIELD_PhotoIndex, 0));
    Message response = b->finish();
    response.header->messageType = (uint16_t)MessageType::Response;
    response.header->srcId = broadcaster.location();
    logic->dataSurface()->receive(response);
    sendPhotoTaken(0, 1, 1);  // another download warning: its kind is open already
    tick(2);
  };
  sendPhotoTaken(0, 1, 1);
  tick();
  prompter.whileOpen = nullptr;
  // Three warnings were raised but two shown: the second download warning came while a box of its
  // kind was open and was dropped.
  ASSERT_EQ(prompter.prompts.size(), 2u);
  EXPECT_EQ(deepest, 2);
  EXPECT_NE(prompter.prompts[0].message.text.indexOf("downloaded"), -1);
  EXPECT_NE(prompter.prompts[1].message.text.indexOf("renamed"), -1);
}

TEST_F(LogicTest, TickEnteredAgainDuringItsDeliveryDoesNothing) {
  startLogic();
  tick();
  heard.clear();
  int emittedInside = 0;
  int entered = 0;
  // The slot runs inside a tick's delivery, so the tick() it calls is a nested one. Comparing
  // total() before and after that call singles out what the nested tick emitted.
  QMetaObject::Connection c = QObject::connect(logic, &tethra::Logic::statusMessage, [&](const char*) {
    ++entered;
    // A numbering change waits to be reported (each status carries the
    // camera layer's numbers, so it is made here, where the tick runs).
    options().sequenceNum = 99;
    int before = heard.total();
    tick();  // a box opened here would run ticks like this one
    emittedInside += heard.total() - before;
  });
  weft_detect_cameras();  // the camera thread's statuses arrive in the ticks' delivery
  ASSERT_TRUE(tickUntil([this] { return heard.heardStatus("No cameras detected"); }));
  // The slot captures locals by reference, and the tick below has to run without a nested one
  // inside it.
  QObject::disconnect(c);
  // The zero below would mean nothing if the slot had never run.
  EXPECT_GE(entered, 2);
  EXPECT_EQ(emittedInside, 0);
  // A tick that does run reports such a change.
  options().sequenceNum = 98;
  tick();
  EXPECT_GE(heard.numbering, 1);
}

TEST_F(LogicTest, BandwidthIsReportedOnChangeAndAStayingNaNIsNoChange) {
  startLogic();
  tick();
  // The node statistics would recompute the rates every second.
  timeout_start(&weft_layer()->stats_timer, 1000, TIMEUNIT_SECONDS);
  heard.clear();
  // The reports add up over the steps. NaN compares unequal even to itself, so a plain comparison
  // would report at every tick; here {NAN, 0} raises the count from 1 to 2 once and then leaves it
  // there.
  struct Step {
    float in, out;
    int reports;
  } steps[] = {{0, 0, 0}, {1.5f, 0, 1}, {1.5f, 0, 1}, {NAN, 0, 2}, {NAN, 0, 2}, {NAN, NAN, 3}, {NAN, NAN, 3},
               {0, 0, 4}};
  for (const Step& s : steps) {
    weft_layer()->total_in_rate = s.in;
    weft_layer()->total_out_rate = s.out;
    // Two ticks, so that a report repeated without a change would be counted as well.
    tick(2);
    EXPECT_EQ(heard.bandwidth, s.reports) << s.in << " " << s.out;
  }
}

TEST_F(LogicTest, LostCameraBeepsOnceAndShowsOneWarningUntilItIsBack) {
  struct Case {
    bool popup;
  } cases[] = {{true}, {false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "popup " << c.popup);
    options().showCameraLostPopup = c.popup;
    startLogic();
    beeps = 0;
    ShowCounter counter;
    logic->warningDialog()->installEventFilter(&counter);
    camera_t camera = cameraEntry(0, 0);
    sendCameras({camera});
    // Lets the layer take in the camera as present first, because a loss is a change from present
    // to lost.
    tick();
    ASSERT_EQ(weft_camera_count(), 1);
    EXPECT_EQ(beeps, 0);

    sendCameras({});
    // Several ticks pass with the camera gone, and one loss must still give one beep.
    tick(5);
    // A lost camera keeps its entry in the layer and just changes status.
    EXPECT_EQ(weft_camera_at(0)->status, WEFT_CAMERA_Lost);
    EXPECT_EQ(beeps, 1);
    EXPECT_EQ(counter.shows, c.popup ? 1 : 0);
    EXPECT_EQ(logic->warningDialog()->isVisible(), c.popup);

    sendCameras({camera});  // back, while the warning is still open
    tick();
    // A second loss beeps again, popup or not, but the warning still open from the first is not
    // shown anew: 2 beeps, 1 show.
    sendCameras({});
    tick(3);
    EXPECT_EQ(beeps, 2);
    EXPECT_EQ(counter.shows, c.popup ? 1 : 0) << "one warning open at a time";

    // Closing the warning is what allows the next loss to show it again, hence 2 shows after the
    // third beep.
    logic->warningDialog()->reject();
    sendCameras({camera});
    tick();
    sendCameras({});
    tick(3);
    EXPECT_EQ(beeps, 3);
    EXPECT_EQ(counter.shows, c.popup ? 2 : 0);
    logic->warningDialog()->removeEventFilter(&counter);
    stopLogic();
    // The layer is separate from the logic and would carry the camera entry into the next case, so
    // it is set up afresh once the logic has stopped.
    weft_shutdown();
    weft_init();
  }
}

TEST_F(LogicTest, RollbackAsksAboutThePhotosFromTheCurrentOneAndSendsOnlyOnOk) {
  startLogic();
  logic->handleRollback();  // no current photo: nothing to ask
  EXPECT_TRUE(prompter.prompts.empty());

  options().wakeScreenSaver = false;
  camera_t camera = cameraEntry(0, 0);
  sendCameras({camera});
  // Ten photos with indexes 0 to 9. With photo 3 as the current one, photos 3 to 9 are affected,
  // which is the 7 in the question.
  for (int32_t i = 0; i < 10; ++i) sendPhoto(photoEntry(i, camera, "ORB_" + std::to_string(i) + ".jpg"));
  sendPhotoTaken(3, 4, 1);
  ASSERT_EQ(logic->dataSurface()->currentPhoto, 3);

  prompter.answer(QMessageBox::Cancel);
  logic->handleRollback();
  ASSERT_EQ(prompter.prompts.size(), 1u);
  const promptmessage_t& asked = prompter.prompts[0].message;
  EXPECT_EQ(asked.title, "Tethra 3 Warning");
  EXPECT_EQ(asked.icon, QMessageBox::Critical);
  EXPECT_EQ(asked.buttons, QMessageBox::Ok | QMessageBox::Cancel);
  EXPECT_EQ(asked.text,
            "This will delete photo 'ORB_3.jpg' and all subsequent photos, and rollback to before they were taken.\n"
            "Up to 7 photo(s) will be deleted.\nAre you sure you want to continue?");
  EXPECT_EQ(logText().find("ROLLBACK!"), std::string::npos);
  // Cancel must leave no trace: no log line and no request waiting for the camera processor.
  EXPECT_EQ(logic->pendingRequests(logic->cameraProcessorLocation()), 0);

  prompter.answer(QMessageBox::Ok);
  logic->handleRollback();
  EXPECT_NE(logText().find("ROLLBACK!"), std::string::npos);
  // The camera thread never took these photos, so it refuses.
  ASSERT_TRUE(tickUntil([this] { return heard.heardStatus("ERROR: Failed to rollback photos"); }));
}

// The question shows the photo's name as it is, whatever place markers it
// holds, and the count in its own place.
TEST_F(LogicTest, RollbackQuestionShowsANameWithPlaceMarkersAsItIs) {
  startLogic();
  options().wakeScreenSaver = false;
  camera_t camera = cameraEntry(0, 0);
  sendCameras({camera});
  // Chained QString::arg() calls would replace a %1 or %2 that came in with the name, putting the
  // count into the file name.
  const char* const names[] = {"shot_%1_a.jpg", "%2 of %1.jpg", "100%.jpg"};
  for (int32_t i = 0; i < 3; ++i) sendPhoto(photoEntry(i, camera, names[i]));
  // Each round makes photo i the current one, so the count in the question falls from 3 to 2 to 1.
  for (int32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(names[i]);
    sendPhotoTaken(i, i + 1, 1);
    ASSERT_EQ(logic->dataSurface()->currentPhoto, i);
    prompter.prompts.clear();
    prompter.answer(QMessageBox::Cancel);
    logic->handleRollback();
    ASSERT_EQ(prompter.prompts.size(), 1u);
    EXPECT_EQ(prompter.prompts[0].message.text.toStdString(),
              std::string("This will delete photo '") + names[i] +
                  "' and all subsequent photos, and rollback to before they were taken.\nUp to " +
                  std::to_string(3 - i) + " photo(s) will be deleted.\nAre you sure you want to continue?");
  }
}

TEST_F(LogicTest, LoadScriptNamesTheScriptFileAndSaysSo) {
  startLogic();
  filename_t file;
  filename_init(&file);
  std::string path = home.path() + "/scripts/run me.tcl";
  filename_set(&file, strview_make(path.c_str()));
  logic->loadScript(file);
  // Freed before the checks, so the path read from the options has to be a copy of their own.
  filename_free(&file);
  EXPECT_EQ(std::string(options().scriptFile.full.text), path);
  EXPECT_EQ(heard.loaded, 1);
}

TEST_F(LogicTest, ShutdownSavesTheDatabaseAndCountsARunOfEightPhotos) {
  // A run of eight photos takes one off the feedback counter at shutdown, from 8 to 7; seven
  // photos leave it at 8.
  struct Case {
    int photos;
    int32_t counter;
  } cases[] = {{7, 8}, {8, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.photos << " photos");
    // Each case has its own file, so finding the serial number in it shows that this very shutdown
    // wrote it.
    std::string database = home.path() + "/db/cameras " + std::to_string(c.photos) + ".json";
    filename_set(&options().databaseFile, strview_make(database.c_str()));
    options().feedbackCounter = 8;
    startLogic();
    camera_t camera = cameraEntry(0, 0);
    sendCameras({camera});
    for (int32_t i = 0; i < c.photos; ++i) sendPhoto(photoEntry(i, camera, "P" + std::to_string(i)));
    tick();
    stopLogic();
    EXPECT_EQ(options().feedbackCounter, c.counter);
    // The shutdown also takes the logic's surface out of the weft layer, which would otherwise
    // point to one that is gone.
    EXPECT_EQ(weft_camera_surface(), nullptr);
    EXPECT_NE(app_test::read_file(database).find("SN1000"), std::string::npos);
    weft_shutdown();
    weft_init();
  }
}

// A database that cannot be read is the user's still: it is kept aside,
// never replaced by this run's cameras alone; a missing one is simply made.
TEST_F(LogicTest, AnUnreadableDatabaseIsKeptAsideAndNeverSavedOver) {
  const std::string folder = home.path() + "/db-kept";
  std::filesystem::create_directories(folder);
  // Cut-off JSON and valid JSON that is not an object both count as unreadable. An empty file
  // holds nothing to keep and is treated like a missing one.
  struct Case {
    const char* what;
    const char* contents;  // null: no file at all
    bool keptAside;
  } cases[] = {
      {"not JSON", "{\"cameras\": [{\"serial_number\": \"SN77\", \"name\": \"Kept", true},
      {"no object", "[1, 2, 3]", true},
      {"missing", nullptr, false},
      {"empty", "", false},
  };
  // One run of the logic with one camera, on the database at `path`.
  auto run_on = [this](const std::string& path) {
    filename_set(&options().databaseFile, strview_make(path.c_str()));
    startLogic();
    sendCameras({cameraEntry(0, 0)});
    tick();
    stopLogic();
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new name per round, so that a .bak file found afterwards belongs to this round.
    const std::string database = folder + "/db" + std::to_string(++round) + ".json";
    if (c.contents) app_test::write_file(database, c.contents);
    run_on(database);
    EXPECT_NE(app_test::read_file(database).find("SN1000"), std::string::npos) << "this run's cameras are saved";
    if (c.keptAside) {
      EXPECT_EQ(app_test::read_file(database + ".bak"), c.contents) << "the unreadable file is kept whole";
      EXPECT_NE(logText().find("Camera database could not be read and was kept as: " + database + ".bak"),
                std::string::npos);
    } else {
      EXPECT_FALSE(std::filesystem::exists(database + ".bak"));
    }
    weft_shutdown();
    weft_init();
  }

  // Where it cannot be moved aside (a folder holds the name it would take),
  // it is not saved over either.
  const std::string database = folder + "/stuck.json";
  app_test::write_file(database, "not json");
  // The inner folder keeps the outer one from being empty, so a plain remove cannot clear it out
  // of the way.
  std::filesystem::create_directories(database + ".bak/inside");
  run_on(database);
  EXPECT_EQ(app_test::read_file(database), "not json");
  EXPECT_NE(logText().find("Camera database could not be read or kept aside; it will not be saved over: " + database),
            std::string::npos);
}

TEST_F(LogicTest, ShutdownLeavesNoThreadRunning) {
  // Taken before the start and compared for equality after the stop, so threads that were already
  // running do not matter.
  int before = thread_count();
  startLogic();
  EXPECT_GT(thread_count(), before);
  stopLogic();
  EXPECT_EQ(thread_count(), before);
  EXPECT_NE(logText().find("CameraProcessor released"), std::string::npos);
}

TEST_F(LogicTest, FailedStartIsReportedAndShutdownStillStopsEverything) {
  // The driver has to be enabled for the start to make it, and with it the refusing one installed
  // below.
  camera_driver_set_enabled(CAMERA_DRIVER_PortableDevice, true);
  // A driver that refuses to start stops the camera processor's start.
  struct Refusing : CameraDriver {
    explicit Refusing(CameraProcessor* p) : CameraDriver(p, "Refusing") {}
    bool initialise() override { return false; }
    void release() override {}
    void update() override {}
    void detect() override {}
    bool isNativeDevice(strview_t, strview_t) override { return false; }
  };
  camera_driver_set_maker(
      CAMERA_DRIVER_PortableDevice, [](CameraProcessor* p, void*) -> CameraDriver* { return new Refusing(p); },
      nullptr);
  int before = thread_count();
  logic = new tethra::Logic(nullptr);
  EXPECT_FALSE(logic->start());
  // The maker is shared by the whole process, so it is put back at once; start() has already made
  // and tried the driver.
  camera_driver_set_maker(CAMERA_DRIVER_PortableDevice, nullptr, nullptr);
  std::string log = logText();
  EXPECT_NE(log.find("Failed to start application logic"), std::string::npos);
  EXPECT_EQ(log.find("Application logic started"), std::string::npos);
  EXPECT_NE(logic->warningDialog(), nullptr);
  tick(2);  // a failed logic does not tick
  // A start that failed halfway may leave threads behind, so the shutdown is still needed to bring
  // the count back.
  stopLogic();
  EXPECT_EQ(thread_count(), before);
}

TEST_F(LogicTest, CameraThreadThatWillNotStopIsLeftRunningWithWhatItUses) {
  // A driver whose release waits for the test: the camera thread cannot end.
  struct Stuck : CameraDriver {
    explicit Stuck(CameraProcessor* p, std::shared_future<void> go) : CameraDriver(p, "Stuck"), go(go) {}
    bool initialise() override { return true; }
    void release() override { go.wait(); }
    void update() override {}
    void detect() override {}
    bool isNativeDevice(strview_t, strview_t) override { return false; }
    std::shared_future<void> go;
  };
  static std::promise<void>* release;
  std::promise<void> promise;
  release = &promise;
  // Static because the maker is passed as a plain function pointer, and a lambda that captures
  // anything does not convert to one.
  static std::shared_future<void> go;
  go = promise.get_future().share();
  camera_driver_set_enabled(CAMERA_DRIVER_PortableDevice, true);
  camera_driver_set_maker(
      CAMERA_DRIVER_PortableDevice, [](CameraProcessor* p, void*) -> CameraDriver* { return new Stuck(p, go); },
      nullptr);
  clock_drive_start(1, 1772366400ll * 1000000);  // the stop's time-out passes on the driven clock
  startLogic();
  // Fetched while the logic still exists; after stopLogic() the test has no other way to reach the
  // thread.
  MessageThread* thread = logic->cameraThread();
  ASSERT_NE(thread, nullptr);
  stopLogic();
  std::string log = logText();
  EXPECT_NE(log.find("Forcing thread termination: CAMERA"), std::string::npos);
  EXPECT_NE(log.find("Camera thread did not stop; it is left running"), std::string::npos);
  EXPECT_FALSE(thread->hasEnded());

  release->set_value();  // the thread goes on with what it was doing and ends
  // The thread may be deleted only once it has ended. The logic gave it up at the time-out, so the
  // test deletes it here.
  ASSERT_TRUE(vekt_test::wait_for([&] { return thread->hasEnded(); }));
  EXPECT_NE(logText().find("CameraProcessor released"), std::string::npos);
  delete thread;
  clock_drive_stop();
  camera_driver_set_maker(CAMERA_DRIVER_PortableDevice, nullptr, nullptr);
}

TEST_F(LogicTest, CameraDriverSwitchesFollowTheOptionsAndTheCommandLineForThisRunOnly) {
  // The command line's switch beats both options: the last case has them on and still expects both
  // drivers off.
  struct Case {
    bool eos, ptp, disable;
  } cases[] = {{true, true, false}, {true, false, false}, {false, true, false}, {true, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.eos << c.ptp << c.disable);
    options().supportCanonEOS = c.eos;
    options().supportPTP = c.ptp;
    tethra::logic_select_camera_drivers(options(), c.disable);
    EXPECT_EQ(camera_driver_enabled(CAMERA_DRIVER_CanonEos), c.eos && !c.disable);
    EXPECT_EQ(camera_driver_enabled(CAMERA_DRIVER_PortableDevice), c.ptp && !c.disable);
    // The user's choice stays in the options, which are saved as they are.
    EXPECT_EQ(options().supportCanonEOS, c.eos);
    EXPECT_EQ(options().supportPTP, c.ptp);
  }
  // The Canon driver is installed: the camera thread makes it.
  options().supportPTP = false;
  tethra::logic_select_camera_drivers(options(), false);
  startLogic();
  EXPECT_NE(logText().find("Initialised driver: "), std::string::npos);
}

TEST_F(LogicTest, ThePortableDeviceDriverFindsPtpCamerasWhenItsOptionIsOn) {
  wpd::usb_set_enabled(false);  // simulated cameras only
  wpd_sim_reset();
  ASSERT_GT(wpd_sim_camera_add(nullptr), 0);
  options().supportCanonEOS = false;
  options().supportPTP = true;
  // Has to come before the start, because the camera thread makes its drivers while starting.
  tethra::logic_select_camera_drivers(options(), false);
  startLogic();
  EXPECT_NE(logText().find("Initialised driver: WPD"), std::string::npos);
  EXPECT_TRUE(tickUntil([this] { return logic->dataSurface()->cameraCount() == 1; }));
  EXPECT_STREQ(logic->dataSurface()->cameraAt(0)->serialNumber.text, "SIM000001");
  // Stops the camera thread first, so that the simulated cameras are not reset while its driver is
  // using them.
  stopLogic();
  wpd_sim_reset();
  camera_driver_set_maker(CAMERA_DRIVER_PortableDevice, nullptr, nullptr);
}
