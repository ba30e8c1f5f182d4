/*
 * Checks the readers of three MTP datasets, DeviceInfo, ObjectInfo and property descriptions,
 * against known wire bytes. The hex constants are the reference: tests first compare the bytes
 * they build with them, so that a mistake in the writing helpers is not taken for one in a reader.
 * Small wrappers initialise a record, read a dataset into it from position 0 and free it at the
 * end of the scope. From there the tests go on to datasets cut at each length, malformed
 * descriptions, and ranges that must end whatever their bounds and step.
 */
#include <cstdint>
#include <string>
#include <vector>

#include "mtp_fixture.h"
#include "vekt/camera/mtp/mtpdeviceinfo.h"
#include "vekt/camera/mtp/mtpobjectinfo.h"
#include "vekt/camera/mtp/mtppropinfo.h"
#include "vekt/camera/mtp/mtpvalue.h"

using namespace vekt;
using namespace mtp_test;

namespace {

class Datasets : public MtpTest {};

// Numbers are stored low byte first, so 64 00 is 100. An array is a four-byte count and its
// two-byte codes. A string is a one-byte count of characters, closing zero included, and then two
// bytes for each: "Nikon " has six characters and so starts with 07.
const char* kDeviceInfoHex =
    "64 00 06 00 00 00 64 00 02 61 00 00 00 00 00"  // versions, extension id, "a", functional mode
    " 02 00 00 00 01 10 02 10"                      // operations
    " 01 00 00 00 02 40 01 00 00 00 01 50"          // events, properties
    " 01 00 00 00 01 38 00 00 00 00"                // capture formats, no playback formats
    " 07 4E 00 69 00 6B 00 6F 00 6E 00 20 00 00 00" // "Nikon "
    " 05 44 00 37 00 35 00 30 00 00 00"             // "D750"
    " 03 56 00 31 00 00 00"                         // "V1"
    " 05 30 00 30 00 31 00 32 00 00 00";            // "0012"

// The whole is 104 bytes, but the capture date ends at byte 98: 65 bytes up to the end of the file
// name, then a count byte and 16 characters of two bytes. The last six bytes are two empty
// strings, each written as a count of 1 and a closing zero.
const char* kObjectInfoHex =
    "01 00 01 00 01 38 00 00 E8 03 00 00 08 38 64 00 00 00 A0 00 00 00 78 00 00 00"
    " 70 17 00 00 A0 0F 00 00 18 00 00 00"
    " 00 00 00 00 00 00 00 00 00 00 00 00 00 00"  // parent, association, sequence
    " 06 41 00 2E 00 4A 00 50 00 47 00 00 00"     // "A.JPG"
    " 10 32 00 30 00 32 00 34 00 30 00 31 00 33 00 31 00 54 00 32 00 33 00 35 00 39 00 35 00 39 00 00 00"
    " 01 00 00 01 00 00";  // modification date, keywords

// BatteryLevel, UINT8, read-only, default 100, current 50, Range 0..100 step 25.
const char* kRangeDescHex = "01 50 02 00 00 64 32 01 00 64 19";
// ExposureProgramMode, UINT16, settable, default 2, current 3, Enumeration 1, 2, 3.
const char* kEnumDescHex = "0E 50 04 00 01 02 00 03 00 02 03 00 01 00 02 00 03 00";

// Gives the list's elements as raw 64-bit integers, so a negative INT8 such as -128 appears as its
// bit pattern, 0x80. Each item is taken out as a value of its own and has to be freed.
std::vector<uint64_t> items(const mtpvalue_t* list) {
  std::vector<uint64_t> out;
  for (uint64_t i = 0; i < mtpvalue_count(list); ++i) {
    mtpvalue_t one;
    EXPECT_TRUE(mtpvalue_item(&one, list, i));
    out.push_back(one.integer);
    mtpvalue_free(&one);
  }
  return out;
}

// Owns one property record for the length of a scope. The code is fixed at construction because a
// read fails when the description names another property.
struct PropInfo {
  mtppropinfo_t record;
  explicit PropInfo(uint32_t code, uint32_t extension = 0) { mtppropinfo_init(&record, extension, code); }
  ~PropInfo() { mtppropinfo_free(&record); }
  bool read(Bytes bytes, uint64_t* position = nullptr) {
    mtpbuffer_t b = borrow(bytes);
    uint64_t p = 0;
    bool ok = mtppropinfo_read(&record, &b, &p);
    // The position is handed back on failure too, so a caller must look at the result before
    // relying on it.
    if (position) *position = p;
    return ok;
  }
};

// Owns one DeviceInfo record. It can be read into repeatedly; a later read replaces the fields and
// adds to the same change count.
struct DeviceInfo {
  mtpdeviceinfo_t record;
  DeviceInfo() { mtpdeviceinfo_init(&record); }
  ~DeviceInfo() { mtpdeviceinfo_free(&record); }
  bool read(Bytes bytes) {
    mtpbuffer_t b = borrow(bytes);
    uint64_t p = 0;
    return mtpdeviceinfo_read(&record, &b, &p);
  }
};

// Owns one ObjectInfo record. The handle and the extension are not part of the wire form, so a
// test sets them on the record itself.
struct ObjectInfo {
  mtpobjectinfo_t record;
  ObjectInfo() { mtpobjectinfo_init(&record); }
  ~ObjectInfo() { mtpobjectinfo_free(&record); }
  bool read(Bytes bytes) {
    mtpbuffer_t b = borrow(bytes);
    uint64_t p = 0;
    return mtpobjectinfo_read(&record, &b, &p);
  }
};

// Copies the codes into a standard vector for comparison. An empty source gives an empty result
// even when its data pointer is null, as adding 0 to a null pointer is valid in C++.
std::vector<uint16_t> codes(const vector_t<uint16_t>& v) { return std::vector<uint16_t>(v.data, v.data + v.count); }

}  // namespace

