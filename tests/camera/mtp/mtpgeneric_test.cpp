// The generic PTP driver: value texts, the quality and storage slots, card
// formatting and the object format tables.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mtp_rig.h"

using namespace mtp_test;

namespace {


// The value is a signed 64-bit number so that one field holds both negative cases such as -1333
// and unsigned 32-bit ones up to 0xFFFFFFFF.
struct TextCase {
  uint32_t code;
  uint32_t type;
  int64_t value;
  const char* text;
};

TEST(MtpGeneric, ValueTextsOfTheStandardProperties) {
  // Each property has its own scale: 560 hundredths give "5.6", 80 ten-thousandths of a second
  // give 80/10000 = "1/125", and 667 thousandths round to "0.7". The 3500 and 3501 rows pin a
  // rounding edge: both are close to 1/2.86, yet the first prints "1/3" and the second "1/2.9". A
  // code without a name, such as 0x7777 for 0x5005, falls back to its decimal number.
  const TextCase cases[] = {
      {0x5007, vekt::MTP_TYPE_UINT16, 560, "5.6"},      {0x5007, vekt::MTP_TYPE_UINT16, 800, "8"},
      {0x5007, vekt::MTP_TYPE_UINT16, 1100, "11"},      {0x500D, vekt::MTP_TYPE_UINT32, 80, "1/125"},
      {0x500D, vekt::MTP_TYPE_UINT32, 3500, "1/3"},     {0x500D, vekt::MTP_TYPE_UINT32, 3501, "1/2.9"},
      {0x500D, vekt::MTP_TYPE_UINT32, 4000, "1/2.5"},   {0x500D, vekt::MTP_TYPE_UINT32, 25000, "2.5"},
      {0x500D, vekt::MTP_TYPE_UINT32, 20000, "2"},      {0x500D, vekt::MTP_TYPE_UINT32, 300000, "30"},
      {0x5010, vekt::MTP_TYPE_INT16, -1333, "-1.3"},    {0x5010, vekt::MTP_TYPE_INT16, 667, "0.7"},
      {0x5004, vekt::MTP_TYPE_UINT8, 2, "C2"},          {0x500F, vekt::MTP_TYPE_UINT16, 6400, "6400"},
      {0x5001, vekt::MTP_TYPE_UINT8, 80, "80"},         {0x5005, vekt::MTP_TYPE_UINT16, 2, "AUTO"},
      {0x5005, vekt::MTP_TYPE_UINT16, 0x7777, "30583"},
      // Numbers in their type's signedness: an unsigned 32-bit value is never negative.
      {0x5018, vekt::MTP_TYPE_UINT32, 0x91900000, "2442133504"}, {0x500F, vekt::MTP_TYPE_UINT32, 0xFFFFFFFF, "4294967295"},
      {0x5004, vekt::MTP_TYPE_UINT32, 0x80000001, "C2147483649"}, {0x5018, vekt::MTP_TYPE_INT32, -5, "-5"},
      {0x5018, vekt::MTP_TYPE_INT8, -3, "-3"},
  };
  vekt::mtpdevice_t device;
  // One string takes all the results, so a text that was appended instead of replaced would fail
  // from the second case on.
  vekt::string_t out;
  vekt::string_init(&out);
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.text);
    vekt::mtpvalue_t v;
    vekt::mtpvalue_init(&v, c.type);
    // Keeps only the bits of the type's width, so the sign has to come from the type: -1333 as
    // INT16 is stored as 0xFACB. The shift needs a width below 8 bytes, and the widest type in the
    // table has 4.
    v.integer = (uint64_t)c.value & ((1ull << (8 * vekt::mtp_datatype_width(c.type))) - 1);
    vekt::mtp_generic_value_text(&device, &out, &v, c.code);
    EXPECT_EQ(c.text, str(out));
    vekt::mtpvalue_free(&v);
  }
  // A size is already a text on the wire, so it must come out unchanged.
  vekt::mtpvalue_t size;
  vekt::mtpvalue_init(&size, vekt::MTP_TYPE_STR);
  vekt::string_assign_cstr(&size.text, "6000x4000");
  vekt::mtp_generic_value_text(&device, &out, &size, 0x5003);
  EXPECT_EQ("6000x4000", str(out));
  vekt::mtpvalue_free(&size);
  vekt::string_free(&out);
}

