/*
 * Binds combo boxes to camera property slots and redraws them on demand. propertycombo_bind comes
 * first and routes the user's choice to the matching setter; propertycombo_show may then be called
 * as often as wanted, since it compares the slot's two counter pairs with those in the entry and
 * skips unchanged parts. propertycombo_forget invalidates both pairs to force a full redraw.
 */
#include "tethra/ui/panels/propertycombo.h"

#include <QComboBox>

#include "common/src/qtconvert.h"
#include "common/src/widgetstate.h"
#include "tethra/logic/actions.h"

namespace vekt {
namespace tethra {

namespace {

using setter_t = void (Actions::*)(const QString&);

// In weft slot order.
const setter_t kSetters[WEFT_PROPERTY_COUNT] = {
    &Actions::cameraSetAperture,     &Actions::cameraSetShutterSpeed, &Actions::cameraSetISO,
    &Actions::cameraSetExposure,     &Actions::cameraSetQuality,      &Actions::cameraSetProgramMode,
    &Actions::cameraSetMeteringMode, &Actions::cameraSetFocusMode,    &Actions::cameraSetDriveMode,
    &Actions::cameraSetWhiteBalance, &Actions::cameraSetStorage,      &Actions::cameraSetMirrorLockup,
};

// What nothing shown has, so that any camera's counters differ from it.
constexpr uint32_t kNoChanges = 0xFFFFFFFFu;

// The array references fix the length at two, so a pointer or an array of another size does not
// compile.
bool same_pair(const uint32_t (&a)[2], const uint32_t (&b)[2]) { return a[0] == b[0] && a[1] == b[1]; }

void copy_pair(uint32_t (&to)[2], const uint32_t (&from)[2]) {
  to[0] = from[0];
  to[1] = from[1];
}

}  // namespace

// Bind a box only once: a second call would add another connection and send each choice twice. A
// property out of range gets no connection, and propertycombo_show keeps its box empty.
void propertycombo_bind(propertycombo_t* entry, QComboBox* combo, int32_t property, Actions* actions) {
  entry->combo = combo;
  entry->property = property;
  propertycombo_forget(entry);
  if (actions && property >= 0 && property < WEFT_PROPERTY_COUNT)
    QObject::connect(combo, &QComboBox::textActivated, actions, kSetters[property]);
}

void propertycombo_forget(propertycombo_t* entry) {
  entry->valueChanges[0] = entry->valueChanges[1] = kNoChanges;
  entry->rangeChanges[0] = entry->rangeChanges[1] = kNoChanges;
}

void propertycombo_show(propertycombo_t* entry, const weftcamera_t* camera) {
  QComboBox* combo = entry->combo;
  if (!combo) return;
  if (!weft_camera_is_connected(camera) || entry->property < 0 || entry->property >= WEFT_PROPERTY_COUNT) {
    if (combo->count() > 0) combo->clear();
    set_enabled(combo, false);
    // Otherwise a camera returning with the same counters would leave the emptied box empty.
    propertycombo_forget(entry);
    return;
  }
  const weftproperty_t& slot = camera->properties[entry->property];
  bool refilled = false;
  // The list comes before the value, because value_index counts in the new list.
  if (!same_pair(slot.range_changes, entry->rangeChanges)) {
    copy_pair(entry->rangeChanges, slot.range_changes);
    combo->clear();
    for (uint64_t i = 0; i < slot.range.items.count; ++i) {
      strview_t text = slot.range.items.data[i];
      combo->addItem(qstring_from_string(text));
    }
    refilled = true;
  }
  if (refilled || !same_pair(slot.value_changes, entry->valueChanges)) {
    copy_pair(entry->valueChanges, slot.value_changes);
    // An index outside the list selects nothing: 7 with five entries gives -1, and so does a
    // negative one.
    const int current = slot.value_index >= 0 && slot.value_index < combo->count() ? (int)slot.value_index : -1;
    if (combo->currentIndex() != current) combo->setCurrentIndex(current);
  }
  // Set on every call, since neither counter pair is consulted for it.
  set_enabled(combo, slot.is_writeable);
}

}  // namespace tethra
}  // namespace vekt
