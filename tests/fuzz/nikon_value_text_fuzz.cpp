// Nikon value texts over random (model, code, value) triples: every text is
// defined, and a Nikon property's never a float's "inf" or "nan".

#include <cstdint>
#include <cstring>
#include <string>

#include "mtp_fuzz.h"
#include "vekt/camera/mtp/mtpmodel.h"
#include "vekt/camera/mtp/nikon/mtpnikon.h"
#include "vekt/camera/mtp/ptpvocabulary.h"

using namespace vekt;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 7) return 0;
  static mtpdevice_t device;
  device.extension = PTP_EXTENSION_NIKON;
  device.model_id = 0x20000u | data[0];  // listed Nikon models and ids beyond them
  uint16_t code;
  uint32_t bits;
  std::memcpy(&code, data + 1, 2);
  std::memcpy(&bits, data + 3, 4);
  // The Nikon properties are mostly what a fuzzer would not guess.
  static const uint16_t nikon[] = {0x5004, 0xD05D, 0xD100, 0xD101, 0xD10C, 0xD161, 0xD1A2, 0xD1A3, 0xD1AC, 0xD1F0};
  bool vendor = size > 7 && data[7] < 200;
  if (vendor) code = nikon[data[7] % (sizeof nikon / sizeof nikon[0])];
  mtpvalue_t value;
  mtpvalue_init(&value, MTP_TYPE_UINT32);
  value.integer = bits;
  string_t out;
  string_init(&out);
  mtp_nikon_value_text(&device, &out, &value, code);
  std::string text(out.text ? out.text : "", out.length);
  mtp_fuzz::check(!text.empty(), "empty text");
  if (vendor)
    mtp_fuzz::check(text.find("inf") == std::string::npos && text.find("nan") == std::string::npos, "undefined number");
  string_free(&out);
  mtpvalue_free(&value);
  return 0;
}
