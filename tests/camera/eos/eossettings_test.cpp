// The Canon settings readers against a simulated camera's values and value
// lists, the property record of a chosen value, and the Canon value tables.

#include "vekt/camera/eos/eossettings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "camera/camera_fixture.h"
#include "platform/edsdk/edsdk_sim.h"
#include "platform/edsdk/edsdk_sim_faults.h"
#include "platform/pump/pump.h"
#include "vekt/camera/eos/canonvalues.h"
#include "vekt/camera/eos/edsdkcall.h"

using namespace vekt;

namespace {

using Names = std::vector<std::string>;

// Each test runs against one simulated camera with an open session. A test changes the camera's
// side through the simulator, calls readAll or readProperty to bring it over, then looks at the
// lists, indexes and counters in settings and at the flags the readers set on the device. Nothing
// else in the tests updates settings, so a change on the camera shows only after a read.
class EosSettingsTest : public camera_test::CameraTest {
 protected:
  void SetUp() override {
    CameraTest::SetUp();
    eds_sim_reset();
    // The body is empty, so the call itself has to make progress. The loop runs until nothing is
    // pending, so that work queued before the reset does not reach this test.
    while (platform::pump_pending()) {
    }
    ASSERT_TRUE(edsdk_initialize());
    number = eds_sim_camera_add(nullptr);
    ASSERT_GT(number, 0);
    eds_ref_t list = nullptr;
    ASSERT_TRUE(edsdk_get_camera_list(&list));
    ASSERT_TRUE(edsdk_get_child_at_index(list, 0, &camera));
    // The list is needed only to reach the camera, whose own reference is held until TearDown
    // releases it.
    edsdk_release(list);
    ASSERT_TRUE(edsdk_open_session(camera));

    // The fixture's stub device, given Canon settings in place of the base ones.
    device = new camera_test::StubDevice(&driver);
    // The base settings are deleted first because the assignment below overwrites the pointer to
    // them. TearDown deletes only the device, so the new settings are left to it.
    delete device->settings;
    settings = new EosSettings();
    // The readers reach the device's flags, such as isBulbEnabled and photosPerBatch, through this
    // back pointer, so it must be set before the first read.
    settings->device = device;
    device->settings = settings;
    // Lines logged by the setup would otherwise be found by the tests that search the log.
    log.clear();
  }
  // Undoes SetUp in reverse: the device goes first, the session is closed while the camera
  // reference is still held, and the simulator is reset only when nothing here refers to its
  // camera.
  void TearDown() override {
    delete device;
    edsdk_close_session(camera);
    edsdk_release(camera);
    eds_sim_reset();
    while (platform::pump_pending()) {
    }
    CameraTest::TearDown();
  }

  // Copies the names in list order, using each stored length. Entry i belongs to entry i of
  // codes() and to a valueIndex of i.
  Names names(int32_t type) const {
    Names out;
    const vector_t<stringid_t>& v = settings->properties[type].valueNames;
    for (uint64_t i = 0; i < v.count; ++i) out.emplace_back(v.data[i].text, v.data[i].length);
    return out;
  }
  std::vector<int32_t> codes(int32_t type) const {
    const vector_t<int32_t>& v = settings->properties[type].valueCodes;
    return std::vector<int32_t>(v.data, v.data + v.count);
  }
  std::string current(int32_t type) const {
    Names all = names(type);
    int64_t i = settings->settings[type].valueIndex;
    return i >= 0 && i < (int64_t)all.size() ? all[i] : "<none>";
  }
  // Returns a reference to the live setting. A test that compares before and after has to copy it,
  // as a held reference would change with the next read.
  const camerasetting_t& setting(int32_t type) const { return settings->settings[type]; }

