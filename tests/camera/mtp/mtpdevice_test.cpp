// The MTP device object against simulated PTP cameras: identification and
// connection, property events and slots, the poll timers on the driven
// clock, the link check and the clock.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "mtp_rig.h"
#include "vekt/camera/mtp/mtpmodel.h"
#include "vekt/camera/mtp/mtpvendor.h"

using namespace mtp_test;

namespace {

// The fixture adds nothing to the rig. Cameras, the log and the operation counts come from there,
// and each test connects the cameras it needs.
class MtpDevice : public MtpRig {};


// Bit i is set when slot i is tied to a camera property, so 0x3FF means slots 0 to 9 and 0x4 means
// slot 2 alone. The mask is 32 bits wide, so MTP_SLOT_COUNT must not pass 32.
uint32_t bound_slots(const vekt::mtpdevice_t& d) {
  uint32_t mask = 0;
  for (int i = 0; i < vekt::MTP_SLOT_COUNT; ++i)
    if (d.slots[i].code != vekt::kMtpSlotUnbound) mask |= 1u << i;
  return mask;
}

struct ConnectCase {
  const char* name;
  const char* manufacturer;
  const char* model;
  std::vector<uint16_t> properties;  // empty: every property the camera has
  wpd_sim_fault_t fault;             // on GetDeviceInfo, when `faulted`
  int64_t fault_value;
  bool faulted;
  bool connects;
  // A mask as bound_slots makes it, so a row depends on the order of the slot numbers.
  uint32_t bound;  // slots bound to a property
  bool battery;    // the battery is polled
  const char* line;
};

TEST_F(MtpDevice, DeviceInfoListsDecideWhatIsInstalledAndAnUnreadableOneDoesNotConnect) {
  // The second row lists 0x5004 without 0x5003 and the third 0x5003 without 0x5004; their masks,
  // two bits and one, leave no room for a quality slot made from one of the pair. Where a line
  // ends in a newline, the logged name must end there too: "Canon EOS R" followed by further
  // letters would not match.
  const ConnectCase cases[] = {
      {"every standard property", "Tethra", "Simulated PTP Camera", {}, WPD_SIM_RESPOND, 0, false, true, 0x3FF, true,
       "Identified camera as: unknown Simulated PTP Camera"},
      {"no battery level, no image size", "Tethra", "Simulated PTP Camera", {0x5004, 0x5007, 0x500D, 0x5011},
       WPD_SIM_RESPOND, 0, false, true, 0x3, false, "Identified camera as: unknown Simulated PTP Camera"},
      {"image size without compression", "Tethra", "Simulated PTP Camera", {0x5001, 0x5003, 0x500F}, WPD_SIM_RESPOND,
       0, false, true, 0x4, true, "Identified camera as: unknown Simulated PTP Camera"},
      {"a Nikon model name from another maker runs the standard table", "Tethra", "D750", {}, WPD_SIM_RESPOND, 0,
       false, true, 0x3FF, true, "Identified camera as: unknown D750"},
      // Models outside the table go by the names they give themselves.
      {"a 5D Mark III", "Canon Inc.", "Canon EOS 5D Mark III", {}, WPD_SIM_RESPOND, 0, false, true, 0x3FF, true,
       "Identified camera as: Canon EOS 5D Mark III\n"},
      {"an EOS R", "Canon Inc.", "Canon EOS R", {}, WPD_SIM_RESPOND, 0, false, true, 0x3FF, true,
       "Identified camera as: Canon EOS R\n"},
      {"DeviceInfo refused", "Tethra", "Simulated PTP Camera", {}, WPD_SIM_RESPOND, 0x2002, true, false, 0, false,
       "Failed to connect to MTP device"},
      {"DeviceInfo cut off", "Tethra", "Simulated PTP Camera", {}, WPD_SIM_DATA_SHORT, 30, true, false, 0, false,
       "Failed to connect to MTP device"},
  };
  for (const ConnectCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Several rows expect the same line, so one left by the row before would satisfy the check if
    // the log were not emptied.
    log.clear();
    wpd_sim_camera_desc_t desc;
    desc.manufacturer = c.manufacturer;
    desc.model = c.model;
    // Null asks for the full property list. Otherwise the description points into the row's own
    // vector, which lives as long as the table.
    desc.properties = c.properties.empty() ? nullptr : c.properties.data();
    desc.property_count = (uint32_t)c.properties.size();
    Camera* cam = add_camera(&desc);
    ASSERT_NE(nullptr, cam);
    if (c.faulted) {
      // The device's open has read DeviceInfo, and the first identification
      // takes that read: the one after it asks the camera.
      ASSERT_TRUE(vekt::mtp_device_identify(&cam->mtp));
      // The fault goes in after the camera has been added and identified once, so opening it
      // succeeds and the failure falls on the read that connecting makes. The count of -1 keeps
      // the fault from being used up by a single read.
      wpd_sim_fault(cam->number, 0x1001, c.fault, c.fault_value, -1);
    }
    EXPECT_EQ(c.connects, vekt::mtp_device_connect(&cam->mtp));
    EXPECT_TRUE(log.contains(c.line)) << log.get();
    const vekt::mtpdevice_t& d = cam->mtp;
    EXPECT_EQ(c.connects, d.registered != 0);
    // A camera that did not connect is done here, as the checks below hold for a registered
    // device.
    if (!c.connects) continue;
    EXPECT_EQ(c.bound, bound_slots(d));
    EXPECT_EQ(c.battery, d.poll_battery != nullptr);
    // The storage slot must have its updater on every body that connects. It cannot hang on a
    // listed property: the masks 0x3 and 0x4 have no bit in common.
    EXPECT_NE(nullptr, d.slots[vekt::MTP_SLOT_STORAGE].update);
    EXPECT_TRUE(d.take_photo && d.download_object && d.remove_object && d.query_cards && d.format_cards && d.poll_events);
    // These pointers stay null on the standard table.
    // CaptureIsRefusedWhileBusyOrLockedAndFailsWithItsCommand checks that the calls for bulb and
    // autofocus then return false.
    EXPECT_FALSE(d.enable_liveview || d.autofocus || d.bulb_start || d.enable_video || d.enable_dof);
    EXPECT_EQ(d.handle_event, vekt::mtp_generic_handle_event);
    EXPECT_FALSE(d.liveview_supported || d.autofocus_supported || d.bulb_supported || d.mirror_lockup_supported);
  }
}

// A vendor setup that counts its runs and fills the standard table.
int g_vendor_setups = 0;
// It must go on to the generic setup, because the test also checks that the camera it ran for can
// take photos and poll events.
void counting_setup(vekt::mtpdevice_t* device) {
  ++g_vendor_setups;
  vekt::mtp_generic_setup(device);
}

// The core knows no vendor extension: a Nikon body runs the standard table
// until a setup is installed for Nikon, and only Nikon's own cameras run it.
TEST_F(MtpDevice, IdentificationRunsTheSetupInstalledForTheCamerasVendor) {
  // An installed setup belongs to the process, not to a camera, and would reach the Nikon bodies
  // of later tests. A destructor takes it out even when a failed ASSERT leaves the test early.
  struct Restore {
    ~Restore() { vekt::mtp_vendor_install(vekt::MTP_VENDOR_NIKON, nullptr); }
  } restore;
  // The counter is global and keeps its value when the test is run again in the same process.
  g_vendor_setups = 0;
  wpd_sim_camera_desc_t nikon;
  nikon.manufacturer = "Nikon Corporation";
  nikon.model = "D750";
  // This body connects before a setup is installed and gives the baseline: the vendor is
  // recognised, yet the standard handler is in place and the count stays 0.
  Camera* before = add_camera(&nikon);
  ASSERT_NE(nullptr, before);
  ASSERT_TRUE(vekt::mtp_device_connect(&before->mtp));
  EXPECT_TRUE(log.contains("Identified camera as: Nikon D750")) << log.get();
  EXPECT_EQ(vekt::MTP_VENDOR_NIKON, before->mtp.vendor);
  EXPECT_EQ(before->mtp.handle_event, vekt::mtp_generic_handle_event);
  EXPECT_EQ(0, g_vendor_setups);

  vekt::mtp_vendor_install(vekt::MTP_VENDOR_OTHER, counting_setup);  // not a vendor with an extension
  vekt::mtp_vendor_install(vekt::MTP_VENDOR_NIKON, counting_setup);
  wpd_sim_camera_desc_t other;
  other.manufacturer = "Tethra";
  other.model = "Simulated PTP Camera";
  Camera* plain = add_camera(&other);
  ASSERT_NE(nullptr, plain);
  ASSERT_TRUE(vekt::mtp_device_connect(&plain->mtp));
  EXPECT_EQ(0, g_vendor_setups) << "a camera of no extension's vendor";
  // A second body is needed because the setup is chosen at identification, which the first one has
  // behind it. The count of 1 also says that connecting runs the setup once, not twice.
  Camera* after = add_camera(&nikon);
  ASSERT_NE(nullptr, after);
  ASSERT_TRUE(vekt::mtp_device_connect(&after->mtp));
  EXPECT_EQ(1, g_vendor_setups);
  EXPECT_TRUE(after->mtp.take_photo && after->mtp.poll_events);
}

TEST_F(MtpDevice, ConnectReadsCardsBatteryClockAndEverySlot) {
  Camera* cam = connect_camera();
  ASSERT_NE(nullptr, cam);
  const vekt::mtpdevice_t& d = cam->mtp;
  EXPECT_EQ(0, d.usb_slot);
  EXPECT_TRUE(log.contains("USB controller detected for camera SIM000001: slot 0"));
  EXPECT_TRUE(log.contains("USB download threads added for: slot 0"));
  EXPECT_EQ(1, d.card_count);
  EXPECT_TRUE(log.contains("Memory card(s) detected in camera: SIM000001 - 1 card(s)"));
  // 1 is battery and 0 is mains. A level up to 100 is a charge, and one above 100, such as the 200
  // of the polling test, means mains.
  EXPECT_EQ(1, d.power_source);
  EXPECT_EQ(80, d.battery_level);
  EXPECT_LT(std::llabs(d.clock_offset_ms), 2000);
  EXPECT_TRUE(log.contains("MTP device info: Simulated PTP Camera (type"));

  // The index is the place, from 0, of the current text in the slot's list, and the count is the
  // length of that list. Aperture "5.6" is at 3 of 8, so the fourth entry.
  struct SlotCase {
    int slot;
    const char* text;
    int32_t index;
    uint64_t count;
  };
  const SlotCase slots[] = {
      {vekt::MTP_SLOT_APERTURE, "5.6", 3, 8},  {vekt::MTP_SLOT_SHUTTER_SPEED, "1/125", 9, 13},
      {vekt::MTP_SLOT_ISO, "100", 0, 7},       {vekt::MTP_SLOT_EXPOSURE, "0.0", 6, 13},
      {vekt::MTP_SLOT_QUALITY, "C1", 0, 3},    {vekt::MTP_SLOT_WHITE_BALANCE, "AUTO", 1, 6},
      {vekt::MTP_SLOT_STORAGE, "Both", 2, 4},
  };
  for (const SlotCase& s : slots) {
    SCOPED_TRACE(s.slot);
    EXPECT_EQ(s.text, str(d.slots[s.slot].text));
    EXPECT_EQ(s.index, d.slots[s.slot].index);
    EXPECT_EQ(s.count, d.slots[s.slot].texts.items.count);
    EXPECT_EQ(1, d.slots[s.slot].settable);
  }
  // This is not the number that mtp_device_files_expected gives. For a numbered quality such as
  // "C1" the capture tests expect 0 from that call, meaning unknown, while this field holds 1.
  EXPECT_EQ(1, d.files_per_shot);
  EXPECT_EQ(1, d.download_all);
  EXPECT_EQ(0, d.delete_after_download);
}

TEST_F(MtpDevice, EventsRaiseTheirChangeBitsAndPropertyChangesReachTheSlots) {
  Camera* cam = connect_camera();
  ASSERT_NE(nullptr, cam);
  vekt::mtpdevice_t* d = &cam->mtp;
  // The value changes on the camera before any event tells of it, so the slot still shows "5.6"
  // until the first row's event is handled. Apertures are in hundredths: 800 becomes "8".
  ASSERT_TRUE(wpd_sim_camera_set_property(cam->number, 0x5007, 800));
  uint32_t fnumber = 0x5007, handle = 7;
  struct EventCase {
    uint32_t code;
    const uint32_t* params;
    uint32_t count;
    uint32_t bit;
    const char* line;
  };
  // The first row must name the aperture property, since the slot is checked after the loop. The
  // same code without a parameter must still raise the property bit, and its line must end right
  // after the event's name.
  const EventCase cases[] = {
      {0x4006, &fnumber, 1, vekt::MTP_CHANGE_PROPERTIES, "MTP event: DevicePropChanged - 5007 - FNumber"},
      {0x4006, nullptr, 0, vekt::MTP_CHANGE_PROPERTIES, "MTP event: DevicePropChanged\n"},
      {0x4004, &handle, 1, vekt::MTP_CHANGE_CARDS, "MTP event: StoreAdded - 7"},
      {0x4008, nullptr, 0, vekt::MTP_CHANGE_DEVICE_INFO, "Identified camera as: unknown Simulated PTP Camera"},
      {0x400D, nullptr, 0, vekt::MTP_CHANGE_EVENTS, "MTP event: CaptureComplete\n"},
  };
  for (const EventCase& c : cases) {
    SCOPED_TRACE(c.line);
    log.clear();
    vekt::mtp_device_handle_event(d, c.code, c.params, c.count);
    uint32_t bits = vekt::mtp_device_update(d);
    // The test is for the one bit, as an update may report other changes along with it.
    EXPECT_TRUE(bits & c.bit) << std::hex << bits;
    EXPECT_TRUE(log.contains(c.line)) << log.get();
    // An event left in the queue would be handled in the next row's update and blur what that row
    // shows.
    EXPECT_EQ(0u, d->event_queue.count);
  }
  // The first event brought the camera's new aperture into its slot.
  EXPECT_EQ("8", str(d->slots[vekt::MTP_SLOT_APERTURE].text));
  EXPECT_EQ(4, d->slots[vekt::MTP_SLOT_APERTURE].index);

  // The generic poll reads the bound properties again, at most once a
  // second, and queues the one whose value changed.
  ASSERT_TRUE(wpd_sim_camera_set_property(cam->number, 0x500F, 400));
  // What the events left behind is cleared, so the single queued property below can come from the
  // poll alone. A fresh timer makes the first poll due at once.
  d->changed_properties.count = 0;
  d->changes = 0;
  d->property_timer = vekt::timeout_t{};
  uint32_t reads = operations(0x1015);
  // Five calls in a row fall within one second, so the first reads the properties and the other
  // four must read nothing.
  for (int i = 0; i < 5; ++i) vekt::mtp_generic_poll_events(d);
  // Ten slots take eleven reads because one slot rests on two properties. A second round let
  // through would make it 22.
  EXPECT_EQ(reads + 11u, operations(0x1015)) << "each property behind the ten bound slots once";
  ASSERT_EQ(1u, d->changed_properties.count);
  EXPECT_EQ(0x500Fu, d->changed_properties.data[0]);
  EXPECT_TRUE(d->changes & vekt::MTP_CHANGE_PROPERTIES);
  // The poll just queues the property's code; the slot gets its new text in this update.
  vekt::mtp_device_update(d);
  EXPECT_EQ("400", str(d->slots[vekt::MTP_SLOT_ISO].text));
}

uint32_t g_polls = 0, g_battery_polls = 0;
// Counts, then polls as usual, so the device behaves as it would without the counter.
void counting_poll(vekt::mtpdevice_t* d) {
  ++g_polls;
  vekt::mtp_generic_poll_events(d);
}
void counting_battery(vekt::mtpdevice_t* d) {
  ++g_battery_polls;
  vekt::mtp_generic_poll_battery(d);
}
// The pending mark is set before the command is sent, so the polls that follow run at the interval
// for a capture under way.
bool capture_that_stays_pending(vekt::mtpdevice_t* d, vekt::CameraRequest* request) {
  d->capture_pending = 1;
  return vekt::mtp_generic_take_photo(d, request);
}

TEST_F(MtpDevice, EventsArePolledByPowerSourceAndFasterAfterACaptureAndTheBatteryEveryMinute) {
  vekt::clock_drive_start(1000000000, 1700000000000000);
  struct PollCase {
    uint8_t battery;  // above 100: mains
    bool capture;
    uint64_t interval;
  };
  // A capture and mains power each shorten the interval: 1000 ms on battery falls to 100 with
  // either one, and to 20 with both.
  const PollCase cases[] = {{80, false, 1000}, {80, true, 100}, {200, false, 100}, {200, true, 20}};
  for (const PollCase& c : cases) {
    SCOPED_TRACE(c.interval);
    wpd_sim_camera_desc_t desc;
    desc.battery = c.battery;
    Camera* cam = connect_camera(&desc);
    ASSERT_NE(nullptr, cam);
    vekt::mtpdevice_t* d = &cam->mtp;
    EXPECT_EQ(c.battery > 100 ? 0 : 1, d->power_source);
    // The hooks go in after connecting, because identification fills these pointers and would
    // overwrite them.
    d->poll_events = counting_poll;
    d->take_photo = capture_that_stays_pending;
    // One poll once the power source is known sets the interval measured.
    vekt::clock_drive(1001, vekt::TIMEUNIT_MILLISECONDS);
    // 1001 ms is just past the longest interval of the table, so this poll is due even if 1000 ms
    // was in force.
    vekt::mtp_device_update(d);
    if (c.capture) {
      ASSERT_TRUE(vekt::mtp_device_take_photo(d, nullptr));
    }
    log.clear();
    g_polls = 0;
    // The loop updates first and then moves the clock by 1 ms, so no due moment is stepped over.
    // Over 2000 ms the expected counts are about 2 for 1000 ms, 19.8 for 100 and 95.2 for 20; the
    // tolerance of one covers where in its interval the count began.
    for (int ms = 0; ms < 2000; ++ms) {
      vekt::mtp_device_update(d);
      vekt::clock_drive(1, vekt::TIMEUNIT_MILLISECONDS);
    }
    EXPECT_EQ(c.interval, d->poll_interval_ms);
    // Due once strictly more than the interval has passed: every interval + 1 ms.
    EXPECT_NEAR(2000.0 / (double)(c.interval + 1), (double)g_polls, 1.0);
    close_camera(cam);
  }

  Camera* cam = connect_camera();
  ASSERT_NE(nullptr, cam);
  cam->mtp.poll_battery = counting_battery;
  g_battery_polls = 0;
  for (int s = 0; s < 180; ++s) {
    vekt::clock_drive(1, vekt::TIMEUNIT_SECONDS);
    vekt::mtp_device_update(&cam->mtp);
  }
  // A poll is due once more than 60 s have passed, so in steps of one second it comes at 61 and
  // 122, and the next would be at 183, after the loop. Polling at exactly 60 s would give three.
  EXPECT_EQ(2u, g_battery_polls);
}

struct LinkCase {
  const char* name;
  uint16_t operation;        // faulted on the camera (0: none)
  wpd_sim_fault_t fault;
  int64_t value;
  uint32_t read_limit;       // a driver that moves this many bytes per read (0: whole)
  int times;                 // operations run
  bool issues;
  const char* line;
};

TEST_F(MtpDevice, LinkCheckGivesUpOnACameraThatStopsAnsweringAndNotOnAHealthyOne) {
  vekt::clock_drive_start(1000000000, 1700000000000000);  // a silent camera's time-out passes at once
  Camera* cam = connect_camera();
  ASSERT_NE(nullptr, cam);
  vekt::mtpdevice_t* d = &cam->mtp;
  // One fatal failure is enough to give up: a lost session, silence or a broken transfer. A
  // refusal is an answer and does not count against the link, even three times over. Empty reads
  // are borne up to four and condemn the link at the fifth.
  const LinkCase cases[] = {
      {"healthy", 0, WPD_SIM_RESPOND, 0, 0, 3, false, ""},
      {"operation refused", 0x1014, WPD_SIM_RESPOND, 0x2005, 0, 3, false,
       "Failed to execute read command: GetDevicePropDesc - FNumber - Operation_Not_Supported"},
      // GeneralError is the camera refusing the operation: it fails, the link holds.
      {"general error", 0x1014, WPD_SIM_RESPOND, 0x2002, 0, 3, false,
       "Failed to execute read command: GetDevicePropDesc - FNumber - General_Error"},
      {"session lost", 0x1014, WPD_SIM_RESPOND, 0x2003, 0, 1, true,
       "Communication issues detected for camera: SIM000001 - 1 fatal, 1 minor, 0 zero reads, 0 mismatch reads"},
      {"silent camera", 0x1014, WPD_SIM_TIMEOUT, 0, 0, 1, true, "1 fatal"},
      {"four empty reads", 0x1014, WPD_SIM_DATA_EMPTY, 0, 0, 4, false, "Zero sized read from camera: SIM000001"},
      {"five empty reads", 0x1014, WPD_SIM_DATA_EMPTY, 0, 0, 5, true, "5 zero reads"},
      // A transfer the transport had to break off is a link failure.
      {"a broken transfer", 0, WPD_SIM_RESPOND, 0, 1, 1, true, "1 fatal, 1 minor, 0 zero reads, 1 mismatch reads"},
  };
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.name);
    // All rows share one camera, so leftover faults must go before the identification that resets
    // its counts; otherwise that call could fail or start the row with a count.
    wpd_sim_command_faults_clear();
    ASSERT_TRUE(vekt::mtp_device_identify(d));  // counts from 0
    log.clear();
    if (c.operation) wpd_sim_fault(cam->number, c.operation, c.fault, c.value, -1);
    if (c.read_limit) wpd_sim_command_fault(15, WPD_SIM_READ_LIMIT, c.read_limit, -1);
    // With true as the last argument the property is asked of the camera again on each call, so
    // five calls make five empty reads. The results are not looked at, since the counts are what
    // matters here.
    for (int i = 0; i < c.times; ++i) vekt::mtp_device_get_property(d, 0x5007, true);
    // A count of 0 takes the fault off. It goes before the link is checked, so the verdict rests
    // on what the operations above left behind.
    wpd_sim_fault(cam->number, c.operation, c.fault, 0, 0);
    wpd_sim_command_faults_clear();
    EXPECT_EQ(c.issues, vekt::mtp_device_check_link(d));
    EXPECT_TRUE(log.contains(c.line)) << log.get();
    // The result and the log must agree: the message appears when the link is given up and not
    // otherwise.
    EXPECT_EQ(c.issues, log.contains("Communication issues detected")) << log.get();
  }
}

