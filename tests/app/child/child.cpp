// The program the application tests start as a separate process: the
// process entry with a test application, instances that hold the
// single-instance lock, and a crash with the crash hook installed.
//
//   app_child main [arguments...]   application_main with ChildApp
//   app_child instance-first        holds the lock, serves, waits to be raised
//   app_child instance-hold         holds the lock and never answers
//   app_child crash <folder>        log file and crash hook in <folder>, then a crash
//   app_child rotate <folder> <MiB> the log opened in <folder> with the address
//                                   space held to what it uses and <MiB> more

#include <QApplication>
#include <QPlainTextEdit>
#include <QTimer>
#include <QWidget>

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/src/appentry.h"
#include "common/src/application.h"
#include "common/src/applog.h"
#include "common/src/crashhook.h"
#include "common/src/product.h"
#include "tethra/logic/appoptions.h"
#include "tethra/logic/arguments.h"
#include "tethra/ui/dialogs/errordialog.h"
#include "vekt/core/log.h"
#include "vekt/core/path.h"

namespace {

// How long an instance lives when nobody ends it.
constexpr int kOrphanLifetimeMs = 600000;

bool env_set(const char* name) {
  const char* value = std::getenv(name);
  return value && *value && std::strcmp(value, "0") != 0;
}

// What a test application does with the product's part of the start: the
// command line first, then the base, as the product does.
class ChildApp : public vekt::Application {
 public:
  ChildApp(int& argc, char** argv)
      : vekt::Application(argc, argv, std::make_unique<vekt::tethra::ProductOptions>()) {
    setErrorDialog(&vekt::ErrorDialog::showModal);
    // Modal error dialogs are reported on standard output and closed.
    m_closer.setInterval(50);
    QObject::connect(&m_closer, &QTimer::timeout, [] {
      auto* dialog = qobject_cast<vekt::ErrorDialog*>(QApplication::activeModalWidget());
      if (!dialog) return;
      QString report = dialog->findChild<QPlainTextEdit*>("text")->toPlainText();
      std::printf("dialog: %s\n", dialog->windowTitle().toUtf8().constData());
      std::printf("report: %s\n", report.toUtf8().constData());
      std::fflush(stdout);
      dialog->accept();
    });
    m_closer.start();
  }
  ~ChildApp() override { delete m_arguments; }

  static bool answerBeforeStart(int argc, char** argv, int* exit_code) {
    return vekt::tethra::Arguments::answerBeforeStart(argc, argv, exit_code);
  }

  bool initialise(int argc, char** argv) override {
    m_arguments = new vekt::tethra::Arguments(this);
    if (!m_arguments->parse(argc, argv)) {
      setFailureExitCode(m_arguments->helpShown() ? 0 : 1);
      return false;
    }
    return vekt::Application::initialise(argc, argv);
  }

  bool start() override {
    std::printf("started disableCameras=%d autoScript=%s\n", m_arguments->disableCameras() ? 1 : 0,
                m_arguments->autoScript().toUtf8().constData());
    std::fflush(stdout);
    if (env_set("CHILD_START_FAIL")) {
      vekt::log_text(vekt::LOG_LEVEL_ERROR, vekt::LOG_CAT_APP, "Failed to create application window");
      return false;
    }
    int code = env_set("CHILD_EXIT_CODE") ? std::atoi(std::getenv("CHILD_EXIT_CODE")) : 0;
    QTimer::singleShot(0, this, [code] { QCoreApplication::exit(code); });
    return true;
  }

