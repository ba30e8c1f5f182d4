/*
 * Reads the command line into a few fields and produces the help, version and error texts. The
 * same parser serves two passes: answerBeforeStart runs it on a throwaway object that holds its
 * text back, and a normal parse prints directly. All output goes through say, which chooses
 * between the two.
 */
#include "tethra/logic/arguments.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/src/product.h"
#include "common/src/qtconvert.h"

namespace vekt {
namespace tethra {

Arguments::Arguments(QObject* parent) : QObject(parent) {
  filename_init(&m_autoScript);
  string_init(&m_processName);
  string_init(&m_heldText);
}

Arguments::~Arguments() {
  filename_free(&m_autoScript);
  string_free(&m_processName);
  string_free(&m_heldText);
}

bool Arguments::answerBeforeStart(int argc, char** argv, int* exit_code) {
  Arguments arguments(nullptr);
  // Must be set before parse, or text would be printed even when the start goes on.
  arguments.m_held = true;
  // Held text is dropped here, so the complaint about an unknown parameter is not printed twice,
  // once now and again by the later parse.
  if (arguments.parse(argc, argv)) return false;
  if (arguments.m_heldText.text) std::fputs(arguments.m_heldText.text, stdout);
  std::fflush(stdout);
  if (exit_code) *exit_code = arguments.helpShown() ? 0 : 1;
  return true;
}

void Arguments::say(const char* format, ...) {
  va_list args;
  va_start(args, format);
  if (m_held) {
    // Appends, since one run may say several things, such as an error followed by the usage lines.
    string_append_vformat(&m_heldText, format, args);
  } else {
    std::vprintf(format, args);
  }
  va_end(args);
}

QString Arguments::autoScript() const {
  return qstring_from_string(m_autoScript.full);
}

QString Arguments::processName() const { return qstring_from_string(m_processName); }

void Arguments::printUsage() {
  say("Usage: %s [options]\n", m_processName.text);
  say("Options:\n"
      "  -r, --run      Specifies a script file to run immediately\n"
      "  -d, --disable  Disable support for all cameras\n"
      "  -h, --help     Show this help message\n"
      "      --version  Show the version and exit\n");
}

bool Arguments::parse(int argc, char** argv) {
  if (argc <= 0 || !argv) return true;
  // Set before the loop because printUsage shows the name.
  string_assign(&m_processName, strview_make(argv[0]));
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    if (!argument) continue;
    if (std::strcmp(argument, "-r") == 0 || std::strcmp(argument, "--run") == 0) {
      if (i + 1 >= argc || !argv[i + 1]) {
        // Starting without the script the user asked for would look like success.
        say("No value specified for parameter: %s\n", argument);
        printUsage();
        return false;
      }
      // Advancing i consumes the value, so the loop does not then read the script path as a
      // parameter of its own.
      filename_set(&m_autoScript, strview_make(argv[++i]));
    } else if (std::strcmp(argument, "-d") == 0 || std::strcmp(argument, "--disable") == 0) {
      m_disableCameras = true;
    } else if (std::strcmp(argument, "-h") == 0 || std::strcmp(argument, "--help") == 0) {
      printUsage();
      m_helpShown = true;
      return false;
    } else if (std::strcmp(argument, "--version") == 0) {
      say("%s\n", PRODUCT_IDENTIFIER);
      m_helpShown = true;
      return false;
    } else {
      // An unknown parameter is reported but does not stop the start, unlike a missing script.
      say("Unknown parameter: %s\n", argument);
    }
  }
  return true;
}

}  // namespace tethra
}  // namespace vekt
