// Simulated PTP cameras behind the bulk-pipe seam.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/edsdk/testcard.h"
#include "platform/wpd/ptpusb.h"
#include "platform/wpd/simptp_canon.h"
#include "platform/wpd/simptp_nikon.h"
#include "platform/wpd/wpd_sim.h"
#include "vekt/core/log.h"
#include "vekt/core/sha1.h"
#include "vekt/core/string.h"
#include "vekt/core/time.h"
#include "vekt/mtp/mtpbuffer.h"
#include "vekt/mtp/mtpvalue.h"

using namespace wpd;

namespace {

using bytes_t = std::vector<uint8_t>;
using shared_bytes = std::shared_ptr<const bytes_t>;

constexpr uint32_t k_storage = 0x00010001;
constexpr uint64_t k_card_capacity = 32ull << 30;

// Response codes the camera gives.
enum : uint16_t {
  RC_OK = 0x2001,
  RC_GENERAL = 0x2002,
  RC_SESSION_NOT_OPEN = 0x2003,
  RC_NOT_SUPPORTED = 0x2005,
  RC_INVALID_STORAGE = 0x2008,
  RC_INVALID_HANDLE = 0x2009,
  RC_PROP_NOT_SUPPORTED = 0x200A,
  RC_ACCESS_DENIED = 0x200F,
  RC_INVALID_PROP_VALUE = 0x201C,
  RC_INVALID_PARAMETER = 0x201D,
  RC_SESSION_ALREADY_OPEN = 0x201E,
  RC_INVALID_DATASET = 0x2023,
};

const uint16_t k_operations[] = {0x1001, 0x1002, 0x1003, 0x1004, 0x1005, 0x1006, 0x1007, 0x1008, 0x1009,
                                 0x100B, 0x100E, 0x100F, 0x1014, 0x1015, 0x1016, 0x101B};
const uint16_t k_events[] = {0x4002, 0x4003, 0x4004, 0x4005, 0x4006, 0x400D};
const uint16_t k_formats[] = {0x3801, 0x3802};

struct file_t {
  uint32_t handle = 0;
  std::string name;
  uint16_t format = 0x3801;
  shared_bytes data;
  std::string date;  // "YYYYMMDDThhmmss"
  uint32_t width = 0, height = 0;
};

struct prop_t {
  uint16_t type = vekt::MTP_TYPE_UINT16;
  bool settable = true;
  int64_t current = 0, factory = 0;
  std::vector<int64_t> values;  // enumeration; empty with `range` or for STR
  bool range = false;
  int64_t min = 0, max = 0, step = 1;
  std::string text;                // STR current
  std::vector<std::string> texts;  // STR enumeration
};

struct fault_t {
  uint16_t operation;
  wpd_sim_fault_t kind;
  int64_t value;
  int times;
};

// One bulk-in transfer: a header and a body shared with the file it comes from.
struct transfer_t {
  bytes_t head;
  shared_bytes body;
  size_t body_offset = 0, body_length = 0;
  size_t position = 0;
  size_t total() const { return head.size() + body_length; }
  void copy(uint8_t* out, size_t n) {
    while (n > 0) {
      if (position < head.size()) {
        size_t take = std::min(n, head.size() - position);
        std::memcpy(out, head.data() + position, take);
        out += take, n -= take, position += take;
      } else {
        std::memcpy(out, body->data() + body_offset + (position - head.size()), n);
        position += n;
        n = 0;
      }
    }
  }
};

struct camera_t {
  int number = 0;
  std::string manufacturer, model, version, serial;
  usb_identity_t identity;
  int width = 0, height = 0;
  uint64_t min_file_size = 0;

  std::mutex lock;
  std::condition_variable wake;
  uint32_t generation = 0;  // raised at every plug; a pipe of an older one is gone
  bool plugged = false;
  uint32_t bus_handle = 0;

  uint32_t session = 0;
  std::map<uint32_t, file_t> files;
  uint32_t next_handle = 1;
  std::map<uint16_t, prop_t> props;
  int64_t clock_offset_us = 0;
  uint32_t shots = 0;
  int formats = 0;
  uint32_t cancels = 0;

  bytes_t received;  // bulk-out bytes not yet taken as a container
  bool waiting_data = false;
  ptp_container_t pending;  // a command waiting for its data phase
  std::deque<transfer_t> bulk_in;
  bool halted = false;
  std::deque<bytes_t> interrupt;
  std::vector<fault_t> faults;

