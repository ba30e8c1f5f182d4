#include <gtest/gtest.h>

#include <QCoreApplication>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app_fixture.h"
#include "childprocess.h"
#include "common/src/applog.h"
#include "vekt/core/log.h"

using namespace vekt;
using app_test::ChildResult;
using app_test::count_of;
using app_test::run_child;
using app_test::read_file;
using app_test::write_file;

namespace {

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_test::test_app();  // the GUI thread's event loop
    folder = home.path() + "/data";
    filename_init(&logFile);
    filename_init(&previousLogFile);
    filename_join(&logFile, strview_make(folder.c_str()), strview_make("tethra3_log.txt"));
    filename_join(&previousLogFile, strview_make(folder.c_str()), strview_make("tethra3_prevlog.txt"));
    ASSERT_TRUE(log_open());
  }
  void TearDown() override {
    delete log;
    log_close();
    filename_free(&logFile);
    filename_free(&previousLogFile);
  }
  void open() {
    log = new Log(nullptr, strview_make(folder.c_str()), logFile, previousLogFile);
    QObject::connect(log, &Log::logMessage, [this](const char* piece) { shown += piece; });
  }
  std::string logText() { return read_file(logFile.full.text); }
  std::string previousText() { return read_file(previousLogFile.full.text); }

  app_test::TempHome home;
  std::string folder;
  filename_t logFile, previousLogFile;
  Log* log = nullptr;
  std::string shown;  // everything logMessage handed over, joined
};

void log_from_thread(const char* text, int count) {
  std::thread t([=] {
    for (int i = 0; i < count; ++i) log_print(LOG_LEVEL_INFO, LOG_CAT_CAMERA, "%s %d", text, i);
  });
  t.join();
}

}  // namespace

TEST_F(LogTest, PreviousLogIsKept) {
  const std::string old_log(50, 'o');
  struct Case {
    const char* name;
    bool has_old;
    int64_t previous_size;  // -1: none; -2: a folder in its place
    std::string expected_previous;
    bool old_kept_in_log;
  } cases[] = {
      {"small previous log: old appended", true, 100, std::string(100, 'p') + old_log, false},
      {"large previous log: replaced", true, 9 << 20, old_log, false},
      {"no previous log: old moved", true, -1, old_log, false},
      {"no old log: nothing moved", false, 100, std::string(100, 'p'), false},
      {"old log cannot move: kept", true, -2, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    if (c.has_old) write_file(logFile.full.text, old_log);
    if (c.previous_size >= 0) write_file(previousLogFile.full.text, std::string((size_t)c.previous_size, 'p'));
    if (c.previous_size == -2) std::filesystem::create_directories(previousLogFile.full.text);
    open();
    std::string text = logText();
    if (c.previous_size != -2) {
      EXPECT_TRUE(previousText() == c.expected_previous) << previousText().size();
    }
    if (c.old_kept_in_log) {
      EXPECT_EQ(text.substr(0, old_log.size()), old_log);
      EXPECT_NE(text.find("Previous log could not be moved"), std::string::npos);
      EXPECT_EQ(count_of(text, "\xEF\xBB\xBF"), 0u);  // the mark belongs at the start only
    } else {
      EXPECT_EQ(text.substr(0, 3), "\xEF\xBB\xBF");
      EXPECT_EQ(text.find(old_log), std::string::npos);
    }
    delete log;
    log = nullptr;
  }
}

// A flood of lines cannot fill the disk: a log file past its limit goes
// where the previous log goes, as at start, whole lines only, and a fresh
// one goes on with a line that says where the rest is.
TEST_F(LogTest, ARunningLogPastItsLimitGoesWhereThePreviousLogGoes) {
  open();
  log->releaseQueue();  // the file alone is under test
  const std::string line = std::string(65535, 'x') + "\n";
  uint64_t written = 0;
  while (written < 3 * Log::RUNNING_LOG_LIMIT + Log::PREVIOUS_LOG_LIMIT) {
    log->write(strview_t{line.data(), line.size()});
    written += line.size();
  }
  std::string text = logText();
  std::string previous = previousText();
  EXPECT_LE(text.size(), Log::RUNNING_LOG_LIMIT + 2 * line.size());
  EXPECT_LE(previous.size(), Log::PREVIOUS_LOG_LIMIT + Log::RUNNING_LOG_LIMIT + 2 * line.size());
  EXPECT_EQ(text.substr(0, 3), "\xEF\xBB\xBF");
  size_t note = text.find("Log file past " + std::to_string(Log::RUNNING_LOG_LIMIT) +
                          " bytes: what it held went to " + previousLogFile.full.text + "\n");
  ASSERT_NE(note, std::string::npos) << text.substr(0, 200);
  // Whole lines on both sides of the cut.
  size_t first = text.find('\n', note) + 1;
  EXPECT_EQ(text.substr(first, line.size()), line);
  EXPECT_EQ((text.size() - first) % line.size(), 0u);
  EXPECT_EQ(previous.back(), '\n');
}

// A log file that cannot be moved grows on, saying so once each time its
// limit is passed again, and loses nothing.
TEST_F(LogTest, ARunningLogThatCannotBeMovedGrowsOnAndSaysSo) {
  open();
  log->releaseQueue();
  std::filesystem::create_directories(previousLogFile.full.text);  // in the way
  const std::string line = std::string(65535, 'y') + "\n";
  uint64_t lines = (2 * Log::RUNNING_LOG_LIMIT + Log::RUNNING_LOG_LIMIT / 2) / line.size();
  for (uint64_t i = 0; i < lines; ++i) log->write(strview_t{line.data(), line.size()});
  std::string text = logText();
  EXPECT_EQ(count_of(text, line), lines);
  EXPECT_EQ(count_of(text, std::string("bytes: it could not be moved to ") + previousLogFile.full.text), 2u);
}

// An old log far larger than the memory the process has left still goes
// into the previous log whole: the rotation copies it a piece at a time
// instead of reading it into memory at once.
TEST_F(LogTest, AnOldLogLargerThanTheFreeMemoryIsStillAppended) {
  std::filesystem::create_directories(folder);
  const std::string head = "OLD LOG START\n", tail = "OLD LOG END\n";
  const uint64_t oldSize = 96ull << 20;
  {
    std::ofstream old(logFile.full.text, std::ios::binary);
    old << head;
    old.seekp((std::streamoff)(oldSize - tail.size()));  // a sparse middle: nothing on disk
    old << tail;
  }
  write_file(previousLogFile.full.text, "previous run\n");
  ChildResult r = run_child({"rotate", folder, "32"}, {{"QT_QPA_PLATFORM", "offscreen"}});
  if (r.out.find("skipped") != std::string::npos) GTEST_SKIP() << "a sanitizer holds the address space";
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("rotated"), std::string::npos);
  EXPECT_EQ(std::filesystem::file_size(previousLogFile.full.text), 13 + oldSize);
  std::ifstream previous(previousLogFile.full.text, std::ios::binary);
  std::string start(13 + head.size(), '\0'), end(tail.size(), '\0');
  previous.read(&start[0], (std::streamsize)start.size());
  previous.seekg(-(std::streamoff)tail.size(), std::ios::end);
  previous.read(&end[0], (std::streamsize)end.size());
  EXPECT_EQ(start, "previous run\n" + head);
  EXPECT_EQ(end, tail);
  const std::string text = logText();
  EXPECT_EQ(text.find("Previous log could not be moved"), std::string::npos) << text;
  EXPECT_LT(text.size(), 1u << 20) << "the new log starts afresh";
  std::filesystem::remove_all(folder);
}

