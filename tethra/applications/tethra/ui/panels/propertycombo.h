#pragma once
// A combo box that shows one camera property slot: the slot's list of
// values and its current value, rewritten only when the slot's change
// counters differ from the ones last shown. The box sends a value to the
// cameras only on the user's choice (textActivated), never on a refill.
// GUI thread only.

#include <cstdint>

#include "vekt/weft/weft.h"

class QComboBox;

namespace vekt {
namespace tethra {

class Actions;

// One property combo: the box, its weft property slot and the change
// counters it last showed.
struct propertycombo_t {
  QComboBox* combo = nullptr;
  int32_t property = WEFT_PROPERTY_NONE;
  uint32_t valueChanges[2] = {0, 0};
  uint32_t rangeChanges[2] = {0, 0};
};

// The box for a slot; the user's choice goes to the Actions' setter of
// that slot, for the Actions' camera selection.
void propertycombo_bind(propertycombo_t* entry, QComboBox* combo, int32_t property, Actions* actions);
// Nothing shown counts any more: the next show rewrites list and value.
void propertycombo_forget(propertycombo_t* entry);
// The slot of a connected camera: the list refilled when its counters
// moved, then the value selected (always after a refill, which loses the
// selection), the box enabled when the slot is writeable. Without a
// connected camera the box is emptied and disabled, and forgets.
void propertycombo_show(propertycombo_t* entry, const weftcamera_t* camera);

}  // namespace tethra
}  // namespace vekt
