/*
 * Copies camera settings from the MTP device's slots into the settings list, using change counters
 * so that only slots changed since the last sync are copied.
 */
#include "vekt/camera/wpd/wpdsettings.h"

namespace vekt {

namespace {

// Indexed by property type, so the order matters. An entry missing at the end would read as 0,
// which the sync accepts as a slot index.
const int32_t k_slot_of_type[CAMERA_PROPERTY_Count] = {
    MTP_SLOT_APERTURE,      MTP_SLOT_SHUTTER_SPEED, MTP_SLOT_ISO,        MTP_SLOT_EXPOSURE,
    MTP_SLOT_QUALITY,       MTP_SLOT_PROGRAM_MODE,  MTP_SLOT_METERING_MODE, MTP_SLOT_DRIVE_MODE,
    MTP_SLOT_FOCUS_MODE,    MTP_SLOT_WHITE_BALANCE, MTP_SLOT_STORAGE,    MTP_SLOT_MIRROR_LOCKUP,
};

}  // namespace

WPDSettings::WPDSettings() {
  for (int32_t i = 0; i < CAMERA_PROPERTY_Count; ++i) {
    valueSeen[i] = changecounter_t{};
    listSeen[i] = changecounter_t{};
    slotOfType[i] = k_slot_of_type[i];
  }
}

int32_t WPDSettings::slotOf(int32_t type) const {
  if (type < 0 || type >= CAMERA_PROPERTY_Count) return CAMERA_PROPERTY_None;
  return slotOfType[type];
}

bool WPDSettings::syncFromDevice(const mtpdevice_t* device) {
  for (int32_t type = 0; type < CAMERA_PROPERTY_Count; ++type) {
    int32_t index = slotOfType[type];
    if (index < 0 || index >= MTP_SLOT_COUNT) continue;
    const mtpslot_t& slot = device->slots[index];
    camerasetting_t& setting = settings[type];
    // The value list is rebuilt before the current index is taken, so the index refers to the new
    // list.
    if (!changecounter_equal(slot.desc_pair, listSeen[type])) {
      ++setting.rangeChangeCount;
      clearValues(type);
      // A value that cannot be added is left out; the lists stay the same length.
      for (uint64_t i = 0; i < slot.texts.items.count; ++i) addValue(type, (int32_t)i, slot.texts.items.data[i]);
    }
    if (!changecounter_equal(slot.value_pair, valueSeen[type])) {
      setting.valueIndex = (int64_t)slot.index;
      setting.isWriteable = slot.settable != 0;
      ++setting.valueChangeCount;
    }
    // Remembering both counters makes the next sync skip this slot until one of them changes.
    listSeen[type] = slot.desc_pair;
    valueSeen[type] = slot.value_pair;
  }
  return true;
}

}  // namespace vekt
