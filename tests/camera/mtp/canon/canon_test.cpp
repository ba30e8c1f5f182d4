// The Canon extension against a scripted transport: the setup from the
// device lists, the event records, property texts and writes, the storage
// mapping, the failure filter and the faults the extension guards against.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "canon_script.h"
#include "support/realcameras.h"
#include "vekt/camera/mtp/mtpgeneric.h"

using namespace mtp_test;

namespace {

using vekt::mtpdevice_t;

// One row of the setup table: the operation and property codes the scripted camera lists, and a
// check that is run on the device once identify() has read them.
struct SetupCase {
  const char* name;
  std::vector<uint16_t> operations;
  std::vector<uint32_t> properties;
  bool ex;  // the properties come in the Canon device info
  std::function<void(const mtpdevice_t&)> check;
};

TEST_F(CanonScript, SetupInstallsWhatTheListsAllow) {
  // Has the event operation 0x9116 but neither 0x9128 nor 0x9129, the press and release that a
  // capture sends. The row using it therefore expects no photo, bulb or autofocus functions, while
  // 0xD1B0 in its property list still gives live view.
  const std::vector<uint16_t> release_only = {0x1001, 0x1002, 0x9108, 0x9116, 0x910F};
  const SetupCase cases[] = {
      {"a full body", kCanonOperations, kCanonProperties, true,
       [](const mtpdevice_t& d) {
         EXPECT_EQ(1u, d.extension);
         EXPECT_EQ(vekt::mtp_canon_parse_events, d.poll_events);
         EXPECT_EQ(1, d.event_mode);
         EXPECT_EQ(vekt::mtp_canon_take_photo, d.take_photo);
         EXPECT_TRUE(d.bulb_supported && d.autofocus_supported && d.liveview_supported && d.dof_supported);
         EXPECT_TRUE(d.video_supported && d.liveview_zoom && d.liveview_position && d.liveview_focus);
         EXPECT_EQ(vekt::mtp_canon_poll_battery, d.poll_battery);
         EXPECT_EQ(0xD101u, d.slots[vekt::MTP_SLOT_APERTURE].code);
         EXPECT_EQ(0xD120u, d.slots[vekt::MTP_SLOT_QUALITY].code);
         EXPECT_EQ(0xD106u, d.slots[vekt::MTP_SLOT_DRIVE_MODE].code);
         EXPECT_EQ(0xD108u, d.slots[vekt::MTP_SLOT_FOCUS_MODE].code);
         EXPECT_EQ(0xD11Cu, d.slots[vekt::MTP_SLOT_STORAGE].code);
         EXPECT_EQ(vekt::mtp_canon_storage_update, d.slots[vekt::MTP_SLOT_STORAGE].update);
         EXPECT_EQ(0xD1BFu, d.slots[vekt::MTP_SLOT_MIRROR_LOCKUP].code);
         EXPECT_TRUE(d.mirror_lockup_supported);
       }},
      // Capture sends the release operations: Canon_RemoteRelease alone is
      // not enough, and InitiateCapture is not listed either.
      {"remote release listed without the release operations", release_only, {0xD101, 0xD1B0}, true,
       [](const mtpdevice_t& d) {
         EXPECT_EQ(nullptr, d.take_photo);
         EXPECT_FALSE(d.bulb_start || d.bulb_stop || d.bulb_supported);
         EXPECT_FALSE(d.autofocus || d.liveview_zoom);
         EXPECT_TRUE(d.liveview_supported);
         // With none of the wanted codes listed, the generic battery poll stays and the storage
         // slot remains unbound, though it still has a callable update function.
         EXPECT_EQ(vekt::mtp_generic_poll_battery, d.poll_battery);
         EXPECT_EQ(vekt::kMtpSlotUnbound, d.slots[vekt::MTP_SLOT_STORAGE].code);
         EXPECT_EQ(vekt::mtpslot_update_storage, d.slots[vekt::MTP_SLOT_STORAGE].update);
       }},
      {"no Canon device info: its properties unknown", {0x1001, 0x1002, 0x9116, 0x9128, 0x9129}, {0xD101}, false,
       [](const mtpdevice_t& d) {
         // Listed in DeviceInfo itself, a Canon code still takes its slot.
         EXPECT_EQ(0xD101u, d.slots[vekt::MTP_SLOT_APERTURE].code);
         // Bulb depends on operations, and 0x9128 and 0x9129 are both listed here. The three
         // features on the next line stay off, since the single property 0xD101 gives no ground
         // for them.
         EXPECT_TRUE(d.bulb_supported);
         EXPECT_FALSE(d.liveview_supported || d.video_supported || d.mirror_lockup_supported);
       }},
      {"no GetEvent", {0x1001, 0x1002, 0x9108}, kCanonProperties, true,
       [](const mtpdevice_t& d) {
         // The full property list does not make up for the absent 0x9116: without that operation
         // the generic event polling stays in place and event_mode is 0.
         EXPECT_EQ(vekt::mtp_generic_poll_events, d.poll_events);
         EXPECT_EQ(0, d.event_mode);
         EXPECT_EQ(nullptr, d.take_photo);  // no capture operation listed
       }},
  };
  for (const SetupCase& c : cases) {
    SCOPED_TRACE(c.name);
    // renew() has to come before identify() in each row, so that functions and slots installed by
    // an earlier row cannot satisfy the checks of a later one.
    renew();
    identify(c.operations, c.properties, c.ex);
    EXPECT_TRUE(log.contains("Identified camera as: Canon 80D"));
    c.check(device);
  }
}

TEST_F(CanonScript, AShortCanonDeviceInfoAddsNothing) {
  DeviceInfoSpec spec;
  spec.manufacturer = "Canon Inc.";
  spec.operations = kCanonOperations;
  script.device_info = write_device_info(spec);
  // The first four bytes form one 32-bit number, and the three left over are too few for a second.
  // Identification must still succeed, with the standard DeviceInfo as the only source of
  // properties.
  script.info_ex = Bytes{4, 0, 0, 0, 1, 0, 0};  // seven bytes
  // Created directly, not through identify(), because the test needs its own malformed info_ex in
  // the script before the device asks for it.
  vekt::mtp_device_create(&device, &manager, script_command, script_read, script_write, nullptr, nullptr, nullptr,
                          &script);
  made = true;
  ASSERT_TRUE(vekt::mtp_device_identify(&device));
  EXPECT_EQ(1u, device.device_info.supported_properties.count);  // BatteryLevel alone
  EXPECT_FALSE(device.liveview_supported);
}

// One row of the event table: records writes the byte stream of an event reply, and check looks at
// the device after the stream has been handled. The fixture is passed along because the checks
// also need its log, its prop() lookup and the scripted calls.
struct EventCase {
  const char* name;
  std::function<void(Records&)> records;
  // Takes the base fixture, so a row that wants check_prop() casts down to CanonEvents. The cast
  // is valid because the table runs inside a CanonEvents test.
  std::function<void(CanonScript*, mtpdevice_t&)> check;
};

class CanonEvents : public CanonScript {
 public:
  // Compares a property record with what the events should have left in it. A getset of 1 means
  // writable and 0 read-only; values is the number of entries in the enumeration. The ASSERT for
  // an unknown code leaves only this helper, so the calling check carries on after it.
  void check_prop(uint32_t code, bool valid, uint32_t value, uint8_t getset, uint64_t values) {
    vekt::mtppropinfo_t* r = prop(code);
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(valid, r->valid != 0);
    EXPECT_EQ(value, vekt::mtpvalue_get_u32(&r->current_value));
    EXPECT_EQ(getset, r->getset);
    EXPECT_EQ(values, vekt::mtpvalue_count(&r->form.values));
  }
};

TEST_F(CanonEvents, RecordsChangeTheDeviceAsTheyShould) {
  const EventCase cases[] = {
      {"a terminating record alone handles nothing", [](Records& r) { r.end(); },
       [](CanonScript* t, mtpdevice_t& d) { EXPECT_EQ(0u, d.changes); }},
      {"the terminating record ends the walk",
       [](Records& r) { r.end().value(0xD11B, 5); },
       [](CanonScript* t, mtpdevice_t& d) { EXPECT_EQ(-1, vekt::mtp_canon_state(&d)->available_shots); }},
      {"a size below 8 counts as 8",
       [](Records& r) { r.raw(4, 0x1234).value(0xD11B, 7); },
       [](CanonScript* t, mtpdevice_t& d) {
         // The broken header says 4 but takes 8 bytes, a size and a type. Stepping on by 4 would
         // read the type 0x1234 as the next size; counted as 8, the walk lands on the value record
         // behind it and finds the 7.
         EXPECT_TRUE(t->log.contains("Canon event size mismatch: 4 (expected >= 8)"));
         EXPECT_EQ(7, vekt::mtp_canon_state(&d)->available_shots);
       }},
      {"a size past the reply is cut to what is left",
       [](Records& r) { r.value(0xD11B, 9).raw(400, 0xC189, Bytes{0x1B, 0xD1, 0, 0, 3, 0, 0, 0}); },
       [](CanonScript* t, mtpdevice_t& d) {
         // The 16 bytes left are 8 of header, 4 of property code and 4 of value. Cutting the
         // claimed 400 down to them keeps the record usable, so its 3 replaces the 9 that came
         // before.
         EXPECT_TRUE(t->log.contains("Canon event size mismatch: 400 (expected <= 16)"));
         EXPECT_EQ(3, vekt::mtp_canon_state(&d)->available_shots);
       }},
      {"a value before its list describes the property with that value alone",
       [](Records& r) { r.value(0xD105, 3); },
       [](CanonScript* t, mtpdevice_t& d) {
         // With no list received, the value itself becomes the one entry of the enumeration. One
         // entry leaves nothing to choose from, hence getset 0.
         static_cast<CanonEvents*>(t)->check_prop(0xD105, true, 3, 0, 1);
         EXPECT_TRUE(d.changes & vekt::MTP_CHANGE_PROPERTIES);
         EXPECT_EQ(vekt::MTP_TYPE_UINT32, t->prop(0xD105)->datatype);
         EXPECT_EQ(vekt::MTP_FORM_ENUMERATION, t->prop(0xD105)->form.formflag);
       }},
      {"a focus-mode list stays as the body lists it, without manual focus",
       [](Records& r) { r.list(0xD108, {0, 1}).value(0xD108, 1); },
       [](CanonScript* t, mtpdevice_t& d) { static_cast<CanonEvents*>(t)->check_prop(0xD108, true, 1, 1, 2); }},
      {"a list of one value is read-only",
       [](Records& r) { r.list(0xD107, {3}).value(0xD107, 3); },
       [](CanonScript* t, mtpdevice_t& d) { static_cast<CanonEvents*>(t)->check_prop(0xD107, true, 3, 0, 1); }},
      {"mirror lockup at 2 is read-only and ready",
       [](Records& r) { r.list(0xD1BF, {0, 1}).value(0xD1BF, 2); },
       [](CanonScript* t, mtpdevice_t& d) {
         // The value 2 is not in the list {0, 1}. The record ends up with a single value and no
         // right to write, so the user is not offered a choice the camera would not take at this
         // moment.
         static_cast<CanonEvents*>(t)->check_prop(0xD1BF, true, 2, 0, 1);
         EXPECT_TRUE(d.mirror_locked && d.mirror_ready);
       }},
      {"a shutter speed of Bulb allows bulb",
       [](Records& r) { r.list(0xD102, {0x0C, 0x70}).value(0xD102, 0x0C); },
       [](CanonScript* t, mtpdevice_t& d) {
         // The current value decides, not the list: a later row goes from 0x0C to 0x70 and expects
         // bulb_allowed to be back at 0.
         EXPECT_EQ(1, d.bulb_allowed);
         EXPECT_TRUE(t->log.contains("Canon event: Canon_PropValueChanged - Canon_ShutterSpeed - Bulb"));
       }},
      {"a shutter speed of 0 (the camera's own, in Av) reads Auto, never an empty text",
       [](Records& r) { r.list(0xD102, {0x00, 0x70}).value(0xD102, 0x00).list(0xD101, {0x28, 0x29}).value(0xD101, 0x29); },
       [](CanonScript* t, mtpdevice_t& d) {
         EXPECT_TRUE(t->log.contains("Canon event: Canon_PropValueChanged - Canon_ShutterSpeed - Auto")) << t->log.get();
         // A value without a name shows its number.
         EXPECT_TRUE(t->log.contains("Canon event: Canon_PropValueChanged - Canon_Aperture - 41"));
         // update() turns the listed values into texts, so the list {0x00, 0x70} gives two items
         // with the first reading Auto. The slot's own text has to use the same name, or the
         // current setting would not match an item.
         vekt::mtpslot_t* shutter = &d.slots[vekt::MTP_SLOT_SHUTTER_SPEED];
         ASSERT_TRUE(shutter->update(&d, shutter));
         ASSERT_EQ(2u, shutter->texts.items.count);
         EXPECT_EQ("Auto", text_of(shutter->texts.items.data[0]));
         EXPECT_EQ("Auto", text_of(shutter->text));
         EXPECT_EQ(0, d.bulb_allowed);
       }},
      {"any other shutter speed does not",
       [](Records& r) { r.value(0xD102, 0x0C).value(0xD102, 0x70); },
       [](CanonScript* t, mtpdevice_t& d) { EXPECT_EQ(0, d.bulb_allowed); }},
      {"an image format of three entries keeps two and skips the third by its size",
       [](Records& r) {
         // A value record's payload starts with the property code in little-endian order, here
         // 0xD120, followed by the format: a 4-byte entry count and 16 bytes for each entry.
         Bytes v{0x20, 0xD1, 0, 0};
         Bytes f = image_format({{6, 0, 0}, {1, 0, 3}, {1, 2, 1}});
         v.insert(v.end(), f.begin(), f.end());
         r.record(0xC189, v).value(0xD11B, 11);
       },
       [](CanonScript* t, mtpdevice_t& d) {
         // The packed 64-bit value has room for two entries, and files_per_shot counts those kept.
         // The third must still be stepped over: the format takes 4 + 3 * 16 = 52 bytes. The 11
         // shots come from the next record and show that the walk stayed aligned.
         EXPECT_EQ(2, d.files_per_shot);
         EXPECT_EQ(packed_format({{6, 0, 0}, {1, 0, 3}}), t->prop(0xD120)->current_value.integer);
         EXPECT_EQ(11, vekt::mtp_canon_state(&d)->available_shots);
         EXPECT_TRUE(t->log.contains("Canon_ImageFormat - RAW + JPEG Fine Large"));
       }},
      {"an image-format list of three-entry values reads every value",
       [](Records& r) {
         Writer w;
         // The list header is the property code, a 3 and the number of values, here 2.
         w.u32(0xD120).u32(3).u32(2);
         Bytes v = w.bytes();
         // The two values differ in length, 52 bytes for three entries and 20 for one. The reader
         // has to advance by each value's own entry count; a fixed step would start the second
         // value at the wrong place.
         for (Bytes f : {image_format({{6, 0, 0}, {1, 0, 3}, {1, 1, 1}}), image_format({{1, 14, 2}})})
           v.insert(v.end(), f.begin(), f.end());
         // The current value follows in a record of its own, after the list. It has one entry, so
         // files_per_shot is 1 although the first listed value would give 2.
         r.record(0xC18A, v).record(0xC189, [] {
           Bytes b{0x20, 0xD1, 0, 0};
           Bytes f = image_format({{1, 14, 2}});
           b.insert(b.end(), f.begin(), f.end());
           return b;
         }());
       },
       [](CanonScript* t, mtpdevice_t& d) {
         vekt::mtppropinfo_t* r = t->prop(0xD120);
         ASSERT_EQ(2u, r->form.values.items64.count);
         EXPECT_EQ(packed_format({{6, 0, 0}, {1, 0, 3}}), r->form.values.items64.data[0]);
         EXPECT_EQ(packed_format({{1, 14, 2}}), r->form.values.items64.data[1]);
         // Two different choices make the property writable, unlike the one-entry lists in the
         // rows above.
         EXPECT_EQ(1, r->getset);
         EXPECT_EQ(1, d.files_per_shot);
       }},
      {"the serial is bounded, printable and never a format",
       [](Records& r) {
         // The text mixes format directives, two control characters and 200 digits, 211 characters
         // in all. Passing it on as a format string, copying it whole or printing it raw would
         // each break one of the checks below.
         Bytes v{0xAF, 0xD1, 0, 0};
         std::string s = "00%s%n\x01\x1b[2J";
         s += std::string(200, '7');
         v.insert(v.end(), s.begin(), s.end());
         v.push_back(0);
         r.record(0xC189, v);
       },
       [](CanonScript* t, mtpdevice_t& d) {
         // The bytes 0x01 and 0x1B are dropped, not replaced, so "%n" and "[2J" become neighbours.
         // The directives themselves stay, as plain text.
         std::string serial = text_of(vekt::strview_make(d.device_info.serial_number.text));
         // The zeros before a separator are the camera's text.
         EXPECT_EQ(0u, serial.find("00%s%n[2J7"));
         EXPECT_LE(serial.size(), 64u);
         for (char c : serial) EXPECT_TRUE(c >= 0x20 && c <= 0x7E);
       }},
      {"an unknown record passes at most three parameters",
       [](Records& r) { r.words(0x4006, std::vector<uint32_t>(50, 0xD101)); },
       [](CanonScript* t, mtpdevice_t& d) {
         // 0x4006 is a standard event code, so the record goes on to the generic event handling.
         // Fifty parameters were sent, and a single changed property must come out of it.
         EXPECT_TRUE(t->log.contains("MTP event: DevicePropChanged - d101 - Canon_Aperture"));
         EXPECT_EQ(1u, d.changed_properties.count);
       }},
      {"camera status is kept",
       [](Records& r) { r.words(0xC18B, {1}).raw(8, 0xC18B); },
       [](CanonScript* t, mtpdevice_t& d) {
         // The second record has a header and no payload. It is logged as invalid and must not
         // overwrite the 1 taken from the first.
         EXPECT_EQ(1, vekt::mtp_canon_state(&d)->camera_status);
         EXPECT_TRUE(t->log.contains("Canon event invalid: Canon_CameraStatusChanged"));
       }},
      {"short new-object payloads are refused",
       [](Records& r) { r.raw(10, 0xC181, Bytes{1, 2}).raw(8, 0xC186); },
       [](CanonScript* t, mtpdevice_t& d) {
         EXPECT_TRUE(t->log.contains("Canon event invalid: Canon_ObjectAddedEx"));
         EXPECT_TRUE(t->log.contains("Canon event invalid: Canon_RequestObjectTransfer"));
         // 0x1008 is GetObjectInfo. No handle may be taken from a payload too short to hold one,
         // so no request for an object may go out.
         EXPECT_EQ(0, t->script.count(0x1008));
       }},
      {"a custom-function block with the mirror item supports mirror lockup",
       [](Records& r) { r.words(0xC189, {0xD1A0, 32, 1, 3, 20, 1, 0x60F, 1, 0}); },
       [](CanonScript* t, mtpdevice_t& d) {
         // The words after the code are: 32 bytes of block, 1 group, group number 3, 20 bytes of
         // group, 1 item, item 0x60F, 1 value, value 0. Eight words make the 32 bytes, five the
         // 20. Both group and item are remembered because a later write has to name them. The next
         // row claims 64 bytes and two groups but sends 44 bytes, and the item found before the
         // cut must survive.
         EXPECT_EQ(0x60F, vekt::mtp_canon_state(&d)->mirror_function);
         EXPECT_EQ(3, vekt::mtp_canon_state(&d)->mirror_group);
         EXPECT_EQ(1, d.mirror_lockup_supported);
       }},
      {"a custom-function block cut short keeps what it found",
       [](Records& r) { r.words(0xC189, {0xD1A0, 64, 2, 3, 20, 1, 0x60F, 1, 0, 4, 20, 9}); },
       [](CanonScript* t, mtpdevice_t& d) { EXPECT_EQ(0x60F, vekt::mtp_canon_state(&d)->mirror_function); }},
  };
  for (const EventCase& c : cases) {
    SCOPED_TRACE(c.name);
    renew();
    // The checks search the whole log, so a line left by an earlier row could make a later one
    // pass.
    log.clear();
    open();
    // open() handles events too and may mark changes. Both fields are cleared between it and
    // feed(), so that the checks see only what this row's records did.
    device.changes = 0;
    device.changed_properties.count = 0;
    Records r;
    c.records(r);
    feed(r);
    c.check(this, device);
  }
}

// Needs no fixture: the text is made from the value alone, without a device or a state.
TEST(CanonQuality, TextsOfImageFormats) {
  struct QualityCase {
    std::vector<FormatEntry> entries;
    const char* text;
  };
  // Each entry is kind, size and compression. For {1, 14, 2}, 1 is JPEG, 14 is Small1 and 2 is
  // Normal. An unrecognised size or compression is left out, so {1, 7, 9} gives plain JPEG, while
  // an unrecognised kind such as 4 makes the whole text "unknown".
  const QualityCase cases[] = {
      {{{1, 0, 3}}, "JPEG Fine Large"},
      {{{6, 0, 0}, {1, 14, 2}}, "RAW + JPEG Normal Small1"},
      {{{6, 0, 0}}, "RAW"},
      {{{1, 7, 9}}, "JPEG"},
      {{{1, 2, 1}}, "JPEG Basic Small"},
      {{{4, 0, 0}}, "unknown"},
      // Canon's smaller raw files, and the medium sizes of bodies that have two.
      {{{6, 1, 4}}, "MRAW"},
      {{{6, 2, 4}}, "SRAW"},
      {{{6, 1, 4}, {1, 0, 3}}, "MRAW + JPEG Fine Large"},
      {{{6, 2, 4}, {1, 14, 2}}, "SRAW + JPEG Normal Small1"},
      {{{1, 5, 3}}, "JPEG Fine Medium1"},
      {{{1, 6, 2}}, "JPEG Normal Medium2"},
  };
  // One string serves all the calls, so each call must replace what the previous one wrote.
  // Appending would fail from the second row on.
  vekt::string_t out;
  vekt::string_init(&out);
  vekt::mtpvalue_t v;
  for (const QualityCase& c : cases) {
    SCOPED_TRACE(c.text);
    vekt::mtpvalue_init(&v, vekt::MTP_TYPE_UINT64);
    v.integer = packed_format(c.entries);
    vekt::mtp_canon_quality_text(&out, &v);
    EXPECT_EQ(c.text, text_of(vekt::strview_make(out.text)));
    vekt::mtpvalue_free(&v);
  }
  // A value of the wrong type holds no packed format and must read "unknown". The string still
  // contains the last row's text at this point, so leaving it untouched would fail as well.
  vekt::mtpvalue_init(&v, vekt::MTP_TYPE_UINT32);
  vekt::mtp_canon_quality_text(&out, &v);
  EXPECT_EQ("unknown", text_of(vekt::strview_make(out.text)));
  vekt::mtpvalue_free(&v);
  vekt::string_free(&out);
}

// The first Canon_GetEvent reply of a recorded Canon EOS 60D session.
Bytes recorded_first_events(std::string* skipped) {
  std::string folder = vekt_test::real_cameras_folder() + "/canon-eos-60d";
  std::vector<vekt_test::recorded_transaction_t> session;
  std::string error;
  // A session that cannot be read is no test failure: the reason goes into *skipped and the empty
  // result tells the caller to skip.
  if (!vekt_test::read_recorded_session(folder + "/session-0.ptp", &session, &error)) {
    *skipped = "the recorded Canon EOS 60D is not here (" + error + "): the test data lives beside the repository";
    return {};
  }
  // Transactions are searched in recorded order, so the first match is the reply to the session's
  // first event request. The direction is checked as well, since only data sent by the camera can
  // be replayed as a reply.
  for (const vekt_test::recorded_transaction_t& t : session)
    if (t.code == 0x9116 && t.camera_sent) return t.camera_data;
  *skipped = "the recorded session holds no Canon_GetEvent";
  return {};
}

TEST_F(CanonScript, EveryQualityOfARealBodyHasANameOfItsOwn) {
  std::string skipped;
  Bytes events = recorded_first_events(&skipped);
  // Comes before a device is set up, so a machine without the recording skips with the reason and
  // does nothing else.
  if (events.empty()) GTEST_SKIP() << skipped;
  identify(kCanonOperations, kCanonProperties, true, "Canon EOS 60D");
  vekt::mtpbuffer_t reply = borrow(events);
  // The extension is opened first, with the script's own replies; the recorded reply is then
  // handed straight to the event handler.
  ASSERT_TRUE(vekt::mtp_canon_open(&device));
  vekt::mtp_canon_handle_events(&device, &reply);
  vekt::mtpslot_t* quality = &device.slots[vekt::MTP_SLOT_QUALITY];
  ASSERT_TRUE(quality->update(&device, quality));
  // The body offers 35: JPEG, RAW, M-RAW and S-RAW, alone and together.
  std::set<std::string> names;
  // A set drops duplicates. Equal counts of 35 for items and set therefore prove that no two
  // formats share a text, which matters because a user picks a format by its text.
  for (uint64_t i = 0; i < quality->texts.items.count; ++i) names.insert(text_of(quality->texts.items.data[i]));
  EXPECT_EQ(35u, quality->texts.items.count);
  EXPECT_EQ(35u, names.size());
  for (const char* name : {"RAW", "MRAW", "SRAW", "MRAW + JPEG Fine Large", "SRAW + JPEG Normal Small1"})
    EXPECT_EQ(1u, names.count(name)) << name;
  EXPECT_EQ("JPEG Fine Large", text_of(quality->text));
  // Each is chosen by its own name: the write carries that entry.
  int32_t sraw = -1;
  // The position is looked up by text, since the order is the camera's. If the text is not
  // offered, the index stays at -1 and the assertion below stops the test before set() is called.
  for (uint64_t i = 0; i < quality->texts.items.count; ++i)
    if (text_of(quality->texts.items.data[i]) == "SRAW") sraw = (int32_t)i;
  ASSERT_GE(sraw, 0);
  ASSERT_TRUE(quality->set(&device, quality, sraw));
  Writer w;
  // The size counts itself: 4 bytes of size, 4 of code, 4 of entry count and 16 for the one entry
  // make 28.
  w.u32(28).u32(0xD120);
  Bytes expected = w.bytes();
  Bytes f = image_format({{6, 2, 4}});
  expected.insert(expected.end(), f.begin(), f.end());
  EXPECT_EQ(to_hex(expected), to_hex(script.calls.back().data));
}

TEST_F(CanonScript, TheCamerasTextsAreReadAsTexts) {
  std::vector<uint32_t> properties = kCanonProperties;
  // Listed as supported on top of the usual properties, so these codes are known before the first
  // event mentions them.
  for (uint32_t code : {0xD115u, 0xD1D0u, 0xD1D1u, 0xD1D8u}) properties.push_back(code);
  identify(kCanonOperations, properties);
  // As a body sends them: a NUL-terminated text in a field of fixed size.
  auto text = [](uint32_t code, const std::string& t, size_t field) {
    Writer w;
    w.u32(code);
    Bytes b = w.bytes();
    b.insert(b.end(), t.begin(), t.end());
    // Pads with zeros to 4 bytes of code plus the field, which also supplies the terminating NUL.
    // Texts must be shorter than their field for that to hold; the empty text with a field of 1 is
    // the NUL alone.
    b.resize(4 + field, 0);
    return b;
  };
  Records first;
  // Two of the four codes get a list with no values and two get no list. All four must end as
  // plain strings without a form, so neither path may turn a text into an enumeration.
  first.words(0xC18A, {0xD1D8, 1, 0}).words(0xC18A, {0xD1D0, 7, 0});
  first.record(0xC189, text(0xD1D8, "EF-S15-85mm f/3.5-5.6 IS USM", 64));
  first.record(0xC189, text(0xD1D0, "Matthias Jansen", 64)).record(0xC189, text(0xD1D1, "Matthias Jansen", 64));
  first.record(0xC189, text(0xD115, "", 1));
  // Queued before the open, which fetches and handles it as its first event reply.
  script.events.push_back(first.end().bytes);
  ASSERT_TRUE(vekt::mtp_canon_open(&device));
  struct TextCase {
    uint32_t code;
    const char* text;
  } cases[] = {{0xD1D8, "EF-S15-85mm f/3.5-5.6 IS USM"}, {0xD1D0, "Matthias Jansen"}, {0xD1D1, "Matthias Jansen"},
               {0xD115, ""}};
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.text);
    vekt::mtppropinfo_t* r = prop(c.code);
    ASSERT_NE(nullptr, r);
    EXPECT_TRUE(r->valid);
    // The type is asserted before the text is read: a text taken for a number would leave no
    // string to compare.
    ASSERT_EQ(vekt::MTP_TYPE_STR, r->current_value.type);
    EXPECT_EQ(c.text, text_of(vekt::strview_make(r->current_value.text.text)));
    // Differs from a number received without a list, which becomes an enumeration of one value.
    EXPECT_EQ(vekt::MTP_FORM_NONE, r->form.formflag);
  }
  EXPECT_TRUE(log.contains("Canon event: Canon_PropValueChanged - Canon_LensName - EF-S15-85mm f/3.5-5.6 IS USM"))
      << log.get();
}

