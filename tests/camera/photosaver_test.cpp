// The photo saver: a file arrives in parts and is written and hashed as they
// come, beside the camera thread; what is on disk is every byte with its
// SHA-1, under a free name or over a reshoot's file, and a download that
// failed or a folder that cannot be written leaves nothing behind but the
// bytes, still with the save. The end is posted to the named location.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "camera_fixture.h"
#include "support/wait.h"
#include "vekt/camera/cameramessage.h"
#include "vekt/camera/photosaver.h"
#include "vekt/core/sha1.h"
#include "vekt/msg/messageprocessor.h"
#include "vekt/msg/messagequeue.h"

using namespace vekt;
using namespace camera_test;

namespace {

std::vector<uint8_t> saver_bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> out(n);
  for (uint8_t& b : out) b = (uint8_t)rng();
  return out;
}

std::string saver_sha1_of(const std::vector<uint8_t>& bytes) {
  string_t s;
  string_init(&s);
  sha1_hex(&s, bytes.data(), bytes.size());
  std::string out = s.text;
  string_free(&s);
  return out;
}

std::vector<uint8_t> saver_read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Records the events it receives.
class SaveListener : public MessageProcessor {
 public:
  SaveListener() : MessageProcessor("test::PhotoSaverListener", false) {}
  void handleEvent(Message m) override {
    int32_t kind = -1;
    if (message_get_int(m, 0, &kind)) kinds.push_back(kind);
  }
  std::vector<int32_t> kinds;
};

class PhotoSaverTest : public CameraTest {
 protected:
  void SetUp() override {
    CameraTest::SetUp();
    folder = (std::filesystem::path(::testing::TempDir()) / ("photosaver_" + std::to_string(::getpid()))).string();
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    saver = photosaver_create(2);
    ASSERT_NE(saver, nullptr);
  }
  void TearDown() override {
    photosaver_stall_writes(false);
    photosaver_free(saver);
    std::filesystem::remove_all(folder);
    CameraTest::TearDown();
  }

  photosave_t* begin(const std::string& name, uint64_t length, const std::string& replaced = "",
                     LocationId notify = LOCATION_ID_INVALID) {
    photosaveplace_t place{strview_make(folder.c_str()), strview_make(".jpg"), strview_make(name.c_str()),
                           strview_make(replaced.c_str())};
    return photosaver_begin(saver, place, length, notify, 7);
  }