  // Changes the camera's side only. The ASSERT leaves this helper, not the test, so after a
  // failure the caller runs on with the old value. The param selects an entry within a property,
  // as 0x60F does for 0x09.
  void set_value(uint32_t property, uint32_t value, int32_t param = 0) {
    ASSERT_TRUE(eds_sim_camera_set_value(number, property, param, value)) << std::hex << property;
  }
  // An empty vector stands for a camera that describes no values for the property, which the
  // readers must handle by using the current value alone.
  void set_list(uint32_t property, const std::vector<int32_t>& values) {
    ASSERT_TRUE(eds_sim_camera_set_list(number, property, values.data(), (int)values.size())) << std::hex << property;
  }
  // Writes a chosen value the way the device's set-property action does.
  bool write(const eosevent_t& record) {
    return edsdk_set_property_data(camera, record.propertyId, (int32_t)record.propertyParam, record.dataSize,
                                   record.data);
  }
  uint32_t camera_value(uint32_t property, int32_t param = 0) {
    // Starts from a pattern no test expects, so that a failed read is not mistaken for a real
    // value such as 0.
    uint32_t value = 0xDEADBEEF;
    // EXPECT is needed because ASSERT returns without a value, which does not compile in a
    // function returning uint32_t.
    EXPECT_TRUE(eds_sim_camera_value(number, property, param, &value));
    return value;
  }

  int number = 0;
  eds_ref_t camera = nullptr;
  // The device is built with this driver's address. As a member of the fixture the driver outlives
  // the device, which TearDown deletes.
  camera_test::StubDriver driver;
  camera_test::StubDevice* device = nullptr;
  EosSettings* settings = nullptr;
};

}  // namespace

