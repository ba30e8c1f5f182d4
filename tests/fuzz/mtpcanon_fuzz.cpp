// The Canon extension on arbitrary camera answers, chosen by the first
// byte: 0 the GetEvent poll (the bytes are the reply) over a property
// table that a first reply has described, 1 the viewfinder record walk,
// 2 a new-object record's payload (a u16 length, the payload, then the
// ObjectInfo the camera gives for it) while the camera is registered, 3 a
// transfer request's payload during connect. Nothing may read past the
// reply, loop, or leave a count outside its range.

#include <cstdint>
#include <cstring>
#include <vector>

#include "mtp_fuzz.h"
#include "vekt/camera/mtp/canon/mtpcanon.h"
#include "vekt/camera/mtp/mtpdevice.h"
#include "vekt/camera/mtp/mtpmanager.h"

using namespace vekt;
using namespace mtp_fuzz;

namespace {

using bytes_t = std::vector<uint8_t>;

// What fuzz_read answers from. The three byte vectors are built once and shared by all runs; the
// other fields are set anew for each input, and reply points into that input without owning it.
struct Camera {
  bytes_t device_info, info_ex, first_events;
  const uint8_t* reply = nullptr;  // the fuzzed reply of GetEvent or GetObjectInfo
  size_t reply_size = 0;
  uint32_t reply_code = 0;
  // Switches the answer to 0x9116 from first_events to the fuzzed reply.
  bool opened = false;
};

// Builds the fixed replies, low byte first: u16(0x9108) appends 08 91.
struct Out {
  bytes_t b;
  void u16(uint16_t v) { b.push_back((uint8_t)v), b.push_back((uint8_t)(v >> 8)); }
  void u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back((uint8_t)(v >> (8 * i)));
  }
  // The leading count includes the terminating zero, so "12345" becomes the byte 6 and six 16-bit
  // units, 13 bytes in all. The count is a single byte, which limits a text to 254 characters.
  void text(const char* s) {
    size_t n = std::strlen(s);
    b.push_back((uint8_t)(n + 1));
    for (size_t i = 0; i <= n; ++i) u16((uint16_t)(uint8_t)s[i]);
  }
  void codes(const std::vector<uint32_t>& c, bool wide) {
    u32((uint32_t)c.size());
    for (uint32_t x : c) wide ? u32(x) : u16((uint16_t)x);
  }
  // The record's length counts its own word and the type: two words of content give 8 + 4 * 2 =
  // 16.
  void words(uint32_t type, const std::vector<uint32_t>& w) {
    u32((uint32_t)(8 + 4 * w.size()));
    u32(type);
    for (uint32_t x : w) u32(x);
  }
};

const std::vector<uint32_t> k_properties = {0xD101, 0xD102, 0xD103, 0xD108, 0xD11B, 0xD11C, 0xD120, 0xD1A0,
                                            0xD1AF, 0xD1B0, 0xD1B1, 0xD1B2, 0xD1B8, 0xD1BF, 0xD1D3, 0xD112};

Camera& camera() {
  static Camera c = [] {
    Camera k;
    Out d;
    // The fields follow the order of the PTP DeviceInfo dataset, so one left out or moved would
    // shift the reading of all that come after it.
    d.u16(100), d.u32(11), d.u16(100), d.text("canon.com"), d.u16(0);
    d.codes({0x1001, 0x1002, 0x1008, 0x9108, 0x9110, 0x9114, 0x9115, 0x9116, 0x9117, 0x9118, 0x911A, 0x9127, 0x9128,
             0x9129, 0x9153, 0x9154, 0x9155, 0x9158, 0x9159, 0x9160},
            false);
    d.codes({0x4002}, false), d.codes({0x5001}, false), d.codes({0x3801}, false), d.codes({}, false);
    d.text("Canon Inc."), d.text("Canon EOS 80D"), d.text("1-1.0.0"), d.text("12345");
    k.device_info = d.b;
    Out x;
    x.u32(0), x.codes({0xC181, 0xC186, 0xC189, 0xC18A}, true), x.codes(k_properties, true);
    k.info_ex = x.b;
    Out e;  // value lists and values, so that the table is described
    // In these list records the third word is the number of values after it, here 3 for 0x20, 0x28
    // and 0x30. It must be kept in step when values are added.
    e.words(0xC18A, {0xD101, 3, 3, 0x20, 0x28, 0x30});
    e.words(0xC189, {0xD101, 0x28});
    e.words(0xC18A, {0xD11C, 3, 3, 2, 4, 6});
    e.words(0xC189, {0xD11C, 2});
    e.words(0xC18A, {0xD1BF, 3, 2, 0, 1});
    e.words(0xC189, {0xD1B0, 2});
    e.words(0xC189, {0xD120, 1, 16, 1, 0, 3});
    // A bare header of length 8 and type 0 ends the reply.
    e.u32(8), e.u32(0);
    k.first_events = e.b;
    return k;
  }();
  return c;
}