  std::shared_ptr<simptp::nikon_t> nikon;  // the Nikon personality, for a camera that names Nikon
  bool standard_only = false;              // the personality asks the standard answer
  std::shared_ptr<simptp::canon_camera_t> canon;  // the Canon personality, when it has one
};
using camera_ptr = std::shared_ptr<camera_t>;

struct sim_state_t {
  std::mutex lock;
  std::vector<camera_ptr> cameras;
  std::deque<wpd_sim_op_t> trace;
  bool environment_done = false;
};

sim_state_t& sim() {
  static sim_state_t* s = new sim_state_t;  // hooks may run from static destructors
  return *s;
}

camera_ptr camera_of(int number) {
  sim_state_t& s = sim();
  std::lock_guard<std::mutex> g(s.lock);
  if (number < 1 || number > (int)s.cameras.size()) return nullptr;
  return s.cameras[(size_t)number - 1];
}

void trace_push(const wpd_sim_op_t& op) {
  sim_state_t& s = sim();
  std::lock_guard<std::mutex> g(s.lock);
  s.trace.push_back(op);
  if (s.trace.size() > 4096) s.trace.pop_front();
}

void trace_answer(int camera, uint32_t tid, uint16_t code, uint16_t response, uint64_t in, uint64_t out) {
  sim_state_t& s = sim();
  std::lock_guard<std::mutex> g(s.lock);
  for (auto it = s.trace.rbegin(); it != s.trace.rend(); ++it)
    if (it->camera == camera && it->transaction_id == tid && it->code == code) {
      it->response = response;
      it->data_in = in;
      it->data_out = out;
      return;
    }
}

// --- Datasets, written with the PTP layer's own writers.

struct writer_t {
  vekt::mtpbuffer_t buffer;
  uint64_t position = 0;
  ~writer_t() { vekt::mtpbuffer_free(&buffer); }
  void u8(uint8_t v) { vekt::mtpbuffer_write_u8(&buffer, &position, v); }
  void u16(uint16_t v) { vekt::mtpbuffer_write_u16(&buffer, &position, v); }
  void u32(uint32_t v) { vekt::mtpbuffer_write_u32(&buffer, &position, v); }
  void u64(uint64_t v) { vekt::mtpbuffer_write_u64(&buffer, &position, v); }
  void text(const std::string& s) { vekt::mtpbuffer_write_string(&buffer, &position, vekt::strview_make(s.data(), s.size())); }
  template <typename T, size_t N>
  void u16s(const T (&codes)[N]) {
    u32((uint32_t)N);
    for (T c : codes) u16(c);
  }
  void value(uint16_t type, int64_t v, const std::string& s) {
    vekt::mtpvalue_t value;
    vekt::mtpvalue_init(&value, type);
    if (type == vekt::MTP_TYPE_STR) {
      vekt::string_assign(&value.text, vekt::strview_make(s.data(), s.size()));
    } else {
      uint32_t width = vekt::mtp_datatype_width(type);
      value.integer = width >= 8 ? (uint64_t)v : ((uint64_t)v & ((1ull << (8 * width)) - 1));
    }
    vekt::mtpvalue_write(&value, &buffer, &position);
    vekt::mtpvalue_free(&value);
  }
  shared_bytes bytes() const { return std::make_shared<bytes_t>(buffer.data, buffer.data + buffer.length); }
};

std::string camera_date(const camera_t& c) {
  vekt::date_t d;
  d.timestamp = vekt::time_wall_us() + c.clock_offset_us;
  vekt::date_update_fields(&d);
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02d%02dT%02d%02d%02d", d.year, d.month, d.day, d.hour, d.minute, d.second);
  return text;
}

shared_bytes device_info(const camera_t& c) {
  writer_t w;
  w.u16(100);
  w.u32(6);
  w.u16(100);
  w.text("microsoft.com: 1.0;");
  w.u16(0);
  // A personality lists its own operations and events after the standard ones.
  std::vector<uint16_t> operations(std::begin(k_operations), std::end(k_operations));
  std::vector<uint16_t> events(std::begin(k_events), std::end(k_events));
  std::vector<uint16_t> properties;
  for (const auto& p : c.props) properties.push_back(p.first);
  if (c.canon) {
    operations.insert(operations.end(), simptp::canon_operations().begin(), simptp::canon_operations().end());
    events.insert(events.end(), simptp::canon_events().begin(), simptp::canon_events().end());
  }
  if (c.nikon) simptp::nikon_device_info(*c.nikon, &operations, &events, &properties);
  for (const std::vector<uint16_t>* list : {&operations, &events, &properties}) {
    w.u32((uint32_t)list->size());
    for (uint16_t code : *list) w.u16(code);
  }
  w.u16s(k_formats);
  w.u16s(k_formats);
  w.text(c.manufacturer);
  w.text(c.model);
  w.text(c.version);
  w.text(c.serial);
  return w.bytes();
}

uint64_t used_bytes(const camera_t& c) {
  uint64_t used = 0;
  for (const auto& f : c.files) used += f.second.data->size();
  return used;
}

shared_bytes storage_info(const camera_t& c) {
  writer_t w;
  w.u16(4);  // removable RAM
  w.u16(2);  // generic hierarchical
  w.u16(0);  // read-write
  w.u64(k_card_capacity);
  uint64_t used = used_bytes(c);
  w.u64(used < k_card_capacity ? k_card_capacity - used : 0);
  w.u32(0xFFFFFFFFu);
  w.text("SD");
  w.text("CARD");
  return w.bytes();
}

shared_bytes object_info(const file_t& f) {
  writer_t w;
  w.u32(k_storage);
  w.u16(f.format);
  w.u16(0);
  w.u32((uint32_t)f.data->size());
  w.u16(0x3808);
  w.u32(0);
  w.u32(160);
  w.u32(120);
  w.u32(f.width);
  w.u32(f.height);
  w.u32(24);
  w.u32(0);  // parent: the storage root
  w.u16(0);
  w.u32(0);
  w.u32(0);
  w.text(f.name);
  w.text(f.date);
  w.text(f.date);
  w.text("");
  return w.bytes();
}

shared_bytes prop_desc(uint16_t code, const prop_t& p) {
  writer_t w;
  w.u16(code);
  w.u16(p.type);
  w.u8(p.settable ? 1 : 0);
  bool str = p.type == vekt::MTP_TYPE_STR;
  w.value(p.type, p.factory, str ? (p.texts.empty() ? p.text : p.texts[0]) : "");
  w.value(p.type, p.current, p.text);
  if (p.range) {
    w.u8(1);
    w.value(p.type, p.min, "");
    w.value(p.type, p.max, "");
    w.value(p.type, p.step, "");
  } else if (!p.values.empty() || !p.texts.empty()) {
    w.u8(2);
    if (str) {
      w.u16((uint16_t)p.texts.size());
      for (const std::string& t : p.texts) w.value(p.type, 0, t);
    } else {
      w.u16((uint16_t)p.values.size());
      for (int64_t v : p.values) w.value(p.type, v, "");
    }
  } else {
    w.u8(0);
  }
  return w.bytes();
}

void default_props(camera_t& c, uint8_t battery) {
  using namespace vekt;
  auto en = [&](uint16_t code, uint16_t type, int64_t current, std::vector<int64_t> values, bool settable = true) {
    prop_t p;
    p.type = type;
    p.current = p.factory = current;
    p.values = std::move(values);
    p.settable = settable;
    c.props[code] = p;
  };
  prop_t level;
  level.type = MTP_TYPE_UINT8;
  level.settable = false;
  level.range = true;
  level.min = 0, level.max = 100, level.step = 1;
  level.current = level.factory = battery;
  c.props[0x5001] = level;
  prop_t size;
  size.type = MTP_TYPE_STR;
  char t[3][32];
  std::snprintf(t[0], sizeof t[0], "%dx%d", c.width, c.height);
  std::snprintf(t[1], sizeof t[1], "%dx%d", c.width / 2, c.height / 2);
  std::snprintf(t[2], sizeof t[2], "%dx%d", c.width / 4, c.height / 4);
  size.texts = {t[0], t[1], t[2]};
  size.text = t[0];
  c.props[0x5003] = size;
  en(0x5004, MTP_TYPE_UINT8, 1, {1, 2, 3});  // JPEG, RAW, RAW + JPEG
  en(0x5005, MTP_TYPE_UINT16, 2, {1, 2, 4, 5, 6, 7});
  en(0x5007, MTP_TYPE_UINT16, 560, {280, 350, 400, 560, 800, 1100, 1600, 2200});
  en(0x500A, MTP_TYPE_UINT16, 2, {1, 2});
  en(0x500B, MTP_TYPE_UINT16, 3, {2, 3, 4});
  en(0x500D, MTP_TYPE_UINT32, 80, {300000, 20000, 10000, 5000, 2500, 1250, 800, 400, 200, 80, 40, 20, 10});
  en(0x500E, MTP_TYPE_UINT16, 1, {1, 2, 3, 4});
  en(0x500F, MTP_TYPE_UINT16, 100, {100, 200, 400, 800, 1600, 3200, 6400});
  en(0x5010, MTP_TYPE_INT16, 0, {-2000, -1667, -1333, -1000, -667, -333, 0, 333, 667, 1000, 1333, 1667, 2000});
  prop_t date;
  date.type = MTP_TYPE_STR;
  c.props[0x5011] = date;
  en(0x5013, MTP_TYPE_UINT16, 1, {1, 2});
}

void push_event(camera_t& c, uint16_t code, uint32_t tid, const uint32_t* params, uint32_t count) {
  bytes_t e(PTP_HEADER_SIZE + 4 * PTP_EVENT_MAX_PARAMS);
  e.resize(ptp_container_write(e.data(), e.size(), PTP_CONTAINER_EVENT, code, tid, params,
                               count > PTP_EVENT_MAX_PARAMS ? PTP_EVENT_MAX_PARAMS : count));
  c.interrupt.push_back(std::move(e));
  c.wake.notify_all();
}

uint32_t add_file(camera_t& c, const std::string& name, uint16_t format, shared_bytes data, int width, int height) {
  file_t f;
  f.handle = c.next_handle++;
  f.name = name;
  f.format = format;
  f.data = std::move(data);
  f.date = camera_date(c);
  f.width = (uint32_t)width;
  f.height = (uint32_t)height;
  c.files[f.handle] = f;
  return f.handle;
}

// The files of one shot, by the compression setting: a JPEG, a raw file
// holding it, or both.
// The JPEG of a new shot (null when it cannot be made).
std::shared_ptr<bytes_t> shot_jpeg(camera_t& c) {
  ++c.shots;
  testcard_t card;
  card.width = c.width;
  card.height = c.height;
  card.camera = c.number;
  card.count = c.shots;
  vekt::date_t now;
  now.timestamp = vekt::time_wall_us() + c.clock_offset_us;
  vekt::date_update_fields(&now);
  card.hour = now.hour, card.minute = now.minute, card.second = now.second;
  auto jpeg = std::make_shared<bytes_t>();
  if (!testcard_jpeg(card, 85, jpeg.get())) return nullptr;
  if (jpeg->size() < c.min_file_size) jpeg->resize(c.min_file_size, 0);
  return jpeg;
}

std::vector<uint32_t> shoot(camera_t& c) {
  std::shared_ptr<bytes_t> jpeg = shot_jpeg(c);
  if (!jpeg) return {};
  int64_t quality = c.props[0x5004].current;
  char name[32];
  std::vector<uint32_t> made;
  if (quality == 2 || quality == 3) {
    auto raw = std::make_shared<bytes_t>();
    testcard_raw(*jpeg, c.width, c.height, c.model, raw.get());
    std::snprintf(name, sizeof name, "IMG_%04u.TIF", c.shots % 10000);
    made.push_back(add_file(c, name, 0x3802, raw, c.width, c.height));
  }
  if (quality != 2) {
    std::snprintf(name, sizeof name, "IMG_%04u.JPG", c.shots % 10000);
    made.push_back(add_file(c, name, 0x3801, jpeg, c.width, c.height));
  }
  return made;
}

bool read_prop_value(const prop_t& p, const bytes_t& data, int64_t* v, std::string* text) {
  vekt::mtpbuffer_t b;
  b.data = const_cast<uint8_t*>(data.data());
  b.length = b.capacity = data.size();
  uint64_t position = 0;
  vekt::mtpvalue_t value;
  vekt::mtpvalue_init(&value, p.type);
  bool ok = vekt::mtpvalue_read(&value, &b, &position);
  if (ok && p.type == vekt::MTP_TYPE_STR) text->assign(value.text.text, value.text.length);
  if (ok && p.type != vekt::MTP_TYPE_STR) *v = vekt::mtp_integer_signed(p.type, value.integer);
  vekt::mtpvalue_free(&value);
  return ok;
}

struct answer_t {
  uint16_t code = RC_OK;
  uint32_t params[PTP_MAX_PARAMS] = {0, 0, 0, 0, 0};
  uint32_t count = 0;
  shared_bytes body;  // the data phase, when there is one
  size_t offset = 0, length = 0;
  std::vector<uint32_t> added;  // files a capture made, reported after the response
  bool capture = false;
  void data(shared_bytes b) {
    length = b->size();
    body = std::move(b);
  }
};

// The camera core as a personality sees it.
class core_view_t final : public simptp::core_t {
 public:
  explicit core_view_t(camera_t& c) : c_(c) {}
  void add_property(uint16_t code, uint16_t type, int64_t current, const std::vector<int64_t>& values,
                    bool settable) override {
    prop_t p;
    p.type = type;
    p.current = p.factory = current;
    p.values = values;
    p.settable = settable;
    c_.props[code] = p;
  }
  bool property(uint16_t code, int64_t* value) const override {
    auto it = c_.props.find(code);
    if (it == c_.props.end()) return false;
    *value = it->second.current;
    return true;
  }
  bool put_property(uint16_t code, int64_t value) override {
    auto it = c_.props.find(code);
    if (it == c_.props.end()) return false;
    it->second.current = value;
    return true;
  }
  std::vector<uint32_t> shoot() override { return ::shoot(c_); }
  bool move_file(uint32_t from, uint32_t to) override {
    auto it = c_.files.find(from);
    if (it == c_.files.end()) return false;
    file_t f = it->second;
    c_.files.erase(it);
    f.handle = to;
    c_.files[to] = f;
    return true;
  }
  void remove_file(uint32_t handle) override { c_.files.erase(handle); }
  int file_count() const override { return (int)c_.files.size(); }
  void answer(uint16_t code, const uint32_t* params, uint32_t count, uint16_t* response, bytes_t* data) override;

