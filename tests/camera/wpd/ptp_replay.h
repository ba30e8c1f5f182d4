#pragma once
// A real body's recorded PTP session played back behind the bulk-pipe
// seam. Each operation the host sends is answered with what the camera
// answered to the same operation with the same parameters (and, for one
// that carries data, the same data) in the recording: its data phase, its
// response code and parameters, under the host's own transaction id. Where
// the recording holds the same question more than once the answers are
// given in their recorded order, the last one again once they run out; a
// question the recording lacks is answered OperationNotSupported and noted.
// Everything on this side of the wire comes from the recording. The host's
// transaction ids are checked as the standard numbers them: OpenSession is
// transaction 0, each operation of its session the one after the last, and
// a data phase carries its operation's id; every departure is noted.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/wpd/bulkpipe.h"
#include "ptp_pipe.h"
#include "support/realcameras.h"

namespace mtp_test {

class PtpReplay : public PtpPipe {
 public:
  // One transaction as the host sent it, with the response it was given.
  struct asked_t {
    uint16_t code = 0;
    std::vector<uint32_t> params;
    bool sent_data = false;
    bytes_t data;
    uint16_t response = 0;
    bool recorded = false;
  };

  explicit PtpReplay(std::vector<vekt_test::recorded_transaction_t> session) : session_(std::move(session)) {}

  std::vector<asked_t> asked() {
    std::lock_guard<std::mutex> g(lock_);
    return asked_;
  }
  // The questions without a recorded answer, one a line.
  std::string unrecorded() {
    std::lock_guard<std::mutex> g(lock_);
    std::string out;
    for (const std::string& s : unrecorded_) out += s + "\n";
    return out;
  }

  // The departures from the standard's numbering of transactions, one a
  // line; empty when the host kept to it.
  std::string sequence_faults() {
    std::lock_guard<std::mutex> g(lock_);
    std::string out;
    for (const std::string& s : sequence_faults_) out += s + "\n";
    return out;
  }
  // The sessions the host opened.
  uint32_t sessions_opened() {
    std::lock_guard<std::mutex> g(lock_);
    return sessions_opened_;
  }

  // The recording holds no interrupt traffic.
  int read_interrupt(uint8_t*, size_t, size_t* done, uint32_t timeout_ms) override {
    *done = 0;
    std::unique_lock<std::mutex> g(lock_);
    quiet_.wait_for(g, std::chrono::milliseconds(timeout_ms), [&] { return closed_; });
    return wpd::PIPE_TIMEOUT;
  }

  void close() override {
    std::lock_guard<std::mutex> g(lock_);
    closed_ = true;
    quiet_.notify_all();
  }
  int32_t open() override {
    std::lock_guard<std::mutex> g(lock_);
    closed_ = false;
    return 0;
  }

  int clear_halt(int) override { return wpd::PIPE_OK; }
  int cancel(uint32_t, uint32_t) override { return wpd::PIPE_OK; }
  int device_status(uint16_t* code, uint32_t) override {
    *code = 0x2001;
    return wpd::PIPE_OK;
  }

 private:
  // A command is answered once its data phase is in, or, for one without,
  // when the host reads.
  void take(const container_t& c) override {
    if (c.type == 2) {
      if (pending_ && c.tid == pending_tid_) return answer(c.payload, true);
      note_sequence(c, pending_ ? "a data phase under another transaction than its operation's"
                                : "a data phase without its operation");
      return;
    }
    if (c.type != 1) return;
    check_sequence(c);
    if (pending_) answer(bytes_t(), false);
    pending_ = true;
    pending_code_ = c.code;
    pending_tid_ = c.tid;
    pending_params_.clear();
    for (size_t at = 0; at + 4 <= c.payload.size(); at += 4) pending_params_.push_back(get32(c.payload, at));
  }
  void before_read() override {
    if (pending_) answer(bytes_t(), false);
  }

