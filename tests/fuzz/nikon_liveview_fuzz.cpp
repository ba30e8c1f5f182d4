// The Nikon liveview frame step over arbitrary replies and layouts: a frame
// it publishes is a JPEG from inside the reply, and nothing is read past it.

#include <cstdint>
#include <cstring>

#include "mtp_fuzz.h"
#include "vekt/camera/mtp/nikon/mtpnikon.h"
#include "vekt/camera/mtp/ptpvocabulary.h"

using namespace vekt;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (mtp_fuzz::open_quiet_log(), true);
  (void)ready;
  if (size < 4) return 0;
  static mtpdevice_t device;
  static mtpnikon_t state;
  device.extension = PTP_EXTENSION_NIKON;
  device.vendor_state = &state;
  // The first four bytes choose where the body says the JPEG and the block are.
  uint16_t offset, info;
  std::memcpy(&offset, data, 2);
  std::memcpy(&info, data + 2, 2);
  state.liveview_offset = offset % 1024 - 1;
  state.liveview_info_offset = info % 512;
  data += 4;
  size -= 4;
  // A copy of exactly the reply's size, so reading past it is caught.
  uint8_t* copy = new uint8_t[size ? size : 1];
  std::memcpy(copy, data, size);
  mtpbuffer_t reply;
  reply.data = copy;
  reply.length = reply.capacity = size;
  uint32_t version = device.frame_version;
  mtp_nikon_liveview_frame(&device, &reply);
  if (device.frame_version != version) {
    const uint8_t* f = static_cast<const uint8_t*>(device.liveview_frame.data);
    mtp_fuzz::check(device.liveview_frame.length >= 3 && device.liveview_frame.length <= size, "frame size");
    mtp_fuzz::check(f[0] == 0xFF && f[1] == 0xD8 && f[2] == 0xFF, "frame is no JPEG");
  }
  delete[] copy;
  return 0;
}
