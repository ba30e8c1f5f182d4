#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "vekt/core/log.h"

using namespace vekt;

namespace {

struct PieceCapture {
  std::string text;
  std::vector<std::string> pieces;
  static void sink(strview_t t, void* user) {
    auto* c = static_cast<PieceCapture*>(user);
    c->text.append(t.text, t.length);
    c->pieces.emplace_back(t.text, t.length);
  }
};

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(log_open());
    log_set_sink(PieceCapture::sink, &cap);
    cap.text.clear();
    cap.pieces.clear();
  }
  void TearDown() override {
    log_set_sink(nullptr, nullptr);
    log_close();
  }
  PieceCapture cap;
};

}  // namespace

TEST(LogPrefix, RightAlignedNamesInEightColumns) {
  char out[64];
  log_prefix_format(out, sizeof out, 9, 5, 3, 4, LOG_LEVEL_WARNING, LOG_CAT_CAMERA);
  EXPECT_STREQ(out, "[09:05:03.004   Camera  Warning] ");
  log_prefix_format(out, sizeof out, 23, 59, 59, 999, LOG_LEVEL_VERBOSE, LOG_CAT_GRAPHICS);
  EXPECT_STREQ(out, "[23:59:59.999 Graphics  Verbose] ");
  EXPECT_STREQ(log_level_name(3).text, "None");
  EXPECT_STREQ(log_category_name(99).text, "Unknown");
}

TEST(LogClosed, NothingIsWrittenBeforeOpen) {
  PieceCapture cap;
  log_set_sink(PieceCapture::sink, &cap);  // installs a sink, but the log has no line buffer
  cap.text.clear();
  log_print(LOG_LEVEL_ERROR, LOG_CAT_GENERAL, "dropped %d", 1);
  EXPECT_FALSE(log_begin(LOG_LEVEL_ERROR, LOG_CAT_GENERAL));
  EXPECT_EQ(cap.text, "");
  log_set_sink(nullptr, nullptr);
}

TEST_F(LogTest, MasksFilterLevelsPerCategory) {
  log_print(LOG_LEVEL_DEBUG, LOG_CAT_APP, "debug hidden");
  log_print(LOG_LEVEL_TRACE, LOG_CAT_APP, "trace hidden");
  log_print(LOG_LEVEL_INFO, LOG_CAT_APP, "info shown");
  EXPECT_EQ(cap.text.find("hidden"), std::string::npos);
  EXPECT_NE(cap.text.find("info shown\n"), std::string::npos);
  log_enable(LOG_LEVEL_DEBUG, LOG_CAT_APP, true);
  log_print(LOG_LEVEL_DEBUG, LOG_CAT_APP, "debug now");
  log_print(LOG_LEVEL_DEBUG, LOG_CAT_CAMERA, "other category still hidden");
  log_enable(LOG_LEVEL_DEBUG, LOG_CAT_APP, false);
  EXPECT_NE(cap.text.find("debug now"), std::string::npos);
  EXPECT_EQ(cap.text.find("still hidden"), std::string::npos);
  // Two level bits pass when either is enabled; the prefix names no single level.
  cap.text.clear();
  log_print(LOG_LEVEL_INFO | LOG_LEVEL_ERROR, LOG_CAT_TEST, "combined");
  EXPECT_NE(cap.text.find("     None] combined\n"), std::string::npos) << cap.text;
  // An out-of-range category is written as Unknown, never used as an index.
  cap.text.clear();
  log_print(LOG_LEVEL_ERROR, 1000, "wild category");
  log_print(LOG_LEVEL_ERROR, -3, "negative category");
  EXPECT_NE(cap.text.find(" Unknown    Error] wild category"), std::string::npos) << cap.text;
  EXPECT_NE(cap.text.find("negative category"), std::string::npos);
}

TEST_F(LogTest, EntryIsPrefixTextNewlineWithTimestamp) {
  log_print(LOG_LEVEL_INFO, LOG_CAT_CAMERA, "Taking photo...");
  ASSERT_EQ(cap.pieces.size(), 3u);
  EXPECT_TRUE(std::regex_match(cap.pieces[0], std::regex(R"(\[\d\d:\d\d:\d\d\.\d\d\d   Camera     Info\] )")))
      << cap.pieces[0];
  EXPECT_EQ(cap.pieces[1], "Taking photo...");
  EXPECT_EQ(cap.pieces[2], "\n");
}

