/*
 * Reads and writes the little-endian numbers, counted arrays, strings and dates of MTP data in a
 * byte buffer. The caller holds the position: each read checks it against the buffer's length
 * before touching data, and each write grows the buffer first and then stores at it. Since a write
 * adds its full width to the length, a message is built front to back, from length 0 and position
 * 0. Growing may replace the data block, so pointers into it do not outlast a write.
 */
#include "vekt/camera/mtp/mtpbuffer.h"

#include <cstring>

#include "vekt/camera/mtp/mtpvalue.h"
#include "vekt/core/heap.h"
#include "vekt/core/log.h"

namespace vekt {

namespace {

constexpr uint64_t kAlignment = 16;

// Written so that no sum can wrap: a position past the end has nothing left.
bool has(const mtpbuffer_t* buffer, uint64_t position, uint64_t width) {
  // The first test must come first, as it keeps the subtraction from wrapping. With length 10 and
  // position 8, two bytes are left, so a width of 4 fails.
  return position <= buffer->length && buffer->length - position >= width;
}

// Building the value byte by byte makes it independent of the host's byte order and of the
// address's alignment: bytes 34 12 give 0x1234.
template <typename T>
T load_le(const uint8_t* p) {
  uint64_t v = 0;
  for (size_t i = 0; i < sizeof(T); ++i) v |= (uint64_t)p[i] << (8 * i);
  return (T)v;
}

template <typename T>
void store_le(uint8_t* p, T value) {
  uint64_t v = (uint64_t)value;
  for (size_t i = 0; i < sizeof(T); ++i) p[i] = (uint8_t)(v >> (8 * i));
}

// On failure neither position nor out changes.
template <typename T>
bool read_scalar(const mtpbuffer_t* buffer, uint64_t* position, T* out) {
  if (!has(buffer, *position, sizeof(T))) return false;
  *out = load_le<T>(buffer->data + *position);
  *position += sizeof(T);
  return true;
}

// A hostile count cannot make the reader ask for more than the bytes left
// can hold: only what is there is reserved, read, and then the read fails.
template <typename T>
bool read_items(const mtpbuffer_t* buffer, uint64_t* position, vector_t<T>* out, uint64_t count) {
  uint64_t present = mtpbuffer_remaining(buffer, *position) / sizeof(T);
  uint64_t n = count < present ? count : present;
  // A failed reservation returns before the old items or the position are touched.
  if (n > out->capacity && !detail::vector_reserve(out, n)) return false;
  out->count = 0;
  if (n) {
    const uint8_t* p = buffer->data + *position;
    for (uint64_t i = 0; i < n; ++i) out->data[i] = load_le<T>(p + i * sizeof(T));
    out->count = n;
    *position += n * sizeof(T);
  }
  // A short buffer still delivers the items it had and moves the position past them, but reports
  // false. With 10 bytes left and 4 32-bit items asked for, 2 are kept.
  return n == count;
}

// The 32-bit count is consumed before the items, so a failure in the items leaves the position
// after the count.
template <typename T>
bool read_array(const mtpbuffer_t* buffer, uint64_t* position, vector_t<T>* out) {
  uint32_t count;
  if (!read_scalar(buffer, position, &count)) return false;
  return read_items(buffer, position, out, count);
}

template <typename T>
bool write_scalar(mtpbuffer_t* buffer, uint64_t* position, T value) {
  if (*position > buffer->length) return false;
  if (!mtpbuffer_grow(buffer, sizeof(T))) return false;
  // The data pointer is read only after the grow, which may have moved the block.
  store_le(buffer->data + *position, value);
  *position += sizeof(T);
  return true;
}

// One code point of UTF-8 from a bounded text; false for a byte that starts
// no valid sequence (it is then skipped by one).
bool next_codepoint(strview_t text, uint64_t* at, uint32_t* cp) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(text.text);
  uint8_t lead = p[*at];
  // The lead byte's high bits give the sequence length; 0 marks a continuation byte or an
  // impossible lead.
  uint64_t len = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
  if (len == 0 || text.length - *at < len) {
    *at += 1;
    return false;
  }
  // The mask drops the length bits of the lead: 0x1F, 0x0F and 0x07 for 2, 3 and 4 bytes. C3 A9
  // starts as 3 and ends as 0xE9.
  uint32_t v = len == 1 ? lead : lead & (0x7F >> len);
  for (uint64_t i = 1; i < len; ++i) {
    if ((p[*at + i] & 0xC0) != 0x80) {
      *at += 1;
      return false;
    }
    v = (v << 6) | (p[*at + i] & 0x3F);
  }
  // Smallest code point for each length. It rejects overlong forms such as C0 80, which would
  // decode to 0; the next line also refuses surrogates and values above 0x10FFFF.
  static const uint32_t kMinimum[5] = {0, 0, 0x80, 0x800, 0x10000};
  bool valid = v >= kMinimum[len] && v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF);
  *at += valid ? len : 1;
  *cp = v;
  return valid;
}

