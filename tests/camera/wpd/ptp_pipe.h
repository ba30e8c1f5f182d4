#pragma once
// The camera's side of the bulk pipes for a test's own PTP camera: what the
// host writes is gathered into whole containers and handed on one by one;
// what the camera sends is queued as containers, each read ending with its
// own, and a zero-length packet after one that fills whole 512-byte
// packets, as a USB camera sends them. Written from the PTP standard's
// container format; the interrupt pipe and the class requests are left to
// the camera.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/wpd/bulkpipe.h"

namespace mtp_test {

class PtpPipe : public wpd::bulk_pipe_t {
 public:
  using bytes_t = std::vector<uint8_t>;

  // Little-endian encoders of the PTP integer types.
  static void put16(bytes_t& b, uint16_t v) {
    b.push_back((uint8_t)v);
    b.push_back((uint8_t)(v >> 8));
  }
  static void put32(bytes_t& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back((uint8_t)(v >> (8 * i)));
  }

  int write(const uint8_t* data, size_t size, size_t* done, uint32_t) override {
    std::lock_guard<std::mutex> g(lock_);
    in_.insert(in_.end(), data, data + size);
    *done = size;
    while (in_.size() >= 12) {
      uint32_t length = get32(in_, 0);
      if (length < 12 || in_.size() < length) break;
      container_t c;
      c.type = (uint16_t)(in_[4] | in_[5] << 8);
      c.code = (uint16_t)(in_[6] | in_[7] << 8);
      c.tid = get32(in_, 8);
      c.payload.assign(in_.begin() + 12, in_.begin() + length);
      in_.erase(in_.begin(), in_.begin() + length);
      take(c);
    }
    return wpd::PIPE_OK;
  }

  int read(uint8_t* data, size_t size, size_t* done, uint32_t timeout_ms) override {
    *done = 0;
    std::unique_lock<std::mutex> g(lock_);
    before_read();
    if (!wake_.wait_for(g, std::chrono::milliseconds(timeout_ms), [&] { return !out_.empty(); }))
      return wpd::PIPE_TIMEOUT;
    bytes_t& first = out_.front();
    size_t n = first.size() - out_at_ < size ? first.size() - out_at_ : size;
    std::memcpy(data, first.data() + out_at_, n);
    out_at_ += n;
    *done = n;
    if (out_at_ == first.size()) {
      out_.pop_front();
      out_at_ = 0;
    }
    return wpd::PIPE_OK;
  }

 protected:
  struct container_t {
    uint16_t type = 0;
    uint16_t code = 0;
    uint32_t tid = 0;
    bytes_t payload;
  };

  // A whole container the host wrote; called with the lock held.
  virtual void take(const container_t& c) = 0;
  // Before the host's read waits for what the camera sends; the lock held.
  virtual void before_read() {}

  static uint32_t get32(const bytes_t& b, size_t at) {
    return (uint32_t)b[at] | (uint32_t)b[at + 1] << 8 | (uint32_t)b[at + 2] << 16 | (uint32_t)b[at + 3] << 24;
  }

  // Queues one container for the host's reads; with the lock held.
  void send_container(uint16_t type, uint16_t code, uint32_t tid, const bytes_t& payload) {
    bytes_t c;
    put32(c, (uint32_t)(12 + payload.size()));
    put16(c, type);
    put16(c, code);
    put32(c, tid);
    c.insert(c.end(), payload.begin(), payload.end());
    bool whole_packets = c.size() % 512 == 0;
    out_.push_back(std::move(c));
    if (whole_packets) out_.push_back(bytes_t());
    wake_.notify_all();
  }

  std::mutex lock_;
  std::condition_variable wake_;

 private:
  bytes_t in_;
  std::deque<bytes_t> out_;
  size_t out_at_ = 0;
};

}  // namespace mtp_test
