#pragma once
// The signals that ask a program to end: SIGTERM (a logout, a service
// stop), SIGINT (Ctrl+C) and SIGHUP (its terminal gone). The handler only
// writes the signal's number into a pipe; a socket notifier on the GUI
// thread reads it in the event loop and says `received`, so the program
// ends there as it does when its window is closed. Once one has arrived, a
// second ends the process at once, by that signal's default action: a
// shutdown that hangs can still be cut short. One set per process.

#include <QObject>

class QSocketNotifier;

namespace vekt {

class QuitSignals : public QObject {
  Q_OBJECT

 public:
  explicit QuitSignals(QObject* parent = nullptr);
  ~QuitSignals() override;
  QuitSignals(const QuitSignals&) = delete;
  QuitSignals& operator=(const QuitSignals&) = delete;

  // The pipe, its notifier and the three handlers; false, logged, when the
  // pipe or a handler cannot be had (the signals keep their default then).
  bool install();
  // The signals' default actions again: from here on any of them ends the
  // process at once. Also at destruction.
  void uninstall();
  // "SIGTERM", "SIGINT" or "SIGHUP"; "signal" for another.
  static const char* name(int signo);

 signals:
  void received(int signo);

 private slots:
  void drain();

 private:
  QSocketNotifier* m_notifier = nullptr;
  bool m_installed = false;
};

}  // namespace vekt
