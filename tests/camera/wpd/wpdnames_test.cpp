// Portable-device values as text: device ids, GUID and key names, value
// texts, and the two dumps, as they land in the log.

#include <clocale>
#include <cstring>
#include <set>
#include <string>

#include "platform/wpd/wpd_fixture.h"
#include "vekt/camera/wpd/wpdnames.h"

namespace {

// Copies by length rather than up to a NUL, and frees the vekt string before returning. The value
// is only read here, so whatever array or string it points to must still be alive at the call.
std::string text_of(const PROPVARIANT& v) {
  vekt::string_t s;
  vekt::string_init(&s);
  vekt::wpd_value_text(&v, &s);
  std::string out(s.text, s.length);
  vekt::string_free(&s);
  return out;
}

class WpdNames : public wpd_test::WpdTest {};

// Takes what lies between the second and third '#', or up to the end when there is no third. With
// fewer than two the call returns false, yet still hands back the whole id: "usb#single" comes out
// unchanged. A null id gives an empty text.
TEST_F(WpdNames, DeviceIdMiddleIsTheSerialBetweenSecondAndThirdHash) {
  struct Case {
    const char16_t* id;
    bool found;
    const char* out;
  } cases[] = {
      {u"usb#vid_04A9&pid_3218#0123456#{6ac27878-a6fa-4155-ba85-f98f491d4f33}", true, "0123456"},
      {u"\\\\?\\usb#vid_04b0&pid_0428#SER#{guid}", true, "SER"},
      {u"usb#vid_04A9&pid_3218#tail", true, "tail"},  // only two '#': to the end
      {u"usb#vid_04A9&pid_3218#", true, ""},
      {u"usb#single", false, "usb#single"},
      {u"nohash", false, "nohash"},
      {u"", false, ""},
      {nullptr, false, ""},
  };
  // One string serves every case without being cleared in between, so the function has to replace
  // the old content; appending would fail from the second case on.
  vekt::string_t out;
  vekt::string_init(&out);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    EXPECT_EQ(c.found, vekt::wpd_device_id_middle(&out, c.id));
    EXPECT_EQ(std::string(c.out), std::string(out.text, out.length));
  }
  vekt::string_free(&out);
}

// The counts are exact, so adding or dropping a table row means changing 169 or 557 here as well.
// The names are then checked by sample, not row by row.
TEST_F(WpdNames, GuidAndKeyTablesNameEveryEntryOnceAndTheNullOnes) {
  EXPECT_EQ(169u, vekt::wpd_guid_name_count());
  EXPECT_EQ(557u, vekt::wpd_key_name_count());
  struct GuidCase {
    GUID guid;
    const char* name;
  } guids[] = {
      {GUID{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}}, "CATEGORY_NULL"},
      {WPD_EVENT_OBJECT_ADDED, "EVENT_OBJECT_ADDED"},
      {WPD_EVENT_DEVICE_REMOVED, "EVENT_DEVICE_REMOVED"},
      {WPD_CONTENT_TYPE_IMAGE, "CONTENT_TYPE_IMAGE"},
      {WPD_FUNCTIONAL_CATEGORY_STILL_IMAGE_CAPTURE, "FUNCTIONAL_CATEGORY_STILL_IMAGE_CAPTURE"},
      {WPD_CATEGORY_MTP_EXT_VENDOR_OPERATIONS, "CATEGORY_MTP_EXT_VENDOR_OPERATIONS"},
      {WPD_OBJECT_FORMAT_EXIF, "OBJECT_FORMAT_EXIF"},
      {WPD_PROPERTIES_MTP_VENDOR_EXTENDED_DEVICE_PROPS, "PROPERTIES_MTP_VENDOR_EXTENDED_DEVICE_PROPS"},
      {GUID_DEVINTERFACE_WPD, "unknown"},
  };
  // An id outside the table yields the text "unknown" rather than a null pointer, so callers can
  // print the result directly.
  for (const GuidCase& c : guids) EXPECT_STREQ(c.name, vekt::wpd_guid_name(c.guid));
  struct KeyCase {
    PROPERTYKEY key;
    const char* name;
  } keys[] = {
      {PROPERTYKEY{GUID{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}}, 0}, "PROPERTY_NULL"},
      {WPD_OBJECT_ORIGINAL_FILE_NAME, "OBJECT_ORIGINAL_FILE_NAME"},
      {WPD_COMMAND_MTP_EXT_EXECUTE_COMMAND_WITH_DATA_TO_READ, "COMMAND_MTP_EXT_EXECUTE_COMMAND_WITH_DATA_TO_READ"},
      {WPD_PROPERTY_MTP_EXT_TRANSFER_CONTEXT, "PROPERTY_MTP_EXT_TRANSFER_CONTEXT"},
      {WPD_CLIENT_NAME, "CLIENT_NAME"},
      {PROPERTYKEY{WPD_OBJECT_ORIGINAL_FILE_NAME.fmtid, 9999}, "unknown"},
  };
  // The last key pairs a known fmtid with pid 9999 and must come out as "unknown": both halves of
  // a key have to match, not the GUID alone.
  for (const KeyCase& c : keys) EXPECT_STREQ(c.name, vekt::wpd_key_name(c.key));
  // The MTP pass-through commands have the ids the transports send.
  EXPECT_EQ(12u, WPD_COMMAND_MTP_EXT_EXECUTE_COMMAND_WITHOUT_DATA_PHASE.pid);
  EXPECT_EQ(17u, WPD_COMMAND_MTP_EXT_END_DATA_TRANSFER.pid);
  // A pid identifies a command only within its category, so the fmtid is checked along with the
  // numbers.
  EXPECT_TRUE(WPD_COMMAND_MTP_EXT_READ_DATA.fmtid == WPD_CATEGORY_MTP_EXT_VENDOR_OPERATIONS);
}

