#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/logcapture.h"
#include "support/text.h"
#include "vekt/camera/filenameexpression.h"
#include "vekt/core/file.h"
#include "vekt/core/heap.h"
#include "vekt/core/log.h"
#include "vekt/core/path.h"
#include "vekt/core/sha1.h"
#include "vekt/core/string.h"
#include "vekt/core/time.h"

using namespace vekt;
namespace fs = std::filesystem;

namespace {

using vekt_test::str;
using vekt_test::view;

using vekt_test::LogCapture;

// Local time is read through the process time zone; pin it so dates are known.
class TimeZoneUtc {
 public:
  TimeZoneUtc() {
    const char* tz = std::getenv("TZ");
    had_ = tz != nullptr;
    if (had_) old_ = tz;
    setenv("TZ", "UTC", 1);
    tzset();
  }
  ~TimeZoneUtc() {
    if (had_) setenv("TZ", old_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  bool had_ = false;
  std::string old_;
};

struct Inputs {
  std::string application = "Group1";
  std::string unique = "U1";
  std::string barcode = "BC42";
  std::string camera = "Cam";
  std::string original = "IMG_0007.CR2";
  std::string extension = ".jpg";
  int32_t camera_number = 0;
  int32_t sequence = 12;
  int32_t batch = 3;
};

std::string expand(const std::string& expression, const Inputs& in) {
  string_t out;
  string_init(&out);
  bool ok = filename_expression_expand(&out, view(expression), view(in.application), view(in.unique), view(in.barcode),
                                       view(in.camera), view(in.original), view(in.extension), in.camera_number,
                                       in.sequence, in.batch);
  std::string r = ok ? str(out) : std::string("<failed>");
  string_free(&out);
  return r;
}

class FilenameExpression : public ::testing::Test {
 protected:
  // 2017-03-15 10:20:30.045678 UTC
  void SetUp() override { clock_drive_start(1, 1489573230045678LL); }
  void TearDown() override { clock_drive_stop(); }
  TimeZoneUtc utc_;
};

}  // namespace

TEST_F(FilenameExpression, ExpandsTagsWidthsSeparatorsAndLiteralText) {
  struct Case {
    const char* expression;
    const char* expected;
  } cases[] = {
      // The default and the documented examples.
      {"ORB_[S]", "ORB_12.jpg"},
      {"[A]_Camera[N]_Photo[S]", "Group1_Camera0_Photo12.jpg"},
      {"[S4]", "0012.jpg"},
      {"[D-]", "2017-03-15.jpg"},
      {"IMG [T:]", "IMG_10_20_30.jpg"},
      {"", ".jpg"},
      // Every letter, both cases.
      {"[A][a]", "Group1Group1.jpg"},
      {"[B][b3]", "3003.jpg"},
      {"[C][c5]", "CamCam__.jpg"},
      {"[D][d]", "2017031520170315.jpg"},
      {"[E][e]", "JPGjpg.jpg"},
      {"[M][m]", "045045.jpg"},
      {"[N][n2]", "000.jpg"},
      {"[O][o]", "IMG_0007IMG_0007.jpg"},
      {"[S][s]", "1212.jpg"},
      {"[T][t.]", "10203010.20.30.jpg"},
      {"[U][u]", "U1U1.jpg"},
      {"[Z][z]", "BC42BC42.jpg"},
      // Widths: text padded on the right with blanks (then '_'), numbers with zeros.
      {"[S40]", "00000000000000000000000000000012.jpg"},
      {"[S0]", "12.jpg"},
      {"[A8]x", "Group1__x.jpg"},
      {"[A2]", "Group1.jpg"},
      {"[D8][T8][M8][E8]", "20170315102030045JPG.jpg"},
      // Decimal only: a leading zero is not octal, "0x" is not hex.
      {"[S010]", "0000000012.jpg"},
      {"[S09]", "000000012.jpg"},
      {"[S0x10]", "[S0x10].jpg"},
      // Signs: a negative width counts as none; blanks before the width are skipped.
      {"[S-4]", "12.jpg"},
      {"[S+4]", "0012.jpg"},
      {"[S 4]", "0012.jpg"},
      {"[S99999999999999999999]", "00000000000000000000000000000012.jpg"},
      // Separators: only D and T use them; others accept and ignore one.
      {"[D/]", "2017/03/15.jpg"},
      {"[T-]", "10-20-30.jpg"},
      {"[S-]", "12.jpg"},
      {"[D-4]", "20170315.jpg"},
      {"[S_6]", "000012.jpg"},
      // Unknown tags and broken brackets are copied as text.
      {"[X]", "[X].jpg"},
      {"[Q]", "[Q].jpg"},
      {"abc[", "abc[.jpg"},
      {"[S", "[S.jpg"},
      {"[S4", "[S4.jpg"},
      {"[]]", "[]].jpg"},
      {"[[S]]", "[12].jpg"},
      {"[SS4x]", "[SS4x].jpg"},
      // The expression's own '/' makes sub-folders; blanks and colons become '_'.
      {"[A]/[C]/ORB_[S]", "Group1/Cam/ORB_12.jpg"},
      {"a b:c", "a_b_c.jpg"},
      {"caf\xc3\xa9 [S]", "caf\xc3\xa9_12.jpg"},
  };
  Inputs in;
  for (const Case& c : cases) EXPECT_EQ(expand(c.expression, in), c.expected) << "expression: " << c.expression;
}

TEST_F(FilenameExpression, InsertedTextsCannotLeaveThePhotoFolder) {
  struct Case {
    const char* what;
    std::string Inputs::*field;
    std::string value;
    const char* expression;
    const char* expected;
  } cases[] = {
      {"camera separators", &Inputs::camera, "EOS 5D/II\\x", "[C]", "EOS_5DIIx.jpg"},
      {"camera climbs", &Inputs::camera, "../../etc", "[C]/x", "etc/x.jpg"},
      {"barcode dots", &Inputs::barcode, "..", "[Z]/x", "x.jpg"},
      {"barcode dot run after drop", &Inputs::barcode, "./.", "[Z]", ".jpg"},
      {"barcode triple dot", &Inputs::barcode, "a...b", "[Z]", "ab.jpg"},
      {"single dots stay", &Inputs::barcode, "v1.2", "[Z]", "v1.2.jpg"},
      {"controls and NUL", &Inputs::unique, std::string("a\nb\tc\x7f" "d\x01", 9), "[U]", "abcd.jpg"},
      {"node name", &Inputs::application, "/root", "[A]", "root.jpg"},
      {"original folder", &Inputs::original, "/dcim/../IMG_1.CR2", "[O]", "IMG_1.jpg"},
      {"extension hostile", &Inputs::extension, "/../x", "a", "ax"},
      {"extension dots dropped by E", &Inputs::extension, ".tar.gz", "[E]", "TARGZ.tar.gz"},
      {"padding after cleaning", &Inputs::camera, "//ab", "[C4]", "ab__.jpg"},
      {"broken utf-8 still mapped", &Inputs::camera, "\xff a:b", "[C]", "\xff_a_b.jpg"},
      {"camera turns the name round", &Inputs::camera, "\xe2\x80\xae" "gpj.exe", "[C]", "gpj.exe.jpg"},
      {"barcode hides characters", &Inputs::barcode, "A\xe2\x80\x8b" "B\xef\xbb\xbf" "C\xe2\x81\xa6", "[Z]", "ABC.jpg"},
      {"node name with C1 and separators", &Inputs::application, "N\xc2\x85" "1\xe2\x80\xa9", "[A]", "N1.jpg"},
  };
  for (const Case& c : cases) {
    Inputs in;
    in.*c.field = c.value;
    EXPECT_EQ(expand(c.expression, in), c.expected) << c.what;
  }
}

// Inserted texts are cleaned one by one, and then the folder components
// they end up in: side by side or empty they must not make "..", a leading
// '/' or an empty folder. What the expression itself writes stays.
TEST_F(FilenameExpression, ComponentsMadeByTagsNeverClimbOrStartAtTheRoot) {
  struct Case {
    const char* expression;
    const char* camera;
    const char* barcode;
    const char* expected;
  } cases[] = {
      {"[C][Z]/x", ".", ".", "x.jpg"},
      {"[C]/[Z]/x", ".", ".", "x.jpg"},
      {"[C].[Z]/x", ".", "", "x.jpg"},
      {"[Z]/x", ".", "", "x.jpg"},  // an empty tag adds nothing, not an empty folder
      {"a/[Z]/b", "Cam", "", "a/b.jpg"},
      {"[S]/[Z]", "Cam", "", "12.jpg"},
      {"[C]/[Z]", "", "", ".jpg"},
      {"[Z][C]/ORB_[S]", "", "", "ORB_12.jpg"},
      {"[Z]x/[S]", "Cam", "", "x/12.jpg"},
      {"[C]/[Z]/[S]", "Cam", "B.1", "Cam/B.1/12.jpg"},
      {"[C]..[Z]/x", "a", "b", "a..b/x.jpg"},  // a name with dots in it is no climb
      // The expression's own components are left for the save to judge.
      {"/x", "Cam", "", "/x.jpg"},
      {"../[S]", "Cam", "", "../12.jpg"},
      {"a//b", "Cam", "", "a//b.jpg"},
  };
  for (const Case& c : cases) {
    Inputs in;
    in.camera = c.camera;
    in.barcode = c.barcode;
    EXPECT_EQ(expand(c.expression, in), c.expected)
        << c.expression << " camera '" << c.camera << "' barcode '" << c.barcode << "'";
  }
}

TEST_F(FilenameExpression, FailsCleanlyWhenMemoryRunsOut) {
  Inputs in;
  heap_fail_next(1);
  EXPECT_EQ(expand("ORB_[S]", in), "<failed>");
  heap_fail_next(0);
}

namespace {

// A photo folder of the test's own under the test temp directory.
class PhotoFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = fs::path(::testing::TempDir()) /
            ("fnexpr_" + std::string(info->name()) + "_" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "photos");
    folder_ = fs::weakly_canonical(root_ / "photos").string();
    ASSERT_TRUE(log_open());
    log_set_sink(LogCapture::sink, &log_);
    log_.text.clear();
  }
  void TearDown() override {
    log_set_sink(nullptr, nullptr);
    log_close();
    fs::remove_all(root_);
  }
  void touch(const std::string& relative, const std::string& bytes = "x") {
    fs::path p = fs::path(folder_) / relative;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }

