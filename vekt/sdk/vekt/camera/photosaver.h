#pragma once
// Saving downloaded photos off the camera thread, while they arrive. A
// driver begins the save of a file of known length, lets the camera's SDK
// write the parts straight into the save's buffer and says how far they
// reached; a worker of the saver hashes each part and writes it to a
// temporary file beside the photo's name as it comes, in large sequential
// writes, then syncs the file and gives it its name (photo_place_temp_file).
// No byte is copied twice, and the saves of several cameras run side by
// side with each other and with the next download.
//
// When a save ends, an event (int field 0 = the kind the driver gave) is
// posted to the location the driver named (postMessage), which wakes the
// camera thread between its cycles; the driver takes the result on that
// thread and only then tells the camera. The bytes stay with the save until
// the driver lets it go, so one that failed still has them, and can be
// saved again from them (photosaver_resave); buffers are used again for
// later saves and given back after PHOTO_SAVER_IDLE_MS unused.
//
// Nothing here waits for the disk but the calls that say so (wait, release
// and free): how many bytes the saves may hold is the driver's to decide
// before it begins one. A save is begun, filled, ended and let go on one
// thread (the camera thread); the saver's own threads start with its first
// save.

#include <cstdint>

#include "vekt/core/strview.h"
#include "vekt/msg/messagelocation.h"

namespace vekt {

// Buffers unused this long are given back to the system.
constexpr uint32_t PHOTO_SAVER_IDLE_MS = 30000;

struct photosave_t;  // one save (photosaver.cpp)
struct photosaver_t;

// Where a save's file goes, as CameraPhoto::save would put it: `name` in
// `folder` with `extension`, or over `replaced` (a reshoot's earlier file)
// when the name still leads there. Copied by photosaver_begin.
struct photosaveplace_t {
  strview_t folder;
  strview_t extension;
  strview_t name;
  strview_t replaced;
};

// A saver with `workers` threads (0: as many as suit the machine).
photosaver_t* photosaver_create(uint32_t workers = 0);
// Waits for every save to end and for the threads, frees what the saves
// that were let go left behind. Saves still held must be let go first.
void photosaver_free(photosaver_t* saver);

// A save of `length` bytes, begun at once; null (logged) when no buffer can
// be had for them. `notify` (LOCATION_ID_INVALID for none) hears of its end.
photosave_t* photosaver_begin(photosaver_t* saver, const photosaveplace_t& place, uint64_t length,
                              LocationId notify, int32_t kind);
// A save that ended without its file in place is begun again from the
// bytes it holds, to `place` (the photo's name may have changed since);
// false, and nothing begun, for one that is not done or that placed its
// file. Its end is posted as the first one was.
bool photosaver_resave(photosave_t* save, const photosaveplace_t& place);
// Saves begun and not yet ended.
uint32_t photosaver_busy(photosaver_t* saver);
// Waits until no save is busy, at most `timeoutMs`; false at the limit.
bool photosaver_wait_idle(photosaver_t* saver, uint32_t timeoutMs);

// The save's `length` bytes (and a 0 after them), filled in order; once
// done, the bytes for a failed save to keep.
uint8_t* photosave_data(photosave_t* save);
uint64_t photosave_length(const photosave_t* save);
// Bytes [0, total) are in place and final.
void photosave_arrived(photosave_t* save, uint64_t total);
// No more bytes come: `delivered` when all of them arrived; otherwise
// nothing is written and the save ends as failed.
void photosave_end(photosave_t* save, bool delivered);
bool photosave_done(const photosave_t* save);
void photosave_wait(photosave_t* save);

// Once done: whether the file is in place, and if not the system's error
// (0 for a download that was not delivered).
bool photosave_ok(const photosave_t* save);
int32_t photosave_error(const photosave_t* save);
// The name it took (with any "_1" suffix), its full path ("" when it was
// not placed), its SHA-1 in hex ("" when it could not be made), and the
// name it was asked for.
strview_t photosave_name(const photosave_t* save);
strview_t photosave_path(const photosave_t* save);
strview_t photosave_sha1(const photosave_t* save);
strview_t photosave_asked_name(const photosave_t* save);
// The driver is done with the save (it waits for its end first): its
// buffer goes back to the saver.
void photosave_release(photosave_t* save);

// Test seam: while stalled, every save's worker waits before its next
// write, as on a disk that stops answering; unstalling lets them go on.
void photosaver_stall_writes(bool stalled);

}  // namespace vekt
