/*
 * Builds the box shown on a closing error: a title, links for support and for the latest version,
 * and a text field with the product identifier followed by the log's contents. The log's path
 * comes from the Application instance, which may be absent; the box then still opens, with a note
 * in place of the log and buttonBrowse disabled. showModal runs one such box until it is closed.
 */
#include "tethra/ui/dialogs/errordialog.h"

#include <QPointer>

#include <string>

#include "common/src/application.h"
#include "common/src/product.h"
#include "common/src/qtconvert.h"
#include "common/src/utf8mark.h"
#include "platform/shell/shell.h"
#include "ui_errordialog.h"
#include "vekt/core/file.h"

namespace vekt {

namespace {

// Target and label are escaped, but `before` goes in as it is, so it has to be valid rich text.
// One arg call fills both places, so a "%2" inside the target is not replaced in its turn.
QString link_text(const QString& before, const QString& target, const QString& shown) {
  return before + QStringLiteral("<a href=\"%1\">%2</a>").arg(target.toHtmlEscaped(), shown.toHtmlEscaped());
}

}  // namespace

ErrorDialog::ErrorDialog(QWidget* parent)
    : Dialog(parent, (std::string(PRODUCT_NAME) + " Error").c_str()), m_ui(new Ui::ErrorDialog) {
  m_ui->setupUi(this);
  m_ui->labelTitle->setText(QString::fromUtf8("An error has caused %1 to close").arg(QString::fromUtf8(PRODUCT_NAME)));
  m_ui->label_2->setText(link_text(QCoreApplication::translate("ErrorDialog", "For support with this issue, please contact support at: "),
                                   QStringLiteral("mailto:") + QString::fromUtf8(PRODUCT_SUPPORT_ADDRESS),
                                   QString::fromUtf8(PRODUCT_SUPPORT_ADDRESS)));
  m_ui->label_3->setText(link_text(QCoreApplication::translate("ErrorDialog", "The latest version is available at: "), QString::fromUtf8(PRODUCT_WEB_SITE),
                                   QString::fromUtf8(PRODUCT_WEB_SITE)));

  m_ui->text->setPlainText(QString::fromUtf8(PRODUCT_IDENTIFIER) + QStringLiteral("\n"));
  Application* app = Application::instance();
  const filename_t* log_file = app ? &app->logFile() : nullptr;
  filedata_t data;
  // No instance and a failed load both lead to the other branch, which adds the expected path when
  // there is one.
  if (log_file && file_load_quiet(&data, log_file->full)) {
    m_ui->text->appendPlainText(
        qstring_from_string(utf8_skip_mark(strview_t{static_cast<const char*>(data.buffer.data), data.buffer.length})));
  } else {
    m_ui->buttonBrowse->setEnabled(false);
    m_ui->text->appendPlainText(QStringLiteral("Log file does not exist: "));
    m_ui->text->appendPlainText(log_file ? qstring_from_string(log_file->full) : QString());
  }
  filedata_free(&data);
  connect(m_ui->buttonBrowse, &QPushButton::clicked, this, &ErrorDialog::handleBrowse);
  connect(m_ui->buttonClose, &QPushButton::clicked, this, &QDialog::accept);
}

ErrorDialog::~ErrorDialog() { delete m_ui; }

void ErrorDialog::showModal() {
  // Over the main window once it shows; deleted when closed, as the main
  // window may go while this box's own loop runs.
  QPointer<ErrorDialog> dialog = new ErrorDialog(nullptr);
  // With this attribute set, exec deletes the dialog before it returns, so the pointer is not used
  // afterwards.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->exec();
}

void ErrorDialog::handleBrowse() {
  Application* app = Application::instance();
  if (app) app->handleLocateLog();
}

}  // namespace vekt
