#pragma once
// Location ids: the process-wide registry of the names that camera-layer
// messages are addressed to ("vekt::CameraProcessor",
// "BROADCAST::CameraEvent", one per data surface, ...). An id is the name's
// position; 0 is always "BROADCAST". The registry keeps its own copy of each
// name, so a caller's text need not outlive the call, and a name's text stays
// readable for the whole process once given out.

#include <cstdint>

#include "vekt/core/strview.h"
#include "vekt/msg/message.h"

namespace vekt {

// Never given out: the answer when every id is in use.
constexpr LocationId LOCATION_ID_INVALID = 0xFFFF;
constexpr LocationId LOCATION_ID_BROADCAST = 0;

// With `reuse`, the first live id of an equal name, else a new id; without
// it, always a new id ("Location ID for %s: %d" is logged for a new one). New
// ids are never one that is alive and never 0: once every id has been given
// out, released ids are taken again, oldest position first after the last
// one given. LOCATION_ID_INVALID (logged) when all are alive.
LocationId getLocationId(strview_t name, bool reuse);

// The name of an id, or the empty text for an id never given out or
// released. The text stays readable for the whole process.
strview_t getLocationName(LocationId id);

// Gives an id taken without `reuse` back, for a processor that goes away;
// shared ids and 0 stay. Messages still addressed to it find nobody.
void releaseLocationId(LocationId id);

// Test seam: the ids a fresh registry gives out stop at `last` (at most
// 0xFFFE), so running out can be tested without 65534 names.
void location_set_id_limit_for_test(LocationId last);

}  // namespace vekt
