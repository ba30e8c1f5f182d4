#pragma once
// Ending the screen saver when a new photo arrives, so the photographer
// sees it. On the desktop this is the session bus's
// org.freedesktop.ScreenSaver; without a session bus nothing is asked and
// nothing is done.

namespace vekt {
namespace tethra {

class ScreenWake {
 public:
  virtual ~ScreenWake();
  // Whether the screen saver runs now; false when that cannot be told.
  virtual bool isScreenSaverActive() = 0;
  // Tells the screen saver that the user is active, which ends it.
  virtual void simulateUserActivity() = 0;
};

// The desktop's screen saver over D-Bus. Each call waits a bounded time
// for the answer, so a screen saver that hangs cannot hold up the tick.
class DesktopScreenWake : public ScreenWake {
 public:
  static constexpr int CALL_TIMEOUT_MS = 250;
  bool isScreenSaverActive() override;
  void simulateUserActivity() override;
};

// The screen wake in use: the desktop's unless a test installed its own.
ScreenWake* screenwake();
// Test seam: null restores the desktop's.
void screenwake_set(ScreenWake* wake);

}  // namespace tethra
}  // namespace vekt