// Collects one value per variant type with its expected text, then formats them all in a single
// loop at the end. The pointer-typed values refer to the buffers below, which must stay alive and
// unchanged until that loop has run.
TEST_F(WpdNames, ValueTextByType) {
  // The percent sign would show up as a garbled text if the string were ever used as a printf
  // format.
  static char16_t percent[] = u"50% off";
  static char narrow[] = "plain";
  static GUID guid = WPD_CONTENT_TYPE_VIDEO;
  static uint8_t bytes[40];
  for (int i = 0; i < 40; ++i) bytes[i] = (uint8_t)i;
  static int8_t signed_bytes[3] = {-1, 0, 1};
  // SYSTEMTIME has the day of the week in third place, so the 0 is not the day: this is 31 January
  // 2024, 23:59:58.250.
  SYSTEMTIME when{2024, 1, 0, 31, 23, 59, 58, 250};
  double date = 0;
  // The variant date is a double counting days, with the time of day as its fraction. The expected
  // text still ends in .250, so the milliseconds must survive the trip both ways.
  ASSERT_TRUE(SystemTimeToVariantTime(&when, &date));

  std::string thirty_two;
  // Only the first 32 of the 40 bytes are expected, with no mark for the rest. Each number, the
  // last included, is followed by a comma and a space, so the text ends in "31, ".
  for (int i = 0; i < 32; ++i) thirty_two += std::to_string(i) + ", ";
  struct Case {
    const char* name;
    PROPVARIANT value;
    std::string text;
  };
  // Sets the type tag only; the caller then fills the union member belonging to that type.
  auto make = [](uint16_t vt) {
    PROPVARIANT v;
    v.vt = vt;
    return v;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", make(VT_EMPTY), "<empty>"});
  cases.push_back({"null", make(VT_NULL), "<null>"});
  PROPVARIANT v = make(VT_I1);
  v.cVal = -5;
  cases.push_back({"i1", v, "-5"});
  v = make(VT_UI1);
  v.bVal = 250;
  cases.push_back({"ui1", v, "250"});
  v = make(VT_I2);
  v.iVal = -1;
  cases.push_back({"i2", v, "-1"});
  v = make(VT_UI2);
  v.uiVal = 65535;
  cases.push_back({"ui2", v, "65535"});
  v = make(VT_I4);
  v.lVal = -70000;
  cases.push_back({"i4", v, "-70000"});
  v = make(VT_UINT);
  // Above 2147483647, so reading the member as signed would print -294967296.
  v.uintVal = 4000000000u;
  cases.push_back({"uint", v, "4000000000"});
  v = make(VT_I8);
  v.hVal = -5000000000ll;
  cases.push_back({"i8", v, "-5000000000"});
  v = make(VT_UI8);
  // The largest 64-bit value; a signed conversion would print -1.
  v.uhVal = 18446744073709551615ull;
  cases.push_back({"ui8", v, "18446744073709551615"});
  v = make(VT_R8);
  v.dblVal = 2.5;
  cases.push_back({"r8", v, "2.500000"});
  v = make(VT_BOOL);
  // COM's true is -1, all bits set, not 1.
  v.boolVal = -1;
  cases.push_back({"bool", v, "true"});
  v = make(VT_ERROR);
  v.scode = E_ACCESSDENIED;
  cases.push_back({"error", v, "Access is denied."});
  v = make(VT_DATE);
  v.date = date;
  cases.push_back({"date", v, "20240131 23:59:58.250"});
  v = make(VT_DATE);
  v.date = -9.22697e+183;  // far outside the years the format has
  cases.push_back({"date out of range", v, "00000000 00:00:00.000"});
  v = make(VT_CLSID);
  v.puuid = &guid;
  cases.push_back({"clsid", v, "CONTENT_TYPE_VIDEO"});
  v = make(VT_LPWSTR);
  v.pwszVal = percent;
  cases.push_back({"lpwstr", v, "50% off"});
  v = make(VT_LPWSTR);
  // A null string pointer prints the same text as VT_NULL, and must not be dereferenced.
  v.pwszVal = nullptr;
  cases.push_back({"null lpwstr", v, "<null>"});
  v = make(VT_BSTR);
  v.bstrVal = nullptr;
  cases.push_back({"null bstr", v, "<null>"});
  v = make(VT_LPSTR);
  v.pszVal = narrow;
  cases.push_back({"lpstr", v, "plain"});
  v = make(VT_VECTOR | VT_UI1);
  v.caub.cElems = 40;
  v.caub.pElems = bytes;
  cases.push_back({"40 bytes", v, thirty_two});
  v = make(VT_VECTOR | VT_I1);
  v.cac.cElems = 3;
  v.cac.pElems = signed_bytes;
  cases.push_back({"signed bytes", v, "-1, 0, 1, "});
  v = make(VT_VECTOR | VT_UI1);
  // With no elements the null pointer must not be read. The result is an empty text, unlike the
  // "<empty>" of VT_EMPTY.
  v.caub.cElems = 0;
  v.caub.pElems = nullptr;
  cases.push_back({"empty vector", v, ""});
  // A type without a formatter is reported by its decimal number instead of being dropped.
  cases.push_back({"other", make(64), "<64 not handled>"});
  for (const Case& c : cases) EXPECT_EQ(c.text, text_of(c.value)) << c.name;

  // A decimal-comma locale does not change the number texts.
  if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) {
    // Reached only where the German locale is installed, since setlocale returns null otherwise.
    // Plain printf formatting would give "0,500000" here.
    v = make(VT_R4);
    v.fltVal = 0.5f;
    EXPECT_EQ("0.500000", text_of(v));
    // The locale belongs to the whole process, so it is put back for later tests. The check above
    // is an EXPECT, which lets this line run even after a mismatch.
    std::setlocale(LC_NUMERIC, "C");
  }
}