  struct Joined {
    bool ok;
    std::string name;
    std::string full;
  };
  // The path record starts as "/kept" so a refusal can be seen to leave it alone.
  static Joined join_in(const std::string& folder, const std::string& name, const std::string& extension,
                        bool make_unique) {
    string_t n;
    string_init(&n);
    string_assign(&n, view(name));
    filename_t path;
    filename_init(&path);
    string_assign(&path.full, strview_make("/kept"));
    Joined r;
    r.ok = filename_join_unique(view(folder), view(extension), make_unique, &n, &path);
    r.name = str(n);
    r.full = str(path.full);
    string_free(&n);
    filename_free(&path);
    return r;
  }
  Joined join(const std::string& name, const std::string& extension, bool make_unique) {
    return join_in(folder_, name, extension, make_unique);
  }

  fs::path root_;
  std::string folder_;
  LogCapture log_;
};

}  // namespace

TEST_F(PhotoFolder, JoinUniqueSkipsNamesHeldByFilesAndFolders) {
  touch("ORB_5.jpg");
  touch("ORB_5_1.jpg");
  fs::create_directories(fs::path(folder_) / "ORB_6.jpg");
  touch("day/ORB_7.jpg");
  struct Case {
    const char* name;
    const char* extension;
    bool make_unique;
    const char* expected;
  } cases[] = {
      {"ORB_5.jpg", "", true, "ORB_5_2.jpg"},
      {"ORB_5.jpg", ".jpg", true, "ORB_5_2.jpg"},
      {"ORB_5.jpg", "", false, "ORB_5.jpg"},  // make-unique off: the caller overwrites on purpose
      {"ORB_6.jpg", "", true, "ORB_6_1.jpg"},  // a folder holds its name too
      {"ORB_9.jpg", "", true, "ORB_9.jpg"},
      {"ORB_9", ".cr2", true, "ORB_9.cr2"},
      {"ORB_9.jpg", "cr2", true, "ORB_9.cr2"},
      {"day/ORB_7.jpg", "", true, "day/ORB_7_1.jpg"},
      {"day/./x/../ORB_8.jpg", "", true, "day/ORB_8.jpg"},
      {"new/sub/ORB_1.jpg", "", true, "new/sub/ORB_1.jpg"},
  };
  for (const Case& c : cases) {
    Joined r = join(c.name, c.extension, c.make_unique);
    EXPECT_TRUE(r.ok) << c.name;
    EXPECT_EQ(r.name, c.expected) << c.name;
    EXPECT_EQ(r.full, folder_ + "/" + c.expected) << c.name;
  }
  // Picking a name creates nothing: the save does that.
  EXPECT_FALSE(fs::exists(fs::path(folder_) / "ORB_5_2.jpg"));
  EXPECT_FALSE(fs::exists(fs::path(folder_) / "new"));
}