 private:
  camera_t& c_;
};

// A Canon operation, answered by the personality; false for any other.
bool run_canon(camera_t& c, const ptp_container_t& cmd, const bytes_t& data, answer_t* a) {
  simptp::canon_host_t host;
  host.model = c.model;
  host.jpeg = [&c]() -> shared_bytes { return shot_jpeg(c); };
  host.add_file = [&c](const std::string& name, uint16_t format, shared_bytes d) {
    return add_file(c, name, format, std::move(d), c.width, c.height);
  };
  host.remove_file = [&c](uint32_t handle) { c.files.erase(handle); };
  simptp::canon_reply_t reply;
  if (!c.session) {
    for (uint16_t op : simptp::canon_operations())
      if (op == cmd.code) {
        a->code = RC_SESSION_NOT_OPEN;
        return true;
      }
    return false;
  }
  if (!simptp::canon_run(*c.canon, host, cmd.code, cmd.params, cmd.param_count, data, &reply)) return false;
  a->code = reply.code;
  if (reply.data) a->data(reply.data);
  return true;
}

answer_t run(camera_t& c, const ptp_container_t& cmd, const bytes_t& data) {
  answer_t a;
  const uint32_t* p = cmd.params;
  uint32_t n = cmd.param_count;
  if (c.nikon && c.session && !c.standard_only) {
    core_view_t core(c);
    simptp::reply_t r;
    if (simptp::nikon_run(*c.nikon, core, cmd.code, p, n, &r)) {
      a.code = r.code;
      if (r.has_data) a.data(std::make_shared<bytes_t>(std::move(r.data)));
      return a;
    }
  }
  auto file = [&](uint32_t handle) -> file_t* {
    auto it = c.files.find(handle);
    return it == c.files.end() ? nullptr : &it->second;
  };
  if (cmd.code == 0x1001) {
    a.data(device_info(c));
    return a;
  }
  if (cmd.code == 0x1002) {
    if (n < 1 || p[0] == 0) {
      a.code = RC_INVALID_PARAMETER;
    } else if (c.session) {
      a.code = RC_SESSION_ALREADY_OPEN;
      a.params[0] = c.session;
      a.count = 1;
    } else {
      c.session = p[0];
    }
    return a;
  }
  if (c.canon && run_canon(c, cmd, data, &a)) return a;
  bool known = false;
  for (uint16_t op : k_operations) known = known || op == cmd.code;
  if (!known) {
    a.code = RC_NOT_SUPPORTED;
    return a;
  }
  if (!c.session) {
    a.code = RC_SESSION_NOT_OPEN;
    return a;
  }
  switch (cmd.code) {
    case 0x1003:
      c.session = 0;
      break;
    case 0x1004: {
      writer_t w;
      w.u32(1);
      w.u32(k_storage);
      a.data(w.bytes());
      break;
    }
    case 0x1005:
      if (n < 1 || p[0] != k_storage)
        a.code = RC_INVALID_STORAGE;
      else
        a.data(storage_info(c));
      break;
    case 0x1006:
    case 0x1007: {
      if (n >= 1 && p[0] != k_storage && p[0] != 0xFFFFFFFFu) {
        a.code = RC_INVALID_STORAGE;
        break;
      }
      std::vector<uint32_t> handles;
      for (const auto& f : c.files)
        if (n < 2 || p[1] == 0 || p[1] == f.second.format) handles.push_back(f.first);
      if (cmd.code == 0x1006) {
        a.params[0] = (uint32_t)handles.size();
        a.count = 1;
      } else {
        writer_t w;
        w.u32((uint32_t)handles.size());
        for (uint32_t h : handles) w.u32(h);
        a.data(w.bytes());
      }
      break;
    }
    case 0x1008:
      if (file_t* f = n ? file(p[0]) : nullptr)
        a.data(object_info(*f));
      else
        a.code = RC_INVALID_HANDLE;
      break;
    case 0x1009:
      if (file_t* f = n ? file(p[0]) : nullptr)
        a.data(f->data);
      else
        a.code = RC_INVALID_HANDLE;
      break;
    case 0x101B: {
      file_t* f = n ? file(p[0]) : nullptr;
      if (!f || n < 3) {
        a.code = f ? RC_INVALID_PARAMETER : RC_INVALID_HANDLE;
        break;
      }
      size_t size = f->data->size();
      size_t offset = p[1] < size ? p[1] : size;
      size_t length = std::min<size_t>(p[2], size - offset);
      a.body = f->data;
      a.offset = offset;
      a.length = length;
      a.params[0] = (uint32_t)length;
      a.count = 1;
      break;
    }
    case 0x100B:
      if (n && p[0] == 0xFFFFFFFFu)
        c.files.clear();
      else if (!n || !c.files.erase(p[0]))
        a.code = RC_INVALID_HANDLE;
      break;
    case 0x100E:
      if (n >= 1 && p[0] != 0 && p[0] != k_storage) {
        a.code = RC_INVALID_STORAGE;
        break;
      }
      a.added = shoot(c);
      a.capture = true;
      if (a.added.empty()) a.code = RC_GENERAL;
      break;
    case 0x100F:
      if (n < 1 || p[0] != k_storage) {
        a.code = RC_INVALID_STORAGE;
        break;
      }
      c.files.clear();
      ++c.formats;
      break;
    case 0x1014:
    case 0x1015: {
      auto it = n ? c.props.find((uint16_t)p[0]) : c.props.end();
      if (it == c.props.end()) {
        a.code = RC_PROP_NOT_SUPPORTED;
        break;
      }
      if (it->first == 0x5011) it->second.text = camera_date(c);
      if (cmd.code == 0x1014) {
        a.data(prop_desc(it->first, it->second));
      } else {
        writer_t w;
        w.value(it->second.type, it->second.current, it->second.text);
        a.data(w.bytes());
      }
      break;
    }
    case 0x1016: {
      auto it = n ? c.props.find((uint16_t)p[0]) : c.props.end();
      if (it == c.props.end()) {
        a.code = RC_PROP_NOT_SUPPORTED;
        break;
      }
      prop_t& prop = it->second;
      int64_t v = 0;
      std::string text;
      if (!prop.settable) {
        a.code = RC_ACCESS_DENIED;
      } else if (!read_prop_value(prop, data, &v, &text)) {
        a.code = RC_INVALID_DATASET;
      } else if (it->first == 0x5011) {
        vekt::mtpbuffer_t b;
        b.data = const_cast<uint8_t*>(data.data());
        b.length = b.capacity = data.size();
        uint64_t position = 0;
        vekt::date_t d;
        if (vekt::mtpbuffer_read_date(&b, &position, &d))
          c.clock_offset_us = d.timestamp - vekt::time_wall_us();
        else
          a.code = RC_INVALID_PROP_VALUE;
      } else if (prop.type == vekt::MTP_TYPE_STR) {
        bool listed = false;
        for (const std::string& t : prop.texts) listed = listed || t == text;
        if (listed)
          prop.text = text;
        else
          a.code = RC_INVALID_PROP_VALUE;
      } else {
        bool listed = prop.range ? (v >= prop.min && v <= prop.max) : false;
        for (int64_t x : prop.values) listed = listed || x == v;
        if (listed)
          prop.current = v;
        else
          a.code = RC_INVALID_PROP_VALUE;
      }
      break;
    }
    default:
      a.code = RC_NOT_SUPPORTED;
      break;
  }
  return a;
}

void core_view_t::answer(uint16_t code, const uint32_t* params, uint32_t count, uint16_t* response, bytes_t* data) {
  ptp_container_t cmd;
  cmd.code = code;
  cmd.param_count = count < PTP_MAX_PARAMS ? count : PTP_MAX_PARAMS;
  for (uint32_t i = 0; i < cmd.param_count; ++i) cmd.params[i] = params[i];
  c_.standard_only = true;
  answer_t a = run(c_, cmd, bytes_t());
  c_.standard_only = false;
  *response = a.code;
  if (a.body) data->assign(a.body->begin() + (long)a.offset, a.body->begin() + (long)(a.offset + a.length));
}

bool takes_data(uint16_t code) { return code == 0x1016 || code == 0x100C || code == 0x100D; }

void unplug_locked(camera_t& c, bool keep_sent);

// Runs one command and queues its answer on bulk-in (and its events on the
// interrupt pipe), faults applied.
void execute(camera_t& c, const ptp_container_t& cmd, const bytes_t& data) {
  fault_t fault{0, WPD_SIM_RESPOND, 0, 0};
  bool faulted = false;
  for (fault_t& f : c.faults)
    if (f.times != 0 && (f.operation == 0 || f.operation == cmd.code)) {
      fault = f;
      faulted = true;
      if (f.times > 0) --f.times;
      break;
    }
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
          auto longer = std::make_shared<bytes_t>(body->begin() + (long)offset, body->begin() + (long)(offset + length));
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
    t.head.resize(PTP_HEADER_SIZE);
    int64_t announced = (int64_t)length + announce_delta;
    ptp_data_header(t.head.data(), (uint64_t)std::max<int64_t>(announced, 0), cmd.code, cmd.transaction_id);
    t.body = body;
    t.body_offset = offset;
    t.body_length = length;
    size_t total = t.total();
    c.bulk_in.push_back(std::move(t));
    sent = length;
    if (unplug_after) {
      trace_answer(c.number, cmd.transaction_id, cmd.code, 0, data.size(), sent);
      unplug_locked(c, true);
      return;
    }
    if (zlp && total % c.identity.packet_size == 0) c.bulk_in.push_back(transfer_t());
  }
  transfer_t r;
  r.head.resize(PTP_HEADER_SIZE + 4 * PTP_MAX_PARAMS);
  r.head.resize(ptp_container_write(r.head.data(), r.head.size(), PTP_CONTAINER_RESPONSE, a.code, cmd.transaction_id,
                                    a.params, a.count));
  c.bulk_in.push_back(std::move(r));
  trace_answer(c.number, cmd.transaction_id, cmd.code, a.code, data.size(), sent);
  if (a.capture && a.code == RC_OK) {
    for (uint32_t h : a.added) push_event(c, 0x4002, 0, &h, 1);
    push_event(c, 0x400D, cmd.transaction_id, nullptr, 0);
  }
  c.wake.notify_all();
}

