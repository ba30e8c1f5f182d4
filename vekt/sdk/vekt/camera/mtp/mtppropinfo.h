#pragma once
// Layer: the PTP protocol core (vekt/camera/mtp/). It may include
// vekt/core, vekt/image, the camera layer (vekt/camera) and platform/wpd;
// never the vendor extensions (mtp/canon, mtp/nikon) nor the driver
// (camera/wpd).
//
// A camera's device property: its DevicePropDesc dataset with the form of
// allowed values, and the state that tells when it must be read again.

#include <cstdint>

#include "vekt/camera/mtp/mtpbuffer.h"
#include "vekt/camera/mtp/mtpvalue.h"
#include "vekt/core/object.h"

namespace vekt {

enum mtp_formflag_t : uint32_t {
  MTP_FORM_NONE = 0,
  MTP_FORM_RANGE = 1,
  MTP_FORM_ENUMERATION = 2,
};

// "None", "Range", "Enumeration", "DateTime", ... "LongString"; else "unknown".
const char* mtp_form_name(uint32_t formflag);

// A range is expanded into at most this many allowed values.
constexpr uint64_t kMtpRangeMaxValues = 10000;

struct mtpform_t {
  uint32_t formflag = MTP_FORM_NONE;
  mtpvalue_t min_value;  // Range bounds and step, of the property's data type
  mtpvalue_t max_value;
  mtpvalue_t step;
  mtpvalue_t values;     // the allowed values, of the list type: the Enumeration, or the Range expanded
};

// Sets the flag, the bounds and step to the data type and `values` to its list type.
void mtpform_init(mtpform_t* form, uint32_t formflag, uint32_t datatype);
void mtpform_free(mtpform_t* form);
// Reads the form data by its flag: None reads nothing, Range reads min, max
// and step and expands them (integer types only), Enumeration a uint16
// count and the values; any other flag fails.
bool mtpform_read(const mtpbuffer_t* buffer, uint64_t* position, mtpform_t* form);

struct mtppropinfo_t {
  uint32_t extension = 0;          // vendor namespace of names: 0 standard, 1 Canon, 2 Nikon
  uint32_t code = 0;               // property code, the key in the camera's table
  changecounter_t value_changes;   // count goes up whenever the current value is read
  changecounter_t desc_changes;    // count goes up whenever a DevicePropDesc is read
  uint8_t valid = 0;               // a DevicePropDesc has been read
  uint8_t value_stale = 1;         // the current value must be read again
  uint8_t desc_stale = 1;          // the description must be read again
  uint8_t refused = 0;             // the camera said it does not support it: not asked again
  uint8_t has_value = 0;           // a current value was read or told (a list may come before it)
  uint16_t dataset_code = 0x5000;  // the code as the dataset gave it
  uint16_t datatype = 0;
  uint8_t getset = 0;              // 1: settable
  mtpvalue_t default_value;
  mtpvalue_t current_value;
  uint8_t formflag = 0;            // as read
  mtpform_t form;
};

// A new record for a property code: fresh change pairs (count 1), stale,
// not valid, dataset code 0x5000, data type 0 and an empty form.
void mtppropinfo_init(mtppropinfo_t* record, uint32_t extension, uint32_t code);
// Reads a DevicePropDesc whose code must be the record's. On success the
// record is valid and fresh and both change counts go up; a failure logs
// the field and leaves it not valid.
bool mtppropinfo_read(mtppropinfo_t* record, const mtpbuffer_t* buffer, uint64_t* position);
// Frees the six values of the record.
void mtppropinfo_free(mtppropinfo_t* record);
// Dump into the open log entry, every line led by `indent` blanks.
void mtppropinfo_print(const mtppropinfo_t* record, int indent);

}  // namespace vekt
