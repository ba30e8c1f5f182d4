#pragma once
// The process object: a QApplication that owns the data folder and the files
// kept there, the options, the log, the icon set, the one network access
// manager and the 30 ms tick of the GUI thread. The product's class derives
// from it, gives it its options record and fills in the three steps
// initialise, shutdown and start; the rest of the program reaches the one
// instance through instance().

#include <QApplication>
#include <QTimer>

#include <cstdint>
#include <memory>

#include "common/src/iconset.h"
#include "common/src/quitsignals.h"
#include "vekt/core/object.h"
#include "vekt/core/path.h"
#include "vekt/core/string.h"

class QNetworkAccessManager;

namespace vekt {

class Log;

// The options record as the application object runs it; the product fills
// it in with its own. Its life follows the application's: made live again
// after a release, its defaults and then its file at initialise, saved and
// released at shutdown, its change-counter pair read on every tick.
class ApplicationOptions {
 public:
  virtual ~ApplicationOptions();
  // Set by init, cleared by release.
  virtual bool live() const = 0;
  virtual void init() = 0;
  virtual void setDefaults(strview_t dataFolder) = 0;
  virtual bool load(const filename_t& file) = 0;
  // Nothing once released, or for an empty name.
  virtual bool save(const filename_t& file) = 0;
  virtual void release() = 0;
  // {instance id, change count}: a writer that others must hear of raises it.
  virtual changecounter_t changes() const = 0;
  // The version that ran last, and the starts until feedback is asked for:
  // what initialise's upgrade note rewrites.
  virtual string_t* lastVersion() = 0;
  virtual void setFeedbackCounter(int32_t count) = 0;
};

class Application : public QApplication {
  Q_OBJECT

 public:
  static constexpr int TICK_MS = 30;

  // Owns the options record; null for a program without options.
  Application(int& argc, char** argv, std::unique_ptr<ApplicationOptions> options);
  ~Application() override;

  // The running application, or null when the Qt application is not one.
  static Application* instance();
  // Before any application object exists (application_main): a product
  // whose command line can end the start there says so and gives the exit
  // code; the base has no command line.
  static bool answerBeforeStart(int argc, char** argv, int* exit_code) { return false; }

  bool eventFilter(QObject* object, QEvent* event) override;

  // Opens the string ids, makes the data folder and its file names, the
  // crash reporter, the log, the options (defaults, then the file), the
  // style, the network manager and the message systems of the GUI thread.
  virtual bool initialise(int argc, char** argv);
  // Releases in a fixed order whatever is still held; runs again from the
  // destructors and then finds everything released.
  virtual void shutdown();
  // The product's objects; the base has none.
  virtual bool start();

  // Palette, icons, start, then the event loop with the tick. The result of
  // the event loop, or 1 when start failed (after the error dialog). From
  // here on SIGTERM, SIGINT and SIGHUP end the program as closing its
  // windows does (handleQuitSignal); a second one ends it at once.
  int run();
  // Flushes the log, then shows the error dialog with the whole log, modally:
  // the one the program's user interface installed, so that the shell links
  // no window of its own. Without one (a program with no windows), standard
  // error names the log.
  void showErrorDialog();
  static void setErrorDialog(void (*showModal)());

  // The process's exit code when initialise returned false: 1, or 0 when
  // the product asked for it (help shown).
  int failureExitCode() const { return m_failureExitCode; }
  void setFailureExitCode(int code) { m_failureExitCode = code; }

  const string_t& dataFolder() const { return m_dataFolder; }
  const filename_t& logFile() const { return m_logFile; }
  const filename_t& previousLogFile() const { return m_previousLogFile; }
  const filename_t& optionsFile() const { return m_optionsFile; }
  ApplicationOptions* options() const { return m_options.get(); }
  Log* log() const { return m_log; }
  iconset_t& iconSet() { return m_iconSet; }
  QNetworkAccessManager* networkManager() const { return m_networkManager; }

 signals:
  void appStart();
  void appStop();
  void tickBegin();
  void tick();
  void tickEnd();
  void optionsChanged();

 public slots:
  void handleLocateLog();
  void handleQuit();
  // A signal that asks the program to end: every window is closed as the
  // user closes it, and the event loop ends, so shutdown saves as it does
  // after the window's close. Nothing once shutdown has begun.
  void handleQuitSignal(int signo);
  // One tick: tickBegin, optionsChanged when the options' pair changed, the
  // GUI thread's messages, tick, tickEnd.
  void handleUpdate();

 private:
  string_t m_dataFolder;
  filename_t m_logFile;
  filename_t m_previousLogFile;
  filename_t m_optionsFile;
  std::unique_ptr<ApplicationOptions> m_options;
  Log* m_log = nullptr;
  iconset_t m_iconSet;
  QNetworkAccessManager* m_networkManager = nullptr;
  changecounter_t m_seenChanges;  // {0, 0} at first, so the first tick reports the options
  QTimer m_tickTimer;
  QuitSignals m_quitSignals;

  // What initialise opened, so that shutdown closes each once.
  bool m_stringIdsOpen = false;
  bool m_logOpen = false;
  bool m_messagesOpen = false;
  bool m_started = false;
  bool m_quitting = false;  // handleQuit ran: shutdown is under way or done
  int m_failureExitCode = 1;
};

}  // namespace vekt