uint32_t fuzz_command(uint32_t, uint32_t, const uint32_t*, uint32_t, void*) { return 0x2001; }

// The order of the branches matters: the two info replies stay fixed whatever the input, and
// 0x9116 is answered from first_events until the camera has opened. Any other code than the chosen
// one fails with 0x2002.
uint32_t fuzz_read(uint32_t, uint32_t code, const uint32_t*, uint32_t, mtpbuffer_t* buffer, void* user) {
  Camera* c = static_cast<Camera*>(user);
  const uint8_t* data = nullptr;
  size_t n = 0;
  if (code == 0x1001) {
    data = c->device_info.data(), n = c->device_info.size();
  } else if (code == 0x9108) {
    data = c->info_ex.data(), n = c->info_ex.size();
  } else if (code == 0x9116 && !c->opened) {
    data = c->first_events.data(), n = c->first_events.size();
  } else if (code == c->reply_code && c->reply) {
    data = c->reply, n = c->reply_size;
  } else {
    return 0x2002;
  }
  if (!mtpbuffer_resize(buffer, n)) return 0x2002;
  // An empty reply still succeeds; skipping the copy avoids handing memcpy a pointer that may be
  // null.
  if (n) std::memcpy(buffer->data, data, n);
  return 0x2001;
}

uint32_t fuzz_write(uint32_t, uint32_t, const uint32_t*, uint32_t, const mtpbuffer_t*, void*) { return 0x2001; }

// Set up on the first call and kept for the whole run, so each input's device uses the same
// manager.
mtpmanager_t* manager() {
  static mtpmanager_t* m = [] {
    static mtpmanager_t k;
    open_quiet_log();
    mtp_canon_install();
    mtp_manager_init(&k);
    return &k;
  }();
  return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  Camera& c = camera();
  // Reset before the device is created, because identifying and opening it already read through
  // fuzz_read and must get the fixed replies, not those of the last input.
  c.opened = false;
  c.reply = nullptr;
  c.reply_code = 0;
  mtpdevice_t* device = new mtpdevice_t();
  mtp_device_create(device, manager(), fuzz_command, fuzz_read, fuzz_write, nullptr, nullptr, nullptr, &c);
  check(mtp_device_identify(device), "the camera is identified");
  check(device->poll_events == mtp_canon_parse_events, "the Canon poll is installed");
  check(mtp_canon_open(device), "the camera opens");
  // Set only after the open has succeeded; from here on 0x9116 can reach the fuzzed bytes.
  c.opened = true;
  const uint8_t* body = data + 1;
  size_t n = size - 1;
  mtpbuffer_t view;
  view.data = const_cast<uint8_t*>(body);
  view.length = view.capacity = n;
  switch (data[0] % 4) {
    case 0:
      c.reply = body, c.reply_size = n, c.reply_code = 0x9116;
      mtp_canon_parse_events(device);
      break;
    case 1:
      mtp_canon_handle_viewfinder(device, &view);
      check(device->liveview_frame.length <= n, "a frame is no larger than the reply");
      break;
    case 2: {
      if (n < 2) break;
      // With n = 10 and a length of 5, the payload is bytes 2 to 6 and the last 3 bytes answer
      // 0x1008. A length beyond the data is cut to what is there, which leaves that answer empty.
      size_t length = (size_t)(body[0] | body[1] << 8);
      if (length > n - 2) length = n - 2;
      mtpbuffer_t payload = canon_detail::sub_view(&view, 2, length);
      c.reply = body + 2 + length, c.reply_size = n - 2 - length, c.reply_code = 0x1008;
      device->registered = 1;  // photo_added is none: nothing is queued
      mtp_canon_object_added(device, &payload);
      // Taken back at once, so that closing and destroying see the device unregistered, as in the
      // other cases.
      device->registered = 0;
      break;
    }
    default:
      mtp_canon_transfer_request(device, &view);
      break;
  }
  // These checks run after each of the four cases, and before the close, while the Canon state can
  // still be fetched.
  check(device->files_per_shot >= 1 && device->files_per_shot <= 2, "files per shot");
  check(device->pending_downloads == 0, "nothing was queued");
  mtpcanon_t* st = mtp_canon_state(device);
  check(st && st->shutter_state == 0, "the shutter is not touched");
  mtp_canon_close(device);
  // The device is deleted only once it has been closed and its destruction has reported success.
  check(mtp_device_destroy(device), "destroyed");
  delete device;
  return 0;
}