TEST_F(EosSettingsTest, ReadAllFillsEveryPropertyFromTheCamera) {
  // The false is the flag for downloading JPEGs only. With it the camera's storage code 1 is read
  // as "Card"; with true the same code would read as "JPEG".
  ASSERT_TRUE(settings->readAll(camera, false));
  struct Case {
    int32_t type;
    Names first;  // the list begins with these
    size_t size;
    std::string current;
    bool writeable;
  };
  // The sizes include entries the readers add themselves, such as "JPEG" for storage, which is no
  // code of its own on the camera. Exposure runs from -2.0 to 2.0 in thirds of a stop, 2 * 6 + 1 =
  // 13 entries, and is read-only here because the dial is on Manual.
  const Case cases[] = {
      {CAMERA_PROPERTY_Aperture, {"unknown", "2.8", "3.2", "3.5"}, 20, "5.6", true},  // Manual on the dial
      {CAMERA_PROPERTY_ShutterSpeed, {"unknown", "Bulb", "30", "15"}, 21, "1/60", true},
      {CAMERA_PROPERTY_Iso, {"AUTO", "100", "125", "160"}, 11, "100", true},
      {CAMERA_PROPERTY_Exposure, {"-2.0", "-1.7", "-1.3"}, 13, "0.0", false},
      {CAMERA_PROPERTY_Quality, {"JPEG Fine Large", "JPEG Normal Large", "JPEG Fine Medium"}, 6, "JPEG Fine Large", true},
      {CAMERA_PROPERTY_ProgramMode, {"Manual"}, 1, "Manual", false},  // no list: set on the dial only
      {CAMERA_PROPERTY_MeteringMode, {"Spot", "Evaluative", "Partial", "Center-weighted"}, 4, "Evaluative", true},
      {CAMERA_PROPERTY_DriveMode, {"Single Frame", "Continuous", "Continuous High Speed", "10s Timer", "2s Timer"}, 5,
       "Single Frame", true},
      {CAMERA_PROPERTY_FocusMode, {"AF Single", "AF Continuous", "AF Auto", "MF"}, 4, "AF Single", true},
      {CAMERA_PROPERTY_WhiteBalance, {"AUTO", "Daylight", "Cloudy", "Tungsten"}, 9, "AUTO", true},
      {CAMERA_PROPERTY_Storage, {"Disk", "Card", "Both", "JPEG"}, 4, "Card", true},
      {CAMERA_PROPERTY_MirrorLockup, {"Off", "On"}, 2, "Off", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(camera_property_name(c.type).text);
    Names all = names(c.type);
    // Has to stop the test on a short list, since the next line takes an iterator range of that
    // length.
    ASSERT_GE(all.size(), c.first.size());
    EXPECT_EQ(Names(all.begin(), all.begin() + c.first.size()), c.first);
    EXPECT_EQ(all.size(), c.size);
    EXPECT_EQ(codes(c.type).size(), all.size()) << "codes and names stay in step";
    EXPECT_EQ(current(c.type), c.current);
    EXPECT_EQ(setting(c.type).isWriteable, c.writeable);
    EXPECT_GT(setting(c.type).rangeChangeCount, 0);
  }
  EXPECT_FALSE(device->isBulbEnabled);
  EXPECT_FALSE(device->isMirrorLockupEnabled);
  EXPECT_EQ(device->photosPerBatch, 1);
  EXPECT_FALSE(device->alwaysGenerateName);
}

// The reader puts "AUTO" with code 0 at the front itself and then adds the camera's codes except
// 0. For {0x48, 0, 0x50} that gives AUTO, 100, 200: the 0 in the middle is passed over and the
// others keep their order. With no list and a value of 0 the result is a single AUTO, not two.
TEST_F(EosSettingsTest, IsoListSkipsOnlyTheAutoCode) {
  struct Case {
    std::vector<int32_t> described;
    uint32_t value;
    Names expected;
    std::string current;
  };
  const Case cases[] = {
      {{0, 0x48, 0x50}, 0x48, {"AUTO", "100", "200"}, "100"},
      {{0x48, 0x50}, 0x50, {"AUTO", "100", "200"}, "200"},  // no Auto code: nothing dropped
      {{0x48, 0, 0x50}, 0, {"AUTO", "100", "200"}, "AUTO"},  // Auto wherever it is listed
      {{}, 0x48, {"AUTO", "100"}, "100"},                    // no list: the value alone
      {{}, 0, {"AUTO"}, "AUTO"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "value 0x" << std::hex << c.value << ", " << c.described.size() << " listed");
    set_list(0x402, c.described);
    set_value(0x402, c.value);
    ASSERT_TRUE(settings->readProperty(camera, 0x402, false));
    EXPECT_EQ(names(CAMERA_PROPERTY_Iso), c.expected);
    // Code 0 has to stay at index 0 whether or not the camera listed it, so that AUTO can be
    // chosen in every case.
    EXPECT_EQ(codes(CAMERA_PROPERTY_Iso)[0], 0);
    EXPECT_EQ(current(CAMERA_PROPERTY_Iso), c.current);
  }
}

// "MF" is added at the end when the camera does not list code 3, and is not added twice when it
// does: {0, 1, 2} grows to four names, {0, 3} stays at two. With no list, value 1 gives itself and
// MF, while value 3 gives MF alone.
TEST_F(EosSettingsTest, FocusModeAlwaysOffersManual) {
  struct Case {
    std::vector<int32_t> described;
    uint32_t value;
    Names expected;
  };
  const Case cases[] = {
      {{0, 1, 2}, 0, {"AF Single", "AF Continuous", "AF Auto", "MF"}},
      {{0, 3}, 3, {"AF Single", "MF"}},
      {{}, 1, {"AF Continuous", "MF"}},
      {{}, 3, {"MF"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.described.size());
    set_list(0x404, c.described);
    set_value(0x404, c.value);
    ASSERT_TRUE(settings->readProperty(camera, 0x404, false));
    EXPECT_EQ(names(CAMERA_PROPERTY_FocusMode), c.expected);
    EXPECT_EQ(codes(CAMERA_PROPERTY_FocusMode).back(), 3);
    EXPECT_EQ(current(CAMERA_PROPERTY_FocusMode), eos_focus_mode_name(c.value));
    EXPECT_TRUE(setting(CAMERA_PROPERTY_FocusMode).isWriteable);
  }
}

// A code of 0 is a successful read that carries no aperture. The list is still read again, so the
// range counter rises by one, while the selected index and the value counter stay as they were.
TEST_F(EosSettingsTest, ApertureOfZeroSelectsNothing) {
  ASSERT_TRUE(settings->readAll(camera, false));
  // A copy, because setting() returns a reference that the reads below would change.
  camerasetting_t before = setting(CAMERA_PROPERTY_Aperture);
  set_value(0x405, 0);
  ASSERT_TRUE(settings->readProperty(camera, 0x405, false));
  EXPECT_EQ(setting(CAMERA_PROPERTY_Aperture).valueIndex, before.valueIndex);
  EXPECT_EQ(setting(CAMERA_PROPERTY_Aperture).valueChangeCount, before.valueChangeCount);
  EXPECT_EQ(setting(CAMERA_PROPERTY_Aperture).rangeChangeCount, before.rangeChangeCount + 1);
  EXPECT_EQ(names(CAMERA_PROPERTY_Aperture)[0], "unknown");

  // The same read with a real code moves the selection and counts exactly one value change since
  // the copy, which shows that the 0 before it was not counted.
  set_value(0x405, 0x38);
  ASSERT_TRUE(settings->readProperty(camera, 0x405, false));
  EXPECT_EQ(current(CAMERA_PROPERTY_Aperture), "8");
  EXPECT_EQ(setting(CAMERA_PROPERTY_Aperture).valueChangeCount, before.valueChangeCount + 1);
}

// Bulb is on when either the mode is 4 or the shutter code is 0x0C. Each condition is tried
// without the other: mode 3 with 0x0C, then mode 4 with 0x68.
TEST_F(EosSettingsTest, BulbFollowsModeOrShutterSpeed) {
  struct Case {
    uint32_t mode;
    uint32_t shutter;
    bool bulb;
  };
  const Case cases[] = {
      {3, 0x0C, true},  // a bulb shutter speed outside the Bulb mode
      {3, 0x68, false},
      {4, 0x68, true},
      {1, 0x0C, true},
      {0, 0x68, false},
  };
  // Each case also looks for the logged value line, so the camera category is opened down to
  // verbose first.
  log_enable(LOG_LEVEL_VERBOSE, LOG_CAT_CAMERA, true);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " shutter 0x" << std::hex << c.shutter);
    set_value(0x400, c.mode);
    set_value(0x406, c.shutter);
    // Preset to the opposite of what is expected, so a reader that leaves the flag untouched fails
    // the case.
    device->isBulbEnabled = !c.bulb;
    log.clear();
    // Only the shutter speed is read although the mode was changed too. Mode 4 with 0x68 can pass
    // only if this read takes the mode from the camera as well.
    ASSERT_TRUE(settings->readProperty(camera, 0x406, false));
    EXPECT_EQ(device->isBulbEnabled, c.bulb);
    EXPECT_TRUE(log.contains(c.shutter == 0x0C ? "ShutterSpeed: 0xc - Bulb" : "ShutterSpeed: 0x68 - 1/60")) << log.text;
  }
}

