#include "tethra/logic/screenwake.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariant>

namespace vekt {
namespace tethra {

namespace {

const char kService[] = "org.freedesktop.ScreenSaver";
const char kPath[] = "/org/freedesktop/ScreenSaver";
const char kInterface[] = "org.freedesktop.ScreenSaver";

DesktopScreenWake g_desktop;
ScreenWake* g_wake = nullptr;

// The reply, or an invalid one without a session bus.
QDBusMessage call(const char* method) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return QDBusMessage();
  QDBusMessage request = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
  return bus.call(request, QDBus::Block, DesktopScreenWake::CALL_TIMEOUT_MS);
}

}  // namespace

ScreenWake::~ScreenWake() = default;

bool DesktopScreenWake::isScreenSaverActive() {
  QDBusMessage reply = call("GetActive");
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
  return reply.arguments().first().toBool();
}

void DesktopScreenWake::simulateUserActivity() { call("SimulateUserActivity"); }

ScreenWake* screenwake() { return g_wake ? g_wake : &g_desktop; }

void screenwake_set(ScreenWake* wake) { g_wake = wake; }

}  // namespace tethra
}  // namespace vekt
