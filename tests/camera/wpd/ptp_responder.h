#pragma once
// A small PTP camera of the test's own making behind the bulk-pipe seam,
// for what the simulated cameras do not offer: the test writes its
// DeviceInfo fields, its objects (in folders, with any sizes) and its
// property descriptions, and the responder answers the standard operations
// with them. Its encoders are its own, written from the PTP standard, so
// nothing of the driver under test is on this side of the wire.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/wpd/bulkpipe.h"
#include "ptp_pipe.h"

namespace mtp_test {

class PtpResponder : public PtpPipe {
 public:
  // A PTP string: a count of UTF-16 units with the NUL, then the units.
  static void put_text(bytes_t& b, const std::string& s) {
    if (s.empty()) {
      b.push_back(0);
      return;
    }
    b.push_back((uint8_t)(s.size() + 1));
    for (char c : s) put16(b, (uint8_t)c);
    put16(b, 0);
  }
  static bytes_t u16_value(uint16_t v) {
    bytes_t b;
    put16(b, v);
    return b;
  }
  static bytes_t text_value(const std::string& s) {
    bytes_t b;
    put_text(b, s);
    return b;
  }

  struct object_t {
    uint32_t storage = 0x00010001;
    uint16_t format = 0x3801;
    uint32_t parent = 0;  // 0: the storage's root
    uint16_t association = 0;
    uint32_t width = 640, height = 480;
    std::string name;
    bytes_t data;
  };

  // An enumerated property: values already in their wire form.
  struct property_t {
    uint16_t type = 0x0004;
    bool settable = true;
    bytes_t current;
    std::vector<bytes_t> values;
  };

  // DeviceInfo fields.
  uint32_t extension_id = 0;
  std::string manufacturer = "Responder Works";
  std::string model = "Responder One";
  std::string version = "1.0";
  std::string serial = "R0001";
  std::vector<uint16_t> operations = {0x1001, 0x1002, 0x1003, 0x1004, 0x1005, 0x1007, 0x1008,
                                      0x1009, 0x100B, 0x100E, 0x1014, 0x1015, 0x1016};
  std::vector<uint16_t> events = {0x4002, 0x4006, 0x400D};
  std::map<uint16_t, property_t> properties;
  std::map<uint32_t, object_t> objects;

  // Adds an object and, with a session open, tells the host (ObjectAdded).
  uint32_t add_object(const object_t& o) {
    std::lock_guard<std::mutex> g(lock_);
    uint32_t handle = next_handle_++;
    objects[handle] = o;
    if (session_) queue_event(0x4002, handle);
    return handle;
  }
  // A body that lists Nikon_GetEvent keeps its events for it (u16 code and
  // u32 parameter each) instead of sending them on the interrupt pipe, and
  // answers Nikon_DeviceReady with OK.
  bool queues_events() const {
    for (uint16_t op : operations)
      if (op == 0x90C7) return true;
    return false;
  }
  // A property's value as the user would change it on a body that says
  // nothing of it (no DevicePropChanged).
  void set_quietly(uint16_t code, const bytes_t& value) {
    std::lock_guard<std::mutex> g(lock_);
    properties[code].current = value;
  }
  // Operations received, by code.
  uint32_t received(uint16_t code) {
    std::lock_guard<std::mutex> g(lock_);
    return received_[code];
  }

  int read_interrupt(uint8_t* data, size_t size, size_t* done, uint32_t timeout_ms) override {
    *done = 0;
    std::unique_lock<std::mutex> g(lock_);
    if (!wake_.wait_for(g, std::chrono::milliseconds(timeout_ms), [&] { return !events_out_.empty(); }))
      return wpd::PIPE_TIMEOUT;
    bytes_t e = events_out_.front();
    events_out_.pop_front();
    size_t n = e.size() < size ? e.size() : size;
    std::memcpy(data, e.data(), n);
    *done = n;
    return wpd::PIPE_OK;
  }

  int clear_halt(int) override { return wpd::PIPE_OK; }
  int cancel(uint32_t, uint32_t) override { return wpd::PIPE_OK; }
  int device_status(uint16_t* code, uint32_t) override {
    *code = 0x2001;
    return wpd::PIPE_OK;
  }

 private:
  void queue_event(uint16_t code, uint32_t param) {
    if (queues_events()) {
      held_events_.push_back({code, param});
      return;
    }
    bytes_t e;
    put32(e, 16);
    put16(e, 4);
    put16(e, code);
    put32(e, 0);
    put32(e, param);
    events_out_.push_back(e);
    wake_.notify_all();
  }

  void respond(uint16_t code, uint32_t tid, const std::vector<uint32_t>& params = {}) {
    bytes_t p;
    for (uint32_t v : params) put32(p, v);
    send_container(3, code, tid, p);
  }

  void take(const container_t& c) override {
    if (c.type == 2) {  // the data phase of the waiting command
      if (waiting_) run(waiting_code_, waiting_tid_, waiting_params_, c.payload);
      waiting_ = false;
      return;
    }
    if (c.type != 1) return;
    std::vector<uint32_t> params;
    for (size_t at = 0; at + 4 <= c.payload.size(); at += 4) params.push_back(get32(c.payload, at));
    ++received_[c.code];
    if (c.code == 0x1016) {
      waiting_ = true;
      waiting_code_ = c.code;
      waiting_tid_ = c.tid;
      waiting_params_ = params;
      return;
    }
    run(c.code, c.tid, params, bytes_t());
  }

  void data_then_ok(uint16_t code, uint32_t tid, const bytes_t& data) {
    send_container(2, code, tid, data);
    respond(0x2001, tid);
  }

