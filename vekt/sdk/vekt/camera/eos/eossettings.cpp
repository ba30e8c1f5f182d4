/*
 * Turns camera property values into value lists, current positions and record flags, and a chosen
 * list position back into a property write. readAll and readProperty both go through read_type,
 * which picks a read function by setting type; that function uses a Reader to fetch the value,
 * rebuild the list if asked and then select the value in it. Selection comes last because a
 * position is found by searching the list. The binding table serves both directions, so reads,
 * events and writes agree on each property's id.
 */
#include "vekt/camera/eos/eossettings.h"

#include "vekt/camera/eos/canonvalues.h"
#include "vekt/camera/eos/edsdkcall.h"
#include "vekt/core/log.h"

namespace vekt {

namespace {

const char* storage_name(uint32_t code) {
  switch (code) {
    case 1: return "Card";
    case 2: return "Disk";
    case 3: return "Both";
    case 4: return "JPEG";
    default: return "unknown";
  }
}

const char* mirror_lockup_name(uint32_t code) { return code == 0 ? "Off" : code == 1 ? "On" : "unknown"; }

// The id and param go together to the camera on value reads and on writes; the name function
// supplies the text stored beside each code.
struct propertybinding_t {
  uint32_t id;
  int32_t param;
  const char* (*name)(uint32_t code);
};

// Indexed by setting type, so the rows must stay in the order of the CAMERA_PROPERTY values:
// Reader looks up its row by type, and type_of_property returns a row's position as the type.
const propertybinding_t k_properties[CAMERA_PROPERTY_Count] = {
    {0x405, 0, eos_aperture_name},       {0x406, 0, eos_shutter_speed_name}, {0x402, 0, eos_iso_name},
    {0x407, 0, eos_exposure_name},       {0x100, 0, eos_quality_name},       {0x400, 0, eos_ae_mode_name},
    {0x403, 0, eos_metering_mode_name},  {0x401, 0, eos_drive_mode_name},    {0x404, 0, eos_focus_mode_name},
    {0x106, 0, eos_white_balance_name},  {0x0B, 0, storage_name},            {0x09, 0x60F, mirror_lockup_name},
};

constexpr uint32_t k_ae_mode = 0x400;
constexpr uint32_t k_bulb_speed = 0x0C;
constexpr uint32_t k_iso_auto = 0;
constexpr uint32_t k_focus_manual = 3;
constexpr uint32_t k_storage_card = 1;
constexpr uint32_t k_storage_disk = 2;
// Exists only in the list kept here; eos_property_record replaces it with the card code before
// anything is written.
constexpr uint32_t k_storage_jpeg = 4;

// The order fixes the positions a caller chooses by: 0 is code 2, 1 is code 1, 2 is code 3 and 3
// is code 4. The count passed in read_storage must match the length.
const int32_t k_storage_codes[] = {2, 1, 3, 4};
const int32_t k_mirror_lockup_codes[] = {0, 1};

// Only the modes that need their own rules are named; any other code takes the default branch in
// apply_program_mode.
enum ae_mode_t : uint32_t { AE_TV = 1, AE_AV = 2, AE_MANUAL = 3, AE_BULB = 4 };

// One property's reading: its value, then (when the list is rebuilt) the
// fixed entries, the described elements or the value alone.
class Reader {
 public:
  // The type indexes the table unchecked, so it must be a real setting type, not
  // CAMERA_PROPERTY_None.
  Reader(EosSettings* settings, eds_ref_t camera, int32_t type)
      : settings_(settings), camera_(camera), type_(type), binding_(k_properties[type]) {}

  bool readValue(bool quiet) {
    return edsdk_get_property_data(camera_, binding_.id, binding_.param, sizeof value, &value, quiet);
  }