TEST_F(LogTest, OpenIsCountedAndCloseWritesOnLast) {
  ASSERT_TRUE(log_open());
  EXPECT_EQ(cap.text, "") << "a second open only counts";
  log_close();
  EXPECT_EQ(cap.text.find("Log closed"), std::string::npos);
  log_print(LOG_LEVEL_INFO, LOG_CAT_TEST, "still open");
  EXPECT_NE(cap.text.find("still open"), std::string::npos);
}

TEST(LogLifecycle, OpenBannerAndCloseLine) {
  // The default sink prints to stdout; capture it from the opening onwards.
  testing::internal::CaptureStdout();
  ASSERT_TRUE(log_open());
  log_close();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind("\xEF\xBB\xBF", 0), 0u) << "the byte-order mark comes first";
  EXPECT_NE(out.find("  General     Info] Log opened: linux x64 gcc\n"), std::string::npos) << out;
  EXPECT_NE(out.find("] Log closed\n"), std::string::npos);
}

TEST_F(LogTest, LongTextIsWrittenWhole) {
  std::string big(5000, 'q');
  log_print(LOG_LEVEL_INFO, LOG_CAT_TEST, "%s", big.c_str());
  ASSERT_EQ(cap.pieces.size(), 3u);
  EXPECT_EQ(cap.pieces[1], big);
}

TEST_F(LogTest, NewSinkGetsByteOrderMarkDefaultGetsNothing) {
  PieceCapture other;
  log_set_sink(PieceCapture::sink, &other);
  EXPECT_EQ(other.text, "\xEF\xBB\xBF");
  testing::internal::CaptureStdout();
  log_set_sink(nullptr, nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  log_set_sink(PieceCapture::sink, &cap);
}

TEST_F(LogTest, HexDumpLayout) {
  unsigned char bytes[20];
  for (int i = 0; i < 20; ++i) bytes[i] = (unsigned char)(0x41 + i);
  bytes[17] = 0x07;
  ASSERT_TRUE(log_begin(LOG_LEVEL_INFO, LOG_CAT_TEST));
  log_hexdump(bytes, sizeof bytes);
  log_end();
  ASSERT_EQ(cap.pieces.size(), 5u);
  EXPECT_EQ(cap.pieces[1], "20 bytes\n");
  EXPECT_EQ(cap.pieces[2], "00000000  41 42 43 44 45 46 47 48  49 4A 4B 4C 4D 4E 4F 50  |ABCDEFGHIJKLMNOP|\n");
  EXPECT_EQ(cap.pieces[3], "00000010  51 07 53 54" + std::string(4 * 3, ' ') + " " + std::string(8 * 3, ' ') +
                               "  |Q.ST|\n");
  cap.pieces.clear();
  ASSERT_TRUE(log_begin(LOG_LEVEL_INFO, LOG_CAT_TEST));
  log_hexdump(bytes, 0);
  log_end();
  ASSERT_EQ(cap.pieces.size(), 3u);
  EXPECT_EQ(cap.pieces[1], "0 bytes\n");
}

namespace {
struct LineCheck {
  std::string partial;
  std::atomic<int> lines{0};
  std::atomic<int> torn{0};
  static void sink(strview_t t, void* user) {
    auto* c = static_cast<LineCheck*>(user);
    if (t.length == 3 && std::memcmp(t.text, "\xEF\xBB\xBF", 3) == 0) return;  // each install sends one
    c->partial.append(t.text, t.length);
    size_t nl;
    while ((nl = c->partial.find('\n')) != std::string::npos) {
      std::string line = c->partial.substr(0, nl);
      c->partial.erase(0, nl + 1);
      if (line.empty()) continue;
      // A whole entry: one prefix, then exactly one worker text.
      size_t close = line.find("] worker ");
      if (line[0] != '[' || close != 31 || line.find(" line ", close) == std::string::npos ||
          line.find('[', 1) != std::string::npos)
        ++c->torn;
      ++c->lines;
    }
  }
};
}  // namespace

TEST_F(LogTest, SinkSwappedWhileOtherThreadsLogStress) {
  LineCheck a, b;
  std::atomic<bool> stop{false};
  std::atomic<int> written{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 3; ++w)
    workers.emplace_back([&, w] {
      for (int i = 0; !stop.load(); ++i) {
        log_print(LOG_LEVEL_INFO, LOG_CAT_TEST, "worker %d line %d", w, i);
        ++written;
      }
    });
  for (int i = 0; i < 500 || written.load() < 500; ++i) {
    log_set_sink(LineCheck::sink, (i % 2) ? (void*)&a : (void*)&b);
    std::this_thread::yield();
  }
  stop = true;
  for (auto& t : workers) t.join();
  log_set_sink(PieceCapture::sink, &cap);
  EXPECT_EQ(a.torn.load(), 0);
  EXPECT_EQ(b.torn.load(), 0);
  EXPECT_GT(a.lines.load() + b.lines.load(), 0);
  EXPECT_EQ(a.partial, "");
  EXPECT_EQ(b.partial, "");
}

namespace {

size_t lines_with(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = 0, end; at < text.size(); at = end + 1) {
    end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    n += text.substr(at, end - at).find(part) != std::string::npos;
  }
  return n;
}

// The outside road on the driven clock, so that a stretch ends when a test
// says so.
class LogOutsideTest : public LogTest {
 protected:
  void SetUp() override {
    clock_drive_start(1, 0);
    LogTest::SetUp();
  }
  void TearDown() override {
    LogTest::TearDown();
    clock_drive_stop();
  }
};

}  // namespace

