// The Nikon GetEvent reader over arbitrary replies: it hands on no more
// events than the data holds, whatever the count field says.

#include <cstdint>
#include <cstring>

#include "mtp_fuzz.h"
#include "vekt/camera/mtp/nikon/mtpnikon.h"
#include "vekt/camera/mtp/ptpvocabulary.h"

using namespace vekt;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (mtp_fuzz::open_quiet_log(), true);
  (void)ready;
  static mtpdevice_t device;
  device.extension = PTP_EXTENSION_NIKON;
  device.event_queue.count = 0;
  device.changed_properties.count = 0;
  mtpbuffer_t reply;
  reply.data = const_cast<uint8_t*>(data);
  reply.length = reply.capacity = size;
  mtp_nikon_read_events(&device, &reply);
  uint64_t most = size < 2 ? 0 : (size - 2) / 6;
  mtp_fuzz::check(device.event_queue.count + device.changed_properties.count <= most, "more events than the data holds");
  return 0;
}