void take_commands(camera_t& c) {
  for (;;) {
    ptp_container_t k;
    int parsed = ptp_container_parse(c.received.data(), c.received.size(), &k);
    if (parsed == PTP_PARSE_MORE) return;
    if (parsed == PTP_PARSE_BAD) {
      // Not a container: a real camera would stall; ours forgets the bytes.
      c.received.clear();
      c.waiting_data = false;
      return;
    }
    if (c.waiting_data) {
      if (k.type != PTP_CONTAINER_DATA) {
        c.waiting_data = false;
        execute(c, c.pending, bytes_t());
        continue;
      }
      if (c.received.size() < k.length) return;
      bytes_t payload(c.received.begin() + PTP_HEADER_SIZE, c.received.begin() + k.length);
      c.received.erase(c.received.begin(), c.received.begin() + k.length);
      c.waiting_data = false;
      execute(c, c.pending, payload);
      continue;
    }
    if (k.type != PTP_CONTAINER_COMMAND) {
      // A stray data phase (or anything else) is dropped whole.
      if (c.received.size() < k.length) return;
      c.received.erase(c.received.begin(), c.received.begin() + k.length);
      continue;
    }
    if (k.type == PTP_CONTAINER_COMMAND) {
      wpd_sim_op_t op{};
      op.camera = c.number;
      op.code = k.code;
      op.transaction_id = k.transaction_id;
      op.param_count = k.param_count;
      for (uint32_t i = 0; i < k.param_count; ++i) op.params[i] = k.params[i];
      op.steady_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::steady_clock::now().time_since_epoch())
                         .count();
      trace_push(op);
    }
    c.received.erase(c.received.begin(), c.received.begin() + k.length);
    if (takes_data(k.code) || (c.canon && simptp::canon_takes_data(k.code))) {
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
  c.halted = false;
}

class sim_pipe_t : public bulk_pipe_t {
 public:
  sim_pipe_t(camera_ptr camera, uint32_t generation) : c_(std::move(camera)), generation_(generation) {}

  int write(const uint8_t* data, size_t size, size_t* done, uint32_t timeout_ms) override {
    *done = 0;
    uint32_t detach = 0;
    {
      std::lock_guard<std::mutex> g(c_->lock);
      if (gone()) return PIPE_GONE;
      if (size == 0) return PIPE_OK;
      c_->received.insert(c_->received.end(), data, data + size);
      *done = size;
      take_commands(*c_);
      if (!gone()) return PIPE_OK;
      // Unplugged by a fault in the middle of its answer: off the bus too.
      detach = c_->bus_handle;
      c_->bus_handle = 0;
    }
    if (detach) detach_pipe(detach);
    return PIPE_OK;
  }

  int read(uint8_t* data, size_t size, size_t* done, uint32_t timeout_ms) override {
    *done = 0;
    std::unique_lock<std::mutex> g(c_->lock);
    if (c_->generation != generation_ || (!c_->plugged && c_->bulk_in.empty())) return PIPE_GONE;
    if (!ready(g, timeout_ms, [&] { return !c_->bulk_in.empty() || c_->halted; }))
      return gone() && c_->bulk_in.empty() ? PIPE_GONE : PIPE_TIMEOUT;
    if (c_->halted) return PIPE_STALL;
    const size_t packet = c_->identity.packet_size;
    size_t n = 0;
    while (!c_->bulk_in.empty() && n < size) {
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
    return PIPE_OK;
  }

  int read_interrupt(uint8_t* data, size_t size, size_t* done, uint32_t timeout_ms) override {
    *done = 0;
    std::unique_lock<std::mutex> g(c_->lock);
    // Events come from other threads: always a real wait.
    c_->wake.wait_for(g, std::chrono::milliseconds(timeout_ms), [&] { return gone() || !c_->interrupt.empty(); });
    if (gone()) return PIPE_GONE;
    if (c_->interrupt.empty()) return PIPE_TIMEOUT;
    bytes_t& e = c_->interrupt.front();
    size_t n = std::min(size, e.size());
    std::memcpy(data, e.data(), n);
    c_->interrupt.pop_front();
    *done = n;
    return PIPE_OK;
  }

  int clear_halt(int endpoint) override {
    std::lock_guard<std::mutex> g(c_->lock);
    if (gone()) return PIPE_GONE;
    if (endpoint == PIPE_BULK_IN) c_->halted = false;
    return PIPE_OK;
  }

  int cancel(uint32_t transaction_id, uint32_t timeout_ms) override {
    std::lock_guard<std::mutex> g(c_->lock);
    if (gone()) return PIPE_GONE;
    ++c_->cancels;
    c_->bulk_in.clear();
    c_->received.clear();
    c_->waiting_data = false;
    return PIPE_OK;
  }

  int device_status(uint16_t* code, uint32_t timeout_ms) override {
    std::lock_guard<std::mutex> g(c_->lock);
    if (gone()) return PIPE_GONE;
    *code = RC_OK;
    return PIPE_OK;
  }

 private:
  bool gone() const { return !c_->plugged || c_->generation != generation_; }
  // Waits for the condition: nothing more can come on bulk-in unless a host
  // call queues it, so under the driven clock the time-out passes at once.
  template <typename Pred>
  bool ready(std::unique_lock<std::mutex>& g, uint32_t timeout_ms, Pred pred) {
    if (pred()) return true;
    if (gone()) return false;
    if (vekt::clock_is_driven()) {
      g.unlock();
      vekt::time_sleep_ms(timeout_ms);
      g.lock();
    } else {
      c_->wake.wait_for(g, std::chrono::milliseconds(timeout_ms), [&] { return gone() || pred(); });
    }
    return pred();
  }

  camera_ptr c_;
  uint32_t generation_;
};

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
  uint32_t handle = attach_pipe(std::make_shared<sim_pipe_t>(c, generation), c->identity);
  std::lock_guard<std::mutex> g(c->lock);
  c->bus_handle = handle;
  return handle != 0;
}

}  // namespace