// Marked lines of one shape: a burst, then nothing but a count, told with
// the first line after the stretch; the prefix names the level alone.
TEST_F(LogOutsideTest, AShapeIsWrittenInABurstThenCounted) {
  for (int i = 0; i < 1000; ++i) log_print(LOG_LEVEL_WARNING | LOG_OUTSIDE, LOG_CAT_NETWORK, "refused from %d", i);
  EXPECT_EQ(lines_with(cap.text, "refused from "), LOG_OUTSIDE_BURST) << cap.text;
  EXPECT_NE(cap.text.find(" Network  Warning] refused from 0\n"), std::string::npos) << cap.text;
  EXPECT_EQ(cap.text.find("more like it"), std::string::npos);
  clock_drive(LOG_REPEAT_SECONDS - 1, TIMEUNIT_SECONDS);
  log_print(LOG_LEVEL_WARNING | LOG_OUTSIDE, LOG_CAT_NETWORK, "refused from %d", 1000);
  EXPECT_EQ(lines_with(cap.text, "refused from "), LOG_OUTSIDE_BURST) << "still within the stretch";
  clock_drive(2, TIMEUNIT_SECONDS);
  log_print(LOG_LEVEL_WARNING | LOG_OUTSIDE, LOG_CAT_NETWORK, "refused from %d", 1001);
  EXPECT_NE(cap.text.find("refused from 1001 (" + std::to_string(1001 - LOG_OUTSIDE_BURST) +
                          " more like it since the last such line)\n"),
            std::string::npos)
      << cap.text;
  // The new stretch's burst has begun with that line; no count is told twice.
  log_print(LOG_LEVEL_WARNING | LOG_OUTSIDE, LOG_CAT_NETWORK, "refused from %d", 1002);
  EXPECT_NE(cap.text.find("refused from 1002\n"), std::string::npos) << cap.text;
}

