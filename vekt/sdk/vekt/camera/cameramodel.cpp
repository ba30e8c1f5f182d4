/*
 * Copies and clears the camera layer's records and keeps the value lists of a camera's properties.
 * A record copy is made bitwise, then given string references of its own, and only then put over
 * the destination, so source and copy can be cleared independently. For each property type the
 * settings hold two parallel lists, native codes and shown names, which are filled and emptied
 * together. A type number passed in by a caller is checked against the property range before it
 * indexes anything.
 */
#include "vekt/camera/cameramodel.h"

#include "vekt/core/utf8.h"

namespace vekt {

namespace {

// Indexed by camera_property_t, so the order must follow the enum: slot 2 is "Iso" because
// CAMERA_PROPERTY_Iso is 2.
const char* const kPropertyNames[CAMERA_PROPERTY_Count] = {
    "Aperture",     "ShutterSpeed", "Iso",       "Exposure",     "Quality", "ProgramMode",
    "MeteringMode", "DriveMode",    "FocusMode", "WhiteBalance", "Storage", "MirrorLockup",
};

bool equal_ignoring_ascii_case(strview_t a, strview_t b) {
  // Equal lengths are what lets one counter index both texts; two empty texts are equal.
  if (a.length != b.length) return false;
  for (uint64_t i = 0; i < a.length; ++i)
    if (char_to_lower((unsigned char)a.text[i]) != char_to_lower((unsigned char)b.text[i])) return false;
  return true;
}

bool property_in_range(int32_t type) { return type >= 0 && type < CAMERA_PROPERTY_Count; }

void camera_add_refs(camera_t* camera) {
  stringid_t* ids[] = {&camera->name, &camera->make, &camera->model, &camera->serialNumber};
  for (stringid_t* id : ids) {
    // After a bitwise copy the ids are still the source's. The slot is emptied first so that the
    // assign meets an empty id, not one on which this copy holds no reference yet.
    stringid_t copy = *id;
    *id = stringid_t{};
    stringid_assign(id, copy);
  }
}

void photo_add_refs(photo_t* photo) {
  stringid_t* ids[] = {&photo->filePath, &photo->extension,    &photo->requester,    &photo->dateCaptured,
                       &photo->uuid,     &photo->originalName, &photo->computedName, &photo->sha1};
  for (stringid_t* id : ids) {
    stringid_t copy = *id;
    *id = stringid_t{};
    stringid_assign(id, copy);
  }
}

}  // namespace

void camera_init(camera_t* camera) { *camera = camera_t{}; }

void camera_clear(camera_t* camera) {
  stringid_clear(&camera->name);
  stringid_clear(&camera->make);
  stringid_clear(&camera->model);
  stringid_clear(&camera->serialNumber);
}

void camera_copy(camera_t* destination, const camera_t* source) {
  if (destination == source) return;
  // References on the new ids first: the source may share ids with the
  // destination, whose old ones are dropped next.
  camera_t copy = *source;
  camera_add_refs(&copy);
  camera_clear(destination);
  *destination = copy;
}

// The key's padding keeps its default 0, so equal keys are also equal byte for byte when sent as a
// message field.
camerakey_t camera_key(const camera_t* camera) {
  camerakey_t key;
  key.number = camera->number;
  key.index = camera->index;
  return key;
}

void photo_init(photo_t* photo) { *photo = photo_t{}; }

void photo_clear(photo_t* photo) {
  stringid_clear(&photo->filePath);
  stringid_clear(&photo->extension);
  stringid_clear(&photo->requester);
  stringid_clear(&photo->dateCaptured);
  stringid_clear(&photo->uuid);
  stringid_clear(&photo->originalName);
  stringid_clear(&photo->computedName);
  stringid_clear(&photo->sha1);
}

void photo_copy(photo_t* destination, const photo_t* source) {
  if (destination == source) return;
  photo_t copy = *source;
  // Same order as in camera_copy: were the old ids dropped first, an id shared by both records
  // could lose its last reference before the copy took one.
  photo_add_refs(&copy);
  photo_clear(destination);
  *destination = copy;
}

camerakey_t photo_camera_key(const photo_t* photo) {
  camerakey_t key;
  key.number = photo->cameraNumber;
  key.index = photo->cameraIndex;
  return key;
}

camera_property_t camera_property_from_name(strview_t name) {
  for (int32_t i = 0; i < CAMERA_PROPERTY_Count; ++i)
    if (strview_equal(name, strview_make(kPropertyNames[i]))) return (camera_property_t)i;
  // This is 13, outside 0 to 11, so the range checks in this code refuse it if it is passed on
  // unchecked.
  return CAMERA_PROPERTY_None;
}

strview_t camera_property_name(int32_t type) {
  return property_in_range(type) ? strview_make(kPropertyNames[type]) : strview_empty;
}

void camerapropertyentry_empty(camerapropertyentry_t* entry) {
  // Names hold a reference and need a release; codes are plain numbers. With the counts at 0 a
  // second call finds nothing left to release.
  for (uint64_t i = 0; i < entry->valueNames.count; ++i) stringid_release(&entry->valueNames.data[i]);
  entry->valueNames.count = 0;
  entry->valueCodes.count = 0;
}

void camerapropertyentry_free(camerapropertyentry_t* entry) {
  camerapropertyentry_empty(entry);
  vector_free(&entry->valueCodes);
  vector_free(&entry->valueNames);
}

bool camerapropertyentry_copy(camerapropertyentry_t* destination, const camerapropertyentry_t* source) {
  camerapropertyentry_empty(destination);
  if (destination == source) return true;
  // Room for both lists is made before the first push, so a refusal leaves both empty and the
  // pushes below need no check of their own.
  if (!detail::vector_reserve(&destination->valueCodes, source->valueCodes.count) ||
      !detail::vector_reserve(&destination->valueNames, source->valueNames.count))
    return false;
  for (uint64_t i = 0; i < source->valueCodes.count; ++i)
    detail::vector_push(&destination->valueCodes, source->valueCodes.data[i]);
  for (uint64_t i = 0; i < source->valueNames.count; ++i) {
    // Not released here: the push stores the id bitwise, and its reference then belongs to the
    // list.
    stringid_t held;
    stringid_assign(&held, source->valueNames.data[i]);
    detail::vector_push(&destination->valueNames, held);
  }
  return true;
}

CameraSettings::CameraSettings() {
  for (camerapropertyentry_t& entry : properties) {
    // A failed reservation is logged by the heap and leaves an empty list
    // that grows on its first value.
    detail::vector_init(&entry.valueCodes, 4, false);
    detail::vector_init(&entry.valueNames, 4, false);
  }
}

CameraSettings::~CameraSettings() {
  for (camerapropertyentry_t& entry : properties) camerapropertyentry_free(&entry);
}

void CameraSettings::clear() {
  for (int32_t i = 0; i < CAMERA_PROPERTY_Count; ++i) {
    settings[i] = camerasetting_t{};
    clearValues(i);
    // The setting's counts are now 0 and the sent ones -1, so the next broadcast sees a difference
    // for this property even if it is not forced.
    lastSent[i] = camerasettingsent_t{};
  }
}

void CameraSettings::clearValues(int32_t type) {
  if (property_in_range(type)) camerapropertyentry_empty(&properties[type]);
}

bool CameraSettings::addValue(int32_t type, int32_t code, strview_t name) {
  if (!property_in_range(type)) return false;
  camerapropertyentry_t& entry = properties[type];
  stringid_t id;
  stringid_create(&id, name);
  // Both lists must stay the same length: grow both before adding to either.
  if (!detail::vector_grow_for_one(&entry.valueCodes, nullptr) ||
      !detail::vector_grow_for_one(&entry.valueNames, nullptr)) {
    // The reference was taken before the growth was tried, so the refusal has to give it back.
    stringid_release(&id);
    return false;
  }
  detail::vector_push(&entry.valueCodes, code);
  detail::vector_push(&entry.valueNames, id);
  return true;
}

// The position returned also indexes valueCodes, since both lists run in parallel; that is how a
// shown name leads to the native code.
int32_t CameraSettings::findValue(int32_t type, strview_t name) const {
  if (!property_in_range(type)) return -1;
  const vector_t<stringid_t>& names = properties[type].valueNames;
  for (uint64_t i = 0; i < names.count; ++i)
    if (equal_ignoring_ascii_case(names.data[i], name)) return (int32_t)i;
  return -1;
}

CameraDriver::CameraDriver(CameraProcessor* owner, const char* driverName) : processor(owner) {
  stringid_create(&name, strview_make(driverName));
}

CameraDriver::~CameraDriver() { stringid_clear(&name); }

}  // namespace vekt
