/*
 * Checks the look of the application: the icon set with its cursors, the images the built-in style
 * sheet refers to, and the choice between that sheet and a custom one in the data folder. The icon
 * tests need only the shared application object, while the style sheet test runs on the full
 * fixture with its home folder and log. Pixmaps and style sheets depend on the application, so it
 * has to exist before anything is loaded.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QStyle>

#include <string>

#include "app_fixture.h"
#include "common/src/iconset.h"
#include "common/src/stylesheet.h"

using namespace vekt;
using app_test::AppFixture;

TEST(IconSet, EveryEntryLoadsAndFreesOnce) {
  app_test::test_app();
  iconset_t set;
  iconset_init(&set);
  EXPECT_EQ(set.entries[0].pixmap, nullptr);
  iconset_load(&set);
  for (int i = 0; i < ICONSET_COUNT; ++i) {
    SCOPED_TRACE(iconset_path(i));
    ASSERT_NE(set.entries[i].pixmap, nullptr);
    ASSERT_NE(set.entries[i].icon, nullptr);
    EXPECT_FALSE(set.entries[i].pixmap->isNull());
    EXPECT_FALSE(set.entries[i].icon->isNull());
  }
  ASSERT_NE(set.dragCursor, nullptr);
  ASSERT_NE(set.panCursor, nullptr);
  ASSERT_NE(set.zoomCursor, nullptr);
  EXPECT_FALSE(set.panCursor->pixmap().isNull());
  EXPECT_EQ(set.panCursor->hotSpot(), QPoint(set.panCursor->pixmap().width() / 2, set.panCursor->pixmap().height() / 2));
  // Equal cache keys mean that the cursor shows the same pixmap contents as the icon entry, not a
  // second image loaded for it.
  EXPECT_EQ(set.dragCursor->pixmap().cacheKey(), set.entries[ICON_LAYER_RESIZE].pixmap->cacheKey());
  EXPECT_STREQ(iconset_path(ICON_CAMERA), ":/icons/normal/camera");
  // One past the last entry gives an empty path, not a null pointer.
  EXPECT_STREQ(iconset_path(ICONSET_COUNT), "");
  iconset_free(&set);
  EXPECT_EQ(set.entries[ICON_TICK].pixmap, nullptr);
  EXPECT_EQ(set.zoomCursor, nullptr);
  iconset_free(&set);  // nothing freed twice
}

TEST(IconSet, StyleSheetImagesAreResourcesToo) {
  app_test::test_app();
  iconset_init_resources();
  for (const char* path : {":/icons/shadowless/tick-button.png", ":/icons/shadowless/tick-circle.png",
                           ":/icons/cross-small-white-shadowless-11.png", ":/icons/chevron-small-shadowless-11.png",
                           ":/icons/normal/clipboard-task.png", ":/icons/tethra.png"}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(QImage(QString::fromUtf8(path)).isNull());
  }
  // Every image the built-in sheet names exists.
  std::string sheet = STYLESHEET_BUILTIN;
  // Each step moves past the four characters of "url(" and cuts up to the closing bracket. For
  // "url(:/a.png)" at 0 the bracket is at 11, so 11 - 0 - 4 = 7 characters are taken: ":/a.png".
  for (size_t at = sheet.find("url("); at != std::string::npos; at = sheet.find("url(", at + 4)) {
    std::string path = sheet.substr(at + 4, sheet.find(')', at) - at - 4);
    EXPECT_TRUE(QFile::exists(QString::fromStdString(path))) << path;
  }
}

TEST_F(AppFixture, CustomStyleSheetReplacesTheBuiltInOneUntilRemoved) {
  EXPECT_EQ(qApp->styleSheet(), QString::fromUtf8(STYLESHEET_BUILTIN));
  std::string custom = "QWidget { color: rgb(1, 2, 3); }\n";
  std::string path = home.dataFolder() + "/dark.qss";
  app_test::write_file(path, custom);
  stylesheet_apply();
  EXPECT_EQ(qApp->styleSheet().toStdString(), custom);
  EXPECT_NE(logText().find("Using custom stylesheet: " + path + "\n" + custom), std::string::npos);

  app_test::write_file(path, "");  // an empty file cannot be loaded
  stylesheet_apply();
  EXPECT_EQ(qApp->styleSheet(), QString::fromUtf8(STYLESHEET_BUILTIN));
  // The custom sheet is applied once more first, so that the fallback after the removal is a real
  // change.
  app_test::write_file(path, custom);
  stylesheet_apply();
  std::remove(path.c_str());
  stylesheet_apply();
  EXPECT_EQ(qApp->styleSheet(), QString::fromUtf8(STYLESHEET_BUILTIN));
  QString sheet = qApp->styleSheet();
  qApp->setStyleSheet(QString());  // the sheet's own style stands in front of the base style
  EXPECT_STREQ(QApplication::style()->metaObject()->className(), "QFusionStyle");
  qApp->setStyleSheet(sheet);
}