 private:
  vekt::tethra::Arguments* m_arguments = nullptr;
  QTimer m_closer;
};

int run_main(int argc, char** argv) {
  // The application sees the program name and the arguments after the mode.
  std::vector<char*> args;
  args.push_back(argv[0]);
  for (int i = 2; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  return vekt::application_main<ChildApp>((int)args.size() - 1, args.data());
}

int run_instance_first(int argc, char** argv) {
  if (vekt::application_check_single_instance() != vekt::SINGLEINSTANCE_FIRST) return 2;
  QApplication app(argc, argv);
  vekt::application_serve_single_instance();
  QWidget window;
  window.setWindowTitle(QString::fromUtf8(vekt::PRODUCT_NAME));
  window.showMinimized();
  std::printf("ready minimised=%d\n", window.isMinimized() ? 1 : 0);
  std::fflush(stdout);
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&window] {
    if (window.isMinimized()) return;
    std::printf("raised\n");
    std::fflush(stdout);
    QCoreApplication::exit(0);
  });
  poll.start(20);
  // Only for a test that died without ending it: ctest gives up on a test
  // long before this.
  QTimer::singleShot(kOrphanLifetimeMs, [] { QCoreApplication::exit(3); });
  return app.exec();
}

int run_instance_hold() {
  if (vekt::application_check_single_instance() != vekt::SINGLEINSTANCE_FIRST) return 2;
  std::printf("ready\n");
  std::fflush(stdout);
  // Holds the lock until the test kills it (or the orphan's end).
  std::this_thread::sleep_for(std::chrono::milliseconds(kOrphanLifetimeMs));
  return 0;
}

// The log and the previous log in `folder`, as the application names them.
void log_files(const std::string& folder, vekt::filename_t* log_file, vekt::filename_t* previous) {
  vekt::filename_init(log_file);
  vekt::filename_init(previous);
  vekt::filename_join(log_file, vekt::strview_make(folder.c_str()), vekt::strview_make("tethra3_log.txt"));
  vekt::filename_join(previous, vekt::strview_make(folder.c_str()), vekt::strview_make("tethra3_prevlog.txt"));
}

int run_crash(int argc, char** argv) {
  if (argc < 3) return 2;
  // The crash is the test's own: no core file.
  struct rlimit none = {0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
  std::string folder = argv[2];
  vekt::filename_t log_file, previous;
  log_files(folder, &log_file, &previous);
  vekt::crash_reporter_create(vekt::PRODUCT_CRASH_DATABASE, vekt::PRODUCT_APPLICATION, vekt::PRODUCT_VERSION,
                              vekt::PRODUCT_IDENTIFIER, log_file.full.text);
  vekt::log_open();
  auto* log = new vekt::Log(nullptr, vekt::strview_make(folder.c_str()), log_file, previous);
  (void)log;
  vekt::log_text(vekt::LOG_LEVEL_INFO, vekt::LOG_CAT_APP, "The last line before the crash");
  if (argc > 3 && std::strcmp(argv[3], "abort") == 0) std::abort();
  volatile int* nowhere = nullptr;
  *nowhere = 1;
  return 0;
}

// The log's rotation of an old log much larger than the memory left to the
// process. Prints "skipped" where a sanitizer reserves the address space.
int run_rotate(int argc, char** argv) {
  if (argc < 4) return 2;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  std::printf("skipped\n");
  return 0;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  std::printf("skipped\n");
  return 0;
#endif
#endif
  std::string folder = argv[2];
  vekt::filename_t log_file, previous;
  log_files(folder, &log_file, &previous);
  vekt::log_open();
  unsigned long pages = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%lu", &pages) != 1) pages = 0;
    std::fclose(statm);
  }
  if (pages == 0) return 3;
  const rlim_t limit = (rlim_t)pages * (rlim_t)::sysconf(_SC_PAGESIZE) + (rlim_t)std::atoi(argv[3]) * 1048576;
  struct rlimit held = {limit, limit};
  if (::setrlimit(RLIMIT_AS, &held) != 0) return 4;
  auto* log = new vekt::Log(nullptr, vekt::strview_make(folder.c_str()), log_file, previous);
  delete log;
  vekt::log_close();
  std::printf("rotated\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string mode = argv[1];
  if (mode == "main") return run_main(argc, argv);
  if (mode == "instance-first") return run_instance_first(argc, argv);
  if (mode == "instance-hold") return run_instance_hold();
  if (mode == "crash") return run_crash(argc, argv);
  if (mode == "rotate") return run_rotate(argc, argv);
  return 2;
}