TEST_F(CanonScript, PropertyWritesCarryTheirCanonForms) {
  open(Records().list(0xD120, {}).list(0xD1B0, {0, 2}).value(0xD1B0, 0));
  // An image format of two entries.
  vekt::mtpvalue_t v;
  vekt::mtpvalue_init(&v, vekt::MTP_TYPE_UINT64);
  v.integer = packed_format({{6, 0, 0}, {1, 0, 3}});
  vekt::mtppropinfo_t* format = prop(0xD120);
  ASSERT_TRUE(vekt::mtp_canon_set_property_value(&device, format, &v));
  Writer w;
  // 44 is 4 bytes of size, 4 of code, 4 of entry count and two entries of 16 bytes.
  w.u32(44).u32(0xD120);
  Bytes expected = w.bytes();
  Bytes f = image_format({{6, 0, 0}, {1, 0, 3}});
  expected.insert(expected.end(), f.begin(), f.end());
  EXPECT_EQ(to_hex(expected), to_hex(script.calls.back().data));
  EXPECT_EQ(0x9110u, script.calls.back().code);
  vekt::mtpvalue_free(&v);

  // Mirror lockup without a known custom function cannot be written.
  vekt::mtpvalue_init(&v, vekt::MTP_TYPE_UINT32);
  v.integer = 1;
  // The write needs a group and an item number, and no custom-function block has been received
  // yet. It has to fail while the buffer is being filled.
  EXPECT_FALSE(vekt::mtp_canon_set_property_value(&device, prop(0xD1BF), &v));
  EXPECT_TRUE(log.contains("Failed to fill MTP transfer buffer"));
  // With one it goes as a custom-function block.
  feed(Records().words(0xC189, {0xD1A0, 32, 1, 3, 20, 1, 0x60F, 1, 0}));
  ASSERT_TRUE(vekt::mtp_canon_set_property_value(&device, prop(0xD1BF), &v));
  Writer m;
  // The received block comes back with its last word changed from 0 to 1. In front stand the size
  // and the code: ten words of 4 bytes give the 40, while the inner 32 and 20 stay as they were.
  for (uint32_t x : {40u, 0xD1A0u, 32u, 1u, 3u, 20u, 1u, 0x60Fu, 1u, 1u}) m.u32(x);
  EXPECT_EQ(to_hex(m.bytes()), to_hex(script.calls.back().data));
  // Anything else: size, code, the value as UINT32.
  ASSERT_TRUE(vekt::mtp_canon_set_property_value(&device, prop(0xD1B0), &v));
  EXPECT_EQ("0C 00 00 00 B0 D1 00 00 01 00 00 00", to_hex(script.calls.back().data));
  vekt::mtpvalue_free(&v);

  // Reads: a value request, answered in a later event.
  script.calls.clear();
  vekt::mtp_device_get_property(&device, 0xD1B0, true);
  EXPECT_EQ("9127(53680)", script.log({}));
}

