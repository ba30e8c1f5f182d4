#pragma once
// The command line, read once at start before anything is logged: a script
// to run once the application is up, a switch that starts this run with
// both camera drivers off, and help. Usage and errors go to standard output.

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
  // an error (an option without its value), which helpShown tells apart.
  bool parse(int argc, char** argv);

  bool disableCameras() const { return m_disableCameras; }
  QString autoScript() const;
  QString processName() const;
  // Parsing stopped because help was asked for, not because of an error.
  bool helpShown() const { return m_helpShown; }

 private:
  void printUsage() const;

  bool m_disableCameras = false;
  filename_t m_autoScript;
  string_t m_processName;
  bool m_helpShown = false;
};

}  // namespace tethra
}  // namespace vekt
