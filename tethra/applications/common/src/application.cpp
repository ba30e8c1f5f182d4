#include "common/src/application.h"

#include <QComboBox>
#include <QEvent>
#include <QNetworkAccessManager>
#include <QPalette>

#include <cstdio>
#include <new>
#include <utility>

#include "common/src/applog.h"
#include "common/src/crashhook.h"
#include "common/src/product.h"
#include "common/src/stylesheet.h"
#include "platform/shell/shell.h"
#include "vekt/core/file.h"
#include "vekt/core/log.h"
#include "vekt/core/stringid.h"
#include "vekt/msg/hub.h"
#include "vekt/msg/messagequeue.h"

namespace vekt {

namespace {

void (*g_showErrorDialog)() = nullptr;

}  // namespace

ApplicationOptions::~ApplicationOptions() = default;

Application::Application(int& argc, char** argv, std::unique_ptr<ApplicationOptions> options)
    : QApplication(argc, argv), m_options(std::move(options)) {
  string_init(&m_dataFolder);
  filename_init(&m_logFile);
  filename_init(&m_previousLogFile);
  filename_init(&m_optionsFile);
  iconset_init(&m_iconSet);
}

Application::~Application() {
  Application::shutdown();
  // Kept until now: the error dialog after a failed run reads the log by name.
  string_free(&m_dataFolder);
  filename_free(&m_logFile);
  filename_free(&m_previousLogFile);
  filename_free(&m_optionsFile);
}

Application* Application::instance() { return qobject_cast<Application*>(QCoreApplication::instance()); }

bool Application::initialise(int argc, char** argv) {
  // A record released by an earlier shutdown starts again.
  if (m_options && !m_options->live()) m_options->init();
  m_seenChanges = changecounter_t{};
  stringid_open();
  m_stringIdsOpen = true;

  dir_get_appdata(&m_dataFolder);
  dir_append(&m_dataFolder, strview_make(PRODUCT_NAME));
  dir_create(m_dataFolder);
  filename_join(&m_logFile, m_dataFolder, strview_make("tethra3_log.txt"));
  filename_join(&m_previousLogFile, m_dataFolder, strview_make("tethra3_prevlog.txt"));
  filename_join(&m_optionsFile, m_dataFolder, strview_make("tethra3_options.json"));

  crash_reporter_create(PRODUCT_CRASH_DATABASE, PRODUCT_APPLICATION, PRODUCT_VERSION, PRODUCT_IDENTIFIER,
                        m_logFile.full.text);

  setApplicationName(QString::fromUtf8(PRODUCT_APPLICATION));
  setOrganizationName(QString::fromUtf8(PRODUCT_ORGANISATION));
  setOrganizationDomain(QString::fromUtf8(PRODUCT_ORGANISATION_DOMAIN));

  m_logOpen = log_open();
  m_log = new (std::nothrow) Log(this, m_dataFolder, m_logFile, m_previousLogFile);
  if (!m_log) {
    log_text(LOG_LEVEL_ERROR, LOG_CAT_APP, "Failed to create log");
    showErrorDialog();
    return false;
  }

  if (m_options) {
    m_options->setDefaults(m_dataFolder);
    m_options->load(m_optionsFile);
  }

  stylesheet_apply();

  connect(this, &QCoreApplication::aboutToQuit, this, &Application::handleQuit, Qt::UniqueConnection);

  m_networkManager = new (std::nothrow) QNetworkAccessManager();
  if (!m_networkManager) {
    log_text(LOG_LEVEL_ERROR, LOG_CAT_APP, "Failed to create network manager");
    showErrorDialog();
    return false;
  }

  string_t* lastVersion = m_options ? m_options->lastVersion() : nullptr;
  if (lastVersion && !strview_equal(*lastVersion, strview_make(PRODUCT_VERSION))) {
    if (lastVersion->length)
      log_print(LOG_LEVEL_INFO, LOG_CAT_APP, "Detected upgrade from version: %s", lastVersion->text);
    string_assign(lastVersion, strview_make(PRODUCT_VERSION));
    m_options->setFeedbackCounter(8);
  }

  msgdistributor_init();
  initialiseMessageQueues();
  m_messagesOpen = true;
  m_started = true;
  return true;
}

int Application::run() {
  QPalette palette = QApplication::palette();
  palette.setColor(QPalette::Disabled, QPalette::Light, QColor(0, 0, 0, 0));
  palette.setColor(QPalette::All, QPalette::Link, QColor(180, 180, 255));
  palette.setColor(QPalette::All, QPalette::LinkVisited, QColor(180, 180, 255));
  QApplication::setPalette(palette);

  iconset_load(&m_iconSet);

  // Before start: a signal while the windows are made is read once the
  // event loop runs.
  connect(&m_quitSignals, &QuitSignals::received, this, &Application::handleQuitSignal, Qt::UniqueConnection);
  m_quitSignals.install();
  m_quitting = false;

  if (!start()) {
    showErrorDialog();
    return 1;
  }
  emit appStart();

  connect(&m_tickTimer, &QTimer::timeout, this, &Application::handleUpdate, Qt::UniqueConnection);
  // On the application itself: it then sees the events of every object.
  installEventFilter(this);
  m_tickTimer.start(TICK_MS);

  int code = exec();
  // Shut down by now: a signal from here on ends the process at once.
  m_quitSignals.uninstall();
  if (code != 0) showErrorDialog();
  return code;
}

bool Application::start() { return true; }

void Application::shutdown() {
  m_tickTimer.stop();
  if (m_started) {
    m_started = false;
    emit appStop();
  }
  iconset_free(&m_iconSet);
  delete m_networkManager;
  m_networkManager = nullptr;
  if (m_messagesOpen) {
    releaseMessageQueues();
    msgdistributor_close();
    m_messagesOpen = false;
  }
  // Saves nothing once released, so a second shutdown cannot write again.
  if (m_options) {
    m_options->save(m_optionsFile);
    m_options->release();
  }
  delete m_log;
  m_log = nullptr;
  if (m_stringIdsOpen) {
    stringid_report_unfreed();
    stringid_close();
    m_stringIdsOpen = false;
  }
  if (m_logOpen) {
    log_close();
    m_logOpen = false;
  }
  crash_reporter_destroy();
}

void Application::showErrorDialog() {
  if (m_log) m_log->reopen();
  if (g_showErrorDialog) {
    g_showErrorDialog();
    return;
  }
  std::fprintf(stderr, "%s Error: see the log, %s\n", PRODUCT_NAME, m_logFile.full.text);
}

void Application::setErrorDialog(void (*showModal)()) { g_showErrorDialog = showModal; }

bool Application::eventFilter(QObject* object, QEvent* event) {
  // The wheel never changes a combo box's value: scrolling a panel must not
  // send a camera a new setting. The one exception is a box that the user
  // gave the keyboard focus and that the wheel cannot focus by itself.
  if (event->type() == QEvent::Wheel) {
    auto* combo = qobject_cast<QComboBox*>(object);
    if (combo && !(combo->hasFocus() && combo->focusPolicy() != Qt::WheelFocus)) {
      event->ignore();
      return true;
    }
  }
  return QApplication::eventFilter(object, event);
}

void Application::handleLocateLog() { shell_open(m_logFile.directory.text); }

void Application::handleQuit() {
  m_quitting = true;
  if (m_log) m_log->releaseQueue();
  shutdown();
}

void Application::handleQuitSignal(int signo) {
  if (m_quitting) return;
  log_print(LOG_LEVEL_INFO, LOG_CAT_APP, "%s received: closing as when the window is closed",
            QuitSignals::name(signo));
  // Modal boxes and dialogs close too (their own loops end), and what the
  // user was asked is answered as a close answers it.
  closeAllWindows();
  quit();
}

void Application::handleUpdate() {
  emit tickBegin();
  changecounter_t now = m_options ? m_options->changes() : changecounter_t{};
  if (!changecounter_equal(now, m_seenChanges)) {
    m_seenChanges = now;
    emit optionsChanged();
  }
  msg_process(nullptr);
  emit tick();
  emit tickEnd();
}

}  // namespace vekt
