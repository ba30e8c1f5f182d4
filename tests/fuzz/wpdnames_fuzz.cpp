// The serial part of device ids and the text of portable-device values on
// arbitrary input: ids as UTF-16 of any units, values of any type tag with
// their texts, GUIDs and vectors pointing into the input.

#include <cstdint>
#include <cstring>
#include <vector>

#include "mtp_fuzz.h"
#include "vekt/camera/wpd/wpdnames.h"

using namespace mtp_fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (open_quiet_log(), true);
  (void)ready;
  vekt::string_t out;
  vekt::string_init(&out);

  std::vector<char16_t> id(size / 2 + 1, 0);
  for (size_t i = 0; i + 1 < size; i += 2) id[i / 2] = (char16_t)(data[i] | data[i + 1] << 8);
  bool found = vekt::wpd_device_id_middle(&out, id.data());
  check(!found || std::memchr(out.text, '#', out.length) == nullptr, "a middle part with a '#'");

  if (size >= 2) {
    PROPVARIANT v;
    v.vt = (uint16_t)(data[0] | data[1] << 8);
    std::vector<uint8_t> rest(data + 2, data + size);
    std::vector<uint8_t> text(rest);
    text.push_back(0);
    text.push_back(0);
    std::vector<char16_t> wide(rest.size() / 2 + 1, 0);
    for (size_t i = 0; i + 1 < rest.size(); i += 2) wide[i / 2] = (char16_t)(rest[i] | rest[i + 1] << 8);
    GUID guid{};
    // An empty vector's data() may be null, which memcpy must not see.
    if (!rest.empty()) std::memcpy(&guid, rest.data(), rest.size() < sizeof guid ? rest.size() : sizeof guid);
    switch (v.vt) {
      case VT_BSTR:
      case VT_LPWSTR:
        v.pwszVal = rest.empty() ? nullptr : wide.data();
        break;
      case VT_LPSTR: v.pszVal = reinterpret_cast<char*>(text.data()); break;
      case VT_CLSID: v.puuid = rest.size() >= sizeof guid ? &guid : nullptr; break;
      case VT_VECTOR | VT_I1:
      case VT_VECTOR | VT_UI1:
        v.caub.cElems = (ULONG)rest.size();
        v.caub.pElems = rest.empty() ? nullptr : rest.data();
        break;
      case VT_UNKNOWN: v.punkVal = nullptr; break;
      default:
        std::memset(&v.uhVal, 0, sizeof v.uhVal);
        if (!rest.empty()) std::memcpy(&v.uhVal, rest.data(), rest.size() < 8 ? rest.size() : 8);
        break;
    }
    vekt::wpd_value_text(&v, &out);
    vekt::wpd_guid_name(guid);
    PROPERTYKEY key{guid, rest.size() >= 20 ? (DWORD)(rest[16] | rest[17] << 8) : 0};
    vekt::wpd_key_name(key);
  }
  vekt::string_free(&out);
  return 0;
}
