// The portable-device layer's own readers of the PTP datasets on arbitrary
// bytes, chosen by the first byte: 0 DeviceInfo, 1 ObjectInfo. A read never
// looks past the data, and what it read holds together.

#include <cstdint>
#include <vector>

#include "mtp_fuzz.h"
#include "platform/wpd/wpdinternal.h"

using namespace mtp_fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool opened = (open_quiet_log(), true);
  (void)opened;
  if (size < 1) return 0;
  std::vector<uint8_t> bytes(data + 1, data + size);
  if (data[0] % 2 == 0) {
    wpd::ptp_device_info_t info;
    if (info.read(bytes)) {
      check(info.operations.size() <= bytes.size() / 2, "no more operations than the data holds");
      (void)info.supports(0x100E);
    }
  } else {
    wpd::ptp_object_info_t info;
    if (info.read(bytes)) {
      SYSTEMTIME t;
      if (info.date(&t)) check(t.wMonth <= 99 && t.wDay <= 99, "two-digit date fields");
    }
  }
  return 0;
}
