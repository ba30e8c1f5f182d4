#pragma once
// Layer: the PTP protocol core (vekt/camera/mtp/). It may include
// vekt/core, vekt/image, the camera layer (vekt/camera) and platform/wpd;
// never the vendor extensions (mtp/canon, mtp/nikon) nor the driver
// (camera/wpd).
//
// One typed PTP value: a property's current or default value, a range bound,
// or the list of allowed values. Data types are the PTP DataType codes plus
// ASTR, the system's own list-of-strings type.

#include <cstdint>

#include "vekt/camera/mtp/mtpbuffer.h"
#include "vekt/core/string.h"
#include "vekt/core/stringlist.h"
#include "vekt/core/vector.h"

namespace vekt {

enum mtp_datatype_t : uint32_t {
  MTP_TYPE_UNDEFINED = 0,
  MTP_TYPE_INT8 = 1,
  MTP_TYPE_UINT8 = 2,
  MTP_TYPE_INT16 = 3,
  MTP_TYPE_UINT16 = 4,
  MTP_TYPE_INT32 = 5,
  MTP_TYPE_UINT32 = 6,
  MTP_TYPE_INT64 = 7,
  MTP_TYPE_UINT64 = 8,
  MTP_TYPE_INT128 = 9,
  MTP_TYPE_UINT128 = 10,
  MTP_TYPE_AINT8 = 0x4001,
  MTP_TYPE_AUINT8 = 0x4002,
  MTP_TYPE_AINT16 = 0x4003,
  MTP_TYPE_AUINT16 = 0x4004,
  MTP_TYPE_AINT32 = 0x4005,
  MTP_TYPE_AUINT32 = 0x4006,
  MTP_TYPE_AINT64 = 0x4007,
  MTP_TYPE_AUINT64 = 0x4008,
  MTP_TYPE_AINT128 = 0x4009,
  MTP_TYPE_AUINT128 = 0x400A,
  MTP_TYPE_ASTR = 0x4FFF,
  MTP_TYPE_STR = 0xFFFF,
};

// "INT8", "AUINT16", "STR", ...; "unknown" for any other code.
const char* mtp_datatype_name(uint32_t type);
// The list type of a scalar or STR type (t | 0x4000, STR gives ASTR, 0 gives 0).
uint32_t mtp_datatype_array(uint32_t type);

// INT8 to UINT64, the types the value holds as `integer`.
inline bool mtp_datatype_is_integer(uint32_t type) { return type >= MTP_TYPE_INT8 && type <= MTP_TYPE_UINT64; }
// AINT8 to AUINT64.
inline bool mtp_datatype_is_integer_array(uint32_t type) {
  return type >= MTP_TYPE_AINT8 && type <= MTP_TYPE_AUINT64;
}
// Bytes of one integer or integer element: 1, 2, 4 or 8; 0 for other types.
inline uint32_t mtp_datatype_width(uint32_t type) {
  uint32_t t = type & ~0x4000u;
  if (t < MTP_TYPE_INT8 || t > MTP_TYPE_UINT64) return 0;
  return 1u << ((t - 1) / 2);
}
// INT8, INT16, INT32, INT64 and their arrays.
inline bool mtp_datatype_is_signed(uint32_t type) { return mtp_datatype_width(type) && (type & 1); }
// The bits of an integer of the type as a signed number (sign-extended for
// signed types, as is for unsigned ones).
int64_t mtp_integer_signed(uint32_t type, uint64_t bits);

// The value's storage is chosen by its type; arrays of signed and unsigned
// elements of one width share one vector, the type telling them apart.
struct mtpvalue_t {
  uint32_t type = MTP_TYPE_UNDEFINED;
  union {
    uint64_t integer;           // INT8 to UINT64: the value's bits, zero above its width
    vector_t<uint8_t> items8;   // AINT8, AUINT8
    vector_t<uint16_t> items16; // AINT16, AUINT16
    vector_t<uint32_t> items32; // AINT32, AUINT32
    vector_t<uint64_t> items64; // AINT64, AUINT64
    stringlist_t strings;       // ASTR
    string_t text;              // STR
  };
  mtpvalue_t() : integer(0) {}
};

// Sets the type and an empty value: integers 0, arrays with room for 8.
// False when that room cannot be had (the value is still empty and usable).
bool mtpvalue_init(mtpvalue_t* value, uint32_t type);
// Frees the value's storage; the type becomes Undefined.
void mtpvalue_free(mtpvalue_t* value);
// Empties the value, keeping its type and allocations.
void mtpvalue_reset(mtpvalue_t* value);
bool mtpvalue_copy(mtpvalue_t* target, const mtpvalue_t* source);
// True when the types or the values differ; 128-bit and unknown types
// always differ.
bool mtpvalue_differs(const mtpvalue_t* a, const mtpvalue_t* b);

// Reads a value of the value's own type; 128-bit and unknown types fail.
bool mtpvalue_read(mtpvalue_t* value, const mtpbuffer_t* buffer, uint64_t* position);
// `count` elements of an array or ASTR value, without a count field.
bool mtpvalue_read_items(mtpvalue_t* value, const mtpbuffer_t* buffer, uint64_t* position, uint64_t count);
// Writes a scalar or STR value; any other type fails.
bool mtpvalue_write(const mtpvalue_t* value, mtpbuffer_t* buffer, uint64_t* position);
// The bytes the value takes on the wire (STR as mtpbuffer_write_string writes it).
uint64_t mtpvalue_size(const mtpvalue_t* value);

// A scalar as uint32: 8- and 16-bit signed sign-extended, unsigned
// zero-extended, 64-bit cut to the low 32 bits; other types 0.
uint32_t mtpvalue_get_u32(const mtpvalue_t* value);
// An element of an array value by the same rule; 0 outside the array.
uint32_t mtpvalue_item_u32(const mtpvalue_t* list, uint64_t index);
// Elements of an array or ASTR value, 1 for anything else.
uint64_t mtpvalue_count(const mtpvalue_t* value);
// Index of the first element equal to a scalar or STR value, -1 when none or
// when the value's list type is not the list's type.
int32_t mtpvalue_find(const mtpvalue_t* list, const mtpvalue_t* value);
// The element at `index` as a scalar (or STR) value; false outside the list.
bool mtpvalue_item(mtpvalue_t* target, const mtpvalue_t* list, uint64_t index);
// Appends an element to an integer array value, cut to the element width.
bool mtpvalue_push_integer(mtpvalue_t* list, uint64_t bits);

// Appends the value to the open log entry ("%d", arrays "%u, " per element, ...).
void mtpvalue_print(const mtpvalue_t* value);

}  // namespace vekt