// Reading the mode alone must update what depends on it: the bulb flag and whether aperture,
// shutter speed and exposure can be set. No other property is read inside the loop.
TEST_F(EosSettingsTest, ProgramModeDecidesWhichExposureSettingsAreWriteable) {
  ASSERT_TRUE(settings->readAll(camera, false));
  struct Case {
    uint32_t mode;
    bool bulb, aperture, shutter, exposure;
  };
  const Case cases[] = {
      {1, false, false, true, true},   // Tv
      {2, false, true, false, true},   // Av
      {3, false, true, true, false},   // Manual
      {4, true, true, false, false},   // Bulb
      {0, false, false, false, true},  // Program
      {9, false, false, false, true},  // Green
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(eos_ae_mode_name(c.mode));
    // Both counters must rise on every mode read, even when the writeable flags stay the same, as
    // they do from mode 0 to mode 9.
    int32_t av = setting(CAMERA_PROPERTY_Aperture).valueChangeCount;
    int32_t ev = setting(CAMERA_PROPERTY_Exposure).valueChangeCount;
    set_value(0x400, c.mode);
    ASSERT_TRUE(settings->readProperty(camera, 0x400, false));
    EXPECT_EQ(current(CAMERA_PROPERTY_ProgramMode), eos_ae_mode_name(c.mode));
    EXPECT_EQ(device->isBulbEnabled, c.bulb);
    EXPECT_EQ(setting(CAMERA_PROPERTY_Aperture).isWriteable, c.aperture);
    EXPECT_EQ(setting(CAMERA_PROPERTY_ShutterSpeed).isWriteable, c.shutter);
    EXPECT_EQ(setting(CAMERA_PROPERTY_Exposure).isWriteable, c.exposure);
    EXPECT_FALSE(setting(CAMERA_PROPERTY_ProgramMode).isWriteable) << "the camera lists no modes";
    EXPECT_GT(setting(CAMERA_PROPERTY_Aperture).valueChangeCount, av);
    EXPECT_GT(setting(CAMERA_PROPERTY_Exposure).valueChangeCount, ev);
  }

  // The mode is still 9 from the last case and so is not in this list. Being writeable depends on
  // the camera describing modes, not on the current one being among them.
  set_list(0x400, {1, 2, 3});
  ASSERT_TRUE(settings->readProperty(camera, 0x400, false));
  EXPECT_TRUE(setting(CAMERA_PROPERTY_ProgramMode).isWriteable) << "a camera that lists its modes takes them";
  EXPECT_EQ(names(CAMERA_PROPERTY_ProgramMode), (Names{"Tv", "Av", "Manual"}));
}