// Checks the dump as one block of text, so key order, indentation and line breaks all count. Keys
// are expected in the order they were set.
TEST_F(WpdNames, DumpsWriteOneLinePerKeyWithMtpParametersFurtherIn) {
  wpd_test::Ref<IPortableDeviceValues> values(wpd_test::new_values_for_test());
  wpd_test::Ref<IPortableDevicePropVariantCollection> params(wpd_test::new_collection_for_test());
  for (uint32_t p : {7u, 8u}) {
    PROPVARIANT v;
    v.vt = VT_UI4;
    v.ulVal = p;
    params->Add(&v);
  }
  // 0x1009 is printed in decimal, as 4105.
  values->SetUnsignedIntegerValue(WPD_PROPERTY_MTP_EXT_OPERATION_CODE, 0x1009);
  values->SetIPortableDevicePropVariantCollectionValue(WPD_PROPERTY_MTP_EXT_OPERATION_PARAMS, params.p);
  values->SetStringValue(WPD_OBJECT_NAME, u"100%d%s");
  // An object under another key prints as a pointer, not as a nested dump.
  values->SetIPortableDevicePropVariantCollectionValue(WPD_OBJECT_REFERENCES, params.p);

  log.clear();
  // log_write and the dumps add to the entry opened here, and log_end closes it; the ASSERT stops
  // the test if no entry was opened.
  ASSERT_TRUE(vekt::log_begin(vekt::LOG_LEVEL_INFO, vekt::LOG_CAT_CAMERA));
  vekt::log_write("Dump:");
  // The indent of 2 becomes two spaces before each key, and the MTP parameters go two further, to
  // four. Every dumped line begins with its own line break, which is why "Dump:" is written
  // without one.
  vekt::wpd_dump_values(values.p, 2);
  vekt::log_end();
  std::string text = log.get();
  char pointer[32];
  // The cast to IUnknown makes this the address of that interface, formatted with the same %p, so
  // the expected text fits whatever address this run gives.
  std::snprintf(pointer, sizeof pointer, "%p", (void*)static_cast<IUnknown*>(params.p));
  std::string expected = std::string("Dump:\n  PROPERTY_MTP_EXT_OPERATION_CODE: 4105") +
                         "\n  PROPERTY_MTP_EXT_OPERATION_PARAMS: \n    7\n    8" + "\n  OBJECT_NAME: 100%d%s" +
                         "\n  OBJECT_REFERENCES: " + pointer + "\n";
  EXPECT_NE(std::string::npos, text.find(expected)) << text;

  // Empties the capture so that the first dump cannot satisfy the search below.
  log.clear();
  ASSERT_TRUE(vekt::log_begin(vekt::LOG_LEVEL_INFO, vekt::LOG_CAT_CAMERA));
  vekt::log_write("Categories:");
  vekt::wpd_dump_collection(params.p, 0);
  vekt::log_end();
  EXPECT_NE(std::string::npos, log.get().find("Categories:\n7\n8\n")) << log.get();
}

}  // namespace