// A camera that never answers is logged as that, not as a General_Error it
// never sent, on each of the three sends, whatever the vendor's filter.
TEST_F(MtpDevice, AnOperationWithoutAnAnswerIsLoggedAsSuchNotAsTheCamerasError) {
  vekt::clock_drive_start(1000000000, 1700000000000000);  // the camera's silence passes at once
  Camera* cam = connect_camera();
  ASSERT_NE(nullptr, cam);
  vekt::mtpdevice_t* d = &cam->mtp;
  struct Case {
    uint16_t operation;
    std::function<bool()> send;
    const char* line;  // up to the time
  };
  // The write row reads the property first and then sets it. The fault is on 0x1016 alone, so the
  // read succeeds; had it failed, the write would be skipped and its line would be missing from
  // the log.
  const Case cases[] = {
      {0x100E, [d] { return vekt::mtp_device_take_photo(d, nullptr); }, "MTP command failed: InitiateCapture - no answer in "},
      {0x1014, [d] { return vekt::mtp_device_get_property(d, 0x5007, true) != nullptr; },
       "Failed to execute read command: GetDevicePropDesc - FNumber - no answer in "},
      {0x1016, [d] { return vekt::mtp_device_get_property(d, 0x5007, true) && vekt::mtp_device_set_property(d, 0x5007, 0); },
       "Failed to execute write command: SetDevicePropValue - FNumber - no answer in "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    log.clear();
    // The count of 1 spends the fault on this send, so the identification at the end of the row
    // gets its answer.
    wpd_sim_fault(cam->number, c.operation, WPD_SIM_TIMEOUT, 0, 1);
    EXPECT_FALSE(c.send());
    std::string all = log.get();
    size_t at = all.find(c.line);
    ASSERT_NE(at, std::string::npos) << all;
    // The pattern is anchored right behind the expected line, so the time must follow directly,
    // with one decimal, as in "5.0 s".
    EXPECT_TRUE(std::regex_search(all.substr(at + std::strlen(c.line)), std::regex("^[0-9]+\\.[0-9] s"))) << all;
    EXPECT_FALSE(log.contains("General_Error")) << all;
    EXPECT_TRUE(vekt::mtp_device_identify(d));  // the counts from 0 again
  }
  // A camera's own General_Error is still told as the camera's.
  log.clear();
  // The counterpart of the rows above: here the camera does answer, with 0x2002, and the name of
  // that error must be logged.
  wpd_sim_fault(cam->number, 0x100E, WPD_SIM_RESPOND, 0x2002, 1);
  EXPECT_FALSE(vekt::mtp_device_take_photo(d, nullptr));
  EXPECT_TRUE(log.contains("MTP command failed: InitiateCapture - General_Error")) << log.get();
}

TEST_F(MtpDevice, CaptureIsRefusedWhileBusyOrLockedAndFailsWithItsCommand) {
  Camera* cam = connect_camera();
  ASSERT_NE(nullptr, cam);
  vekt::mtpdevice_t* d = &cam->mtp;
  EXPECT_TRUE(vekt::mtp_device_take_photo(d, nullptr));
  EXPECT_EQ(1u, wpd_sim_camera_shots(cam->number));
  // A locked mirror refuses the capture on the host's side; the shot count further down shows that
  // the camera took no picture for it.
  d->mirror_locked = 1;
  EXPECT_FALSE(vekt::mtp_device_take_photo(d, nullptr));
  d->mirror_locked = 0;
  wpd_sim_fault(cam->number, 0x100E, WPD_SIM_RESPOND, 0x2019, 1);  // DeviceBusy
  EXPECT_FALSE(vekt::mtp_device_take_photo(d, nullptr));
  // The line proves that this attempt got as far as the command, unlike the one with the mirror
  // locked.
  EXPECT_TRUE(log.contains("MTP command failed: InitiateCapture"));
  // Still the one shot from the start, so neither refused attempt released the shutter.
  EXPECT_EQ(1u, wpd_sim_camera_shots(cam->number));
  // A generic camera has no bulb, autofocus or zoom to start.
  EXPECT_FALSE(vekt::mtp_device_take_photo_bulb(d, 2500, vekt::TIMEUNIT_MILLISECONDS, nullptr));
  EXPECT_FALSE(vekt::mtp_device_autofocus(d, nullptr, 0, 0));
  EXPECT_FALSE(vekt::mtp_device_set_zoom(d, true));
}

TEST_F(MtpDevice, SetTimeSendsTheNextWholeSecondAndLogsTheSendingTimeInMilliseconds) {
  // The second number is the wall clock in microseconds, here a quarter of a second past a whole
  // one. The call therefore has to wait about 0.7 s for its sending time, which the driven clock
  // passes at once.
  vekt::clock_drive_start(1000000000, 1700000000250000);
  Camera* cam = connect_camera();
  ASSERT_NE(nullptr, cam);
  log.clear();
  ASSERT_TRUE(vekt::mtp_device_set_time(&cam->mtp, 3600000, vekt::TIMEUNIT_MILLISECONDS));
  std::smatch m;
  std::string logged = log.get();
  ASSERT_TRUE(std::regex_search(logged, m, std::regex("Sent clock command at: \\d\\d:\\d\\d:\\d\\d\\.(\\d+)\n")))
      << logged;
  // Three digits mean the milliseconds are padded with zeros: 7 ms must read "007", or it would
  // look like 700.
  EXPECT_EQ(3u, m[1].str().size());
  // The command leaves in the last 40 ms before the whole second it carries, so the camera gets
  // that time as it comes true.
  EXPECT_GE(std::stoi(m[1].str()), 960);
  // The camera now runs an hour ahead, to the second it was sent.
  EXPECT_NEAR(3600000.0, (double)cam->mtp.clock_offset_ms, 1000.0);
  EXPECT_TRUE(log.contains("Sent property to device: DateTime"));
}

TEST_F(MtpDevice, CardsAreCountedByStorageIdsThatHoldACard) {
  Camera* cam = connect_camera();
  ASSERT_NE(nullptr, cam);
  log.clear();
  // A count of 3 is planted so that finding the one real card looks like a loss, 3 to 1, and is
  // logged as cards removed.
  cam->mtp.card_count = 3;
  EXPECT_TRUE(vekt::mtp_device_query_cards(&cam->mtp));
  EXPECT_EQ(1, cam->mtp.card_count);
  EXPECT_TRUE(log.contains("Memory card(s) removed in camera: SIM000001 - 1 card(s)"));
  // The fault lasts for one operation. A failed query must return false and say so in the log, and
  // not pass for a camera without cards.
  wpd_sim_fault(cam->number, 0x1004, WPD_SIM_RESPOND, 0x2005, 1);
  EXPECT_FALSE(vekt::mtp_device_query_cards(&cam->mtp));
  EXPECT_TRUE(log.contains("Failed to query memory cards for camera: SIM000001"));
}

}  // namespace
