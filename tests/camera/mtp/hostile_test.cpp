// Data a broken or hostile camera may send: counts far beyond the data,
// truncated fields and positions past the end. No reader may read past the
// data, allocate for what is not there, or move the position past the end.
// A failed read leaves the position after the last complete item.

#include <cstdint>
#include <functional>
#include <string>

#include "mtp_fixture.h"
#include "vekt/camera/mtp/mtpdeviceinfo.h"
#include "vekt/camera/mtp/mtpobjectinfo.h"
#include "vekt/camera/mtp/mtppropinfo.h"
#include "vekt/camera/mtp/mtpvalue.h"

using namespace vekt;
using namespace mtp_test;

namespace {

class Hostile : public MtpTest {};

// Readers that do not fill a field leave it at 0, and their table rows expect 0 there.
struct Outcome {
  uint64_t kept = 0;      // elements read before the failure
  uint64_t reserved = 0;  // elements the output was given room for
};

using Reader = std::function<bool(const mtpbuffer_t*, uint64_t*, Outcome*)>;

// T has to be named by the caller because it cannot be deduced from the argument. The reader is
// captured by value, since the returned function is called long after this one has ended.
template <typename T, typename F>
Reader vector_reader(F read) {
  return [read](const mtpbuffer_t* b, uint64_t* p, Outcome* o) {
    vector_t<T> v;
    bool ok = read(b, p, &v);
    // Count and capacity are taken before vector_free, so they show the vector as the failed read
    // left it.
    o->kept = v.count;
    o->reserved = v.capacity;
    vector_free(&v);
    return ok;
  };
}

// Runs a whole mtpvalue_t read of the given type. The capacity is not reported, so these rows
// check position and element count. A scalar counts as 1 even when its read fails, which is why
// the empty INT8 row expects 1.
Reader value_reader(uint32_t type) {
  return [type](const mtpbuffer_t* b, uint64_t* p, Outcome* o) {
    mtpvalue_t v;
    mtpvalue_init(&v, type);
    bool ok = mtpvalue_read(&v, b, p);
    o->kept = mtpvalue_count(&v);
    mtpvalue_free(&v);
    return ok;
  };
}

}  // namespace

