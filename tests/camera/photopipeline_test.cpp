// The photo pipeline through the test driver: every photo is numbered,
// named, validated, downloaded and saved with its SHA-1; renamed, reshot,
// deleted and rolled back; and no name from outside moves a file out of the
// photo folder.

#include "vekt/camera/photopipeline.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "processor_fixture.h"
#include "support/logcapture.h"
#include "vekt/camera/cameratext.h"
#include "vekt/core/file.h"
#include "vekt/core/sha1.h"

using namespace vekt;
using namespace camera_test;
namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

std::string sha1_of(const std::string& bytes) {
  string_t out;
  string_init(&out);
  sha1_hex(&out, bytes.data(), bytes.size());
  std::string text(out.text, out.length);
  string_free(&out);
  return text;
}

// One connected camera; photos are saved in photoDir.
class Pipeline : public ProcessorTest {
 protected:
  void SetUp() override {
    ProcessorTest::SetUp();
    start({test_camera("EOS R", "1")});
    detectAndConnect();
    ASSERT_EQ(processor->cameras.count, 1u);
  }

  TestDevice* camera() { return driver().device(0); }
  CameraPhoto* photo(int32_t index) { return processor->photoAt(index); }

  bool download(int32_t index) {
    DownloadRequest r(requester);
    r.photoIndex = index;
    requester->answers.clear();
    return r.send() && !requester->answers.empty() && lastAnswer().success;
  }
  bool rename(int32_t index, const char* name) {
    RenameRequest r(requester);
    r.photoIndex = index;
    requester->answers.clear();
    return send(r.serialise(name)) && !requester->answers.empty() && lastAnswer().success;
  }
  bool remove(int32_t index) {
    DeleteRequest r(requester);
    r.photoIndex = index;
    requester->answers.clear();
    return r.send() && !requester->answers.empty() && lastAnswer().success;
  }
  bool reshoot(int32_t index) {
    ReshootRequest r(requester);
    r.photoIndex = index;
    r.cameraKey = keyOf(0);
    requester->answers.clear();
    return r.send(0.0f) && !requester->answers.empty() && lastAnswer().success;
  }
  bool rollback(int32_t index) {
    RollbackRequest r(requester);
    r.photoIndex = index;
    requester->answers.clear();
    return send(r.serialise()) && !requester->answers.empty() && lastAnswer().success;
  }
  // The options with photos named by `expression`, or by the camera's own
  // names without one.
  cameraoptions_t naming(const char* expression) const {
    cameraoptions_t o = options();
    o.generateFilename = expression != nullptr;
    if (expression) o.filenameExpression = expression;
    return o;
  }
  bool setOptions(const cameraoptions_t& o) {
    requester->answers.clear();
    return SetOptionsRequest(requester).send(o) && !requester->answers.empty() && lastAnswer().success;
  }

  // Every regular file and link under the test's folder, relative to it.
  std::vector<std::string> filesUnderRoot() {
    std::vector<std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
      if (!it->is_directory() || it->is_symlink()) out.push_back(fs::relative(it->path(), root).string());
    return out;
  }
  std::string content(int32_t index) { return camera()->photoContent(photo(index)); }
};

}  // namespace

TEST_F(Pipeline, SavedPhotoHasItsFileSizeAndDigest) {
  ASSERT_FALSE(fs::exists(photoDir));
  CameraPhoto* p = driver().arrivePhoto(0);
  ASSERT_NE(p, nullptr);
  std::string bytes = content(0);
  heard.kinds.clear();
  ASSERT_TRUE(download(0));

  fs::path file = fs::path(photoDir) / "IMG_0001.JPG";
  EXPECT_EQ(read_file(file), bytes) << "the folder is made and the bytes written as the camera gave them";
  EXPECT_TRUE(p->isDownloaded);
  EXPECT_STREQ(p->filePath.text, file.c_str());
  EXPECT_STREQ(p->computedName.text, "IMG_0001.JPG");
  EXPECT_EQ(p->fileSize, (int64_t)bytes.size());
  EXPECT_EQ(std::string(p->sha1.text), sha1_of(bytes));
  EXPECT_TRUE(log.contains("Computed SHA1 for photo: IMG_0001.JPG - " + sha1_of(bytes)));
  EXPECT_TRUE(log.contains("Photo saved to: " + file.string()));
  EXPECT_TRUE(heard.heardStatus("Photo downloaded: IMG_0001.JPG"));
  EXPECT_EQ(camera()->numPhotosDownloaded, 1);
  EXPECT_EQ(std::count(heard.kinds.begin(), heard.kinds.end(), CAMERA_EVENT_PhotoDownloaded), 1);
  EXPECT_STREQ(surface->photoAt(0)->sha1.text, p->sha1.text) << "the mirror sees the digest";
}

TEST_F(Pipeline, SaveNeverOverwritesWhatHoldsTheName) {
  fs::path dir(photoDir);
  write_file(dir / "IMG_0001.JPG", "old");
  fs::create_directories(dir / "IMG_0002.JPG");
  // Looks free to an existence check, but writing through it would land
  // outside the folder.
  fs::create_directories(root / "outside");
  fs::create_symlink(root / "outside" / "target.JPG", dir / "IMG_0003.JPG");
  struct Case {
    const char* expected;
  } cases[] = {{"IMG_0001_1.JPG"}, {"IMG_0002_1.JPG"}, {"IMG_0003_1.JPG"}};
  for (int32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(cases[i].expected);
    driver().arrivePhoto(0);
    ASSERT_TRUE(download(i));
    EXPECT_STREQ(photo(i)->computedName.text, cases[i].expected);
    EXPECT_EQ(read_file(dir / cases[i].expected), content(i));
  }
  EXPECT_EQ(read_file(dir / "IMG_0001.JPG"), "old");
  EXPECT_TRUE(fs::is_directory(dir / "IMG_0002.JPG"));
  EXPECT_FALSE(fs::exists(root / "outside" / "target.JPG")) << "nothing was written through the link";
}