// The budget is the shape's: another format, level or category is counted
// apart, and a flood of one leaves the others their lines.
TEST_F(LogOutsideTest, ShapesAreCountedApart) {
  for (int i = 0; i < 500; ++i) {
    log_print(LOG_LEVEL_ERROR | LOG_OUTSIDE, LOG_CAT_MESSAGE, "bad message %d", i);
    log_print(LOG_LEVEL_WARNING | LOG_OUTSIDE, LOG_CAT_MESSAGE, "bad message %d", i);
    log_print(LOG_LEVEL_ERROR | LOG_OUTSIDE, LOG_CAT_NETWORK, "bad message %d", i);
    log_print(LOG_LEVEL_ERROR | LOG_OUTSIDE, LOG_CAT_MESSAGE, "bad datagram %d", i);
    log_text(LOG_LEVEL_INFO | LOG_OUTSIDE, LOG_CAT_APP, "a fixed text");
  }
  EXPECT_EQ(lines_with(cap.text, "Message    Error] bad message"), LOG_OUTSIDE_BURST);
  EXPECT_EQ(lines_with(cap.text, "Message  Warning] bad message"), LOG_OUTSIDE_BURST);
  EXPECT_EQ(lines_with(cap.text, "Network    Error] bad message"), LOG_OUTSIDE_BURST);
  EXPECT_EQ(lines_with(cap.text, "bad datagram"), LOG_OUTSIDE_BURST);
  EXPECT_EQ(lines_with(cap.text, "a fixed text"), LOG_OUTSIDE_BURST);
  // Unmarked lines are not on the road at all.
  for (int i = 0; i < 100; ++i) log_print(LOG_LEVEL_ERROR, LOG_CAT_MESSAGE, "bad message %d", i);
  EXPECT_EQ(lines_with(cap.text, "Message    Error] bad message"), LOG_OUTSIDE_BURST + 100);
  // One format from several sources: a budget each, none spent by the road's others.
  const int first = 0, second = 0;
  for (int i = 0; i < 500; ++i) {
    log_print_from(&first, LOG_LEVEL_WARNING, LOG_CAT_APP, "%s closed a connection", "first");
    log_print_from(&second, LOG_LEVEL_WARNING, LOG_CAT_APP, "%s closed a connection", "second");
  }
  EXPECT_EQ(lines_with(cap.text, "first closed a connection"), LOG_OUTSIDE_BURST);
  EXPECT_EQ(lines_with(cap.text, "second closed a connection"), LOG_OUTSIDE_BURST);
}

// While a thread handles outside input, its warnings and errors take the
// road unmarked; its other lines, another thread's lines and composed
// entries do not.
TEST_F(LogOutsideTest, AScopePutsItsThreadsWarningsAndErrorsOnTheRoad) {
  {
    log_outside_scope_t outside;
    { log_outside_scope_t nested; }
    for (int i = 0; i < 100; ++i) {
      log_print(LOG_LEVEL_ERROR, LOG_CAT_NETWORK, "corrupt %d", i);
      log_print(LOG_LEVEL_WARNING, LOG_CAT_NETWORK, "dropped %d", i);
      log_print(LOG_LEVEL_INFO, LOG_CAT_NETWORK, "news %d", i);
      ASSERT_TRUE(log_begin(LOG_LEVEL_WARNING, LOG_CAT_NETWORK));
      log_write("dump");
      log_end();
    }
    std::thread other([] {
      for (int i = 0; i < 100; ++i) log_print(LOG_LEVEL_ERROR, LOG_CAT_NETWORK, "elsewhere %d", i);
    });
    other.join();
  }
  EXPECT_EQ(lines_with(cap.text, "corrupt "), LOG_OUTSIDE_BURST);
  EXPECT_EQ(lines_with(cap.text, "dropped "), LOG_OUTSIDE_BURST);
  EXPECT_EQ(lines_with(cap.text, "news "), 100u);
  EXPECT_EQ(lines_with(cap.text, "dump"), 100u);
  EXPECT_EQ(lines_with(cap.text, "elsewhere "), 100u);
  // Out of the scope, the thread's lines are its own again.
  for (int i = 0; i < 20; ++i) log_print(LOG_LEVEL_ERROR, LOG_CAT_NETWORK, "corrupt %d", i);
  EXPECT_EQ(lines_with(cap.text, "corrupt "), LOG_OUTSIDE_BURST + 20);
  // A marked composed entry takes the road as one shape of its level and category.
  cap.text.clear();
  log_enable(LOG_LEVEL_TRACE, LOG_CAT_TEST, true);
  for (int i = 0; i < 50; ++i)
    if (log_begin(LOG_LEVEL_TRACE | LOG_OUTSIDE, LOG_CAT_TEST)) {
      log_write("marked dump");
      log_end();
    }
  log_enable(LOG_LEVEL_TRACE, LOG_CAT_TEST, false);
  EXPECT_EQ(lines_with(cap.text, "marked dump"), LOG_OUTSIDE_BURST);
}

