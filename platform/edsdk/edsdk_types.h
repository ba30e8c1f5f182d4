#pragma once
// Records, codes and handler types of our stand-in for the camera maker's SDK.
// Codes the calling code names are given their stated values; the rest are
// ours, gathered here so that nothing else invents one.

#include <cstdint>

// Opaque, reference-counted object reference: camera list, camera, volume,
// directory item, memory stream or liveview image.
struct eds_object_t;
using eds_ref_t = eds_object_t*;

using eds_error_t = uint32_t;

// Error codes the simulator answers with.
enum : eds_error_t {
  EDS_ERR_OK = 0x0,
  EDS_ERR_INTERNAL_ERROR = 0x2,
  EDS_ERR_MEM_ALLOC_FAILED = 0x3,
  EDS_ERR_NOT_SUPPORTED = 0x7,
  EDS_ERR_DIR_ENTRY_NOT_FOUND = 0x42,
  EDS_ERR_PROPERTIES_UNAVAILABLE = 0x50,
  EDS_ERR_INVALID_PARAMETER = 0x60,
  EDS_ERR_INVALID_HANDLE = 0x61,
  EDS_ERR_INVALID_POINTER = 0x62,
  EDS_ERR_INVALID_INDEX = 0x63,
  EDS_ERR_INVALID_LENGTH = 0x64,
  EDS_ERR_DEVICE_NOT_FOUND = 0x80,
  EDS_ERR_DEVICE_BUSY = 0x81,
  EDS_ERR_DEVICE_MEMORY_FULL = 0x84,
  EDS_ERR_DEVICE_NO_DISK = 0x87,
  EDS_ERR_STREAM_WRITE_ERROR = 0xA8,
  EDS_ERR_COMM_DISCONNECTED = 0xC1,
  EDS_ERR_INVALID_FN_CALL = 0xF1,
  EDS_ERR_SESSION_NOT_OPEN = 0x2003,
  EDS_ERR_INVALID_DEVICEPROP_VALUE = 0x201C,
  EDS_ERR_SESSION_ALREADY_OPEN = 0x201E,
  EDS_ERR_TAKE_PICTURE_NO_CARD_NG = 0x8D06,
  EDS_ERR_TAKE_PICTURE_CARD_NG = 0x8D07,
  EDS_ERR_OPERATION_REFUSED = 0xA005,
  EDS_ERR_OBJECT_NOTREADY = 0xA102,
};

// Property ids (camera unless said otherwise).
enum : uint32_t {
  EDS_PROP_PRODUCT_NAME = 0x2,  // text
  EDS_PROP_OWNER_NAME = 0x4,    // text
  EDS_PROP_DATE_TIME = 0x6,     // eds_time_t
  EDS_PROP_BATTERY_LEVEL = 0x8, // percent, EDS_BATTERY_AC on mains power
  EDS_PROP_CUSTOM_FUNCTION = 0x9,  // parameter selects the function
  EDS_PROP_SAVE_TO = 0xB,          // EDS_SAVE_TO_*
  EDS_PROP_BODY_ID = 0x15,         // text: the serial number
  EDS_PROP_IMAGE_QUALITY = 0x100,
  EDS_PROP_FOCUS_INFO = 0x104,  // eds_focus_info_t
  EDS_PROP_WHITE_BALANCE = 0x106,
  EDS_PROP_AE_MODE = 0x400,
  EDS_PROP_DRIVE_MODE = 0x401,
  EDS_PROP_ISO = 0x402,
  EDS_PROP_METERING_MODE = 0x403,
  EDS_PROP_AF_MODE = 0x404,
  EDS_PROP_AV = 0x405,
  EDS_PROP_TV = 0x406,
  EDS_PROP_EXPOSURE_COMPENSATION = 0x407,
  EDS_PROP_AVAILABLE_SHOTS = 0x40A,
  EDS_PROP_EVF_OUTPUT_DEVICE = 0x500,  // bits EDS_EVF_OUTPUT_*
  EDS_PROP_EVF_DEPTH_OF_FIELD_PREVIEW = 0x504,
  EDS_PROP_EVF_ZOOM = 0x507,           // 1, 5 or 10
  EDS_PROP_EVF_ZOOM_POSITION = 0x508,  // eds_point_t, sensor pixels
  EDS_PROP_RECORD = 0x510,             // EDS_RECORD_*
  EDS_PROP_EVF_COORDINATE_SYSTEM = 0x540,  // liveview image: eds_size_t
  EDS_PROP_EVF_ZOOM_RECT = 0x541,          // liveview image: eds_rect_t
};

// Parameter of EDS_PROP_CUSTOM_FUNCTION that holds mirror lockup (0 off, 1 on).
enum : int32_t { EDS_CFN_MIRROR_LOCKUP = 0x60F };

enum : uint32_t {
  EDS_SAVE_TO_CAMERA = 1,
  EDS_SAVE_TO_HOST = 2,
  EDS_SAVE_TO_BOTH = 3,
};

enum : uint32_t {
  EDS_EVF_OUTPUT_TFT = 0x1,
  EDS_EVF_OUTPUT_PC = 0x2,
};

enum : uint32_t {
  EDS_RECORD_OFF = 0,
  EDS_RECORD_READY = 3,
  EDS_RECORD_START = 4,
};

enum : uint32_t { EDS_BATTERY_AC = 0xFFFFFFFF };