  // Empties the lists for a rebuild.
  void startList() {
    ++setting().rangeChangeCount;
    settings_->clearValues(type_);
  }
  void add(uint32_t code) { settings_->addValue(type_, (int32_t)code, strview_make(binding_.name(code))); }
  void addFixed(const int32_t* codes, int count) {
    for (int i = 0; i < count; ++i) add((uint32_t)codes[i]);
  }
  // Appends the described elements except `skip` (when given); the value
  // alone when none was appended. True when the description had elements.
  bool addDescribed(const uint32_t* skip = nullptr) {
    eds_property_desc_t desc;
    edsdk_get_property_desc(camera_, binding_.id, &desc);
    int appended = 0;
    for (int32_t i = 0; i < desc.numElements; ++i) {
      uint32_t code = (uint32_t)desc.elements[i];
      if (skip && code == *skip) continue;
      add(code);
      ++appended;
    }
    // Keeps the current value selectable when the camera describes nothing usable. If the
    // description holds only the skipped code 0 and the value is 5, then 5 is added; if the value
    // is 0 as well, nothing is, since the caller has already listed it. The result below still
    // says true in both cases, because it counts described elements, not appended ones.
    if (appended == 0 && !(skip && value == *skip)) add(value);
    return desc.numElements > 0;
  }
  // The first position of the code in the list, or -1.
  int64_t indexOf(uint32_t code) const {
    const vector_t<int32_t>& codes = settings_->properties[type_].valueCodes;
    for (uint64_t i = 0; i < codes.count; ++i)
      if ((uint32_t)codes.data[i] == code) return (int64_t)i;
    return -1;
  }
  // The value's position becomes the current index; unchanged when absent.
  bool select() { return selectCode(value); }
  // Separate from select so that storage can show a code other than the one the camera reported.
  bool selectCode(uint32_t code) {
    int64_t index = indexOf(code);
    if (index < 0) return false;
    setting().valueIndex = index;
    return true;
  }
  // Marks the value as read anew. Called only after a successful read, so a
  // value the camera could not give leaves its property as it was.
  void reset(bool writeable) {
    // Position 0 is the fallback: when the following select does not find the value, the index
    // stays there.
    ++setting().valueChangeCount;
    setting().valueIndex = 0;
    setting().isWriteable = writeable;
  }
  camerasetting_t& setting() { return settings_->settings[type_]; }

  uint32_t value = 0;

