// A simulated PTP camera's end of the USB cable: the bulk pipe that takes
// the host's containers and hands out the camera's answers and events as
// USB does, with the faults tests put on it.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/wpd/bulkpipe.h"
#include "platform/wpd/simptp_camera.h"
#include "platform/wpd/simptp_codec.h"
#include "platform/wpd/wpd_sim.h"
#include "platform/wpd/wpdfaults.h"
#include "vekt/core/thread.h"
#include "vekt/core/time.h"

using namespace simptp;
using wpd::bulk_pipe_t;

namespace simptp {

namespace {

int64_t steady_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// How long a body that reports a capture's objects first keeps its response back.
constexpr uint32_t k_response_after_objects_ms = 30;

bool takes_data(uint16_t code) {
  return code == OC_SET_DEVICE_PROP_VALUE || code == OC_SEND_OBJECT_INFO || code == OC_SEND_OBJECT;
}

// Runs one command and queues its answer on bulk-in (and its events on the
// interrupt pipe), faults applied.
void execute(camera_t& c, const container_t& cmd, const bytes_t& data) {
  wpd::camera_fault_t fault{WPD_SIM_RESPOND, 0};
  const wpd::fault_table_t* fault_hooks = wpd::fault_table();
  const bool faulted = fault_hooks && fault_hooks->take_camera_fault(c.number, cmd.code, &fault);
  answer_t a;
  if (faulted && fault.kind == WPD_SIM_RESPOND) {
    a.code = (uint16_t)fault.value;
  } else {
    a = run(c, cmd, data);
  }
  uint64_t sent = 0;
  if (faulted && (fault.kind == WPD_SIM_TIMEOUT || fault.kind == WPD_SIM_STALL)) {
    if (fault.kind == WPD_SIM_STALL) c.halted = true;
    trace_answer(c.number, cmd.transaction_id, cmd.code, 0, data.size(), 0);
    return;
  }
  const uint64_t ready_at = now_ticks() + vekt::ticks_from_time(c.latency_ms, vekt::TIMEUNIT_MILLISECONDS);
  if (a.body) {
    shared_bytes body = a.body;
    size_t offset = a.offset, length = a.length;
    int64_t announce_delta = 0;
    bool zlp = true;
    bool unplug_after = false;
    if (faulted) {
      switch (fault.kind) {
        case WPD_SIM_DATA_SHORT:
          length = std::min<size_t>(length, (size_t)std::max<int64_t>(fault.value, 0));
          break;
        case WPD_SIM_DATA_LONG: {
          auto longer = std::make_shared<bytes_t>(held_bytes(body, offset, length));
          longer->resize(length + (size_t)std::max<int64_t>(fault.value, 0), 0xA5);
          body = longer;
          offset = 0;
          length = longer->size();
          break;
        }
        case WPD_SIM_DATA_EMPTY:
          length = 0;
          break;
        case WPD_SIM_COUNT_MISMATCH:
          announce_delta = fault.value;
          break;
        case WPD_SIM_NO_ZLP:
          zlp = false;
          break;
        case WPD_SIM_UNPLUG_IN_DATA: {
          // The whole size is announced; the cable goes before the rest follows.
          size_t cut = std::min<size_t>(length, (size_t)std::max<int64_t>(fault.value, 0));
          announce_delta = (int64_t)(length - cut);
          length = cut;
          unplug_after = true;
          break;
        }
        default:
          break;
      }
    }
    transfer_t t;
    int64_t announced = (int64_t)length + announce_delta;
    t.head = data_header((uint64_t)std::max<int64_t>(announced, 0), cmd.code, cmd.transaction_id);
    t.body = body;
    t.body_offset = offset;
    t.body_length = length;
    t.ready_at = ready_at;
    size_t total = t.total();
    c.bulk_in.push_back(std::move(t));
    sent = length;
    if (unplug_after) {
      trace_answer(c.number, cmd.transaction_id, cmd.code, 0, data.size(), sent);
      unplug_locked(c, true);
      return;
    }
    if (zlp && total % c.identity.packet_size == 0) {
      transfer_t zero;
      zero.ready_at = ready_at;
      c.bulk_in.push_back(std::move(zero));
    }
  }
  const bool captured = a.capture && a.code == RC_OK;
  transfer_t r;
  r.head = container_bytes(CT_RESPONSE, a.code, cmd.transaction_id, a.params, a.count);
  r.ready_at = ready_at;
  // The host sees the answer once the capture's files are on the card, as
  // a body's answer after the exposure; one that reports the new objects
  // before it answers holds it back further.
  r.after_files = captured;
  if (captured && c.capture_events.objects_before_response)
    r.ready_at += vekt::ticks_from_time(k_response_after_objects_ms, vekt::TIMEUNIT_MILLISECONDS);
  c.bulk_in.push_back(std::move(r));
  trace_answer(c.number, cmd.transaction_id, cmd.code, a.code, data.size(), sent);
  if (captured) make_capture(c, cmd.transaction_id, a.shot);
  c.wake.notify_all();
}

void take_commands(camera_t& c) {
  for (;;) {
    container_t k;
    parse_t parsed = container_parse(c.received.data(), c.received.size(), &k);
    if (parsed == PARSE_MORE) return;
    if (parsed == PARSE_BAD) {
      // Not a container: a real camera would stall; ours forgets the bytes.
      c.received.clear();
      c.waiting_data = false;
      return;
    }
    if (c.waiting_data) {
      if (k.type != CT_DATA) {
        c.waiting_data = false;
        execute(c, c.pending, bytes_t());
        continue;
      }
      if (c.received.size() < k.length) return;
      bytes_t payload(c.received.begin() + k_container_header, c.received.begin() + k.length);
      c.received.erase(c.received.begin(), c.received.begin() + k.length);
      c.waiting_data = false;
      execute(c, c.pending, payload);
      continue;
    }
    if (k.type != CT_COMMAND) {
      // A stray data phase (or anything else) is dropped whole.
      if (c.received.size() < k.length) return;
      c.received.erase(c.received.begin(), c.received.begin() + k.length);
      continue;
    }
    wpd_sim_op_t op{};
    op.camera = c.number;
    op.code = k.code;
    op.transaction_id = k.transaction_id;
    op.param_count = k.param_count;
    for (uint32_t i = 0; i < k.param_count; ++i) op.params[i] = k.params[i];
    op.steady_ns = c.command_arrives_ns ? c.command_arrives_ns : steady_ns();
    op.thread = vekt::thread_os_id();
    trace_push(op);
    c.received.erase(c.received.begin(), c.received.begin() + k.length);
    if (takes_data(k.code) || (c.canon && c.vendors->canon_takes_data(k.code))) {
      c.pending = k;
      c.waiting_data = true;
    } else {
      execute(c, k, bytes_t());
    }
  }
}

void reset_link(camera_t& c) {
  c.session = 0;
  c.received.clear();
  c.waiting_data = false;
  c.bulk_in.clear();
  c.interrupt.clear();
  c.held_complete.reset();
  c.halted = false;
}

class sim_pipe_t : public bulk_pipe_t {
 public:
  sim_pipe_t(camera_ptr camera, uint32_t generation) : c_(std::move(camera)), generation_(generation) {}

