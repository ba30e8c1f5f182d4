#pragma once
// Ending the screen saver when a new photo arrives, so the photographer
// sees it. On the desktop this is the session bus's
// org.freedesktop.ScreenSaver; without a session bus nothing is asked and
// nothing is done. Nothing here waits for the bus: a new photo never holds
// up the GUI thread, however slowly the screen saver answers.

#include <QObject>
#include <QString>

#include <functional>

namespace vekt {
namespace tethra {

class ScreenWake {
 public:
  virtual ~ScreenWake();
  // Asks whether the screen saver runs; `answer` hears it on the calling
  // thread, now or once the answer comes (false when that cannot be told).
  // While a question is out no other is asked: the one out brings the wake.
  virtual void askActive(std::function<void(bool active)> answer) = 0;
  // Tells the screen saver that the user is active, which ends it.
  virtual void simulateUserActivity() = 0;
};

// The desktop's screen saver over D-Bus, asked without waiting. A question
// unanswered for CALL_TIMEOUT_MS counts as "not running".
class DesktopScreenWake : public ScreenWake {
 public:
  static constexpr int CALL_TIMEOUT_MS = 5000;
  // `connection`: the name of a bus connection made with
  // QDBusConnection::connectToBus; empty for the session bus.
  explicit DesktopScreenWake(const QString& connection = QString());
  ~DesktopScreenWake() override;
  void askActive(std::function<void(bool active)> answer) override;
  void simulateUserActivity() override;
  bool isAsking() const { return m_asking; }

 private:
  QString m_connection;
  QObject* m_context;  // owns the question out; its answer goes with it
  bool m_asking = false;
};

// The screen wake in use: the desktop's unless a test installed its own.
ScreenWake* screenwake();
// Test seam: null restores the desktop's.
void screenwake_set(ScreenWake* wake);

}  // namespace tethra
}  // namespace vekt
