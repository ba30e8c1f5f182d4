// The simulated cameras' PTP byte codecs.

#include "platform/wpd/simptp_codec.h"

#include <cstdio>
#include <ctime>

namespace simptp {

// Turns PTP values, strings, dates and containers into little-endian bytes and back. The writer
// appends and returns itself so calls can be chained, while the reader checks the bytes left
// before each read and reports a shortfall as false. Scalars of both depend on the width given
// here: for a type of width 0 the writer adds nothing and the reader fails. Container functions
// frame commands, responses and events with their parameters, but treat a data container as a
// header whose payload is handled separately.
size_t datatype_width(uint16_t type) {
  switch (type) {
    case DT_INT8:
    case DT_UINT8: return 1;
    case DT_INT16:
    case DT_UINT16: return 2;
    case DT_INT32:
    case DT_UINT32: return 4;
    case DT_INT64:
    case DT_UINT64: return 8;
    default: return 0;
  }
}

bool datatype_signed(uint16_t type) { return type == DT_INT8 || type == DT_INT16 || type == DT_INT32 || type == DT_INT64; }

// Cuts the value to the type's width, then extends the sign: 200 as DT_INT8 is 0xC8, whose top bit
// is set, and becomes -56. As DT_UINT8 it stays 200.
int64_t datatype_fit(uint16_t type, int64_t value) {
  size_t width = datatype_width(type);
  // Eight bytes must leave here, as the mask below would shift by 64, which is undefined.
  if (width == 0 || width == 8) return value;
  uint64_t mask = (1ull << (8 * width)) - 1;
  uint64_t v = (uint64_t)value & mask;
  if (datatype_signed(type) && (v >> (8 * width - 1)) != 0) v |= ~mask;
  return (int64_t)v;
}

writer_t& writer_t::u8(uint8_t v) {
  b_.push_back(v);
  return *this;
}

writer_t& writer_t::u16(uint16_t v) {
  b_.push_back((uint8_t)v);
  b_.push_back((uint8_t)(v >> 8));
  return *this;
}

writer_t& writer_t::u32(uint32_t v) {
  for (int i = 0; i < 4; ++i) b_.push_back((uint8_t)(v >> (8 * i)));
  return *this;
}

writer_t& writer_t::u64(uint64_t v) {
  for (int i = 0; i < 8; ++i) b_.push_back((uint8_t)(v >> (8 * i)));
  return *this;
}

writer_t& writer_t::scalar(uint16_t type, int64_t v) {
  size_t width = datatype_width(type);
  for (size_t i = 0; i < width; ++i) b_.push_back((uint8_t)((uint64_t)v >> (8 * i)));
  return *this;
}

// The count byte includes the closing zero, so 254 characters are the most that fit; the rest is
// cut. "ab" becomes 3, two units and a zero unit, 7 bytes in all. An empty string is a single 0
// byte.
writer_t& writer_t::text(const std::string& s) {
  if (s.empty()) return u8(0);
  size_t n = s.size() < 254 ? s.size() : 254;
  u8((uint8_t)(n + 1));
  // The cast keeps bytes above 0x7F from being sign-extended into the 16-bit unit.
  for (size_t i = 0; i < n; ++i) u16((uint8_t)s[i]);
  return u16(0);
}

writer_t& writer_t::units(const std::u16string& s) {
  if (s.empty()) return u8(0);
  size_t n = s.size() < 254 ? s.size() : 254;
  u8((uint8_t)(n + 1));
  for (size_t i = 0; i < n; ++i) u16(s[i]);
  return u16(0);
}

writer_t& writer_t::u16_array(const std::vector<uint16_t>& values) {
  u32((uint32_t)values.size());
  for (uint16_t v : values) u16(v);
  return *this;
}

writer_t& writer_t::u32_array(const std::vector<uint32_t>& values) {
  u32((uint32_t)values.size());
  for (uint32_t v : values) u32(v);
  return *this;
}

writer_t& writer_t::bytes(const uint8_t* data, size_t size) {
  b_.insert(b_.end(), data, data + size);
  return *this;
}

// Overwrites bytes already written, so at + 4 must not exceed the current size.
void writer_t::put32_at(size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b_[at + i] = (uint8_t)(v >> (8 * i));
}

bool reader_t::u8(uint8_t* v) {
  if (left() < 1) return false;
  *v = p_[at_++];
  return true;
}

bool reader_t::u16(uint16_t* v) {
  if (left() < 2) return false;
  *v = load16(p_ + at_);
  at_ += 2;
  return true;
}

bool reader_t::u32(uint32_t* v) {
  if (left() < 4) return false;
  *v = load32(p_ + at_);
  at_ += 4;
  return true;
}

bool reader_t::u64(uint64_t* v) {
  if (left() < 8) return false;
  *v = (uint64_t)load32(p_ + at_) | (uint64_t)load32(p_ + at_ + 4) << 32;
  at_ += 8;
  return true;
}

bool reader_t::scalar(uint16_t type, int64_t* v) {
  size_t width = datatype_width(type);
  if (width == 0 || left() < width) return false;
  uint64_t x = 0;
  for (size_t i = 0; i < width; ++i) x |= (uint64_t)p_[at_ + i] << (8 * i);
  at_ += width;
  *v = datatype_fit(type, (int64_t)x);
  return true;
}

bool reader_t::text(std::string* s) {
  uint8_t count = 0;
  if (!u8(&count)) return false;
  // The count byte is already consumed when this fails, so the reader does not return to the start
  // of the string.
  if (left() < 2 * (size_t)count) return false;
  s->clear();
  for (uint8_t i = 0; i < count; ++i) {
    uint16_t unit = load16(p_ + at_ + 2 * i);
    if (unit == 0) break;
    s->push_back(unit < 0x80 ? (char)unit : '?');
  }
  // Skips all counted units, even when a zero ended the text early, so the next field starts in
  // the right place.
  at_ += 2 * (size_t)count;
  return true;
}

uint32_t load32(const uint8_t* p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24; }
uint16_t load16(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }

// A data container is accepted on its header alone, whatever its length says. The others must have
// arrived in full, and out is written only on PARSE_OK.
parse_t container_parse(const uint8_t* data, size_t size, container_t* out) {
  if (size < k_container_header) return PARSE_MORE;
  container_t c;
  c.length = load32(data);
  c.type = load16(data + 4);
  c.code = load16(data + 6);
  c.transaction_id = load32(data + 8);
  if (c.length < k_container_header || c.type < CT_COMMAND || c.type > CT_EVENT) return PARSE_BAD;
  if (c.type != CT_DATA) {
    uint32_t payload = c.length - (uint32_t)k_container_header;
    uint32_t most = c.type == CT_EVENT ? k_event_params : k_command_params;
    // A length of 20 leaves 8 bytes, two parameters. Checked before waiting for more bytes, so a
    // bad length is refused at once.
    if (payload % 4 != 0 || payload / 4 > most) return PARSE_BAD;
    if (size < c.length) return PARSE_MORE;
    c.param_count = payload / 4;
    for (uint32_t i = 0; i < c.param_count; ++i) c.params[i] = load32(data + k_container_header + 4 * i);
  }
  *out = c;
  return PARSE_OK;
}

bytes_t container_bytes(uint16_t type, uint16_t code, uint32_t transaction_id, const uint32_t* params, uint32_t count) {
  uint32_t most = type == CT_EVENT ? k_event_params : k_command_params;
  // Extra parameters are dropped before the length is computed, so the two agree.
  if (count > most) count = most;
  writer_t w;
  w.u32((uint32_t)(k_container_header + 4 * count)).u16(type).u16(code).u32(transaction_id);
  for (uint32_t i = 0; i < count; ++i) w.u32(params[i]);
  return w.data();
}

bytes_t data_header(uint64_t payload, uint16_t code, uint32_t transaction_id) {
  uint64_t length = payload + k_container_header;
  writer_t w;
  // The sum is made in 64 bits; a length that does not fit the 32-bit field is written as
  // 0xFFFFFFFF.
  w.u32(length > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)length).u16(CT_DATA).u16(code).u32(transaction_id);
  return w.data();
}

