/*
 * Requests a version text from the configured address, parses it and compares it with the running
 * program's version. startCheck validates the address, records the mode in m_phase and sends the
 * request; handleReply takes the answer, puts the phase back to -1 and turns the result into
 * labels and log lines. The mode has to be set before the request goes out, because handleReply
 * drops a reply that finds the phase at -1. An automatic check shares this path but does not open
 * the window unless a newer version is found.
 */
#include "tethra/ui/dialogs/checkupdatedialog.h"

#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QRegularExpression>

#include <tuple>

#include "common/src/application.h"
#include "ui_checkupdatedialog.h"
#include "tethra/logic/appoptions.h"
#include "vekt/core/log.h"

namespace vekt {

namespace {

QString product_name() {
  const tethra::options_t* o = tethra::app_options();
  return QString::fromUtf8(o ? o->productName.text : PRODUCT_NAME);
}

// toInt reports failure for a number beyond the range of int, such as 99999999999, and
// version_parse then rejects the whole text.
bool parse_number(const QString& digits, int* out) {
  bool ok = false;
  *out = digits.toInt(&ok, 10);
  return ok;
}

}  // namespace

bool version_parse(const QString& text, version_info_t* version) {
  // Tried first because the release pattern also matches the start of a beta text: "v3.26-beta-2"
  // would pass as the release v3.26.
  static const QRegularExpression beta(QStringLiteral("v([0-9]+)\\.([0-9]+)-beta-([0-9]+)"));
  static const QRegularExpression release(QStringLiteral("v([0-9]+)\\.([0-9]+)"));
  // Filled apart from the output, so the caller's version stays untouched when a number fails to
  // parse.
  version_info_t parsed;
  QRegularExpressionMatch match = beta.match(text);
  if (match.hasMatch()) {
    parsed.isBeta = true;
    if (!parse_number(match.captured(3), &parsed.beta)) return false;
  } else {
    match = release.match(text);
    if (!match.hasMatch()) return false;
  }
  if (!parse_number(match.captured(1), &parsed.major) || !parse_number(match.captured(2), &parsed.minor))
    return false;
  *version = parsed;
  return true;
}

bool version_is_newer(const version_info_t& received, const version_info_t& running) {
  // v3.26-beta-2 gives (3, 26, 0, 2) and v3.26 gives (3, 26, 1, 0), so a release counts as newer
  // than its own betas. Equal keys are not newer.
  auto key = [](const version_info_t& v) { return std::make_tuple(v.major, v.minor, v.isBeta ? 0 : 1, v.beta); };
  return key(received) > key(running);
}

CheckUpdateDialog::CheckUpdateDialog(QWidget* parent, const char* running_version)
    : WebDialog(parent, "Check for update", BODY_CAP, true),
      m_ui(new Ui::CheckUpdateDialog),
      m_runningVersion(QString::fromUtf8(running_version ? running_version : "")) {
  m_ui->setupUi(this);
  setControls(m_ui->labelStatusIcon, m_ui->buttonCancel);
  m_ui->labelVersion->setText(m_runningVersion);
  // Plain text, because handleReply puts the server's reply into this label and markup in it must
  // not be rendered.
  m_ui->labelInstructions->setTextFormat(Qt::PlainText);
  m_ui->labelStatusText->setTextFormat(Qt::PlainText);
  QString site = QString::fromUtf8(PRODUCT_WEB_SITE).toHtmlEscaped();
  m_ui->label_5->setText(QStringLiteral("<a href=\"%1\">%1</a>").arg(site));
  if (Application* app = Application::instance()) {
    // Set before the toggled connection below, so that loading the option does not write it back.
    m_ui->checkboxAutoCheck->setChecked(tethra::app_options()->checkForUpdates);
    connect(app, &Application::appStart, this, &CheckUpdateDialog::handleStart);
  }
  connect(m_ui->checkboxAutoCheck, &QCheckBox::toggled, this, &CheckUpdateDialog::handleAutoCheck);
  connect(m_ui->buttonOK, &QPushButton::clicked, this, &CheckUpdateDialog::close);
}

CheckUpdateDialog::~CheckUpdateDialog() { delete m_ui; }

void CheckUpdateDialog::startAutoCheck() { startCheck(false); }

void CheckUpdateDialog::startManualCheck() { startCheck(true); }

void CheckUpdateDialog::startCheck(bool manual) {
  if (isBusy()) return;
  Application* app = Application::instance();
  QNetworkAccessManager* manager = app ? app->networkManager() : nullptr;
  if (!manager) return;
  // The option may have changed since the box was last set; where this flips the box,
  // handleAutoCheck writes the same value back.
  m_ui->checkboxAutoCheck->setChecked(tethra::app_options()->checkForUpdates);

  QUrl url;
  webaddress_t address = web_address_parse(tethra::app_options()->versionFileUrl, &url);
  QString why = web_address_problem(address, "version-file", tethra::app_options()->versionFileUrl);
  if (!why.isEmpty()) {
    web_log_line(LOG_LEVEL_INFO, QStringLiteral("Update check not made: ") + why);
    if (!manual) return;
    showIcon(ICON_EXCLAMATION);
    m_ui->labelStatusText->setText(address == WEB_ADDRESS_NONE ? QStringLiteral("No update address is set")
                                                               : QStringLiteral("The update address is not valid"));
    m_ui->labelInstructions->setText(
        why + QStringLiteral("\nSet it in the options, or look for the latest version of %1 on the website below.")
                  .arg(product_name()));
    show();
    return;
  }

  m_address = web_address_shown(url);
  web_log_line(LOG_LEVEL_INFO, QStringLiteral("Retrieving latest version from: ") + m_address);
  m_phase = manual ? 0 : AUTOMATIC_CHECK;
  if (manual) {
    m_ui->labelInstructions->setText(
        QStringLiteral("The latest version of %1 is always available for download from the website below.")
            .arg(product_name()));
    m_ui->labelStatusText->setText(QStringLiteral("Checking for new version ..."));
    startBusyTimer();
  }
  startRequest(manager->get(QNetworkRequest(url)));
  if (manual) show();
}

void CheckUpdateDialog::handleStart() {
  const tethra::options_t* o = tethra::app_options();
  if (o && o->checkForUpdates) startAutoCheck();
}

void CheckUpdateDialog::handleReply(QNetworkReply* reply) {
  replyresult_t result;
  if (!takeReply(reply, &result) || m_phase == -1) return;
  // Kept before the reset, since the end of this method still has to know whether to open the
  // window.
  int mode = m_phase;
  m_phase = -1;
  replyend_t end = result.end;

  if (end == REPLY_END_CANCELLED) {
    showIcon(ICON_EXCLAMATION);
    m_ui->labelStatusText->setText(QStringLiteral("Update check cancelled"));
    web_log_line(LOG_LEVEL_INFO, QStringLiteral("Update check cancelled"));
    return;
  }

  // Anything but a finished reply without an error leaves the text empty, which does not parse and
  // so leads into the failure branch below.
  QString text =
      end == REPLY_END_FINISHED && result.error == QNetworkReply::NoError ? QString::fromUtf8(result.body) : QString();
  version_info_t running, received;
  bool runningParsed = version_parse(m_runningVersion, &running);
  if (!runningParsed || !version_parse(text, &received)) {
    QString why;
    // The time-out and the size limit are tested before the network error, so that their own
    // wording wins over errorText.
    if (end == REPLY_END_TIMED_OUT)
      why = QStringLiteral("No reply from the server within %1 seconds.").arg(ReplyWatch::TRANSFER_TIMEOUT_S);
    else if (end == REPLY_END_TOO_LARGE)
      why = QStringLiteral("The reply is longer than %1 bytes, so it is no version file.").arg(BODY_CAP);
    else if (result.error != QNetworkReply::NoError)
      why = result.errorText;
    else if (!runningParsed)
      why = QStringLiteral("This program's own version text is not valid.");
    else
      why = QStringLiteral("The reply holds no version text.");
    showFailure(why);
    // The two-argument form fills both places in one pass; with chained calls a percent sequence
    // in the address could be taken for a place marker.
    web_log_line(LOG_LEVEL_WARNING, QStringLiteral("Update check from %1: %2").arg(m_address, why));
    log_text(LOG_LEVEL_ERROR, LOG_CAT_APP, "Failed to check new version");
    return;
  }

  QString trimmed = text.trimmed();
  web_log_line(LOG_LEVEL_INFO, m_address + QStringLiteral(": ") + trimmed);
  if (version_is_newer(received, running)) {
    showIcon(ICON_PRESENT);
    m_ui->labelStatusText->setText(QStringLiteral("A new version is available!"));
    m_ui->labelInstructions->setText(QStringLiteral("The latest version of %1: ").arg(product_name()) + text +
                                     QStringLiteral("\nYou can download this from the website below."));
    web_log_line(LOG_LEVEL_INFO, QStringLiteral("New version of %1: %2").arg(product_name(), trimmed));
    // A manual check has already opened the window in startCheck.
    if (mode == AUTOMATIC_CHECK) show();
  } else {
    showIcon(ICON_TICK);
    m_ui->labelStatusText->setText(QStringLiteral("%1 is up to date").arg(product_name()));
    web_log_line(LOG_LEVEL_INFO, QStringLiteral("%1 is up to date").arg(product_name()));
  }
}

void CheckUpdateDialog::handleAutoCheck(bool isChecked) {
  if (tethra::options_t* o = tethra::app_options()) o->checkForUpdates = isChecked;
}

void CheckUpdateDialog::showFailure(const QString& reason) {
  showIcon(ICON_EXCLAMATION);
  m_ui->labelStatusText->setText(QStringLiteral("Failed to check new version"));
  // arg applies to the literal alone, so a percent sequence in the reason stays as it is.
  m_ui->labelInstructions->setText(
      reason + QStringLiteral("\nYou can manually check for latest version of %1 from the website below.")
                   .arg(product_name()));
}

}  // namespace vekt