TEST_F(Hostile, ReadersStopAtTheEndOfTheData) {
  struct Case {
    const char* what;
    const char* hex;
    // May lie past the end. From UINT64_MAX - 1, adding 4 wraps to 2, so a check written as
    // position + 4 <= length would wrongly accept the read.
    uint64_t start;
    Reader read;
    // An array's count is an item of its own: once it is read the position stays behind it, even
    // if no element follows.
    uint64_t position;  // where the position must be after the failure
    uint64_t kept;
    // An upper limit rather than an exact value, so a reader may reserve less or nothing at all.
    uint64_t reserved_at_most;
  } cases[] = {
      {"u16 with one byte", "01", 0,
       [](const mtpbuffer_t* b, uint64_t* p, Outcome*) { uint16_t v = 7; return mtpbuffer_read_u16(b, p, &v); }, 0, 0, 0},
      {"u32 with three bytes", "01 02 03", 0,
       [](const mtpbuffer_t* b, uint64_t* p, Outcome*) { uint32_t v; return mtpbuffer_read_u32(b, p, &v); }, 0, 0, 0},
      {"u64 past the end", "01 02 03 04 05 06 07 08", 9,
       [](const mtpbuffer_t* b, uint64_t* p, Outcome*) { uint64_t v; return mtpbuffer_read_u64(b, p, &v); }, 9, 0, 0},
      {"u32 where a sum would wrap", "01 02 03 04", UINT64_MAX - 1,
       [](const mtpbuffer_t* b, uint64_t* p, Outcome*) { uint32_t v; return mtpbuffer_read_u32(b, p, &v); },
       UINT64_MAX - 1, 0, 0},
      {"u8 array of 4 billion", "FF FF FF FF 01 02", 0,
       vector_reader<uint8_t>([](const mtpbuffer_t* b, uint64_t* p, vector_t<uint8_t>* v) {
         // The count claims 4294967295 bytes and two are there: 4 for the count plus 2 read gives
         // position 6.
         return mtpbuffer_read_u8_array(b, p, v);
       }), 6, 2, 2},
      {"u16 array of three with two", "03 00 00 00 01 00 02 00", 0,
       vector_reader<uint16_t>([](const mtpbuffer_t* b, uint64_t* p, vector_t<uint16_t>* v) {
         return mtpbuffer_read_u16_array(b, p, v);
       }), 8, 2, 2},
      {"u32 array of 4 billion", "FF FF FF FF 01 00 00 00 02 00", 0,
       vector_reader<uint32_t>([](const mtpbuffer_t* b, uint64_t* p, vector_t<uint32_t>* v) {
         // Six bytes follow the count, enough for one item. The two left over are not consumed, so
         // the position is 4 + 4 = 8.
         return mtpbuffer_read_u32_array(b, p, v);
       }), 8, 1, 1},
      {"u64 array of 2 billion", "00 00 00 80 01 02 03", 0,
       vector_reader<uint64_t>([](const mtpbuffer_t* b, uint64_t* p, vector_t<uint64_t>* v) {
         // Three bytes cannot hold one u64, so nothing is kept and the position stays just behind
         // the count.
         return mtpbuffer_read_u64_array(b, p, v);
       }), 4, 0, 0},
      {"array count cut", "03 00 00", 0,
       vector_reader<uint16_t>([](const mtpbuffer_t* b, uint64_t* p, vector_t<uint16_t>* v) {
         return mtpbuffer_read_u16_array(b, p, v);
       }), 0, 0, 0},
      {"u32 items beyond the data", "01 00 00 00", 0,
       vector_reader<uint32_t>([](const mtpbuffer_t* b, uint64_t* p, vector_t<uint32_t>* v) {
         // Takes the count as an argument instead of from the data. UINT64_MAX times 4 does not
         // fit in 64 bits, so the limit has to come from the bytes that remain.
         return mtpbuffer_read_u32_items(b, p, v, UINT64_MAX);
       }), 4, 1, 1},
      {"string count beyond the data", "FF 41 00", 0,
       [](const mtpbuffer_t* b, uint64_t* p, Outcome*) {
         string_t s;
         string_init(&s);
         // The count byte asks for 255 units, 510 bytes, and two are present. The position ends at
         // 1, behind the count, with no unit consumed.
         bool ok = mtpbuffer_read_string(b, p, &s);
         string_free(&s);
         return ok;
       }, 1, 0, 0},
      {"strings: 4 billion of them", "FF FF FF FF 02 41 00 00 00 02 42 00", 0,
       [](const mtpbuffer_t* b, uint64_t* p, Outcome* o) {
         stringlist_t list;
         stringlist_init(&list);
         // The first string ends at 4 + 5 = 9. The second's count byte is read, giving 10, but it
         // needs four bytes and two remain, so one string is kept.
         bool ok = mtpbuffer_read_strings(b, p, &list);
         o->kept = list.items.count;
         stringlist_free(&list);
         return ok;
       }, 10, 1, 0},
      {"date cut", "10 32 00 30 00", 0,
       [](const mtpbuffer_t* b, uint64_t* p, Outcome*) {
         date_t d;
         // The count is 16 units, 32 bytes, with four present, so the read fails in the string,
         // before there is a date to parse.
         return mtpbuffer_read_date(b, p, &d);
       }, 1, 0, 0},
      {"AUINT16 value of 4 billion", "FF FF FF FF 05 00", 0, value_reader(MTP_TYPE_AUINT16), 6, 1, 0},
      {"ASTR value cut", "02 00 00 00 02 41 00 00 00 05", 0, value_reader(MTP_TYPE_ASTR), 10, 1, 0},
      {"INT8 value with nothing", "", 0, value_reader(MTP_TYPE_INT8), 0, 1, 0},
      {"enumeration of 65535", "FF FF 01 00 02 00", 0,
       [](const mtpbuffer_t* b, uint64_t* p, Outcome* o) {
         mtpform_t form;
         mtpform_init(&form, MTP_FORM_ENUMERATION, MTP_TYPE_UINT16);
         // The count of an enumeration is a u16, not a u32: 2 bytes of count and two u16 values
         // end at 6.
         bool ok = mtpform_read(b, p, &form);
         o->kept = mtpvalue_count(&form.values);
         // Up to 8 elements of room are accepted for the two present, far below the 65535 claimed.
         o->reserved = form.values.items16.capacity;
         mtpform_free(&form);
         return ok;
       }, 6, 2, 8},
      {"ObjectInfo shorter than its file name offset", "01 00 01 00 01 38 00 00 E8 03 00 00 08 38 64 00 00 00 A0 00 00 00 78 00 00 00 70 17 00 00 A0 0F 00 00 18 00 00 00 00 00", 0,
       [](const mtpbuffer_t* b, uint64_t* p, Outcome*) {
         mtpobjectinfo_t o;
         mtpobjectinfo_init(&o);
         // The data has 40 bytes. The fields up to the image depth end at 38, and the next one
         // needs four bytes where two remain.
         bool ok = mtpobjectinfo_read(&o, b, p);
         mtpobjectinfo_free(&o);
         return ok;
       }, 38, 0, 0},
  };
  for (const Case& c : cases) {
    Bytes bytes = from_hex(c.hex);
    // The buffer only borrows, so `bytes` has to live until the end of this pass.
    mtpbuffer_t b = borrow(bytes);
    uint64_t position = c.start;
    Outcome o;
    EXPECT_FALSE(c.read(&b, &position, &o)) << c.what;
    EXPECT_EQ(position, c.position) << c.what;
    EXPECT_EQ(o.kept, c.kept) << c.what;
    EXPECT_LE(o.reserved, c.reserved_at_most) << c.what;
  }
}

