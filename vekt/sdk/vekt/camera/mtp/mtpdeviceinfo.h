#pragma once
// Layer: the PTP protocol core (vekt/camera/mtp/). It may include
// vekt/core, vekt/image, the camera layer (vekt/camera) and platform/wpd;
// never the vendor extensions (mtp/canon, mtp/nikon) nor the driver
// (camera/wpd).
//
// A camera's DeviceInfo dataset, and the process-wide list of the DeviceInfo
// types seen so far: cameras of one model and firmware send the same dataset
// but for the serial number, so only the first of a type is dumped whole.

#include <cstdint>

#include "vekt/camera/mtp/mtpbuffer.h"
#include "vekt/core/buffer.h"
#include "vekt/core/object.h"
#include "vekt/core/string.h"
#include "vekt/core/vector.h"

namespace vekt {

struct mtpdeviceinfo_t {
  changecounter_t changes;  // count goes up on every successful read
  uint16_t standard_version = 0;
  uint32_t extension_id = 0;  // VendorExtensionID
  uint16_t mtp_version = 0;   // VendorExtensionVersion
  string_t extensions;        // VendorExtensionDesc
  uint16_t functional_mode = 0;
  vector_t<uint16_t> supported_operations;
  vector_t<uint16_t> supported_events;
  vector_t<uint16_t> supported_properties;
  vector_t<uint16_t> capture_formats;
  vector_t<uint16_t> playback_formats;  // ImageFormats
  string_t manufacturer;                // white space trimmed
  string_t model;                       // white space trimmed
  string_t device_version;              // white space trimmed
  string_t serial_number;               // serial-number normal form
  // One list of object property codes per capture format, same index
  // (filled by the device from GetObjectPropsSupported).
  vector_t<vector_t<uint16_t>> object_properties;
  buffer_t raw;               // the whole dataset as received
  uint64_t serial_start = 0;  // position in raw of the SerialNumber string
  uint64_t serial_end = 0;    // position in raw after it
};

// Empty record; takes a reference on the list of DeviceInfo types.
void mtpdeviceinfo_init(mtpdeviceinfo_t* record);
// Frees the record and releases its reference; the last one frees the list.
void mtpdeviceinfo_free(mtpdeviceinfo_t* record);
// Reads a DeviceInfo dataset. A failure logs the field and leaves what was
// read before it, without moving the change count.
bool mtpdeviceinfo_read(mtpdeviceinfo_t* record, const mtpbuffer_t* buffer, uint64_t* position);
// Once per identification: records the dataset's type, then logs a full dump
// for a type not seen before, or one line naming the earlier type.
void mtpdeviceinfo_log(const mtpdeviceinfo_t* record, uint32_t extension);
// Dump into the open log entry, code names looked up under `extension`.
void mtpdeviceinfo_print(const mtpdeviceinfo_t* record, uint32_t extension, int indent);

}  // namespace vekt
