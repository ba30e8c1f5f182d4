#include "common/src/appentry.h"

#include <QtGlobal>

#include <cstdio>
#include <cstdlib>

namespace vekt {

namespace {

QtMessageHandler g_previous = nullptr;
const char* g_program = nullptr;

void platform_start_handler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type != QtFatalMsg) {
    if (g_previous) {
      g_previous(type, context, message);
    } else {
      std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    }
    return;
  }
  // Qt's own words name the platform and why it failed; a missing display
  // is the machine's setup, not a crash of the program.
  std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
  std::fprintf(stderr,
               "%s: no window system to show the window on: start it in a desktop session, or with DISPLAY "
               "naming an X display (-h and --version need none)\n",
               g_program && *g_program ? g_program : "tethra");
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(1);
}

}  // namespace

void application_guard_platform_start(const char* program) {
  g_program = program;
  g_previous = qInstallMessageHandler(platform_start_handler);
}

void application_end_platform_guard() {
  qInstallMessageHandler(g_previous);
  g_previous = nullptr;
}

}  // namespace vekt