TEST_F(Pipeline, WriteNewFileTakesTheNextNameWhenOneAppearsMeanwhile) {
  // A name held only by a link to nowhere passes every existence check, like
  // a file that appears between the check and the write.
  fs::create_directories(photoDir);
  fs::create_symlink(root / "nowhere", fs::path(photoDir) / "ORB_1.jpg");
  string_t name;
  string_init(&name);
  string_assign_cstr(&name, "ORB_1.jpg");
  filename_t path;
  filename_init(&path);
  ASSERT_TRUE(photo_write_new_file(strview_make(photoDir.c_str()), strview_empty, &name, &path, strview_make("bytes")));
  EXPECT_STREQ(name.text, "ORB_1_1.jpg");
  EXPECT_EQ(read_file(fs::path(photoDir) / "ORB_1_1.jpg"), "bytes");
  EXPECT_FALSE(fs::exists(root / "nowhere"));
  filename_free(&path);
  string_free(&name);
}

// The photo's name appears only once the whole file is there: its bytes are
// written under another name and the finished file is renamed (or linked)
// to it. Whatever writes or closes a file in the folder never names it.
TEST_F(Pipeline, SavedPhotoAppearsWholeUnderItsName) {
  fs::create_directories(photoDir);
  int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, photoDir.c_str(), IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO), 0);
  driver().arrivePhoto(0);
  ASSERT_TRUE(download(0));
  std::vector<std::pair<uint32_t, std::string>> events;
  alignas(struct inotify_event) char buffer[1 << 16];
  for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;)
    for (char* p = buffer; p < buffer + n;) {
      auto* e = reinterpret_cast<struct inotify_event*>(p);
      events.emplace_back(e->mask, e->len ? std::string(e->name) : std::string());
      p += sizeof(struct inotify_event) + e->len;
    }
  ::close(watch);
  bool named = false;
  for (const auto& e : events) {
    if (e.second != "IMG_0001.JPG") continue;
    EXPECT_FALSE(e.first & (IN_MODIFY | IN_CLOSE_WRITE)) << "the named file was written to: " << std::hex << e.first;
    named = named || (e.first & (IN_MOVED_TO | IN_CREATE));
  }
  EXPECT_TRUE(named);
  EXPECT_EQ(filesUnderRoot(), std::vector<std::string>{"photos/IMG_0001.JPG"}) << "no temporary file is left";
  EXPECT_EQ(read_file(fs::path(photoDir) / "IMG_0001.JPG"), content(0));
}

TEST_F(Pipeline, RenameWithoutReplaceNeverTakesAHeldName) {
  fs::create_directories(photoDir);
  fs::path dir(photoDir);
  write_file(dir / "new.tmp", "new");
  write_file(dir / "held.JPG", "held");
  fs::create_symlink(root / "nowhere", dir / "dangling.JPG");
  fs::create_directories(dir / "folder.JPG");
  for (const char* target : {"held.JPG", "dangling.JPG", "folder.JPG"}) {
    SCOPED_TRACE(target);
    errno = 0;
    EXPECT_FALSE(file_rename_noreplace(strview_make((dir / "new.tmp").c_str()),
                                       strview_make((dir / target).c_str()), true));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(read_file(dir / "new.tmp"), "new");
  }
  EXPECT_EQ(read_file(dir / "held.JPG"), "held");
  EXPECT_FALSE(fs::exists(root / "nowhere"));
  ASSERT_TRUE(file_rename_noreplace(strview_make((dir / "new.tmp").c_str()), strview_make((dir / "free.JPG").c_str()),
                                    true));
  EXPECT_EQ(read_file(dir / "free.JPG"), "new");
  EXPECT_FALSE(fs::exists(dir / "new.tmp"));
}

TEST_F(Pipeline, FailedSaveLeavesThePhotoToDownloadAgain) {
  struct Case {
    const char* name;
    bool folderIsAFile;  // else the disk refuses the bytes
  } cases[] = {{"folder is a file", true}, {"disk full", false}};
  int32_t index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove_all(photoDir, ec);
    if (c.folderIsAFile) write_file(photoDir, "not a folder");
    driver().arrivePhoto(0);
    heard.statuses.clear();
    log.clear();
    if (!c.folderIsAFile) file_fail_next_write(1);
    int32_t failedBefore = camera()->numDownloadsFailed;
    EXPECT_FALSE(download(index));
    file_fail_next_write(0);
    CameraPhoto* p = photo(index);
    EXPECT_FALSE(p->isDownloaded);
    EXPECT_TRUE(p->isFilenameValid);
    EXPECT_EQ(p->filePath.length, 0u);
    EXPECT_TRUE(log.contains("Failed to save photo: "));
    // The status says why, as the system put it.
    EXPECT_TRUE(heard.heardStatus("ERROR: Failed to download: " + std::string(p->computedName.text) + " - " +
                                  (c.folderIsAFile ? "Not a directory" : "No space left on device")))
        << testing::PrintToString(heard.statuses);
    EXPECT_EQ(camera()->numDownloadsFailed, failedBefore + 1);
    if (!c.folderIsAFile) {
      EXPECT_TRUE(fs::is_empty(photoDir)) << "no partial file is left";
    }
    // The photo can be fetched again once the disk is fine.
    std::error_code ec2;
    fs::remove_all(photoDir, ec2);
    EXPECT_TRUE(download(index));
    EXPECT_TRUE(p->isDownloaded);
    ++index;
  }
}