TEST_F(LogTest, OpeningLinesNameTheFileDateProductAndSystem) {
  open();
  std::string text = logText();
  std::smatch m;
  EXPECT_TRUE(std::regex_search(text, m, std::regex("App     Info\\] Log file opened: " + folder + "/tethra3_log.txt\n")))
      << text;
  EXPECT_TRUE(std::regex_search(text, std::regex("Info\\] Date: \\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d\\.\\d{3}\n")));
  EXPECT_NE(text.find("Info] Tethra 3 v3.26 (linux x64) vanilla\n"), std::string::npos);
  EXPECT_TRUE(std::regex_search(text, std::regex("Info\\] Identified OS: Linux - v\\d+\\.\\d+ \\(build \\d+\\) .+\n")));
  EXPECT_LT(text.find("Log file opened"), text.find("Date:"));
  EXPECT_LT(text.find("vanilla"), text.find("Identified OS"));
  delete log;
  log = nullptr;
  EXPECT_NE(logText().find("Log file closed\n"), std::string::npos);
}

TEST_F(LogTest, OtherThreadsReachTheViewerOnTheTickInOrder) {
  open();
  QCoreApplication::processEvents();
  shown.clear();
  log_from_thread("camera line", 3);
  EXPECT_EQ(shown, "");  // not before the tick
  EXPECT_NE(logText().find("camera line 2\n"), std::string::npos);  // the file has it at once
  log->handleUpdate();
  EXPECT_LT(shown.find("camera line 0"), shown.find("camera line 2"));
  EXPECT_EQ(count_of(shown, "camera line"), 3u);

  // A line of the GUI thread comes after what was queued before it, once
  // the GUI thread is back in its event loop.
  shown.clear();
  log_from_thread("queued first", 1);
  log_print(LOG_LEVEL_INFO, LOG_CAT_APP, "gui second");
  EXPECT_EQ(shown, "");
  QCoreApplication::processEvents();
  EXPECT_NE(shown.find("queued first 0"), std::string::npos);
  EXPECT_LT(shown.find("queued first 0"), shown.find("gui second"));
  EXPECT_EQ(count_of(shown, "gui second"), 1u);
}