void wpd_sim_reset() {
  std::vector<camera_ptr> cameras;
  {
    sim_state_t& s = sim();
    std::lock_guard<std::mutex> g(s.lock);
    cameras.swap(s.cameras);
    s.trace.clear();
  }
  for (const camera_ptr& c : cameras) {
    uint32_t handle;
    {
      std::lock_guard<std::mutex> g(c->lock);
      handle = c->bus_handle;
      c->bus_handle = 0;
      unplug_locked(*c, false);
    }
    if (handle) detach_pipe(handle);
  }
}

int wpd_sim_camera_add(const wpd_sim_camera_desc_t* desc) {
  wpd_sim_camera_desc_t d = desc ? *desc : wpd_sim_camera_desc_t();
  if (d.photo_width < 16 || d.photo_height < 16 || d.photo_width > 8192 || d.photo_height > 8192 ||
      d.packet_size == 0 || !d.manufacturer || !d.model)
    return 0;
  auto c = std::make_shared<camera_t>();
  {
    sim_state_t& s = sim();
    std::lock_guard<std::mutex> g(s.lock);
    s.cameras.push_back(c);
    c->number = (int)s.cameras.size();
  }
  char serial[32];
  std::snprintf(serial, sizeof serial, "SIM%06d", c->number);
  c->manufacturer = d.manufacturer;
  c->model = d.model;
  c->version = d.version ? d.version : "";
  c->serial = d.serial ? d.serial : serial;
  c->width = d.photo_width;
  c->height = d.photo_height;
  c->min_file_size = d.min_file_size;
  c->identity.vendor_id = d.vendor_id;
  c->identity.product_id = d.product_id;
  c->identity.manufacturer = c->manufacturer;
  c->identity.product = c->model;
  c->identity.serial = c->serial;
  c->identity.packet_size = d.packet_size;
  c->identity.bus = d.bus;
  c->identity.port_path = std::to_string(c->number);
  c->identity.simulated = true;
  default_props(*c, d.battery);
  if (d.personality == WPD_SIM_CANON) {
    c->canon = simptp::canon_create(c->number, c->serial);
    if (!d.properties)
      for (auto it = c->props.begin(); it != c->props.end();)
        it = it->first == 0x5001 || it->first == 0x5011 ? std::next(it) : c->props.erase(it);
  } else {
    c->nikon = simptp::nikon_create(c->manufacturer, c->model);
    if (c->nikon) {
      core_view_t core(*c);
      simptp::nikon_add_properties(*c->nikon, core);
    }
  }
  if (d.properties) {
    for (auto it = c->props.begin(); it != c->props.end();) {
      bool kept = false;
      for (uint32_t i = 0; i < d.property_count && !kept; ++i) kept = d.properties[i] == it->first;
      it = kept ? std::next(it) : c->props.erase(it);
    }
  }
  if (d.attach) {
    plug(c);
  } else {
    std::lock_guard<std::mutex> g(c->lock);
    c->plugged = true;
    ++c->generation;
  }
  return c->number;
}

