#pragma once
// A message of an exact size for the tests and benchmarks that send them:
// its id and one raw field that fills it, each byte `fill`.

#include <cstdint>
#include <vector>

#include "vekt/msg/msg.h"

namespace net_test {

inline std::vector<uint8_t> sized_message(vekt::msgfield_t id, uint32_t size, uint8_t fill = 0x5a) {
  using namespace vekt;
  msgbuilder_t b;
  msgbuilder_init(&b);
  uint32_t payload = size;
  std::vector<uint8_t> out;
  // The fields around the payload are known after the first pass.
  for (int pass = 0; pass < 2; ++pass) {
    msgbuilder_reset(&b);
    msg_begin(&b, id);
    std::vector<uint8_t> bytes(payload, fill);
    msg_add_raw(&b, msgfield_t::CameraLiveviewImage, bytes.data(), payload, 4);
    msg_t* m = msg_end(&b);
    uint32_t total = msg_header(m).num_bytes;
    out.assign(reinterpret_cast<uint8_t*>(m), reinterpret_cast<uint8_t*>(m) + total);
    payload -= total - size;
  }
  msgbuilder_free(&b);
  return out;
}

}  // namespace net_test