TEST_F(LogTest, PiecesAreHandedOverWholeAndSeparately) {
  open();
  QCoreApplication::processEvents();
  std::vector<std::string> pieces;
  QObject::connect(log, &Log::logMessage, [&pieces](const char* piece) { pieces.emplace_back(piece); });
  log_print(LOG_LEVEL_WARNING, LOG_CAT_APP, "three %s", "pieces");
  QCoreApplication::processEvents();
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_TRUE(std::regex_match(pieces[0], std::regex("\\[\\d\\d:\\d\\d:\\d\\d\\.\\d{3}      App  Warning\\] ")));
  EXPECT_EQ(pieces[1], "three pieces");
  EXPECT_EQ(pieces[2], "\n");
}

TEST_F(LogTest, SlotThatLogsGetsItsLineInALaterDrain) {
  open();
  QCoreApplication::processEvents();
  int echoes = 0;
  QObject::connect(log, &Log::logMessage, [&echoes](const char* piece) {
    if (std::string(piece) == "ping" && echoes++ < 5) log_text(LOG_LEVEL_INFO, LOG_CAT_APP, "echo");
  });
  shown.clear();
  log_text(LOG_LEVEL_INFO, LOG_CAT_APP, "ping");
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(count_of(shown, "ping"), 1u);
  EXPECT_EQ(count_of(shown, "echo"), 1u);
  EXPECT_LT(shown.find("ping"), shown.find("echo"));
}

TEST_F(LogTest, AfterReleaseLinesGoToTheFileOnly) {
  open();
  QCoreApplication::processEvents();
  shown.clear();
  log->releaseQueue();
  log_from_thread("late camera line", 1);
  log_text(LOG_LEVEL_INFO, LOG_CAT_APP, "late gui line");
  log->handleUpdate();
  QCoreApplication::processEvents();
  EXPECT_EQ(shown, "");
  EXPECT_NE(logText().find("late camera line 0"), std::string::npos);
  EXPECT_NE(logText().find("late gui line"), std::string::npos);
}

TEST_F(LogTest, FullQueueNeverHoldsTheLoggingThread) {
  open();
  QCoreApplication::processEvents();
  shown.clear();
  // Far more than the queue holds, with the GUI thread not draining at all.
  const int lines = 40000;
  std::atomic<bool> done{false};
  std::thread flood([&] {
    std::string text(64, 'x');
    for (int i = 0; i < lines; ++i) log_print(LOG_LEVEL_INFO, LOG_CAT_CAMERA, "%s %d", text.c_str(), i);
    done = true;
  });
  flood.join();
  EXPECT_TRUE(done);
  // The GUI thread's own line still goes through while the queue is full.
  log_text(LOG_LEVEL_INFO, LOG_CAT_APP, "gui still logs");
  EXPECT_EQ(count_of(logText(), std::string(64, 'x')), (size_t)lines);
  log->handleUpdate();
  QCoreApplication::processEvents();
  EXPECT_GT(count_of(shown, std::string(64, 'x')), 0u);
  EXPECT_LT(count_of(shown, std::string(64, 'x')), (size_t)lines);
  EXPECT_NE(logText().find("Log queue full: "), std::string::npos);
}

TEST_F(LogTest, UnopenableLogStillFeedsTheViewer) {
  std::filesystem::create_directories(logFile.full.text);  // a folder where the file should be
  open();
  QCoreApplication::processEvents();
  EXPECT_FALSE(log->isOpen());
  log_text(LOG_LEVEL_INFO, LOG_CAT_APP, "no file, still shown");
  QCoreApplication::processEvents();
  EXPECT_NE(shown.find("Failed to open log file \"" + std::string(logFile.full.text) + "\""), std::string::npos);
  EXPECT_NE(shown.find("no file, still shown"), std::string::npos);
  log->reopen();  // nothing to reopen
}

// For the sanitizer run: reopen and release while other threads log.
TEST_F(LogTest, StressLoggingThreadsDuringReopenAndRelease) {
  open();
  const int per_thread = 3000;
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t)
    threads.emplace_back([&go, t] {
      while (!go) std::this_thread::yield();
      for (int i = 0; i < per_thread; ++i) log_print(LOG_LEVEL_INFO, LOG_CAT_CAMERA, "thread %d line %d end", t, i);
    });
  go = true;
  for (int i = 0; i < 200; ++i) {
    log->reopen();
    log->handleUpdate();
    if (i == 150) log->releaseQueue();
  }
  for (std::thread& t : threads) t.join();
  log->handleUpdate();
  std::string text = logText();
  for (int t = 0; t < 3; ++t)
    EXPECT_EQ(count_of(text, "thread " + std::to_string(t) + " line "), (size_t)per_thread) << t;
  EXPECT_EQ(count_of(text, " end\n"), (size_t)(3 * per_thread));
}