  bytes_t device_info() const {
    bytes_t b;
    put16(b, 100);
    put32(b, extension_id);
    put16(b, 100);
    put_text(b, "");
    put16(b, 0);
    auto list = [&](const std::vector<uint16_t>& codes) {
      put32(b, (uint32_t)codes.size());
      for (uint16_t c : codes) put16(b, c);
    };
    list(operations);
    list(events);
    std::vector<uint16_t> props;
    for (const auto& p : properties) props.push_back(p.first);
    list(props);
    list({0x3801});
    list({0x3801});
    put_text(b, manufacturer);
    put_text(b, model);
    put_text(b, version);
    put_text(b, serial);
    return b;
  }

  bytes_t object_info(const object_t& o) const {
    bytes_t b;
    put32(b, o.storage);
    put16(b, o.format);
    put16(b, 0);
    put32(b, (uint32_t)o.data.size());
    put16(b, 0x3000);
    put32(b, 0);
    put32(b, 0);
    put32(b, 0);
    put32(b, o.width);
    put32(b, o.height);
    put32(b, 24);
    put32(b, o.parent);
    put16(b, o.association);
    put32(b, 0);
    put32(b, 0);
    put_text(b, o.name);
    put_text(b, "20240131T235959");
    put_text(b, "20240131T235959");
    put_text(b, "");
    return b;
  }

  void run(uint16_t code, uint32_t tid, const std::vector<uint32_t>& p, const bytes_t& data) {
    auto object = [&]() -> object_t* {
      auto it = p.empty() ? objects.end() : objects.find(p[0]);
      return it == objects.end() ? nullptr : &it->second;
    };
    switch (code) {
      case 0x1001:
        return data_then_ok(code, tid, device_info());
      case 0x1002:
        session_ = true;
        return respond(0x2001, tid);
      case 0x1003:
        session_ = false;
        return respond(0x2001, tid);
      case 0x1004: {
        bytes_t b;
        put32(b, 1);
        put32(b, 0x00010001);
        return data_then_ok(code, tid, b);
      }
      case 0x1005: {
        bytes_t b;
        put16(b, 4);
        put16(b, 2);
        put16(b, 0);
        for (int i = 0; i < 4; ++i) put32(b, 1u << 30);
        put32(b, 0xFFFFFFFFu);
        put_text(b, "SD");
        put_text(b, "");
        return data_then_ok(code, tid, b);
      }
      case 0x1007: {
        bytes_t b;
        put32(b, (uint32_t)objects.size());
        for (const auto& o : objects) put32(b, o.first);
        return data_then_ok(code, tid, b);
      }
      case 0x1008:
        if (object_t* o = object()) return data_then_ok(code, tid, object_info(*o));
        return respond(0x2009, tid);
      case 0x1009:
        if (object_t* o = object()) return data_then_ok(code, tid, o->data);
        return respond(0x2009, tid);
      case 0x100B:
        if (!p.empty() && objects.erase(p[0])) return respond(0x2001, tid);
        return respond(0x2009, tid);
      case 0x100E:
        return respond(0x2001, tid);
      case 0x90C8:  // Nikon_DeviceReady
        return respond(0x2001, tid);
      case 0x90C7: {  // Nikon_GetEvent
        bytes_t b;
        put16(b, (uint16_t)held_events_.size());
        for (const auto& e : held_events_) {
          put16(b, e.first);
          put32(b, e.second);
        }
        held_events_.clear();
        return data_then_ok(code, tid, b);
      }
      case 0x1014:
      case 0x1015: {
        auto it = p.empty() ? properties.end() : properties.find((uint16_t)p[0]);
        if (it == properties.end()) return respond(0x200A, tid);
        const property_t& prop = it->second;
        if (code == 0x1015) return data_then_ok(code, tid, prop.current);
        bytes_t b;
        put16(b, it->first);
        put16(b, prop.type);
        b.push_back(prop.settable ? 1 : 0);
        b.insert(b.end(), prop.current.begin(), prop.current.end());
        b.insert(b.end(), prop.current.begin(), prop.current.end());
        b.push_back(2);
        put16(b, (uint16_t)prop.values.size());
        for (const bytes_t& v : prop.values) b.insert(b.end(), v.begin(), v.end());
        return data_then_ok(code, tid, b);
      }
      case 0x1016: {
        auto it = p.empty() ? properties.end() : properties.find((uint16_t)p[0]);
        if (it == properties.end()) return respond(0x200A, tid);
        it->second.current = data;
        return respond(0x2001, tid);
      }
      default:
        return respond(0x2005, tid);  // OperationNotSupported
    }
  }

  std::deque<bytes_t> events_out_;
  std::vector<std::pair<uint16_t, uint32_t>> held_events_;
  bool session_ = false;
  uint32_t next_handle_ = 1;
  std::map<uint16_t, uint32_t> received_;
  bool waiting_ = false;
  uint16_t waiting_code_ = 0;
  uint32_t waiting_tid_ = 0;
  std::vector<uint32_t> waiting_params_;
};

// A responder on the bus for the life of the value: attached with its USB
// identity (its DeviceInfo names, and the vendor id given), detached again
// (an unplug) when it goes.
struct AttachedResponder {
  std::shared_ptr<PtpResponder> camera = std::make_shared<PtpResponder>();
  uint32_t handle = 0;

  bool attach(uint16_t vendor_id = 0x1209, const std::string& product = std::string()) {
    wpd::usb_identity_t id;
    id.vendor_id = vendor_id;
    id.product_id = 0x0100;
    id.manufacturer = camera->manufacturer;
    id.product = product.empty() ? camera->model : product;
    id.serial = camera->serial;
    id.simulated = true;
    handle = wpd::attach_pipe(camera, id);
    return handle != 0;
  }
  ~AttachedResponder() {
    if (handle) wpd::detach_pipe(handle);
  }
};

}  // namespace mtp_test