TEST(MtpGeneric, ObjectFormatsGiveExtensionsAndImageFormats) {
  struct FormatCase {
    uint32_t extension, format;
    const char* name;
    vekt::image_format_t image;
  };
  // The meaning of a format code depends on the extension: 0xB103 is "CR2" under extension 1 but
  // "unknown" under 0. A name does not imply an image either, as "MOV" has an extension text and
  // still gives IMAGE_FORMAT_UNKNOWN.
  const FormatCase cases[] = {
      {0, 0x3801, "JPG", vekt::IMAGE_FORMAT_JPEG},  {0, 0x380E, "TIFF", vekt::IMAGE_FORMAT_TIFF},
      {0, 0x380B, "PNG", vekt::IMAGE_FORMAT_PNG},   {1, 0xB103, "CR2", vekt::IMAGE_FORMAT_RAW},
      {1, 0xB104, "MOV", vekt::IMAGE_FORMAT_UNKNOWN}, {0, 0xB103, "unknown", vekt::IMAGE_FORMAT_UNKNOWN},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_STREQ(c.name, vekt::mtp_format_extension(c.extension, c.format));
    EXPECT_EQ(c.image, vekt::mtp_format_image_format(c.extension, c.format));
  }
}

class MtpGenericSlots : public MtpRig {};

// Takes the place of the slot's text function and names only 0x5004; other codes go on to the
// generic text. Values 1 to 3 pick their name, so 3 gives "RAW + JPEG Fine", and values of 4 or
// more share "?" with 0, which keeps the index inside the array.
void named_compression(vekt::mtpdevice_t* d, vekt::string_t* out, const vekt::mtpvalue_t* v, uint32_t code) {
  if (code != 0x5004) return vekt::mtp_generic_value_text(d, out, v, code);
  const char* names[] = {"?", "JPEG Fine", "RAW", "RAW + JPEG Fine"};
  uint32_t n = vekt::mtpvalue_get_u32(v);
  vekt::string_assign_cstr(out, names[n < 4 ? n : 0]);
}

// The position of a text in the result is the index that the slot's set function takes, which is
// how the tests below pick a choice by number.
std::vector<std::string> texts_of(const vekt::mtpslot_t& slot) {
  std::vector<std::string> out;
  for (uint64_t i = 0; i < slot.texts.items.count; ++i) out.push_back(str(slot.texts.items.data[i]));
  return out;
}

// The ImageSize and CompressionSetting writes the camera received, in order.
std::vector<uint32_t> property_writes() {
  std::vector<uint32_t> codes;
  for (uint32_t i = 0; i < wpd_sim_trace_count(); ++i) {
    wpd_sim_op_t op;
    // 0x1016 is SetDevicePropValue, whose first parameter is the property code. The parameter
    // count is checked first, so an operation without parameters is passed over.
    if (wpd_sim_trace_at(i, &op) && op.code == 0x1016 && op.param_count && (op.params[0] == 0x5003 || op.params[0] == 0x5004))
      codes.push_back(op.params[0]);
  }
  return codes;
}

TEST_F(MtpGenericSlots, QualityCombinesSizesAndCompressionsAndSetsThemInASafeOrder) {
  wpd_sim_camera_desc_t desc;
  desc.photo_width = 6000;
  desc.photo_height = 4000;
  Camera* cam = connect_camera(&desc);
  ASSERT_NE(nullptr, cam);
  vekt::mtpdevice_t* d = &cam->mtp;
  vekt::mtpslot_t* q = &d->slots[vekt::MTP_SLOT_QUALITY];
  // The names have to be in place before the update, which builds the combined texts from them;
  // marking 0x5004 has that property taken up again.
  q->text_of = named_compression;
  vekt::mtp_device_mark_property(d, 0x5004);
  vekt::mtp_device_update(d);
  // JPEG-like compressions once per size, RAW only with the largest.
  const std::vector<std::string> expected = {"JPEG Fine Large",  "RAW",
                                             "RAW + JPEG Fine Large", "JPEG Fine Medium",
                                             "RAW + JPEG Fine Medium", "JPEG Fine Small",
                                             "RAW + JPEG Fine Small"};
  EXPECT_EQ(expected, texts_of(*q));
  EXPECT_EQ("JPEG Fine Large", str(q->text));
  EXPECT_EQ(1, d->files_per_shot);

  // Empties the trace so that property_writes sees only what the next set sends.
  wpd_sim_trace_clear();
  // Index 4 is "RAW + JPEG Fine Medium". The camera is on "JPEG Fine Large", so this goes from
  // plain JPEG to a RAW compression, and the size is written before it.
  ASSERT_TRUE(q->set(d, q, 4));
  EXPECT_EQ((std::vector<uint32_t>{0x5003, 0x5004}), property_writes());
  vekt::mtp_device_update(d);
  EXPECT_EQ("RAW + JPEG Fine Medium", str(q->text));
  // RAW + JPEG stores two files for each shot, where the plain JPEG before it stored one.
  EXPECT_EQ(2, d->files_per_shot);

  // Leaving RAW, the compression goes first.
  wpd_sim_trace_clear();
  ASSERT_TRUE(q->set(d, q, 5));
  EXPECT_EQ((std::vector<uint32_t>{0x5004, 0x5003}), property_writes());
  vekt::mtp_device_update(d);
  EXPECT_EQ("JPEG Fine Small", str(q->text));
  EXPECT_EQ(1, d->files_per_shot);
  // The list has seven entries, 0 to 6, so 7 is the first index past its end and must be refused.
  EXPECT_FALSE(q->set(d, q, 7));
}

