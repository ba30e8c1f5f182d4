// The camera side of PTP over USB: arbitrary bytes written to a simulated
// camera's bulk-out pipe, in pieces (each led by its length byte), with
// every answer read back after each piece. The camera must take any stream
// apart without reading past it and answer only in whole containers.

#include <cstdint>
#include <vector>

#include "mtp_fuzz.h"
#include "platform/wpd/ptpusb.h"
#include "platform/wpd/wpd_sim.h"

using namespace wpd;
using namespace mtp_fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (open_quiet_log(), true);
  static int runs = 0;
  static pipe_ptr pipe;
  (void)ready;
  // A fresh camera now and then, so files and settings do not pile up.
  if (!pipe || ++runs % 64 == 0) {
    wpd_sim_reset();
    wpd_sim_camera_desc_t desc;
    desc.attach = false;
    desc.photo_width = 64;
    desc.photo_height = 48;
    desc.packet_size = 64;
    int camera = wpd_sim_camera_add(&desc);
    pipe = wpd_sim_camera_pipe(camera);
  }
  static std::vector<uint8_t> answer(1 << 20);
  for (size_t i = 0; i < size;) {
    uint8_t n = data[i++];
    size_t take = n < size - i ? n : size - i;
    size_t done = 0;
    pipe->write(data + i, take, &done, 0);
    check(done == take || done == 0, "a write took part of a piece");
    i += take;
    for (int k = 0; k < 64; ++k) {
      size_t got = 0;
      if (pipe->read(answer.data(), answer.size(), &got, 0) != PIPE_OK) break;
      ptp_container_t c;
      if (got >= PTP_HEADER_SIZE)
        check(ptp_container_parse(answer.data(), got, &c) != PTP_PARSE_BAD, "the camera sent a broken container");
    }
    size_t got = 0;
    uint8_t event[64];
    while (pipe->read_interrupt(event, sizeof event, &got, 0) == PIPE_OK) {
      ptp_container_t e;
      check(ptp_container_parse(event, got, &e) == PTP_PARSE_OK && e.type == PTP_CONTAINER_EVENT, "a broken event");
    }
  }
  return 0;
}
