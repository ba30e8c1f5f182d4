#pragma once
// Layer: the PTP protocol core (vekt/camera/mtp/). It may include
// vekt/core, vekt/image, the camera layer (vekt/camera) and platform/wpd;
// never the vendor extensions (mtp/canon, mtp/nikon) nor the driver
// (camera/wpd).
//
// The byte buffer of every PTP/MTP data phase, with its little-endian
// readers and writers. A position is a byte offset held by the caller:
// readers read at it and move it past what they consumed, writers append at
// it. A failed read leaves the position where the last complete item ended
// and never looks past `length`.

#include <cstdint>

#include "vekt/core/string.h"
#include "vekt/core/stringlist.h"
#include "vekt/core/strview.h"
#include "vekt/core/time.h"
#include "vekt/core/vector.h"

namespace vekt {

struct mtpvalue_t;

struct mtpbuffer_t {
  uint8_t* data = nullptr;  // 16-byte aligned when the buffer allocated it
  uint64_t length = 0;      // valid bytes: the data phase read, or what has been written
  uint64_t capacity = 0;    // allocated size
  uint8_t owned = 0;        // 1: `data` is ours and freed on replacement; 0: borrowed
};

// Makes `length` = size with room for it. Contents are not kept when the
// block has to be replaced (used before a read data phase).
bool mtpbuffer_resize(mtpbuffer_t* buffer, uint64_t size);
// Room for n more bytes, contents kept, n added to `length`; a new block is
// n + 2 x capacity bytes.
bool mtpbuffer_grow(mtpbuffer_t* buffer, uint64_t n);
// Frees an owned block and empties the record; a borrowed block is only dropped.
void mtpbuffer_free(mtpbuffer_t* buffer);

// Bytes left from a position; 0 for a position at or past the end.
inline uint64_t mtpbuffer_remaining(const mtpbuffer_t* buffer, uint64_t position) {
  return position <= buffer->length ? buffer->length - position : 0;
}

bool mtpbuffer_read_u8(const mtpbuffer_t* buffer, uint64_t* position, uint8_t* out);
bool mtpbuffer_read_u16(const mtpbuffer_t* buffer, uint64_t* position, uint16_t* out);
bool mtpbuffer_read_u32(const mtpbuffer_t* buffer, uint64_t* position, uint32_t* out);
bool mtpbuffer_read_u64(const mtpbuffer_t* buffer, uint64_t* position, uint64_t* out);

// A uint32 element count, then the elements. A count larger than the bytes
// left can hold reserves only what is there, reads it and fails.
bool mtpbuffer_read_u8_array(const mtpbuffer_t* buffer, uint64_t* position, vector_t<uint8_t>* out);
bool mtpbuffer_read_u16_array(const mtpbuffer_t* buffer, uint64_t* position, vector_t<uint16_t>* out);
bool mtpbuffer_read_u32_array(const mtpbuffer_t* buffer, uint64_t* position, vector_t<uint32_t>* out);
bool mtpbuffer_read_u64_array(const mtpbuffer_t* buffer, uint64_t* position, vector_t<uint64_t>* out);

// `count` elements without a count field, by the same rules.
bool mtpbuffer_read_u8_items(const mtpbuffer_t* buffer, uint64_t* position, vector_t<uint8_t>* out, uint64_t count);
bool mtpbuffer_read_u16_items(const mtpbuffer_t* buffer, uint64_t* position, vector_t<uint16_t>* out, uint64_t count);
bool mtpbuffer_read_u32_items(const mtpbuffer_t* buffer, uint64_t* position, vector_t<uint32_t>* out, uint64_t count);
bool mtpbuffer_read_u64_items(const mtpbuffer_t* buffer, uint64_t* position, vector_t<uint64_t>* out, uint64_t count);

// One PTP string: a count byte (NUL included, 0 for the empty string), then
// that many UTF-16 units. Only printable ASCII units (0x20 to 0x7E) are kept.
bool mtpbuffer_read_string(const mtpbuffer_t* buffer, uint64_t* position, string_t* out);
// A uint32 count, then that many strings; stops at the first that fails.
bool mtpbuffer_read_strings(const mtpbuffer_t* buffer, uint64_t* position, stringlist_t* out);
bool mtpbuffer_read_strings_items(const mtpbuffer_t* buffer, uint64_t* position, stringlist_t* out, uint64_t count);

// A PTP date-time string "YYYYMMDDThhmmss" (anything after the seconds is
// ignored) as local time. A text that is no valid date fails and leaves the
// date as none (all zero).
bool mtpbuffer_read_date(const mtpbuffer_t* buffer, uint64_t* position, date_t* out);
// The same parse of a value already read; a value that is not STR fails.
bool mtpvalue_get_date(const mtpvalue_t* value, date_t* out);

bool mtpbuffer_write_u8(mtpbuffer_t* buffer, uint64_t* position, uint8_t value);
bool mtpbuffer_write_i16(mtpbuffer_t* buffer, uint64_t* position, int16_t value);
bool mtpbuffer_write_u16(mtpbuffer_t* buffer, uint64_t* position, uint16_t value);
bool mtpbuffer_write_i32(mtpbuffer_t* buffer, uint64_t* position, int32_t value);
bool mtpbuffer_write_u32(mtpbuffer_t* buffer, uint64_t* position, uint32_t value);
bool mtpbuffer_write_i64(mtpbuffer_t* buffer, uint64_t* position, int64_t value);
bool mtpbuffer_write_u64(mtpbuffer_t* buffer, uint64_t* position, uint64_t value);

// The most characters a PTP string carries: its count byte holds 255 with the NUL.
constexpr uint64_t kMtpStringMaxUnits = 254;
// One PTP string from UTF-8 text: its UTF-16 units, cut to 254 (never
// inside a surrogate pair), then the NUL. The empty text is written as
// count 1 and one zero unit. Invalid UTF-8 bytes are skipped.
bool mtpbuffer_write_string(mtpbuffer_t* buffer, uint64_t* position, strview_t text);
// The UTF-16 units mtpbuffer_write_string writes for a text, without the NUL.
uint64_t mtpbuffer_string_units(strview_t text);

}  // namespace vekt
