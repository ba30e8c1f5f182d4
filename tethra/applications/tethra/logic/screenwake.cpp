/*
 * Sends the screen saver's calls over D-Bus and turns its reply into a plain yes or no. A question
 * goes out as an asynchronous call, and a watcher hands the result to the caller's function from
 * the event loop. The m_asking flag, set before the call and cleared on its reply, keeps a second
 * question from going out meanwhile.
 */
#include "tethra/logic/screenwake.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QVariant>

namespace vekt {
namespace tethra {

namespace {

const char kService[] = "org.freedesktop.ScreenSaver";
const char kPath[] = "/org/freedesktop/ScreenSaver";
const char kInterface[] = "org.freedesktop.ScreenSaver";

ScreenWake* g_wake = nullptr;

// An unknown name gives a connection that is not connected, so callers check isConnected() first.
QDBusConnection bus_of(const QString& name) {
  return name.isEmpty() ? QDBusConnection::sessionBus() : QDBusConnection(name);
}

QDBusMessage method(const char* name) {
  return QDBusMessage::createMethodCall(kService, kPath, kInterface, QString::fromLatin1(name));
}

}  // namespace

ScreenWake::~ScreenWake() = default;

DesktopScreenWake::DesktopScreenWake(const QString& connection)
    : m_connection(connection), m_context(new QObject()) {}

// Deleting the context deletes its child watcher too, so the lambda holding `this` cannot run
// afterwards.
DesktopScreenWake::~DesktopScreenWake() { delete m_context; }

void DesktopScreenWake::askActive(std::function<void(bool active)> answer) {
  // This caller's `answer` is dropped, not queued.
  if (m_asking) return;
  QDBusConnection bus = bus_of(m_connection);
  if (!bus.isConnected()) {
    answer(false);
    return;
  }
  m_asking = true;
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(method("GetActive"), CALL_TIMEOUT_MS), m_context);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, m_context,
                   [this, watcher, answer = std::move(answer)](QDBusPendingCallWatcher*) {
                     // Cleared before `answer` runs, so that function may ask again.
                     m_asking = false;
                     const QDBusMessage reply = watcher->reply();
                     watcher->deleteLater();
                     // An error or timeout is not a ReplyMessage and gives false; first() needs a
                     // non-empty list.
                     answer(reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
                            reply.arguments().first().toBool());
                   });
}

// Sent without waiting for the answer, which tells nothing we act on.
void DesktopScreenWake::simulateUserActivity() {
  QDBusConnection bus = bus_of(m_connection);
  if (bus.isConnected()) bus.send(method("SimulateUserActivity"));
}

// Made once and never freed: its question may still be out when the
// process ends.
ScreenWake* screenwake() {
  static DesktopScreenWake* desktop = new DesktopScreenWake();
  return g_wake ? g_wake : desktop;
}

// The pointer is borrowed and must stay valid until replaced.
void screenwake_set(ScreenWake* wake) { g_wake = wake; }

}  // namespace tethra
}  // namespace vekt
