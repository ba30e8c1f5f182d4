/*
 * Fills a camera's property slots from two sides and checks the value text, the range and the
 * change mask that come out. Local changes go in through sendProperty and take effect at the next
 * weft_update; changes from another node go straight to weft_camera_apply_property_message, with
 * no update in between. Both paths end in the same slot fields and add a mask to ear.propertyBits,
 * which the tests read to see what was reported. Within a test the steps build on each other,
 * because a slot keeps its range and value until a later step replaces them.
 */
#include "weft_fixture.h"

using namespace weft_test;

namespace {

// The value views the slot's own range storage, never a freed block.
bool views_own_range(const weftproperty_t& p) {
  // With an index outside the range, such as -1, the value is not one of the range's entries, so
  // there is no pointer to check and the slot passes.
  if (p.value_index < 0 || (uint64_t)p.value_index >= p.range.items.count) return true;
  // The interval is half open: a text starting at storage + capacity is already outside. Only the
  // start of the text is tested.
  return p.value.text >= p.range.storage && p.value.text < p.range.storage + p.range.capacity;
}

// The serials announce a change: a test raises one to say that the value or the range is new and
// repeats the old number for the part that stayed the same.
camerasetting_t setting(int64_t index, bool writeable, int32_t valueSerial, int32_t rangeSerial) {
  camerasetting_t s;
  s.valueIndex = index;
  s.isWriteable = writeable;
  s.valueChangeCount = valueSerial;
  s.rangeChangeCount = rangeSerial;
  return s;
}

}  // namespace

TEST_F(WeftTest, LocalPropertySlotsFollowValueAndRangeChanges) {
  camera_t cam = entry(1, 0, "Canon", "EOS R5", "0001", "Left");
  sendCameras({cam});
  weft_update();
  weftcamera_t* c = weft_camera_at(0);
  weftproperty_t& shutter = c->properties[WEFT_PROPERTY_ShutterSpeed];
  // Connecting the camera can leave reports behind; without this the size check below would not
  // count the shutter report alone.
  ear.clear();

  // Index 1 counts from zero, so it picks "1/125", the second entry.
  sendProperty(cam, CAMERA_PROPERTY_ShutterSpeed, setting(1, true, 1, 1), {"1/60", "1/125"});
  weft_update();
  EXPECT_EQ(text_of(shutter.value), "1/125");
  EXPECT_TRUE(shutter.is_writeable);
  ASSERT_EQ(ear.propertyBits.size(), 1u);
  // Value and range changed together, and both bits arrive in one mask, not in two reports.
  EXPECT_EQ(ear.propertyBits[0], weft_property_value_bit(1) | weft_property_range_bit(1));

  // The range is rebuilt with more values (its storage moves) while the
  // value index stays: the text follows the new range.
  std::vector<const char*> longer;
  for (const char* v : {"1/30", "1/250", "1/500", "1/1000", "1/2000", "1/4000", "1/8000", "a rather long value"})
    longer.push_back(v);
  // The value serial stays at 1 and only the range serial goes from 1 to 2. Index 1 now means
  // "1/250", so the text changes without a value change being announced.
  sendProperty(cam, CAMERA_PROPERTY_ShutterSpeed, setting(1, true, 1, 2), longer);
  weft_update();
  EXPECT_EQ(text_of(shutter.value), "1/250");
  EXPECT_TRUE(views_own_range(shutter));
  // The value bit follows the index and the writeable flag, not the text: a listener that shows
  // the text must also refresh on the range bit.
  EXPECT_EQ(ear.propertyBits.back(), weft_property_range_bit(1));

  // Only the writeable flag: the value bit alone.
  sendProperty(cam, CAMERA_PROPERTY_ShutterSpeed, setting(1, false, 1, 2), {}, false);
  weft_update();
  EXPECT_EQ(ear.propertyBits.back(), weft_property_value_bit(1));
  // The three value changes are the first refresh, the reading at index 1 and the writeable flag;
  // the three range changes are the first refresh, the two-entry list and the eight-entry list.
  EXPECT_EQ(shutter.value_changes[1], 3u) << "the first refresh counts too";
  EXPECT_EQ(shutter.range_changes[1], 3u);

  // A value the camera cannot place in its range reads as unknown.
  sendProperty(cam, CAMERA_PROPERTY_ShutterSpeed, setting(-1, false, 2, 2), {}, false);
  weft_update();
  EXPECT_EQ(text_of(shutter.value), "unknown");

  // The camera layer's drive mode lands in the drive-mode slot (8), not 7.
  sendProperty(cam, CAMERA_PROPERTY_DriveMode, setting(0, true, 1, 1), {"Single"});
  weft_update();
  EXPECT_EQ(text_of(c->properties[WEFT_PROPERTY_DriveMode].value), "Single");
  EXPECT_EQ(c->properties[WEFT_PROPERTY_FocusMode].value.length, 0u);
  size_t reports = ear.propertyBits.size();
  weft_update();
  EXPECT_EQ(ear.propertyBits.size(), reports) << "no change, no report";
}

