#pragma once
// The status strip in the corner of the main tab bar: whether camera
// requests are outstanding and how many cameras are ready, the progress of
// photo transfers between nodes with a button that cancels them, and a
// shoot button. Refreshed on every tick; it reads counters and touches its
// widgets only when what it shows changed.
//
// An answer can be lost (a camera that went away mid-request, a driver that
// never replies): requests toward the camera thread that stay unanswered
// past their time-out, or whose camera is lost, are given up on, so "Busy"
// never stays for ever.

#include <QString>
#include <QWidget>

#include <cstdint>

#include "vekt/core/time.h"
#include "vekt/weft/weft.h"

namespace Ui {
class StatusBarWidget;
}

namespace vekt {
namespace tethra {

class Actions;
class Logic;

// How long requests toward the camera thread may stay unanswered, counted
// from the last time their number changed, before they are given up on; a
// shot's bulb time comes on top. The camera layer itself gives up on a
// shot's file after 30 s.
constexpr uint32_t STATUSBAR_REQUEST_TIMEOUT_MS = 60000;

// The status text when no request is outstanding.
QString statusbar_ready_text(int32_t connected, int32_t present);

class StatusBarWidget : public QWidget {
  Q_OBJECT

 public:
  // Both buttons act through `actions`, the application's own. Requests
  // toward the camera thread are those of the weft layer's camera surface
  // ("ui") and of `logic` (may be none).
  StatusBarWidget(Actions* actions, Logic* logic, QWidget* parent);
  ~StatusBarWidget() override;

 public slots:
  virtual void handleUpdate();

 private:
  static void cameraStatsUpdated(void* owner);
  // Requests of the "ui" surface and of the logic toward the camera thread.
  int32_t pendingRequests() const;
  void forgetPendingRequests(const char* why);
  void showStatus(bool busy, int32_t connected, int32_t present);

  Ui::StatusBarWidget* m_ui;
  Logic* m_logic;
  bool m_busy = false;
  int32_t m_connected = -1;
  int32_t m_present = -1;
  int32_t m_transfers = -1;
  int32_t m_percentage = -1;
  int32_t m_pendingSeen = 0;  // the outstanding count when the time-out last started
  timeout_t m_pendingTimer;
  int32_t m_lostCameras = 0;  // this node's Lost cameras at the last count
  weftlistener_t m_listener;
};

}  // namespace tethra
}  // namespace vekt
