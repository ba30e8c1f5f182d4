// The photo and settings records of a portable-device camera.

#include <gtest/gtest.h>

#include <string>

#include "camera/camera_fixture.h"
#include "vekt/camera/mtp/mtpdevice.h"
#include "vekt/camera/wpd/wpdphoto.h"
#include "vekt/camera/wpd/wpdsettings.h"
#include "vekt/core/string.h"

using namespace vekt;

namespace {

using WpdPhotoTest = camera_test::CameraTest;

// Both '/' and '\\' end a folder part, so "..\\..\\Windows\\evil.JPG" is reduced to "evil.JPG".
// What remains is refused if it is empty, starts with a dot or holds a control byte such as a line
// break or DEL.
TEST_F(WpdPhotoTest, OnlyTheBaseOfACameraFileNameNamesAPhoto) {
  struct Case {
    const char* given;
    const char* name;  // null: not used
  } cases[] = {
      {"IMG_0001.JPG", "IMG_0001.JPG"},
      {"DCIM/100CANON/IMG_0001.JPG", "IMG_0001.JPG"},
      {"..\\..\\Windows\\evil.JPG", "evil.JPG"},
      {"../../etc/x.CR2", "x.CR2"},
      {"..", nullptr},
      {".", nullptr},
      {"DCIM/..", nullptr},
      {"", nullptr},
      {"DCIM/", nullptr},
      {".hidden", nullptr},
      {"IMG\n0001.JPG", nullptr},
      {"IMG\x7f.JPG", nullptr},
  };
  string_t out;
  string_init(&out);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    bool ok = wpd_camera_file_name(strview_make(c.given), &out);
    EXPECT_EQ(ok, c.name != nullptr);
    // After a refusal only the return value counts; the content of out is not checked.
    if (c.name) {
      EXPECT_STREQ(out.text, c.name);
    }
  }
  string_free(&out);
}

// One object info record and the photo it should produce. The first fields are input, from
// computed on they are expectations.
struct InfoCase {
  const char* name;
  // The vendor extension number put in the record, not a file suffix. Format 0xB104 counts as a
  // movie under 1 but not under 0.
  uint32_t extension;
  uint16_t format;
  const char* filename;
  // When true, computedName and filePath stay empty, while originalName still takes the camera's
  // name.
  bool keepNames;
  bool video;
  const char* computed;  // "" when left empty
  const char* extensionText;
  image_format_t image;
};