// Shapes past what the road tells apart share one budget: made-up texts
// cannot open a budget each. A masked level spends none.
TEST_F(LogOutsideTest, ShapesPastTheTableShareOneBudgetAndMaskedLinesSpendNone) {
  for (int i = 0; i < 100; ++i) log_print(LOG_LEVEL_DEBUG | LOG_OUTSIDE, LOG_CAT_TEST, "hidden %d", i);
  log_enable(LOG_LEVEL_DEBUG, LOG_CAT_TEST, true);
  for (int i = 0; i < 100; ++i) log_print(LOG_LEVEL_DEBUG | LOG_OUTSIDE, LOG_CAT_TEST, "hidden %d", i);
  log_enable(LOG_LEVEL_DEBUG, LOG_CAT_TEST, false);
  EXPECT_EQ(lines_with(cap.text, "hidden "), LOG_OUTSIDE_BURST);
  EXPECT_EQ(cap.text.find("more like it"), std::string::npos) << "masked lines were never counted";
  cap.text.clear();
  for (int i = 0; i < 20000; ++i) {
    std::string text = "made-up text " + std::to_string(i);
    log_text(LOG_LEVEL_ERROR | LOG_OUTSIDE, LOG_CAT_TEST, text.c_str());
  }
  // A line for each of the few hundred shapes told apart, and one burst for
  // all the rest: bounded by the road, not by the texts.
  EXPECT_LE(lines_with(cap.text, "made-up text "), 256u + LOG_OUTSIDE_BURST);
}

// Once their stretch is over, shapes that owe no count give their places
// to new ones: a flood of one shape after the table filled does not
// silence every other shape that comes later.
TEST_F(LogOutsideTest, AFullTableMakesRoomOnceItsShapesHaveNothingLeftToTell) {
  for (int i = 0; i < 20000; ++i) {
    std::string text = "made-up text " + std::to_string(i);
    log_text(LOG_LEVEL_ERROR | LOG_OUTSIDE, LOG_CAT_TEST, text.c_str());
  }
  clock_drive(LOG_REPEAT_SECONDS + 1, TIMEUNIT_SECONDS);
  cap.text.clear();
  for (int i = 0; i < 100; ++i) log_print(LOG_LEVEL_ERROR | LOG_OUTSIDE, LOG_CAT_TEST, "flood %d", i);
  log_print(LOG_LEVEL_ERROR | LOG_OUTSIDE, LOG_CAT_TEST, "another kind");
  EXPECT_EQ(lines_with(cap.text, "flood "), LOG_OUTSIDE_BURST);
  EXPECT_EQ(lines_with(cap.text, "another kind"), 1u) << cap.text;
}

// A new log starts every budget afresh.
TEST_F(LogOutsideTest, ANewLogStartsTheBudgetsAfresh) {
  for (int i = 0; i < 100; ++i) log_print(LOG_LEVEL_ERROR | LOG_OUTSIDE, LOG_CAT_TEST, "again %d", i);
  log_set_sink(nullptr, nullptr);
  log_close();
  ASSERT_TRUE(log_open());
  log_set_sink(PieceCapture::sink, &cap);
  cap.text.clear();
  for (int i = 0; i < 100; ++i) log_print(LOG_LEVEL_ERROR | LOG_OUTSIDE, LOG_CAT_TEST, "again %d", i);
  EXPECT_EQ(lines_with(cap.text, "again "), LOG_OUTSIDE_BURST);
  EXPECT_EQ(cap.text.find("more like it"), std::string::npos);
}

// Threads share one road: however they interleave, a shape gets its burst.
TEST_F(LogOutsideTest, ThreadsShareTheBudgetOfAShape) {
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w)
    workers.emplace_back([w] {
      for (int i = 0; i < 2000; ++i) log_print(LOG_LEVEL_WARNING | LOG_OUTSIDE, LOG_CAT_TEST, "shared %d %d", w, i);
    });
  for (auto& t : workers) t.join();
  EXPECT_EQ(lines_with(cap.text, "shared "), LOG_OUTSIDE_BURST);
}
