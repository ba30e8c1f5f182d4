// The events a simulated PTP camera sends on its interrupt pipe.

#include <cstdint>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include "platform/wpd/simptp_camera.h"
#include "platform/wpd/simptp_codec.h"
#include "vekt/core/time.h"

namespace simptp {

void push_event_bytes(camera_t& c, bytes_t bytes, uint32_t later_ms) {
  uint64_t at = now_ticks() + vekt::ticks_from_time(c.latency_ms + later_ms, vekt::TIMEUNIT_MILLISECONDS);
  // Each goes out when it is sent: one sent later is overtaken by those
  // sent before it is.
  auto it = c.interrupt.end();
  while (it != c.interrupt.begin() && std::prev(it)->ready_at > at) --it;
  c.interrupt.insert(it, event_bytes_t{std::move(bytes), at});
  c.wake.notify_all();
}

// An event on the interrupt pipe; a camera sends only the events it lists.
void push_event(camera_t& c, uint16_t code, uint32_t tid, const uint32_t* params, uint32_t count, uint32_t later_ms) {
  if (!listed(lists_of(c).events, code)) return;
  push_event_bytes(c, container_bytes(CT_EVENT, code, tid, params, count), later_ms);
}

void push_capture_events(camera_t& c, uint32_t tid, wpd_sim_shot_t shot, const std::vector<uint32_t>& added) {
  const wpd_sim_capture_events_t& order = c.capture_events;
  for (uint32_t h : added) push_event(c, EC_OBJECT_ADDED, order.objects_carry_transaction ? tid : 0, &h, 1);
  // The last capture's CaptureComplete, held back, follows this one's objects.
  if (c.held_complete) {
    push_event_bytes(c, std::move(*c.held_complete));
    c.held_complete.reset();
  }
  // The capture ends after its files are written: later than their events,
  // and so often after the host has fired again.
  const uint32_t later = c.capture_complete_delay_ms;
  if (shot == WPD_SIM_SHOT_STORE_FULL) {
    uint32_t store = c.storage_id();
    push_event(c, EC_STORE_FULL, tid, &store, 1, later);
    return;
  }
  if (order.complete == WPD_SIM_COMPLETE_NEVER || !listed(lists_of(c).events, EC_CAPTURE_COMPLETE)) return;
  ++c.completes;
  if (order.complete_lost_every && c.completes % order.complete_lost_every == 0) return;
  // An id far beyond any this session reaches.
  uint32_t id = order.complete_id == WPD_SIM_COMPLETE_FOREIGN_ID ? tid ^ 0x40000000u
                : order.complete_id == WPD_SIM_COMPLETE_NO_ID    ? 0
                                                                 : tid;
  bytes_t bytes = container_bytes(CT_EVENT, EC_CAPTURE_COMPLETE, id, nullptr, 0);
  if (order.complete == WPD_SIM_COMPLETE_LATE) {
    c.held_complete = std::make_shared<bytes_t>(std::move(bytes));
    return;
  }
  push_event_bytes(c, std::move(bytes), later);
}

}  // namespace simptp
