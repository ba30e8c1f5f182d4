#pragma once
// Our stand-in for the camera maker's SDK library: the functions the Canon
// driver calls, answered by simulated cameras (edsdk_sim.h). Every function
// returns EDS_ERR_OK (0) on success. Every call but EdsInitializeSDK fails with
// EDS_ERR_INVALID_FN_CALL while the SDK is not initialised.
//
// References handed out (camera list, child at index, memory stream, liveview
// image, the item given to an object-event handler) belong to the receiver,
// who gives each back once with EdsRelease. A camera that stays plugged in is
// the same reference on every list. Camera calls need an open session, or they
// fail with EDS_ERR_SESSION_NOT_OPEN; calls to a camera that was unplugged fail
// with EDS_ERR_COMM_DISCONNECTED.
//
// Handlers are posted to the platform pump of the thread that registered them
// and run from its pump_one, never inside an SDK call. Camera events are sent
// only while the camera's session is open.

#include "platform/edsdk/edsdk_types.h"

eds_error_t EdsInitializeSDK();
// Drops every reference still out and every handler; see
// eds_sim_references_at_terminate.
eds_error_t EdsTerminateSDK();

// Both return the reference's count after the call, 0 for an unknown one.
uint32_t EdsRetain(eds_ref_t ref);
uint32_t EdsRelease(eds_ref_t ref);

// Cameras of a camera list; card slots (volumes) of a camera.
eds_error_t EdsGetChildCount(eds_ref_t parent, int32_t* count);
eds_error_t EdsGetChildAtIndex(eds_ref_t parent, int32_t index, eds_ref_t* child);

// Camera properties; the liveview image answers EDS_PROP_EVF_COORDINATE_SYSTEM
// and EDS_PROP_EVF_ZOOM_RECT. Text properties are cut to size - 1 bytes and
// NUL-terminated; other values need at least their own size
// (EDS_ERR_INVALID_LENGTH) and write only that much.
eds_error_t EdsGetPropertyData(eds_ref_t ref, uint32_t property, int32_t param, uint32_t size, void* out);
// A value outside the property's list, or one the camera does not take, fails
// with EDS_ERR_INVALID_DEVICEPROP_VALUE; a read-only property with
// EDS_ERR_NOT_SUPPORTED. A change is reported as a property event.
eds_error_t EdsSetPropertyData(eds_ref_t camera, uint32_t property, int32_t param, uint32_t size, const void* data);
// At most EDS_DESC_ELEMENTS elements are written.
eds_error_t EdsGetPropertyDesc(eds_ref_t camera, uint32_t property, eds_property_desc_t* out);

eds_error_t EdsGetCameraList(eds_ref_t* list);
// Works without a session.
eds_error_t EdsGetDeviceInfo(eds_ref_t camera, eds_device_info_t* out);
eds_error_t EdsOpenSession(eds_ref_t camera);
eds_error_t EdsCloseSession(eds_ref_t camera);

// EDS_CMD_* with its parameter. A shot that cannot be stored fails the
// take-picture command with EDS_ERR_TAKE_PICTURE_NO_CARD_NG (no card),
// EDS_ERR_TAKE_PICTURE_CARD_NG (card full) or EDS_ERR_DEVICE_MEMORY_FULL (no
// capacity set for the computer); through the shutter button the press
// succeeds and the camera reports a capture error event instead.
eds_error_t EdsSendCommand(eds_ref_t camera, uint32_t command, int32_t param);
eds_error_t EdsSendStatusCommand(eds_ref_t camera, uint32_t command, int32_t param);
// Room on the computer for photos saved there: free clusters x bytes per sector.
eds_error_t EdsSetCapacity(eds_ref_t camera, eds_capacity_t capacity);

eds_error_t EdsGetVolumeInfo(eds_ref_t volume, eds_volume_info_t* out);
// Deletes the card's files and reports a volume update.
eds_error_t EdsFormatVolume(eds_ref_t volume);

eds_error_t EdsGetDirectoryItemInfo(eds_ref_t item, eds_dir_item_info_t* out);
// Copies the next bytes of the file, at most `size` and never past its end,
// to the stream's position. EDS_ERR_STREAM_WRITE_ERROR, with nothing written,
// when they do not fit into the stream.
eds_error_t EdsDownload(eds_ref_t item, uint64_t size, eds_ref_t stream);
eds_error_t EdsDownloadCancel(eds_ref_t item);
eds_error_t EdsDownloadComplete(eds_ref_t item);

// A stream writing into the caller's buffer of `size` bytes, position 0.
eds_error_t EdsCreateMemoryStreamFromPointer(void* buffer, uint64_t size, eds_ref_t* stream);
eds_error_t EdsGetPosition(eds_ref_t stream, uint64_t* position);
eds_error_t EdsCreateEvfImageRef(eds_ref_t stream, eds_ref_t* evf);
// Writes one JPEG frame into the image's stream. EDS_ERR_OBJECT_NOTREADY while
// liveview is off and for the first calls after it was switched on
// (eds_sim_camera_set_evf_not_ready).
eds_error_t EdsDownloadEvfImage(eds_ref_t camera, eds_ref_t evf);

// A null handler removes the registration.
eds_error_t EdsSetCameraAddedHandler(eds_camera_added_fn handler, void* context);
eds_error_t EdsSetPropertyEventHandler(eds_ref_t camera, uint32_t event, eds_property_event_fn handler,
                                       void* context);
eds_error_t EdsSetObjectEventHandler(eds_ref_t camera, uint32_t event, eds_object_event_fn handler, void* context);
eds_error_t EdsSetCameraStateEventHandler(eds_ref_t camera, uint32_t event, eds_state_event_fn handler,
                                          void* context);