int wpd_sim_camera_count() {
  sim_state_t& s = sim();
  std::lock_guard<std::mutex> g(s.lock);
  return (int)s.cameras.size();
}

bool wpd_sim_camera_unplug(int camera) {
  camera_ptr c = camera_of(camera);
  if (!c) return false;
  uint32_t handle;
  {
    std::lock_guard<std::mutex> g(c->lock);
    if (!c->plugged) return false;
    handle = c->bus_handle;
    c->bus_handle = 0;
    unplug_locked(*c, false);
  }
  detach_pipe(handle);
  return true;
}

bool wpd_sim_camera_plug(int camera) {
  camera_ptr c = camera_of(camera);
  return c && plug(c);
}

wpd::pipe_ptr wpd_sim_camera_pipe(int camera) {
  camera_ptr c = camera_of(camera);
  if (!c) return nullptr;
  std::lock_guard<std::mutex> g(c->lock);
  return std::make_shared<sim_pipe_t>(c, c->generation);
}

uint32_t wpd_sim_camera_add_file(int camera, const char* name, uint16_t format, const uint8_t* data, size_t size) {
  camera_ptr c = camera_of(camera);
  if (!c || !name || (!data && size)) return 0;
  std::lock_guard<std::mutex> g(c->lock);
  uint32_t h = add_file(*c, name, format, std::make_shared<bytes_t>(data, data + size), 0, 0);
  if (c->session) push_event(*c, 0x4002, 0, &h, 1);
  return h;
}

