// The about box: version, title and link, and which picture it shows for
// each kind of productLogo option.

#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>

#include <filesystem>

#include "app/app_fixture.h"
#include "tethra/logic/appoptions.h"
#include "tethra/ui/dialogs/aboutdialog.h"
#include "ui_aboutdialog.h"

namespace {

using namespace vekt;

// Builds a new dialog for each check on top of the application fixture and reads it through the
// widgets that form() hands out. SetUp() fixes the product name before a dialog exists, and
// setLogo() changes the logo option between dialogs, so each box is constructed with its options
// already in place. The logo test first keeps the picture shown for an empty option and then holds
// that image against the cases that should fall back to it.
class AboutTest : public app_test::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    string_assign_cstr(&tethra::app_options()->productName, "Rigmaster");
  }
  void setLogo(const std::string& path) { filename_set(&tethra::app_options()->productLogo, strview_make(path.c_str())); }
};

TEST_F(AboutTest, ShowsVersionTitleAndLink) {
  AboutDialog box(nullptr);
  Ui::AboutDialog* ui = box.form();
  EXPECT_EQ(ui->labelVersion->text().toStdString(), "v3.26");
  EXPECT_EQ(box.windowTitle().toStdString(), "About Rigmaster");
  EXPECT_TRUE(box.isModal());
  // windowFlags() returns the window type together with the hints, so the type bits are masked out
  // before comparing.
  EXPECT_EQ(box.windowFlags() & ~Qt::Dialog, Dialog::FLAGS);
  EXPECT_TRUE(ui->label_5->openExternalLinks());
  EXPECT_NE(ui->label_5->text().indexOf("<a href=\"https://"), -1);
  EXPECT_TRUE(ui->buttonOK->isDefault());
  box.show();
  ui->buttonOK->click();
  EXPECT_FALSE(box.isVisible());
  EXPECT_EQ(box.result(), QDialog::Accepted);
}

TEST_F(AboutTest, ProductLogoReplacesTheBuiltInPictureOnlyWhenItIsAFile) {
  const std::string folder = home.path() + "/logos";
  // A directory with a picture's name: the path exists, yet it is no file, so the built-in picture
  // has to stay.
  std::filesystem::create_directories(folder + "/folder.png");
  // A PNG under another extension: the format comes from the contents.
  QImage red(7, 5, QImage::Format_RGB32);
  red.fill(Qt::red);
  ASSERT_TRUE(red.save(QString::fromStdString(folder + "/logo.dat"), "PNG"));
  // This one is a file but does not decode: the label is then left without a picture, not given
  // the built-in one.
  app_test::write_file(folder + "/broken.png", "not a picture");

  QImage builtIn;
  {
    setLogo("");
    AboutDialog box(nullptr);
    builtIn = box.form()->labelLogo->pixmap(Qt::ReturnByValue).toImage();
    ASSERT_FALSE(builtIn.isNull());  // the resource is there
  }
  enum Shows { BuiltIn, Logo, Nothing };
  struct Case {
    std::string logo;
    Shows shows;
  } cases[] = {
      {"", BuiltIn}, {folder + "/missing.png", BuiltIn}, {folder + "/folder.png", BuiltIn},
      {folder + "/logo.dat", Logo}, {folder + "/broken.png", Nothing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logo);
    setLogo(c.logo);
    AboutDialog box(nullptr);
    // By value, a label without a picture gives a null pixmap, which becomes the null image that
    // the Nothing case expects.
    const QImage image = box.form()->labelLogo->pixmap(Qt::ReturnByValue).toImage();
    switch (c.shows) {
      case BuiltIn: EXPECT_EQ(image, builtIn); break;
      case Logo:
        EXPECT_EQ(image.size(), QSize(7, 5));
        EXPECT_EQ(QColor(image.pixel(3, 2)), QColor(Qt::red));
        break;
      case Nothing: EXPECT_TRUE(image.isNull()); break;
    }
  }
}

}  // namespace
