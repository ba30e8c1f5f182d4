#pragma once
// The simulated cameras' own PTP vocabulary and byte codecs, written from
// the PTP standard (ISO 15740, and the USB still-image class for the
// containers) so that a camera never shares a line of code with the host it
// answers: a fault in the host's encoders or readers shows against it.
//
// All values are little endian. A PTP string is a count byte (characters
// with the terminating NUL; 0 for the empty string) and that many UTF-16
// units. A container is {uint32 length, uint16 type, uint16 code, uint32
// transaction id} and then up to five uint32 parameters (command, response),
// three (event), or the data phase's bytes.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace simptp {

using bytes_t = std::vector<uint8_t>;

// Operation codes of the standard.
enum ptp_operation_t : uint16_t {
  OC_GET_DEVICE_INFO = 0x1001,
  OC_OPEN_SESSION = 0x1002,
  OC_CLOSE_SESSION = 0x1003,
  OC_GET_STORAGE_IDS = 0x1004,
  OC_GET_STORAGE_INFO = 0x1005,
  OC_GET_NUM_OBJECTS = 0x1006,
  OC_GET_OBJECT_HANDLES = 0x1007,
  OC_GET_OBJECT_INFO = 0x1008,
  OC_GET_OBJECT = 0x1009,
  OC_GET_THUMB = 0x100A,
  OC_DELETE_OBJECT = 0x100B,
  OC_SEND_OBJECT_INFO = 0x100C,
  OC_SEND_OBJECT = 0x100D,
  OC_INITIATE_CAPTURE = 0x100E,
  OC_FORMAT_STORE = 0x100F,
  OC_GET_DEVICE_PROP_DESC = 0x1014,
  OC_GET_DEVICE_PROP_VALUE = 0x1015,
  OC_SET_DEVICE_PROP_VALUE = 0x1016,
  OC_GET_PARTIAL_OBJECT = 0x101B,
};

// Response codes of the standard.
enum ptp_response_t : uint16_t {
  RC_OK = 0x2001,
  RC_GENERAL_ERROR = 0x2002,
  RC_SESSION_NOT_OPEN = 0x2003,
  RC_INVALID_TRANSACTION_ID = 0x2004,
  RC_OPERATION_NOT_SUPPORTED = 0x2005,
  RC_PARAMETER_NOT_SUPPORTED = 0x2006,
  RC_INVALID_STORAGE_ID = 0x2008,
  RC_INVALID_OBJECT_HANDLE = 0x2009,
  RC_DEVICE_PROP_NOT_SUPPORTED = 0x200A,
  RC_STORE_FULL = 0x200C,
  RC_ACCESS_DENIED = 0x200F,
  RC_DEVICE_BUSY = 0x2019,
  RC_INVALID_DEVICE_PROP_VALUE = 0x201C,
  RC_INVALID_PARAMETER = 0x201D,
  RC_SESSION_ALREADY_OPEN = 0x201E,
  RC_INVALID_DATASET = 0x2023,
};

// Event codes of the standard.
enum ptp_event_t : uint16_t {
  EC_OBJECT_ADDED = 0x4002,
  EC_OBJECT_REMOVED = 0x4003,
  EC_STORE_ADDED = 0x4004,
  EC_STORE_REMOVED = 0x4005,
  EC_DEVICE_PROP_CHANGED = 0x4006,
  EC_DEVICE_INFO_CHANGED = 0x4008,
  EC_STORE_FULL = 0x400A,
  EC_CAPTURE_COMPLETE = 0x400D,
};

// Device property codes of the standard.
enum ptp_property_t : uint16_t {
  DPC_BATTERY_LEVEL = 0x5001,
  DPC_IMAGE_SIZE = 0x5003,
  DPC_COMPRESSION_SETTING = 0x5004,
  DPC_WHITE_BALANCE = 0x5005,
  DPC_F_NUMBER = 0x5007,
  DPC_FOCUS_MODE = 0x500A,
  DPC_EXPOSURE_METERING_MODE = 0x500B,
  DPC_EXPOSURE_TIME = 0x500D,
  DPC_EXPOSURE_PROGRAM_MODE = 0x500E,
  DPC_EXPOSURE_INDEX = 0x500F,
  DPC_EXPOSURE_BIAS_COMPENSATION = 0x5010,
  DPC_DATE_TIME = 0x5011,
  DPC_STILL_CAPTURE_MODE = 0x5013,
};

// Object format codes of the standard.
enum ptp_format_t : uint16_t {
  OFC_UNDEFINED = 0x3000,
  OFC_ASSOCIATION = 0x3001,
  OFC_EXIF_JPEG = 0x3801,
  OFC_TIFF_EP = 0x3802,
  OFC_JFIF = 0x3808,
};