 private:
  EosSettings* settings_;
  eds_ref_t camera_;
  int32_t type_;
  propertybinding_t binding_;
};

camera_t* camera_of(EosSettings* settings) { return settings->device; }

// Aperture and shutter speed: read silently, "unknown" first, and a value of
// 0 (the camera does not know it) selects nothing.
bool read_exposure_value(EosSettings* settings, eds_ref_t camera, int32_t type, bool withList) {
  Reader r(settings, camera, type);
  camera_t* record = camera_of(settings);
  // The mode is read before the shutter speed, so the bulb flag follows it even if the speed
  // cannot be read. A failed mode read leaves the flag alone.
  if (type == CAMERA_PROPERTY_ShutterSpeed) {
    uint32_t mode = 0;
    if (edsdk_get_property_data(camera, k_ae_mode, 0, sizeof mode, &mode, true))
      record->isBulbEnabled = mode == AE_BULB;
  }
  if (!r.readValue(true)) return false;
  if (type == CAMERA_PROPERTY_ShutterSpeed) {
    log_print(LOG_LEVEL_VERBOSE, LOG_CAT_CAMERA, "ShutterSpeed: 0x%x - %s", r.value, eos_shutter_speed_name(r.value));
    // This can only switch bulb on; switching it off is left to the mode.
    if (r.value == k_bulb_speed) record->isBulbEnabled = true;
  }
  if (withList) {
    r.startList();
    r.add(0);
    r.addDescribed();
  }
  if (r.value != 0 && r.select()) ++r.setting().valueChangeCount;
  return true;
}

// With described codes 0, 5 and 7 the list becomes 0, 5, 7, where the first entry is the fixed
// one, and a value of 7 selects position 2.
bool read_iso(EosSettings* settings, eds_ref_t camera, bool withList) {
  Reader r(settings, camera, CAMERA_PROPERTY_Iso);
  if (!r.readValue(false)) return false;
  r.reset(true);
  if (withList) {
    r.startList();
    r.add(k_iso_auto);
    // The fixed "AUTO" stands for the camera's own Auto entry, wherever the
    // camera lists it; every other described speed is offered.
    r.addDescribed(&k_iso_auto);
  }
  r.select();
  return true;
}

// Exposure compensation, quality, metering, drive, focus mode and white balance.
bool read_plain(EosSettings* settings, eds_ref_t camera, int32_t type, bool withList) {
  Reader r(settings, camera, type);
  if (!r.readValue(false)) return false;
  r.reset(true);
  if (withList) {
    r.startList();
    r.addDescribed();
    // Must come before select: with described codes 0 and 1 and a value of 3, manual focus is
    // appended at position 2 and can then be found.
    if (type == CAMERA_PROPERTY_FocusMode && r.indexOf(k_focus_manual) < 0) r.add(k_focus_manual);
  }
  r.select();
  // Any bit set in 0xF0 means two photos per shot: 0x13 gives 2, 0x03 gives 1.
  if (type == CAMERA_PROPERTY_Quality) camera_of(settings)->photosPerBatch = (r.value & 0xF0) ? 2 : 1;
  return true;
}

// The three change counts rise on each call, even if no value changed, since writeability may
// have.
void apply_program_mode(EosSettings* settings, uint32_t mode) {
  camerasetting_t* s = settings->settings;
  ++s[CAMERA_PROPERTY_Aperture].valueChangeCount;
  ++s[CAMERA_PROPERTY_ShutterSpeed].valueChangeCount;
  ++s[CAMERA_PROPERTY_Exposure].valueChangeCount;
  bool aperture = false, shutter = false, exposure = true;
  switch (mode) {
    case AE_TV: shutter = true; break;
    case AE_AV: aperture = true; break;
    case AE_MANUAL: aperture = shutter = true, exposure = false; break;
    case AE_BULB: aperture = true, exposure = false; break;
    default: break;
  }
  camera_of(settings)->isBulbEnabled = mode == AE_BULB;
  s[CAMERA_PROPERTY_Aperture].isWriteable = aperture;
  s[CAMERA_PROPERTY_ShutterSpeed].isWriteable = shutter;
  s[CAMERA_PROPERTY_Exposure].isWriteable = exposure;
}

bool read_program_mode(EosSettings* settings, eds_ref_t camera) {
  Reader r(settings, camera, CAMERA_PROPERTY_ProgramMode);
  bool ok = r.readValue(false);
  if (ok) {
    // The mode starts out read-only and becomes writeable only if the camera describes choices for
    // it.
    r.reset(false);
    r.startList();
    if (r.addDescribed()) r.setting().isWriteable = true;
    r.select();
    apply_program_mode(settings, r.value);
  }
  // Runs even when the mode could not be read, without affecting the result. It follows
  // apply_program_mode, so a bulb shutter speed can still turn on the flag that a non-bulb mode
  // cleared.
  read_exposure_value(settings, camera, CAMERA_PROPERTY_ShutterSpeed, true);
  read_exposure_value(settings, camera, CAMERA_PROPERTY_Aperture, true);
  return ok;
}

bool read_storage(EosSettings* settings, eds_ref_t camera, bool withList, bool downloadJpeg) {
  Reader r(settings, camera, CAMERA_PROPERTY_Storage);
  if (!r.readValue(false)) return false;
  r.reset(true);
  if (withList) {
    r.startList();
    r.addFixed(k_storage_codes, 4);
  }
  camera_of(settings)->alwaysGenerateName = r.value == k_storage_disk;
  // With downloadJpeg set, a camera reporting 1 first selects position 1 and then moves to
  // position 3, the "JPEG" entry. Any other reported value keeps its own position.
  if (r.select() && r.value == k_storage_card && downloadJpeg) r.selectCode(k_storage_jpeg);
  return true;
}

bool read_mirror_lockup(EosSettings* settings, eds_ref_t camera, bool withList) {
  Reader r(settings, camera, CAMERA_PROPERTY_MirrorLockup);
  if (!r.readValue(false)) return false;
  r.reset(true);
  camera_of(settings)->isMirrorLockupEnabled = r.value != 0;
  if (withList) {
    r.startList();
    r.addFixed(k_mirror_lockup_codes, 2);
  }
  r.select();
  return true;
}

// The program mode ignores withList, because its list is rebuilt on every successful read.
bool read_type(EosSettings* settings, eds_ref_t camera, int32_t type, bool withList, bool downloadJpeg) {
  switch (type) {
    case CAMERA_PROPERTY_Aperture:
    case CAMERA_PROPERTY_ShutterSpeed: return read_exposure_value(settings, camera, type, withList);
    case CAMERA_PROPERTY_Iso: return read_iso(settings, camera, withList);
    case CAMERA_PROPERTY_ProgramMode: return read_program_mode(settings, camera);
    case CAMERA_PROPERTY_Storage: return read_storage(settings, camera, withList, downloadJpeg);
    case CAMERA_PROPERTY_MirrorLockup: return read_mirror_lockup(settings, camera, withList);
    default: return read_plain(settings, camera, type, withList);
  }
}

// Only the id is compared, not the param, so 0x09 alone leads to mirror lockup.
int32_t type_of_property(uint32_t propertyId) {
  for (int32_t type = 0; type < CAMERA_PROPERTY_Count; ++type)
    if (k_properties[type].id == propertyId) return type;
  return CAMERA_PROPERTY_None;
}

}  // namespace

bool EosSettings::readAll(eds_ref_t camera, bool downloadJpeg) {
  // Relies on MirrorLockup being the last type. Exposure must also come before ProgramMode:
  // read_plain marks it writeable, and the mode then decides whether it stays so.
  for (int32_t type = 0; type < CAMERA_PROPERTY_MirrorLockup; ++type) read_type(this, camera, type, true, downloadJpeg);
  return read_mirror_lockup(this, camera, true);
}

bool EosSettings::readProperty(eds_ref_t camera, uint32_t propertyId, bool downloadJpeg) {
  constexpr uint32_t k_available_shots = 0x40A;
  if (propertyId == k_available_shots) {
    // The reads stop at the first failure, so a failed aperture read leaves shutter speed and ISO
    // untouched.
    return read_exposure_value(this, camera, CAMERA_PROPERTY_Aperture, false) &&
           read_exposure_value(this, camera, CAMERA_PROPERTY_ShutterSpeed, false) && read_iso(this, camera, false);
  }
  int32_t type = type_of_property(propertyId);
  if (type == CAMERA_PROPERTY_None) return false;
  // These two lists are fixed, so the ones built by readAll still hold; without that earlier call
  // there would be no entry to select.
  bool withList = type != CAMERA_PROPERTY_Storage && type != CAMERA_PROPERTY_MirrorLockup;
  return read_type(this, camera, type, withList, downloadJpeg);
}

bool eos_property_record(const EosSettings* settings, int32_t type, int32_t valueIndex, eosevent_t* record,
                         bool* downloadJpeg) {
  if (type < 0 || type >= CAMERA_PROPERTY_Count) {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "Invalid Canon property type: %d", type);
    return false;
  }
  const vector_t<int32_t>& codes = settings->properties[type].valueCodes;
  // The negative check comes first, since the cast would turn -1 into a huge unsigned number. A
  // failed call leaves *downloadJpeg unchanged.
  if (valueIndex < 0 || (uint64_t)valueIndex >= codes.count) {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "Invalid value index %d for Canon property %s", valueIndex,
              camera_property_name(type).text);
    return false;
  }
  uint32_t code = (uint32_t)codes.data[valueIndex];
  // The flag is taken before the code is replaced: position 3 holds 4, which sets the flag and is
  // written as 1, while position 1 holds 1, which clears the flag and is also written as 1. Other
  // types leave the flag alone.
  if (type == CAMERA_PROPERTY_Storage) {
    *downloadJpeg = code == k_storage_jpeg;
    if (code == k_storage_jpeg) code = k_storage_card;
  }
  const propertybinding_t& binding = k_properties[type];
  return eosevent_set_value(record, binding.id, (uint32_t)binding.param, &code, sizeof code);
}

}  // namespace vekt