// A photo's file and digest are the camera's bytes whether it is hashed
// after its write (a small one) or beside it on a thread of its own (a
// large one), and a write that fails records no digest either way.
TEST_F(Pipeline, APhotoOfAnySizeIsSavedWithTheDigestOfItsBytes) {
  struct Case {
    uint64_t bytes;
    bool writable;
  };
  const Case cases[] = {{1024, true}, {6u << 20, true}, {1024, false}, {6u << 20, false}};
  int32_t index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bytes) + (c.writable ? " bytes, folder writable" : " bytes, no folder"));
    std::error_code ec;
    fs::remove_all(photoDir, ec);
    if (!c.writable) write_file(photoDir, "not a folder");
    driver().slot(0).photoBytes = c.bytes;
    CameraPhoto* p = driver().arrivePhoto(0);
    ASSERT_NE(p, nullptr);
    const std::string bytes = content(index);
    const std::string digest = sha1_of(bytes);
    EXPECT_EQ(download(index), c.writable);
    EXPECT_EQ(p->isDownloaded, c.writable);
    if (c.writable) {
      EXPECT_EQ(read_file(p->filePath.text), bytes);
      EXPECT_EQ(std::string(p->sha1.text), digest);
      EXPECT_TRUE(log.contains(" - " + digest));
    } else {
      EXPECT_FALSE(log.contains(digest)) << "no digest for a photo that was not saved";
    }
    ++index;
  }
}

// A driver keeps the bytes of a photo it could not save; what all photos
// keep is bounded, and past the bound no further shot is taken.
TEST_F(Pipeline, KeptBytesAreBoundedAndShotsRefusedPastTheBound) {
  driver().slot(0).keepUnsaved = true;
  processor->keptBytesLimit = 2500;  // two photos of 1024 bytes fit, not three
  write_file(photoDir, "not a folder");
  for (int i = 0; i < 3; ++i) {
    driver().arrivePhoto(0);
    EXPECT_FALSE(download(i)) << i;
  }
  EXPECT_EQ(photo(0)->keptBytes.length, 1024u);
  EXPECT_EQ(photo(1)->keptBytes.length, 1024u);
  EXPECT_EQ(photo(2)->keptBytes.length, 0u) << "past the bound nothing is kept";
  EXPECT_EQ(processor->keptBytesTotal, 2048u);
  EXPECT_TRUE(log.contains("Photo bytes not kept: IMG_0003.JPG - 2048 bytes already wait in memory"));
  EXPECT_TRUE(processor->photoFolderBlocked());

  // Shots are refused while the folder cannot take the photos.
  const std::string refused = "ERROR: Photo folder cannot be written: " + photoDir;
  int32_t shots = driver().slot(0).count(OP_TakePhoto);
  heard.statuses.clear();
  TakePhotoRequest shoot = TakePhotoRequest(requester);
  shoot.cameraKey = keyOf(0);
  requester->answers.clear();
  ASSERT_TRUE(shoot.send(0.0f));
  EXPECT_FALSE(lastAnswer().success);
  EXPECT_TRUE(heard.heardStatus(refused));
  EXPECT_TRUE(heard.heardStatus("ERROR: Failed to take photo"));
  heard.statuses.clear();
  EXPECT_FALSE(reshoot(0));
  EXPECT_TRUE(heard.heardStatus(refused));
  EXPECT_EQ(driver().slot(0).count(OP_TakePhoto), shots) << "the camera was not fired";

  // The folder is fixed: the kept bytes are saved without asking the camera
  // again, and shots are taken again.
  fs::remove(photoDir);
  int32_t fetches = driver().slot(0).fetches;
  ASSERT_TRUE(download(0));
  EXPECT_EQ(driver().slot(0).fetches, fetches);
  EXPECT_EQ(read_file(photo(0)->filePath.text), content(0));
  EXPECT_EQ(photo(0)->keptBytes.length, 0u);
  EXPECT_EQ(processor->keptBytesTotal, 1024u);
  EXPECT_FALSE(processor->photoFolderBlocked());
  requester->answers.clear();
  ASSERT_TRUE(shoot.send(0.0f));
  EXPECT_TRUE(lastAnswer().success);
  EXPECT_EQ(driver().slot(0).count(OP_TakePhoto), shots + 1);
  ASSERT_TRUE(download(2));
  EXPECT_EQ(driver().slot(0).fetches, fetches + 1) << "the photo whose bytes were not kept is asked for again";
}