TEST_F(Hostile, DatasetsWithHostileCountsFailWithoutAskingForMemory) {
  // DeviceInfo whose operation list claims 4 billion codes.
  Writer device;
  // The fields before the operation list are valid, so the failure must come from its count:
  // 4294967295 claimed, one code present.
  device.u16(100).u32(6).u16(100).text("").u16(0).u32(0xFFFFFFFF).u16(0x1001);
  mtpdeviceinfo_t info;
  mtpdeviceinfo_init(&info);
  uint64_t p = 0;
  EXPECT_FALSE(mtpdeviceinfo_read(&info, &device.buffer, &p));
  EXPECT_LE(info.supported_operations.capacity, 1u);
  // The message names the field that failed, which shows the reader got as far as the list.
  EXPECT_TRUE(log.contains("Failed to extract MTP DeviceInfo: supported_operations"));
  mtpdeviceinfo_free(&info);

  // A DevicePropDesc whose AUINT32 default value claims 4 billion elements.
  Writer desc;
  // Property code, data type and the get/set byte come first, then the default value: its count
  // and a single element.
  desc.u16(0x5003).u16(MTP_TYPE_AUINT32).u8(0).u32(0xFFFFFFFF).u32(1);
  mtppropinfo_t prop;
  mtppropinfo_init(&prop, 0, 0x5003);
  // The position is shared with the DeviceInfo part above and has to start again at 0 for the new
  // buffer.
  p = 0;
  EXPECT_FALSE(mtppropinfo_read(&prop, &desc.buffer, &p));
  EXPECT_LE(prop.default_value.items32.capacity, 8u);
  EXPECT_TRUE(log.contains("Failed to extract MTP propertyinfo: default_value (ImageSize)"));
  mtppropinfo_free(&prop);
}
