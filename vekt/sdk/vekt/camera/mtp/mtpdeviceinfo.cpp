/*
 * Parses a camera's DeviceInfo dataset into a record and writes it to the log, in full for a type
 * not seen before and as a single line for a known one. A record goes through mtpdeviceinfo_init,
 * then any number of reads, then mtpdeviceinfo_free. A successful read keeps the raw bytes and the
 * range the serial number takes in them, and the log step compares those bytes with a shared list
 * of datasets. Init and free count references on that list, so it lasts as long as some record
 * does. The mutex guards the list alone; the records are used without a lock here.
 */
#include "vekt/camera/mtp/mtpdeviceinfo.h"

#include <cstring>
#include <mutex>

#include "vekt/camera/mtp/ptpvocabulary.h"
#include "vekt/core/log.h"
#include "vekt/core/utf8.h"

namespace vekt {

namespace {

struct devicetype_t {
  // Doubles as the number shown in the log, and stays valid because entries are only appended
  // until the whole list is freed.
  uint64_t type;  // the entry's index
  buffer_t raw;   // the first DeviceInfo dataset of this type
};

// The DeviceInfo types seen while any DeviceInfo record exists.
struct devicetypes_t {
  std::mutex lock;
  // Counts the records between init and free, under the lock; entries is usable only while it is
  // above 0.
  int32_t references = 0;
  vector_t<devicetype_t> entries;
};

devicetypes_t& devicetypes() {
  static devicetypes_t list;
  return list;
}

// The first reference sets up the vector, so the list starts empty again, numbering from 0, after
// an earlier last release has freed it.
void devicetypes_retain() {
  devicetypes_t& list = devicetypes();
  std::lock_guard<std::mutex> hold(list.lock);
  if (list.references++ == 0) detail::vector_init(&list.entries, 4, false);
}

void devicetypes_release() {
  devicetypes_t& list = devicetypes();
  std::lock_guard<std::mutex> hold(list.lock);
  // With two records alive the first release takes the count from 2 to 1 and returns; the second
  // reaches 0 and goes on to free the entries. A release without a matching retain changes
  // nothing.
  if (list.references <= 0 || --list.references > 0) return;
  for (uint64_t i = 0; i < list.entries.count; ++i) buffer_free(&list.entries.data[i].raw);
  vector_free(&list.entries);
}

// Same type: equal lengths and equal bytes outside the serial number.
bool same_type(const buffer_t* known, const mtpdeviceinfo_t* record) {
  // The serial range comes from the new record only. That is enough: once the bytes before it
  // match, the serial starts at the same offset in both datasets. Serials of different lengths
  // usually change the total length and so make a separate type.
  uint64_t length = record->raw.length;
  if (known->length != length) return false;
  const uint8_t* a = static_cast<const uint8_t*>(known->data);
  const uint8_t* b = static_cast<const uint8_t*>(record->raw.data);
  // Two empty datasets count as the same type, and memcmp is not called on data that may be null.
  if (length == 0) return true;
  // Both offsets are cut to the length, so neither comparison runs past the data and length - end
  // cannot wrap. With length 300 and a serial at 260 to 290, bytes 0 to 259 and 290 to 299 are
  // compared.
  uint64_t start = record->serial_start < length ? record->serial_start : length;
  uint64_t end = record->serial_end < length ? record->serial_end : length;
  return std::memcmp(a, b, start) == 0 && std::memcmp(a + end, b + end, length - end) == 0;
}

// The entry of the record's type: an existing one (true), or a new one
// appended (false); -1 when the list cannot take it.
bool find_or_add_type(const mtpdeviceinfo_t* record, int64_t* type) {
  devicetypes_t& list = devicetypes();
  // Held over both the search and the append, so two threads logging the same new type cannot each
  // add it.
  std::lock_guard<std::mutex> hold(list.lock);
  for (uint64_t i = 0; i < list.entries.count; ++i) {
    if (same_type(&list.entries.data[i].raw, record)) {
      *type = (int64_t)list.entries.data[i].type;
      return true;
    }
  }
  devicetype_t entry;
  entry.type = list.entries.count;
  buffer_init(&entry.raw);
  if (record->raw.length) buffer_append(&entry.raw, record->raw.data, record->raw.length);
  // The list owns the copied bytes only once the push succeeds; on failure they are freed here.
  if (!detail::vector_push(&list.entries, entry)) {
    buffer_free(&entry.raw);
    *type = -1;
    return false;
  }
  *type = (int64_t)entry.type;
  return false;
}

// Returns false so that a failed read can log the field and leave in one statement.
bool failed(const char* field) {
  log_print(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "Failed to extract MTP DeviceInfo: %s", field);
  return false;
}

using code_name_fn = const char* (*)(uint32_t extension, uint32_t code);

// A title line, then one line per code, indented two more.
void print_codes(const char* title, const vector_t<uint16_t>* codes, code_name_fn name, uint32_t extension,
                 int indent) {
  // The "%*s" with an empty string prints indent spaces. Each line starts with its newline, so the
  // text continues whatever the caller has already written.
  log_format("\n%*s%s", indent, "", title);
  for (uint64_t i = 0; i < codes->count; ++i)
    log_format("\n%*s%04X - %s", indent + 2, "", (unsigned)codes->data[i], name(extension, codes->data[i]));
}

}  // namespace

// Overwrites the record without freeing anything, so it must not be run on one that still owns
// data. Each call needs one mtpdeviceinfo_free to give back its list reference.
void mtpdeviceinfo_init(mtpdeviceinfo_t* record) {
  *record = mtpdeviceinfo_t{};
  changecounter_init(&record->changes);
  string_init(&record->extensions);
  string_init(&record->manufacturer);
  string_init(&record->model);
  string_init(&record->device_version);
  string_init(&record->serial_number);
  buffer_init(&record->raw);
  devicetypes_retain();
}

void mtpdeviceinfo_free(mtpdeviceinfo_t* record) {
  string_free(&record->extensions);
  string_free(&record->manufacturer);
  string_free(&record->model);
  string_free(&record->device_version);
  string_free(&record->serial_number);
  vector_free(&record->supported_operations);
  vector_free(&record->supported_events);
  vector_free(&record->supported_properties);
  vector_free(&record->capture_formats);
  vector_free(&record->playback_formats);
  for (uint64_t i = 0; i < record->object_properties.count; ++i) vector_free(&record->object_properties.data[i]);
  vector_free(&record->object_properties);
  buffer_free(&record->raw);
  devicetypes_release();
}

// On failure the fields read so far stay filled and the rest stay empty, while raw and the change
// counter keep their earlier state. A caller that wants to keep its old values must read into
// another record.
bool mtpdeviceinfo_read(mtpdeviceinfo_t* record, const mtpbuffer_t* buffer, uint64_t* position) {
  record->standard_version = 0;
  record->extension_id = 0;
  record->mtp_version = 0;
  record->functional_mode = 0;
  string_clear(&record->extensions);
  string_clear(&record->manufacturer);
  string_clear(&record->model);
  string_clear(&record->device_version);
  string_clear(&record->serial_number);
  record->supported_operations.count = 0;
  record->supported_events.count = 0;
  record->supported_properties.count = 0;
  record->capture_formats.count = 0;
  record->playback_formats.count = 0;
  // Each element owns its own storage, so it is freed before the count drops; the plain code lists
  // above just restart at 0.
  for (uint64_t i = 0; i < record->object_properties.count; ++i) vector_free(&record->object_properties.data[i]);
  record->object_properties.count = 0;

  // The reads follow the dataset's layout and each moves the position on, so their order cannot
  // change.
  if (!mtpbuffer_read_u16(buffer, position, &record->standard_version)) return failed("standard_version");
  if (!mtpbuffer_read_u32(buffer, position, &record->extension_id)) return failed("extension_id");
  if (!mtpbuffer_read_u16(buffer, position, &record->mtp_version)) return failed("mtp_version");
  if (!mtpbuffer_read_string(buffer, position, &record->extensions)) return failed("extensions");
  if (!mtpbuffer_read_u16(buffer, position, &record->functional_mode)) return failed("functional_mode");
  struct list_t {
    vector_t<uint16_t>* codes;
    const char* field;
  };
  // The order here is the order of the arrays in the dataset, not a choice of presentation.
  const list_t lists[] = {
      {&record->supported_operations, "supported_operations"},
      {&record->supported_events, "supported_events"},
      {&record->supported_properties, "supported_properties"},
      {&record->capture_formats, "capture_formats"},
      {&record->playback_formats, "playback_formats"},
  };
  for (const list_t& list : lists)
    if (!mtpbuffer_read_u16_array(buffer, position, list.codes)) return failed(list.field);
  if (!mtpbuffer_read_string(buffer, position, &record->manufacturer)) return failed("manufacturer");
  if (!mtpbuffer_read_string(buffer, position, &record->model)) return failed("model");
  if (!mtpbuffer_read_string(buffer, position, &record->device_version)) return failed("device_version");
  // Taken before the read, so the range covers the whole encoded string, including its length
  // prefix.
  record->serial_start = *position;
  if (!mtpbuffer_read_string(buffer, position, &record->serial_number)) return failed("serial_number");
  record->serial_end = *position;

  string_trim(&record->manufacturer, char_is_space);
  string_trim(&record->model, char_is_space);
  string_trim(&record->device_version, char_is_space);
  // Changes only the text, for example "000123" to "123"; the recorded range still describes the
  // untouched bytes in raw.
  string_strip_leading_zeros(&record->serial_number);

  buffer_assign(&record->raw, buffer->data, buffer->length);
  // Reached only after a complete read, so a failed one does not show as a change.
  changecounter_touch(&record->changes);
  return true;
}

void mtpdeviceinfo_log(const mtpdeviceinfo_t* record, uint32_t extension) {
  int64_t type;
  // A type that could not be stored also gives false, so the dataset is then printed in full with
  // type -1.
  if (find_or_add_type(record, &type)) {
    log_print(LOG_LEVEL_INFO, LOG_CAT_CAMERA, "MTP device info: serial number %s, see previous %s (type %d)",
              record->serial_number.text, record->model.text, (int)type);
    return;
  }
  if (!log_begin(LOG_LEVEL_INFO, LOG_CAT_CAMERA)) return;
  log_format("MTP device info: %s (type %d)", record->model.text, (int)type);
  mtpdeviceinfo_print(record, extension, 0);
  log_end();
}

void mtpdeviceinfo_print(const mtpdeviceinfo_t* record, uint32_t extension, int indent) {
  log_format("\n%*sStandard Version:        %u", indent, "", (unsigned)record->standard_version);
  log_format("\n%*sMTP Vendor Extension ID: %u", indent, "", (unsigned)record->extension_id);
  log_format("\n%*sMTP Version:             %u", indent, "", (unsigned)record->mtp_version);
  log_format("\n%*sMTP Extensions:          %s", indent, "", record->extensions.text);
  log_format("\n%*sFunctional Mode:         %u", indent, "", (unsigned)record->functional_mode);
  print_codes("Operations Supported:", &record->supported_operations, mtp_operation_name, extension, indent);
  print_codes("Events Supported:", &record->supported_events, mtp_event_name, extension, indent);
  print_codes("Device Properties Supported:", &record->supported_properties, mtp_property_name, extension, indent);
  print_codes("Capture Formats:", &record->capture_formats, mtp_format_name, extension, indent);
  print_codes("Playback Formats:", &record->playback_formats, mtp_format_name, extension, indent);
  log_format("\n%*sManufacturer:            %s", indent, "", record->manufacturer.text);
  log_format("\n%*sModel:                   %s", indent, "", record->model.text);
  log_format("\n%*sDevice Version:          %s", indent, "", record->device_version.text);
  log_format("\n%*sSerial Number:           %s", indent, "", record->serial_number.text);
  // Entry i belongs to capture format i, hence the bound on both counts. A read empties this list,
  // so nothing is printed here unless it was filled afterwards.
  for (uint64_t i = 0; i < record->object_properties.count && i < record->capture_formats.count; ++i) {
    const vector_t<uint16_t>* codes = &record->object_properties.data[i];
    if (codes->count == 0) continue;
    char title[96];
    string_snprintf(title, sizeof title, "Object Properties Supported for: %s",
                    mtp_format_name(extension, record->capture_formats.data[i]));
    print_codes(title, codes, mtp_property_name, extension, indent);
  }
}

}  // namespace vekt