TEST_F(Datasets, DeviceInfoIsReadFieldByFieldFromItsWireForm) {
  Bytes bytes = write_device_info(DeviceInfoSpec{});
  ASSERT_EQ(to_hex(bytes), to_hex(from_hex(kDeviceInfoHex)));
  DeviceInfo d;
  // The count is compared with its value before the read, so the test does not depend on where
  // counting starts.
  int32_t before = d.record.changes.changes;
  ASSERT_TRUE(d.read(bytes));
  const mtpdeviceinfo_t& r = d.record;
  EXPECT_EQ(r.standard_version, 100);
  EXPECT_EQ(r.extension_id, 6u);
  EXPECT_EQ(r.mtp_version, 100);
  EXPECT_EQ(str(r.extensions), "a");
  EXPECT_EQ(codes(r.supported_operations), (std::vector<uint16_t>{0x1001, 0x1002}));
  EXPECT_EQ(codes(r.supported_events), (std::vector<uint16_t>{0x4002}));
  EXPECT_EQ(codes(r.supported_properties), (std::vector<uint16_t>{0x5001}));
  EXPECT_EQ(codes(r.capture_formats), (std::vector<uint16_t>{0x3801}));
  EXPECT_TRUE(codes(r.playback_formats).empty());
  // The wire holds "Nikon " with a space at the end.
  EXPECT_EQ(str(r.manufacturer), "Nikon");  // trimmed
  EXPECT_EQ(str(r.model), "D750");
  EXPECT_EQ(str(r.device_version), "V1");
  EXPECT_EQ(str(r.serial_number), "12");  // leading zeros dropped
  // The two offsets enclose the serial number's whole string in the raw bytes, count byte
  // included, with the end exclusive: 1 + 5 * 2 = 11 bytes, from 78 to 89.
  EXPECT_EQ(r.serial_start, 78u);
  EXPECT_EQ(r.serial_end, 89u);
  EXPECT_EQ(r.raw.length, bytes.size());
  EXPECT_EQ(r.changes.changes, before + 1);

  // A second read into the same record. A serial number of nothing but zeros keeps one of them, so
  // it does not become empty, and white space goes from both ends of a name but not from its
  // middle.
  DeviceInfoSpec zeros;
  zeros.serial = " 0000";
  zeros.manufacturer = "\tNikon Corporation\r\n";
  ASSERT_TRUE(d.read(write_device_info(zeros)));
  EXPECT_EQ(str(d.record.serial_number), "0");
  EXPECT_EQ(str(d.record.manufacturer), "Nikon Corporation");
  EXPECT_EQ(d.record.changes.changes, before + 2);
}

