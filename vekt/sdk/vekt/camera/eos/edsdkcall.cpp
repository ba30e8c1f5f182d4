/*
 * Wraps the Canon SDK's C calls so that callers get a bool and the log gets the details. A wrapper
 * traces the SDK function's name, clears its output where it has one, makes the call and hands the
 * result to one of two finish helpers, which log a failure unless the caller asked for quiet.
 * Outputs are tidied after the call too: handles and counts are reset on failure, and fixed-size
 * texts are terminated. No state is kept here, so the order of SDK calls, sessions and references
 * is up to the caller.
 */
#include "vekt/camera/eos/edsdkcall.h"

#include <cstring>

#include "vekt/camera/eos/canonvalues.h"
#include "vekt/core/log.h"

namespace vekt {

namespace {

// Matched on the whole code, so a code with additional bits set finds no entry. The masks and
// component ids near the end are plain entries as well and are not applied to the code.
constexpr eoscodename_t k_errors[] = {
    {0x0, "EDS_ERR_OK"},
    {0x1, "EDS_ERR_UNIMPLEMENTED"},
    {0x2, "EDS_ERR_INTERNAL_ERROR"},
    {0x3, "EDS_ERR_MEM_ALLOC_FAILED"},
    {0x4, "EDS_ERR_MEM_FREE_FAILED"},
    {0x5, "EDS_ERR_OPERATION_CANCELLED"},
    {0x6, "EDS_ERR_INCOMPATIBLE_VERSION"},
    {0x7, "EDS_ERR_NOT_SUPPORTED"},
    {0x8, "EDS_ERR_UNEXPECTED_EXCEPTION"},
    {0x9, "EDS_ERR_PROTECTION_VIOLATION"},
    {0xA, "EDS_ERR_MISSING_SUBCOMPONENT"},
    {0xB, "EDS_ERR_SELECTION_UNAVAILABLE"},
    {0x20, "EDS_ERR_FILE_IO_ERROR"},
    {0x21, "EDS_ERR_FILE_TOO_MANY_OPEN"},
    {0x22, "EDS_ERR_FILE_NOT_FOUND"},
    {0x23, "EDS_ERR_FILE_OPEN_ERROR"},
    {0x24, "EDS_ERR_FILE_CLOSE_ERROR"},
    {0x25, "EDS_ERR_FILE_SEEK_ERROR"},
    {0x26, "EDS_ERR_FILE_TELL_ERROR"},
    {0x27, "EDS_ERR_FILE_READ_ERROR"},
    {0x28, "EDS_ERR_FILE_WRITE_ERROR"},
    {0x29, "EDS_ERR_FILE_PERMISSION_ERROR"},
    {0x2A, "EDS_ERR_FILE_DISK_FULL_ERROR"},
    {0x2B, "EDS_ERR_FILE_ALREADY_EXISTS"},
    {0x2C, "EDS_ERR_FILE_FORMAT_UNRECOGNIZED"},
    {0x2D, "EDS_ERR_FILE_DATA_CORRUPT"},
    {0x2E, "EDS_ERR_FILE_NAMING_NA"},
    {0x40, "EDS_ERR_DIR_NOT_FOUND"},
    {0x41, "EDS_ERR_DIR_IO_ERROR"},
    {0x42, "EDS_ERR_DIR_ENTRY_NOT_FOUND"},
    {0x43, "EDS_ERR_DIR_ENTRY_EXISTS"},
    {0x44, "EDS_ERR_DIR_NOT_EMPTY"},
    {0x50, "EDS_ERR_PROPERTIES_UNAVAILABLE"},
    {0x51, "EDS_ERR_PROPERTIES_MISMATCH"},
    {0x53, "EDS_ERR_PROPERTIES_NOT_LOADED"},
    {0x60, "EDS_ERR_INVALID_PARAMETER"},
    {0x61, "EDS_ERR_INVALID_HANDLE"},
    {0x62, "EDS_ERR_INVALID_POINTER"},
    {0x63, "EDS_ERR_INVALID_INDEX"},
    {0x64, "EDS_ERR_INVALID_LENGTH"},
    {0x65, "EDS_ERR_INVALID_FN_POINTER"},
    {0x66, "EDS_ERR_INVALID_SORT_FN"},
    {0x80, "EDS_ERR_DEVICE_NOT_FOUND"},
    {0x81, "EDS_ERR_DEVICE_BUSY"},
    {0x82, "EDS_ERR_DEVICE_INVALID"},
    {0x83, "EDS_ERR_DEVICE_EMERGENCY"},
    {0x84, "EDS_ERR_DEVICE_MEMORY_FULL"},
    {0x85, "EDS_ERR_DEVICE_INTERNAL_ERROR"},
    {0x86, "EDS_ERR_DEVICE_INVALID_PARAMETER"},
    {0x87, "EDS_ERR_DEVICE_NO_DISK"},
    {0x88, "EDS_ERR_DEVICE_DISK_ERROR"},
    {0x89, "EDS_ERR_DEVICE_CF_GATE_CHANGED"},
    {0x8A, "EDS_ERR_DEVICE_DIAL_CHANGED"},
    {0x8B, "EDS_ERR_DEVICE_NOT_INSTALLED"},
    {0x8C, "EDS_ERR_DEVICE_STAY_AWAKE"},
    {0x8D, "EDS_ERR_DEVICE_NOT_RELEASED"},
    {0xA0, "EDS_ERR_STREAM_IO_ERROR"},
    {0xA1, "EDS_ERR_STREAM_NOT_OPEN"},
    {0xA2, "EDS_ERR_STREAM_ALREADY_OPEN"},
    {0xA3, "EDS_ERR_STREAM_OPEN_ERROR"},
    {0xA4, "EDS_ERR_STREAM_CLOSE_ERROR"},
    {0xA5, "EDS_ERR_STREAM_SEEK_ERROR"},
    {0xA6, "EDS_ERR_STREAM_TELL_ERROR"},
    {0xA7, "EDS_ERR_STREAM_READ_ERROR"},
    {0xA8, "EDS_ERR_STREAM_WRITE_ERROR"},
    {0xA9, "EDS_ERR_STREAM_PERMISSION_ERROR"},
    {0xAA, "EDS_ERR_STREAM_COULDNT_BEGIN_THREAD"},
    {0xAB, "EDS_ERR_STREAM_BAD_OPTIONS"},
    {0xAC, "EDS_ERR_STREAM_END_OF_STREAM"},
    {0xC0, "EDS_ERR_COMM_PORT_IS_IN_USE"},
    {0xC1, "EDS_ERR_COMM_DISCONNECTED"},
    {0xC2, "EDS_ERR_COMM_DEVICE_INCOMPATIBLE"},
    {0xC3, "EDS_ERR_COMM_BUFFER_FULL"},
    {0xC4, "EDS_ERR_COMM_USB_BUS_ERR"},
    {0xD0, "EDS_ERR_USB_DEVICE_LOCK_ERROR"},
    {0xD1, "EDS_ERR_USB_DEVICE_UNLOCK_ERROR"},
    {0xE0, "EDS_ERR_STI_UNKNOWN_ERROR"},
    {0xE1, "EDS_ERR_STI_INTERNAL_ERROR"},
    {0xE2, "EDS_ERR_STI_DEVICE_CREATE_ERROR"},
    {0xE3, "EDS_ERR_STI_DEVICE_RELEASE_ERROR"},
    {0xE4, "EDS_ERR_DEVICE_NOT_LAUNCHED"},
    {0xF0, "EDS_ERR_ENUM_NA"},
    {0xF1, "EDS_ERR_INVALID_FN_CALL"},
    {0xF2, "EDS_ERR_HANDLE_NOT_FOUND"},
    {0xF3, "EDS_ERR_INVALID_ID"},
    {0xF4, "EDS_ERR_WAIT_TIMEOUT_ERROR"},
    {0xF5, "EDS_ERR_LAST_GENERIC_ERROR_PLUS_ONE"},
    {0x2003, "EDS_ERR_SESSION_NOT_OPEN"},
    {0x2004, "EDS_ERR_INVALID_TRANSACTIONID"},
    {0x2007, "EDS_ERR_INCOMPLETE_TRANSFER"},
    {0x2008, "EDS_ERR_INVALID_STRAGEID"},
    {0x200A, "EDS_ERR_DEVICEPROP_NOT_SUPPORTED"},
    {0x200B, "EDS_ERR_INVALID_OBJECTFORMATCODE"},
    {0x2011, "EDS_ERR_SELF_TEST_FAILED"},
    {0x2012, "EDS_ERR_PARTIAL_DELETION"},
    {0x2014, "EDS_ERR_SPECIFICATION_BY_FORMAT_UNSUPPORTED"},
    {0x2015, "EDS_ERR_NO_VALID_OBJECTINFO"},
    {0x2016, "EDS_ERR_INVALID_CODE_FORMAT"},
    {0x2017, "EDS_ERR_UNKNOWN_VENDOR_CODE"},
    {0x2018, "EDS_ERR_CAPTURE_ALREADY_TERMINATED"},
    {0x2019, "EDS_ERR_PTP_DEVICE_BUSY"},
    {0x201A, "EDS_ERR_INVALID_PARENTOBJECT"},
    {0x201B, "EDS_ERR_INVALID_DEVICEPROP_FORMAT"},
    {0x201C, "EDS_ERR_INVALID_DEVICEPROP_VALUE"},
    {0x201E, "EDS_ERR_SESSION_ALREADY_OPEN"},
    {0x201F, "EDS_ERR_TRANSACTION_CANCELLED"},
    {0x2020, "EDS_ERR_SPECIFICATION_OF_DESTINATION_UNSUPPORTED"},
    {0x2021, "EDS_ERR_NOT_CAMERA_SUPPORT_SDK_VERSION"},
    {0x8D01, "EDS_ERR_TAKE_PICTURE_AF_NG"},
    {0x8D02, "EDS_ERR_TAKE_PICTURE_RESERVED"},
    {0x8D03, "EDS_ERR_TAKE_PICTURE_MIRROR_UP_NG"},
    {0x8D04, "EDS_ERR_TAKE_PICTURE_SENSOR_CLEANING_NG"},
    {0x8D05, "EDS_ERR_TAKE_PICTURE_SILENCE_NG"},
    {0x8D06, "EDS_ERR_TAKE_PICTURE_NO_CARD_NG"},
    {0x8D07, "EDS_ERR_TAKE_PICTURE_CARD_NG"},
    {0x8D08, "EDS_ERR_TAKE_PICTURE_CARD_PROTECT_NG"},
    {0x8D09, "EDS_ERR_TAKE_PICTURE_MOVIE_CROP_NG"},
    {0x8D0A, "EDS_ERR_TAKE_PICTURE_STROBO_CHARGE_NG"},
    {0x8D0B, "EDS_ERR_TAKE_PICTURE_NO_LENS_NG"},
    {0x8D0C, "EDS_ERR_TAKE_PICTURE_SPECIAL_MOVIE_MODE_NG"},
    {0xA001, "EDS_ERR_UNKNOWN_COMMAND"},
    {0xA005, "EDS_ERR_OPERATION_REFUSED"},
    {0xA006, "EDS_ERR_LENS_COVER_CLOSE"},
    {0xA101, "EDS_ERR_LOW_BATTERY"},
    {0xA102, "EDS_ERR_OBJECT_NOTREADY"},
    {0xA104, "EDS_ERR_CANNOT_MAKE_OBJECT"},
    {0xA106, "EDS_ERR_MEMORYSTATUS_NOTREADY"},
    {0xFFFF, "EDS_ERRORID_MASK"},
    {0xFF0000, "EDS_RESERVED_MASK"},
    {0x1000000, "EDS_CMP_ID_CLIENT_COMPONENTID"},
    {0x2000000, "EDS_CMP_ID_LLSDK_COMPONENTID"},
    {0x3000000, "EDS_CMP_ID_HLSDK_COMPONENTID"},
    {0x7F000000, "EDS_COMPONENTID_MASK"},
    {0x80000000, "EDS_ISSPECIFIC_MASK"},
};

// Common end of most wrappers. `quiet` only drops the error line; the returned bool and the trace
// line stay the same, so a caller that expects failures can still act on them.
bool finish(const char* function, eds_error_t result, bool quiet) {
  if (result != EDS_ERR_OK && !quiet) edsdk_report_error(function, result);
  return result == EDS_ERR_OK;
}

// Like finish, but with the property code in the line, since the function name alone would not
// tell which of many property reads failed. Property 0x2 is logged as "EdsGetPropertyData(0x2) =
// ...".
bool finish_property(const char* function, uint32_t property, eds_error_t result, bool quiet) {
  if (result != EDS_ERR_OK && !quiet)
    log_print(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "Canon SDK error: %s(0x%x) = %s", function, property,
              eos_error_name(result));
  return result == EDS_ERR_OK;
}

// Takes the array by reference so that its size comes from the type; a plain pointer does not
// compile here. The last byte is overwritten, so a text that fills the array loses its last
// character.
template <uint32_t N>
void terminate_text(char (&text)[N]) {
  text[N - 1] = '\0';
}

}  // namespace

// The entry count follows from the table, so a new code needs only a new row. 0x81 gives
// "EDS_ERR_DEVICE_BUSY"; a code without a row gives "unknown", so the result can go straight into
// a %s.
const char* eos_error_name(uint32_t code) {
  return eos_code_lookup(k_errors, sizeof k_errors / sizeof k_errors[0], code, "unknown");
}

// Called before the SDK function rather than after it, so a call that does not return has already
// been named in the log.
void edsdk_trace(const char* function) { log_print(LOG_LEVEL_TRACE, LOG_CAT_CAMERA, "Trace: %s", function); }

void edsdk_report_error(const char* function, eds_error_t code) {
  log_print(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "Canon SDK error: %s() = %s", function, eos_error_name(code));
}

// Forces the element count into 0 to EDS_DESC_ELEMENTS, so that it can serve as a loop bound: -1
// becomes 0, and a count above the limit becomes the limit.
void edsdk_clamp_desc(eds_property_desc_t* desc) {
  if (desc->numElements < 0) desc->numElements = 0;
  if (desc->numElements > EDS_DESC_ELEMENTS) desc->numElements = EDS_DESC_ELEMENTS;
}

// Calls are not counted here: each one goes through to the SDK, so pairing it with edsdk_terminate
// is the caller's task.
bool edsdk_initialize(bool quiet) {
  edsdk_trace("EdsInitializeSDK");
  return finish("EdsInitializeSDK", EdsInitializeSDK(), quiet);
}

bool edsdk_terminate(bool quiet) {
  edsdk_trace("EdsTerminateSDK");
  return finish("EdsTerminateSDK", EdsTerminateSDK(), quiet);
}

// Gives the caller no result and logs no error; the trace line is the only record. A reference
// taken here has to be given back with edsdk_release.
void edsdk_retain(eds_ref_t ref) {
  edsdk_trace("EdsRetain");
  EdsRetain(ref);
}

// The handle is passed by value, so the caller's own variable keeps its old value and must not be
// used once the last reference is gone.
void edsdk_release(eds_ref_t ref) {
  edsdk_trace("EdsRelease");
  EdsRelease(ref);
}

bool edsdk_get_child_count(eds_ref_t parent, int32_t* count, bool quiet) {
  edsdk_trace("EdsGetChildCount");
  *count = 0;
  eds_error_t result = EdsGetChildCount(parent, count);
  // The SDK may have written a count before it failed; resetting it lets a loop over the children
  // run zero times even when the result is ignored.
  if (result != EDS_ERR_OK) *count = 0;
  return finish("EdsGetChildCount", result, quiet);
}

// Leaves either a child from a successful call or null, so a handle left over from an earlier loop
// pass cannot be taken for this one.
bool edsdk_get_child_at_index(eds_ref_t parent, int32_t index, eds_ref_t* child, bool quiet) {
  edsdk_trace("EdsGetChildAtIndex");
  *child = nullptr;
  eds_error_t result = EdsGetChildAtIndex(parent, index, child);
  if (result != EDS_ERR_OK) *child = nullptr;
  return finish("EdsGetChildAtIndex", result, quiet);
}

// `out` must have room for `size` bytes, as all of them are cleared first. Bytes the SDK does not
// fill therefore read as zero. After a failure the buffer is not cleared again, so callers should
// go by the result.
bool edsdk_get_property_data(eds_ref_t ref, uint32_t property, int32_t param, uint32_t size, void* out, bool quiet) {
  edsdk_trace("EdsGetPropertyData");
  std::memset(out, 0, size);
  // The SDK call is an argument and so runs before finish_property, but after the clearing above.
  return finish_property("EdsGetPropertyData", property, EdsGetPropertyData(ref, property, param, size, out), quiet);
}

// Reads a property as text that is terminated whatever the SDK wrote, on failure too. With a size
// of 32 at most 31 characters remain.
bool edsdk_get_property_text(eds_ref_t ref, uint32_t property, char* out, uint32_t size, bool quiet) {
  // Must come before the terminator is written: with a size of 0, `size - 1` would wrap round and
  // write far outside the buffer.
  if (size == 0) return false;
  bool ok = edsdk_get_property_data(ref, property, 0, size, out, quiet);
  out[size - 1] = '\0';
  return ok;
}

// `size` and `data` go to the SDK unchanged, so they must fit the type of the property.
bool edsdk_set_property_data(eds_ref_t camera, uint32_t property, int32_t param, uint32_t size, const void* data,
                             bool quiet) {
  edsdk_trace("EdsSetPropertyData");
  return finish("EdsSetPropertyData", EdsSetPropertyData(camera, property, param, size, data), quiet);
}

bool edsdk_get_property_desc(eds_ref_t camera, uint32_t property, eds_property_desc_t* out, bool quiet) {
  edsdk_trace("EdsGetPropertyDesc");
  std::memset(out, 0, sizeof *out);
  eds_error_t result = EdsGetPropertyDesc(camera, property, out);
  // A failed call must not leave a count that makes leftover values look like valid choices.
  if (result != EDS_ERR_OK) out->numElements = 0;
  // Runs on success as well, because the count comes from the SDK and is not trusted as an array
  // bound.
  edsdk_clamp_desc(out);
  return finish_property("EdsGetPropertyDesc", property, result, quiet);
}

// The list is itself an SDK reference: its cameras are reached through the child functions above,
// and the caller releases it.
bool edsdk_get_camera_list(eds_ref_t* list, bool quiet) {
  edsdk_trace("EdsGetCameraList");
  *list = nullptr;
  eds_error_t result = EdsGetCameraList(list);
  if (result != EDS_ERR_OK) *list = nullptr;
  return finish("EdsGetCameraList", result, quiet);
}

bool edsdk_get_device_info(eds_ref_t camera, eds_device_info_t* out, bool quiet) {
  edsdk_trace("EdsGetDeviceInfo");
  std::memset(out, 0, sizeof *out);
  eds_error_t result = EdsGetDeviceInfo(camera, out);
  // Done before the result is looked at, so both texts can be printed even after a failed call.
  terminate_text(out->portName);
  terminate_text(out->description);
  return finish("EdsGetDeviceInfo", result, quiet);
}

// Open sessions are not tracked here; the caller has to remember which cameras need
// edsdk_close_session.
bool edsdk_open_session(eds_ref_t camera, bool quiet) {
  edsdk_trace("EdsOpenSession");
  return finish("EdsOpenSession", EdsOpenSession(camera), quiet);
}

bool edsdk_close_session(eds_ref_t camera, bool quiet) {
  edsdk_trace("EdsCloseSession");
  return finish("EdsCloseSession", EdsCloseSession(camera), quiet);
}

// What `param` means depends on the command; it is passed on unchecked.
bool edsdk_send_command(eds_ref_t camera, uint32_t command, int32_t param, bool quiet) {
  edsdk_trace("EdsSendCommand");
  return finish("EdsSendCommand", EdsSendCommand(camera, command, param), quiet);
}

// Differs from edsdk_send_command only in the SDK entry point, and the function name in the log
// tells the two apart.
bool edsdk_send_status_command(eds_ref_t camera, uint32_t command, int32_t param, bool quiet) {
  edsdk_trace("EdsSendStatusCommand");
  return finish("EdsSendStatusCommand", EdsSendStatusCommand(camera, command, param), quiet);
}

// The capacity is passed by value, so the caller's struct need not outlive the call.
bool edsdk_set_capacity(eds_ref_t camera, eds_capacity_t capacity, bool quiet) {
  edsdk_trace("EdsSetCapacity");
  return finish("EdsSetCapacity", EdsSetCapacity(camera, capacity), quiet);
}

// The struct is cleared first, so fields the SDK leaves alone read as zero, and the label is
// terminated whatever the result.
bool edsdk_get_volume_info(eds_ref_t volume, eds_volume_info_t* out, bool quiet) {
  edsdk_trace("EdsGetVolumeInfo");
  std::memset(out, 0, sizeof *out);
  eds_error_t result = EdsGetVolumeInfo(volume, out);
  terminate_text(out->label);
  return finish("EdsGetVolumeInfo", result, quiet);
}

// Erases the volume without asking; any confirmation has to happen before this call.
bool edsdk_format_volume(eds_ref_t volume, bool quiet) {
  edsdk_trace("EdsFormatVolume");
  return finish("EdsFormatVolume", EdsFormatVolume(volume), quiet);
}

bool edsdk_get_directory_item_info(eds_ref_t item, eds_dir_item_info_t* out, bool quiet) {
  edsdk_trace("EdsGetDirectoryItemInfo");
  std::memset(out, 0, sizeof *out);
  eds_error_t result = EdsGetDirectoryItemInfo(item, out);
  // The name comes from the camera, so its end is enforced here before anyone reads it as a C
  // string.
  terminate_text(out->name);
  return finish("EdsGetDirectoryItemInfo", result, quiet);
}

// Writes into a stream the caller made beforehand, such as one from
// edsdk_create_memory_stream_from_pointer. Ending the transfer with edsdk_download_complete or
// edsdk_download_cancel is a separate step that nothing here does or checks.
bool edsdk_download(eds_ref_t item, uint64_t size, eds_ref_t stream, bool quiet) {
  edsdk_trace("EdsDownload");
  return finish("EdsDownload", EdsDownload(item, size, stream), quiet);
}

bool edsdk_download_cancel(eds_ref_t item, bool quiet) {
  edsdk_trace("EdsDownloadCancel");
  return finish("EdsDownloadCancel", EdsDownloadCancel(item), quiet);
}

bool edsdk_download_complete(eds_ref_t item, bool quiet) {
  edsdk_trace("EdsDownloadComplete");
  return finish("EdsDownloadComplete", EdsDownloadComplete(item), quiet);
}

// The stream works on the caller's own buffer, which must hold `size` bytes and stay allocated
// until the stream is released.
bool edsdk_create_memory_stream_from_pointer(void* buffer, uint64_t size, eds_ref_t* stream, bool quiet) {
  edsdk_trace("EdsCreateMemoryStreamFromPointer");
  *stream = nullptr;
  eds_error_t result = EdsCreateMemoryStreamFromPointer(buffer, size, stream);
  if (result != EDS_ERR_OK) *stream = nullptr;
  return finish("EdsCreateMemoryStreamFromPointer", result, quiet);
}

// 0 is also a valid position, so only the returned bool tells a failure from a stream at its
// start.
bool edsdk_get_position(eds_ref_t stream, uint64_t* position, bool quiet) {
  edsdk_trace("EdsGetPosition");
  *position = 0;
  eds_error_t result = EdsGetPosition(stream, position);
  if (result != EDS_ERR_OK) *position = 0;
  return finish("EdsGetPosition", result, quiet);
}

// Ties an image reference to the stream, which then receives the picture data in
// edsdk_download_evf_image. On failure `evf` is null.
bool edsdk_create_evf_image_ref(eds_ref_t stream, eds_ref_t* evf, bool quiet) {
  edsdk_trace("EdsCreateEvfImageRef");
  *evf = nullptr;
  eds_error_t result = EdsCreateEvfImageRef(stream, evf);
  if (result != EDS_ERR_OK) *evf = nullptr;
  return finish("EdsCreateEvfImageRef", result, quiet);
}

// Needs an `evf` made by edsdk_create_evf_image_ref. Callers that poll for frames can pass `quiet`
// to keep repeated failures out of the log.
bool edsdk_download_evf_image(eds_ref_t camera, eds_ref_t evf, bool quiet) {
  edsdk_trace("EdsDownloadEvfImage");
  return finish("EdsDownloadEvfImage", EdsDownloadEvfImage(camera, evf), quiet);
}

// Takes no camera, as it reports new ones for the SDK as a whole. `context` is handed on as a bare
// pointer, so what it points to must live as long as the handler can be called.
bool edsdk_set_camera_added_handler(eds_camera_added_fn handler, void* context, bool quiet) {
  edsdk_trace("EdsSetCameraAddedHandler");
  return finish("EdsSetCameraAddedHandler", EdsSetCameraAddedHandler(handler, context), quiet);
}

// `event` selects which property events reach the handler. The rule for the lifetime of `context`
// is the same as for the camera-added handler.
bool edsdk_set_property_event_handler(eds_ref_t camera, uint32_t event, eds_property_event_fn handler, void* context,
                                      bool quiet) {
  edsdk_trace("EdsSetPropertyEventHandler");
  return finish("EdsSetPropertyEventHandler", EdsSetPropertyEventHandler(camera, event, handler, context), quiet);
}

bool edsdk_set_object_event_handler(eds_ref_t camera, uint32_t event, eds_object_event_fn handler, void* context,
                                    bool quiet) {
  edsdk_trace("EdsSetObjectEventHandler");
  return finish("EdsSetObjectEventHandler", EdsSetObjectEventHandler(camera, event, handler, context), quiet);
}

// Registered per camera like the property and object handlers, so each opened camera needs its own
// call.
bool edsdk_set_camera_state_event_handler(eds_ref_t camera, uint32_t event, eds_state_event_fn handler,
                                          void* context, bool quiet) {
  edsdk_trace("EdsSetCameraStateEventHandler");
  return finish("EdsSetCameraStateEventHandler", EdsSetCameraStateEventHandler(camera, event, handler, context),
                quiet);
}

}  // namespace vekt
