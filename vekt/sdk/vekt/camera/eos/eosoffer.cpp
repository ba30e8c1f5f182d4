#include "vekt/camera/eos/eosoffer.h"

#include "vekt/camera/cameraprocessor.h"
#include "vekt/camera/cameratext.h"
#include "vekt/camera/eos/edsdkcall.h"
#include "vekt/camera/eos/eosdevice.h"
#include "vekt/camera/eos/eosphoto.h"
#include "vekt/core/log.h"

namespace vekt {

namespace {

const char* const k_offer_state_names[] = {
    "OFFER_None", "OFFER_Waiting", "OFFER_Left", "OFFER_Saving", "OFFER_Kept", "OFFER_Ended", "Max",
};

const char* const k_offer_event_names[] = {
    "OFFER_EVENT_Offered",   "OFFER_EVENT_NoRoom",   "OFFER_EVENT_Taken",     "OFFER_EVENT_Undelivered",
    "OFFER_EVENT_Saved",     "OFFER_EVENT_SaveFailed", "OFFER_EVENT_TimedOut", "OFFER_EVENT_Cancelled",
    "OFFER_EVENT_Closed",    "OFFER_EVENT_Gone",     "Max",
};

static_assert(sizeof k_offer_state_names / sizeof k_offer_state_names[0] == OFFER_Max + 1,
              "one name per offer state, then Max");
static_assert(sizeof k_offer_event_names / sizeof k_offer_event_names[0] == OFFER_EVENT_Max + 1,
              "one name per offer event, then Max");

constexpr int32_t N = OFFER_None, W = OFFER_Waiting, L = OFFER_Left, S = OFFER_Saving, K = OFFER_Kept,
                  E = OFFER_Ended;
constexpr int32_t kNone = OFFER_CALL_None, kComplete = OFFER_CALL_Complete, kCancel = OFFER_CALL_Cancel;

// Every transition of an offer; any other (state, event) keeps the state
// and tells the camera nothing. Complete is heard only for a file in place;
// a file that is not is answered with Cancel, and never by time alone while
// the camera holds its only copy. A save under way ends as its save does,
// whoever asks before: the file it writes follows a rename or a deletion.
constexpr eosoffercell_t k_offer_cells[] = {
    {N, OFFER_EVENT_Offered, kNone, W},

    {W, OFFER_EVENT_NoRoom, kNone, L},

    {W, OFFER_EVENT_Taken, kNone, S},
    {L, OFFER_EVENT_Taken, kNone, S},
    {K, OFFER_EVENT_Taken, kNone, S},

    {W, OFFER_EVENT_Undelivered, kCancel, E},
    {L, OFFER_EVENT_Undelivered, kCancel, E},

    {S, OFFER_EVENT_Saved, kComplete, E},
    {S, OFFER_EVENT_SaveFailed, kNone, K},
    {K, OFFER_EVENT_TimedOut, kCancel, E},

    {W, OFFER_EVENT_Cancelled, kCancel, E},
    {L, OFFER_EVENT_Cancelled, kCancel, E},
    {K, OFFER_EVENT_Cancelled, kCancel, E},

    // Our own disconnect: the camera hears the offers end before the
    // session does; one being saved ends with the session, its save goes on.
    {W, OFFER_EVENT_Closed, kCancel, E},
    {L, OFFER_EVENT_Closed, kCancel, E},
    {K, OFFER_EVENT_Closed, kCancel, E},
    {S, OFFER_EVENT_Closed, kNone, E},

    {W, OFFER_EVENT_Gone, kNone, E},
    {L, OFFER_EVENT_Gone, kNone, E},
    {S, OFFER_EVENT_Gone, kNone, E},
    {K, OFFER_EVENT_Gone, kNone, E},
};

constexpr int32_t kOfferCellCount = sizeof k_offer_cells / sizeof k_offer_cells[0];
static_assert(kOfferCellCount == 21, "the transitions of an offer");

struct offertable_t {
  eosoffercell_t cells[OFFER_Max * OFFER_EVENT_Max];
};

constexpr offertable_t build_offer_table() {
  offertable_t table{};
  for (int32_t s = 0; s < OFFER_Max; ++s)
    for (int32_t e = 0; e < OFFER_EVENT_Max; ++e) table.cells[s * OFFER_EVENT_Max + e] = {s, e, kNone, s};
  for (const eosoffercell_t& c : k_offer_cells) table.cells[c.state * OFFER_EVENT_Max + c.event] = c;
  return table;
}

constexpr offertable_t k_offer_table = build_offer_table();

constexpr bool no_cell_twice() {
  for (int32_t i = 0; i < kOfferCellCount; ++i)
    for (int32_t j = i + 1; j < kOfferCellCount; ++j)
      if (k_offer_cells[i].state == k_offer_cells[j].state && k_offer_cells[i].event == k_offer_cells[j].event)
        return false;
  return true;
}
static_assert(no_cell_twice(), "one cell per state and event");

// Whatever happens to a closed offer, the camera hears nothing more of it.
constexpr bool closed_offers_stay_closed() {
  for (int32_t e = 0; e < OFFER_EVENT_Max; ++e) {
    eosoffercell_t c = k_offer_table.cells[E * OFFER_EVENT_Max + e];
    if (c.next != E || c.call != kNone) return false;
  }
  return true;
}
static_assert(closed_offers_stay_closed(), "an ended offer hears nothing more");

// Complete only ever follows a file in place.
constexpr bool complete_only_when_saved() {
  for (const eosoffercell_t& c : k_offer_cells)
    if (c.call == kComplete && c.event != OFFER_EVENT_Saved) return false;
  return true;
}
static_assert(complete_only_when_saved(), "Complete is heard for a saved file alone");

// An offer whose file is only on the camera never ends but by a camera
// call, a cancel or the camera's going.
constexpr bool camera_copies_do_not_time_out() {
  return k_offer_table.cells[W * OFFER_EVENT_Max + OFFER_EVENT_TimedOut].next == W &&
         k_offer_table.cells[L * OFFER_EVENT_Max + OFFER_EVENT_TimedOut].next == L;
}
static_assert(camera_copies_do_not_time_out(), "a file on the camera alone is not ended by time");

const char* name_of(const char* const* names, int32_t max, int32_t value) {
  return value >= 0 && value < max ? names[value] : names[max];
}

}  // namespace

const char* eos_offer_state_name(int32_t state) { return name_of(k_offer_state_names, OFFER_Max, state); }
const char* eos_offer_event_name(int32_t event) { return name_of(k_offer_event_names, OFFER_EVENT_Max, event); }

eosoffercell_t eos_offer_transition(int32_t state, int32_t event) {
  if (state < 0 || state >= OFFER_Max || event < 0 || event >= OFFER_EVENT_Max) return {state, event, kNone, state};
  return k_offer_table.cells[state * OFFER_EVENT_Max + event];
}

void EosPhoto::offerEvent(int32_t event) {
  eosoffercell_t cell = eos_offer_transition(offer, event);
  if (cell.next == offer && cell.call == kNone) return;
  strview_t name = strview_make(itemInfo.name, strnlen(itemInfo.name, sizeof itemInfo.name));
  log_print(LOG_LEVEL_VERBOSE, LOG_CAT_CAMERA, "Canon transfer offer: (%s): %s -> (%s): %s",
            eos_offer_state_name(offer), eos_offer_event_name(event), eos_offer_state_name(cell.next),
            camera_escaped_t(name).text());
  if (item) {
    if (cell.call == kComplete) edsdk_download_complete(item);
    if (cell.call == kCancel) edsdk_download_cancel(item);
  }
  if (event == OFFER_EVENT_TimedOut)
    log_print(LOG_LEVEL_WARNING, LOG_CAT_CAMERA, "Canon transfer offer ended unsaved after %u s (%s): %s",
              (unsigned)(EOS_TRANSFER_OFFER_MS / 1000), "bytes kept in memory", camera_escaped_t(name).text());
  if (cell.next == OFFER_Left) leftOnCamera((uint64_t)fileSize);
  if (cell.next == OFFER_Kept) timeout_start(&offerTimer, EOS_TRANSFER_OFFER_MS, TIMEUNIT_MILLISECONDS);
  const bool wasOpen = eos_offer_is_open(offer);
  offer = cell.next;
  // The device walks its open offers alone: each enters and leaves its list here.
  if (EosDevice* eos = static_cast<EosDevice*>(device)) {
    if (!wasOpen && eos_offer_is_open(offer)) eos->addOpenOffer(this);
    if (wasOpen && !eos_offer_is_open(offer)) eos->removeOpenOffer(this);
  }
}

}  // namespace vekt