TEST_F(MtpGenericSlots, StorageStartsOnBothAndEveryChoiceSetsTheDownloadPolicy) {
  Camera* cam = connect_camera();
  ASSERT_NE(nullptr, cam);
  vekt::mtpdevice_t* d = &cam->mtp;
  vekt::mtpslot_t* s = &d->slots[vekt::MTP_SLOT_STORAGE];
  EXPECT_EQ((std::vector<std::string>{"Card", "Disk", "Both", "JPEG"}), texts_of(*s));
  EXPECT_EQ("Both", str(s->text));
  // The text and the three flags are the state expected after the call, also when the call is
  // refused.
  struct StorageCase {
    int32_t index;
    bool ok;
    const char* text;
    uint8_t all, jpeg_only, delete_after;
  };
  // The rows run in order on one camera and build on each other. The refused indexes 4 and -1
  // follow "JPEG" and must leave its text and flags as they were. Each accepted row picks a choice
  // other than the current one, so its change counter has to move.
  const StorageCase cases[] = {
      {1, true, "Disk", 1, 0, 1}, {0, true, "Card", 0, 0, 0}, {3, true, "JPEG", 0, 1, 0},
      {4, false, "JPEG", 0, 1, 0}, {-1, false, "JPEG", 0, 1, 0}, {2, true, "Both", 1, 0, 0},
  };
  for (const StorageCase& c : cases) {
    SCOPED_TRACE(c.index);
    // The counter is copied before the call because it must differ afterwards exactly when the
    // choice was accepted.
    vekt::changecounter_t before = s->value_pair;
    EXPECT_EQ(c.ok, s->set(d, s, c.index));
    EXPECT_EQ(c.ok, !vekt::changecounter_equal(before, s->value_pair));
    EXPECT_EQ(c.text, str(s->text));
    EXPECT_EQ(c.all, d->download_all);
    EXPECT_EQ(c.jpeg_only, d->download_jpeg_only);
    EXPECT_EQ(c.delete_after, d->delete_after_download);
  }
}

TEST_F(MtpGenericSlots, FormattingSkipsStorageWithoutACard) {
  Camera* cam = connect_camera();
  ASSERT_NE(nullptr, cam);
  // With a file on the card, the count of 0 after formatting shows that the card was really
  // emptied.
  add_file(cam, "A.JPG", 100);
  EXPECT_TRUE(cam->mtp.format_cards(&cam->mtp, nullptr, 0, 0));
  EXPECT_EQ(1, wpd_sim_camera_formats(cam->number));
  EXPECT_EQ(0, wpd_sim_camera_files(cam->number));
  EXPECT_TRUE(log.contains("Formatting memory card in SIM000001: 00010001"));
  // The low 16 bits of a storage ID are zero when no card is in it. Such a request counts as done
  // and returns true, but no FormatStore (0x100F) is sent.
  EXPECT_TRUE(vekt::mtp_device_format_card(&cam->mtp, 0x00020000));
  EXPECT_TRUE(log.contains("Ignoring format request for memory card in SIM000001: 00020000"));
  // Still one operation, the one from format_cards. The count is taken before the next request,
  // whose ID has a nonzero low half and so is not skipped but fails.
  EXPECT_EQ(1u, operations(0x100F));
  EXPECT_FALSE(vekt::mtp_device_format_card(&cam->mtp, 0x00030001));
  EXPECT_TRUE(log.contains("Failed to format memory card: 00030001"));
}

}  // namespace
