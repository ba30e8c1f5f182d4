// Portable-device cameras that are not the simulator: a PTP camera of the
// test's own making (ptp_responder.h) through the camera processor and its
// WPD driver, for what real bodies report and the simulator does not:
// object sizes beyond a photo's, folders, long value lists.

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "ptp_responder.h"
#include "vekt/camera/mtp/mtpgeneric.h"
#include "wpd_camera_fixture.h"

using namespace vekt;
using namespace wpd_camera_test;
using mtp_test::AttachedResponder;
using mtp_test::PtpResponder;

namespace {

// Drives a hand-built PTP camera through the camera processor and checks what reaches the surface,
// the settings and the log. A test fills in the responder's identity, operations and properties
// first and then attaches it, so that startProcessor() and connectAll() find the finished camera.
// Photos are added or settings changed only after connecting, and cycleUntil() waits for the
// result to show. The folder test leaves the processor out and asks the WPD device directly.
class WpdResponder : public WpdCameraTest {
 protected:
  // A body that reports its new objects through Nikon_GetEvent: its photos
  // come from their ObjectInfo (not from a WPD event).
  static void asNikon(PtpResponder* r) {
    r->manufacturer = "Nikon Corporation";
    r->model = "D750";
    r->operations.push_back(0x90C7);
    r->operations.push_back(0x90C8);
  }

