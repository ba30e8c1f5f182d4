#include "vekt/camera/mtp/mtpcapture.h"


#include "vekt/camera/camerarequest.h"
#include "vekt/camera/mtp/mtpdevice.h"
#include "vekt/camera/mtp/ptpvocabulary.h"
#include "vekt/core/log.h"

namespace vekt {

namespace {

constexpr uint32_t k_event_store_full = 0x400A;
constexpr uint32_t k_event_capture_complete = 0x400D;
constexpr uint16_t k_rc_device_busy = 0x2019;

const char* const k_state_names[] = {"Requested", "Answered", "FilesIn", "Ended", "Invalid"};
const char* const k_input_names[] = {"Taken",    "Refused",    "File",      "LastFile",
                                     "Complete", "Superseded", "Abandoned", "Invalid"};

static_assert(sizeof k_state_names / sizeof k_state_names[0] == MTP_CAPTURE_STATE_COUNT + 1, "a name per state, then one for none");
static_assert(sizeof k_input_names / sizeof k_input_names[0] == MTP_CAPTURE_INPUT_COUNT + 1, "a name per input, then one for none");

constexpr int32_t R = MTP_CAPTURE_STATE_REQUESTED, A = MTP_CAPTURE_STATE_ANSWERED, F = MTP_CAPTURE_STATE_FILES_IN,
                  E = MTP_CAPTURE_STATE_ENDED;
constexpr int32_t NONE = MTP_CAPTURE_OUTCOME_NONE, PHOTO = MTP_CAPTURE_OUTCOME_PHOTO, MORE = MTP_CAPTURE_OUTCOME_MORE,
                  FAIL = MTP_CAPTURE_OUTCOME_FAILED;

// Every state against every input. The first file is the shot's photo,
// also when it comes before the body's answer; a capture that has its
// photo takes further files until it ends, and ending never takes its
// photo back; a capture ends without a file only where the body says so
// (its CaptureComplete or StoreFull, a refusal) or a later shot's file came.
constexpr mtpcapture_cell_t k_cells[] = {
    {R, MTP_CAPTURE_INPUT_TAKEN, NONE, A},
    {A, MTP_CAPTURE_INPUT_TAKEN, NONE, A},
    {F, MTP_CAPTURE_INPUT_TAKEN, NONE, F},
    {E, MTP_CAPTURE_INPUT_TAKEN, NONE, E},

    {R, MTP_CAPTURE_INPUT_REFUSED, FAIL, E},
    {A, MTP_CAPTURE_INPUT_REFUSED, NONE, A},
    {F, MTP_CAPTURE_INPUT_REFUSED, NONE, F},
    {E, MTP_CAPTURE_INPUT_REFUSED, NONE, E},

    {R, MTP_CAPTURE_INPUT_FILE, PHOTO, F},
    {A, MTP_CAPTURE_INPUT_FILE, PHOTO, F},
    {F, MTP_CAPTURE_INPUT_FILE, MORE, F},
    {E, MTP_CAPTURE_INPUT_FILE, MORE, E},

    {R, MTP_CAPTURE_INPUT_LAST_FILE, PHOTO, E},
    {A, MTP_CAPTURE_INPUT_LAST_FILE, PHOTO, E},
    {F, MTP_CAPTURE_INPUT_LAST_FILE, MORE, E},
    {E, MTP_CAPTURE_INPUT_LAST_FILE, MORE, E},

    {R, MTP_CAPTURE_INPUT_COMPLETE, FAIL, E},
    {A, MTP_CAPTURE_INPUT_COMPLETE, FAIL, E},
    {F, MTP_CAPTURE_INPUT_COMPLETE, NONE, E},
    {E, MTP_CAPTURE_INPUT_COMPLETE, NONE, E},

    {R, MTP_CAPTURE_INPUT_SUPERSEDED, FAIL, E},
    {A, MTP_CAPTURE_INPUT_SUPERSEDED, FAIL, E},
    {F, MTP_CAPTURE_INPUT_SUPERSEDED, NONE, E},
    {E, MTP_CAPTURE_INPUT_SUPERSEDED, NONE, E},

    {R, MTP_CAPTURE_INPUT_ABANDONED, NONE, E},
    {A, MTP_CAPTURE_INPUT_ABANDONED, NONE, E},
    {F, MTP_CAPTURE_INPUT_ABANDONED, NONE, F},
    {E, MTP_CAPTURE_INPUT_ABANDONED, NONE, E},
};

static_assert(sizeof k_cells / sizeof k_cells[0] == MTP_CAPTURE_STATE_COUNT * MTP_CAPTURE_INPUT_COUNT,
              "every state against every input");

struct table_t {
  mtpcapture_cell_t cells[MTP_CAPTURE_STATE_COUNT * MTP_CAPTURE_INPUT_COUNT];
};

constexpr table_t build_table() {
  table_t table{};
  for (mtpcapture_cell_t& cell : table.cells) cell = {-1, -1, NONE, -1};
  for (const mtpcapture_cell_t& c : k_cells) table.cells[c.state * MTP_CAPTURE_INPUT_COUNT + c.input] = c;
  return table;
}

constexpr table_t k_table = build_table();

constexpr bool table_complete() {
  for (int32_t s = 0; s < MTP_CAPTURE_STATE_COUNT; ++s)
    for (int32_t i = 0; i < MTP_CAPTURE_INPUT_COUNT; ++i) {
      const mtpcapture_cell_t& c = k_table.cells[s * MTP_CAPTURE_INPUT_COUNT + i];
      if (c.state != s || c.input != i || c.next < 0 || c.next >= MTP_CAPTURE_STATE_COUNT) return false;
      // Only a first file is a photo, and only a capture without one fails.
      if (c.outcome == PHOTO && s != R && s != A) return false;
      if (c.outcome == FAIL && s != R && s != A) return false;
      // Nothing leaves Ended, and a capture that has its photo never goes back to waiting for one.
      if (s == E && c.next != E) return false;
      if (s == F && c.next != F && c.next != E) return false;
    }
  return true;
}

static_assert(table_complete(), "one cell per state and input, and the photo never taken back");

bool id_known(uint32_t id) { return id != 0 && id != 0xFFFFFFFFu; }

void remove_capture(mtpcaptures_t* c, uint32_t at) {
  if (at >= c->count) return;
  stringid_clear(&c->open[at].requester);
  for (uint32_t i = at + 1; i < c->count; ++i) {
    c->open[i - 1] = c->open[i];
    c->open[i].requester = stringid_t();  // moved, not shared
  }
  --c->count;
}

int32_t index_of_serial(const mtpcaptures_t* c, uint32_t serial) {
  for (uint32_t i = 0; serial && i < c->count; ++i)
    if (c->open[i].serial == serial) return (int32_t)i;
  return -1;
}

int32_t index_of_transaction(const mtpcaptures_t* c, uint32_t transaction_id) {
  for (uint32_t i = 0; i < c->count; ++i)
    if (c->open[i].transaction_id == transaction_id) return (int32_t)i;
  return -1;
}

bool has_kind(const mtpcapture_t& c, const mtpnewobject_t& o) {
  if (!o.kind) return false;
  for (uint32_t i = 0; i < c.kind_count; ++i)
    if (c.kinds[i] == o.kind && c.places[i] == o.place) return true;
  return false;
}

// A further file of a capture that has one: within the count its quality
// makes, of a format (on a card) it has none of, with its files' number.
bool fits(const mtpcapture_t& c, const mtpnewobject_t& o) {
  if (c.expected > 0 && c.seen >= c.expected) return false;
  if (has_kind(c, o)) return false;
  return !c.number || !o.number || c.number == o.number;
}

int32_t step(mtpcapture_t* c, int32_t input) {
  mtpcapture_cell_t cell = mtp_capture_transition(c->state, input);
  if (cell.next != c->state)
    log_print(LOG_LEVEL_VERBOSE, LOG_CAT_CAMERA, "MTP capture %u: %s -> %s (%s)", c->serial,
              mtp_capture_state_name(c->state), mtp_capture_state_name(cell.next), mtp_capture_input_name(input));
  c->state = cell.next;
  return cell.outcome;
}

// The body reports a shot's files, and its CaptureComplete, after those of
// the shots before it: the captures before `at` have all of theirs.
void supersede_before(mtpcaptures_t* t, uint32_t at) {
  for (uint32_t i = 0; i < at && i < t->count; ++i)
    if (t->open[i].state != MTP_CAPTURE_STATE_ENDED) step(&t->open[i], MTP_CAPTURE_INPUT_SUPERSEDED);
}

// `by_id`: the object named its capture, which says nothing of the others.
int32_t give(mtpcaptures_t* t, uint32_t at, const mtpnewobject_t& o, bool by_id) {
  mtpcapture_t* c = &t->open[at];
  if (!by_id && c->state != MTP_CAPTURE_STATE_ENDED) supersede_before(t, at);
  int32_t input = c->expected > 0 && c->seen + 1 >= c->expected ? MTP_CAPTURE_INPUT_LAST_FILE : MTP_CAPTURE_INPUT_FILE;
  ++c->seen;
  if (!c->number) c->number = o.number;
  if (o.kind && c->kind_count < kMtpCaptureFilesKept) {
    c->kinds[c->kind_count] = o.kind;
    c->places[c->kind_count] = o.place;
    ++c->kind_count;
  }
  return step(c, input);
}

}  // namespace

mtpcapture_cell_t mtp_capture_transition(int32_t state, int32_t input) {
  if (state < 0 || state >= MTP_CAPTURE_STATE_COUNT || input < 0 || input >= MTP_CAPTURE_INPUT_COUNT)
    return {state, input, NONE, state};
  return k_table.cells[state * MTP_CAPTURE_INPUT_COUNT + input];
}

const char* mtp_capture_state_name(int32_t state) {
  return k_state_names[state >= 0 && state < MTP_CAPTURE_STATE_COUNT ? state : MTP_CAPTURE_STATE_COUNT];
}

const char* mtp_capture_input_name(int32_t input) {
  return k_input_names[input >= 0 && input < MTP_CAPTURE_INPUT_COUNT ? input : MTP_CAPTURE_INPUT_COUNT];
}

void mtp_captures_clear(mtpcaptures_t* captures) {
  while (captures->count) remove_capture(captures, captures->count - 1);
  captures->current = 0;
  captures->last_refusal = 0;
}

uint32_t mtp_file_number(strview_t name) {
  uint64_t start = 0, end = name.length;
  for (uint64_t i = 0; i < name.length; ++i)
    if (name.text[i] == '/' || name.text[i] == '\\') start = i + 1;
  for (uint64_t i = end; i > start; --i)
    if (name.text[i - 1] == '.') {
      end = i - 1;
      break;
    }
  uint64_t digits = end;
  while (digits > start && name.text[digits - 1] >= '0' && name.text[digits - 1] <= '9') --digits;
  // The last nine digits: a number of a name, not a count.
  if (end - digits > 9) digits = end - 9;
  uint32_t number = 0;
  for (uint64_t i = digits; i < end; ++i) number = number * 10 + (uint32_t)(name.text[i] - '0');
  return number;
}

int32_t mtp_device_files_expected(const mtpdevice_t* device) {
  return device->files_per_shot_known && device->files_per_shot > 0 ? device->files_per_shot : 0;
}

uint64_t mtp_device_object_arrived(mtpdevice_t* device) {
  return device->captures.arrivals.fetch_add(1, std::memory_order_acq_rel) + 1;
}

void mtp_device_capture_requested(mtpdevice_t* device, const CameraRequest* request) {
  mtpcaptures_t* t = &device->captures;
  if (t->count == kMtpCapturesKept) {
    uint32_t at = 0;
    while (at < t->count && t->open[at].state != MTP_CAPTURE_STATE_ENDED) ++at;
    remove_capture(t, at < t->count ? at : 0);
  }
  mtpcapture_t* c = &t->open[t->count++];
  *c = mtpcapture_t();  // its requester was let go when its last holder left
  c->serial = t->next_serial++;
  if (t->next_serial == 0) t->next_serial = 1;
  c->expected = mtp_device_files_expected(device);
  // A body that lists no CaptureComplete owes none.
  c->completed = !mtp_device_lists_event(device, k_event_capture_complete);
  c->requested_at = t->arrivals.load(std::memory_order_acquire);
  if (request)
    stringid_assign(&c->requester, request->requesterName);
  else
    stringid_create(&c->requester, strview_make("manual"));
  t->current = c->serial;
  t->last_refusal = 0;
}

void mtp_device_capture_answered(mtpdevice_t* device, bool taken, uint32_t transaction_id, uint16_t response) {
  mtpcaptures_t* t = &device->captures;
  int32_t at = index_of_serial(t, t->current);
  if (at < 0) return;
  mtpcapture_t* c = &t->open[at];
  if (taken) {
    if (!c->transaction_id) c->transaction_id = transaction_id;
    step(c, MTP_CAPTURE_INPUT_TAKEN);
    return;
  }
  t->last_refusal = response;
  if (step(c, MTP_CAPTURE_INPUT_REFUSED) != MTP_CAPTURE_OUTCOME_FAILED) return;
  c->failure = MTP_CAPTURE_REFUSED;
  t->current = 0;
}

void mtp_device_capture_abandoned(mtpdevice_t* device) {
  mtpcaptures_t* t = &device->captures;
  int32_t at = index_of_serial(t, t->current);
  if (at >= 0) step(&t->open[at], MTP_CAPTURE_INPUT_ABANDONED);
  t->current = 0;
}

mtpclaim_t mtp_device_claim_object(mtpdevice_t* device, const mtpnewobject_t* object) {
  mtpcaptures_t* t = &device->captures;
  const mtpnewobject_t& o = *object;
  int32_t at = -1;
  // The event names its capture.
  if (id_known(o.transaction_id)) at = index_of_transaction(t, o.transaction_id);
  const bool by_id = at >= 0;
  // The files of one shot share their number, one file of each format.
  for (int32_t i = (int32_t)t->count - 1; at < 0 && o.number && i >= 0; --i) {
    const mtpcapture_t& c = t->open[i];
    if (c.seen > 0 && c.number == o.number && !has_kind(c, o)) at = i;
  }
  // In the order the body makes its shots; an object that reached the host
  // before a capture was asked for is not of that one, nor of a later one.
  for (uint32_t i = 0; at < 0 && i < t->count; ++i) {
    mtpcapture_t* c = &t->open[i];
    if (c->state == MTP_CAPTURE_STATE_ENDED) continue;
    if (o.arrived && o.arrived <= c->requested_at) break;
    if (c->seen == 0 || fits(*c, o)) {
      at = (int32_t)i;
    } else {
      step(c, MTP_CAPTURE_INPUT_SUPERSEDED);
    }
  }
  mtpclaim_t claim;
  if (at < 0) return claim;
  claim.outcome = give(t, (uint32_t)at, o, by_id);
  claim.capture = &t->open[at];
  claim.current = claim.capture->serial == t->current;
  return claim;
}

void mtp_device_capture_event(mtpdevice_t* device, uint32_t code, uint32_t transaction_id) {
  mtpcaptures_t* t = &device->captures;
  int32_t at = -1;
  if (id_known(transaction_id)) {
    at = index_of_transaction(t, transaction_id);
    if (at < 0) {
      // Of no capture this host asked for: it ends none.
      log_print(LOG_LEVEL_INFO, LOG_CAT_CAMERA, "MTP event of no capture of this camera: %s (transaction %u)",
                mtp_event_name(device->extension, code), transaction_id);
      return;
    }
  } else if (code == k_event_capture_complete) {
    // Without an id the body ends its captures in turn.
    for (uint32_t i = 0; at < 0 && i < t->count; ++i)
      if (!t->open[i].completed) at = (int32_t)i;
  } else {
    // StoreFull without an id answers the waiting shot, while it has no file.
    int32_t current = index_of_serial(t, t->current);
    if (current >= 0 && device->capture_pending && t->open[current].seen == 0) at = current;
  }
  if (at < 0) {
    log_print(LOG_LEVEL_INFO, LOG_CAT_CAMERA, "MTP event of a finished capture: %s (transaction %u)",
              mtp_event_name(device->extension, code), transaction_id);
    return;
  }
  mtpcapture_t* c = &t->open[at];
  if (code == k_event_capture_complete) c->completed = true;
  supersede_before(t, (uint32_t)at);
  bool waiting = c->serial == t->current && device->capture_pending;
  if (step(c, MTP_CAPTURE_INPUT_COMPLETE) != MTP_CAPTURE_OUTCOME_FAILED) return;
  c->failure = code == k_event_store_full ? MTP_CAPTURE_STORE_FULL : MTP_CAPTURE_NO_FILE;
  if (!waiting) return;
  device->capture_pending = 0;
  device->capture_failed = 1;
  device->capture_failure = c->failure;
  device->fast_poll = 0;
  device->changes |= MTP_CHANGE_CAPTURE;
}

bool mtp_device_capture_busy(const mtpdevice_t* device) { return device->captures.last_refusal == k_rc_device_busy; }

const mtpcapture_t* mtp_device_current_capture(const mtpdevice_t* device) {
  const mtpcaptures_t* t = &device->captures;
  int32_t at = index_of_serial(t, t->current);
  return at < 0 ? nullptr : &t->open[at];
}

}  // namespace vekt