// The system's limits on names are tested when a name is made, with a status
// that says why, rather than left to a save that fails.
TEST_F(Pipeline, NamesTooLongAreRefusedWhenMade) {
  // The camera's names: the text, then the shot count (one digit here),
  // with ".JP" before it so the saved ".JPG" keeps the length.
  auto named = [](const std::string& base) { return base + ".JP"; };
  std::string deep;  // folders of 200 bytes until the whole path passes 4095 bytes
  while (photoDir.size() + 1 + deep.size() + 205 <= 4095) deep += std::string(200, 'd') + "/";
  deep += std::string(200, 'e');
  struct Case {
    const char* what;
    std::string original;
    const char* why;  // null: the name is fine
  } cases[] = {
      {"leaf of 255 bytes", named(std::string(251, 'a')), nullptr},
      {"leaf of 256 bytes", named(std::string(252, 'a')), "a folder or file name is over 255 bytes"},
      // 254 bytes without an extension, 258 once ".JPG" is added to be written.
      {"leaf of 258 bytes as written", std::string(253, 'a'), "a folder or file name is over 255 bytes"},
      {"folder of 256 bytes", named(std::string(256, 'f') + "/x"), "a folder or file name is over 255 bytes"},
      {"path over 4095 bytes", named(deep), "the path is over 4095 bytes"},
  };
  int32_t index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    driver().slot(0).originalName = c.original;
    heard.statuses.clear();
    CameraPhoto* p = driver().arrivePhoto(0);
    if (c.why) {
      EXPECT_FALSE(p->isFilenameValid);
      bool heardWhy = false;
      for (const std::string& s : heard.statuses)
        heardWhy = heardWhy || s.rfind("ERROR: Photo filename too long (" + std::string(c.why) + "): ", 0) == 0;
      EXPECT_TRUE(heardWhy) << testing::PrintToString(heard.statuses);
      EXPECT_FALSE(download(index));
      EXPECT_TRUE(heard.heardStatus("ERROR: Unable to download due to invalid filename: " +
                                    std::string(p->computedName.text)));
    } else {
      EXPECT_TRUE(p->isFilenameValid);
      EXPECT_TRUE(download(index));
      EXPECT_EQ(fs::path(p->filePath.text).filename().string().size(), 255u);
    }
    ++index;
  }

  // A rename to a name that long, as it is given or as it will be written
  // with the photo's extension, is refused, and its failure says why; the
  // photo keeps its name.
  const std::string renames[] = {std::string(252, 'r') + ".JPG", std::string(253, 'r')};
  for (const std::string& name : renames) {
    SCOPED_TRACE(name.size());
    std::string before = photo(0)->computedName.text;
    heard.statuses.clear();
    EXPECT_FALSE(rename(0, name.c_str()));
    EXPECT_TRUE(heard.heardStatus("ERROR: Failed to rename: " + before + " - a folder or file name is over 255 bytes"))
        << testing::PrintToString(heard.statuses);
    EXPECT_STREQ(photo(0)->computedName.text, before.c_str());
    EXPECT_TRUE(fs::exists(photo(0)->filePath.text));
  }
}