  // The ten bytes open and close with JPEG's start and end markers; there is no picture between
  // them. Format and parent keep the responder's defaults, so a test overrides them for a raw file
  // or a file in a folder.
  static PtpResponder::object_t jpeg(const std::string& name) {
    PtpResponder::object_t o;
    o.name = name;
    o.data = {0xFF, 0xD8, 0xFF, 0xE0, 'j', 'p', 'e', 'g', 0xFF, 0xD9};
    return o;
  }
};

TEST_F(WpdResponder, ObjectSizesBeyondWhatAPhotoHoldsAreKeptToItsLargest) {
  AttachedResponder r;
  asNikon(r.camera.get());
  ASSERT_TRUE(r.attach(0x04B0));
  startProcessor();
  connectAll();
  PtpResponder::object_t o = jpeg("DSC_0001.JPG");
  // Neither value fits in an int32_t: a plain cast would give -1 for the width and INT32_MIN for
  // the height. The height is the smallest value that overflows, one above INT32_MAX, so both ends
  // of the range are tried.
  o.width = 0xFFFFFFFFu;
  o.height = 0x80000000u;
  r.camera->add_object(o);
  ASSERT_TRUE(cycleUntil([&] { return surface->photoCount() == 1; })) << log.get();
  EXPECT_EQ(surface->photoAt(0)->width, INT32_MAX);
  EXPECT_EQ(surface->photoAt(0)->height, INT32_MAX);
}

TEST_F(WpdResponder, AVendorPhotoWhoseCameraNameCannotBeUsedKeepsItsFormatsExtension) {
  AttachedResponder r;
  asNikon(r.camera.get());
  ASSERT_TRUE(r.attach(0x04B0));
  startProcessor();
  connectAll();
  // The name ends in its separator, so nothing is left after it to serve as a file name or
  // extension. The .JPG expected below therefore has to come from the object's format.
  r.camera->add_object(jpeg("DCIM/"));
  ASSERT_TRUE(cycleUntil([&] { return surface->photoCount() == 1 && surface->photoAt(0)->isDownloaded; }))
      << log.get();
  EXPECT_STREQ(surface->photoAt(0)->extension.text, ".JPG");
  EXPECT_STREQ(surface->photoAt(0)->computedName.text, "ORB_00_001.JPG");
}

TEST_F(WpdResponder, AJpegChoiceDownloadsTheJpegsOfABodyWhoseRecordingMediaIsUnknown) {
  AttachedResponder r;
  asNikon(r.camera.get());  // no Nikon_RecordingMedia: the storage choice is done by downloading
  ASSERT_TRUE(r.attach(0x04B0));
  storage = "JPEG";
  startProcessor();
  connectAll();
  // Only the name and the format set this object apart from the JPEG; its bytes are the same.
  PtpResponder::object_t raw = jpeg("DSC_0001.NEF");
  raw.format = 0x3000;
  r.camera->add_object(raw);
  r.camera->add_object(jpeg("DSC_0001.JPG"));
  // The raw file was added first and so sits at index 0. Waiting for the JPEG at index 1 to finish
  // gives the raw file its turn before its flag is checked.
  ASSERT_TRUE(cycleUntil([&] { return surface->photoCount() == 2 && surface->photoAt(1)->isDownloaded; }))
      << log.get();
  EXPECT_FALSE(surface->photoAt(0)->isDownloaded);
  // One GetObject in all: the raw file was never fetched, rather than fetched and then dropped.
  EXPECT_EQ(r.camera->received(0x1009), 1u);
}

TEST_F(WpdResponder, ThousandsOfSizesAndCompressionsMakeABoundedQualityList) {
  AttachedResponder r;
  PtpResponder::property_t sizes, compressions;
  sizes.type = compressions.type = 0xFFFF;  // STR
  // The sizes run from 8000x4000 down to 7001x4000. Uncut, the 1000 sizes and 500 compressions
  // would pair up to 500000 choices; with 64 of each kept there are at most 4096.
  for (int i = 0; i < 1000; ++i) sizes.values.push_back(PtpResponder::text_value(std::to_string(8000 - i) + "x4000"));
  for (int i = 0; i < 500; ++i) compressions.values.push_back(PtpResponder::text_value("JPEG q" + std::to_string(i)));
  sizes.current = sizes.values[0];
  compressions.current = compressions.values[0];
  r.camera->properties[0x5003] = sizes;
  r.camera->properties[0x5004] = compressions;
  ASSERT_TRUE(r.attach());
  startProcessor();
  connectAll();
  const camerapropertyentry_t& quality = camera(0)->settings->properties[CAMERA_PROPERTY_Quality];
  EXPECT_GT(quality.valueNames.count, 0u);
  EXPECT_LE(quality.valueNames.count, kMtpQualityMostSizes * kMtpQualityMostCompressions);
  EXPECT_TRUE(log.contains("Quality choices of camera R0001 cut: 64 of 1000 image sizes and 64 of 500 compressions kept"))
      << log.get().substr(0, 4000);
  // The camera's current choice is the largest size at its first compression.
  const camerasetting_t& now = camera(0)->settings->settings[CAMERA_PROPERTY_Quality];
  // A negative index would read outside the value names below, so the test stops here.
  ASSERT_GE(now.valueIndex, 0);
  EXPECT_STREQ(quality.valueNames.data[now.valueIndex].text, "JPEG q0 Large");
}

TEST_F(WpdResponder, ASettingChangedOnABodyThatSendsNoEventIsReadByThePollAndShown) {
  AttachedResponder r;
  PtpResponder::property_t iso;
  for (uint16_t v : {100, 200, 400, 800}) iso.values.push_back(PtpResponder::u16_value(v));
  iso.current = iso.values[0];
  r.camera->properties[0x500F] = iso;
  ASSERT_TRUE(r.attach());
  startProcessor();
  connectAll();
  const CameraSettings* s = camera(0)->settings;
  // The body starts at 100, so the index of 400 differs from the one first shown and the wait
  // below cannot succeed before the change is read.
  int32_t want = s->findValue(CAMERA_PROPERTY_Iso, strview_make("400"));
  ASSERT_GE(want, 0);
  r.camera->set_quietly(0x500F, PtpResponder::u16_value(400));
  ASSERT_TRUE(cycleUntil([&] { return s->settings[CAMERA_PROPERTY_Iso].valueIndex == want; })) << log.get();
}

TEST_F(WpdResponder, APropertyDescriptionWhoseTypeDisagreesWithItsBytesIsLogged) {
  // As a Canon EOS 60D describes its battery level: UINT8, with a list of
  // 16-bit values, so five of its twenty bytes are left over.
  AttachedResponder r;
  PtpResponder::property_t battery;
  battery.type = 0x0002;
  battery.settable = false;
  // One byte, 50, which matches the declared type and precedes the list, so it is read correctly
  // and becomes the level 0.5.
  battery.current = {0x32};
  // The fields before the list take ten bytes: code 2, type 2, access 1, default 1, current 1,
  // form 1, count 2. The five values add ten more, but read as UINT8 they use up only five, which
  // leaves 5 of 20.
  for (uint16_t v : {100, 75, 50, 25, 0}) battery.values.push_back(PtpResponder::u16_value(v));
  r.camera->properties[0x5001] = battery;
  ASSERT_TRUE(r.attach());
  startProcessor();
  connectAll();
  EXPECT_TRUE(log.contains("MTP propertyinfo of BatteryLevel (UINT8) leaves 5 of its 20 bytes unread")) << log.get();
  // What was read still stands: the level the description gives.
  EXPECT_FLOAT_EQ(0.5f, camera(0)->batteryLevel);
}

TEST_F(WpdResponder, ACanonBodyWhoseUsbNameIsItsMakersRangeIsFoundAndNamedByItsModel) {
  // Real EOS bodies: the USB product string is the same on all of them, and
  // they capture with Canon's remote release, listing no InitiateCapture.
  struct Case {
    const char* model;
  } cases[] = {{"Canon EOS 80D"}, {"Canon PowerShot G7 X"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    stopProcessorAndSurface();
    AttachedResponder r;
    r.camera->manufacturer = "Canon Inc.";
    r.camera->model = c.model;
    r.camera->extension_id = 6;
    // Replaces the responder's default list instead of adding to it, so that 0x100E,
    // InitiateCapture, is really absent.
    r.camera->operations = {0x1001, 0x1002, 0x1003, 0x1004, 0x1005, 0x1007, 0x1008, 0x1009,
                            0x100B, 0x1014, 0x1015, 0x1016, 0x910F, 0x9128, 0x9129};
    // The USB name differs from both models, so the names checked below can only have come from
    // the device information.
    ASSERT_TRUE(r.attach(0x04A9, "Canon Digital Camera"));
    log.clear();
    startProcessor();
    ASSERT_EQ(processor->cameras.count, 1u) << log.get();
    EXPECT_TRUE(log.contains(std::string("Canon Inc., ") + c.model + ", " + c.model + ", Newly detected")) << log.get();
    connectAll();
    EXPECT_STREQ(camera(0)->name.text, c.model);
    EXPECT_STREQ(camera(0)->model.text, c.model);
    EXPECT_TRUE(heard.heardStatus(std::string("Connected to camera: ") + c.model)) << log.get();
    // Stops the processor while the responder still exists; r is destroyed at the end of each
    // round.
    stopProcessorAndSurface();
  }
}

TEST_F(WpdResponder, TheVendorIsKnownByTheUsbVendorIdWhenTheMakersNameDoesNotSayIt) {
  struct Case {
    uint16_t vendor_id;
    std::vector<uint16_t> vendor_operations;
    const char* identified;
    uint32_t extension;
  } cases[] = {
      {0x04A9, {0x9128, 0x9129}, "Identified camera as: Canon", 1},
      {0x04B0, {0x90C7, 0x90C8}, "Identified camera as: Nikon", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.identified);
    stopProcessorAndSurface();
    AttachedResponder r;
    // The maker's name and the extension id are alike in both cases, so neither can tell the
    // vendors apart. What differs is the USB vendor id and the vendor operations.
    r.camera->manufacturer = "Digital Camera Works";
    r.camera->extension_id = 6;  // what Canon bodies say: Microsoft's
    for (uint16_t op : c.vendor_operations) r.camera->operations.push_back(op);
    ASSERT_TRUE(r.attach(c.vendor_id));
    log.clear();
    startProcessor();
    connectAll();
    EXPECT_TRUE(log.contains(c.identified)) << log.get();
    // The 6 the camera states must give way to the identified vendor's own number.
    EXPECT_EQ(wpd(0)->mtp->extension, c.extension);
    stopProcessorAndSurface();
  }
}

TEST_F(WpdResponder, AnObjectInAFolderHasTheFolderAsItsParent) {
  AttachedResponder r;
  PtpResponder::object_t folder;
  folder.name = "100CANON";
  folder.format = 0x3001;
  folder.association = 1;
  uint32_t dcim = r.camera->add_object(folder);
  PtpResponder::object_t inside = jpeg("IMG_0001.JPG");
  inside.parent = dcim;
  uint32_t photo = r.camera->add_object(inside);
  uint32_t root = r.camera->add_object(jpeg("ROOT.JPG"));
  ASSERT_TRUE(r.attach());
  wpd_test::Ref<IPortableDevice> device(openCamera(1));
  ASSERT_TRUE(device);
  struct Case {
    // An object at the top level has the storage as its parent, "s" and the storage id; one in a
    // folder has the folder's object id.
    uint32_t handle;
    const char* parent;
  } cases[] = {{photo, "o00000001"}, {root, "s00010001"}, {dcim, "s00010001"}};
  // The literal "o00000001" above holds only if the folder, added first, got handle 1.
  ASSERT_EQ(dcim, 1u);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.handle);
    char id[16];
    // Object ids are "o" and the handle as eight hex digits, so handle 1 gives "o00000001".
    std::snprintf(id, sizeof id, "o%08X", k.handle);
    EXPECT_EQ(objectText(device.p, id, WPD_OBJECT_PARENT_ID), k.parent);
  }
}

}  // namespace