TEST_F(CanonScript, FailureFilterKeepsTheExpectedRefusalsQuiet) {
  identify();
  // One row of the filter table. The filter returns whether a failure should be logged, and it
  // raises the two counters itself.
  struct FilterCase {
    uint32_t operation, response;
    bool logged;
    int minor, fatal;
  };
  // The decision rests on the pair, not on the response alone: 0x2002 is quiet for 0x9127 but
  // logged and counted for 0x9153. The session-not-open response 0x2003 to the event request is
  // the one row that also counts as fatal.
  const FilterCase cases[] = {
      {0x9127, 0x2002, false, 0, 0}, {0x9153, 0xA102, false, 0, 0}, {0x9153, 0x2002, true, 1, 0},
      {0x9116, 0x2003, true, 1, 1},  {0x9128, 0x2019, true, 1, 0},  {0x9127, 0x2019, true, 1, 0},
  };
  for (const FilterCase& c : cases) {
    SCOPED_TRACE(c.operation);
    // The filter adds to these counters, so without the reset each row would include the failures
    // of the rows before it.
    device.minor_failures = device.fatal_failures = 0;
    EXPECT_EQ(c.logged, device.filter_failure(&device, c.operation, c.response));
    EXPECT_EQ(c.minor, device.minor_failures);
    EXPECT_EQ(c.fatal, device.fatal_failures);
  }
}