  int write(const uint8_t* data, size_t size, size_t* done, uint32_t timeout_ms) override {
    *done = 0;
    uint32_t detach = 0;
    // A command container (type 1 after its length) is on the wire first.
    // It reaches the camera when the wire has carried it, however late this
    // thread runs again after its wait: the trace keeps that time.
    int64_t arrives_ns = 0;
    if (c_->latency_us && size >= k_container_header && data[4] == CT_COMMAND && data[5] == 0) {
      if (!vekt::clock_is_driven()) arrives_ns = steady_ns() + (int64_t)c_->latency_us * 1000;
      vekt::time_sleep(c_->latency_us, vekt::TIMEUNIT_MICROSECONDS);
    }
    {
      std::lock_guard<std::mutex> g(c_->lock);
      if (gone()) return wpd::PIPE_GONE;
      if (size == 0) return wpd::PIPE_OK;
      c_->received.insert(c_->received.end(), data, data + size);
      *done = size;
      c_->command_arrives_ns = arrives_ns;
      take_commands(*c_);
      c_->command_arrives_ns = 0;
      if (!gone()) return wpd::PIPE_OK;
      // Unplugged by a fault in the middle of its answer: off the bus too.
      detach = c_->bus_handle;
      c_->bus_handle = 0;
    }
    if (detach) wpd::detach_pipe(detach);
    return wpd::PIPE_OK;
  }

