/*
 * Checks how a camera is recognised from the texts it reports: the manufacturer text gives a
 * vendor, and the model text gives an ID that is turned back into a name. Both lookups ignore
 * case. An ID holds the vendor in its upper 16 bits and an index in the lower ones, and text that
 * matches nothing gives 0x20039, "unknown".
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "vekt/camera/mtp/mtpmodel.h"

using namespace vekt;

// The vendor's name may stand among other words. If both names occur, Canon wins, and an empty
// text gives MTP_VENDOR_OTHER.
TEST(MtpModel, VendorFromTheManufacturer) {
  struct Case {
    const char* text;
    int32_t vendor;
  } cases[] = {
      {"Canon Inc.", MTP_VENDOR_CANON}, {"Nikon Corporation", MTP_VENDOR_NIKON}, {"nIKON corporation", MTP_VENDOR_NIKON},
      {"Sony", MTP_VENDOR_OTHER},       {"", MTP_VENDOR_OTHER},                  {"CANON NIKON", MTP_VENDOR_CANON},
  };
  for (const Case& c : cases) EXPECT_EQ(mtp_vendor_from_manufacturer(strview_make(c.text)), c.vendor) << c.text;
}

// Spaces and punctuation end a word, so "EOS-1100D." matches, while a further letter or digit does
// not: "D7500" is not the D750.
TEST(MtpModel, ModelIsAListedNameAsAWholeWord) {
  struct Case {
    const char* text;
    uint32_t id;
    const char* name;
  } cases[] = {
      {"Canon EOS 5D Mark III", 0x20039, "unknown"},
      {"Canon EOS 40D", 0x10001, "40D"},
      {"Canon EOS 1100D", 0x10010, "1100D"},  // not the 100D it contains
      {"Canon EOS 100D", 0x10006, "100D"},
      {"Canon EOS 1300D", 0x10012, "1300D"},
      {"canon eos 600d", 0x1000A, "600D"},
      {"D3", 0x20013, "D3"},
      {"D3X", 0x20015, "D3x"},
      {"NIKON D3S", 0x20014, "D3s"},
      {"NIKON DF", 0x20034, "Df"},
      {"D750", 0x20024, "D750"},
      {"Nikon D750", 0x20024, "D750"},
      {"D7500", 0x20039, "unknown"},      // an unlisted body is not the D750
      {"Nikon D7500", 0x20039, "unknown"},
      {"Nikon D3000", 0x20028, "D3000"},
      {"D300S", 0x2001F, "D300s"},
      {"Nikon D800E", 0x20026, "D800E"},
      {"D810A", 0x20039, "unknown"},      // nor is the D810A the D810
      {"D5600", 0x20039, "unknown"},
      {"COOLPIX S9100", 0x20038, "S9100"},
      {"Nikon D3 / D3000", 0x20028, "D3000"},  // the longer name is tried first
      {"EOS-1100D.", 0x10010, "1100D"},
      {"", 0x20039, "unknown"},
  };
  for (const Case& c : cases) {
    uint32_t id = mtp_model_from_text(strview_make(c.text));
    EXPECT_EQ(id, c.id) << c.text;
    EXPECT_STREQ(mtp_model_name(id), c.name) << c.text;
  }
}

TEST(MtpModel, NamesOfIds) {
  EXPECT_STREQ(mtp_model_name(0x10012), "1300D");
  EXPECT_STREQ(mtp_model_name(0x20013), "D3");
  EXPECT_STREQ(mtp_model_name(0x20038), "S9100");
  EXPECT_STREQ(mtp_model_name(0x20039), "unknown");
  // The index runs on across both vendors: 0x10012 is the last Canon entry and 0x20013 the first
  // Nikon one. An index under the wrong vendor, here or in 0x10013, has no name.
  EXPECT_STREQ(mtp_model_name(0x20001), "unknown");  // a Canon index under the Nikon vendor
  EXPECT_STREQ(mtp_model_name(0x10013), "unknown");
  EXPECT_STREQ(mtp_model_name(0), "unknown");
}