// --- The storage slot.

class CanonStorage : public CanonScript {
 protected:
  vekt::mtpslot_t* slot() { return &device.slots[vekt::MTP_SLOT_STORAGE]; }
  // Gives the position, in the camera's own list, of the value behind choice i, or -1 where the
  // camera has no value for it. The choices are Card, Disk, Both and JPEG, in this order.
  int32_t map(int i) { return (int32_t)slot()->codes.data[i]; }
};

TEST_F(CanonStorage, DestinationsMapToTheFourChoicesAndBack) {
  // List {2, 4, 6} with the camera first on 2.
  open(Records().list(0xD11C, {2, 4, 6}).value(0xD11C, 2));
  ASSERT_EQ(4u, slot()->codes.count);
  EXPECT_EQ(0, map(0));
  EXPECT_EQ(1, map(1));
  EXPECT_EQ(2, map(2));
  EXPECT_EQ(-1, map(3));
  EXPECT_EQ("9110(", script.log({0x9110}).substr(0, 5));
  // The open itself writes 4, the computer, although the camera reported 2. The write is the last
  // call but one, because another call follows it.
  EXPECT_EQ("0C 00 00 00 1C D1 00 00 04 00 00 00", to_hex(script.calls[script.calls.size() - 2].data));

  struct Back {
    uint32_t value;
    const char* text;
    uint8_t photo_option;
  };
  for (const Back& b : {Back{2, "Card", 0}, Back{4, "Disk", 1}, Back{6, "Both", 0}}) {
    SCOPED_TRACE(b.text);
    // Only the camera's value is fed; update() then derives the text and the download option from
    // it. Disk is the one choice of the three with photo_option 1, and object_source stays 1
    // throughout.
    feed(Records().value(0xD11C, b.value));
    ASSERT_TRUE(slot()->update(&device, slot()));
    EXPECT_EQ(b.text, text_of(slot()->text));
    EXPECT_EQ(b.photo_option, device.photo_option);
    EXPECT_EQ(1, device.object_source);
  }
  // JPEG writes the card's value and downloads the JPEGs.
  script.calls.clear();
  ASSERT_TRUE(slot()->set(&device, slot(), 3));
  EXPECT_EQ("0C 00 00 00 1C D1 00 00 02 00 00 00", to_hex(script.calls[0].data));
  // The camera has no value for choice 3, so the choice is kept on this side. Without it, the
  // value 2 reported next would read Card and not JPEG.
  EXPECT_EQ(3, state->storage_mode);
  feed(Records().value(0xD11C, 2));
  ASSERT_TRUE(slot()->update(&device, slot()));
  EXPECT_EQ("JPEG", text_of(slot()->text));
  EXPECT_EQ(1, device.download_jpeg_only);
  EXPECT_EQ(0, device.download_all);

  // Without a card, Card becomes Disk.
  device.card_count = 0;
  // The card count is set by hand to reach the fallback. The value 4 goes out in place of 2, and
  // storage_mode returns to -1, which also drops the JPEG choice made above.
  script.calls.clear();
  ASSERT_TRUE(slot()->set(&device, slot(), 0));
  EXPECT_TRUE(log.contains("No memory card present so unable to set storage mode: Card"));
  EXPECT_EQ("0C 00 00 00 1C D1 00 00 04 00 00 00", to_hex(script.calls[0].data));
  EXPECT_EQ(-1, state->storage_mode);

  // A value outside the known ones is refused and leaves the mode.
  feed(Records().value(0xD11C, 3));
  // update() still returns true for the unknown value 3; the refusal shows in the log and in the
  // unchanged mode.
  ASSERT_TRUE(slot()->update(&device, slot()));
  EXPECT_TRUE(log.contains("Canon capture destination invalid: 3"));
  // Still 0, although 4 was written a few lines up: the write alone does not move this mode.
  EXPECT_EQ(0, state->destination_mode);
}

