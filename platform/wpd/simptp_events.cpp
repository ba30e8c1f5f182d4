// The events a simulated PTP camera sends on its interrupt pipe.

#include <cstdint>
#include <utility>

#include "platform/wpd/simptp_camera.h"
#include "platform/wpd/simptp_codec.h"
#include "vekt/core/time.h"

namespace simptp {

void push_event_bytes(camera_t& c, bytes_t bytes, uint32_t later_ms) {
  uint64_t at = now_ticks() + vekt::ticks_from_time(c.latency_ms + later_ms, vekt::TIMEUNIT_MILLISECONDS);
  c.interrupt.push_back(event_bytes_t{std::move(bytes), at});
  c.wake.notify_all();
}

// An event on the interrupt pipe; a camera sends only the events it lists.
void push_event(camera_t& c, uint16_t code, uint32_t tid, const uint32_t* params, uint32_t count, uint32_t later_ms) {
  if (!listed(lists_of(c).events, code)) return;
  push_event_bytes(c, container_bytes(CT_EVENT, code, tid, params, count), later_ms);
}

}  // namespace simptp
