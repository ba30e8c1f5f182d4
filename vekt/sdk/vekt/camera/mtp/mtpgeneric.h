#pragma once
// Layer: the PTP protocol core (vekt/camera/mtp/). It may include
// vekt/core, vekt/image, the camera layer (vekt/camera) and platform/wpd;
// never the vendor extensions (mtp/canon, mtp/nikon) nor the driver
// (camera/wpd).
//
// The generic PTP driver: the operation table of a camera that is neither
// Canon nor Nikon, and the standard-PTP handlers the vendor setups reuse.
// It also binds the twelve property slots to the standard properties and
// holds their handlers, among them the two composite slots (quality from
// ImageSize and CompressionSetting, and the storage choice).

#include <cstdint>

#include "vekt/camera/mtp/mtpdevice.h"
#include "vekt/core/string.h"
#include "vekt/core/vector.h"
#include "vekt/image/format.h"

namespace vekt {

void mtp_generic_setup(mtpdevice_t* device);
// Clears every slot and binds those whose property the camera lists.
void mtp_bind_property_slots(mtpdevice_t* device);

bool mtp_generic_get_property_desc(mtpdevice_t* device, mtppropinfo_t* property);
bool mtp_generic_get_property_value(mtpdevice_t* device, mtppropinfo_t* property);
bool mtp_generic_set_property_value(mtpdevice_t* device, mtppropinfo_t* property, const mtpvalue_t* value);
// Reads the bound slots' properties again (at most every
// kMtpPropertyPollMs); one whose value changed is refreshed at the update.
void mtp_generic_poll_events(mtpdevice_t* device);
bool mtp_generic_take_photo(mtpdevice_t* device, CameraRequest* request);
// InitiateCapture into the camera's own storage and format.
bool mtp_generic_initiate_capture(mtpdevice_t* device);
// On a download thread or inline: GetObject into the job's buffer.
bool mtp_generic_download_object(mtpdevice_t* device, mtpdownload_t* job);
bool mtp_generic_remove_object(mtpdevice_t* device, const mtpobjectinfo_t* object);
bool mtp_generic_query_cards(mtpdevice_t* device, vector_t<uint32_t>* storage_ids);
bool mtp_generic_format_cards(mtpdevice_t* device, CameraRequest* request, int32_t a, int32_t b);
void mtp_generic_poll_battery(mtpdevice_t* device);
// The battery level a BatteryLevel record gives, in percent: a value within
// the range or enumeration the camera describes is its share of that span (a
// body counting {0, 1, 2, 3} that reports 2 has two thirds left); a value
// outside it, or without a form, stands as it is (above 100: mains power).
uint32_t mtp_battery_percent(const mtppropinfo_t* level);
// Logs StoreFull; the capture table (mtpcapture.h) ends the captures.
void mtp_generic_handle_event(mtpdevice_t* device, uint32_t code, uint32_t parameter);
void mtp_generic_value_text(mtpdevice_t* device, string_t* out, const mtpvalue_t* value, uint32_t code);
// Counts the failure (SessionNotOpen as fatal too); true: log it.
bool mtp_generic_filter_failure(mtpdevice_t* device, uint32_t operation, uint32_t response);
// A storage id whose low 16 bits are 0 holds no card and is skipped.
bool mtp_device_format_card(mtpdevice_t* device, uint32_t storage_id);

// "JPG", "TIFF", "CR2", ...; else the format's name.
const char* mtp_format_extension(uint32_t extension, uint32_t format);
image_format_t mtp_format_image_format(uint32_t extension, uint32_t format);

// Slot handlers: a standard property, the quality, the storage choice.
bool mtpslot_update(mtpdevice_t* device, mtpslot_t* slot);
bool mtpslot_set(mtpdevice_t* device, mtpslot_t* slot, int32_t index);
// The quality list takes at most this many image sizes and compressions
// (the first of each, in the camera's order); the rest is logged as cut.
constexpr uint64_t kMtpQualityMostSizes = 64;
constexpr uint64_t kMtpQualityMostCompressions = 64;
bool mtpslot_update_quality(mtpdevice_t* device, mtpslot_t* slot);
bool mtpslot_set_quality(mtpdevice_t* device, mtpslot_t* slot, int32_t index);
bool mtpslot_update_storage(mtpdevice_t* device, mtpslot_t* slot);
// An index outside Card, Disk, Both and JPEG fails and changes nothing.
bool mtpslot_set_storage(mtpdevice_t* device, mtpslot_t* slot, int32_t index);

}  // namespace vekt