TEST_F(CanonStorage, ABodyWithoutACardThatListsTheComputerAloneIsSetToTheComputer) {
  // As an EOS 60D without a card reports it: the card as its value, the
  // computer alone as its list; in either order.
  for (bool valueFirst : {true, false}) {
    SCOPED_TRACE(valueFirst ? "value first" : "list first");
    renew();
    Records r;
    // Both orders are tried because the value 2 is missing from the list {4}: whichever record
    // comes second must not discard what the first one said.
    if (valueFirst)
      r.value(0xD11C, 2).list(0xD11C, {4});
    else
      r.list(0xD11C, {4}).value(0xD11C, 2);
    open(r);
    ASSERT_TRUE(slot()->update(&device, slot()));
    // The slot shows what the camera reported, even though that value is not among its choices.
    EXPECT_EQ("Card", text_of(slot()->text));
    EXPECT_NE(-1, map(1)) << "the computer stays a choice";
    // Each match overwrites the one before, so what is compared is the last write, the setting the
    // camera is left with.
    std::string written;
    for (const ScriptCall& c : script.calls)
      if (c.code == 0x9110) written = to_hex(c.data);
    EXPECT_EQ("0C 00 00 00 1C D1 00 00 04 00 00 00", written) << script.log({});
  }
}

TEST_F(CanonStorage, AFailedWriteKeepsTheDownloadPolicy) {
  open(Records().list(0xD11C, {2, 4}).value(0xD11C, 4));
  ASSERT_TRUE(slot()->update(&device, slot()));
  int32_t before = state->storage_mode;
  // Refuses every 0x9110 until the entry is erased below; 0x2019 is the busy response.
  script.responses[0x9110] = 0x2019;
  EXPECT_FALSE(slot()->set(&device, slot(), 2));  // Both: no camera value, done by downloading
  // The mode may change only after the camera has accepted the write. Set earlier, it would
  // announce a download policy that does not fit where the camera really stores its pictures.
  EXPECT_EQ(before, state->storage_mode);
  script.responses.erase(0x9110);
  EXPECT_TRUE(slot()->set(&device, slot(), 2));
  EXPECT_EQ(2, state->storage_mode);
}