// "JPEG" and "Card" are both code 1 on the camera, so the code alone cannot tell them apart. The
// choice survives only in the downloadJpeg flag, which eos_property_record sets and the read back
// needs: code 1 with true selects "JPEG", with false "Card".
TEST_F(EosSettingsTest, StorageJpegIsWrittenAsCardAndDownloadsJpegs) {
  ASSERT_TRUE(settings->readAll(camera, false));
  int32_t range = setting(CAMERA_PROPERTY_Storage).rangeChangeCount;
  struct Case {
    const char* choice;
    uint32_t written;
    bool downloadJpeg;
    bool alwaysGenerateName;
  };
  const Case cases[] = {
      {"JPEG", 1, true, false},
      {"Disk", 2, false, true},
      {"Both", 3, false, false},
      {"Card", 1, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.choice);
    int32_t index = settings->findValue(CAMERA_PROPERTY_Storage, strview_make(c.choice));
    ASSERT_GE(index, 0);
    eosevent_t record{};
    // Starts as the opposite of the expected flag, so every storage choice has to write it,
    // including those that turn it off.
    bool downloadJpeg = !c.downloadJpeg;
    ASSERT_TRUE(eos_property_record(settings, CAMERA_PROPERTY_Storage, index, &record, &downloadJpeg));
    EXPECT_EQ(downloadJpeg, c.downloadJpeg);
    EXPECT_EQ(record.propertyId, 0x0Bu);
    ASSERT_TRUE(write(record));
    EXPECT_EQ(camera_value(0x0B), c.written);

    ASSERT_TRUE(settings->readProperty(camera, 0x0B, downloadJpeg));
    EXPECT_EQ(current(CAMERA_PROPERTY_Storage), c.choice) << "read back as chosen";
    // Among the four choices only "Disk" turns this on. "Both" comes right after it and must turn
    // it off again.
    EXPECT_EQ(device->alwaysGenerateName, c.alwaysGenerateName);
  }
  EXPECT_EQ(setting(CAMERA_PROPERTY_Storage).rangeChangeCount, range) << "a SaveTo event re-reads the value only";
}