// Data type codes of the standard.
enum ptp_datatype_t : uint16_t {
  DT_INT8 = 0x0001,
  DT_UINT8 = 0x0002,
  DT_INT16 = 0x0003,
  DT_UINT16 = 0x0004,
  DT_INT32 = 0x0005,
  DT_UINT32 = 0x0006,
  DT_INT64 = 0x0007,
  DT_UINT64 = 0x0008,
  DT_STR = 0xFFFF,
};

// Form flags of a DevicePropDesc.
enum ptp_form_t : uint8_t {
  FORM_NONE = 0,
  FORM_RANGE = 1,
  FORM_ENUMERATION = 2,
};

// Container types of the USB still-image class.
enum usb_container_t : uint16_t {
  CT_COMMAND = 1,
  CT_DATA = 2,
  CT_RESPONSE = 3,
  CT_EVENT = 4,
};

constexpr size_t k_container_header = 12;
constexpr uint32_t k_command_params = 5;
constexpr uint32_t k_event_params = 3;

// Bytes of a scalar of this data type (0 for STR and anything else).
size_t datatype_width(uint16_t type);
bool datatype_signed(uint16_t type);
// The value as the type holds it: truncated to its width, and sign-extended
// for the signed types.
int64_t datatype_fit(uint16_t type, int64_t value);

// Appends little-endian values.
class writer_t {
 public:
  writer_t& u8(uint8_t v);
  writer_t& u16(uint16_t v);
  writer_t& u32(uint32_t v);
  writer_t& u64(uint64_t v);
  // A scalar of the data type (INT8 to UINT64).
  writer_t& scalar(uint16_t type, int64_t v);
  // A PTP string of ASCII text; the empty text is the single count byte 0.
  writer_t& text(const std::string& s);
  // A PTP string of these UTF-16 units as they are.
  writer_t& units(const std::u16string& s);
  // A uint32 count and that many uint16 or uint32 elements.
  writer_t& u16_array(const std::vector<uint16_t>& values);
  writer_t& u32_array(const std::vector<uint32_t>& values);
  writer_t& bytes(const uint8_t* data, size_t size);
  // Overwrites four bytes already written.
  void put32_at(size_t at, uint32_t v);
  size_t size() const { return b_.size(); }
  bytes_t& data() { return b_; }
  std::shared_ptr<const bytes_t> shared() const { return std::make_shared<bytes_t>(b_); }

 private:
  bytes_t b_;
};

// Reads little-endian values; every read fails (false) past the end.
class reader_t {
 public:
  reader_t(const uint8_t* data, size_t size) : p_(data), size_(size) {}
  explicit reader_t(const bytes_t& b) : reader_t(b.data(), b.size()) {}
  bool u8(uint8_t* v);
  bool u16(uint16_t* v);
  bool u32(uint32_t* v);
  bool u64(uint64_t* v);
  bool scalar(uint16_t type, int64_t* v);
  // A PTP string; units outside ASCII read as '?'.
  bool text(std::string* s);
  size_t left() const { return size_ - at_; }

 private:
  const uint8_t* p_;
  size_t size_;
  size_t at_ = 0;
};

uint32_t load32(const uint8_t* p);
uint16_t load16(const uint8_t* p);

// A container as the camera reads or writes it.
struct container_t {
  uint32_t length = 0;
  uint16_t type = 0;
  uint16_t code = 0;
  uint32_t transaction_id = 0;
  uint32_t params[k_command_params] = {0, 0, 0, 0, 0};
  uint32_t param_count = 0;
};

enum parse_t { PARSE_OK, PARSE_MORE, PARSE_BAD };

// The container at the start of the bytes: for a data container only the
// header (its length says how much follows).
parse_t container_parse(const uint8_t* data, size_t size, container_t* out);
// A command, response or event container.
bytes_t container_bytes(uint16_t type, uint16_t code, uint32_t transaction_id, const uint32_t* params, uint32_t count);
// The header of a data container of `payload` bytes (0xFFFFFFFF beyond 32 bits).
bytes_t data_header(uint64_t payload, uint16_t code, uint32_t transaction_id);

// "YYYYMMDDThhmmss" of a time in microseconds since 1970 (local time).
std::string date_text(int64_t wall_us);
// The time a PTP date-time string gives (local time; tenths and zone after
// the seconds ignored); false for anything else.
bool date_parse(const std::string& text, int64_t* wall_us);

}  // namespace simptp
