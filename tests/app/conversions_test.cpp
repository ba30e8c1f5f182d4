/*
 * Checks the conversions from Qt's strings, paths and colours to the vekt types and back, the
 * library paths set for Qt, and the reading of an operating system release text. String and file
 * name records are initialised, filled by a conversion and freed by hand within each test. One
 * string record is filled again and again, so a conversion has to replace the earlier text, not
 * add to it.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>

#include <string>

#include "common/src/osversion.h"
#include "common/src/qtconvert.h"
#include "vekt/core/file.h"

using namespace vekt;

TEST(QtConvert, StringsAndPaths) {
  string_t s;
  string_init(&s);
  string_from_qstring(&s, QString::fromUtf8("Kamera \xC3\xA9t\xC3\xA9"));
  EXPECT_STREQ(s.text, "Kamera \xC3\xA9t\xC3\xA9");
  string_append_qstring(&s, QStringLiteral(" 2"));
  EXPECT_STREQ(s.text, "Kamera \xC3\xA9t\xC3\xA9 2");
  string_from_qstring(&s, QString());
  EXPECT_EQ(s.length, 0u);
  EXPECT_EQ(s.buffer.allocation, nullptr);  // no block kept for the empty text

  string_from_qstring_path(&s, QStringLiteral("/tmp/./a//b/"));
  string_t expected;
  string_init(&expected);
  dir_normalise(&expected, strview_make("/tmp/a/b"));
  EXPECT_STREQ(s.text, expected.text);

  // The extension keeps its dot and its case, and the base stops before that dot.
  filename_t f;
  filename_init(&f);
  filename_set_qstring(&f, QStringLiteral("/tmp/photos/IMG_0001.JPG"));
  EXPECT_STREQ(f.name.text, "IMG_0001.JPG");
  EXPECT_STREQ(f.base.text, "IMG_0001");
  EXPECT_STREQ(f.extension.text, ".JPG");
  filename_set_qstring(&f, QString());
  EXPECT_EQ(f.full.length, 0u);
  filename_free(&f);
  string_free(&s);
  string_free(&expected);
}

TEST(QtConvert, ColoursBothWays) {
  QColor q;
  colour_to_qcolor(&q, colour_t{1, 0.5f, 0, 1});
  EXPECT_TRUE(q.isValid());
  EXPECT_EQ(q.red(), 255);
  // Half of 255 is 127.5, so both 127 and 128 are accepted.
  EXPECT_NEAR(q.green(), 128, 1);
  EXPECT_EQ(q.blue(), 0);
  EXPECT_EQ(q.alpha(), 255);
  colour_t back;
  // QColor holds 16 bits per channel, so a value comes back within about 0.00002, well inside the
  // tolerance.
  colour_from_qcolor(&back, QColor::fromRgbF(0.25, 0.5, 0.75, 0.5));
  EXPECT_NEAR(back.r, 0.25f, 1e-4);
  EXPECT_NEAR(back.g, 0.5f, 1e-4);
  EXPECT_NEAR(back.b, 0.75f, 1e-4);
  EXPECT_NEAR(back.a, 0.5f, 1e-4);
}

TEST(QtConvert, LibraryPathsPutTheExecutableFirstAndKeepQtsPlugins) {
  qt_set_library_paths();
  QStringList paths = QCoreApplication::libraryPaths();
  string_t exe;
  string_init(&exe);
  dir_get_executable(&exe);
  ASSERT_FALSE(paths.isEmpty());
  EXPECT_EQ(paths.first(), QDir(QString::fromUtf8(exe.text)).absolutePath());
  EXPECT_TRUE(paths.contains(QLibraryInfo::location(QLibraryInfo::PluginsPath))) << paths.join(";").toStdString();
  qt_set_library_paths();
  EXPECT_EQ(paths, QCoreApplication::libraryPaths());  // again: nothing doubled
  string_free(&exe);
}

TEST(OsVersion, ReleaseNumbers) {
  struct Case {
    const char* release;
    int major, minor, build;
  } cases[] = {
      {"6.1.0-18-amd64", 6, 1, 0},
      {"5.15.133.1-microsoft-standard-WSL2", 5, 15, 133},
      {"6.7", 6, 7, 0},
      {"11", 11, 0, 0},
      {"", 0, 0, 0},
      {"abc", 0, 0, 0},
      {nullptr, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.release ? c.release : "(null)");
    int major = -1, minor = -1, build = -1;
    platform_parse_release(c.release, &major, &minor, &build);
    EXPECT_EQ(major, c.major);
    EXPECT_EQ(minor, c.minor);
    EXPECT_EQ(build, c.build);
  }
  EXPECT_EQ(platform_windows_major_version(), 0);
}
