/*
 * Keeps a single application object alive across tests and drives it through one or more runs.
 * SetUp gives it a new home and starts a timer that dismisses modal dialogs, so that they do not
 * hold up a run; runProgram then initialises the program, adjusts its options and calls the test's
 * body inside the event loop. TearDown stops the timer before shutting the application down, and a
 * global environment deletes the object after the last test.
 */
#include "program_fixture.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QInputDialog>
#include <QMessageBox>

#include <cstdlib>
#include <filesystem>

#include "common/src/application.h"
#include "support/wait.h"
#include "tethra/logic/appoptions.h"
#include "tethra/logic/options.h"
#include "tethra/ui/dialogs/errordialog.h"
#include "vekt/core/string.h"

namespace program_test {

namespace {

vekt::tethra::Tethra* g_program = nullptr;
// Qt keeps referring to argc and argv after construction, so both have static storage.
int g_argc = 1;
char g_name[] = "tethra";
char* g_argv[] = {g_name, nullptr};

class ProgramEnvironment : public ::testing::Environment {
 public:
  void TearDown() override {
    delete g_program;
    g_program = nullptr;
  }
};

// The comma expression registers the environment during static initialisation and yields true;
// googletest owns the object.
const bool g_registered = (::testing::AddGlobalTestEnvironment(new ProgramEnvironment), true);

}  // namespace

vekt::tethra::Tethra& program() {
  if (!g_program) {
    // Qt picks its platform at construction, so this comes first; a value already set stays.
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    g_program = new vekt::tethra::Tethra(g_argc, g_argv);
  }
  return *g_program;
}

void ProgramTest::SetUp() {
  app = &program();
  // Qt keeps the settings folder it first found; this test's home has its own.
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(home.path() + "/.config"));
  photoFolder = home.path() + "/photos";
  std::filesystem::create_directories(photoFolder);
  eds_sim_reset();
  m_closer.setInterval(20);
  QObject::connect(&m_closer, &QTimer::timeout, [this] {
    QWidget* modal = QApplication::activeModalWidget();
    auto* error = qobject_cast<vekt::ErrorDialog*>(modal);
    auto* box = qobject_cast<QMessageBox*>(modal);
    auto* input = qobject_cast<QInputDialog*>(modal);
    if ((error || box || input) && beforeClose) beforeClose(modal);
    if (error) {
      ++errorDialogs;
      error->accept();
    } else if (box) {
      // Offscreen runs have no OpenGL: the display's window-modal box says
      // so and would hold the keyboard away from the main window.
      messageBoxes.push_back(box->text().toStdString());
      box->accept();
    } else if (input) {
      input->reject();
    }
  });
  m_closer.start();
}

void ProgramTest::TearDown() {
  m_closer.stop();
  app->shutdown();
  vekt::tethra::tethra_fail_start_step(-1);
  eds_sim_reset();
  ::unsetenv("TETHRA_SIMULATED_EOS");
}

int ProgramTest::runProgram(const std::vector<std::string>& args, const std::function<void()>& body) {
  std::vector<std::string> text = args;
  std::vector<char*> argv;
  for (std::string& a : text) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (!app->initialise((int)text.size(), argv.data())) return app->failureExitCode();
  vekt::tethra::options_t& o = *vekt::tethra::app_options();
  vekt::string_assign_cstr(&o.photoPath, photoFolder.c_str());
  o.checkForUpdates = false;
  // Last, so that a test can override the settings above.
  if (configure) configure(o);

  // Once started: the body inside the event loop, then quit.
  QMetaObject::Connection started = QObject::connect(app, &vekt::Application::appStart, [&body] {
    // The zero timer fires only once the event loop turns; quitting before that would have no
    // effect.
    QTimer::singleShot(0, [&body] {
      body();
      QCoreApplication::quit();
    });
  });
  int code = app->run();
  // The application outlives this call, and a later start would otherwise use a dangling reference
  // to body.
  QObject::disconnect(started);
  return code;
}

bool ProgramTest::waitUntil(const std::function<bool()>& done) {
  return vekt_test::wait_for(done, [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 10); },
                             std::chrono::milliseconds(2));
}

}  // namespace program_test