TEST_F(CanonScript, ADisconnectStopsAMovieOnlyWhereOneIsRecording) {
  struct MovieCase {
    const char* name;
    uint32_t status;  // Canon_EVFRecordStatus as the camera reports it
    // Expected payloads of all property writes during the disconnect, joined as hex; an empty
    // string means that no write is allowed.
    std::string writes;
  } cases[] = {
      {"nothing recording: nothing is written", 0, ""},
      {"movie mode, not recording: nothing is written", 3, ""},
      {"recording: the stop is written", 4, "0C 00 00 00 B8 D1 00 00 00 00 00 00"},
  };
  for (const MovieCase& c : cases) {
    SCOPED_TRACE(c.name);
    renew();
    open(Records().list(0xD1B8, {0, 3, 4}).value(0xD1B8, c.status));
    // Runs before the calls are cleared, so that what is compared below is sent by the disconnect
    // alone.
    vekt::mtp_canon_poll_video(&device);
    script.calls.clear();
    vekt::mtp_device_disconnect(&device);
    std::string writes;
    for (const ScriptCall& call : script.calls)
      if (call.code == 0x9110) writes += to_hex(call.data);
    // For a recording camera this is one 12-byte write: the size 0x0C, the code 0xD1B8 and the
    // value 0. A second write would lengthen the joined string and fail.
    EXPECT_EQ(c.writes, writes);
  }
}