int wpd_sim_camera_files(int camera) {
  camera_ptr c = camera_of(camera);
  if (!c) return 0;
  std::lock_guard<std::mutex> g(c->lock);
  return (int)c->files.size();
}

bool wpd_sim_camera_file_sha1(int camera, const char* name, char* out, size_t size) {
  camera_ptr c = camera_of(camera);
  if (!c || !name || !out || size < 41) return false;
  shared_bytes data;
  {
    std::lock_guard<std::mutex> g(c->lock);
    for (const auto& f : c->files)
      if (f.second.name == name) data = f.second.data;
  }
  if (!data) return false;
  vekt::string_t digest;
  vekt::string_init(&digest);
  vekt::sha1_hex(&digest, data->data(), data->size());
  bool ok = digest.length == 40;
  if (ok) std::memcpy(out, digest.text, 41);
  vekt::string_free(&digest);
  return ok;
}

uint32_t wpd_sim_camera_shots(int camera) {
  camera_ptr c = camera_of(camera);
  if (!c) return 0;
  std::lock_guard<std::mutex> g(c->lock);
  return c->shots;
}

int wpd_sim_camera_formats(int camera) {
  camera_ptr c = camera_of(camera);
  if (!c) return 0;
  std::lock_guard<std::mutex> g(c->lock);
  return c->formats;
}