TEST_F(Datasets, EveryCutDatasetFailsAtTheFieldWhereItEnds) {
  // The field offsets are where each field ends, in ascending order. A DeviceInfo cut at 20 bytes
  // holds all up to functional_mode, which ends at 15, but breaks off inside supported_operations,
  // which ends at 23, so that is the name the log must give.
  struct Case {
    const char* name;
    Bytes bytes;
    uint64_t needed;  // the bytes the reader must see to succeed
    std::vector<std::pair<uint64_t, const char*>> fields;  // a cut below the offset names the field
  } cases[] = {
      {"DeviceInfo", from_hex(kDeviceInfoHex), 89,
       {{2, "DeviceInfo: standard_version"}, {6, "DeviceInfo: extension_id"}, {8, "DeviceInfo: mtp_version"},
        {13, "DeviceInfo: extensions"}, {15, "DeviceInfo: functional_mode"},
        {23, "DeviceInfo: supported_operations"}, {29, "DeviceInfo: supported_events"},
        {35, "DeviceInfo: supported_properties"}, {41, "DeviceInfo: capture_formats"},
        {45, "DeviceInfo: playback_formats"}, {60, "DeviceInfo: manufacturer"}, {71, "DeviceInfo: model"},
        {78, "DeviceInfo: device_version"}, {89, "DeviceInfo: serial_number"}}},
      {"ObjectInfo", from_hex(kObjectInfoHex), 98,
       {{4, "objectinfo: storage_id"}, {6, "objectinfo: format"}, {8, "objectinfo: protection"},
        {12, "objectinfo: num_bytes"}, {14, "objectinfo: thumb_format"}, {18, "objectinfo: thumb_num_bytes"},
        {22, "objectinfo: thumb_width"}, {26, "objectinfo: thumb_height"}, {30, "objectinfo: width"},
        {34, "objectinfo: height"}, {38, "objectinfo: depth"}, {65, "objectinfo: filename"},
        {98, "objectinfo: date_created"}}},
      {"Range", from_hex(kRangeDescHex), 11,
       {{2, "propertyinfo: code (BatteryLevel)"}, {4, "propertyinfo: datatype (BatteryLevel)"},
        {5, "propertyinfo: getset (BatteryLevel)"}, {6, "propertyinfo: default_value (BatteryLevel)"},
        {7, "propertyinfo: current_value (BatteryLevel)"}, {8, "propertyinfo: formflag (BatteryLevel)"},
        {9, "dataset: min_value"}, {10, "dataset: max_value"}, {11, "dataset: step"}}},
      {"Enumeration", from_hex(kEnumDescHex), 18,
       {{2, "propertyinfo: code (ExposureProgramMode)"}, {4, "propertyinfo: datatype (ExposureProgramMode)"},
        {5, "propertyinfo: getset (ExposureProgramMode)"}, {7, "propertyinfo: default_value (ExposureProgramMode)"},
        {9, "propertyinfo: current_value (ExposureProgramMode)"}, {10, "propertyinfo: formflag (ExposureProgramMode)"},
        {18, "propertyinfo: dataset (ExposureProgramMode)"}}},
  };
  for (Case& c : cases) {
    // The upper bound is included, so the complete dataset is read as well and must succeed.
    for (uint64_t cut = 0; cut <= c.bytes.size(); ++cut) {
      Bytes part(c.bytes.begin(), c.bytes.begin() + (long)cut);
      // Without this, a line logged for a shorter cut could satisfy the check for this one.
      log.clear();
      bool ok;
      if (c.name == std::string("DeviceInfo")) {
        DeviceInfo d;
        ok = d.read(part);
      } else if (c.name == std::string("ObjectInfo")) {
        ObjectInfo o;
        ok = o.read(part);
      } else {
        PropInfo p(c.name == std::string("Range") ? 0x5001 : 0x500E);
        ok = p.read(part);
        EXPECT_EQ(p.record.valid, ok ? 1 : 0);
      }
      // ObjectInfo needs 98 of its 104 bytes, so cuts from 98 up must succeed although the strings
      // after the capture date are missing or broken off.
      EXPECT_EQ(ok, cut >= c.needed) << c.name << " cut at " << cut;
      for (const auto& field : c.fields) {
        // Only the first field that ends beyond the cut is checked, since the reader stops there.
        // The last offset in each case equals the bytes needed, so a cut that succeeds matches no
        // field.
        if (cut < field.first) {
          EXPECT_TRUE(log.contains(field.second)) << c.name << " cut at " << cut << ": " << log.get();
          break;
        }
      }
    }
  }
}

