#include "tethra/logic/arguments.h"

#include <cstring>

#include "common/src/qtconvert.h"
#include "vekt/core/log.h"

namespace vekt {
namespace tethra {

Arguments::Arguments(QObject* parent) : QObject(parent) {
  filename_init(&m_autoScript);
  string_init(&m_processName);
}

Arguments::~Arguments() {
  filename_free(&m_autoScript);
  string_free(&m_processName);
}

QString Arguments::autoScript() const {
  return qstring_from_string(m_autoScript.full);
}

QString Arguments::processName() const { return qstring_from_string(m_processName); }

void Arguments::printUsage() const {
  console_printf("Usage: %s [options]\n", m_processName.text);
  console_printf(
      "Options:\n"
      "  -r, --run      Specifies a script file to run immediately\n"
      "  -d, --disable  Disable support for all cameras\n"
      "  -h, --help     Show this help message\n");
}

bool Arguments::parse(int argc, char** argv) {
  if (argc <= 0 || !argv) return true;
  string_assign(&m_processName, strview_make(argv[0]));
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    if (!argument) continue;
    if (std::strcmp(argument, "-r") == 0 || std::strcmp(argument, "--run") == 0) {
      if (i + 1 >= argc || !argv[i + 1]) {
        // Starting without the script the user asked for would look like success.
        console_printf("No value specified for parameter: %s\n", argument);
        printUsage();
        return false;
      }
      filename_set(&m_autoScript, strview_make(argv[++i]));
    } else if (std::strcmp(argument, "-d") == 0 || std::strcmp(argument, "--disable") == 0) {
      m_disableCameras = true;
    } else if (std::strcmp(argument, "-h") == 0 || std::strcmp(argument, "--help") == 0) {
      printUsage();
      m_helpShown = true;
      return false;
    } else {
      console_printf("Unknown parameter: %s\n", argument);
    }
  }
  return true;
}

}  // namespace tethra
}  // namespace vekt
