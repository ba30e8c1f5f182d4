#pragma once
// The process's front door, shared by every program built on Application:
// one instance per user, Qt's plug-in path, then the application object on
// main's stack, initialised and run.

#include "common/src/qtconvert.h"
#include "common/src/singleinstance.h"

namespace vekt {

// Exit codes: 0 when the running instance took over; 1 when it holds the
// lock but does not answer; the application's failure code when initialise
// fails (0 after help, else 1); otherwise the result of run.
template <typename App>
int application_main(int argc, char** argv) {
  switch (application_check_single_instance()) {
    case SINGLEINSTANCE_HANDED_OVER: return 0;
    case SINGLEINSTANCE_UNREACHABLE: return 1;
    case SINGLEINSTANCE_FIRST: break;
  }
  qt_set_library_paths();
  App app(argc, argv);
  if (!app.initialise(argc, argv)) return app.failureExitCode();
  application_serve_single_instance();
  return app.run();
}

}  // namespace vekt