// Gives local time to the whole second, dropping the microseconds.
std::string date_text(int64_t wall_us) {
  time_t seconds = (time_t)(wall_us / 1000000);
  struct tm tm;
  localtime_r(&seconds, &tm);
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02d%02dT%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                tm.tm_min, tm.tm_sec);
  return text;
}

// Expects 15 characters such as 20240131T235959 and ignores what follows them. The result is read
// as local time and written only on success.
bool date_parse(const std::string& text, int64_t* wall_us) {
  int field[6];
  const int widths[6] = {4, 2, 2, 2, 2, 2};
  size_t at = 0;
  for (int f = 0; f < 6; ++f) {
    if (f == 3) {
      if (at >= text.size() || text[at] != 'T') return false;
      ++at;
    }
    int v = 0;
    for (int i = 0; i < widths[f]; ++i, ++at) {
      if (at >= text.size() || text[at] < '0' || text[at] > '9') return false;
      v = v * 10 + (text[at] - '0');
    }
    field[f] = v;
  }
  // Only ranges are checked, with second 60 allowed. February 31 passes and mktime carries it over
  // into March.
  if (field[1] < 1 || field[1] > 12 || field[2] < 1 || field[2] > 31 || field[3] > 23 || field[4] > 59 || field[5] > 60)
    return false;
  struct tm tm = {};
  tm.tm_year = field[0] - 1900;
  tm.tm_mon = field[1] - 1;
  tm.tm_mday = field[2];
  tm.tm_hour = field[3];
  tm.tm_min = field[4];
  tm.tm_sec = field[5];
  // Lets mktime work out whether daylight saving time applies on that date.
  tm.tm_isdst = -1;
  time_t t = mktime(&tm);
  if (t == (time_t)-1) return false;
  *wall_us = (int64_t)t * 1000000;
  return true;
}

}  // namespace simptp
