#pragma once
// Real camera bodies as simulated personalities: what each lists in its
// DeviceInfo, how it names itself on USB and in its datasets, and the
// descriptions of its device properties. The facts are those of published
// device summaries of each model (the codes, forms and values they show).

#include <cstdint>
#include <string>
#include <vector>

namespace simptp {

// One device property as the body describes it.
struct body_prop_t {
  uint16_t code = 0;
  uint16_t type = 0;  // data type code
  bool settable = false;
  uint8_t form = 0;  // form flag: none, range, enumeration
  int64_t current = 0;
  int64_t min = 0, max = 0, step = 0;     // range
  std::vector<int64_t> values;            // enumeration
  std::string text;                       // STR current
  std::vector<std::string> texts;         // STR enumeration
};

struct body_storage_t {
  uint32_t id = 0;
  uint16_t type = 4;        // removable RAM
  uint16_t filesystem = 3;  // DCIM
  uint16_t access = 0;      // 0 read-write, 2 read-only with deletion
  std::string description, label;
};

struct body_t {
  int personality = 0;
  std::string manufacturer, model, version;
  std::string usb_manufacturer, usb_product;
  uint16_t vendor_id = 0;
  uint32_t extension_id = 6;
  uint16_t extension_version = 100;
  std::string extension_desc;
  std::vector<uint16_t> operations, events, properties, capture_formats, playback_formats;
  // Device properties listed by the vendor's own operation rather than DeviceInfo.
  std::vector<uint16_t> vendor_properties;
  std::vector<body_prop_t> props;  // descriptions of the properties it answers
  body_storage_t storage;
  std::vector<std::string> folders;  // the card's folders, outermost first ("DCIM", "100CANON")
  std::string file_prefix;           // "IMG_", "DSC_"
  uint16_t raw_format = 0;           // object format of its raw files
  std::string raw_extension;         // ".CR2", ".NEF"
};

// The body of a personality (wpd_sim_personality_t), or null for one that
// is not a real body.
const body_t* body_of(int personality);

}  // namespace simptp