TEST_F(PhotoFolder, JoinUniqueRefusesNamesOutsideTheFolder) {
  fs::create_directories(root_ / "elsewhere");
  fs::create_symlink(root_ / "elsewhere", fs::path(folder_) / "link");
  const char* names[] = {"../x.jpg", "a/../../x.jpg", "..", "", "a/..", "link/x.jpg", "../photos2/x.jpg"};
  for (const char* name : names) {
    Joined r = join(name, "", true);
    EXPECT_FALSE(r.ok) << name;
    EXPECT_EQ(r.name, name) << "the name is left as it was";
    EXPECT_EQ(r.full, "/kept") << name;
  }
  EXPECT_NE(log_.text.find("Photo file name outside the photo folder: ../x.jpg"), std::string::npos) << log_.text;
  EXPECT_FALSE(join_in("", "x.jpg", "", true).ok) << "no folder is no licence to write at the root";
  // An absolute name either lands inside the folder or is refused, never outside.
  Joined r = join("/etc/x.jpg", "", true);
  if (r.ok) {
    EXPECT_TRUE(filename_is_under(view(folder_), view(r.full))) << r.full;
  }
}

TEST_F(PhotoFolder, IsUnderComparesNormalisedPaths) {
  fs::create_directories(root_ / "elsewhere");
  fs::create_symlink(root_ / "elsewhere", fs::path(folder_) / "link");
  const std::string f = folder_;
  struct Case {
    std::string folder;
    std::string path;
    bool under;
  } cases[] = {
      {f, f + "/a.jpg", true},
      {f, f + "/a/b/c.jpg", true},
      {f, f + "/./a.jpg", true},
      {f, f + "/a/../b.jpg", true},
      {f + "/", f + "/a.jpg", true},
      {f + "/sub/..", f + "/a.jpg", true},
      {"/", "/a.jpg", true},
      {f, f, false},
      {f, f + "/", false},
      {f, f + "/..", false},
      {f, f + "/../x.jpg", false},
      {f, f + "2/a.jpg", false},
      {f, f + "/../photos2/a.jpg", false},
      {f, f + "/link/a.jpg", false},
      {f, root_.string() + "/a.jpg", false},
      {"", "/a.jpg", false},
      {f, "", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(filename_is_under(view(c.folder), view(c.path)), c.under) << c.folder << " : " << c.path;
}

TEST(FilenameBase, DropsFolderAndExtension) {
  struct Case {
    const char* path;
    const char* base;
  } cases[] = {
      {"/dcim/100canon/IMG_0001.CR2", "IMG_0001"},
      {"IMG_0001.CR2", "IMG_0001"},
      {"archive.tar.gz", "archive.tar"},
      {"noextension", "noextension"},
      {"/a/../b/c.jpg", "c"},
      {"", ""},
      {"DCIM\\100CANON\\IMG_0002.JPG", "IMG_0002"},
      {"dir/", "dir"},
      {"a/..", ".."},
      {".hidden", ""},
  };
  for (const Case& c : cases) {
    string_t out;
    string_init(&out);
    string_assign(&out, strview_make("stale"));
    filename_get_base(&out, strview_make(c.path));
    EXPECT_EQ(str(out), c.base) << c.path;
    string_free(&out);
  }
}

// A camera-supplied name that happens to match a link on this machine is
// still read as the camera wrote it: [O] inserts the camera's base name.
TEST_F(PhotoFolder, OriginalNameTagIgnoresLinksOnThisMachine) {
  fs::create_directories(root_ / "cwd");
  touch("../elsewhere/SECRET_TARGET.CR2");
  fs::create_symlink(root_ / "elsewhere" / "SECRET_TARGET.CR2", root_ / "cwd" / "IMG_0001.CR2");
  // Relative names resolve against the current folder: make it the one with the link.
  struct CurrentFolder {
    fs::path before = fs::current_path();
    explicit CurrentFolder(const fs::path& p) { fs::current_path(p); }
    ~CurrentFolder() { fs::current_path(before); }
  } here(root_ / "cwd");
  string_t base;
  string_init(&base);
  filename_get_base(&base, strview_make("IMG_0001.CR2"));
  std::string got = str(base);
  string_free(&base);
  string_t out;
  string_init(&out);
  EXPECT_TRUE(filename_expression_expand(&out, strview_make("[O]"), strview_empty, strview_empty, strview_empty,
                                         strview_empty, strview_make("IMG_0001.CR2"), strview_make(".CR2"), 0, 1, 1));
  std::string expanded = str(out);
  string_free(&out);
  EXPECT_EQ(got, "IMG_0001");
  EXPECT_EQ(expanded, "IMG_0001.CR2");
}

TEST_F(PhotoFolder, Sha1OfPhotoFileAndData) {
  const std::string abc = "a9993e364706816aba3e25717850c26c9cd0d89d";
  string_t out;
  string_init(&out);
  EXPECT_TRUE(photo_compute_sha1_data(&out, strview_make("P1"), "abc", 3));
  EXPECT_EQ(str(out), abc);
  EXPECT_NE(log_.text.find("Computed SHA1 for photo: P1 - " + abc), std::string::npos) << log_.text;
  EXPECT_TRUE(photo_compute_sha1_data(&out, strview_make("P0"), nullptr, 0));
  EXPECT_EQ(str(out), "da39a3ee5e6b4b0d3255bfef95601890afd80709");

  touch("abc.jpg", "abc");
  EXPECT_TRUE(photo_compute_sha1_file(&out, strview_make("P2"), view(folder_ + "/abc.jpg")));
  EXPECT_EQ(str(out), abc);

  // Larger than any read chunk, and not a multiple of one: the streamed
  // digest must equal the digest of the whole bytes.
  std::string big(3 * 1024 * 1024 + 7, '\0');
  for (size_t i = 0; i < big.size(); i++) big[i] = (char)(i * 131 + (i >> 12));
  touch("big.cr2", big);
  string_t whole;
  string_init(&whole);
  sha1_hex(&whole, big.data(), big.size());
  EXPECT_TRUE(photo_compute_sha1_file(&out, strview_make("P3"), view(folder_ + "/big.cr2")));
  EXPECT_EQ(str(out), str(whole));
  string_free(&whole);
  string_free(&out);
}

TEST_F(PhotoFolder, Sha1FailuresGiveNoDigestAndSayWhy) {
  touch("empty.jpg", "");
  fs::create_directories(fs::path(folder_) / "dir.jpg");
  struct Case {
    const char* file;
    const char* reason;
  } cases[] = {
      {"empty.jpg", "File is zero sized"},
      {"missing.jpg", "File does not exist"},
      {"dir.jpg", "File is actually a directory"},
  };
  for (const Case& c : cases) {
    log_.text.clear();
    std::string path = folder_ + "/" + c.file;
    string_t out;
    string_init(&out);
    string_assign(&out, strview_make("stale"));
    EXPECT_FALSE(photo_compute_sha1_file(&out, strview_make("PX"), view(path))) << c.file;
    EXPECT_EQ(out.length, 0u) << c.file;
    string_free(&out);
    size_t a = log_.text.find(std::string(c.reason) + "\n");
    size_t b = log_.text.find("Failed to load file: " + path + "\n");
    size_t d = log_.text.find("Failed to compute SHA1 for photo: PX\n");
    EXPECT_TRUE(a != std::string::npos && b != std::string::npos && d != std::string::npos && a < b && b < d)
        << c.file << "\n" << log_.text;
    EXPECT_EQ(log_.text.find("Computed SHA1"), std::string::npos);
  }
}

// The bytes hashed must be the file's size: a file whose contents differ in
// length from what it reports (here a kernel file that says 4096 and holds a
// few bytes, as a file that shrinks or grows while read would) gives no digest.
TEST_F(PhotoFolder, Sha1OfAFileWhoseSizeChangesIsRefused) {
  const char* path = "/sys/devices/system/cpu/online";
  std::error_code ec;
  if (!fs::exists(path, ec) || fs::file_size(path, ec) == 0) GTEST_SKIP() << "no sysfs";
  uint64_t reported = fs::file_size(path, ec);
  string_t out;
  string_init(&out);
  EXPECT_FALSE(photo_compute_sha1_file(&out, strview_make("PS"), strview_make(path)));
  EXPECT_EQ(out.length, 0u);
  string_free(&out);
  size_t a = log_.text.find("File size read mismatch: ");
  size_t e = log_.text.find("(expected " + std::to_string(reported) + ") - ");
  size_t b = log_.text.find("Failed to load file: " + std::string(path) + "\n");
  size_t d = log_.text.find("Failed to compute SHA1 for photo: PS\n");
  EXPECT_TRUE(a != std::string::npos && e != std::string::npos && b != std::string::npos &&
              d != std::string::npos && a < b && b < d)
      << log_.text;
}
