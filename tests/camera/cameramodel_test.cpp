/*
 * Checks the camera data underneath the request handlers: records, setting lists, devices, photos,
 * message fields and the table of stored names. Ownership is tested by counting references:
 * id_of() obtains an id for a text, refs_of() reads its count, and a test compares that with a
 * count it took earlier. Devices come from StubDriver and StubDevice, so no camera is needed.
 * Records are filled, copied or sent through a MessageBuilder and then read back, with wrong
 * types, sizes and indexes tried as well. Outputs are often given a marker value first, to show
 * that a refused read leaves them alone.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "camera_fixture.h"
#include "vekt/camera/cameramessage.h"
#include "vekt/camera/cameramodel.h"
#include "vekt/camera/cameraprocessor.h"
#include "vekt/core/hashtable.h"
#include "vekt/core/string.h"

using namespace vekt;
using camera_test::id_of;
using camera_test::refs_of;
using camera_test::StubDevice;
using camera_test::StubDriver;

namespace {

// Adds nothing to CameraTest; the name is what groups these tests in the results.
class CameraModel : public camera_test::CameraTest {};

}  // namespace

// ---- records

TEST_F(CameraModel, EmptyRecordsHoldTheDocumentedValues) {
  // Some fields are given other values first, so camera_init() has to overwrite them: the number
  // goes from 7 to -1 and the liveview rate from 3 to 20.
  camera_t camera;
  camera.number = 7;
  camera.liveviewFPS = 3;
  camera_init(&camera);
  EXPECT_EQ(camera.number, -1);
  EXPECT_EQ(camera.index, 0);
  EXPECT_FLOAT_EQ(camera.batteryLevel, -1.0f);
  EXPECT_EQ(camera.liveviewFPS, 20);
  EXPECT_EQ(camera.videoFPS, 20);
  EXPECT_EQ(camera.batchNum, 1);
  EXPECT_EQ(camera.photosPerBatch, 1);
  EXPECT_EQ(camera.name.length, 0u);
  // A default key and the key of an empty record must agree, so the defaults of the two types have
  // to be changed together.
  EXPECT_TRUE(camerakey_equal(camera_key(&camera), camerakey_t{}));

  photo_t photo;
  photo.format = IMAGE_FORMAT_JPEG;
  photo_init(&photo);
  EXPECT_EQ(photo.index, -1);
  EXPECT_EQ(photo.cameraNumber, -1);
  EXPECT_TRUE(photo.isFilenameValid);
  EXPECT_EQ(photo.format, IMAGE_FORMAT_UNKNOWN);
  // The number itself is fixed here, so a format inserted before IMAGE_FORMAT_UNKNOWN fails this
  // line.
  EXPECT_EQ((int)photo.format, 5);
  EXPECT_EQ(photo.sequenceNum, -1);
  EXPECT_EQ(photo.batchNum, -1);
}

// The key travels as the record's leading words: {int32, 4 bytes, int64}.
TEST_F(CameraModel, CameraKeyIsTheLeadingSixteenBytesOfTheRecord) {
  camera_t camera;
  camera.number = 3;
  camera.index = 9;
  camerakey_t key;
  // Copies raw bytes instead of calling camera_key(), so moving number or index, or putting a
  // field in front of them, is noticed here.
  std::memcpy(static_cast<void*>(&key), static_cast<const void*>(&camera), sizeof key);
  EXPECT_EQ(key.number, 3);
  EXPECT_EQ(key.index, 9);
}

// Follows the reference counts through copying, copying again and clearing. Each record holds its
// own reference to an id, and camera_clear() or photo_clear() gives it back.
TEST_F(CameraModel, CopiesHoldTheirOwnReferencesAndReleaseTheOldOnes) {
  camera_t source;
  source.name = id_of("Studio left");
  source.serialNumber = id_of("0042");
  source.number = 4;
  // Taken while source already holds the name, so this count includes it: one copy must give
  // name_refs + 1, and clearing that copy must return to name_refs.
  int32_t name_refs = refs_of("Studio left");

  camera_t copy;
  copy.model = id_of("old model");
  int32_t old_refs = refs_of("old model");
  // The destination comes first. Its old model is released even though source has no model to put
  // there, which leaves the field empty.
  camera_copy(&copy, &source);
  EXPECT_EQ(copy.number, 4);
  EXPECT_STREQ(copy.name.text, "Studio left");
  EXPECT_EQ(refs_of("Studio left"), name_refs + 1);
  EXPECT_EQ(refs_of("old model"), old_refs - 1) << "the destination's old id is released";
  EXPECT_EQ(copy.model.length, 0u);

  // Copying onto itself or onto a record sharing the ids keeps them alive.
  camera_copy(&copy, &copy);
  // The copy already holds this name, so one reference is gained and one given up, and the count
  // stays at name_refs + 1.
  camera_copy(&copy, &source);
  EXPECT_EQ(refs_of("Studio left"), name_refs + 1);
  EXPECT_STREQ(copy.name.text, "Studio left");

  camera_clear(&copy);
  EXPECT_EQ(refs_of("Studio left"), name_refs);
  EXPECT_EQ(copy.name.length, 0u);
  camera_clear(&source);

  photo_t photo;
  photo.sha1 = id_of("da39a3ee5e6b4b0d3255bfef95601890afd80709");
  photo.computedName = id_of("ORB_1.jpg");
  photo_t photo_copy_;
  photo_copy(&photo_copy_, &photo);
  // Both ids have been through the same steps, so their counts match only if photo_copy() treats
  // the two fields alike.
  EXPECT_EQ(refs_of("ORB_1.jpg"), refs_of("da39a3ee5e6b4b0d3255bfef95601890afd80709"));
  // Clearing the original must not take the text away from the copy, which has its own reference.
  photo_clear(&photo);
  EXPECT_STREQ(photo_copy_.computedName.text, "ORB_1.jpg");
  photo_clear(&photo_copy_);
}

TEST_F(CameraModel, PropertyNamesAreExactAndCaseSensitive) {
  // The position of a name is its property number, and the loop runs up to CAMERA_PROPERTY_Count.
  // A new property therefore needs its name here, in the same place.
  const char* names[] = {"Aperture",     "ShutterSpeed", "Iso",       "Exposure",     "Quality", "ProgramMode",
                         "MeteringMode", "DriveMode",    "FocusMode", "WhiteBalance", "Storage", "MirrorLockup"};
  for (int32_t i = 0; i < CAMERA_PROPERTY_Count; ++i) {
    EXPECT_EQ(camera_property_from_name(strview_make(names[i])), i) << names[i];
    EXPECT_STREQ(camera_property_name(i).text, names[i]);
  }
  // "ISO" differs from "Iso" in case alone and "Storage " by a trailing space: names are neither
  // folded nor trimmed.
  for (const char* other : {"ISO", "aperture", "Storage ", "", "None"})
    EXPECT_EQ(camera_property_from_name(strview_make(other)), CAMERA_PROPERTY_None) << '"' << other << '"';
  // Numbers outside the list, above or below, give an empty id instead of reading beyond the
  // names.
  EXPECT_EQ(camera_property_name(13).length, 0u);
  EXPECT_EQ(camera_property_name(-1).length, 0u);
}

// ---- settings

TEST_F(CameraModel, FindValueIgnoresAsciiCaseOnly) {
  // findValue() returns a position in the list, not the driver's code. "Disk" is added with codes
  // 2 and 3 at positions 1 and 2, and the first match wins, so the answer is 1.
  CameraSettings settings;
  ASSERT_TRUE(settings.addValue(CAMERA_PROPERTY_Storage, 1, strview_make("Card")));
  ASSERT_TRUE(settings.addValue(CAMERA_PROPERTY_Storage, 2, strview_make("Disk")));
  ASSERT_TRUE(settings.addValue(CAMERA_PROPERTY_Storage, 3, strview_make("Disk")));
  ASSERT_TRUE(settings.addValue(CAMERA_PROPERTY_ShutterSpeed, 0x60, strview_make("1/125")));
  // "Dis" gives -1 because the whole name must match, not just its beginning. A property type
  // outside the list also gives -1.
  struct Case {
    int32_t type;
    const char* name;
    int32_t expected;
  } cases[] = {
      {CAMERA_PROPERTY_Storage, "Disk", 1},  {CAMERA_PROPERTY_Storage, "disk", 1},
      {CAMERA_PROPERTY_Storage, "CARD", 0},  {CAMERA_PROPERTY_Storage, "Dis", -1},
      {CAMERA_PROPERTY_Storage, "", -1},     {CAMERA_PROPERTY_ShutterSpeed, "1/125", 0},
      {CAMERA_PROPERTY_Aperture, "Disk", -1},  // an empty list
      {CAMERA_PROPERTY_None, "Disk", -1},      {-1, "Disk", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(settings.findValue(c.type, strview_make(c.name)), c.expected) << c.name;
  // The second "Disk" is stored as an entry of its own, so codes and names keep the same
  // positions.
  EXPECT_EQ(settings.properties[CAMERA_PROPERTY_Storage].valueCodes.count, 3u);
  EXPECT_EQ(settings.properties[CAMERA_PROPERTY_Storage].valueCodes.data[2], 3);
  EXPECT_FALSE(settings.addValue(CAMERA_PROPERTY_None, 0, strview_make("x")));
}

TEST_F(CameraModel, ClearReleasesNamesKeepsStorageAndForcesTheNextBroadcast) {
  // Counts are compared with this one, so references held elsewhere do not matter.
  int32_t before = refs_of("1/250");
  uint64_t capacity;
  {
    CameraSettings settings;
    // -1 stands for nothing sent yet. It differs from any change count of zero or more, so the
    // first broadcast is not skipped as unchanged.
    EXPECT_EQ(settings.lastSent[0].valueChangeCount, -1);
    EXPECT_EQ(settings.properties[CAMERA_PROPERTY_Iso].valueNames.capacity, 4u);
    // Six names do not fit the first capacity of 4, so the list has to grow. Every entry holds its
    // own reference, even to the same text.
    for (int i = 0; i < 6; ++i) settings.addValue(CAMERA_PROPERTY_ShutterSpeed, i, strview_make("1/250"));
    EXPECT_EQ(refs_of("1/250"), before + 6);
    settings.settings[CAMERA_PROPERTY_ShutterSpeed].valueIndex = 5;
    // Pretends that a broadcast has been made, so the -1 values expected after clear() must have
    // been written by it.
    settings.lastSent[CAMERA_PROPERTY_ShutterSpeed] = camerasettingsent_t{3, 4};
    capacity = settings.properties[CAMERA_PROPERTY_ShutterSpeed].valueNames.capacity;

    // Clearing gives back the six references and sets the counts to 0 but keeps the grown storage
    // for the next list.
    settings.clear();
    EXPECT_EQ(refs_of("1/250"), before);
    const camerapropertyentry_t& entry = settings.properties[CAMERA_PROPERTY_ShutterSpeed];
    EXPECT_EQ(entry.valueNames.count, 0u);
    EXPECT_EQ(entry.valueCodes.count, 0u);
    EXPECT_EQ(entry.valueNames.capacity, capacity);
    EXPECT_EQ(settings.settings[CAMERA_PROPERTY_ShutterSpeed].valueIndex, 0);
    EXPECT_EQ(settings.lastSent[CAMERA_PROPERTY_ShutterSpeed].valueChangeCount, -1);
    EXPECT_EQ(settings.lastSent[CAMERA_PROPERTY_ShutterSpeed].rangeChangeCount, -1);

    // Leaves one entry behind, so the end of this block shows the destructor releasing a name that
    // clear() never saw.
    settings.addValue(CAMERA_PROPERTY_ShutterSpeed, 1, strview_make("1/250"));
  }
  EXPECT_EQ(refs_of("1/250"), before) << "the destructor releases what is left";
}

// ---- devices

TEST_F(CameraModel, DeviceStartsEmptyWithTheDriversNameAsMake) {
  // A new device takes its make from the driver's name and creates its settings, which point back
  // to it.
  StubDriver driver;
  StubDevice device(&driver);
  EXPECT_STREQ(device.make.text, "Stub");
  EXPECT_TRUE(stringid_equal(device.make, driver.name));
  EXPECT_EQ(device.number, -1);
  EXPECT_EQ(device.driver, &driver);
  ASSERT_NE(device.settings, nullptr);
  EXPECT_EQ(device.settings->device, &device);
  EXPECT_EQ(device.pendingRequest, nullptr);
  EXPECT_EQ(device.liveviewBuffer.length, 0u);
}

// Two devices are the same camera when make, model and serial agree. The port is compared only if
// neither has a serial: with serial 123 a move from usb:1 to usb:2 changes nothing, without one it
// makes another camera.
TEST_F(CameraModel, IdentityUsesTheIdsAndThePortWhenThereIsNoSerial) {
  StubDriver driver;
  struct Side {
    const char* model;
    const char* serial;
    const char* path;
  };
  struct Case {
    Side a, b;
    bool same;
  } cases[] = {
      {{"EOS 5D", "123", "usb:1"}, {"EOS 5D", "123", "usb:1"}, true},
      {{"EOS 5D", "123", "usb:1"}, {"EOS 5D", "123", "usb:2"}, true},  // moved to another port
      {{"EOS 5D", "123", "usb:1"}, {"EOS 5D", "124", "usb:1"}, false},
      {{"EOS 5D", "123", "usb:1"}, {"EOS 6D", "123", "usb:1"}, false},
      {{"EOS 5D", "", "usb:1"}, {"EOS 5D", "", "usb:1"}, true},
      {{"EOS 5D", "", "usb:1"}, {"EOS 5D", "", "usb:2"}, false},  // two identical cameras without serials
      {{"EOS 5D", "", ""}, {"EOS 5D", "", ""}, true},            // a driver that gives no port
      {{"EOS 5D", "", "usb:1"}, {"EOS 5D", "123", "usb:1"}, false},
  };
  for (const Case& c : cases) {
    // Both devices use one driver, so their makes are equal and only model, serial and port
    // decide.
    StubDevice a(&driver), b(&driver);
    a.identify(c.a.model, c.a.serial, c.a.path);
    b.identify(c.b.model, c.b.serial, c.b.path);
    SCOPED_TRACE(std::string(c.a.model) + "/" + c.a.serial + "/" + c.a.path + " vs " + c.b.model + "/" +
                 c.b.serial + "/" + c.b.path);
    // Asked both ways round, as the answer must not depend on which device does the comparing.
    EXPECT_EQ(a.isSameCamera(&b), c.same);
    EXPECT_EQ(b.isSameCamera(&a), c.same);
  }
  StubDevice lone(&driver);
  EXPECT_FALSE(lone.isSameCamera(nullptr));
}

TEST_F(CameraModel, OtherDriversMakeIsAnotherCamera) {
  StubDriver one;
  class OtherDriver : public StubDriver {};
  OtherDriver other;
  // The name has to be set before the devices are made, because a device takes its make from the
  // driver when it is constructed.
  stringid_create(&other.name, strview_make("Other"));
  StubDevice a(&one), b(&other);
  // Model, serial and port are identical, so the make alone tells the two apart.
  a.identify("X", "1", "p");
  b.identify("X", "1", "p");
  EXPECT_FALSE(a.isSameCamera(&b));
}

TEST_F(CameraModel, LiveviewRatesStayWithinTheirLimits) {
  StubDriver driver;
  // A rate above its limit is lowered to that limit, and a negative one is ignored. INT32_MIN thus
  // leaves the liveview rate at its default of 20, while INT32_MAX becomes CAMERA_VIDEO_FPS_MAX.
  struct Case {
    int32_t liveview, video;
    int32_t expected_liveview, expected_video;
  } cases[] = {
      {-1, 30, 20, 30},  // a negative rate leaves it as it is
      {25, -1, 25, 20},
      {0, 0, 0, 0},  // 0 is kept: it stops the fetches
      {0, -1, 0, 20},
      {1, 1, 1, 1},
      {100000, 100000, CAMERA_LIVEVIEW_FPS_MAX, CAMERA_VIDEO_FPS_MAX},
      {INT32_MIN, INT32_MAX, 20, CAMERA_VIDEO_FPS_MAX},
  };
  for (const Case& c : cases) {
    // A new device for each case, so an ignored rate shows up as the default 20 and not as the
    // value of the case before.
    StubDevice device(&driver);
    // Without a processor nothing is broadcast; without a request nothing completes.
    device.liveviewFPS(nullptr, c.liveview, c.video);
    // The qualified name reaches the field of the record, because the device's method
    // liveviewFPS() hides it.
    EXPECT_EQ(device.camera_t::liveviewFPS, c.expected_liveview) << c.liveview;
    EXPECT_EQ(device.videoFPS, c.expected_video) << c.video;
  }
}

TEST_F(CameraModel, DestroyedDeviceReleasesItsIds) {
  StubDriver driver;
  // Both counts are taken before the device exists, and its destructor must bring them back to
  // exactly these values.
  int32_t before = refs_of("R5");
  int32_t path_before = refs_of("usb:9");
  {
    StubDevice device(&driver);
    device.identify("R5", "77", "usb:9");
    buffer_assign(&device.liveviewBuffer, "jpeg", 4);
    EXPECT_EQ(refs_of("R5"), before + 1);
  }
  EXPECT_EQ(refs_of("R5"), before);
  EXPECT_EQ(refs_of("usb:9"), path_before);
}

// ---- photos

TEST_F(CameraModel, PhotoWithoutRequestIsManualAndNamesItsCamera) {
  StubDriver driver;
  StubDevice device(&driver);
  device.number = 2;
  device.index = 1;
  // A null request means that nobody asked for the photo through a message, so its requester
  // becomes "manual". The camera number and index are copied from the device.
  CameraPhoto photo(&device, nullptr);
  EXPECT_EQ(photo.index, -1);
  EXPECT_EQ(photo.cameraNumber, 2);
  EXPECT_EQ(photo.cameraIndex, 1);
  EXPECT_STREQ(photo.requester.text, "manual");
  // The usual text form of a UUID: 32 hexadecimal digits and 4 hyphens.
  EXPECT_EQ(photo.uuid.length, 36u);
  EXPECT_TRUE(photo.isFilenameValid);
  EXPECT_EQ(photo.format, IMAGE_FORMAT_UNKNOWN);
  EXPECT_EQ(photo.device, &device);
  EXPECT_EQ(photo.driver, &driver);
  EXPECT_FALSE(photo.isCameraGone());

  CameraPhoto second(&device, nullptr);
  EXPECT_FALSE(stringid_equal(photo.uuid, second.uuid)) << "every photo gets its own UUID";
}

// A photo outlives the device that took it: it forgets the device and can no
// longer be fetched, but keeps everything it knows.
TEST_F(CameraModel, PhotoDetachedFromItsDeviceSaysItsCameraIsGone) {
  StubDriver driver;
  // Declared outside the block so that the photo lives on when the device is destroyed at its end.
  CameraPhoto* photo;
  {
    StubDevice device(&driver);
    device.number = 5;
    photo = new CameraPhoto(&device, nullptr);
    photo->computedName = id_of("ORB_7.jpg");
    // Must come before the device goes, or the photo would keep pointers to a destroyed object.
    photo->detachDevice();
  }
  EXPECT_TRUE(photo->isCameraGone());
  EXPECT_EQ(photo->device, nullptr);
  EXPECT_EQ(photo->driver, nullptr);
  EXPECT_TRUE(photo->isOrphaned);
  EXPECT_EQ(photo->cameraNumber, 5) << "the key stays; camera numbers are never reused";
  EXPECT_STREQ(photo->computedName.text, "ORB_7.jpg");
  // Counted while the photo is still alive, so deleting it must lower the count by one.
  int32_t before = refs_of("ORB_7.jpg");
  delete photo;
  EXPECT_EQ(refs_of("ORB_7.jpg"), before - 1);
}

// ---- records in messages

TEST_F(CameraModel, RecordsCrossMessagesWholeAndOnlyUnderTheirOwnSize) {
  // Puts four kinds of record into one message and reads them back, then asks for a camera where
  // there is none.
  MessageBuilder builder;
  ASSERT_TRUE(builder.allocate(4096));
  camera_t camera;
  camera.number = 3;
  camera.index = 2;
  camera.name = id_of("Left");
  camera.sensorRegionTop = 0.25f;
  photo_t photo;
  photo.index = 11;
  photo.fileSize = 1234567;
  // The first value is the valueIndex and the last the rangeChangeCount, which are read back below
  // as 4 and 2.
  camerasetting_t setting{4, true, 9, 2};
  ASSERT_TRUE(builder.begin());
  ASSERT_TRUE(message_add_camera(&builder, 4, camera));
  ASSERT_TRUE(message_add_photo(&builder, 6, photo));
  ASSERT_TRUE(message_add_setting(&builder, 9, setting));
  ASSERT_TRUE(message_add_camera_key(&builder, 5, camera_key(&camera)));
  Message m = builder.finish();

  camera_t got_camera;
  photo_t got_photo;
  camerasetting_t got_setting;
  camerakey_t got_key;
  ASSERT_TRUE(message_get_camera(m, 4, &got_camera));
  EXPECT_EQ(got_camera.number, 3);
  EXPECT_STREQ(got_camera.name.text, "Left");
  EXPECT_FLOAT_EQ(got_camera.sensorRegionTop, 0.25f);
  ASSERT_TRUE(message_get_photo(m, 6, &got_photo));
  EXPECT_EQ(got_photo.fileSize, 1234567);
  ASSERT_TRUE(message_get_setting(m, 9, &got_setting));
  EXPECT_EQ(got_setting.valueIndex, 4);
  EXPECT_EQ(got_setting.rangeChangeCount, 2);
  ASSERT_TRUE(message_get_camera_key(m, 5, &got_key));
  EXPECT_TRUE(camerakey_equal(got_key, camera_key(&camera)));

  camera_t untouched;
  // 99 is a marker: field 6 holds a photo, field 5 a key and field 40 nothing, and none of these
  // reads may change the record.
  untouched.number = 99;
  EXPECT_FALSE(message_get_camera(m, 6, &untouched)) << "a photo field is no camera";
  EXPECT_FALSE(message_get_camera(m, 5, &untouched));
  EXPECT_FALSE(message_get_camera(m, 40, &untouched));
  EXPECT_EQ(untouched.number, 99);
  camera_clear(&camera);
}

TEST_F(CameraModel, FieldReadersCheckTypeSizeAndBounds) {
  MessageBuilder builder;
  ASSERT_TRUE(builder.allocate(1024));
  ASSERT_TRUE(builder.begin());
  // The ids are neither in order nor without gaps, so the readers must look a field up by its id
  // and not by its position.
  builder.addInt(0, 26);
  builder.addBool(2, true);
  builder.addFloat(28, 1.5f);
  builder.addString(3, "Taking photo...");
  builder.addPhotoIndex(7, 12);
  builder.addString(12, "");
  Message m = builder.finish();

  int32_t i = -5;
  bool b = false;
  float f = 0;
  const char* s = nullptr;
  EXPECT_TRUE(message_get_int(m, 0, &i));
  EXPECT_EQ(i, 26);
  EXPECT_TRUE(message_get_bool(m, 2, &b));
  EXPECT_TRUE(b);
  EXPECT_TRUE(message_get_float(m, 28, &f));
  EXPECT_FLOAT_EQ(f, 1.5f);
  EXPECT_TRUE(message_get_string(m, 3, &s));
  EXPECT_STREQ(s, "Taking photo...");
  // An empty text is still present: the reader succeeds and gives "" instead of reporting a
  // missing field.
  EXPECT_TRUE(message_get_string(m, 12, &s));
  EXPECT_STREQ(s, "");
  EXPECT_TRUE(message_get_index(m, 7, &i));
  EXPECT_EQ(i, 12);

  // A field of another type counts as absent and leaves the output alone.
  i = -5;
  // Photo indexes have a type of their own, so an int reader refuses field 7 and an index reader
  // refuses field 0, although both hold whole numbers.
  EXPECT_FALSE(message_get_int(m, 2, &i));
  EXPECT_FALSE(message_get_int(m, 7, &i));
  EXPECT_FALSE(message_get_index(m, 0, &i));
  EXPECT_EQ(i, -5);
  EXPECT_FALSE(message_get_bool(m, 0, &b));
  EXPECT_FALSE(message_get_string(m, 0, &s));
  EXPECT_FALSE(message_get_int(Message{}, 0, &i));

  // A text without its NUL, and a count reaching past the block.
  MessageField* text_field = nullptr;
  // findField() hands out a const pointer. The cast lets the test damage the finished message in
  // place.
  ASSERT_TRUE(m.findField(3, const_cast<const MessageField**>(&text_field)));
  // The count includes the closing NUL: "Taking photo..." has 15 characters and a count of 16, so
  // this overwrites byte 15. A reader that accepted the field would return a text without an end.
  static_cast<char*>(text_field->payload())[text_field->count - 1] = '!';
  EXPECT_FALSE(message_get_string(m, 3, &s));
  MessageField* index_field = nullptr;
  ASSERT_TRUE(m.findField(7, const_cast<const MessageField**>(&index_field)));
  // A million elements of 4 bytes would need 4,000,000 bytes, far more than the 1024 allocated, so
  // the reader has to check the count against the block.
  index_field->count = 1000000;
  const void* elements = nullptr;
  uint32_t count = 0;
  EXPECT_FALSE(message_get_array(m, 7, 4, &elements, &count));
  // With the true count back the same read succeeds, which shows that the count alone caused the
  // refusal.
  index_field->count = 1;
  EXPECT_TRUE(message_get_array(m, 7, 4, &elements, &count));
  EXPECT_EQ(count, 1u);
}

// ---- stored camera names

namespace {
// A serial id whose text pointer is made up: the table compares and hashes
// the pointer only, so two such ids can share their low 32 bits.
stringid_t fake_serial(uintptr_t address) {
  stringid_t id;
  // This address is never read, so such an id must not be printed, compared as text or released.
  id.text = reinterpret_cast<const char*>(address);
  id.length = 8;
  return id;
}
}  // namespace

TEST_F(CameraModel, StoredNamesOfSerialsSharingTheirLow32BitsStayApart) {
  hashtable_t table;
  ASSERT_TRUE(hashtable_init_x64(&table, 100));
  storedname_t first{}, second{};
  // Cut to 32 bits, 0x100000040 and 0x200000040 both become 0x40. The two serials get the same key
  // although their pointers differ.
  first.serial = fake_serial(0x100000040ull);
  second.serial = fake_serial(0x200000040ull);  // the same 32-bit key
  // Makes sure that the keys really collide; if they were formed another way, the rest of the test
  // would prove nothing.
  ASSERT_EQ(hashtable_key_of(first.serial.text), hashtable_key_of(second.serial.text));
  string_init(&first.name);
  string_init(&second.name);
  string_assign_cstr(&first.name, "Front");
  string_assign_cstr(&second.name, "Back");
  ASSERT_TRUE(hashtable_insert_cameraname(&table, &first));
  EXPECT_TRUE(hashtable_insert_cameraname(&table, &second)) << "another serial is not refused";
  // Finding the key is not enough here: the lookup must compare the full pointer to return the
  // name of the right serial.
  auto* found_first = static_cast<storedname_t*>(hashtable_find_cameraname(&table, first.serial));
  auto* found_second = static_cast<storedname_t*>(hashtable_find_cameraname(&table, second.serial));
  ASSERT_NE(found_first, nullptr);
  ASSERT_NE(found_second, nullptr);
  EXPECT_STREQ(found_first->name.text, "Front");
  EXPECT_STREQ(found_second->name.text, "Back");
  // A third serial with the same low 32 bits was never inserted, so the lookup must give null and
  // not one of the two neighbours.
  EXPECT_EQ(hashtable_find_cameraname(&table, fake_serial(0x300000040ull)), nullptr);
  // The names were assigned by this test, which frees them itself before it frees the table.
  string_free(&first.name);
  string_free(&second.name);
  hashtable_free(&table);
}