  void answer(const bytes_t& data, bool sent_data) {
    pending_ = false;
    std::vector<size_t> same;
    for (size_t i = 0; i < session_.size(); ++i) {
      const vekt_test::recorded_transaction_t& t = session_[i];
      if (t.code == pending_code_ && t.params == pending_params_ && t.host_sent == sent_data &&
          (!sent_data || t.host_data == data))
        same.push_back(i);
    }
    asked_t a;
    a.code = pending_code_;
    a.params = pending_params_;
    a.sent_data = sent_data;
    a.data = data;
    if (same.empty()) {
      a.response = 0x2005;  // OperationNotSupported
      note_unrecorded(a);
      send_container(3, a.response, pending_tid_, bytes_t());
    } else {
      uint32_t& used = used_[same.front()];
      const vekt_test::recorded_transaction_t& t = session_[same[used < same.size() ? used : same.size() - 1]];
      ++used;
      a.recorded = true;
      a.response = t.response;
      if (t.camera_sent) send_container(2, t.code, pending_tid_, t.camera_data);
      bytes_t params;
      for (uint32_t v : t.response_params) put32(params, v);
      send_container(3, t.response, pending_tid_, params);
    }
    asked_.push_back(std::move(a));
  }

  // OpenSession is transaction 0; in its session each operation is the one
  // after the last (0xFFFFFFFF is never used); CloseSession ends it.
  void check_sequence(const container_t& c) {
    if (c.code == 0x1002) {
      ++sessions_opened_;
      if (c.tid != 0) note_sequence(c, "OpenSession under a transaction other than 0");
      in_session_ = true;
      next_tid_ = 1;
      return;
    }
    if (!in_session_) return;
    if (c.tid != next_tid_) note_sequence(c, "an operation out of the session's sequence");
    next_tid_ = c.tid + 1 == 0xFFFFFFFFu ? 1 : c.tid + 1;
    if (c.code == 0x1003) in_session_ = false;
  }

  void note_sequence(const container_t& c, const char* what) {
    char text[160];
    std::snprintf(text, sizeof text, "%s: %04x under transaction %u (expected %u)", what, c.code, c.tid,
                  c.type == 2 ? pending_tid_ : (c.code == 0x1002 ? 0u : next_tid_));
    std::fprintf(stderr, "replay: %s\n", text);
    sequence_faults_.push_back(text);
  }

  void note_unrecorded(const asked_t& a) {
    char text[160];
    int n = std::snprintf(text, sizeof text, "%04x", a.code);
    for (size_t i = 0; i < a.params.size() && n > 0 && (size_t)n < sizeof text; ++i)
      n += std::snprintf(text + n, sizeof text - n, "%s%x", i ? "," : " ", a.params[i]);
    std::string line(text);
    if (a.sent_data) {
      line += " data ";
      static const char digits[] = "0123456789abcdef";
      for (uint8_t b : a.data) line += {digits[b >> 4], digits[b & 15]};
    }
    for (const std::string& s : unrecorded_)
      if (s == line) return;
    std::fprintf(stderr, "replay: no recorded answer for %s\n", line.c_str());
    unrecorded_.push_back(line);
  }

  const std::vector<vekt_test::recorded_transaction_t> session_;
  std::condition_variable quiet_;
  bool closed_ = false;
  bool pending_ = false;
  uint16_t pending_code_ = 0;
  uint32_t pending_tid_ = 0;
  std::vector<uint32_t> pending_params_;
  std::map<size_t, uint32_t> used_;  // by the first recorded transaction of a question
  std::vector<asked_t> asked_;
  std::vector<std::string> unrecorded_;
  bool in_session_ = false;
  uint32_t next_tid_ = 1;
  uint32_t sessions_opened_ = 0;
  std::vector<std::string> sequence_faults_;
};

// A replay on the bus for the life of the value, as a Canon body presents
// itself on USB (its model is only in its DeviceInfo).
struct AttachedReplay {
  std::shared_ptr<PtpReplay> camera;
  uint32_t handle = 0;

  AttachedReplay() = default;
  AttachedReplay(const AttachedReplay&) = delete;
  AttachedReplay& operator=(const AttachedReplay&) = delete;

  bool attach(std::vector<vekt_test::recorded_transaction_t> session) {
    detach();
    camera = std::make_shared<PtpReplay>(std::move(session));
    wpd::usb_identity_t id;
    id.vendor_id = 0x04A9;
    id.product_id = 0x0001;
    id.manufacturer = "Canon Inc.";
    id.product = "Canon Digital Camera";
    id.simulated = true;
    handle = wpd::attach_pipe(camera, id);
    return handle != 0;
  }
  void detach() {
    if (handle) wpd::detach_pipe(handle);
    handle = 0;
  }
  ~AttachedReplay() { detach(); }
};

}  // namespace mtp_test