  // Copies `bytes` in in parts of `part` bytes, telling the saver after each,
  // now and then pausing so the worker catches up and waits for more.
  static void fill(photosave_t* save, const std::vector<uint8_t>& bytes, uint64_t part) {
    uint64_t done = 0;
    int parts = 0;
    while (done < bytes.size()) {
      uint64_t n = std::min<uint64_t>(part, bytes.size() - done);
      std::memcpy(photosave_data(save) + done, bytes.data() + done, n);
      done += n;
      photosave_arrived(save, done);
      if (++parts % 3 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  // A save of `bytes` into a photo folder that is a file, ended: it fails.
  photosave_t* failedSave(const std::vector<uint8_t>& bytes) {
    std::string blocked = folder + "/blocked";
    std::ofstream(blocked) << "a file, not a folder";
    photosaveplace_t place{strview_make(blocked.c_str()), strview_make(".jpg"), strview_make("ORB_1"), strview_empty};
    photosave_t* save = photosaver_begin(saver, place, bytes.size(), LOCATION_ID_INVALID, 0);
    if (!save) return nullptr;
    fill(save, bytes, 1048576);
    photosave_end(save, true);
    photosave_wait(save);
    return save;
  }

  std::vector<std::string> entries() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string folder;
  photosaver_t* saver = nullptr;
};

TEST_F(PhotoSaverTest, APhotoSavedInPartsHasEveryByteAndItsSha1) {
  struct Case {
    uint64_t size;
    uint64_t part;
  } cases[] = {
      {5 * 1048576 + 123, 1048576},  // a download's parts
      {3 * 1048576, 4096},           // many small ones
      {1, 1},
      {0, 1},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " in parts of " + std::to_string(c.part));
    std::string name = "ORB_" + std::to_string(++n);
    std::vector<uint8_t> bytes = saver_bytes(c.size, (uint32_t)n);
    photosave_t* save = begin(name, bytes.size());
    ASSERT_NE(save, nullptr);
    fill(save, bytes, c.part);
    photosave_end(save, true);
    photosave_wait(save);
    ASSERT_TRUE(photosave_ok(save));
    EXPECT_EQ(std::string(photosave_name(save).text), name + ".jpg");
    EXPECT_EQ(std::string(photosave_path(save).text), folder + "/" + name + ".jpg");
    EXPECT_EQ(saver_read_file(photosave_path(save).text), bytes);
    EXPECT_EQ(std::string(photosave_sha1(save).text), saver_sha1_of(bytes));
    photosave_release(save);
  }
  EXPECT_EQ(entries(), (std::vector<std::string>{"ORB_1.jpg", "ORB_2.jpg", "ORB_3.jpg", "ORB_4.jpg"}))
      << "no temporary file is left";
}

TEST_F(PhotoSaverTest, SavesOfSeveralCamerasRunSideBySide) {
  std::vector<std::vector<uint8_t>> bytes;
  std::vector<photosave_t*> saves;
  for (int i = 0; i < 5; ++i) {
    bytes.push_back(saver_bytes(2 * 1048576 + (size_t)i, (uint32_t)(100 + i)));
    saves.push_back(begin("CAM" + std::to_string(i), bytes.back().size()));
    ASSERT_NE(saves.back(), nullptr);
    fill(saves.back(), bytes.back(), 1048576);
    photosave_end(saves.back(), true);
  }
  ASSERT_TRUE(photosaver_wait_idle(saver, 20000));
  EXPECT_EQ(photosaver_busy(saver), 0u);
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(photosave_done(saves[i]));
    ASSERT_TRUE(photosave_ok(saves[i])) << i;
    EXPECT_EQ(saver_read_file(photosave_path(saves[i]).text), bytes[i]) << i;
    EXPECT_EQ(std::string(photosave_sha1(saves[i]).text), saver_sha1_of(bytes[i])) << i;
    photosave_release(saves[i]);
  }
}

TEST_F(PhotoSaverTest, ANameTakenGetsASuffixAndNothingIsReplaced) {
  std::ofstream(folder + "/ORB_1.jpg") << "first";
  std::vector<uint8_t> bytes = saver_bytes(1000, 1);
  photosave_t* save = begin("ORB_1", bytes.size());
  ASSERT_NE(save, nullptr);
  fill(save, bytes, 300);
  photosave_end(save, true);
  photosave_wait(save);
  ASSERT_TRUE(photosave_ok(save));
  EXPECT_EQ(std::string(photosave_name(save).text), "ORB_1_1.jpg");
  EXPECT_EQ(std::string(photosave_asked_name(save).text), "ORB_1");
  EXPECT_EQ(saver_read_file(folder + "/ORB_1_1.jpg"), bytes);
  std::vector<uint8_t> first = {'f', 'i', 'r', 's', 't'};
  EXPECT_EQ(saver_read_file(folder + "/ORB_1.jpg"), first);
  photosave_release(save);
}

TEST_F(PhotoSaverTest, AReshootReplacesItsEarlierFileInOneRename) {
  std::string earlier = folder + "/ORB_1.jpg";
  std::ofstream(earlier) << "earlier shot";
  ASSERT_EQ(::chmod(earlier.c_str(), 0640), 0);
  std::vector<uint8_t> bytes = saver_bytes(4000, 2);
  photosave_t* save = begin("ORB_1", bytes.size(), earlier);
  ASSERT_NE(save, nullptr);
  fill(save, bytes, 1000);
  photosave_end(save, true);
  photosave_wait(save);
  ASSERT_TRUE(photosave_ok(save));
  EXPECT_EQ(std::string(photosave_path(save).text), earlier);
  EXPECT_EQ(saver_read_file(earlier), bytes);
  struct stat st;
  ASSERT_EQ(::stat(earlier.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u) << "the file keeps its permissions";
  EXPECT_EQ(entries(), std::vector<std::string>{"ORB_1.jpg"});
  photosave_release(save);
}

// A download that failed half-way (the camera stopped answering) is no
// photo: nothing is written under any name.
TEST_F(PhotoSaverTest, ADownloadNotDeliveredLeavesNoFile) {
  std::vector<uint8_t> bytes = saver_bytes(3 * 1048576, 3);
  photosave_t* save = begin("ORB_1", bytes.size());
  ASSERT_NE(save, nullptr);
  std::vector<uint8_t> half(bytes.begin(), bytes.begin() + 1048576 + 5);
  fill(save, half, 65536);
  photosave_end(save, false);
  photosave_wait(save);
  EXPECT_FALSE(photosave_ok(save));
  EXPECT_EQ(photosave_error(save), 0) << "not a fault of the disk";
  EXPECT_EQ(photosave_path(save).length, 0u);
  EXPECT_TRUE(entries().empty());
  photosave_release(save);
}

// The folder cannot be written: the save fails with the system's reason
// and the bytes stay with it, for the photo to keep.
TEST_F(PhotoSaverTest, AFolderThatCannotBeWrittenFailsAndKeepsTheBytes) {
  std::vector<uint8_t> bytes = saver_bytes(2 * 1048576 + 7, 4);
  photosave_t* save = failedSave(bytes);
  ASSERT_NE(save, nullptr);
  EXPECT_FALSE(photosave_ok(save));
  EXPECT_NE(photosave_error(save), 0);
  EXPECT_EQ(std::vector<uint8_t>(photosave_data(save), photosave_data(save) + photosave_length(save)), bytes);
  EXPECT_EQ(entries(), std::vector<std::string>{"blocked"});
  photosave_release(save);
}

// A save that failed is begun again from the bytes it holds, under the
// photo's name as it is now; one that placed its file, or is still under
// way, is not.
TEST_F(PhotoSaverTest, AFailedSaveIsSavedAgainFromItsOwnBytes) {
  std::vector<uint8_t> bytes = saver_bytes(1048576 + 3, 8);
  photosave_t* save = failedSave(bytes);
  ASSERT_NE(save, nullptr);
  ASSERT_FALSE(photosave_ok(save));

  photosaveplace_t good{strview_make(folder.c_str()), strview_make(".jpg"), strview_make("ORB_1_renamed"),
                        strview_empty};
  ASSERT_TRUE(photosaver_resave(save, good));
  photosave_wait(save);
  ASSERT_TRUE(photosave_ok(save));
  EXPECT_EQ(photosave_error(save), 0);
  std::string path = folder + "/ORB_1_renamed.jpg";
  EXPECT_EQ(std::string(photosave_path(save).text, photosave_path(save).length), path);
  EXPECT_EQ(saver_read_file(path), bytes);
  EXPECT_EQ(std::string(photosave_sha1(save).text, photosave_sha1(save).length), saver_sha1_of(bytes));
  EXPECT_FALSE(photosaver_resave(save, good)) << "its file is in place";
  photosave_release(save);

  photosave_t* open = begin("ORB_2", 10);
  ASSERT_NE(open, nullptr);
  EXPECT_FALSE(photosaver_resave(open, good)) << "still under way";
  photosave_release(open);
  EXPECT_EQ(entries(), (std::vector<std::string>{"ORB_1_renamed.jpg", "blocked"}));
}

// A disk that stops answering holds the saves, not the thread that begins
// them: each begins at once, none ends until the disk answers again.
TEST_F(PhotoSaverTest, AStalledDiskHoldsTheSavesNotTheirBeginning) {
  photosaver_stall_writes(true);
  std::vector<uint8_t> bytes = saver_bytes(65536, 9);
  std::vector<photosave_t*> saves;
  for (int i = 0; i < 4; ++i) {
    photosave_t* save = begin("S" + std::to_string(i), bytes.size());
    ASSERT_NE(save, nullptr);
    fill(save, bytes, bytes.size());
    photosave_end(save, true);
    saves.push_back(save);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(photosaver_busy(saver), 4u);
  for (photosave_t* save : saves) EXPECT_FALSE(photosave_done(save));
  photosaver_stall_writes(false);
  for (photosave_t* save : saves) {
    photosave_wait(save);
    EXPECT_TRUE(photosave_ok(save));
    photosave_release(save);
  }
  EXPECT_EQ(entries().size(), 4u);
}

TEST_F(PhotoSaverTest, ABufferLetGoIsUsedForTheNextSave) {
  std::vector<uint8_t> bytes = saver_bytes(1048576, 5);
  photosave_t* first = begin("A", bytes.size());
  ASSERT_NE(first, nullptr);
  uint8_t* block = photosave_data(first);
  fill(first, bytes, 1048576);
  photosave_end(first, true);
  photosave_release(first);
  photosave_t* second = begin("B", bytes.size() - 10);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(photosave_data(second), block) << "no new buffer, so no new pages to fault in";
  photosave_release(second);  // let go unfilled: ended, nothing written
  EXPECT_EQ(entries(), std::vector<std::string>{"A.jpg"});
}

// The end of a save is posted to the location named, whose thread is woken
// between its cycles and delivers it.
TEST_F(PhotoSaverTest, TheEndIsPostedToTheNamedLocation) {
  initialiseMessageQueues();
  enableMessageQueues();
  {
    MessageQueue queue;
    ASSERT_TRUE(queue.open());
    SaveListener listener;
    queue.registerProcessor(&listener);
    std::vector<uint8_t> bytes = saver_bytes(10000, 6);
    photosave_t* save = begin("ORB_1", bytes.size(), "", listener.location());
    ASSERT_NE(save, nullptr);
    fill(save, bytes, 4096);
    photosave_end(save, true);
    EXPECT_TRUE(vekt_test::wait_for([&] { return !listener.kinds.empty(); }, [] { processThreadMessages(); },
                                    std::chrono::microseconds(250)));
    EXPECT_EQ(listener.kinds, std::vector<int32_t>{7});
    EXPECT_TRUE(photosave_done(save));
    photosave_release(save);
    queue.close();
  }
  disableMessageQueues();
  releaseMessageQueues();
}

}  // namespace
