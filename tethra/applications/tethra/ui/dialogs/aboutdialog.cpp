#include "tethra/ui/dialogs/aboutdialog.h"

#include <QImage>
#include <QImageReader>
#include <QPixmap>

#include "common/src/application.h"
#include "common/src/product.h"
#include "common/src/qtconvert.h"
#include "ui_aboutdialog.h"
#include "tethra/logic/appoptions.h"
#include "vekt/core/file.h"

// Resources compiled into a static library are registered only when referenced.
static void init_about_resources() { Q_INIT_RESOURCE(aboutimages); }

namespace vekt {

namespace {

}  // namespace

AboutDialog::AboutDialog(QWidget* parent) : Dialog(parent, ""), m_ui(new Ui::AboutDialog) {
  init_about_resources();
  m_ui->setupUi(this);
  m_ui->labelVersion->setText(QString::fromUtf8(PRODUCT_VERSION));
  m_ui->label_5->setText(QString("<a href=\"%1\">%1</a>").arg(QString::fromUtf8(PRODUCT_WEB_SITE)));

  const tethra::options_t* o = tethra::app_options();
  setWindowTitle(QString("About %1").arg(o ? qstring_from_string(o->productName) : QString()));
  if (o && file_exists(o->productLogo.full)) {
    // The format from the contents; a file that does not decode shows no picture.
    QImageReader reader(qstring_from_string(o->productLogo.full));
    reader.setDecideFormatFromContent(true);
    m_ui->labelLogo->setPixmap(QPixmap::fromImage(reader.read()));
  }
}

AboutDialog::~AboutDialog() { delete m_ui; }

}  // namespace vekt