TEST_F(Pipeline, ReshootReplacesTheFileOnlyOnceTheNewOneIsSaved) {
  driver().arrivePhoto(0);
  ASSERT_TRUE(download(0));
  CameraPhoto* p = photo(0);
  fs::path file(p->filePath.text);
  std::string first = read_file(file);
  std::string firstSha = p->sha1.text;
  int32_t sequence = p->sequenceNum;

  heard.statuses.clear();
  ASSERT_TRUE(reshoot(0));
  EXPECT_TRUE(heard.heardStatus("Photo reshot: IMG_0001.JPG"));
  EXPECT_FALSE(p->isDownloaded);
  EXPECT_EQ(read_file(file), first) << "the old file stays until the new bytes are safe";

  // The new download fails: the original is kept.
  file_fail_next_write(1);
  EXPECT_FALSE(download(0));
  file_fail_next_write(0);
  EXPECT_EQ(read_file(file), first);

  ASSERT_TRUE(download(0));
  std::string second = read_file(file);
  EXPECT_NE(second, first);
  EXPECT_EQ(second, content(0));
  EXPECT_STREQ(p->filePath.text, file.c_str()) << "same name, same path";
  EXPECT_NE(std::string(p->sha1.text), firstSha);
  EXPECT_EQ(p->sequenceNum, sequence);
  EXPECT_EQ(filesUnderRoot(), std::vector<std::string>{"photos/IMG_0001.JPG"});
  EXPECT_EQ(processor->photos.count, 1u) << "a reshoot is the same photo";

  // Shot again and deleted before the new download: the old file goes too.
  ASSERT_TRUE(reshoot(0));
  ASSERT_TRUE(remove(0));
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(Pipeline, RenameMovesTheSavedFileToAFreeName) {
  for (int i = 0; i < 2; ++i) driver().arrivePhoto(0);
  ASSERT_TRUE(download(0));
  ASSERT_TRUE(download(1));
  fs::path dir(photoDir);
  const char* outside = "the name leads outside the photo folder";
  struct Case {
    const char* name;
    bool success;
    const char* expected;  // computed name afterwards
    const char* why;       // the reason the failure status gives
  } cases[] = {
      {"IMG_0001.JPG", true, "IMG_0001.JPG", nullptr},  // its own name: nothing to do
      {"Left.JPG", true, "Left.JPG", nullptr},
      {"day/Left.JPG", true, "day/Left.JPG", nullptr},      // a sub-folder is made
      {"IMG_0002.JPG", true, "IMG_0002_1.JPG", nullptr},  // held by the other photo
      {"../Left.JPG", false, "IMG_0002_1.JPG", outside},
      {"/etc/Left.JPG", false, "IMG_0002_1.JPG", outside},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string before = photo(0)->computedName.text;
    heard.statuses.clear();
    EXPECT_EQ(rename(0, c.name), c.success);
    EXPECT_STREQ(photo(0)->computedName.text, c.expected);
    EXPECT_EQ(read_file(dir / c.expected), content(0));
    EXPECT_STREQ(photo(0)->filePath.text, (dir / c.expected).c_str());
    std::string status = c.success ? "Photo renamed to: " + std::string(c.expected)
                                   : "ERROR: Failed to rename: " + before + " - " + c.why;
    EXPECT_TRUE(heard.heardStatus(status)) << testing::PrintToString(heard.statuses);
  }
  EXPECT_EQ(read_file(dir / "IMG_0002.JPG"), content(1)) << "the other photo's file is untouched";
  EXPECT_FALSE(fs::exists(dir / "IMG_0001.JPG"));
}

TEST_F(Pipeline, RenameBeforeDownloadNamesTheFileAndRevalidates) {
  cameraoptions_t o = options();
  o.filenameValidation = "^ORB_";
  ASSERT_TRUE(setOptions(o));
  driver().arrivePhoto(0);
  EXPECT_FALSE(photo(0)->isFilenameValid);
  heard.statuses.clear();
  EXPECT_FALSE(download(0));
  EXPECT_TRUE(heard.heardStatus("ERROR: Unable to download due to invalid filename: IMG_0001.JPG"));
  EXPECT_EQ(driver().slot(0).count(OP_Download), 1);

  heard.statuses.clear();
  EXPECT_FALSE(rename(0, "Bad.JPG"));
  EXPECT_TRUE(heard.heardStatus("ERROR: Failed to rename: IMG_0001.JPG - the name fails validation"));
  EXPECT_FALSE(photo(0)->isFilenameValid);

  ASSERT_TRUE(rename(0, "ORB_7.JPG"));
  EXPECT_TRUE(photo(0)->isFilenameValid);
  EXPECT_FALSE(fs::exists(photoDir)) << "nothing is written before the download";
  ASSERT_TRUE(download(0));
  EXPECT_EQ(read_file(fs::path(photoDir) / "ORB_7.JPG"), content(0));
}

TEST_F(Pipeline, DeleteAndRollbackRemoveSavedFiles) {
  for (int i = 0; i < 5; ++i) {
    driver().arrivePhoto(0);
    ASSERT_TRUE(download(i));
  }
  ASSERT_EQ(processor->sequenceNum, 6);
  heard.statuses.clear();
  ASSERT_TRUE(remove(4));
  EXPECT_TRUE(photo(4)->isDeleted);
  EXPECT_TRUE(heard.heardStatus("Deleted: IMG_0005.JPG"));
  EXPECT_TRUE(log.contains("File deleted: " + std::string(photo(4)->filePath.text)));
  EXPECT_TRUE(remove(4)) << "deleting twice is fine";

  heard.statuses.clear();
  ASSERT_TRUE(rollback(2));
  EXPECT_TRUE(heard.heardStatus("Rolling back photos..."));
  EXPECT_TRUE(heard.heardStatus("Rollback complete"));
  EXPECT_EQ(processor->sequenceNum, 3);
  EXPECT_EQ(processor->batchNum, photo(2)->batchNum);
  EXPECT_EQ(filesUnderRoot().size(), 2u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(photo(i)->isDeleted, i >= 2) << i;
  EXPECT_TRUE(fs::exists(photo(1)->filePath.text));
  EXPECT_TRUE(surface->photoAt(3)->isDeleted) << "the report broadcasts every rolled-back photo";
}

TEST_F(Pipeline, FileThatCannotBeDeletedIsReported) {
  for (int i = 0; i < 2; ++i) {
    driver().arrivePhoto(0);
    ASSERT_TRUE(download(i));
  }
  // A file that exists and that nobody, not even root, may delete.
  std::string saved = photo(1)->filePath.text;
  stringid_create(&photo(1)->filePath, strview_make("/proc/self/status"));

  heard.statuses.clear();
  EXPECT_FALSE(remove(1));
  EXPECT_TRUE(heard.heardStatus("ERROR: Failed to delete: IMG_0002.JPG"));
  EXPECT_FALSE(photo(1)->isDeleted) << "it can be tried again";
  EXPECT_TRUE(log.contains("Failed to delete file: /proc/self/status"));

  heard.statuses.clear();
  EXPECT_FALSE(rollback(0));
  EXPECT_TRUE(heard.heardStatus("ERROR: Failed to rollback photos"));
  EXPECT_TRUE(photo(0)->isDeleted);
  EXPECT_FALSE(fs::exists(photo(0)->filePath.text));

  stringid_create(&photo(1)->filePath, strview_make(saved.c_str()));
  EXPECT_TRUE(remove(1));
}

TEST_F(Pipeline, RepeatedDownloadAnswersWithoutASecondAnnouncement) {
  driver().arrivePhoto(0);
  ASSERT_TRUE(download(0));
  heard.kinds.clear();
  heard.statuses.clear();
  EXPECT_TRUE(download(0));
  EXPECT_EQ(camera()->numPhotosDownloaded, 1);
  EXPECT_EQ(driver().slot(0).count(OP_Download), 1) << "the camera is not asked again";
  EXPECT_EQ(std::count(heard.kinds.begin(), heard.kinds.end(), CAMERA_EVENT_PhotoDownloaded), 0);
  EXPECT_FALSE(heard.heardStatus("Photo downloaded: IMG_0001.JPG"));
}

TEST_F(Pipeline, SequenceResetsOnlyWhenTheFolderBecomesEmpty) {
  cameraoptions_t o = options();
  o.resetSequenceNumWhenEmpty = true;
  o.generateFilename = true;  // numbers are tested when a name is generated
  ASSERT_TRUE(setOptions(o));
  processor->sequenceNum = 40;
  ASSERT_FALSE(fs::exists(photoDir));
  // The folder does not exist yet: only the first photo resets the number.
  for (int i = 0; i < 3; ++i) driver().arrivePhoto(0);
  EXPECT_EQ(photo(0)->sequenceNum, 1);
  EXPECT_EQ(photo(1)->sequenceNum, 2);
  EXPECT_EQ(photo(2)->sequenceNum, 3);
  std::string text = log.get();
  const std::string reset = "Photo sequence number reset from 40 to: 1";
  EXPECT_NE(text.find(reset), std::string::npos);
  EXPECT_EQ(text.find(reset, text.find(reset) + 1), std::string::npos) << "reset once";

  ASSERT_TRUE(download(0));
  driver().arrivePhoto(0);
  EXPECT_EQ(photo(3)->sequenceNum, 4) << "a folder that holds photos resets nothing";

  // The user empties the folder.
  for (const auto& entry : fs::directory_iterator(photoDir)) fs::remove(entry.path());
  fs::last_write_time(photoDir, fs::last_write_time(photoDir) + std::chrono::hours(1));
  driver().arrivePhoto(0);
  EXPECT_EQ(photo(4)->sequenceNum, 1);
}

// Saves cut short by a kill leave their temporary files beside the names
// they were for. The first SetOptions that names a photo folder (the
// program sends one at its start) removes those older than the start, and
// no temporary file ever makes the folder count as holding photos.
TEST_F(Pipeline, StaleTemporaryFilesGoAtStartAndNeverCountAsPhotos) {
  fs::path dir(photoDir);
  auto make = [](const fs::path& p, std::chrono::hours offset) {
    write_file(p, "partial");
    fs::last_write_time(p, fs::file_time_type::clock::now() + offset);
  };
  const std::chrono::hours before(-1), after(1);
  const fs::path stale[] = {dir / ".IMG_0001.JPG.0123456789ab.tmp", dir / "day" / ".ORB_3.JPG.abcdefabcdef.tmp"};
  const fs::path kept[] = {
      dir / ".IMG_0002.JPG.00000000000f.tmp",  // newer than the start: a save of this run
      dir / ".keep",                           // none of ours
      dir / "notes.tmp",
      dir / ".IMG.JPG.0123456789AB.tmp",
      root / "elsewhere" / ".IMG.JPG.0123456789ab.tmp",  // only reached through a link
  };
  for (const fs::path& p : stale) make(p, before);
  make(kept[0], after);
  for (size_t i = 1; i < sizeof kept / sizeof kept[0]; ++i) make(kept[i], before);
  fs::create_directory_symlink(root / "elsewhere", dir / "link");

  log.clear();
  ASSERT_TRUE(setOptions(options()));
  for (const fs::path& p : stale) {
    EXPECT_FALSE(fs::exists(p)) << p;
    EXPECT_TRUE(log.contains("Removed stale temporary file: " + p.string() + "\n")) << log.get();
  }
  for (const fs::path& p : kept) EXPECT_TRUE(fs::exists(p)) << p;

  // Once a run: a temporary file found later, here or in a folder named
  // later, may be a save under way.
  make(dir / ".ORB_4.JPG.111111111111.tmp", before);
  ASSERT_TRUE(setOptions(options()));
  EXPECT_TRUE(fs::exists(dir / ".ORB_4.JPG.111111111111.tmp"));
  cameraoptions_t other = options();
  const std::string otherDir = (root / "other").string();
  other.photoFolder = otherDir.c_str();
  make(root / "other" / ".ORB_5.JPG.222222222222.tmp", before);
  ASSERT_TRUE(setOptions(other));
  EXPECT_TRUE(fs::exists(root / "other" / ".ORB_5.JPG.222222222222.tmp"));

  // A folder that holds nothing but temporary files holds no photos.
  for (const char* leaf : {"day", "link", ".keep", "notes.tmp", ".IMG.JPG.0123456789AB.tmp"}) fs::remove_all(dir / leaf);
  cameraoptions_t o = options();
  o.resetSequenceNumWhenEmpty = true;
  o.generateFilename = true;
  ASSERT_TRUE(setOptions(o));
  processor->sequenceNum = 40;
  driver().arrivePhoto(0);
  EXPECT_EQ(photo(0)->sequenceNum, 1);
  EXPECT_TRUE(log.contains("Photo sequence number reset from 40 to: 1"));
}

// Texts from outside in every place a name is made from: none of them
// writes, moves or deletes anything outside the photo folder.
TEST_F(Pipeline, HostileNamesNeverLeaveThePhotoFolder) {
  std::string outside = (root / "outside").string();
  std::string absolute = outside + "/abs";
  fs::create_directories(outside);
  write_file(root / "victim.JPG", "keep me");
  struct Case {
    const char* name;
    const char* originalName;  // the camera's own file name (kept unless generated)
    const char* expression;    // null: the camera's name is used
    const char* barcode;
    const char* unique;
    const char* cameraName;
    const char* rename;  // null: no rename
    bool savesInside;    // the photo is saved (inside); else refused
  } cases[] = {
      {"camera file name climbs", "../../victim", nullptr, "", "", "", nullptr, false},
      {"camera file name absolute", absolute.c_str(), nullptr, "", "", "", nullptr, false},
      {"camera file name with a folder", "DCIM/IMG", nullptr, "", "", "", nullptr, true},
      {"barcode", "IMG", "[Z]_[S]", "../../victim", "", "", nullptr, true},
      {"unique tag", "IMG", "[U]_[S]", "", "a/../../b\x01", "", nullptr, true},
      {"camera name", "IMG", "[C]_[S]", "", "", "../../evil", nullptr, true},
      {"original name tag", "../../x/IMG", "[O]_[S]", "", "", "", nullptr, true},
      {"expression climbs", "IMG", "../[S]", "", "", "", nullptr, false},
      {"expression absolute", "IMG", "/tmp/[S]", "", "", "", nullptr, false},
      {"expression folds back out", "IMG", "day/../../[S]", "", "", "", nullptr, false},
      {"expression sub-folder", "IMG", "day/[S]", "", "", "", nullptr, true},
      {"rename climbs", "IMG", "ORB_[S]", "", "", "", "../victim.JPG", true},
      {"rename absolute", "IMG", "ORB_[S]", "", "", "", "/tmp/victim.JPG", true},
      {"rename folds back out", "IMG", "ORB_[S]", "", "", "", "a/../../victim.JPG", true},
  };
  int32_t index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cameraoptions_t o = naming(c.expression);
    o.barcode = c.barcode;
    o.uniqueTag = c.unique;
    ASSERT_TRUE(setOptions(o));
    stringid_create(&camera()->name, strview_make(c.cameraName));
    driver().slot(0).originalName = c.originalName;
    heard.statuses.clear();
    CameraPhoto* p = driver().arrivePhoto(0);
    ASSERT_NE(p, nullptr);
    if (!c.savesInside) {
      EXPECT_FALSE(p->isFilenameValid);
      EXPECT_TRUE(
          heard.heardStatus("ERROR: Photo filename outside the photo folder: " + std::string(p->computedName.text)));
    }
    EXPECT_EQ(download(index), c.savesInside);
    if (c.rename) {
      std::string before = p->filePath.text;
      EXPECT_FALSE(rename(index, c.rename));
      EXPECT_STREQ(p->filePath.text, before.c_str());
    }
    for (const std::string& file : filesUnderRoot()) {
      bool inside = file.rfind("photos/", 0) == 0 || file == "victim.JPG";
      EXPECT_TRUE(inside) << file;
    }
    EXPECT_EQ(read_file(root / "victim.JPG"), "keep me");
    if (c.savesInside) {
      EXPECT_TRUE(fs::exists(p->filePath.text));
    }
    // Deleting it touches only its own file.
    EXPECT_TRUE(remove(index));
    ++index;
  }
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_FALSE(fs::exists("/tmp/victim.JPG"));
}

// A camera's own file name is kept as the photo's name without its control
// characters; names shown in statuses and the log show theirs escaped, so
// no camera or request can start a forged line.
TEST_F(Pipeline, ControlCharactersNeitherReachFileNamesNorForgeLines) {
  driver().slot(0).originalName = "IMG\n\x01_\x7f";
  heard.statuses.clear();
  CameraPhoto* p = driver().arrivePhoto(0);
  EXPECT_STREQ(p->computedName.text, "IMG_1");
  EXPECT_TRUE(p->isFilenameValid);
  EXPECT_TRUE(heard.heardStatus("Photo taken: IMG_1"));
  ASSERT_TRUE(download(0));
  EXPECT_EQ(fs::path(p->filePath.text).filename().string(), "IMG_1.JPG");

  // A display name with a line break of its own.
  SetNameRequest name(requester);
  name.cameraKey = keyOf(0);
  ASSERT_TRUE(send(name.serialise("Cam\nERROR: forged", "1")));
  heard.statuses.clear();
  log.clear();
  processor->handleConnected(true, camera());
  EXPECT_TRUE(heard.heardStatus("Connected to camera: Cam\\nERROR: forged")) << testing::PrintToString(heard.statuses);
  EXPECT_TRUE(log.contains("Connected to camera: Cam\\nERROR: forged\n"));
  EXPECT_FALSE(log.contains("\nERROR: forged")) << "no line of the log begins with the forged text";
  EXPECT_STREQ(camera()->name.text, "Cam\nERROR: forged") << "the name itself is kept as it was set";
  // One that turns the line round, or hides in it, shows so too.
  ASSERT_TRUE(send(name.serialise("Cam\xe2\x80\xae" "1\xe2\x80\x8b", "1")));
  heard.statuses.clear();
  log.clear();
  processor->handleConnected(true, camera());
  EXPECT_TRUE(heard.heardStatus("Connected to camera: Cam\\u202e1\\u200b")) << testing::PrintToString(heard.statuses);
  EXPECT_TRUE(log.contains("Connected to camera: Cam\\u202e1\\u200b\n"));
  EXPECT_FALSE(log.contains("\xe2\x80\xae"));
  // So do the invisible ones of other blocks: a soft hyphen, a variation
  // selector, a Hangul filler, a tag character.
  ASSERT_TRUE(send(name.serialise("C\xc2\xad" "a\xef\xb8\x8fm\xe3\x85\xa4\xf3\xa0\x80\x81", "1")));
  heard.statuses.clear();
  log.clear();
  processor->handleConnected(true, camera());
  EXPECT_TRUE(heard.heardStatus("Connected to camera: C\\u00ada\\ufe0fm\\u3164\\U000e0001"))
      << testing::PrintToString(heard.statuses);
  EXPECT_EQ(vekt_test::lines_with_raw_controls(log.get()), std::vector<std::string>{});

  // A rename text with one passes the same cleaning as every other name.
  heard.statuses.clear();
  log.clear();
  ASSERT_TRUE(rename(0, "a\rb.JPG"));
  EXPECT_TRUE(heard.heardStatus("Photo renamed to: ab.JPG"));
  EXPECT_EQ(fs::path(p->filePath.text).filename().string(), "ab.JPG");
  EXPECT_FALSE(log.contains("\r"));
}

// Every road by which a photo gets its name passes the one cleaning: the
// camera's own name, the expression's own text, a rename.
TEST_F(Pipeline, EveryRouteToAPhotoNameDropsControlCharacters) {
  struct Case {
    const char* what;
    const char* expression;  // null: the camera's own name is kept
    const char* original;    // the camera's own name (the shot count follows it)
    const char* rename;      // null: none
    const char* leaf;        // the saved file's name
  } cases[] = {
      {"camera's name", nullptr, "IMG\n\x01_", nullptr, "IMG_1.JPG"},
      {"expression's own text", "line\nbreak\t_[S]", "IMG", nullptr, "linebreak_2.JPG"},
      {"expression with DEL", "a\x7f[S]", "IMG", nullptr, "a3.JPG"},
      {"rename", nullptr, "IMG", "re\nname\x1b.JPG", "rename.JPG"},
      // A name that shows other than it is: "\u202Egpj.exe_4" reads as "4_exe.jpg".
      {"expression turns the name round", "\xe2\x80\xae" "gpj.exe_[S]", "IMG", nullptr, "gpj.exe_5.JPG"},
      {"camera's name hides characters", nullptr, "I\xe2\x80\x8bM\xc2\x9bG\xef\xbb\xbf", nullptr, "IMG6.JPG"},
      {"rename with isolates", nullptr, "IMG", "\xe2\x81\xa7re\xe2\x80\xa8name2\xe2\x81\xa9.JPG", "rename2.JPG"},
      {"camera's name with a soft hyphen and a variation selector", nullptr, "I\xc2\xadM\xef\xb8\x8fG", nullptr,
       "IMG8.JPG"},
      {"expression with tag characters and a filler", "T\xf3\xa0\x80\x81\xf3\xa0\x81\xbf" "ag\xe1\x85\x9f_[S]", "IMG",
       nullptr, "Tag_9.JPG"},
      {"rename with invisible operators and an annotation", nullptr, "IMG",
       "re\xe2\x81\xa2name\xef\xbf\xb9" "3\xe2\x81\xaa.JPG", "rename3.JPG"},
  };
  int32_t index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(setOptions(naming(c.expression)));
    driver().slot(0).originalName = c.original;
    CameraPhoto* p = driver().arrivePhoto(0);
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(download(index));
    if (c.rename) {
      ASSERT_TRUE(rename(index, c.rename));
    }
    EXPECT_EQ(fs::path(p->filePath.text).filename().string(), c.leaf);
    EXPECT_EQ(vekt_test::lines_with_raw_controls(p->computedName.text), std::vector<std::string>{});
    ++index;
  }
  for (const std::string& file : filesUnderRoot())
    EXPECT_EQ(vekt_test::lines_with_raw_controls(file), std::vector<std::string>{}) << file;
}