// Commands of EdsSendCommand and their parameters.
enum : uint32_t {
  EDS_CMD_TAKE_PICTURE = 0,
  EDS_CMD_BULB_START = 2,
  EDS_CMD_BULB_END = 3,
  EDS_CMD_PRESS_SHUTTER_BUTTON = 4,
  EDS_CMD_EVF_AUTOFOCUS = 0x102,  // 1 on, 0 off
  EDS_CMD_DRIVE_LENS_EVF = 0x103,  // EDS_LENS_*
};

enum : int32_t {
  EDS_SHUTTER_OFF = 0,
  EDS_SHUTTER_HALFWAY = 1,
  EDS_SHUTTER_COMPLETELY = 3,
  EDS_SHUTTER_COMPLETELY_NON_AF = 0x10003,
};

enum : int32_t {
  EDS_LENS_NEAR1 = 1,
  EDS_LENS_NEAR2 = 2,
  EDS_LENS_NEAR3 = 3,
  EDS_LENS_FAR1 = 0x8001,
  EDS_LENS_FAR2 = 0x8002,
  EDS_LENS_FAR3 = 0x8003,
};

// EdsSendStatusCommand.
enum : uint32_t {
  EDS_STATUS_UI_LOCK = 0,
  EDS_STATUS_UI_UNLOCK = 1,
};

// Events; the first of each group asks a handler registration for all of them.
enum : uint32_t {
  EDS_PROPERTY_EVENT_ALL = 0x100,
  EDS_PROPERTY_EVENT_CHANGED = 0x101,
  EDS_PROPERTY_EVENT_DESC_CHANGED = 0x102,

  EDS_OBJECT_EVENT_ALL = 0x200,
  EDS_OBJECT_EVENT_VOLUME_UPDATE_ITEMS = 0x202,
  EDS_OBJECT_EVENT_DIR_ITEM_CREATED = 0x204,
  EDS_OBJECT_EVENT_DIR_ITEM_REQUEST_TRANSFER = 0x208,

  EDS_STATE_EVENT_ALL = 0x300,
  EDS_STATE_EVENT_SHUTDOWN = 0x301,
  EDS_STATE_EVENT_CAPTURE_ERROR = 0x305,
  EDS_STATE_EVENT_INTERNAL_ERROR = 0x306,
};

// Directory item formats.
enum : uint32_t {
  EDS_FORMAT_JPEG = 1,
  EDS_FORMAT_CRW = 2,
  EDS_FORMAT_RAW = 4,
  EDS_FORMAT_CR2 = 6,
  EDS_FORMAT_MOV = 7,
};

// Volume storage types; 0 is an empty slot.
enum : uint32_t {
  EDS_STORAGE_NONE = 0,
  EDS_STORAGE_CF = 1,
  EDS_STORAGE_SD = 2,
};

// Volume access; EDS_ACCESS_ERROR reads as negative (unusable).
enum : uint32_t {
  EDS_ACCESS_READ = 0,
  EDS_ACCESS_WRITE = 1,
  EDS_ACCESS_READ_WRITE = 2,
  EDS_ACCESS_ERROR = 0xFFFFFFFF,
};

constexpr int EDS_TEXT_SIZE = 256;
constexpr int EDS_DESC_ELEMENTS = 128;

struct eds_device_info_t {
  char portName[EDS_TEXT_SIZE];
  char description[EDS_TEXT_SIZE];  // names the model
  uint32_t subtype;
  uint32_t reserved;
};

struct eds_property_desc_t {
  uint32_t form;
  uint32_t access;
  int32_t numElements;  // at most EDS_DESC_ELEMENTS
  int32_t elements[EDS_DESC_ELEMENTS];
};

struct eds_volume_info_t {
  uint32_t storageType;  // EDS_STORAGE_*
  uint32_t access;       // EDS_ACCESS_*
  uint64_t maxCapacity;
  uint64_t freeSpace;
  char label[EDS_TEXT_SIZE];
};

struct eds_dir_item_info_t {
  uint64_t size;
  uint32_t isFolder;
  uint32_t groupId;  // the same for every file of one shot
  uint32_t option;
  char name[EDS_TEXT_SIZE];
  uint32_t format;    // EDS_FORMAT_*
  uint32_t dateTime;  // camera local time, seconds since 1970
};

struct eds_capacity_t {
  int32_t freeClusters;
  int32_t bytesPerSector;
  uint32_t reset;
};

struct eds_time_t {
  uint32_t year, month, day, hour, minute, second, milliseconds;
};

struct eds_point_t {
  int32_t x, y;
};

struct eds_size_t {
  int32_t width, height;
};

struct eds_rect_t {
  int32_t x, y, width, height;
};

// Focus information as the camera reports it after focusing.
struct eds_focus_info_t {
  uint32_t header[4];
  uint32_t pointNumber;  // the 5th word
  uint32_t points[1024];
  uint32_t executeMode;  // the 1030th word
};

static_assert(sizeof(eds_dir_item_info_t) == 288, "directory item information is 288 bytes");
static_assert(sizeof(eds_time_t) == 28, "date-time value is 28 bytes");
static_assert(sizeof(eds_focus_info_t) == 4120, "focus information is 4120 bytes");

// Handlers; each returns an error code that the SDK ignores.
using eds_camera_added_fn = eds_error_t (*)(void* context);
using eds_property_event_fn = eds_error_t (*)(uint32_t event, uint32_t property, uint32_t param, void* context);
// The item belongs to the handler, which gives it back with EdsRelease.
using eds_object_event_fn = eds_error_t (*)(uint32_t event, eds_ref_t item, void* context);
using eds_state_event_fn = eds_error_t (*)(uint32_t event, uint32_t data, void* context);