TEST_F(CanonScript, APropertyTheCameraTellsOnlyInItsEventsIsKnownFromThenOn) {
  // A PowerShot's DeviceInfo lists none of its settings and it has no Canon
  // device info: its first GetEvent reply is all there is.
  DeviceInfoSpec spec;
  spec.manufacturer = "Canon Inc.";
  spec.model = "Canon PowerShot G5 X";
  spec.operations = {0x1001, 0x1002, 0x9110, 0x9114, 0x9115, 0x9116, 0x9127, 0x9128, 0x9129};
  // None of the codes is a setting the slots use, so the aperture slot is still unbound right
  // after identification. That is asserted first, to show that the events do the binding.
  spec.properties = {0xD303, 0xD402, 0xD406, 0xD407};
  script.device_info = write_device_info(spec);
  vekt::mtp_device_create(&device, &manager, script_command, script_read, script_write, nullptr, nullptr, nullptr,
                          &script);
  made = true;
  ASSERT_TRUE(vekt::mtp_device_identify(&device));
  EXPECT_EQ(vekt::kMtpSlotUnbound, device.slots[vekt::MTP_SLOT_APERTURE].code);
  Records first;
  first.list(0xD101, {0x20, 0x28}).value(0xD101, 0x28).list(0xD11C, {2, 4}).value(0xD11C, 2);
  first.list(0xD1B0, {0, 2}).value(0xD1B0, 0).value(0xD117, 5);  // 0xD117 is no Canon property
  script.events.push_back(first.end().bytes);
  ASSERT_TRUE(vekt::mtp_canon_open(&device));

  // Run after the first events and again after a second identification, so that both must leave
  // the same slots and functions.
  auto check = [&](const char* when) {
    SCOPED_TRACE(when);
    EXPECT_EQ(0xD101u, device.slots[vekt::MTP_SLOT_APERTURE].code);
    EXPECT_EQ(vekt::mtpslot_update, device.slots[vekt::MTP_SLOT_APERTURE].update);
    EXPECT_EQ(0xD11Cu, device.slots[vekt::MTP_SLOT_STORAGE].code);
    EXPECT_EQ(vekt::mtp_canon_enable_liveview, device.enable_liveview);
    EXPECT_EQ(1, device.liveview_supported);
    // An unrecognised code in an event must not create a property; otherwise arbitrary reply data
    // could grow the list.
    EXPECT_EQ(nullptr, prop(0xD117));
  };
  check("after the first events");
  ASSERT_NE(nullptr, prop(0xD101));
  EXPECT_EQ(0x28u, vekt::mtpvalue_get_u32(&prop(0xD101)->current_value));
  vekt::mtpslot_t* aperture = &device.slots[vekt::MTP_SLOT_APERTURE];
  ASSERT_TRUE(aperture->update(&device, aperture));
  // 0x28 reads 4 and 0x20, used further down, reads 2.8: eight steps make one stop.
  EXPECT_EQ("4", text_of(aperture->text));
  EXPECT_TRUE(log.contains("Canon property reported by the camera: Canon_Aperture")) << log.get();
  // The connect's storage choice went to the property the events made known.
  EXPECT_EQ("0C 00 00 00 1C D1 00 00 04 00 00 00", to_hex(script.calls.back().data));

  // A new DeviceInfo (DeviceInfoChanged) still lists none: what the events told stays known.
  ASSERT_TRUE(vekt::mtp_device_identify(&device));
  check("after a re-identification");
  script.events.push_back(Records().value(0xD101, 0x20).end().bytes);
  vekt::mtp_canon_parse_events(&device);
  // The pointer taken before the second identification is still good, because the slots are part
  // of the device itself. The new value arrives without its list and must still get a text.
  ASSERT_TRUE(aperture->update(&device, aperture));
  EXPECT_EQ("2.8", text_of(aperture->text));
}

TEST_F(CanonScript, MirrorFallbackSurvivesAReidentification) {
  // 0xD1BF is not listed, and the block below carries item 0x501 where other tests have 0x60F. The
  // slot then has to fall back to 0xD13A.
  std::vector<uint32_t> props = {0xD13A, 0xD1A0, 0xD11C};
  identify(kCanonOperations, props);
  script.events.push_back(Records().words(0xC189, {0xD1A0, 32, 1, 3, 20, 1, 0x501, 1, 0}).end().bytes);
  ASSERT_TRUE(vekt::mtp_canon_open(&device));
  EXPECT_EQ(0xD13Au, device.slots[vekt::MTP_SLOT_MIRROR_LOCKUP].code);
  // The custom-function block is not sent a second time, so the fallback must be found again from
  // what is already known.
  ASSERT_TRUE(vekt::mtp_device_identify(&device));
  EXPECT_EQ(0xD13Au, device.slots[vekt::MTP_SLOT_MIRROR_LOCKUP].code);
  EXPECT_TRUE(device.mirror_lockup_supported);
}

TEST_F(CanonScript, TheBatteryIsAskedForAgainOnEveryPoll) {
  open(Records().value(0xD112, 0));
  // Drops whatever the open requested, so the count below covers just the two polls.
  script.calls.clear();
  device.poll_battery(&device);
  device.poll_battery(&device);
  // BatterySelect is asked for each time: its value comes in a later event.
  EXPECT_EQ(2, script.count(0x9127));
}

// --- Viewfinder records.

struct FrameCase {
  const char* name;
  std::function<void(Records&)> records;
  bool zoomed;
  // Left, lower edge, right and upper edge, in image pixels. The vertical axis starts at the
  // bottom, while the camera counts from the top.
  float rect[4];
  bool frame;
};

