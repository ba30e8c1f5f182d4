#pragma once
// The Canon driver's only way into the camera SDK: one wrapper per SDK
// function, taking the function's own arguments and then `quiet`. Each one
//   1. logs "Trace: <function>" (Trace, Camera) before the call,
//   2. makes the call,
//   3. on failure, unless quiet, logs "Canon SDK error: <function>() = <name>"
//      (Error, Camera); the two property readers give the property too:
//      "Canon SDK error: EdsGetPropertyData(0x405) = <name>",
//   4. returns true exactly when the SDK returned EDS_ERR_OK.
// Records and buffers the SDK fills are zeroed before the call, and counts and
// texts in them are kept within their bounds after it, so neither a failed
// call nor a misbehaving library leaves the caller reading garbage.
// Camera thread only; the wrappers keep no state.

#include <cstdint>

#include "platform/edsdk/edsdk.h"

namespace vekt {

// The name of an SDK error code ("EDS_ERR_OBJECT_NOTREADY"), looked up on the
// whole code; "unknown" for codes not in the table.
const char* eos_error_name(uint32_t code);

// The trace and error lines of the wrappers, for the few callers that make an
// SDK call themselves because they treat its result their own way.
void edsdk_trace(const char* function);
void edsdk_report_error(const char* function, eds_error_t code);

// Keeps a description's element count within 0 and EDS_DESC_ELEMENTS.
void edsdk_clamp_desc(eds_property_desc_t* desc);

bool edsdk_initialize(bool quiet = false);
bool edsdk_terminate(bool quiet = false);

// Trace line only: their results are never checked nor logged.
void edsdk_retain(eds_ref_t ref);
void edsdk_release(eds_ref_t ref);

// Cameras of a camera list; memory-card volumes of a camera. The count is 0
// and the child null when the call fails.
bool edsdk_get_child_count(eds_ref_t parent, int32_t* count, bool quiet = false);
bool edsdk_get_child_at_index(eds_ref_t parent, int32_t index, eds_ref_t* child, bool quiet = false);

// Reads `size` bytes of a property of a camera or liveview image into `out`,
// which is zeroed first.
bool edsdk_get_property_data(eds_ref_t ref, uint32_t property, int32_t param, uint32_t size, void* out,
                             bool quiet = false);
// A text property of up to size - 1 bytes; `out` is always NUL-terminated.
bool edsdk_get_property_text(eds_ref_t ref, uint32_t property, char* out, uint32_t size, bool quiet = false);
bool edsdk_set_property_data(eds_ref_t camera, uint32_t property, int32_t param, uint32_t size, const void* data,
                             bool quiet = false);
// The values a property can take; numElements is within 0 and
// EDS_DESC_ELEMENTS, 0 when the call fails.
bool edsdk_get_property_desc(eds_ref_t camera, uint32_t property, eds_property_desc_t* out, bool quiet = false);

bool edsdk_get_camera_list(eds_ref_t* list, bool quiet = false);
// The 256-byte texts are NUL-terminated within their bound.
bool edsdk_get_device_info(eds_ref_t camera, eds_device_info_t* out, bool quiet = false);
bool edsdk_open_session(eds_ref_t camera, bool quiet = false);
bool edsdk_close_session(eds_ref_t camera, bool quiet = false);

bool edsdk_send_command(eds_ref_t camera, uint32_t command, int32_t param, bool quiet = false);
bool edsdk_send_status_command(eds_ref_t camera, uint32_t command, int32_t param, bool quiet = false);
bool edsdk_set_capacity(eds_ref_t camera, eds_capacity_t capacity, bool quiet = false);

// The label is NUL-terminated within its bound.
bool edsdk_get_volume_info(eds_ref_t volume, eds_volume_info_t* out, bool quiet = false);
bool edsdk_format_volume(eds_ref_t volume, bool quiet = false);

// The file name is NUL-terminated within its bound.
bool edsdk_get_directory_item_info(eds_ref_t item, eds_dir_item_info_t* out, bool quiet = false);
bool edsdk_download(eds_ref_t item, uint64_t size, eds_ref_t stream, bool quiet = false);
bool edsdk_download_cancel(eds_ref_t item, bool quiet = false);
bool edsdk_download_complete(eds_ref_t item, bool quiet = false);

bool edsdk_create_memory_stream_from_pointer(void* buffer, uint64_t size, eds_ref_t* stream, bool quiet = false);
bool edsdk_get_position(eds_ref_t stream, uint64_t* position, bool quiet = false);
bool edsdk_create_evf_image_ref(eds_ref_t stream, eds_ref_t* evf, bool quiet = false);
bool edsdk_download_evf_image(eds_ref_t camera, eds_ref_t evf, bool quiet = false);

bool edsdk_set_camera_added_handler(eds_camera_added_fn handler, void* context, bool quiet = false);
bool edsdk_set_property_event_handler(eds_ref_t camera, uint32_t event, eds_property_event_fn handler, void* context,
                                      bool quiet = false);
bool edsdk_set_object_event_handler(eds_ref_t camera, uint32_t event, eds_object_event_fn handler, void* context,
                                    bool quiet = false);
bool edsdk_set_camera_state_event_handler(eds_ref_t camera, uint32_t event, eds_state_event_fn handler,
                                          void* context, bool quiet = false);

}  // namespace vekt
