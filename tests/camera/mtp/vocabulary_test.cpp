/*
 * Checks the name tables behind the mtp_*_name lookups in two ways. The first test sweeps all
 * 16-bit codes through each lookup and compares how many names the standard layer holds, and how
 * many more the Canon and Nikon extensions add, with fixed totals. The second looks up chosen
 * codes and compares the exact text, including codes that change meaning or vanish when the
 * extension changes. Both rely on a lookup answering "unknown" for a code it has no name for.
 * Adding or removing a table entry therefore means updating the totals here.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "vekt/camera/mtp/ptpvocabulary.h"

using namespace vekt;

namespace {

using name_fn = const char* (*)(uint32_t extension, uint32_t code);

// Compares the characters, not the pointer, so it holds wherever the "unknown" text is stored.
bool named(const char* text) { return std::strcmp(text, "unknown") != 0; }

// Codes named under the standard extension, and those only the vendor's
// extension names.
struct LayerCounts {
  int standard = 0, canon = 0, nikon = 0;
};

// Calls one lookup three times per code, once for each extension, and credits each named code to
// the standard layer first.
LayerCounts count_layers(name_fn name) {
  LayerCounts n;
  // The counter is wider than 16 bits on purpose: a uint16_t would wrap from 0xFFFF to 0 and the
  // loop would never end.
  for (uint32_t code = 0; code <= 0xFFFF; ++code) {
    bool standard = named(name(PTP_EXTENSION_STANDARD, code));
    n.standard += standard;
    // Vendor lookups also answer standard codes: operation 0x1001 is "GetDeviceInfo" under Canon
    // too. Without the !standard test it would count in all three totals instead of only the
    // first.
    n.canon += !standard && named(name(PTP_EXTENSION_CANON, code));
    n.nikon += !standard && named(name(PTP_EXTENSION_NIKON, code));
  }
  return n;
}

}  // namespace

TEST(Vocabulary, EveryLayerHoldsItsNames) {
  struct Case {
    const char* table;
    name_fn name;
    int standard, canon, nikon;
  } cases[] = {
      {"operations", mtp_operation_name, 36, 95, 41}, {"events", mtp_event_name, 18, 20, 5},
      {"formats", mtp_format_name, 73, 4, 0},         {"properties", mtp_property_name, 67, 121, 282},
      {"responses", mtp_response_name, 43, 0, 19},
  };
  for (const Case& c : cases) {
    LayerCounts n = count_layers(c.name);
    EXPECT_EQ(n.standard, c.standard) << c.table;
    EXPECT_EQ(n.canon, c.canon) << c.table;
    EXPECT_EQ(n.nikon, c.nikon) << c.table;
  }

  // Indexed by the owner the lookup returns, so that must stay within 0 to 2. Slot 0 collects the
  // codes without a vendor owner from both calls and is not checked; slots 1 and 2 must match the
  // Canon and Nikon counts in the properties row above.
  int owned[3] = {0, 0, 0};
  for (uint32_t code = 0; code <= 0xFFFF; ++code) {
    EXPECT_EQ(mtp_property_owner(PTP_EXTENSION_STANDARD, code), 0u);
    owned[mtp_property_owner(PTP_EXTENSION_CANON, code)]++;
    owned[mtp_property_owner(PTP_EXTENSION_NIKON, code)]++;
  }
  EXPECT_EQ(owned[1], 121);
  EXPECT_EQ(owned[2], 282);

  // Value names exist only for these properties: 51 standard ones, 300 for
  // Canon properties and 3 for Nikon_RecordingMedia.
  const uint32_t properties[] = {0x5005, 0x500A, 0x500B, 0x500E, 0x5013, 0xD101, 0xD102, 0xD103, 0xD104,
                                 0xD105, 0xD106, 0xD107, 0xD108, 0xD109, 0xD10B, 0xD11C, 0xD13A, 0xD1B1,
                                 0xD1B8, 0xD1BF};
  int values[3] = {0, 0, 0};
  for (uint32_t property : properties) {
    // Sweeps every 16-bit value of each listed property; a value name added for a property outside
    // the list would not change these totals.
    for (uint32_t value = 0; value <= 0xFFFF; ++value) {
      bool standard = named(mtp_value_name(PTP_EXTENSION_STANDARD, property, value));
      values[0] += standard;
      values[1] += !standard && named(mtp_value_name(PTP_EXTENSION_CANON, property, value));
      values[2] += !standard && named(mtp_value_name(PTP_EXTENSION_NIKON, property, value));
    }
  }
  EXPECT_EQ(values[0], 51);
  EXPECT_EQ(values[1], 300);
  EXPECT_EQ(values[2], 3);
}

TEST(Vocabulary, LookupsByExtension) {
  enum Kind { OP, EVENT, FORMAT, PROPERTY, RESPONSE, VALUE };
  // For VALUE rows, code is the property and value the setting being named; other kinds ignore
  // value and leave it 0.
  struct Case {
    Kind kind;
    uint32_t extension;
    uint32_t code;
    uint32_t value;
    const char* text;
  } cases[] = {
      {OP, 0, 0x1001, 0, "GetDeviceInfo"},
      {OP, 1, 0x1001, 0, "GetDeviceInfo"},
      {OP, 2, 0x1001, 0, "GetDeviceInfo"},
      {OP, 0, 0x101C, 0, "InitiateOpenCapture"},
      {OP, 0, 0x9805, 0, "GetObjectPropList"},
      {OP, 0, 0x9820, 0, "Skip"},
      {OP, 1, 0x9101, 0, "Canon_GetStorageIDs"},
      {OP, 0, 0x9101, 0, "unknown"},
      {OP, 2, 0x9101, 0, "unknown"},
      {OP, 2, 0x9201, 0, "Nikon_StartLiveView"},
      {OP, 1, 0x9201, 0, "unknown"},
      {EVENT, 1, 0xC101, 0, "Canon_RequestGetEvent"},
      {EVENT, 2, 0xC101, 0, "Nikon_ObjectAddedInSdram"},
      {EVENT, 0, 0xC101, 0, "unknown"},
      {EVENT, 2, 0x400D, 0, "CaptureComplete"},
      {EVENT, 0, 0xC803, 0, "ObjectReferencesChanged"},
      {FORMAT, 1, 0xB103, 0, "Canon_CR2"},
      {FORMAT, 0, 0xB103, 0, "unknown"},
      {FORMAT, 2, 0xB103, 0, "unknown"},
      {FORMAT, 0, 0x3806, 0, "Undefined2"},
      {FORMAT, 2, 0xB984, 0, "3GPContainer"},
      {RESPONSE, 2, 0xA200, 0, "Nikon_Bulb_Release_Busy"},
      {RESPONSE, 1, 0xA200, 0, "unknown"},
      {RESPONSE, 0, 0x2002, 0, "General_Error"},
      {RESPONSE, 1, 0xA80A, 0, "ObjectProp_Not_Supported"},
      {PROPERTY, 1, 0xD101, 0, "Canon_Aperture"},
      {PROPERTY, 2, 0xD101, 0, "Nikon_ExternalDCIN"},
      {PROPERTY, 0, 0xD101, 0, "unknown"},
      {PROPERTY, 0, 0x5010, 0, "ExposureBiasCompensation"},
      {PROPERTY, 0, 0x501D, 0, "UploadURL"},
      {PROPERTY, 0, 0xD406, 0, "SessionInitiatorVersionInfo"},
      {PROPERTY, 0, 0xDC07, 0, "ObjectFileName"},
      {PROPERTY, 0, 0xDC41, 0, "PersistentUniqueObjectIdentifier"},
      {PROPERTY, 0, 0xDCD3, 0, "ImageBitDepth"},
      {PROPERTY, 7, 0xD101, 0, "unknown"},  // an unknown extension sees the standard layer only
      {VALUE, 0, 0x500E, 0x8011, "Portrait"},
      {VALUE, 0, 0x500E, 0x7, "Portrait"},
      {VALUE, 2, 0x5005, 0x5, "Florescent"},
      {VALUE, 1, 0x500B, 0x8010, "Heighlight Weighted"},
      {VALUE, 1, 0xD102, 0x15, "20"},
      {VALUE, 1, 0xD102, 0x14, "20"},
      {VALUE, 1, 0xD102, 0x99, "unknown"},
      {VALUE, 1, 0xD101, 0xd, "1.2"},
      {VALUE, 2, 0xD101, 0xd, "unknown"},
      {VALUE, 2, 0xD10B, 0x1, "Disk"},
      {VALUE, 1, 0xD10B, 0x1, "unknown"},
      {VALUE, 1, 0xD1BF, 0x2, "On + UP"},
      {VALUE, 0, 0x5001, 0x1, "unknown"},
  };
  for (const Case& c : cases) {
    // Stays null if a kind has no case in the switch, which EXPECT_STREQ then reports as a
    // mismatch.
    const char* text = nullptr;
    switch (c.kind) {
      case OP: text = mtp_operation_name(c.extension, c.code); break;
      case EVENT: text = mtp_event_name(c.extension, c.code); break;
      case FORMAT: text = mtp_format_name(c.extension, c.code); break;
      case PROPERTY: text = mtp_property_name(c.extension, c.code); break;
      case RESPONSE: text = mtp_response_name(c.extension, c.code); break;
      case VALUE: text = mtp_value_name(c.extension, c.code, c.value); break;
    }
    // std::hex stays in force for the rest of the message, so code and value print in hex, while
    // kind and extension before it print in decimal.
    EXPECT_STREQ(text, c.text) << "kind " << c.kind << " extension " << c.extension << " code " << std::hex
                               << c.code << " value " << c.value;
  }
  // The same code belongs to whichever vendor's extension is asked about, and to none (0) under
  // the standard one.
  EXPECT_EQ(mtp_property_owner(1, 0xD101), 1u);
  EXPECT_EQ(mtp_property_owner(2, 0xD101), 2u);
  EXPECT_EQ(mtp_property_owner(0, 0xD101), 0u);
  // Owner 0 also comes back under a vendor extension, here for 0xD117 and for the standard
  // property 0x5005.
  EXPECT_EQ(mtp_property_owner(1, 0xD117), 0u);
  EXPECT_EQ(mtp_property_owner(1, 0x5005), 0u);
}