// The number of files per shot follows from the quality code. 0x640013, "RAW + JPEG Fine Large",
// makes two files, while the codes ending in FF0F make one. The cases go 2, 1, 1, 2, so the count
// is seen to change in both directions.
TEST_F(EosSettingsTest, QualityWithSecondImageTakesTwoFilesPerShot) {
  struct Case {
    uint32_t quality;
    int32_t perShot;
  };
  const Case cases[] = {{0x640013, 2}, {0x13FF0F, 1}, {0x64FF0F, 1}, {0x1640113, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(eos_quality_name(c.quality));
    set_value(0x100, c.quality);
    ASSERT_TRUE(settings->readProperty(camera, 0x100, false));
    EXPECT_EQ(device->photosPerBatch, c.perShot);
  }
}

// Mirror lockup has no property id of its own: it is property 0x09 with param 0x60F. Both the
// reader and the record have to supply that param, since readProperty is given only the 0x09.
TEST_F(EosSettingsTest, MirrorLockupReadsItsCustomFunction) {
  set_value(0x09, 1, 0x60F);
  ASSERT_TRUE(settings->readAll(camera, false));
  EXPECT_TRUE(device->isMirrorLockupEnabled);
  EXPECT_EQ(current(CAMERA_PROPERTY_MirrorLockup), "On");
  EXPECT_TRUE(setting(CAMERA_PROPERTY_MirrorLockup).isWriteable);

  eosevent_t record{};
  bool downloadJpeg = false;
  // Index 0 is "Off", so writing this record must turn the camera's 1 into 0.
  ASSERT_TRUE(eos_property_record(settings, CAMERA_PROPERTY_MirrorLockup, 0, &record, &downloadJpeg));
  EXPECT_EQ(record.propertyId, 0x09u);
  EXPECT_EQ(record.propertyParam, 0x60Fu);
  ASSERT_TRUE(write(record));
  EXPECT_EQ(camera_value(0x09, 0x60F), 0u);
  ASSERT_TRUE(settings->readProperty(camera, 0x09, false));
  EXPECT_FALSE(device->isMirrorLockupEnabled);
  EXPECT_EQ(current(CAMERA_PROPERTY_MirrorLockup), "Off");
}

// A failed value read must change nothing, including the list and both counters, so that nobody is
// told of a change that did not happen.
TEST_F(EosSettingsTest, UnreadableValueLeavesThePropertyAsItWas) {
  ASSERT_TRUE(settings->readAll(camera, false));
  struct Case {
    uint32_t property;
    int32_t type;
    bool logged;  // aperture and shutter speed are read silently
  };
  const Case cases[] = {
      {0x402, CAMERA_PROPERTY_Iso, true},
      {0x407, CAMERA_PROPERTY_Exposure, true},
      {0x0B, CAMERA_PROPERTY_Storage, true},
      {0x405, CAMERA_PROPERTY_Aperture, false},
      {0x406, CAMERA_PROPERTY_ShutterSpeed, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(camera_property_name(c.type).text);
    camerasetting_t before = setting(c.type);
    Names list = names(c.type);
    log.clear();
    // Only the value call is made to fail, not the one that describes the list. A reader that
    // refreshed the list before noticing the failure would show up in the range counter below. The
    // failure is cleared by the call with 0.
    eds_sim_fail("EdsGetPropertyData", EDS_ERR_DEVICE_BUSY, -1);
    EXPECT_FALSE(settings->readProperty(camera, c.property, false));
    eds_sim_fail("EdsGetPropertyData", 0, 0);
    EXPECT_EQ(setting(c.type).valueIndex, before.valueIndex);
    EXPECT_EQ(setting(c.type).isWriteable, before.isWriteable);
    EXPECT_EQ(setting(c.type).valueChangeCount, before.valueChangeCount);
    EXPECT_EQ(setting(c.type).rangeChangeCount, before.rangeChangeCount);
    EXPECT_EQ(names(c.type), list);
    // The longest line is 64 characters plus the terminator, so 80 is enough. The id is printed
    // without leading zeros, 0xb for 0x0B, as the log writes it.
    char line[80];
    std::snprintf(line, sizeof line, "Canon SDK error: EdsGetPropertyData(0x%x) = EDS_ERR_DEVICE_BUSY", c.property);
    EXPECT_EQ(log.contains(line), c.logged) << log.text;
  }
}

// An event's property id decides what is read again: 0x40A refreshes three values but no lists, an
// id without a reader returns false, and a property's own id refreshes its list as well.
TEST_F(EosSettingsTest, ReadPropertyFollowsTheEventsProperty) {
  ASSERT_TRUE(settings->readAll(camera, false));
  // Taken once after readAll and used to the end of the test, so a list read by mistake in any
  // step in between is noticed.
  int32_t ranges[CAMERA_PROPERTY_Count];
  for (int32_t t = 0; t < CAMERA_PROPERTY_Count; ++t) ranges[t] = setting(t).rangeChangeCount;

  // AvailableShots: the three exposure values, without their lists.
  set_value(0x405, 0x38);
  set_value(0x406, 0x80);
  set_value(0x402, 0x50);
  ASSERT_TRUE(settings->readProperty(camera, 0x40A, false));
  EXPECT_EQ(current(CAMERA_PROPERTY_Aperture), "8");
  EXPECT_EQ(current(CAMERA_PROPERTY_ShutterSpeed), "1/500");
  EXPECT_EQ(current(CAMERA_PROPERTY_Iso), "200");
  // Every property is checked, not just the three that were read, as this event must not cause any
  // list to be announced as changed.
  for (int32_t t = 0; t < CAMERA_PROPERTY_Count; ++t) EXPECT_EQ(setting(t).rangeChangeCount, ranges[t]) << t;

  // A single failing call is enough: one of the three values is missed, so the result must be
  // false even though the others can still be read.
  eds_sim_fail("EdsGetPropertyData", EDS_ERR_DEVICE_BUSY, 1);
  EXPECT_FALSE(settings->readProperty(camera, 0x40A, false)) << "true only when all three read";

  for (uint32_t id : {0x2u, 0x500u, 0x999u, 0x408u}) EXPECT_FALSE(settings->readProperty(camera, id, false)) << id;

  // A list change is picked up by the property's own event.
  set_list(0x403, {3, 5});
  ASSERT_TRUE(settings->readProperty(camera, 0x403, false));
  // The new list replaces the old four names, it is not merged into them. The counter is exactly
  // one above the first snapshot, so the earlier reads did not touch it.
  EXPECT_EQ(names(CAMERA_PROPERTY_MeteringMode), (Names{"Evaluative", "Center-weighted"}));
  EXPECT_EQ(setting(CAMERA_PROPERTY_MeteringMode).rangeChangeCount, ranges[CAMERA_PROPERTY_MeteringMode] + 1);
}

// Goes from a shown text to its index with findValue and from the index to the code the camera
// takes. The lists must therefore have been read first, and each text must be one that this camera
// offers.
TEST_F(EosSettingsTest, PropertyRecordHoldsTheChosenCode) {
  ASSERT_TRUE(settings->readAll(camera, false));
  struct Case {
    int32_t type;
    const char* value;
    uint32_t id;
    uint32_t code;
  };
  // Exposure codes are signed bytes with 8 to a stop: -1.0 is 0x100 - 8 = 0xF8, just as 5.0 is
  // 0x28 (40).
  const Case cases[] = {
      {CAMERA_PROPERTY_Aperture, "8", 0x405, 0x38},
      {CAMERA_PROPERTY_ShutterSpeed, "1/125", 0x406, 0x70},
      {CAMERA_PROPERTY_Iso, "AUTO", 0x402, 0},
      {CAMERA_PROPERTY_Exposure, "-1.0", 0x407, 0xF8},
      {CAMERA_PROPERTY_Quality, "RAW + JPEG Fine Large", 0x100, 0x640013},
      {CAMERA_PROPERTY_MeteringMode, "Spot", 0x403, 1},
      {CAMERA_PROPERTY_DriveMode, "2s Timer", 0x401, 0x11},
      {CAMERA_PROPERTY_FocusMode, "MF", 0x404, 3},
      {CAMERA_PROPERTY_WhiteBalance, "Shade", 0x106, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    int32_t index = settings->findValue(c.type, strview_make(c.value));
    ASSERT_GE(index, 0);
    eosevent_t record{};
    bool downloadJpeg = true;
    ASSERT_TRUE(eos_property_record(settings, c.type, index, &record, &downloadJpeg));
    EXPECT_TRUE(downloadJpeg) << "only a storage choice touches the flag";
    EXPECT_EQ(record.propertyId, c.id);
    EXPECT_EQ(record.propertyParam, 0u);
    EXPECT_EQ(record.dataSize, 4u);
    // The data pointer leads into the record itself, so the record must stay in place until its
    // value has been written to the camera.
    EXPECT_EQ(record.data, record.value);
    uint32_t code;
    // The value is held as bytes in the record, so it is copied out instead of being read through
    // a cast pointer, which could break alignment and aliasing rules.
    std::memcpy(&code, record.value, 4);
    EXPECT_EQ(code, c.code);
  }
}

// A refused record must leave both outputs as they were and log why, so that a caller never sends
// a half-filled record to the camera.
TEST_F(EosSettingsTest, PropertyRecordRefusesUnknownTypesAndIndexes) {
  ASSERT_TRUE(settings->readAll(camera, false));
  int32_t apertures = (int32_t)names(CAMERA_PROPERTY_Aperture).size();
  struct Case {
    int32_t type;
    int32_t index;
  };
  // The indexes for type 0 lie just outside the list on both sides: -1, and the list's size, which
  // is one past the last entry. 1 << 30 is so large that a byte offset of four per entry no longer
  // fits in 32 bits.
  const Case cases[] = {{-1, 0}, {12, 0}, {13, 0}, {0, -1}, {0, apertures}, {0, 1 << 30}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " index " << c.index);
    eosevent_t record{};
    // A marker that a call writing the id before its checks would overwrite.
    record.propertyId = 0x1234;
    bool downloadJpeg = true;
    log.clear();
    EXPECT_FALSE(eos_property_record(settings, c.type, c.index, &record, &downloadJpeg));
    EXPECT_EQ(record.propertyId, 0x1234u) << "the record is left alone";
    EXPECT_EQ(record.data, nullptr);
    EXPECT_TRUE(downloadJpeg);
    EXPECT_TRUE(log.contains("Invalid")) << log.text;
  }
  // Index 0 for storage was valid a moment ago. After clear() the list is empty, so the same
  // request has to be refused rather than answered from old codes.
  settings->clear();
  eosevent_t record{};
  bool downloadJpeg = false;
  EXPECT_FALSE(eos_property_record(settings, CAMERA_PROPERTY_Storage, 0, &record, &downloadJpeg))
      << "no list after the session closed";
}

// Needs no camera, since the tables are plain functions from code to text. The whole 32-bit code
// has to match: 0x80000405 is unknown although 0x405 is a property, and exposure 0x100 is not cut
// down to its low byte.
TEST(CanonValues, TablesNameTheWholeCode) {
  struct Case {
    const char* (*name)(uint32_t);
    uint32_t code;
    const char* expected;
  };
  // Two results need care when a text is turned back into a code. Apertures 0xC and 0xD share
  // "1.2", and an ISO code with no entry, like 0x49, reads "AUTO" instead of "unknown", so the
  // text alone does not identify the code.
  const Case cases[] = {
      {eos_ae_mode_name, 0x16, "SceneIntelligentAuto"},
      {eos_ae_mode_name, 0xFFFFFFFF, "Unknown"},
      {eos_ae_mode_name, 0x10, "unknown"},
      {eos_aperture_name, 0xC, "1.2"},
      {eos_aperture_name, 0xD, "1.2"},  // codes may share a text
      {eos_aperture_name, 0x70, "91"},
      {eos_aperture_name, 0, "unknown"},
      {eos_shutter_speed_name, 0xC, "Bulb"},
      {eos_shutter_speed_name, 0xA0, "1/8000"},
      {eos_iso_name, 0x98, "102400"},
      {eos_iso_name, 0, "AUTO"},
      {eos_iso_name, 0x49, "AUTO"},
      {eos_exposure_name, 0xD8, "-5.0"},
      {eos_exposure_name, 0x28, "5.0"},
      {eos_exposure_name, 0x100, "unknown"},
      {eos_drive_mode_name, 0x11, "2s Timer"},
      {eos_white_balance_name, 0x15, "Custom PC5"},
      {eos_white_balance_name, 0x7, "unknown"},
      {eos_quality_name, 0x610FF0F, "JPEG Basic Medium2 "},  // with its trailing blank
      {eos_quality_name, 0x1013FF0F, "JPEG Basic Small3"},
      {eos_quality_name, 0x13FF0E, "unknown"},
      {eos_metering_mode_name, 5, "Center-weighted"},
      {eos_metering_mode_name, 2, "unknown"},
      {eos_focus_mode_name, 2, "AF Auto"},
      {eos_focus_mode_name, 4, "unknown"},
      {eos_object_event_name, 0x209, "DirItemRequestTransferDT"},
      {eos_object_event_name, 0x20B, "unknown"},
      {eos_state_event_name, 0x310, "BulbExposureTime"},
      {eos_property_name, 0x80000000, "AtCapture_Flag"},
      {eos_property_name, 0x541, "Evf_ZoomRect"},
      {eos_property_name, 0x80000405, "unknown"},
  };
  // Compares the characters, not the pointers, so it makes no difference where a table keeps its
  // text. The failing code is printed in hex to match the rows above.
  for (const Case& c : cases) EXPECT_STREQ(c.name(c.code), c.expected) << std::hex << c.code;
}
