/*
 * Checks path cleaning, the splitting of a file name into its parts, and sorted insertion of file
 * names into a vector. The path tests run in a real folder holding photos/sub and a symbolic link
 * to photos, because the expected results depend on what exists on disk. Table cases write "@" for
 * that folder, and it is expanded both in the input and in the expected text. The vector test
 * needs no folder and works on plain texts.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "capture_fixture.h"
#include "vekt/core/file.h"
#include "vekt/core/path.h"

using namespace vekt;
using core_test::str;
using core_test::view;

namespace {

// Set-up runs the base class first and tear-down runs it last, so the record f lives wholly inside
// the base fixture's span. A failed ASSERT in SetUp keeps the test body from running, so the cases
// can rely on the folders and the link.
class Path : public core_test::CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    ASSERT_TRUE(dir_create(view(path("photos/sub"))));
    ASSERT_EQ(symlink((dir + "/photos").c_str(), (dir + "/link").c_str()), 0);
    filename_init(&f);
  }
  void TearDown() override {
    filename_free(&f);
    CoreTest::TearDown();
  }
  // "@" in a case stands for the test's folder.
  std::string expand(const std::string& s) const {
    std::string out;
    // Both branches must be std::string for the conditional to compile, hence the one-character
    // string. A text without "@" comes back unchanged, which is why "" and "/" can go through here
    // too.
    for (char c : s) out += c == '@' ? dir : std::string(1, c);
    return out;
  }
  // Only full and directory can contain the test's folder, so only these two are expanded. EXPECT
  // rather than ASSERT lets one run report each part that differs, with the label naming the case.
  void expect_parts(const std::string& full, const std::string& directory, const std::string& name,
                    const std::string& base, const std::string& extension, const std::string& label) {
    EXPECT_EQ(str(f.full), expand(full)) << label;
    EXPECT_EQ(str(f.directory), expand(directory)) << label;
    EXPECT_EQ(str(f.name), name) << label;
    EXPECT_EQ(str(f.base), base) << label;
    EXPECT_EQ(str(f.extension), extension) << label;
  }
  filename_t f;
};

}  // namespace

TEST_F(Path, NormaliseAndAppendTable) {
  struct Case {
    const char* path;    // normalised, or the base of an append
    const char* append;  // null: dir_normalise only
    const char* expected;
  };
  const Case cases[] = {
      {"", nullptr, ""},
      {"@/photos/./sub/..", nullptr, "@/photos"},
      {"@/data/./x/..", nullptr, "@/data"},  // nothing of it exists past @
      {"@/photos/", nullptr, "@/photos"},
      {"@/photos/.", nullptr, "@/photos"},
      {"@/photos/sub/../", nullptr, "@/photos"},
      {"@//photos///sub", nullptr, "@/photos/sub"},
      {"/", nullptr, "/"},
      {"/.", nullptr, "/"},
      {"@/link/sub/new.txt", nullptr, "@/photos/sub/new.txt"},  // the existing part is resolved
      {"@/photos", "img.jpg", "@/photos/img.jpg"},
      {"@/photos", "../other/x", "@/other/x"},
      {"@/photos/", "sub", "@/photos/sub"},
      {"@/photos", "", "@/photos"},
      {"@/link", "a/./b", "@/photos/a/b"},
  };
  for (const Case& c : cases) {
    std::string label = std::string(c.path) + (c.append ? std::string(" + ") + c.append : "");
    string_t out;
    string_init(&out);
    // A null append and an empty one are different cases: "" still goes through dir_append and
    // must leave "@/photos" as it was. The base is assigned unnormalised, so dir_append has to
    // clean the whole result: "@/link" with "a/./b" becomes "@/photos/a/b".
    if (c.append) {
      string_assign(&out, view(expand(c.path)));
      dir_append(&out, strview_make(c.append));
    } else {
      dir_normalise(&out, view(expand(c.path)));
    }
    EXPECT_EQ(str(out), expand(c.expected)) << label;
    // The text must end in a zero right at its length, also for the empty result.
    EXPECT_EQ(out.text[out.length], 0) << label;
    string_free(&out);
  }
}

// The last dot divides the name: "a.b.c" gives base "a.b" and extension ".c", so the extension
// keeps its dot and base plus extension is the name. A folder such as photos/sub is split like a
// file without an extension.
TEST_F(Path, FilenameSetSplitsIntoParts) {
  struct Case {
    const char* path;
    const char* full;  // "" for a cleared record
    const char* directory;
    const char* name;
    const char* base;
    const char* extension;
  };
  const Case cases[] = {
      {"@/photos/img_0001.JPG", "@/photos/img_0001.JPG", "@/photos", "img_0001.JPG", "img_0001", ".JPG"},
      {"@//photos/./sub/../img.cr2", "@/photos/img.cr2", "@/photos", "img.cr2", "img", ".cr2"},
      {"@/link/a.b.c", "@/photos/a.b.c", "@/photos", "a.b.c", "a.b", ".c"},
      {"@/photos/noext", "@/photos/noext", "@/photos", "noext", "noext", ""},
      {"@/photos/sub", "@/photos/sub", "@/photos", "sub", "sub", ""},
      {"", "", "", "", "", ""},
      {"@/photos/.hidden", "", "", "", "", ""},  // no stem
      {"/", "", "", "", "", ""},
  };
  for (const Case& c : cases) {
    filename_set(&f, strview_make("/stale/value.txt"));  // every case starts from a filled record
    // For "", "/" and ".hidden" all five parts are expected empty, so a refused path must wipe the
    // stale value and not merely leave it in place.
    filename_set(&f, view(expand(c.path)));
    expect_parts(c.full, c.directory, c.name, c.base, c.extension, c.path);
  }
}

// Each step edits the record left by the one before, so the order matters: the base is replaced
// last and must keep the ".tiff" set just above it.
TEST_F(Path, JoinAndReplaceParts) {
  filename_join(&f, view(path("photos")), strview_make("sub/../IMG_1.CR2"));
  expect_parts("@/photos/IMG_1.CR2", "@/photos", "IMG_1.CR2", "IMG_1", ".CR2", "join");

  filename_set_extension(&f, strview_make("jpg"));
  expect_parts("@/photos/IMG_1.jpg", "@/photos", "IMG_1.jpg", "IMG_1", ".jpg", "extension without dot");
  filename_set_extension(&f, strview_make(".tiff"));
  expect_parts("@/photos/IMG_1.tiff", "@/photos", "IMG_1.tiff", "IMG_1", ".tiff", "extension with dot");

  filename_set_base(&f, strview_make("ORB_0007"));
  expect_parts("@/photos/ORB_0007.tiff", "@/photos", "ORB_0007.tiff", "ORB_0007", ".tiff", "base");
}

TEST_F(Path, ExecutableAndTempNames) {
  filename_from_executable(&f);
  char exe[4096];
  // readlink writes no terminating zero, so one byte is held back for it and the zero is put in at
  // the returned length.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  exe[n] = 0;
  EXPECT_EQ(str(f.full), exe);
  string_t folder;
  string_init(&folder);
  dir_get_executable(&folder);
  EXPECT_EQ(str(folder), str(f.directory));
  string_free(&folder);

  filename_t other;
  filename_init(&other);
  // f still holds the executable's path here, so this also covers overwriting a filled record. The
  // two names are made back to back and must still differ.
  filename_make_temp(&f);
  filename_make_temp(&other);
  // The zeros only give the shape: 5 characters of prefix, four groups of 4 and 3 dashes make 24.
  // Just the length and the prefix are compared.
  ASSERT_EQ(f.name.length, strlen("vekt-0000-0000-0000-0000"));
  EXPECT_EQ(str(f.name).substr(0, 5), "vekt-");
  EXPECT_TRUE(dir_exists(f.directory));
  EXPECT_NE(str(f.full), str(other.full));
  filename_free(&other);
}

TEST(FilenameVector, SortedInsertionTable) {
  struct Case {
    std::vector<const char*> before;
    const char* added;
    bool sorted;
    std::vector<const char*> after;
    int added_at;  // position of the new element
  };
  const Case cases[] = {
      {{"b", "d"}, "c", true, {"b", "c", "d"}, 1},
      {{"b", "d"}, "b", true, {"b", "b", "d"}, 0},  // before the existing "b"
      {{"b", "d"}, "a", true, {"a", "b", "d"}, 0},
      {{"b", "d"}, "e", true, {"b", "d", "e"}, 2},
      {{}, "a", true, {"a"}, 0},
      {{"b", "d"}, "a", false, {"b", "d", "a"}, 2},  // without the flag it is a push
  };
  for (const Case& c : cases) {
    vector_t<filename_t> v;
    ASSERT_TRUE(detail::vector_init(&v, 0, c.sorted));
    // The record is returned without being freed: its text allocation goes along with the struct,
    // and whoever holds the struct has to free it.
    auto make = [](const char* text) {
      filename_t f;
      filename_init(&f);
      string_assign(&f.full, strview_make(text));
      return f;
    };
    for (const char* text : c.before) ASSERT_TRUE(vector_add_filename(&v, make(text)));
    filename_t added = make(c.added);
    // Kept so that the new element can be told from an equal one. With "b" added to {"b", "d"} the
    // texts alone would not show which "b" is at position 0.
    const char* added_text = added.full.text;
    ASSERT_TRUE(vector_add_filename(&v, added));
    ASSERT_EQ(v.count, c.after.size()) << c.added;
    for (size_t i = 0; i < c.after.size(); ++i) EXPECT_STREQ(v.data[i].full.text, c.after[i]) << c.added;
    EXPECT_EQ(v.data[c.added_at].full.text, added_text) << "the vector holds the pushed record itself";
    // Each element owns its text, so the elements are freed before the array that holds them. The
    // local added is not freed by itself, since its text is the one in the vector.
    for (uint64_t i = 0; i < v.count; ++i) filename_free(&v.data[i]);
    vector_free(&v);
  }
}