  int read(uint8_t* data, size_t size, size_t* done, uint32_t timeout_ms) override {
    *done = 0;
    std::unique_lock<std::mutex> g(c_->lock);
    if (c_->generation != generation_ || (!c_->plugged && c_->bulk_in.empty())) return wpd::PIPE_GONE;
    // A capture's answer waits for its files, which the camera makes on its
    // own thread: in real time, on the driven clock too.
    auto making = [&] { return !c_->bulk_in.empty() && c_->bulk_in.front().after_files && c_->making > 0; };
    if (making()) c_->wake.wait_for(g, std::chrono::milliseconds(timeout_ms), [&] { return !making() || gone(); });
    auto answer_ready = [&] {
      return c_->halted || (!c_->bulk_in.empty() && c_->bulk_in.front().ready_at <= now_ticks() && !making());
    };
    if (!ready(g, timeout_ms, answer_ready, [&] { return c_->bulk_in.empty() ? 0 : c_->bulk_in.front().ready_at; }))
      return gone() && c_->bulk_in.empty() ? wpd::PIPE_GONE : wpd::PIPE_TIMEOUT;
    if (c_->halted) return wpd::PIPE_STALL;
    const size_t packet = c_->identity.packet_size;
    size_t n = 0;
    while (!c_->bulk_in.empty() && n < size && c_->bulk_in.front().ready_at <= now_ticks()) {
      transfer_t& t = c_->bulk_in.front();
      size_t left = t.total() - t.position;
      if (left == 0) {  // a zero-length packet ends the read
        c_->bulk_in.pop_front();
        break;
      }
      size_t room = size - n;
      if (room >= left) {
        t.copy(data + n, left);
        n += left;
        bool short_end = t.total() % packet != 0;
        c_->bulk_in.pop_front();
        if (short_end || n == size) break;
        if (!c_->bulk_in.empty() && c_->bulk_in.front().total() == 0) {
          c_->bulk_in.pop_front();
          break;
        }
        continue;  // no zero-length packet: the next container runs on in this read
      }
      size_t whole = room - room % packet;
      if (whole == 0) whole = room;  // a buffer smaller than a packet takes part of it
      t.copy(data + n, whole);
      n += whole;
      break;
    }
    *done = n;
    return wpd::PIPE_OK;
  }

  int read_interrupt(uint8_t* data, size_t size, size_t* done, uint32_t timeout_ms) override {
    *done = 0;
    std::unique_lock<std::mutex> g(c_->lock);
    // Events come from other threads: always a real wait.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      if (gone()) return wpd::PIPE_GONE;
      if (!c_->interrupt.empty() && c_->interrupt.front().ready_at <= now_ticks()) break;
      auto now = std::chrono::steady_clock::now();
      if (now >= deadline) return wpd::PIPE_TIMEOUT;
      auto until = deadline;
      if (!c_->interrupt.empty() && !vekt::clock_is_driven()) {
        uint64_t left = c_->interrupt.front().ready_at - now_ticks();
        until = std::min(until, now + std::chrono::nanoseconds(vekt::ticks_to_time(left, vekt::TIMEUNIT_MICROSECONDS) * 1000));
      } else if (!c_->interrupt.empty()) {
        until = std::min(until, now + std::chrono::milliseconds(1));  // a driven clock moves under us
      }
      c_->wake.wait_until(g, until);
    }
    bytes_t& e = c_->interrupt.front().bytes;
    size_t n = std::min(size, e.size());
    std::memcpy(data, e.data(), n);
    c_->interrupt.pop_front();
    *done = n;
    return wpd::PIPE_OK;
  }