TEST_F(WeftTest, PropertyReportsFromTheOwningNode) {
  weftnode_t* node = readyNode("10.0.0.2");
  weftcamera_t* c = camera("Nikon|Z6|1");
  // The camera is given to the node first, so the messages below come from its owner.
  weft_camera_set_node(node, c);
  weftproperty_t& shutter = c->properties[WEFT_PROPERTY_ShutterSpeed];

  Wmsg range(msgfield_t::PropertyUpdatedMsg);
  range.begin(msgfield_t::PropertyInfoMsg)
      .str(msgfield_t::CameraPropertyType, "ShutterSpeed")
      .list(msgfield_t::CameraPropertyRange, {"1/60", "1/125", "1/250"})
      .str(msgfield_t::CameraPropertyValue, "1/125")
      .b(msgfield_t::CameraPropertyIsWriteable, true)
      .end();
  // A type that names no slot is skipped: the call still returns true, the entries around it are
  // applied, and the mask holds no bit for it.
  range.begin(msgfield_t::PropertyInfoMsg).str(msgfield_t::CameraPropertyType, "Bogus").end();
  // Written in lower case, the name still finds the FocusMode slot. The entry carries neither a
  // value nor a range.
  range.begin(msgfield_t::PropertyInfoMsg).str(msgfield_t::CameraPropertyType, "focusmode").end();
  ASSERT_TRUE(weft_camera_apply_property_message(c, node, range.done()));
  EXPECT_EQ(text_of(shutter.value), "1/125");
  // The message brings the value as text, so the index has to be found by looking "1/125" up in
  // the list, where it is entry 1.
  EXPECT_EQ(shutter.value_index, 1);
  ASSERT_EQ(ear.propertyBits.size(), 1u);
  // Slot 7 with an empty range still reports its value bit, and stays empty.
  EXPECT_EQ(ear.propertyBits[0], weft_property_value_bit(1) | weft_property_range_bit(1) | weft_property_value_bit(7));
  EXPECT_EQ(c->properties[WEFT_PROPERTY_FocusMode].value.length, 0u);
  EXPECT_EQ(c->properties[WEFT_PROPERTY_FocusMode].camera_type, CAMERA_PROPERTY_FocusMode);

  // No range is sent, so the three entries from the first message still hold. "1/8000" is not
  // among them, which gives index -1.
  Wmsg outside(msgfield_t::PropertyUpdatedMsg);
  outside.begin(msgfield_t::PropertyInfoMsg)
      .str(msgfield_t::CameraPropertyType, "ShutterSpeed")
      .str(msgfield_t::CameraPropertyValue, "1/8000")
      .end();
  weft_camera_apply_property_message(c, node, outside.done());
  EXPECT_EQ(shutter.value_index, -1);
  EXPECT_EQ(text_of(shutter.value), "unknown") << "never the first entry";
  EXPECT_EQ(ear.propertyBits.back(), weft_property_value_bit(1));

  // A new range alone: the value text is derived again from the new storage.
  Wmsg again(msgfield_t::PropertyUpdatedMsg);
  // The value is the same "1/8000" that could not be placed a moment ago; now it is the last of
  // eight entries and is found.
  again.begin(msgfield_t::PropertyInfoMsg)
      .str(msgfield_t::CameraPropertyType, "ShutterSpeed")
      .list(msgfield_t::CameraPropertyRange, {"1/2", "1/4", "1/8", "1/16", "1/32", "1/64", "1/128", "1/8000"})
      .str(msgfield_t::CameraPropertyValue, "1/8000")
      .end();
  weft_camera_apply_property_message(c, node, again.done());
  EXPECT_EQ(text_of(shutter.value), "1/8000");
  EXPECT_TRUE(views_own_range(shutter));
  // No value is sent here. The slot still has "1/8000" to place, and a list holding just "1/2" has
  // no room for it.
  Wmsg shrink(msgfield_t::PropertyUpdatedMsg);
  shrink.begin(msgfield_t::PropertyInfoMsg)
      .str(msgfield_t::CameraPropertyType, "ShutterSpeed")
      .list(msgfield_t::CameraPropertyRange, {"1/2"})
      .end();
  weft_camera_apply_property_message(c, node, shrink.done());
  EXPECT_EQ(text_of(shutter.value), "unknown");
}

TEST_F(WeftTest, SlotNamesAndTypes) {
  EXPECT_EQ(weft_property_parse(strview_make("iso")), WEFT_PROPERTY_ISO);
  // The whole name has to match: "Iso2" begins like ISO and is still no slot.
  EXPECT_EQ(weft_property_parse(strview_make("Iso2")), WEFT_PROPERTY_NONE);
  // FocusMode and DriveMode are neighbouring slots, 7 and 8, so checking both shows a swap of the
  // two.
  EXPECT_EQ(weft_property_camera_type(WEFT_PROPERTY_FocusMode), CAMERA_PROPERTY_FocusMode);
  EXPECT_EQ(weft_property_camera_type(WEFT_PROPERTY_DriveMode), CAMERA_PROPERTY_DriveMode);
  EXPECT_EQ(text_of(weft_property_name(WEFT_PROPERTY_MirrorLockup)), "MirrorLockup");
  // A number without a camera type gives -1, which a caller has to test for before using the
  // result.
  EXPECT_EQ(weft_property_camera_type(12), -1);
}
