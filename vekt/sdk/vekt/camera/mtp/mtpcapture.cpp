#include "vekt/camera/mtp/mtpcapture.h"

#include "vekt/camera/camerarequest.h"
#include "vekt/camera/mtp/mtpdevice.h"
#include "vekt/camera/mtp/ptpvocabulary.h"
#include "vekt/core/log.h"

namespace vekt {

namespace {

constexpr uint32_t k_event_store_full = 0x400A;
constexpr uint32_t k_event_capture_complete = 0x400D;

bool id_known(uint32_t id) { return id != 0 && id != 0xFFFFFFFFu; }

// Lets `n` captures from index `at` on go; the later ones move up.
void remove_captures(mtpcaptures_t* c, uint32_t at, uint32_t n) {
  if (at > c->count) return;
  if (n > c->count - at) n = c->count - at;
  for (uint32_t i = at; i < at + n; ++i) stringid_clear(&c->open[i].requester);
  for (uint32_t i = at + n; i < c->count; ++i) {
    c->open[i - n] = c->open[i];
    c->open[i].requester = stringid_t();  // moved, not shared
  }
  c->count -= n;
}

// Lets the first `n` captures go, oldest first.
void drop_oldest(mtpcaptures_t* c, uint32_t n) { remove_captures(c, 0, n); }

int32_t index_of_serial(const mtpcaptures_t* c, uint32_t serial) {
  for (uint32_t i = 0; i < c->count; ++i)
    if (c->open[i].serial == serial) return (int32_t)i;
  return -1;
}

}  // namespace

void mtp_captures_clear(mtpcaptures_t* captures) {
  drop_oldest(captures, captures->count);
  captures->current = 0;
  captures->kept = false;
}

void mtp_device_capture_started(mtpdevice_t* device, uint32_t transaction_id, const CameraRequest* request) {
  mtpcaptures_t* c = &device->captures;
  // Without CaptureComplete nothing would end a capture: the first object ends its shot.
  if (!mtp_device_lists_event(device, k_event_capture_complete)) return;
  c->kept = true;
  if (c->count == kMtpCapturesKept) drop_oldest(c, 1);
  mtpcapture_t* entry = &c->open[c->count++];
  entry->serial = c->next_serial++;
  if (c->next_serial == 0) c->next_serial = 1;
  entry->transaction_id = transaction_id;
  entry->files = device->files_per_shot > 0 ? device->files_per_shot : 1;
  entry->seen = 0;
  if (request)
    stringid_assign(&entry->requester, request->requesterName);
  else
    stringid_create(&entry->requester, strview_make("manual"));
  c->current = entry->serial;
}

void mtp_device_capture_abandoned(mtpdevice_t* device) {
  mtpcaptures_t* c = &device->captures;
  int32_t at = index_of_serial(c, c->current);
  if (at >= 0) remove_captures(c, (uint32_t)at, 1);
}

const mtpcapture_t* mtp_device_claim_object(mtpdevice_t* device) {
  mtpcaptures_t* c = &device->captures;
  if (!c->kept || c->count == 0) return nullptr;
  // The oldest capture whose CaptureComplete has not come. A shot's count
  // of files may be short (a generic camera's RAW + JPEG reads as one), so
  // one takes up to twice its count; beyond that its CaptureComplete was
  // lost, and the objects go on to the captures after it.
  mtpcapture_t* owner = &c->open[c->count - 1];
  for (uint32_t i = 0; i < c->count; ++i)
    if (c->open[i].seen < 2 * c->open[i].files) {
      owner = &c->open[i];
      break;
    }
  ++owner->seen;
  return owner;
}

bool mtp_device_capture_event(mtpdevice_t* device, uint32_t code, uint32_t transaction_id) {
  mtpcaptures_t* c = &device->captures;
  if (!c->kept) return false;
  int32_t at = -1;
  if (id_known(transaction_id)) {
    for (uint32_t i = 0; i < c->count; ++i)
      if (c->open[i].transaction_id == transaction_id) at = (int32_t)i;
  } else if (code == k_event_capture_complete) {
    // No id: the camera ends its captures in order.
    at = c->count ? 0 : -1;
  } else {
    // StoreFull without an id answers the pending capture, if any.
    at = device->capture_pending ? index_of_serial(c, c->current) : -1;
  }
  if (at < 0) {
    // A capture already over (its photo came, or it was given up): nothing waits for it.
    log_print(LOG_LEVEL_INFO, LOG_CAT_CAMERA, "MTP event of a finished capture: %s (transaction %u)",
              mtp_event_name(device->extension, code), transaction_id);
    return true;
  }
  bool pending = c->open[at].serial == c->current && device->capture_pending;
  drop_oldest(c, (uint32_t)at + 1);
  if (pending) {
    device->capture_pending = 0;
    device->capture_failed = 1;
    device->capture_failure = code == k_event_store_full ? MTP_CAPTURE_STORE_FULL : MTP_CAPTURE_NO_FILE;
    device->fast_poll = 0;
    device->changes |= MTP_CHANGE_CAPTURE;
  }
  return true;
}

}  // namespace vekt