// Runs each record through fillFromObjectInfo on a fresh photo, so no field can carry over from
// the case before.
TEST_F(WpdPhotoTest, AnObjectInfoRecordFillsThePhoto) {
  const InfoCase cases[] = {
      {"JPEG", 0, 0x3801, "IMG_0001.JPG", false, false, "IMG_0001.JPG", ".JPG", IMAGE_FORMAT_JPEG},
      {"Canon movie", 1, 0xB104, "MVI_0002.MOV", false, true, "MVI_0002.MOV", ".MOV", IMAGE_FORMAT_UNKNOWN},
      {"that format elsewhere", 0, 0xB104, "MVI_0002.MOV", false, false, "MVI_0002.MOV", ".MOV", IMAGE_FORMAT_UNKNOWN},
      {"MP4", 0, 0xB982, "CLIP.MP4", false, true, "CLIP.MP4", ".MP4", IMAGE_FORMAT_UNKNOWN},
      {"names kept", 0, 0x3801, "IMG_0003.JPG", true, false, "", ".JPG", IMAGE_FORMAT_JPEG},
      {"Canon raw", 1, 0xB103, "IMG_0004.CR2", false, false, "IMG_0004.CR2", ".CR2", IMAGE_FORMAT_RAW},
      {"unknown format, known extension", 0, 0x3000, "SCAN.TIF", false, false, "SCAN.TIF", ".TIF", IMAGE_FORMAT_TIFF},
      {"a path climbing out", 0, 0x3801, "../../../x.JPG", false, false, "x.JPG", ".JPG", IMAGE_FORMAT_JPEG},
  };
  for (const InfoCase& c : cases) {
    SCOPED_TRACE(c.name);
    mtpobjectinfo_t info;
    mtpobjectinfo_init(&info);
    info.extension = c.extension;
    info.handle = 7;
    info.format = c.format;
    info.num_bytes = 123456;
    info.width = 6000;
    info.height = 4000;
    string_assign_cstr(&info.filename, c.filename);
    // The last argument is in microseconds: 250000 becomes the .250 of the expected date text.
    date_set(&info.date_created, 2024, 1, 31, 23, 59, 58, 250000);
    // The three null arguments show that filling a photo from a record needs nothing passed in
    // here.
    WPDPhoto photo(nullptr, nullptr, nullptr);
    photo.fillFromObjectInfo(&info, c.keepNames);
    EXPECT_EQ(photo.handle(), 7u);
    EXPECT_EQ(photo.isVideo, c.video);
    EXPECT_STREQ(photo.computedName.text, c.computed);
    // At this stage filePath is the bare computed name, with no folder in front.
    EXPECT_STREQ(photo.filePath.text, c.computed);
    EXPECT_STREQ(photo.extension.text, c.extensionText);
    // The original name is the reduced one too: "../../../x.JPG" is remembered as "x.JPG". With
    // names kept, computed is empty and the camera's file name is expected instead.
    EXPECT_EQ(std::string(photo.originalName.text), std::string(c.computed[0] ? c.computed : c.filename));
    EXPECT_STREQ(photo.dateCaptured.text, "20240131 23:59:58.250");
    EXPECT_EQ(photo.fileSize, 123456);
    EXPECT_EQ(photo.width, 6000);
    // Format 0x3000 says nothing about the image, so for SCAN.TIF the type has to come from the
    // suffix.
    EXPECT_EQ(photo.format, c.image);
    mtpobjectinfo_free(&info);
  }
}

// Passing false asks for the camera's name to be used, but ".." has no usable base. Both names
// must then stay empty rather than hold the refused text, and the log has to say which name was
// turned down.
TEST_F(WpdPhotoTest, ACameraFileNameThatCannotBeUsedLeavesTheNamesToTheExpression) {
  mtpobjectinfo_t info;
  mtpobjectinfo_init(&info);
  string_assign_cstr(&info.filename, "..");
  WPDPhoto photo(nullptr, nullptr, nullptr);
  photo.fillFromObjectInfo(&info, false);
  EXPECT_EQ(photo.computedName.length, 0u);
  EXPECT_EQ(photo.originalName.length, 0u);
  EXPECT_STREQ(photo.dateCaptured.text, "00000000 00:00:00.000");  // no capture date
  EXPECT_NE(log.get().find("Camera file name not used for the photo: .."), std::string::npos);
  mtpobjectinfo_free(&info);
}

// A device object whose slots a test fills by hand.
struct Slots {
  // Created and destroyed together with the struct, so each test gets its own slots and needs no
  // cleanup call.
  mtpdevice_t device;
  Slots() { mtp_device_create(&device, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); }
  ~Slots() { mtp_device_destroy(&device); }
  mtpslot_t& slot(int32_t i) { return device.slots[i]; }
  // Replaces the slot's whole list, then touches desc_pair. Without that touch syncFromDevice
  // would have no sign that the list is new.
  void texts(int32_t i, std::initializer_list<const char*> list) {
    mtpslot_empty_texts(&slot(i));
    for (const char* t : list) stringlist_append(&slot(i).texts, strview_make(t));
    changecounter_touch(&slot(i).desc_pair);
  }
  // Touches value_pair only, so a changed value can be told apart from a changed list.
  void value(int32_t i, int32_t index, bool settable) {
    slot(i).index = index;
    slot(i).settable = settable;
    changecounter_touch(&slot(i).value_pair);
  }
};

