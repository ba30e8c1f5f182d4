/*
 * Checks loading, saving, renaming, listing and deleting on a real folder, with standard streams
 * and stat as a second opinion on what is on disk. Each test has a fresh folder, so a listing of
 * it shows exactly what an operation left behind. Failures come from real conditions such as a
 * missing folder or a full device, or are injected by file_fail_next_write, and are mostly checked
 * both by the false result and by the logged text. Filenames, file data and strings are freed by
 * the test that made them.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "capture_fixture.h"
#include "vekt/core/file.h"

using namespace vekt;
using core_test::str;
using core_test::view;

namespace {

class File : public core_test::CoreTest {
 protected:
  // An injected write failure that was not used up is cleared here, so that it cannot strike the
  // next test.
  void TearDown() override {
    file_fail_next_write(0);
    CoreTest::TearDown();
  }
  // Goes around the code under test. The stream is a temporary, so the file is flushed and closed
  // when the statement ends.
  void write(const std::string& leaf, const std::string& bytes) {
    std::ofstream(path(leaf), std::ios::binary) << bytes;
  }
  // A missing file also reads as "", so a test that expects an empty file must check that it
  // exists as well.
  std::string read(const std::string& leaf) {
    std::ifstream in(path(leaf), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Hidden names are listed too, which is how a leftover temporary file would show. The order is
  // unspecified, so callers compare against a single name.
  std::vector<std::string> entries() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    return names;
  }
  // The caller must free the result with filename_free.
  filename_t target(const std::string& leaf) {
    filename_t f;
    filename_init(&f);
    filename_set(&f, view(path(leaf)));
    return f;
  }
};

}  // namespace

TEST_F(File, LoadReportsWhyItFailed) {
  write("empty.txt", "");
  ASSERT_TRUE(dir_create(view(path("folder"))));
  struct Case {
    const char* leaf;
    const char* reason;
  };
  const Case cases[] = {
      {"missing.txt", "File does not exist"},
      {"empty.txt", "File is zero sized"},
      {"folder", "File is actually a directory"},
  };
  for (const Case& c : cases) {
    filedata_t data{};
    // Cleared for each case, so the reason found below belongs to this file and not to an earlier
    // one.
    log.clear();
    EXPECT_FALSE(file_load(&data, view(path(c.leaf)))) << c.leaf;
    EXPECT_TRUE(log.contains(c.reason)) << c.leaf;
    EXPECT_TRUE(log.contains("Failed to load file: " + path(c.leaf))) << c.leaf;
    log.clear();
    EXPECT_FALSE(file_load_quiet(&data, view(path(c.leaf)))) << c.leaf;
    EXPECT_EQ(log.text, "") << "the quiet form never logs: " << c.leaf;
    filedata_free(&data);
  }
}

TEST_F(File, LoadEndsWithZeroByteAndKeepsWriteTime) {
  // The length is given because the zero byte in the middle would otherwise end the string: 7
  // bytes of JSON, the zero and 4 of tail make 12.
  std::string bytes("{\"a\":1}\0tail", 12);
  write("data.json", bytes);
  filedata_t data{};
  ASSERT_TRUE(file_load(&data, view(path("data.json"))));
  ASSERT_EQ(data.buffer.length, bytes.size());
  EXPECT_EQ(std::string(static_cast<char*>(data.buffer.data), data.buffer.length), bytes);
  // The extra zero lies just past the length and is not counted in it.
  EXPECT_EQ(static_cast<char*>(data.buffer.data)[data.buffer.length], 0);
  struct stat st;
  ASSERT_EQ(stat(path("data.json").c_str(), &st), 0);
  EXPECT_EQ(data.last_write, (int64_t)st.st_mtime);
  filedata_free(&data);
  EXPECT_EQ(data.buffer.data, nullptr);
  EXPECT_EQ(data.buffer.length, 0u);
}

TEST_F(File, SaveWritesTruncatesAndAppends) {
  EXPECT_TRUE(file_save(view(path("a.txt")), strview_make("first"), false));
  // The last argument selects appending; false replaces the contents, as the empty save below
  // shows.
  EXPECT_TRUE(file_save(view(path("a.txt")), strview_make("-more"), true));
  EXPECT_EQ(read("a.txt"), "first-more");
  EXPECT_TRUE(file_save(view(path("a.txt")), strview_empty, false)) << "an empty view truncates";
  EXPECT_TRUE(file_exists(view(path("a.txt"))));
  EXPECT_EQ(read("a.txt"), "");
}

TEST_F(File, SaveFailureIsNeverSuccess) {
  // A full device refuses the bytes.
  EXPECT_FALSE(file_save(strview_make("/dev/full"), strview_make("bytes"), false));
  // The device accepts none of the 5 bytes, so the count of written bytes and the system's reason
  // both reach the log.
  EXPECT_TRUE(log.contains("File size write mismatch: 0 (expected 5) - No space left on device"));
  EXPECT_TRUE(log.contains("Failed to save file: /dev/full"));

  log.clear();
  EXPECT_FALSE(file_save(view(path("no/such/folder/a.txt")), strview_make("x"), false));
  EXPECT_TRUE(log.contains("Failed to create file: No such file or directory"));
  EXPECT_TRUE(log.contains("Failed to save file: " + path("no/such/folder/a.txt")));

  log.clear();
  file_fail_next_write(1);
  EXPECT_FALSE(file_save(view(path("b.txt")), strview_make("x"), false));
  EXPECT_TRUE(log.contains("Failed to save file: " + path("b.txt")));
}

TEST_F(File, AtomicSaveReplacesWholeAndLeavesNoTemp) {
  write("options.json", "old contents");
  // Set explicitly, so that the check below does not depend on the default permissions of a new
  // file.
  ASSERT_EQ(chmod(path("options.json").c_str(), 0640), 0);
  filename_t t = target("options.json");
  ASSERT_TRUE(file_save_atomic(&t, strview_make("new contents")));
  EXPECT_EQ(read("options.json"), "new contents");
  // The target alone is left, so no temporary file outlives a save that worked.
  EXPECT_EQ(entries(), std::vector<std::string>{"options.json"});
  struct stat st;
  ASSERT_EQ(stat(path("options.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u) << "a replaced file keeps its permissions";

  filename_t fresh = target("new.json");
  ASSERT_TRUE(file_save_atomic(&fresh, strview_make("{}")));
  EXPECT_EQ(read("new.json"), "{}");
  filename_free(&fresh);
  filename_free(&t);
}

TEST_F(File, AtomicSaveFailedWriteKeepsOldFile) {
  write("db.json", "precious");
  filename_t t = target("db.json");
  file_fail_next_write(1);
  EXPECT_FALSE(file_save_atomic(&t, strview_make("replacement that never lands")));
  // The new bytes go to a temporary file first, so a failed write does not touch the old contents.
  EXPECT_EQ(read("db.json"), "precious");
  EXPECT_EQ(entries(), std::vector<std::string>{"db.json"}) << "the temporary file is removed";
  EXPECT_TRUE(log.contains("Failed to save to temp filename: " + path("db.json") + " - No space left on device"));
  // A failed write must not lead to a direct save, which would truncate the good file on a device
  // that has just refused bytes.
  EXPECT_FALSE(log.contains("fallback to direct save"));
  filename_free(&t);
}

TEST_F(File, AtomicSaveWithoutFolderFallsBackAndFails) {
  filename_t t = target("missing/x.json");
  // The temporary file belongs in the target's folder, which does not exist here. This is the case
  // that does fall back to a direct save, and that fails for the same reason.
  EXPECT_FALSE(file_save_atomic(&t, strview_make("{}")));
  EXPECT_TRUE(log.contains("Failed to get temp filename, fallback to direct save: " + path("missing/x.json")));
  EXPECT_TRUE(log.contains("Failed to save file: " + path("missing/x.json")));
  filename_free(&t);
}

TEST_F(File, RenameReplacesTargetAndMovesAcrossFileSystems) {
  write("a.jpg", "new");
  write("b.jpg", "old");
  filename_t t = target("b.jpg");
  EXPECT_TRUE(file_rename(view(path("a.jpg")), &t));
  EXPECT_EQ(read("b.jpg"), "new");
  EXPECT_FALSE(file_exists(view(path("a.jpg"))));
  EXPECT_FALSE(file_rename(view(path("a.jpg")), &t)) << "a missing source";
  ASSERT_TRUE(dir_create(view(path("folder"))));
  EXPECT_FALSE(file_rename(view(path("folder")), &t)) << "a folder is not a file";

  // /dev/shm is a file system of its own on most systems.
  struct stat here, shm;
  // Different st_dev values mean different file systems. Between those a plain rename fails, so
  // the move has to carry the bytes over and then remove the source.
  if (stat("/dev/shm", &shm) != 0 || stat(dir.c_str(), &here) != 0 || shm.st_dev == here.st_dev) {
    // Freed here because GTEST_SKIP returns from the test at once.
    filename_free(&t);
    GTEST_SKIP() << "no second file system to move across";
  }
  // The process id keeps test runs at the same time from sharing a file, since /dev/shm lies
  // outside the fixture's folder.
  std::string source = "/dev/shm/vekt-file-test-" + std::to_string(getpid());
  std::ofstream(source, std::ios::binary) << "across";
  EXPECT_TRUE(file_rename(view(source), &t));
  EXPECT_EQ(read("b.jpg"), "across");
  EXPECT_FALSE(file_exists(view(source)));
  // Clears up if the move failed and left the source; TearDown does not reach this folder.
  unlink(source.c_str());
  filename_free(&t);
}

TEST_F(File, StatusExistsAndDelete) {
  write("f.bin", "12345");
  ASSERT_TRUE(dir_create(view(path("d"))));
  filestatus_t s;
  file_status(view(path("f.bin")), &s);
  EXPECT_TRUE(s.exists);
  EXPECT_FALSE(s.is_directory);
  EXPECT_EQ(s.size, 5u);
  // A minute of leeway, as the file was written only just before.
  EXPECT_NEAR((double)s.last_write, (double)time(nullptr), 60.0);
  file_status(view(path("d")), &s);
  EXPECT_TRUE(s.exists && s.is_directory);
  // A folder is reported with size 0, whatever the system gives for it.
  EXPECT_EQ(s.size, 0u);
  file_status(view(path("none")), &s);
  // The record still holds the folder's values from the call before, so a missing path must reset
  // every field.
  EXPECT_FALSE(s.exists || s.is_directory || s.size || s.last_write);

  EXPECT_TRUE(file_exists(view(path("f.bin"))));
  EXPECT_FALSE(file_exists(view(path("d"))));
  // Only files can be deleted this way; the folder must still be there afterwards.
  EXPECT_FALSE(file_delete(view(path("d"))));
  EXPECT_TRUE(dir_exists(view(path("d"))));
  EXPECT_TRUE(file_delete(view(path("f.bin"))));
  EXPECT_FALSE(file_delete(view(path("f.bin"))));
}

TEST_F(File, FoldersCreateListAndEmptiness) {
  // Missing parents are created along the way.
  EXPECT_TRUE(dir_create(view(path("a/b/c"))));
  EXPECT_FALSE(dir_create(view(path("a/b/c")))) << "an existing folder gives false";
  EXPECT_FALSE(dir_create(strview_empty));
  EXPECT_TRUE(dir_exists(view(path("a/b/c"))));
  EXPECT_TRUE(dir_is_empty(view(path("a/b/c"))));
  EXPECT_FALSE(dir_is_empty(view(path("a"))));
  EXPECT_TRUE(dir_is_empty(view(path("none")))) << "not a folder counts as empty";

  // Created out of alphabetical order, so that the sorted result does not merely echo the order of
  // creation.
  write("a/zeta.tcl", "1");
  write("a/alpha.tcl", "1");
  write("a/mid.tcl", "1");
  write("a/.hidden", "1");
  vector_t<filename_t> files;
  ASSERT_TRUE(detail::vector_init(&files, 0, true));
  EXPECT_FALSE(dir_list_files(&files, view(path("none"))));
  EXPECT_FALSE(dir_list_files(&files, view(path("a/b/c")))) << "an empty folder adds nothing";
  ASSERT_TRUE(dir_list_files(&files, view(path("a"))));
  std::vector<std::string> names;
  for (uint64_t i = 0; i < files.count; ++i) names.push_back(str(files.data[i].name));
  EXPECT_EQ(names, (std::vector<std::string>{"alpha.tcl", "mid.tcl", "zeta.tcl"}))
      << "sorted, folders and stem-less names left out";
  // The names belong to the elements, so each is freed before the vector lets go of its block.
  for (uint64_t i = 0; i < files.count; ++i) filename_free(&files.data[i]);
  vector_free(&files);
}

TEST_F(File, CurrentAndSpecialFolders) {
  string_t out;
  string_init(&out);
  dir_get_current(&out);
  // The current folder is shared by the whole process, so it is kept here and put back below.
  std::string before = str(out);
  dir_set_current(view(dir));
  dir_get_current(&out);
  // This holds because the fixture resolved the links in dir; the system reports the current
  // folder in resolved form.
  EXPECT_EQ(str(out), dir);
  dir_set_current(view(before));

  const char* saved_data = getenv("XDG_DATA_HOME");
  // Copied, since setenv may invalidate the pointer that getenv gave. Afterwards saved_data only
  // tells whether the variable was set at all.
  std::string saved = saved_data ? saved_data : "";
  setenv("XDG_DATA_HOME", (dir + "/data/").c_str(), 1);
  dir_get_appdata(&out);
  EXPECT_EQ(str(out), dir + "/data");
  // A relative value is ignored and the default under .local/share is used. The slash at the end
  // of the absolute value above is dropped.
  setenv("XDG_DATA_HOME", "relative/ignored", 1);
  dir_get_appdata(&out);
  EXPECT_EQ(str(out).substr(str(out).size() - strlen("/.local/share")), "/.local/share");
  if (saved_data)
    setenv("XDG_DATA_HOME", saved.c_str(), 1);
  else
    unsetenv("XDG_DATA_HOME");
  string_free(&out);
}

// A file written part by part, as a photo arrives: hidden under a temporary
// name beside its folder's files until the caller names it, every part in
// order; a write that fails leaves the record to be discarded, which takes
// the file away.
TEST_F(File, ATemporaryFileTakesItsPartsInOrderAndIsGoneWhenDiscarded) {
  filetemp_t temp;
  ASSERT_TRUE(file_temp_open(&temp, view(dir), strview_make("IMG_0001.JPG")));
  // Copied because temp.path is freed further down, before the test ends.
  std::string temp_path = temp.path.text;
  EXPECT_EQ(std::filesystem::path(temp_path).parent_path(), std::filesystem::path(dir));
  // The hidden name is a dot, the final name and another dot, followed by a part this check leaves
  // open.
  EXPECT_EQ(std::filesystem::path(temp_path).filename().string().rfind(".IMG_0001.JPG.", 0), 0u);
  std::string whole;
  for (int part = 0; part < 20; ++part) {
    // Parts of uneven sizes, past the step at which writing out is asked for.
    std::string bytes((size_t)(part * 700 * 1024 + 13), (char)('a' + part));
    ASSERT_TRUE(file_temp_write(&temp, bytes.data(), bytes.size()));
    whole += bytes;
  }
  EXPECT_EQ(temp.written, (uint64_t)whole.size());
  ASSERT_TRUE(file_temp_close(&temp, true));
  EXPECT_EQ(read(std::filesystem::path(temp_path).filename().string()), whole);
  ASSERT_EQ(std::rename(temp_path.c_str(), path("IMG_0001.JPG").c_str()), 0);
  // Freeing the path hands the file over to the caller: the discard that follows has no name left
  // to remove.
  string_free(&temp.path);
  file_temp_discard(&temp);
  EXPECT_EQ(entries(), std::vector<std::string>{"IMG_0001.JPG"}) << "a named file is the caller's";

  filetemp_t failing;
  ASSERT_TRUE(file_temp_open(&failing, view(dir), strview_make("IMG_0002.JPG")));
  ASSERT_TRUE(file_temp_write(&failing, "abc", 3));
  file_fail_next_write(1);
  EXPECT_FALSE(file_temp_write(&failing, "def", 3));
  // Looked at right after the failed write, before another call can change errno.
  EXPECT_EQ(errno, ENOSPC);
  file_temp_discard(&failing);
  EXPECT_EQ(entries(), std::vector<std::string>{"IMG_0001.JPG"}) << "nothing is left of a discarded file";

  filetemp_t nowhere;
  EXPECT_FALSE(file_temp_open(&nowhere, view(path("no/such/folder")), strview_make("x")));
  EXPECT_TRUE(log.contains("Failed to create temporary file in: " + path("no/such/folder")));
  // A record whose opening failed can still be discarded, so callers need no separate path for it.
  file_temp_discard(&nowhere);
}
