/*
 * Builds wire data for tests and compares it as hex text. A test fills a spec struct, whose
 * defaults form a complete dataset, and a write function sends its fields through a Writer in wire
 * order and returns the bytes. borrow() then lends those bytes to a reader without handing over
 * ownership. Tests derived from MtpTest also get the log lines of the code they run, through a
 * sink that is set before each test and removed after it.
 */
#pragma once
// Shared by the PTP wire tests: the log captured, byte helpers, and writers
// that build whole datasets with the transfer buffer's own writers.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/logcapture.h"
#include "support/text.h"
#include "vekt/camera/mtp/mtpbuffer.h"
#include "vekt/camera/mtp/mtpvalue.h"
#include "vekt/core/log.h"

namespace mtp_test {

using Bytes = std::vector<uint8_t>;

// "03 41 00" to bytes; blanks and line breaks are ignored.
inline Bytes from_hex(const std::string& text) {
  Bytes out;
  // The first digit of a pair waiting for its second, or -1 when none waits. For "41", high
  // becomes 4, then 4 * 16 + 1 gives 0x41.
  int high = -1;
  for (char c : text) {
    int v = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
    // Skips any character that is not a hex digit, even between the two digits of a byte.
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      out.push_back((uint8_t)(high * 16 + v));
      high = -1;
    }
  }
  // A last digit without a partner is dropped.
  return out;
}

// Upper-case digits with one blank between bytes and none at the end, so results can be compared
// with literals; n of 0 gives an empty string.
inline std::string to_hex(const uint8_t* data, uint64_t n) {
  static const char* digits = "0123456789ABCDEF";
  std::string s;
  for (uint64_t i = 0; i < n; ++i) {
    if (i) s += ' ';
    s += digits[data[i] >> 4];
    s += digits[data[i] & 15];
  }
  return s;
}

inline std::string to_hex(const Bytes& b) { return to_hex(b.data(), b.size()); }
inline std::string to_hex(const vekt::mtpbuffer_t& b) { return to_hex(b.data, b.length); }

// A buffer that borrows the bytes of a vector (which must outlive it).
inline vekt::mtpbuffer_t borrow(Bytes& bytes) {
  vekt::mtpbuffer_t b;
  b.data = bytes.data();
  b.length = bytes.size();
  b.capacity = bytes.size();
  // Marks the block as not the buffer's own: growing it has to copy the bytes to a new block and
  // leave the vector alone.
  b.owned = 0;
  return b;
}

using vekt_test::str;
using vekt_test::view;

// Appends through the transfer buffer's writers, failing the test on a
// writer that fails.
struct Writer {
  vekt::mtpbuffer_t buffer;
  // Where the next write goes; the writers advance it, so chained calls append.
  uint64_t position = 0;
  Writer() = default;
  // A copy would share the block, and both destructors would free it.
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  ~Writer() { vekt::mtpbuffer_free(&buffer); }
  // EXPECT rather than ASSERT, because ASSERT can only be used in functions returning void and
  // these return the writer for chaining. After a failure the chain goes on.
  Writer& u8(uint8_t v) { EXPECT_TRUE(vekt::mtpbuffer_write_u8(&buffer, &position, v)); return *this; }
  Writer& u16(uint16_t v) { EXPECT_TRUE(vekt::mtpbuffer_write_u16(&buffer, &position, v)); return *this; }
  Writer& u32(uint32_t v) { EXPECT_TRUE(vekt::mtpbuffer_write_u32(&buffer, &position, v)); return *this; }
  Writer& u64(uint64_t v) { EXPECT_TRUE(vekt::mtpbuffer_write_u64(&buffer, &position, v)); return *this; }
  Writer& text(const std::string& s) { EXPECT_TRUE(vekt::mtpbuffer_write_string(&buffer, &position, view(s))); return *this; }
  // An array on the wire is a u32 count followed by its items: {0x1001, 0x1002} becomes 02 00 00
  // 00 01 10 02 10.
  Writer& u16s(const std::vector<uint16_t>& codes) {
    u32((uint32_t)codes.size());
    for (uint16_t c : codes) u16(c);
    return *this;
  }
  // A copy, so the result stays valid after the writer has freed its buffer.
  Bytes bytes() const { return Bytes(buffer.data, buffer.data + buffer.length); }
};

struct DeviceInfoSpec {
  uint16_t standard_version = 100;
  uint32_t extension_id = 6;
  uint16_t mtp_version = 100;
  std::string extensions = "a";
  uint16_t functional_mode = 0;
  std::vector<uint16_t> operations{0x1001, 0x1002};
  std::vector<uint16_t> events{0x4002};
  std::vector<uint16_t> properties{0x5001};
  std::vector<uint16_t> capture_formats{0x3801};
  // An empty list still writes its count, four zero bytes.
  std::vector<uint16_t> playback_formats{};
  std::string manufacturer = "Nikon ";
  std::string model = "D750";
  std::string device_version = "V1";
  std::string serial = "0012";
};

// The fields carry no tags, so the order of these calls is the format: moving one shifts whatever
// follows it.
inline Bytes write_device_info(const DeviceInfoSpec& d) {
  Writer w;
  w.u16(d.standard_version).u32(d.extension_id).u16(d.mtp_version).text(d.extensions).u16(d.functional_mode);
  w.u16s(d.operations).u16s(d.events).u16s(d.properties).u16s(d.capture_formats).u16s(d.playback_formats);
  w.text(d.manufacturer).text(d.model).text(d.device_version).text(d.serial);
  return w.bytes();
}

struct ObjectInfoSpec {
  uint32_t storage_id = 0x00010001;
  uint16_t format = 0x3801;
  uint16_t protection = 0;
  uint32_t num_bytes = 1000;
  uint16_t thumb_format = 0x3808;
  uint32_t thumb_num_bytes = 100, thumb_width = 160, thumb_height = 120;
  uint32_t width = 6000, height = 4000, depth = 24;
  std::string filename = "A.JPG";
  std::string capture_date = "20240131T235959";
};

inline Bytes write_object_info(const ObjectInfoSpec& o) {
  Writer w;
  w.u32(o.storage_id).u16(o.format).u16(o.protection).u32(o.num_bytes).u16(o.thumb_format);
  // The fields up to depth take 38 bytes, and the four below take 14 more, so the file name starts
  // at byte 52.
  w.u32(o.thumb_num_bytes).u32(o.thumb_width).u32(o.thumb_height).u32(o.width).u32(o.height).u32(o.depth);
  w.u32(0).u16(0).u32(0).u32(0);  // parent, association type and description, sequence number
  w.text(o.filename).text(o.capture_date).text("").text("");  // modification date, keywords
  return w.bytes();
}

// The log captured; Info, Error and Warning on, as at start.
class MtpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes GoogleTest skip the test body.
    ASSERT_TRUE(vekt::log_open());
    vekt::log_set_sink(vekt_test::LogCapture::sink, &log);
    // Drops anything logged while opening, so a test sees its own lines.
    log.clear();
  }
  void TearDown() override {
    // The sink points at `log`, a member of this fixture, so it is removed before the fixture goes
    // away.
    vekt::log_set_sink(nullptr, nullptr);
    vekt::log_close();
  }
  vekt_test::LogCapture log;
};

}  // namespace mtp_test
