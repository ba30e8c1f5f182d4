// Reads arbitrary bytes as one PTP dataset, chosen by the first byte:
// 0 DevicePropDesc, 1 a property form on its own (flag and data type from
// the next three bytes), 2 DeviceInfo, 3 ObjectInfo. What reads is dumped
// and walked the way the device layer uses it.

#include <cstdint>

#include "mtp_fuzz.h"
#include "vekt/camera/mtp/mtpbuffer.h"
#include "vekt/camera/mtp/mtpdeviceinfo.h"
#include "vekt/camera/mtp/mtpobjectinfo.h"
#include "vekt/camera/mtp/mtppropinfo.h"
#include "vekt/camera/mtp/mtpvalue.h"

using namespace vekt;
using namespace mtp_fuzz;

namespace {

void walk_values(const mtpvalue_t* values, const mtpvalue_t* current) {
  // A form of no list type (its data type had none) holds nothing to walk.
  if (!mtp_datatype_is_integer_array(values->type) && values->type != MTP_TYPE_ASTR) return;
  uint64_t n = mtpvalue_count(values);
  for (uint64_t i = 0; i < n; ++i) {
    mtpvalue_t one;
    check(mtpvalue_item(&one, values, i), "every listed element can be taken");
    (void)mtpvalue_get_u32(&one);
    mtpvalue_free(&one);
  }
  if (current) (void)mtpvalue_find(values, current);
}

void propinfo(const mtpbuffer_t* b, uint32_t extension) {
  uint64_t p = 0;
  uint16_t code = 0;
  mtpbuffer_read_u16(b, &p, &code);  // read as the record's own code so that most inputs go further
  mtppropinfo_t record;
  mtppropinfo_init(&record, extension, code);
  p = 0;
  bool ok = mtppropinfo_read(&record, b, &p);
  check(p <= b->length, "position past the end");
  check(record.valid == (ok ? 1 : 0), "valid exactly when read");
  if (ok) {
    if (record.formflag == MTP_FORM_RANGE) check(mtpvalue_count(&record.form.values) <= kMtpRangeMaxValues, "range cap");
    walk_values(&record.form.values, &record.current_value);
    if (log_begin(LOG_LEVEL_INFO, LOG_CAT_CAMERA)) {
      mtppropinfo_print(&record, 2);
      log_end();
    }
  }
  mtppropinfo_free(&record);
}

void form(const mtpbuffer_t* b) {
  uint64_t p = 0;
  uint8_t flag;
  uint16_t type;
  if (!mtpbuffer_read_u8(b, &p, &flag) || !mtpbuffer_read_u16(b, &p, &type)) return;
  mtpform_t f;
  mtpform_init(&f, flag % 4, type);
  if (mtpform_read(b, &p, &f)) walk_values(&f.values, nullptr);
  check(p <= b->length, "position past the end");
  mtpform_free(&f);
}

void deviceinfo(const mtpbuffer_t* b, uint32_t extension) {
  mtpdeviceinfo_t record;
  mtpdeviceinfo_init(&record);
  uint64_t p = 0;
  if (mtpdeviceinfo_read(&record, b, &p)) {
    check(record.serial_start <= record.serial_end && record.serial_end <= record.raw.length, "serial positions");
    mtpdeviceinfo_log(&record, extension);
    mtpdeviceinfo_log(&record, extension);  // the second time names the first
  }
  check(p <= b->length, "position past the end");
  mtpdeviceinfo_free(&record);
}

void objectinfo(const mtpbuffer_t* b, uint32_t extension) {
  mtpobjectinfo_t record;
  mtpobjectinfo_init(&record);
  record.extension = extension;
  uint64_t p = 0;
  if (mtpobjectinfo_read(&record, b, &p)) {
    mtpobjectinfo_t copy;
    mtpobjectinfo_init(&copy);
    check(mtpobjectinfo_copy(&copy, &record), "copy");
    if (log_begin(LOG_LEVEL_INFO, LOG_CAT_CAMERA)) {
      mtpobjectinfo_print(&copy, 0);
      log_end();
    }
    mtpobjectinfo_free(&copy);
  }
  check(p <= b->length, "position past the end");
  mtpobjectinfo_free(&record);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  open_quiet_log();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  mtpbuffer_t b;
  b.data = const_cast<uint8_t*>(data + 1);
  b.length = size - 1;
  b.capacity = size - 1;
  b.owned = 0;
  uint32_t extension = (data[0] >> 2) % 3;
  switch (data[0] & 3) {
    case 0: propinfo(&b, extension); break;
    case 1: form(&b); break;
    case 2: deviceinfo(&b, extension); break;
    default: objectinfo(&b, extension); break;
  }
  return 0;
}