TEST_F(CanonScript, ViewfinderRecordsGiveFramesAndZoomGeometry) {
  // Seven bytes with the JPEG start and end markers, enough to compare a copied frame byte by
  // byte.
  const Bytes jpeg = {0xFF, 0xD8, 1, 2, 3, 0xFF, 0xD9};
  // First row: zoom 5 shows 5184 / 5 = 1036 by 3456 / 5 = 691 pixels. From x = 100 the right edge
  // is 1136; the upper edge is 3456 - 200 = 3256 and the lower one 3256 - 691 = 2565. Second row:
  // the size record gives the height, so 800 - 20 = 780 and 780 - 200 = 580.
  const FrameCase cases[] = {
      {"a zoomed frame without area or size", [&](Records& r) { r.record(1, jpeg).words(4, {5}).words(5, {100, 200}); },
       true, {100, 2565, 1136, 3256}, true},
      {"an area and a size", [&](Records& r) { r.words(4, {5}).words(13, {10, 20, 300, 200}).words(14, {1000, 800}); },
       true, {10, 580, 310, 780}, false},
      {"not zoomed: the whole image", [&](Records& r) { r.words(4, {1}).record(1, jpeg); }, false, {0, 0, 5184, 3456},
       true},
      // None of these may loop, wrap or copy past the reply.
      {"a record of size 0 moves the walk on", [&](Records& r) { r.raw(0, 7).words(4, {5}); }, true,
       {0, 2765, 1036, 3456}, false},
      {"a record of size 4", [&](Records& r) { r.raw(4, 1).words(4, {1}); }, false, {0, 0, 5184, 3456}, false},
      {"a frame claiming more than the reply", [&](Records& r) { r.raw(100000, 1, jpeg); }, false, {0, 0, 5184, 3456},
       true},
      {"fields past their record are not read", [&](Records& r) { r.record(5, Bytes{1, 0, 0}).words(4, {5}); }, true,
       {0, 2765, 1036, 3456}, false},
  };
  // A model without a size of its own: 5184 x 3456.
  identify(kCanonOperations, kCanonProperties, true, "Canon EOS 60D");
  script.events.push_back(Records().end().bytes);
  ASSERT_TRUE(vekt::mtp_canon_open(&device));
  for (const FrameCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one device, so everything a check reads is reset here or compared with its
    // earlier value. A leftover zoom flag or frame could otherwise hide a row that did nothing.
    device.liveview_zoomed = 0;
    uint32_t version = device.frame_version;
    buffer_free(&device.liveview_frame);
    Records r;
    c.records(r);
    vekt::mtpbuffer_t b = r.view();
    vekt::mtp_canon_handle_viewfinder(&device, &b);
    EXPECT_EQ(c.zoomed, device.liveview_zoomed != 0);
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(c.rect[i], device.liveview_zoom_rect[i]) << i;
    // The version goes up by exactly one for a reply with a frame and stays put without one, so a
    // reader can tell a new picture from an old one.
    EXPECT_EQ(c.frame ? version + 1 : version, device.frame_version);
    if (c.frame) {
      // The length is asserted before the bytes are compared, so memcmp does not read past the
      // frame. In the row that claims 100000 bytes, only the seven present may be copied.
      ASSERT_EQ(jpeg.size(), device.liveview_frame.length);
      EXPECT_EQ(0, std::memcmp(jpeg.data(), device.liveview_frame.data, jpeg.size()));
    }
  }
  // The second row's size record of 1000 by 800 served that reply alone; the full image width must
  // not have been replaced by it.
  EXPECT_EQ(5184, device.liveview_width);
}

}  // namespace

namespace {

// One row of the release table: which calls the camera refuses, and the sequence, shutter state
// and busy answer expected from a single photo.
struct ReleaseCase {
  const char* name;
  // Maps the number of a call, counted from 0 for each operation, to the response it gets. An
  // empty map means that none is refused.
  std::map<int, uint32_t> on, off;  // failing calls of RemoteReleaseOn and RemoteReleaseOff
  bool ok;
  const char* calls;
  // Only zero or not is compared: zero when the shutter has been let go, anything else while it is
  // still held.
  int32_t shutter;
  bool busy;  // the capture counts as refused busy, to be asked again
};

// The press's answer is the capture's, whatever the releases after it
// answer: a busy press is asked again, a shot fired is never fired twice.
TEST_F(CanonScript, ARemoteReleaseThatFailsLetsGoOfTheShutter) {
  // 9128(1,1) is the half press and 9128(2,1) the full one; 9129(2) and 9129(1) undo them in
  // reverse order. A refused full press therefore releases the half press alone. A refused full
  // release still goes on to the half release but leaves the shutter marked as held, and it does
  // not count as busy, since the shot may already have been taken.
  const ReleaseCase cases[] = {
      {"the whole sequence", {}, {}, true, "9128(1,1) 9128(2,1) 9129(2) 9129(1)", 0, false},
      {"half press refused", {{0, 0x2019}}, {}, false, "9128(1,1)", 0, true},
      {"full press refused", {{1, 0x2019}}, {}, false, "9128(1,1) 9128(2,1) 9129(1)", 0, true},
      {"the full release refused", {}, {{0, 0x2019}}, false, "9128(1,1) 9128(2,1) 9129(2) 9129(1)", 2, false},
      {"both releases refused", {}, {{0, 0x2019}, {1, 0x2019}}, false, "9128(1,1) 9128(2,1) 9129(2) 9129(1)", 2,
       false},
  };
  open();
  for (const ReleaseCase& c : cases) {
    SCOPED_TRACE(c.name);
    script.calls.clear();
    script.nth.clear();
    // The device is opened once for all rows, and a row with a refused release leaves the shutter
    // marked as held. Without this reset the next row would not start from a released shutter.
    state->shutter_state = 0;
    device.capture_pending = 0;
    script.nth[0x9128] = c.on;
    script.nth[0x9129] = c.off;
    EXPECT_EQ(c.ok, vekt::mtp_device_take_photo(&device, nullptr));
    EXPECT_EQ(c.calls, script.log({0x9128, 0x9129}));
    EXPECT_EQ(c.busy, vekt::mtp_device_capture_busy(&device));
    // A picture is awaited only if the whole sequence went through.
    EXPECT_EQ(c.ok, device.capture_pending != 0);
    if (c.shutter == 0) EXPECT_EQ(0, state->shutter_state);
    else EXPECT_NE(0, state->shutter_state);
  }
}

TEST_F(CanonScript, ABulbStopThatFailsIsReportedAndTriedAgain) {
  open();
  ASSERT_TRUE(vekt::mtp_canon_bulb_start(&device, 100, vekt::TIMEUNIT_MILLISECONDS, nullptr));
  // 2 stands for the full press, which stays held until the stop.
  EXPECT_EQ(2, state->shutter_state);
  script.calls.clear();
  // Refuses the first release only. The calls of the second stop are later in the count and go
  // through, without a change to the script.
  script.nth[0x9129] = {{0, 0x2019}};
  EXPECT_FALSE(vekt::mtp_canon_bulb_stop(&device));
  // The shutter is still open after the refused release, so there is no picture to wait for yet.
  // The flag is expected at 1 only after the stop that succeeds.
  EXPECT_EQ(0, device.capture_pending);
  EXPECT_EQ("9129(2) 9129(1)", script.log({0x9129}));
  // Still held: the next stop lets go.
  EXPECT_EQ(2, state->shutter_state);
  EXPECT_TRUE(vekt::mtp_canon_bulb_stop(&device));
  EXPECT_EQ(0, state->shutter_state);
  EXPECT_EQ(1, device.capture_pending);
}

}  // namespace