// The UTF-16 units of a text up to the limit, a pair never split; `units`
// may be null to count them only.
uint64_t encode_units(strview_t text, uint16_t* units, uint64_t limit) {
  uint64_t n = 0;
  uint64_t at = 0;
  while (at < text.length) {
    uint32_t cp;
    if (!next_codepoint(text, &at, &cp)) continue;
    uint64_t need = cp >= 0x10000 ? 2 : 1;
    // Stops before a code point that does not fit whole: with 253 units used of 254, a pair is
    // left out and the result is 253.
    if (n + need > limit) break;
    if (units) {
      if (need == 1) {
        units[n] = (uint16_t)cp;
      } else {
        // The high unit takes the upper ten bits and the low unit the lower ten: U+1F600 becomes
        // D83D DE00.
        units[n] = (uint16_t)(0xD800 + ((cp - 0x10000) >> 10));
        units[n + 1] = (uint16_t)(0xDC00 + ((cp - 0x10000) & 0x3FF));
      }
    }
    n += need;
  }
  return n;
}

// Clears ok on a non-digit but never sets it, so one flag can gather the result of several fields.
// The number means nothing once ok is false.
uint32_t parse_digits(const char* p, int n, bool* ok) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) {
    if (p[i] < '0' || p[i] > '9') *ok = false;
    v = v * 10 + (uint32_t)(p[i] - '0');
  }
  return v;
}

// "YYYYMMDDThhmmss", anything after it ignored, each field in its range.
bool parse_date(strview_t text, date_t* out) {
  *out = date_t{};
  // The length test guards the index after it and the fixed offsets below, the last of which reads
  // characters 13 and 14.
  if (text.length < 15 || text.text[8] != 'T') return false;
  bool ok = true;
  uint32_t year = parse_digits(text.text, 4, &ok);
  uint32_t month = parse_digits(text.text + 4, 2, &ok);
  uint32_t day = parse_digits(text.text + 6, 2, &ok);
  uint32_t hour = parse_digits(text.text + 9, 2, &ok);
  uint32_t minute = parse_digits(text.text + 11, 2, &ok);
  uint32_t second = parse_digits(text.text + 13, 2, &ok);
  if (!ok || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) return false;
  date_set(out, (int32_t)year, (int32_t)month, (int32_t)day, (int32_t)hour, (int32_t)minute, (int32_t)second, 0);
  // date_set zeroes a date the runtime cannot represent.
  return out->month != 0;
}

}  // namespace

// Sets the length without keeping the contents: when a larger block is needed, the old bytes are
// not copied. On failure the buffer stays as it was.
bool mtpbuffer_resize(mtpbuffer_t* buffer, uint64_t size) {
  if (buffer->capacity >= size) {
    buffer->length = size;
    return true;
  }
  uint8_t* block = static_cast<uint8_t*>(heap_alloc(size, kAlignment, VEKT_HEAP_TAG));
  if (!block) {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "Failed to allocate MTP transfer buffer (%llu bytes)",
              (unsigned long long)size);
    return false;
  }
  // Only a block this buffer owns is freed; a borrowed one is just let go.
  if (buffer->owned && buffer->data) heap_free(buffer->data, VEKT_HEAP_TAG);
  buffer->data = block;
  buffer->length = size;
  buffer->capacity = size;
  buffer->owned = 1;
  return true;
}