  int clear_halt(int endpoint) override {
    std::lock_guard<std::mutex> g(c_->lock);
    if (gone()) return wpd::PIPE_GONE;
    if (endpoint == wpd::PIPE_BULK_IN) c_->halted = false;
    return wpd::PIPE_OK;
  }

  int cancel(uint32_t transaction_id, uint32_t timeout_ms) override {
    std::lock_guard<std::mutex> g(c_->lock);
    if (gone()) return wpd::PIPE_GONE;
    ++c_->cancels;
    c_->bulk_in.clear();
    c_->received.clear();
    c_->waiting_data = false;
    return wpd::PIPE_OK;
  }

  int device_status(uint16_t* code, uint32_t timeout_ms) override {
    std::lock_guard<std::mutex> g(c_->lock);
    if (gone()) return wpd::PIPE_GONE;
    *code = RC_OK;
    return wpd::PIPE_OK;
  }

 private:
  bool gone() const { return !c_->plugged || c_->generation != generation_; }
  // Waits for the condition: nothing more can come on bulk-in unless a host
  // call queues it, so under the driven clock the time-out passes at once;
  // an answer the camera is still preparing (`ready_at`) comes when the
  // clock reaches it, within the time-out.
  template <typename Pred, typename Due>
  bool ready(std::unique_lock<std::mutex>& g, uint32_t timeout_ms, Pred pred, Due due) {
    if (pred()) return true;
    if (gone()) return false;
    const uint64_t timeout_ticks = vekt::ticks_from_time(timeout_ms, vekt::TIMEUNIT_MILLISECONDS);
    const uint64_t give_up = now_ticks() + timeout_ticks;
    if (vekt::clock_is_driven()) {
      uint64_t at = due();
      uint64_t until = at && at < give_up ? at : give_up;
      uint64_t now = now_ticks();
      g.unlock();
      if (until > now) vekt::time_sleep(until - now, vekt::TIMEUNIT_TICKS);
      g.lock();
      return pred();
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!pred() && !gone()) {
      auto until = deadline;
      uint64_t at = due();
      if (at) {
        uint64_t now = now_ticks();
        uint64_t left = at > now ? at - now : 0;
        until = std::min(until, std::chrono::steady_clock::now() + std::chrono::nanoseconds(vekt::ticks_to_time(left, vekt::TIMEUNIT_MICROSECONDS) * 1000 + 1000));
      }
      if (c_->wake.wait_until(g, until) == std::cv_status::timeout && std::chrono::steady_clock::now() >= deadline) break;
    }
    return pred();
  }

  camera_ptr c_;
  uint32_t generation_;
};

}  // namespace

// A camera unplugged in the middle of a data phase still hands out what
// reached the host's side of the cable before the end.
void unplug_locked(camera_t& c, bool keep_sent) {
  c.plugged = false;
  std::deque<transfer_t> sent;
  if (keep_sent) sent.swap(c.bulk_in);
  reset_link(c);
  c.bulk_in.swap(sent);
  c.wake.notify_all();
}

bool plug(const camera_ptr& c) {
  uint32_t generation;
  {
    std::lock_guard<std::mutex> g(c->lock);
    if (c->plugged) return false;
    reset_link(*c);
    c->plugged = true;
    generation = ++c->generation;
  }
  uint32_t handle = wpd::attach_pipe(std::make_shared<sim_pipe_t>(c, generation), c->identity);
  std::lock_guard<std::mutex> g(c->lock);
  c->bus_handle = handle;
  return handle != 0;
}

}  // namespace simptp

wpd::pipe_ptr wpd_sim_camera_pipe(int camera) {
  camera_ptr c = camera_of(camera);
  if (!c) return nullptr;
  std::lock_guard<std::mutex> g(c->lock);
  return std::make_shared<sim_pipe_t>(c, c->generation);
}