// Drive mode and focus mode get lists of different length and different indexes, so swapping the
// two slots anywhere would show up in the checks. The later steps then change one thing at a time
// and watch which counter moves.
TEST_F(WpdPhotoTest, SettingsFollowTheSlotsWithDriveAndFocusModeCrossed) {
  WPDSettings settings;
  EXPECT_EQ(settings.slotOf(CAMERA_PROPERTY_DriveMode), MTP_SLOT_DRIVE_MODE);
  EXPECT_EQ(settings.slotOf(CAMERA_PROPERTY_FocusMode), MTP_SLOT_FOCUS_MODE);
  EXPECT_EQ(MTP_SLOT_DRIVE_MODE, 8);
  EXPECT_EQ(MTP_SLOT_FOCUS_MODE, 7);
  // Number 12 belongs to no setting with a slot, and the answer is None rather than some
  // neighbouring slot.
  EXPECT_EQ(settings.slotOf(12), CAMERA_PROPERTY_None);

  Slots s;
  s.texts(MTP_SLOT_DRIVE_MODE, {"Single", "Burst"});
  s.value(MTP_SLOT_DRIVE_MODE, 1, true);
  s.texts(MTP_SLOT_FOCUS_MODE, {"Manual", "Automatic", "Macro"});
  s.value(MTP_SLOT_FOCUS_MODE, 2, false);
  EXPECT_TRUE(settings.syncFromDevice(&s.device));
  // These are references, so they show the new state after every later sync; the snapshot taken
  // further down is a copy and stays put.
  const camerasetting_t& drive = settings.settings[CAMERA_PROPERTY_DriveMode];
  const camerasetting_t& focus = settings.settings[CAMERA_PROPERTY_FocusMode];
  EXPECT_EQ(drive.valueIndex, 1);
  EXPECT_TRUE(drive.isWriteable);
  EXPECT_EQ(focus.valueIndex, 2);
  EXPECT_FALSE(focus.isWriteable);
  ASSERT_EQ(settings.properties[CAMERA_PROPERTY_DriveMode].valueNames.count, 2u);
  EXPECT_STREQ(settings.properties[CAMERA_PROPERTY_DriveMode].valueNames.data[1].text, "Burst");
  ASSERT_EQ(settings.properties[CAMERA_PROPERTY_FocusMode].valueCodes.count, 3u);
  // The codes are simply positions in the list: the third entry, "Macro", has code 2.
  EXPECT_EQ(settings.properties[CAMERA_PROPERTY_FocusMode].valueCodes.data[2], 2);
  // The lookup ignores case, as the slot's text is "Macro".
  EXPECT_EQ(settings.findValue(CAMERA_PROPERTY_FocusMode, strview_make("macro")), 2);

  // Nothing moved: nothing counts.
  camerasetting_t before = drive;
  // No slot was touched since the last sync, so both counters must stand still.
  settings.syncFromDevice(&s.device);
  EXPECT_EQ(drive.valueChangeCount, before.valueChangeCount);
  EXPECT_EQ(drive.rangeChangeCount, before.rangeChangeCount);

  // A new list with the same value: only the range count moves.
  s.texts(MTP_SLOT_DRIVE_MODE, {"Single", "Burst", "Timer"});
  settings.syncFromDevice(&s.device);
  EXPECT_EQ(drive.rangeChangeCount, before.rangeChangeCount + 1);
  EXPECT_EQ(drive.valueChangeCount, before.valueChangeCount);
  // The index still points at "Burst", which kept its place in the longer list.
  EXPECT_EQ(drive.valueIndex, 1);
  EXPECT_EQ(settings.properties[CAMERA_PROPERTY_DriveMode].valueNames.count, 3u);

  // A new value with the same list: only the value count moves.
  s.value(MTP_SLOT_DRIVE_MODE, 2, true);
  settings.syncFromDevice(&s.device);
  EXPECT_EQ(drive.valueIndex, 2);
  // Both counts are measured against the same snapshot: the value count moves for the first time,
  // while the range count keeps the single step from the new list.
  EXPECT_EQ(drive.valueChangeCount, before.valueChangeCount + 1);
  EXPECT_EQ(drive.rangeChangeCount, before.rangeChangeCount + 1);
}

}  // namespace