// Adds n bytes to the length and keeps the existing contents; the new bytes are not initialised. A
// borrowed block that is too small is replaced by an owned copy. On failure the buffer is
// unchanged.
bool mtpbuffer_grow(mtpbuffer_t* buffer, uint64_t n) {
  if (buffer->capacity >= buffer->length && buffer->capacity - buffer->length >= n) {
    buffer->length += n;
    return true;
  }
  uint8_t* block = nullptr;
  uint64_t capacity = 0;
  // Tests that n + 2 * capacity cannot wrap. Doubling keeps repeated small writes from
  // reallocating each time: a full 4-byte buffer asked for 4 more gets 12.
  if (buffer->capacity <= (UINT64_MAX - n) / 2) {
    capacity = n + 2 * buffer->capacity;
    block = static_cast<uint8_t*>(heap_alloc(capacity, kAlignment, VEKT_HEAP_TAG));
  } else {
    // The size cannot be expressed, so the failure is reported by hand; block stays null and takes
    // the same error path as a failed allocation.
    heap_report_failure(UINT64_MAX);
  }
  if (!block) {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "Failed to reallocate MTP transfer buffer (%llu bytes)",
              (unsigned long long)n);
    return false;
  }
  // The copy has to come before the old block is freed.
  if (buffer->data && buffer->length) std::memcpy(block, buffer->data, buffer->length);
  if (buffer->owned && buffer->data) heap_free(buffer->data, VEKT_HEAP_TAG);
  buffer->data = block;
  buffer->length += n;
  buffer->capacity = capacity;
  buffer->owned = 1;
  return true;
}

void mtpbuffer_free(mtpbuffer_t* buffer) {
  if (buffer->owned && buffer->data) heap_free(buffer->data, VEKT_HEAP_TAG);
  *buffer = mtpbuffer_t{};
}

bool mtpbuffer_read_u8(const mtpbuffer_t* buffer, uint64_t* position, uint8_t* out) {
  return read_scalar(buffer, position, out);
}
bool mtpbuffer_read_u16(const mtpbuffer_t* buffer, uint64_t* position, uint16_t* out) {
  return read_scalar(buffer, position, out);
}
bool mtpbuffer_read_u32(const mtpbuffer_t* buffer, uint64_t* position, uint32_t* out) {
  return read_scalar(buffer, position, out);
}
bool mtpbuffer_read_u64(const mtpbuffer_t* buffer, uint64_t* position, uint64_t* out) {
  return read_scalar(buffer, position, out);
}

bool mtpbuffer_read_u8_array(const mtpbuffer_t* buffer, uint64_t* position, vector_t<uint8_t>* out) {
  return read_array(buffer, position, out);
}
bool mtpbuffer_read_u16_array(const mtpbuffer_t* buffer, uint64_t* position, vector_t<uint16_t>* out) {
  return read_array(buffer, position, out);
}
bool mtpbuffer_read_u32_array(const mtpbuffer_t* buffer, uint64_t* position, vector_t<uint32_t>* out) {
  return read_array(buffer, position, out);
}
bool mtpbuffer_read_u64_array(const mtpbuffer_t* buffer, uint64_t* position, vector_t<uint64_t>* out) {
  return read_array(buffer, position, out);
}

// The items readers take the count from the caller and read no count word, for lists whose count
// was read separately.
bool mtpbuffer_read_u8_items(const mtpbuffer_t* buffer, uint64_t* position, vector_t<uint8_t>* out, uint64_t count) {
  return read_items(buffer, position, out, count);
}
bool mtpbuffer_read_u16_items(const mtpbuffer_t* buffer, uint64_t* position, vector_t<uint16_t>* out, uint64_t count) {
  return read_items(buffer, position, out, count);
}
bool mtpbuffer_read_u32_items(const mtpbuffer_t* buffer, uint64_t* position, vector_t<uint32_t>* out, uint64_t count) {
  return read_items(buffer, position, out, count);
}
bool mtpbuffer_read_u64_items(const mtpbuffer_t* buffer, uint64_t* position, vector_t<uint64_t>* out, uint64_t count) {
  return read_items(buffer, position, out, count);
}

// Reads a count byte and that many 16-bit units, keeping printable ASCII only. Other units, the
// closing zero among them, are dropped but still skipped over, so the next field lines up.
bool mtpbuffer_read_string(const mtpbuffer_t* buffer, uint64_t* position, string_t* out) {
  uint8_t count;
  if (!read_scalar(buffer, position, &count)) return false;
  if (!has(buffer, *position, 2 * (uint64_t)count)) return false;
  // The count is one byte, so at most 255 characters are kept.
  char kept[256];
  uint64_t n = 0;
  const uint8_t* p = buffer->data + *position;
  for (uint64_t i = 0; i < count; ++i) {
    uint16_t unit = load_le<uint16_t>(p + 2 * i);
    if (unit >= 0x20 && unit <= 0x7E) kept[n++] = (char)unit;
  }
  string_clear(out);
  if (n && !string_append(out, strview_t{kept, n})) return false;
  *position += 2 * (uint64_t)count;
  return true;
}