TEST_F(Datasets, DeviceInfoTypesDumpTheFirstOfAModelOnly) {
  log_enable(LOG_LEVEL_INFO, LOG_CAT_CAMERA, true);
  // The first two differ only in serial number and so count as one model; the third has another
  // model name.
  DeviceInfo first, second, other;
  DeviceInfoSpec a;
  a.serial = "1111";
  DeviceInfoSpec b = a;
  b.serial = "2222";
  DeviceInfoSpec c = a;
  c.model = "D810";
  ASSERT_TRUE(first.read(write_device_info(a)));
  ASSERT_TRUE(second.read(write_device_info(b)));
  ASSERT_TRUE(other.read(write_device_info(c)));
  vector_t<uint16_t> object_codes;
  vector_init_u16(&object_codes, 2, false);
  vector_push_u16(&object_codes, (uint16_t)0xDC01);
  vector_push_u16(&object_codes, (uint16_t)0xDC07);
  // The vector is handed over with its storage, so it must not be freed here. As the first list
  // pushed, it is printed under the first capture format, EXIF_JPEG.
  ASSERT_TRUE(detail::vector_push(&first.record.object_properties, object_codes));  // the record owns it now
  mtpdeviceinfo_log(&first.record, 2);
  mtpdeviceinfo_log(&second.record, 2);
  mtpdeviceinfo_log(&other.record, 2);
  std::string text = log.get();
  // Types are numbered from 0 in the order in which new models are logged, so D750 is 0 and D810
  // is 1.
  EXPECT_NE(text.find("MTP device info: D750 (type 0)\nStandard Version:        100\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nOperations Supported:\n  1001 - GetDeviceInfo\n  1002 - OpenSession"), std::string::npos);
  EXPECT_NE(text.find("\nCapture Formats:\n  3801 - EXIF_JPEG\nPlayback Formats:\nManufacturer:"), std::string::npos);
  EXPECT_NE(text.find("\nSerial Number:           1111\nObject Properties Supported for: EXIF_JPEG\n"
                      "  DC01 - StorageID\n  DC07 - ObjectFileName\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("MTP device info: serial number 2222, see previous D750 (type 0)"), std::string::npos);
  // The second D750 gets a single line that points back to the first, and no dump of its own.
  EXPECT_EQ(text.find("Serial Number:           2222"), std::string::npos);
  EXPECT_NE(text.find("MTP device info: D810 (type 1)"), std::string::npos);
}

TEST_F(Datasets, ObjectInfoIsReadUpToItsCaptureDate) {
  Bytes bytes = write_object_info(ObjectInfoSpec{});
  ASSERT_EQ(to_hex(bytes), to_hex(from_hex(kObjectInfoHex)));
  ObjectInfo o;
  // Set before the read, to show below which of the two a copy takes over.
  o.record.extension = 1;
  o.record.handle = 77;
  ASSERT_TRUE(o.read(bytes));
  const mtpobjectinfo_t& r = o.record;
  EXPECT_EQ(r.storage_id, 0x00010001u);
  EXPECT_EQ(r.format, 0x3801);
  EXPECT_EQ(r.num_bytes, 1000u);
  EXPECT_EQ(r.thumb_format, 0x3808);
  EXPECT_EQ(r.thumb_num_bytes, 100u);
  EXPECT_EQ(r.thumb_width, 160u);
  EXPECT_EQ(r.thumb_height, 120u);
  EXPECT_EQ(r.width, 6000u);
  EXPECT_EQ(r.height, 4000u);
  EXPECT_EQ(r.depth, 24u);
  EXPECT_EQ(str(r.filename), "A.JPG");
  EXPECT_EQ(r.date_created.year, 2024);
  EXPECT_EQ(r.date_created.month, 1);
  EXPECT_EQ(r.date_created.hour, 23);

  // The copy takes the handle, 77, from the source but keeps the extension its target already had,
  // 2 and not 1.
  ObjectInfo copy;
  copy.record.extension = 2;
  ASSERT_TRUE(mtpobjectinfo_copy(&copy.record, &r));
  EXPECT_EQ(copy.record.extension, 2u);
  EXPECT_EQ(copy.record.handle, 77u);
  EXPECT_EQ(str(copy.record.filename), "A.JPG");
  EXPECT_EQ(copy.record.date_created.timestamp, r.date_created.timestamp);

  // The print call writes into an open log entry, so it has to stand between log_begin and
  // log_end.
  ASSERT_TRUE(log_begin(LOG_LEVEL_INFO, LOG_CAT_CAMERA));
  mtpobjectinfo_print(&r, 2);
  log_end();
  // The storage ID is printed in decimal: 0x00010001 is 65537.
  EXPECT_TRUE(log.contains("\n  Handle:       77\n  Storage ID:   65537\n  Format:       EXIF_JPEG\n"
                           "  Protection:   0\n  Num bytes:    1000\n  Width:        6000\n  Height:       4000\n"
                           "  Filename:     A.JPG\n"))
      << log.get();
}

TEST_F(Datasets, ObjectInfoWithoutAValidCaptureDateIsStillRead) {
  // No date at all, text that is no date, and the right shape with month 13 and day 99. Each must
  // leave the date at zero without failing the read or losing the file name before it.
  for (const char* date : {"", "garbage", "20241399T000000"}) {
    ObjectInfoSpec spec;
    spec.capture_date = date;
    ObjectInfo o;
    ASSERT_TRUE(o.read(write_object_info(spec))) << date;
    EXPECT_EQ(o.record.date_created.timestamp, 0) << date;
    EXPECT_EQ(o.record.date_created.year, 0) << date;
    EXPECT_EQ(str(o.record.filename), "A.JPG");
  }
}

TEST_F(Datasets, PropertyDescriptionWithARange) {
  PropInfo p(0x5001);
  int32_t value_count = p.record.value_changes.changes;
  int32_t desc_count = p.record.desc_changes.changes;
  // A new record starts with a count of 1 and a stale value, so a watcher that starts from 0 sees
  // a change before anything is read.
  EXPECT_EQ(value_count, 1);
  EXPECT_EQ(p.record.value_stale, 1);
  Writer w;
  w.u16(0x5001).u16(MTP_TYPE_UINT8).u8(0).u8(100).u8(50).u8(MTP_FORM_RANGE).u8(0).u8(100).u8(25);
  ASSERT_EQ(to_hex(w.buffer), kRangeDescHex);
  uint64_t position;
  ASSERT_TRUE(p.read(w.bytes(), &position));
  // The reader must stop exactly behind the description: six bytes of code, datatype, getset and
  // default, then the current value, the form flag and three range bytes make 11.
  EXPECT_EQ(position, 11u);
  const mtppropinfo_t& r = p.record;
  EXPECT_EQ(r.valid, 1);
  EXPECT_EQ(r.value_stale, 0);
  EXPECT_EQ(r.desc_stale, 0);
  // One successful read clears both stale marks and moves both counts by one.
  EXPECT_EQ(r.value_changes.changes, value_count + 1);
  EXPECT_EQ(r.desc_changes.changes, desc_count + 1);
  EXPECT_EQ(r.dataset_code, 0x5001);
  EXPECT_EQ(r.datatype, MTP_TYPE_UINT8);
  EXPECT_EQ(r.getset, 0);
  EXPECT_EQ(mtpvalue_get_u32(&r.default_value), 100u);
  EXPECT_EQ(mtpvalue_get_u32(&r.current_value), 50u);
  // The range is not kept as minimum, maximum and step but expanded into an array of its values,
  // whose type is the array form of the datatype. The current value, 50, is then found at index 2.
  EXPECT_EQ(r.form.values.type, (uint32_t)MTP_TYPE_AUINT8);
  EXPECT_EQ(items(&r.form.values), (std::vector<uint64_t>{0, 25, 50, 75, 100}));
  EXPECT_EQ(mtpvalue_find(&r.form.values, &r.current_value), 2);

  ASSERT_TRUE(log_begin(LOG_LEVEL_INFO, LOG_CAT_CAMERA));
  mtppropinfo_print(&r, 1);
  log_end();
  EXPECT_TRUE(log.contains("\n Property:  BatteryLevel\n Data type: UINT8\n Get/Set:   0\n Default:   100\n"
                           " Current:   50\n Form flag: Range\n Data set:  0, 25, 50, 75, 100, \n"))
      << log.get();
}

TEST_F(Datasets, PropertyDescriptionWithAnEnumeration) {
  PropInfo p(0x500E);
  Writer w;
  // Unlike a range, an enumeration carries a 16-bit count, here 3, before its values.
  w.u16(0x500E).u16(MTP_TYPE_UINT16).u8(1).u16(2).u16(3).u8(MTP_FORM_ENUMERATION).u16(3).u16(1).u16(2).u16(3);
  ASSERT_EQ(to_hex(w.buffer), kEnumDescHex);
  ASSERT_TRUE(p.read(w.bytes()));
  EXPECT_EQ(p.record.getset, 1);
  EXPECT_EQ(p.record.form.formflag, (uint32_t)MTP_FORM_ENUMERATION);
  EXPECT_EQ(items(&p.record.form.values), (std::vector<uint64_t>{1, 2, 3}));
  EXPECT_EQ(mtpvalue_find(&p.record.form.values, &p.record.current_value), 2);

  // A second read replaces the first and moves the counts again.
  int32_t desc_count = p.record.desc_changes.changes;
  Writer again;
  again.u16(0x500E).u16(MTP_TYPE_UINT16).u8(1).u16(2).u16(1).u8(MTP_FORM_NONE);
  ASSERT_TRUE(p.read(again.bytes()));
  EXPECT_EQ(p.record.desc_changes.changes, desc_count + 1);
  // The new description has no form, so the three values of the first read must be gone.
  EXPECT_EQ(mtpvalue_count(&p.record.form.values), 0u);
}

TEST_F(Datasets, PropertyDescriptionFailures) {
  // Well formed apart from its meaning: strings cannot be stepped through, so the failure must
  // come from the type and not from missing bytes.
  Writer text_range;
  text_range.u16(0x501E).u16(MTP_TYPE_STR).u8(1).text("").text("A").u8(MTP_FORM_RANGE).text("a").text("z").text("");
  // The cases fail at different stages: at the code, at an unsupported form flag, at a datatype
  // whose value cannot be read, and at the expansion of the range.
  struct Case {
    const char* what;
    uint32_t code;
    Bytes bytes;
    const char* line;
  } cases[] = {
      {"another property", 0x5001, from_hex(kEnumDescHex), "MTP propertyinfo code mismatch"},
      {"DateTime form", 0x5001, from_hex("01 50 02 00 00 64 32 03"), "Failed to extract MTP propertyinfo: dataset (BatteryLevel)"},
      {"128-bit value", 0x5001, from_hex("01 50 0A 00 00 00 00"), "Failed to extract MTP propertyinfo: default_value (BatteryLevel)"},
      {"STR range", 0x501E, text_range.bytes(), "Invalid type for dataset range: STR: "},
  };
  for (const Case& c : cases) {
    log.clear();
    // A new record for each case, so a valid of 0 shows that the failed read never set it.
    PropInfo p(c.code);
    EXPECT_FALSE(p.read(c.bytes)) << c.what;
    EXPECT_EQ(p.record.valid, 0) << c.what;
    EXPECT_TRUE(log.contains(c.line)) << c.what << ": " << log.get();
  }
}

TEST_F(Datasets, RangesExpandToTheirValuesAndAlwaysEnd) {
  // Bounds and steps are raw bit patterns of the datatype: for INT8, 0x80 to 0x7F is -128 to 127,
  // 256 values, and an INT16 step of 0xFFFF is -1. A next value that no longer fits ends the walk
  // quietly: from 250 by 4 the list is 250 and 254, as 258 is beyond UINT8. A step of 0 or below
  // gives the first value and a log line, unless minimum and maximum are equal.
  struct Case {
    const char* what;
    uint32_t type;
    uint64_t min, max, step;
    uint64_t count;
    uint64_t first, last;
    const char* line;  // logged when the walk stops early, else null
  } cases[] = {
      {"UINT16 100..400 step 100", MTP_TYPE_UINT16, 100, 400, 100, 4, 100, 400, nullptr},
      {"min above max", MTP_TYPE_UINT16, 400, 100, 100, 0, 0, 0, nullptr},
      {"one value", MTP_TYPE_UINT16, 7, 7, 0, 1, 7, 7, nullptr},
      {"UINT8 to the top", MTP_TYPE_UINT8, 0, 255, 1, 256, 0, 255, nullptr},
      {"step past the top", MTP_TYPE_UINT8, 250, 255, 4, 2, 250, 254, nullptr},
      {"UINT16 step 0xFFFF wraps", MTP_TYPE_UINT16, 1, 0xFFFF, 0xFFFF, 1, 1, 1, nullptr},
      {"UINT32 step 0", MTP_TYPE_UINT32, 1, 9, 0, 1, 1, 1, "MTP dataset range has no forward step (UINT32)"},
      {"INT8 full", MTP_TYPE_INT8, 0x80, 0x7F, 1, 256, 0x80, 0x7F, nullptr},
      {"INT16 negative step", MTP_TYPE_INT16, 0xFFF0, 0x10, 0xFFFF, 1, 0xFFF0, 0xFFF0,
       "MTP dataset range has no forward step (INT16)"},
      {"INT64 top", MTP_TYPE_INT64, 0x7FFFFFFFFFFFFFFEull, 0x7FFFFFFFFFFFFFFFull, 1, 2, 0x7FFFFFFFFFFFFFFEull,
       0x7FFFFFFFFFFFFFFFull, nullptr},
      {"UINT64 top", MTP_TYPE_UINT64, ~0ull - 3, ~0ull, 2, 2, ~0ull - 3, ~0ull - 1, nullptr},
      {"UINT32 everything", MTP_TYPE_UINT32, 0, 0xFFFFFFFF, 1, 10000, 0, 9999,
       "MTP dataset range cut at 10000 values (UINT32)"},
  };
  for (const Case& c : cases) {
    log.clear();
    mtpvalue_t bound;
    mtpvalue_init(&bound, c.type);
    Writer w;
    // Writes a number in the width of the case's datatype, so the same lines build descriptions
    // with fields of one to eight bytes. The one value is reused for all five numbers and may be
    // freed only after the last.
    auto put = [&](uint64_t v) {
      bound.integer = v;
      EXPECT_TRUE(mtpvalue_write(&bound, &w.buffer, &w.position));
    };
    w.u16(0x5010).u16((uint16_t)c.type).u8(1);
    put(c.min);  // default
    put(c.min);  // current
    w.u8(MTP_FORM_RANGE);
    put(c.min);
    put(c.max);
    put(c.step);
    mtpvalue_free(&bound);
    PropInfo p(0x5010);
    // A range that is cut short or cannot advance is still a successful read; only the log tells
    // of it.
    ASSERT_TRUE(p.read(w.bytes())) << c.what << ": " << log.get();
    const mtpvalue_t* values = &p.record.form.values;
    // Asserted before the items are copied out, so a wrong count ends the test here.
    ASSERT_EQ(mtpvalue_count(values), c.count) << c.what;
    std::vector<uint64_t> got = items(values);
    // With the minimum above the maximum the list is empty, and front() and back() must not be
    // called on an empty vector.
    if (c.count) {
      EXPECT_EQ(got.front(), c.first) << c.what;
      EXPECT_EQ(got.back(), c.last) << c.what;
    }
    if (c.line) {
      EXPECT_TRUE(log.contains(c.line)) << c.what << ": " << log.get();
    } else {
      // The text is the common start of both range messages, so its absence rules out either of
      // them.
      EXPECT_FALSE(log.contains("MTP dataset range")) << c.what << ": " << log.get();
    }
  }
}
