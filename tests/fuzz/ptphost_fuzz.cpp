// The host side of PTP over USB on arbitrary camera answers: the bytes are
// cut into the reads a camera would give (each piece led by its length
// byte) and fed to a session that runs a data-in transaction, a transaction
// without data and event reads. No read may give more than was asked or
// more than the camera announced, and nothing may look past a piece.

#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

#include "mtp_fuzz.h"
#include "platform/wpd/ptpusb.h"

using namespace wpd;
using namespace mtp_fuzz;

namespace {

class FuzzPipe : public bulk_pipe_t {
 public:
  std::deque<std::vector<uint8_t>> reads, events;
  int write(const uint8_t*, size_t size, size_t* done, uint32_t) override {
    *done = size;
    return PIPE_OK;
  }
  int read(uint8_t* data, size_t size, size_t* done, uint32_t) override { return take(reads, data, size, done); }
  int read_interrupt(uint8_t* data, size_t size, size_t* done, uint32_t) override { return take(events, data, size, done); }
  int clear_halt(int) override { return PIPE_OK; }
  int cancel(uint32_t, uint32_t) override { return PIPE_OK; }
  int device_status(uint16_t* code, uint32_t) override {
    *code = 0x2001;
    return PIPE_OK;
  }

 private:
  static int take(std::deque<std::vector<uint8_t>>& q, uint8_t* data, size_t size, size_t* done) {
    *done = 0;
    if (q.empty()) return PIPE_TIMEOUT;
    std::vector<uint8_t>& piece = q.front();
    if (piece.size() == 1 && piece[0] == 0xEE) {  // a marker piece: the pipe stalls once
      q.pop_front();
      return PIPE_STALL;
    }
    size_t n = piece.size() < size ? piece.size() : size;
    if (n) std::memcpy(data, piece.data(), n);
    piece.erase(piece.begin(), piece.begin() + (long)n);
    if (piece.empty()) q.pop_front();
    *done = n;
    return PIPE_OK;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (open_quiet_log(), true);
  (void)ready;
  auto pipe = std::make_shared<FuzzPipe>();
  // Pieces: a length byte, then that many bytes; a length of 0xFF makes the
  // next pieces interrupt packets.
  bool events = false;
  for (size_t i = 0; i < size;) {
    uint8_t n = data[i++];
    if (n == 0xFF) {
      events = true;
      continue;
    }
    size_t take = n < size - i ? n : size - i;
    (events ? pipe->events : pipe->reads).emplace_back(data + i, data + i + take);
    i += take;
  }
  usb_identity_t id;
  id.packet_size = 64;
  ptp_session_t s(pipe, id, "fuzz");
  uint64_t total = 0;
  uint32_t context = 0;
  uint32_t handle = 1;
  if (s.begin(0x1009, &handle, 1, PTP_DATA_IN, 0, &total, &context) == S_OK) {
    static std::vector<uint8_t> buffer(1 << 16);
    uint64_t moved = 0;
    for (int i = 0; i < 64; ++i) {
      size_t got = 0;
      HRESULT hr = s.read_data(context, buffer.data(), buffer.size(), &got);
      check(got <= buffer.size(), "a read gave more than was asked");
      moved += got;
      check(moved <= total, "more data than the camera announced");
      if (hr != S_OK || got == 0) break;
    }
    ptp_container_t r;
    s.end(context, &r);
  }
  std::vector<uint8_t> in;
  ptp_container_t r;
  s.transact(0x100E, nullptr, 0, nullptr, 0, nullptr, &r);
  s.transact(0x1001, nullptr, 0, nullptr, 0, &in, &r);
  for (int i = 0; i < 4; ++i) {
    ptp_container_t e;
    if (s.read_event(&e, 0) == PIPE_OK) check(e.type == PTP_CONTAINER_EVENT && e.param_count <= 3, "bad event accepted");
  }
  return 0;
}
