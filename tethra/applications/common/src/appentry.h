#pragma once
// The process's front door, shared by every program built on Application:
// the answers the command line asks for (help, the version), one instance
// per user, Qt's plug-in path, then the application object on main's
// stack, initialised and run.

#include "common/src/qtconvert.h"
#include "common/src/singleinstance.h"

namespace vekt {

// While the application object is made, Qt opens the window system and, when
// it cannot (no display: over SSH, in a service), ends the process with
// abort(). Between these two calls that ends instead with Qt's words, a line
// that says what to do, and exit code 1.
void application_guard_platform_start(const char* program);
void application_end_platform_guard();

// Exit codes: 0 after help or the version, 1 after a command-line error,
// both before anything else starts (App::answerBeforeStart); 0 when the
// running instance took over; 1 when it holds the lock but does not answer;
// 1 when there is no window system; the application's failure code when
// initialise fails; otherwise the result of run.
template <typename App>
int application_main(int argc, char** argv) {
  int answered = 0;
  if (App::answerBeforeStart(argc, argv, &answered)) return answered;
  switch (application_check_single_instance()) {
    case SINGLEINSTANCE_HANDED_OVER: return 0;
    case SINGLEINSTANCE_UNREACHABLE: return 1;
    case SINGLEINSTANCE_FIRST: break;
  }
  qt_set_library_paths();
  application_guard_platform_start(argc > 0 ? argv[0] : nullptr);
  App app(argc, argv);
  application_end_platform_guard();
  if (!app.initialise(argc, argv)) return app.failureExitCode();
  application_serve_single_instance();
  return app.run();
}

}  // namespace vekt