// A reshoot names a new shot: a name refused for one shot must not refuse
// every later one.
TEST_F(Pipeline, ReshootValidatesItsNameAfresh) {
  cameraoptions_t o = options();
  o.filenameValidation = "^IMG_";
  ASSERT_TRUE(setOptions(o));
  driver().arrivePhoto(0);
  ASSERT_TRUE(download(0));

  struct Step {
    const char* pattern;
    bool valid;
    const char* status;
  } steps[] = {
      {"^NOPE", false, "ERROR: Photo filename failed validation: IMG_0001.JPG"},
      {"^IMG_", true, "Photo reshot: IMG_0001.JPG"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.pattern);
    o.filenameValidation = step.pattern;
    ASSERT_TRUE(setOptions(o));
    heard.statuses.clear();
    ASSERT_TRUE(reshoot(0));
    EXPECT_EQ(photo(0)->isFilenameValid, step.valid);
    EXPECT_TRUE(heard.heardStatus(step.status)) << testing::PrintToString(heard.statuses);
    EXPECT_EQ(download(0), step.valid);
  }
  EXPECT_EQ(read_file(photo(0)->filePath.text), content(0));
}

TEST_F(Pipeline, ValidationOnOffAndRefusedPatterns) {
  cameraoptions_t o = options();
  o.generateFilename = true;
  o.filenameExpression = "ORB_[S]";
  // \d is PCRE's, not POSIX's: it only matches digits when PCRE is linked.
  o.filenameValidation = "^ORB_\\d+\\.JPG$";
  ASSERT_TRUE(setOptions(o));
  EXPECT_TRUE(driver().arrivePhoto(0)->isFilenameValid);
  o.filenameExpression = "ORB_x[S]";
  ASSERT_TRUE(setOptions(o));
  EXPECT_FALSE(driver().arrivePhoto(0)->isFilenameValid);

  std::string tooLong(CameraProcessor::kValidationMaxLength + 1, 'a');
  struct Case {
    const char* name;
    std::string pattern;
  } refused[] = {{"does not compile", "(unclosed"}, {"too long", tooLong}};
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    log.clear();
    o.filenameValidation = c.pattern.c_str();
    EXPECT_FALSE(setOptions(o)) << "SetOptions fails";
    EXPECT_TRUE(log.contains("Failed to compile filename validation ("));
    EXPECT_STREQ(processor->filenameValidation.text, "^ORB_\\d+\\.JPG$") << "the previous pattern stays";
    EXPECT_FALSE(driver().arrivePhoto(0)->isFilenameValid) << "validation is still on";
    EXPECT_STREQ(processor->filenameExpression.text, "ORB_x[S]") << "the other options still apply";
  }

  o.filenameValidation = "";
  ASSERT_TRUE(setOptions(o));
  EXPECT_EQ(processor->validationRegex, nullptr);
  EXPECT_TRUE(driver().arrivePhoto(0)->isFilenameValid) << "an empty pattern turns validation off";
}
