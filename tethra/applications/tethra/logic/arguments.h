#pragma once
// The command line, read once at start before anything is logged: a script
// to run once the application is up, a switch that starts this run with
// both camera drivers off, help and the version. Usage and errors go to
// standard output.

#include <QObject>
#include <QString>

#include "vekt/core/path.h"
#include "vekt/core/string.h"

namespace vekt {
namespace tethra {

class Arguments : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool disableCameras READ disableCameras)
  Q_PROPERTY(QString autoScript READ autoScript)
  Q_PROPERTY(QString processName READ processName)

 public:
  explicit Arguments(QObject* parent);
  ~Arguments() override;

  // True to go on starting. False after the usage text: for "-h", or after
  // an error (an option without its value), which helpShown tells apart;
  // false too after the version for "--version".
  bool parse(int argc, char** argv);
  // Before the application object exists, so that help and the version
  // need no display: true when the command line ends the start here, after
  // its text is printed, with the process's exit code in *exit_code (0 for
  // help or the version, 1 for an error). False, with nothing printed, when
  // the start goes on: initialise then parses and prints as always.
  static bool answerBeforeStart(int argc, char** argv, int* exit_code);

  bool disableCameras() const { return m_disableCameras; }
  QString autoScript() const;
  QString processName() const;
  // Parsing stopped because help or the version was asked for, not
  // because of an error.
  bool helpShown() const { return m_helpShown; }

 private:
  void printUsage();
  // Standard output, or the held text while held is set.
  void say(const char* format, ...) __attribute__((format(printf, 2, 3)));

  bool m_disableCameras = false;
  filename_t m_autoScript;
  string_t m_processName;
  bool m_helpShown = false;
  bool m_held = false;
  string_t m_heldText;
};

}  // namespace tethra
}  // namespace vekt