bool wpd_sim_camera_set_property(int camera, uint16_t code, uint32_t value) {
  camera_ptr c = camera_of(camera);
  if (!c) return false;
  std::lock_guard<std::mutex> g(c->lock);
  auto it = c->props.find(code);
  if (it == c->props.end() || it->second.type == vekt::MTP_TYPE_STR) return false;
  it->second.current = vekt::mtp_integer_signed(it->second.type, value);
  uint32_t p = code;
  if (c->session) push_event(*c, 0x4006, 0, &p, 1);
  return true;
}

bool wpd_sim_camera_property(int camera, uint16_t code, uint32_t* value) {
  camera_ptr c = camera_of(camera);
  if (!c || !value) return false;
  std::lock_guard<std::mutex> g(c->lock);
  auto it = c->props.find(code);
  if (it == c->props.end() || it->second.type == vekt::MTP_TYPE_STR) return false;
  *value = (uint32_t)it->second.current;
  return true;
}

bool wpd_sim_camera_event(int camera, uint16_t code, const uint32_t* params, uint32_t count) {
  camera_ptr c = camera_of(camera);
  if (!c) return false;
  std::lock_guard<std::mutex> g(c->lock);
  if (!c->plugged) return false;
  push_event(*c, code, 0, params, count);
  return true;
}

void wpd_sim_fault(int camera, uint16_t operation, wpd_sim_fault_t fault, int64_t value, int times) {
  camera_ptr c = camera_of(camera);
  if (!c) return;
  std::lock_guard<std::mutex> g(c->lock);
  for (auto it = c->faults.begin(); it != c->faults.end();)
    if (it->operation == operation && it->kind == fault)
      it = c->faults.erase(it);
    else
      ++it;
  if (times != 0) c->faults.push_back(fault_t{operation, fault, value, times});
}

uint32_t wpd_sim_trace_count() {
  sim_state_t& s = sim();
  std::lock_guard<std::mutex> g(s.lock);
  return (uint32_t)s.trace.size();
}

bool wpd_sim_trace_at(uint32_t index, wpd_sim_op_t* out) {
  sim_state_t& s = sim();
  std::lock_guard<std::mutex> g(s.lock);
  if (index >= s.trace.size() || !out) return false;
  *out = s.trace[index];
  return true;
}

void wpd_sim_trace_clear() {
  sim_state_t& s = sim();
  std::lock_guard<std::mutex> g(s.lock);
  s.trace.clear();
}

uint32_t wpd_sim_camera_cancels(int camera) {
  camera_ptr c = camera_of(camera);
  if (!c) return 0;
  std::lock_guard<std::mutex> g(c->lock);
  return c->cancels;
}

bool simptp::with_nikon(int camera, const std::function<void(nikon_t&, core_t&)>& f) {
  camera_ptr c = camera_of(camera);
  if (!c) return false;
  std::lock_guard<std::mutex> g(c->lock);
  if (!c->nikon) return false;
  core_view_t core(*c);
  f(*c->nikon, core);
  return true;
}

namespace wpd {

// TETHRA_SIMULATED_PTP=N asks for N cameras when no test made any.
void sim_add_environment_cameras() {
  {
    sim_state_t& s = sim();
    std::lock_guard<std::mutex> g(s.lock);
    if (s.environment_done || !s.cameras.empty()) return;
    s.environment_done = true;
  }
  int n = 0;
  if (!vekt::string_parse_count(std::getenv("TETHRA_SIMULATED_PTP"), 64, &n)) return;  // not a count: no cameras
  for (int i = 0; i < n; ++i) {
    char model[48];
    std::snprintf(model, sizeof model, "Simulated PTP Camera %d", i + 1);
    wpd_sim_camera_desc_t desc;
    desc.model = model;
    wpd_sim_camera_add(&desc);
  }
  if (n > 0) vekt::log_print(vekt::LOG_LEVEL_INFO, vekt::LOG_CAT_CAMERA, "Simulated PTP cameras: %d", n);
}

}  // namespace wpd
