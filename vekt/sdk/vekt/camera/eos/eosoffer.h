#pragma once
// The life of a transfer offer. A Canon camera that stores to the computer
// offers each new file once (DirItemRequestTransfer) and keeps it until it
// hears Complete (the file is safe here: it may drop its copy) or Cancel
// (it is not: the camera keeps what it keeps, and with no card that is
// nothing). Every state of an offer, every event that moves it and what the
// camera then hears are in one table (eosoffer.cpp); EosPhoto::offerEvent
// is the one place an offer changes.
//
// A file is taken only when its bytes could be kept in memory should their
// save fail (CameraProcessor::hasRoomToKeep); one that could not waits on
// the camera (Waiting while saves under way will make room, Left while only
// a DownloadAll can), and is taken as soon as there is room. An offer is
// never ended by time while its file is only on the camera: it stays until
// it is taken, the camera's session ends or the photo is deleted. Bytes
// kept after a failed save are safe here, and their offer is ended after
// EOS_TRANSFER_OFFER_MS. Camera thread only.

#include <cstdint>

namespace vekt {

enum eos_offer_state_t : int32_t {
  OFFER_None = 0,     // not offered: a file of the camera's card
  OFFER_Waiting = 1,  // offered, on the camera alone; taken once it can be
  OFFER_Left = 2,     // offered, on the camera alone: kept bytes leave no room until a DownloadAll
  OFFER_Saving = 3,   // taken: its bytes are being saved
  OFFER_Kept = 4,     // taken: its save failed and its bytes wait in memory
  OFFER_Ended = 5,    // the camera heard Complete or Cancel, or its session ended
  OFFER_Max = 6,
};

enum eos_offer_event_t : int32_t {
  OFFER_EVENT_Offered = 0,      // the camera asks to hand the file over
  OFFER_EVENT_NoRoom = 1,       // it would not fit beside the bytes kept, and no save under way makes room
  OFFER_EVENT_Taken = 2,        // its bytes are with us (fetched whole, or kept ones saved again) and being saved
  OFFER_EVENT_Undelivered = 3,  // the camera could not hand it over
  OFFER_EVENT_Saved = 4,        // its file is in place
  OFFER_EVENT_SaveFailed = 5,   // its save failed; the bytes are kept
  OFFER_EVENT_TimedOut = 6,     // its bytes were kept EOS_TRANSFER_OFFER_MS
  OFFER_EVENT_Cancelled = 7,    // the photo was deleted, a reshoot replaces it, or the file may not be taken
  OFFER_EVENT_Closed = 8,       // the session is being closed: the camera still hears
  OFFER_EVENT_Gone = 9,         // the camera went away, or the photo does
  OFFER_EVENT_Max = 10,
};

// What the camera hears on a transition.
enum eos_offer_call_t : int32_t {
  OFFER_CALL_None = 0,
  OFFER_CALL_Complete = 1,  // EdsDownloadComplete
  OFFER_CALL_Cancel = 2,    // EdsDownloadCancel
};

// One cell: in `state`, `event` makes the camera hear `call` and enters `next`.
struct eosoffercell_t {
  int32_t state;
  int32_t event;
  int32_t call;
  int32_t next;
};

// Names as the log prints them; values outside the enums give "Max".
const char* eos_offer_state_name(int32_t state);
const char* eos_offer_event_name(int32_t event);

// The cell of (state, event). An event that does not concern a state keeps
// it, with no call; values outside the enums give {state, event, None, state}.
eosoffercell_t eos_offer_transition(int32_t state, int32_t event);

// Waiting, Left, Saving and Kept: the camera still waits for an answer.
inline bool eos_offer_is_open(int32_t state) {
  return state == OFFER_Waiting || state == OFFER_Left || state == OFFER_Saving || state == OFFER_Kept;
}

}  // namespace vekt
