/*
 * Shows whether camera requests are outstanding, how many cameras are ready and how far transfers
 * have come. Each application tick runs handleUpdate(), which polls the counts and touches the
 * widgets only when a number differs from the one last shown. Requests are given up through
 * forgetPendingRequests() in two cases: their number stands still for too long, or the listener
 * callback finds more lost local cameras than before.
 */
#include "tethra/ui/statusbarwidget.h"

#include <QPixmap>

#include "common/src/application.h"
#include "common/src/iconset.h"
#include "tethra/logic/actions.h"
#include "tethra/logic/logic.h"
#include "tethra/models/wefttablemodel.h"
#include "ui_statusbarwidget.h"
#include "vekt/camera/cameradatasurface.h"
#include "vekt/core/log.h"

namespace vekt {
namespace tethra {

namespace {

int32_t local_lost_cameras() {
  int32_t lost = 0;
  weftnode_t* local = weft_local_node();
  for (int64_t i = 0; i < weft_camera_count(); ++i) {
    const weftcamera_t* camera = weft_camera_at(i);
    // The condition adds 1 or 0; cameras of other nodes do not count.
    lost += camera->status == WEFT_CAMERA_Lost && camera->node == local;
  }
  return lost;
}

void set_pixmap(QLabel* label, int entry) {
  // Without a pixmap the label keeps the icon it had.
  if (const QPixmap* pixmap = app_pixmap(entry)) label->setPixmap(*pixmap);
}

}  // namespace

// For example, 0 of 0 gives "Ready", 2 of 2 gives "2 ready", and 0 of 1 gives "0 of 1 ready".
QString statusbar_ready_text(int32_t connected, int32_t present) {
  // One camera that is ready is simply ready; one that is not must not say so.
  if (present <= 0 || (present == 1 && connected >= 1)) return StatusBarWidget::tr("Ready");
  if (connected >= present) return StatusBarWidget::tr("%1 ready").arg(present);
  return StatusBarWidget::tr("%1 of %2 ready").arg(connected).arg(present);
}

StatusBarWidget::StatusBarWidget(Actions* actions, Logic* logic, QWidget* parent)
    : QWidget(parent), m_ui(new Ui::StatusBarWidget), m_logic(logic) {
  m_ui->setupUi(this);
  m_ui->progressTransfers->setRange(0, 100);
  m_ui->progressTransfers->hide();
  m_ui->buttonCancelTransfers->hide();
  if (Application* app = Application::instance()) connect(app, &Application::tick, this, &StatusBarWidget::handleUpdate);
  if (actions) {
    connect(m_ui->buttonCancelTransfers, &QPushButton::clicked, actions, &Actions::photoCancelTransfers);
    connect(m_ui->buttonShoot, &QToolButton::clicked, actions, &Actions::cameraShoot);
  }
  weft_listener_register(&m_listener, this);
  m_listener.camera_stats_updated = &StatusBarWidget::cameraStatsUpdated;
  // The starting level for cameraStatsUpdated(): cameras already lost at this point do not count
  // as newly lost.
  m_lostCameras = local_lost_cameras();
}

StatusBarWidget::~StatusBarWidget() {
  // The listener is a member and carries a pointer to this widget, so it must be unregistered
  // before either goes away.
  weft_listener_unregister(&m_listener);
  delete m_ui;
}

// Adds what the surface and the logic still wait for under the same processor id. Both must be
// cleared together, as forgetPendingRequests() does.
int32_t StatusBarWidget::pendingRequests() const {
  CameraDataSurface* surface = weft_camera_surface();
  if (!surface) return 0;
  LocationId processor = surface->processorId;
  return surface->pendingRequests(processor) + (m_logic ? m_logic->pendingRequests(processor) : 0);
}

void StatusBarWidget::forgetPendingRequests(const char* why) {
  int32_t pending = pendingRequests();
  if (pending <= 0) return;
  log_print(LOG_LEVEL_WARNING, LOG_CAT_APP, "Camera requests given up on (%s): %d", why, (int)pending);
  // Needs no null check: a count above zero is only possible when there is a surface.
  CameraDataSurface* surface = weft_camera_surface();
  surface->forgetPendingRequests(surface->processorId);
  if (m_logic) m_logic->forgetPendingRequests(surface->processorId);
  // Back to zero, so that the next request counts as a change in handleUpdate() and starts a fresh
  // timer.
  m_pendingSeen = 0;
  timeout_stop(&m_pendingTimer);
}

void StatusBarWidget::cameraStatsUpdated(void* owner) {
  auto* self = static_cast<StatusBarWidget*>(owner);
  int32_t lost = local_lost_cameras();
  // A camera that went away answers nothing more.
  if (lost > self->m_lostCameras) self->forgetPendingRequests("camera lost");
  // Stored on a fall too: after going from 2 to 1, a rise back to 2 counts as a new loss.
  self->m_lostCameras = lost;
}

void StatusBarWidget::handleUpdate() {
  int32_t pending = pendingRequests();
  if (pending <= 0) {
    m_pendingSeen = 0;
    timeout_stop(&m_pendingTimer);
  } else if (pending != m_pendingSeen) {
    m_pendingSeen = pending;
    // Any change of the count restarts the wait, so going from 3 to 2 allows the full time again.
    // The bulb_timer_ms setting extends the limit and is read at each start, so a later change
    // does not affect a timer already running.
    timeout_start(&m_pendingTimer, STATUSBAR_REQUEST_TIMEOUT_MS + weft_layer()->bulb_timer_ms, TIMEUNIT_MILLISECONDS);
  } else if (timeout_expired(&m_pendingTimer)) {
    forgetPendingRequests("no answer in time");
    // Lets this same tick leave the busy state.
    pending = 0;
  }

  int32_t connected = 0, present = 0;
  weft_camera_stats(&connected, &present);
  bool busy = pending > 0;
  if (busy != m_busy || connected != m_connected || present != m_present) {
    m_busy = busy;
    m_connected = connected;
    m_present = present;
    showStatus(busy, connected, present);
  }

  int32_t transfers = 0, percentage = 100;
  weft_transfer_progress(&transfers, &percentage);
  if (transfers != m_transfers || percentage != m_percentage) {
    m_transfers = transfers;
    m_percentage = percentage;
    bool shown = transfers != 0;
    // With no transfers left the bar is about to be hidden, so its text and value are left alone.
    if (shown) {
      // The count goes in as text: the bar itself would read %p, %v and %m in it.
      m_ui->progressTransfers->setFormat(tr("%1 transfers").arg(transfers));
      m_ui->progressTransfers->setValue(percentage);
    }
    m_ui->progressTransfers->setVisible(shown);
    m_ui->buttonCancelTransfers->setVisible(shown);
  }
}

// Busy takes precedence over the camera counts, which appear again once nothing is pending.
void StatusBarWidget::showStatus(bool busy, int32_t connected, int32_t present) {
  if (busy) {
    m_ui->labelStatusText->setText(tr("Busy"));
    set_pixmap(m_ui->labelStatusIcon, ICON_EXCLAMATION);
    return;
  }
  set_pixmap(m_ui->labelStatusIcon, ICON_INFORMATION);
  m_ui->labelStatusText->setText(statusbar_ready_text(connected, present));
}

}  // namespace tethra
}  // namespace vekt