// Stops at the first failure, leaving the strings read so far in the list. Each string takes at
// least its count byte, so an oversized count ends when the buffer does.
bool mtpbuffer_read_strings_items(const mtpbuffer_t* buffer, uint64_t* position, stringlist_t* out, uint64_t count) {
  stringlist_clear(out);
  string_t scratch;
  string_init(&scratch);
  bool ok = true;
  for (uint64_t i = 0; i < count && ok; ++i)
    ok = mtpbuffer_read_string(buffer, position, &scratch) && stringlist_append(out, scratch);
  string_free(&scratch);
  return ok;
}

bool mtpbuffer_read_strings(const mtpbuffer_t* buffer, uint64_t* position, stringlist_t* out) {
  uint32_t count;
  if (!read_scalar(buffer, position, &count)) return false;
  return mtpbuffer_read_strings_items(buffer, position, out, count);
}

bool mtpbuffer_read_date(const mtpbuffer_t* buffer, uint64_t* position, date_t* out) {
  mtpvalue_t text;
  mtpvalue_init(&text, MTP_TYPE_STR);
  bool ok = mtpvalue_read(&text, buffer, position) && mtpvalue_get_date(&text, out);
  // Needed because the date lookup may not run, or may return before it writes out, when the text
  // cannot be read.
  if (!ok) *out = date_t{};
  mtpvalue_free(&text);
  return ok;
}

// A value of another type leaves out untouched, while a text that is no date zeroes it.
bool mtpvalue_get_date(const mtpvalue_t* value, date_t* out) {
  if (value->type != MTP_TYPE_STR) return false;
  return parse_date(value->text, out);
}

bool mtpbuffer_write_u8(mtpbuffer_t* buffer, uint64_t* position, uint8_t value) {
  return write_scalar(buffer, position, value);
}
// The signed writers cast to the unsigned type of the same width, which keeps the bit pattern: -2
// is written as FE FF.
bool mtpbuffer_write_i16(mtpbuffer_t* buffer, uint64_t* position, int16_t value) {
  return write_scalar(buffer, position, (uint16_t)value);
}
bool mtpbuffer_write_u16(mtpbuffer_t* buffer, uint64_t* position, uint16_t value) {
  return write_scalar(buffer, position, value);
}
bool mtpbuffer_write_i32(mtpbuffer_t* buffer, uint64_t* position, int32_t value) {
  return write_scalar(buffer, position, (uint32_t)value);
}
bool mtpbuffer_write_u32(mtpbuffer_t* buffer, uint64_t* position, uint32_t value) {
  return write_scalar(buffer, position, value);
}
bool mtpbuffer_write_i64(mtpbuffer_t* buffer, uint64_t* position, int64_t value) {
  return write_scalar(buffer, position, (uint64_t)value);
}
bool mtpbuffer_write_u64(mtpbuffer_t* buffer, uint64_t* position, uint64_t value) {
  return write_scalar(buffer, position, value);
}

// Counts the units without the closing zero, under the same limit as the string writer, so a
// written string takes 1 + 2 * (units + 1) bytes.
uint64_t mtpbuffer_string_units(strview_t text) { return encode_units(text, nullptr, kMtpStringMaxUnits); }

// A text longer than 254 units is cut: a count byte of 256 or more would
// wrap and send the camera a malformed string.
bool mtpbuffer_write_string(mtpbuffer_t* buffer, uint64_t* position, strview_t text) {
  if (*position > buffer->length) return false;
  uint16_t units[kMtpStringMaxUnits + 1];
  uint64_t n = encode_units(text, units, kMtpStringMaxUnits);
  // The closing zero is sent and counted: "AB" becomes a count of 3 and three units, 7 bytes in
  // all. An empty text still sends a count of 1 and the zero.
  units[n] = 0;
  uint64_t size = 1 + 2 * (n + 1);
  if (!mtpbuffer_grow(buffer, size)) return false;
  uint8_t* p = buffer->data + *position;
  p[0] = (uint8_t)(n + 1);
  for (uint64_t i = 0; i <= n; ++i) store_le(p + 1 + 2 * i, units[i]);
  *position += size;
  return true;
}

}  // namespace vekt
