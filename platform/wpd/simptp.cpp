// Simulated PTP cameras behind the bulk-pipe seam. Every byte a camera
// sends is made by its own codecs (simptp_codec.h), never by the host's.

#include <algorithm>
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
#include "platform/wpd/simptp_bodies.h"
#include "platform/wpd/simptp_canon.h"
#include "platform/wpd/simptp_codec.h"
#include "platform/wpd/simptp_nikon.h"
#include "platform/wpd/wpd_sim.h"
#include "platform/wpd/wpdfaults.h"
#include "vekt/core/log.h"
#include "vekt/core/sha1.h"
#include "vekt/core/string.h"
#include "vekt/core/thread.h"
#include "vekt/core/time.h"

using namespace simptp;
using wpd::bulk_pipe_t;
using wpd::usb_identity_t;

namespace {

using shared_bytes = std::shared_ptr<const bytes_t>;

// `length` bytes of a body from `offset`, its zero padding past the end included.
bytes_t held_bytes(const shared_bytes& body, size_t offset, size_t length) {
  bytes_t out(length, 0);
  if (offset < body->size()) std::memcpy(out.data(), body->data() + offset, std::min(length, body->size() - offset));
  return out;
}

constexpr uint32_t k_storage = 0x00010001;
constexpr uint64_t k_card_capacity = 32ull << 30;
constexpr uint32_t k_folder_handles = 0x00F00001;  // the first folder's handle on a body's card
constexpr uint16_t k_rc_no_thumbnail = 0x2010;

const uint16_t k_operations[] = {0x1001, 0x1002, 0x1003, 0x1004, 0x1005, 0x1006, 0x1007, 0x1008, 0x1009,
                                 0x100B, 0x100E, 0x100F, 0x1014, 0x1015, 0x1016, 0x101B};
const uint16_t k_events[] = {0x4002, 0x4003, 0x4004, 0x4005, 0x4006, 0x400A, 0x400D};
const uint16_t k_formats[] = {0x3801, 0x3802};

struct file_t {
  uint32_t handle = 0;
  std::string name;
  uint16_t format = OFC_EXIF_JPEG;
  shared_bytes data;
  // Zero bytes that follow `data` (the padding of a photo made to a size):
  // sent as zeros without being held, so a shot costs no card-sized fill.
  size_t zeros = 0;
  std::string date;  // "YYYYMMDDThhmmss"
  uint32_t width = 0, height = 0;
  uint32_t parent = 0;  // 0: the storage's root
  bool folder = false;
  size_t size() const { return data->size() + zeros; }
};

struct prop_t {
  uint16_t type = DT_UINT16;
  bool settable = true;
  int64_t current = 0, factory = 0;
  std::vector<int64_t> values;  // enumeration; empty with `range` or for STR
  bool range = false;
  int64_t min = 0, max = 0, step = 1;
  std::string text;                // STR current
  std::vector<std::string> texts;  // STR enumeration
  // A write the camera has accepted but not yet shown: reads go on giving
  // the old value this many more times.
  bool pending = false;
  int64_t pending_value = 0;
  std::string pending_text;
  uint32_t pending_polls = 0;
};

struct shot_rule_t {
  wpd_sim_shot_t shot;
  int times;
};

// One bulk-in transfer: a header and a body shared with the file it comes
// from; the host sees it once the counter has reached `ready_at`. Body
// bytes past the end of `body` are the file's zero padding.
struct transfer_t {
  bytes_t head;
  shared_bytes body;
  size_t body_offset = 0, body_length = 0;
  size_t position = 0;
  uint64_t ready_at = 0;
  size_t total() const { return head.size() + body_length; }
  void copy(uint8_t* out, size_t n) {
    while (n > 0) {
      if (position < head.size()) {
        size_t take = std::min(n, head.size() - position);
        std::memcpy(out, head.data() + position, take);
        out += take, n -= take, position += take;
      } else {
        size_t at = body_offset + (position - head.size());
        size_t held = at < body->size() ? std::min(n, body->size() - at) : 0;
        std::memcpy(out, body->data() + at, held);
        std::memset(out + held, 0, n - held);
        position += n;
        n = 0;
      }
    }
  }
};

struct event_bytes_t {
  bytes_t bytes;
  uint64_t ready_at = 0;
};

struct camera_t {
  int number = 0;
  int personality = WPD_SIM_GENERIC;
  const body_t* body = nullptr;  // a real body's facts, for its personalities
  std::string manufacturer, model, version, serial;
  std::u16string manufacturer_units;  // the DeviceInfo's own, when not the manufacturer's
  usb_identity_t identity;
  int width = 0, height = 0;
  uint64_t min_file_size = 0;
  bool strict = false;  // GeneralError for parameters the camera does not know
  uint32_t latency_us = 0;  // per command, waited by the writer

  std::mutex lock;
  std::condition_variable wake;
  uint32_t generation = 0;  // raised at every plug; a pipe of an older one is gone
  bool plugged = false;
  uint32_t bus_handle = 0;

  uint32_t session = 0;
  std::map<uint32_t, file_t> files;
  uint32_t next_handle = 1;
  uint32_t photo_folder = 0;  // where new files go (a body's "100xxxxx"), 0 the root
  std::map<uint16_t, prop_t> props;
  int64_t clock_offset_us = 0;
  uint32_t shots = 0;
  int formats = 0;
  uint32_t cancels = 0;
  uint32_t latency_ms = 0;
  uint32_t capture_complete_delay_ms = 0;
  std::vector<uint16_t> unlisted;  // operations left out of the lists
  uint32_t value_delay = 0;
  std::deque<shot_rule_t> shot_rules;
  shared_bytes thumb;

  bytes_t received;  // bulk-out bytes not yet taken as a container
  bool waiting_data = false;
  container_t pending;  // a command waiting for its data phase
  std::deque<transfer_t> bulk_in;
  bool halted = false;
  std::deque<event_bytes_t> interrupt;

  std::shared_ptr<simptp::nikon_t> nikon;  // the Nikon personality, for a camera that names Nikon
  bool standard_only = false;              // the personality asks the standard answer
  std::shared_ptr<simptp::canon_camera_t> canon;  // the Canon personality, when it has one

  uint32_t storage_id() const { return body ? body->storage.id : k_storage; }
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

// --- What the camera lists.

struct lists_t {
  std::vector<uint16_t> operations, events, properties, capture_formats, playback_formats;
};

void drop_unlisted(const camera_t& c, lists_t* l) {
  for (uint16_t code : c.unlisted) l->operations.erase(std::remove(l->operations.begin(), l->operations.end(), code), l->operations.end());
}

lists_t lists_of(const camera_t& c) {
  lists_t l;
  if (c.body) {
    l.operations = c.body->operations;
    l.events = c.body->events;
    l.properties = c.body->properties;
    l.capture_formats = c.body->capture_formats;
    l.playback_formats = c.body->playback_formats;
    drop_unlisted(c, &l);
    return l;
  }
  // A personality lists its own operations and events after the standard ones.
  l.operations.assign(std::begin(k_operations), std::end(k_operations));
  l.events.assign(std::begin(k_events), std::end(k_events));
  for (const auto& p : c.props) l.properties.push_back(p.first);
  if (c.canon) {
    l.operations.insert(l.operations.end(), simptp::canon_operations().begin(), simptp::canon_operations().end());
    l.events.insert(l.events.end(), simptp::canon_events().begin(), simptp::canon_events().end());
  }
  if (c.nikon) simptp::nikon_device_info(*c.nikon, &l.operations, &l.events, &l.properties);
  l.capture_formats.assign(std::begin(k_formats), std::end(k_formats));
  l.playback_formats = l.capture_formats;
  drop_unlisted(c, &l);
  return l;
}

bool listed(const std::vector<uint16_t>& codes, uint16_t code) {
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// --- Datasets.

uint64_t now_ticks() { return vekt::time_counter(); }

std::string camera_date(const camera_t& c) { return date_text(vekt::time_wall_us() + c.clock_offset_us); }

shared_bytes device_info(const camera_t& c) {
  lists_t l = lists_of(c);
  writer_t w;
  w.u16(100);
  if (c.body) {
    w.u32(c.body->extension_id).u16(c.body->extension_version).text(c.body->extension_desc);
  } else {
    w.u32(6).u16(100).text("microsoft.com: 1.0;");
  }
  w.u16(0);
  w.u16_array(l.operations).u16_array(l.events).u16_array(l.properties);
  w.u16_array(l.capture_formats).u16_array(l.playback_formats);
  if (c.manufacturer_units.empty())
    w.text(c.manufacturer);
  else
    w.units(c.manufacturer_units);
  w.text(c.model).text(c.version).text(c.serial);
  return w.shared();
}

uint64_t used_bytes(const camera_t& c) {
  uint64_t used = 0;
  for (const auto& f : c.files)
    if (!f.second.folder) used += f.second.size();
  return used;
}

shared_bytes storage_info(const camera_t& c) {
  writer_t w;
  uint64_t used = used_bytes(c);
  uint64_t free_bytes = used < k_card_capacity ? k_card_capacity - used : 0;
  if (c.body) {
    const body_storage_t& s = c.body->storage;
    w.u16(s.type).u16(s.filesystem).u16(s.access).u64(k_card_capacity).u64(free_bytes).u32(0xFFFFFFFFu);
    w.text(s.description).text(s.label);
  } else {
    w.u16(4).u16(2).u16(0).u64(k_card_capacity).u64(free_bytes).u32(0xFFFFFFFFu);  // removable RAM, generic hierarchical
    w.text("SD").text("CARD");
  }
  return w.shared();
}

// A small JPEG for the thumbnails of image files.
const shared_bytes& thumbnail(camera_t& c) {
  if (!c.thumb) {
    testcard_t card;
    card.width = 160;
    card.height = 120;
    card.camera = c.number;
    auto bytes = std::make_shared<bytes_t>();
    testcard_jpeg(card, 70, bytes.get());
    c.thumb = bytes;
  }
  return c.thumb;
}

bool is_image(const file_t& f) { return !f.folder && (f.format == OFC_EXIF_JPEG || f.width > 0); }

shared_bytes object_info(camera_t& c, const file_t& f) {
  writer_t w;
  w.u32(c.storage_id()).u16(f.format).u16(0);
  w.u32(f.folder ? 0 : (uint32_t)f.size());
  bool thumb = is_image(f);
  w.u16(thumb ? OFC_JFIF : 0).u32(thumb ? (uint32_t)thumbnail(c)->size() : 0).u32(thumb ? 160 : 0).u32(thumb ? 120 : 0);
  w.u32(f.width).u32(f.height).u32(f.folder ? 0 : 24);
  w.u32(f.parent);
  w.u16(f.folder ? 1 : 0);  // association type: generic folder
  w.u32(0).u32(0);
  w.text(f.name).text(f.date).text(f.date).text("");
  return w.shared();
}

void write_value(writer_t& w, const prop_t& p, int64_t v, const std::string& text) {
  if (p.type == DT_STR)
    w.text(text);
  else
    w.scalar(p.type, v);
}

shared_bytes prop_desc(uint16_t code, const prop_t& p) {
  writer_t w;
  w.u16(code).u16(p.type).u8(p.settable ? 1 : 0);
  bool str = p.type == DT_STR;
  write_value(w, p, p.factory, str ? (p.texts.empty() ? p.text : p.texts[0]) : "");
  write_value(w, p, p.current, p.text);
  if (p.range) {
    w.u8(FORM_RANGE);
    write_value(w, p, p.min, "");
    write_value(w, p, p.max, "");
    write_value(w, p, p.step, "");
  } else if (!p.values.empty() || !p.texts.empty()) {
    w.u8(FORM_ENUMERATION);
    w.u16((uint16_t)(str ? p.texts.size() : p.values.size()));
    if (str)
      for (const std::string& t : p.texts) w.text(t);
    else
      for (int64_t v : p.values) w.scalar(p.type, v);
  } else {
    w.u8(FORM_NONE);
  }
  return w.shared();
}

prop_t prop_of_body(const body_prop_t& b) {
  prop_t p;
  p.type = b.type;
  p.settable = b.settable;
  p.current = p.factory = b.current;
  p.range = b.form == FORM_RANGE;
  p.min = b.min, p.max = b.max, p.step = b.step;
  p.values = b.values;
  p.text = b.text;
  p.texts = b.texts;
  return p;
}

void default_props(camera_t& c, uint8_t battery) {
  auto en = [&](uint16_t code, uint16_t type, int64_t current, std::vector<int64_t> values, bool settable = true) {
    prop_t p;
    p.type = type;
    p.current = p.factory = current;
    p.values = std::move(values);
    p.settable = settable;
    c.props[code] = p;
  };
  prop_t level;
  level.type = DT_UINT8;
  level.settable = false;
  level.range = true;
  level.min = 0, level.max = 100, level.step = 1;
  level.current = level.factory = battery;
  c.props[DPC_BATTERY_LEVEL] = level;
  prop_t size;
  size.type = DT_STR;
  char t[3][32];
  std::snprintf(t[0], sizeof t[0], "%dx%d", c.width, c.height);
  std::snprintf(t[1], sizeof t[1], "%dx%d", c.width / 2, c.height / 2);
  std::snprintf(t[2], sizeof t[2], "%dx%d", c.width / 4, c.height / 4);
  size.texts = {t[0], t[1], t[2]};
  size.text = t[0];
  c.props[DPC_IMAGE_SIZE] = size;
  en(DPC_COMPRESSION_SETTING, DT_UINT8, 1, {1, 2, 3});  // JPEG, RAW, RAW + JPEG
  en(DPC_WHITE_BALANCE, DT_UINT16, 2, {1, 2, 4, 5, 6, 7});
  en(DPC_F_NUMBER, DT_UINT16, 560, {280, 350, 400, 560, 800, 1100, 1600, 2200});
  en(DPC_FOCUS_MODE, DT_UINT16, 2, {1, 2});
  en(DPC_EXPOSURE_METERING_MODE, DT_UINT16, 3, {2, 3, 4});
  en(DPC_EXPOSURE_TIME, DT_UINT32, 80, {300000, 20000, 10000, 5000, 2500, 1250, 800, 400, 200, 80, 40, 20, 10});
  en(DPC_EXPOSURE_PROGRAM_MODE, DT_UINT16, 1, {1, 2, 3, 4});
  en(DPC_EXPOSURE_INDEX, DT_UINT16, 100, {100, 200, 400, 800, 1600, 3200, 6400});
  en(DPC_EXPOSURE_BIAS_COMPENSATION, DT_INT16, 0,
     {-2000, -1667, -1333, -1000, -667, -333, 0, 333, 667, 1000, 1333, 1667, 2000});
  prop_t date;
  date.type = DT_STR;
  c.props[DPC_DATE_TIME] = date;
  en(DPC_STILL_CAPTURE_MODE, DT_UINT16, 1, {1, 2});
}

void push_event_bytes(camera_t& c, bytes_t bytes, uint32_t later_ms = 0) {
  uint64_t at = now_ticks() + vekt::ticks_from_time(c.latency_ms + later_ms, vekt::TIMEUNIT_MILLISECONDS);
  c.interrupt.push_back(event_bytes_t{std::move(bytes), at});
  c.wake.notify_all();
}

// An event on the interrupt pipe; a camera sends only the events it lists.
void push_event(camera_t& c, uint16_t code, uint32_t tid, const uint32_t* params, uint32_t count, uint32_t later_ms = 0) {
  if (!listed(lists_of(c).events, code)) return;
  push_event_bytes(c, container_bytes(CT_EVENT, code, tid, params, count), later_ms);
}

uint32_t add_file(camera_t& c, const std::string& name, uint16_t format, shared_bytes data, int width, int height,
                  size_t zeros = 0) {
  file_t f;
  f.handle = c.next_handle++;
  f.name = name;
  f.format = format;
  f.data = std::move(data);
  f.zeros = zeros;
  f.date = camera_date(c);
  f.width = (uint32_t)width;
  f.height = (uint32_t)height;
  f.parent = c.photo_folder;
  c.files[f.handle] = f;
  return f.handle;
}

// A body's card holds its folders (DCIM and the photo folder inside it).
void make_folders(camera_t& c) {
  if (!c.body) return;
  uint32_t parent = 0;
  uint32_t handle = k_folder_handles;
  for (const std::string& name : c.body->folders) {
    file_t f;
    f.handle = handle++;
    f.name = name;
    f.format = OFC_ASSOCIATION;
    f.data = std::make_shared<bytes_t>();
    f.date = camera_date(c);
    f.parent = parent;
    f.folder = true;
    c.files[f.handle] = f;
    parent = f.handle;
  }
  c.photo_folder = parent;
}

wpd_sim_shot_t next_shot(camera_t& c) {
  if (c.shot_rules.empty()) return WPD_SIM_SHOT_FILES;
  shot_rule_t& r = c.shot_rules.front();
  wpd_sim_shot_t shot = r.shot;
  if (r.times > 0 && --r.times == 0) c.shot_rules.pop_front();
  return shot;
}

// The JPEG of a new shot (null when it cannot be made), and the zeros that
// pad it to the camera's smallest file size (the caller holds or sends them).
std::shared_ptr<bytes_t> shot_jpeg(camera_t& c, size_t* zeros) {
  ++c.shots;
  testcard_t card;
  card.width = c.width;
  card.height = c.height;
  card.camera = c.number;
  card.count = c.shots;
  time_t seconds = (time_t)((vekt::time_wall_us() + c.clock_offset_us) / 1000000);
  struct tm now;
  localtime_r(&seconds, &now);
  card.hour = now.tm_hour, card.minute = now.tm_min, card.second = now.tm_sec;
  auto jpeg = std::make_shared<bytes_t>();
  if (!testcard_jpeg(card, 85, jpeg.get())) return nullptr;
  *zeros = jpeg->size() < c.min_file_size ? (size_t)(c.min_file_size - jpeg->size()) : 0;
  return jpeg;
}

// The JPEG of a new shot with its padding held.
std::shared_ptr<bytes_t> shot_jpeg(camera_t& c) {
  size_t zeros = 0;
  std::shared_ptr<bytes_t> jpeg = shot_jpeg(c, &zeros);
  if (jpeg) jpeg->resize(jpeg->size() + zeros, 0);
  return jpeg;
}

// The files of one shot, by the compression setting: a JPEG, a raw file
// holding it, or both. Nikon bodies name theirs DSC_ and make NEF files of
// format Undefined (0x3000), as real ones do.
std::vector<uint32_t> shoot(camera_t& c) {
  size_t zeros = 0;
  std::shared_ptr<bytes_t> jpeg = shot_jpeg(c, &zeros);
  if (!jpeg) return {};
  int64_t quality = c.props[DPC_COMPRESSION_SETTING].current;
  bool raw, with_jpeg;
  std::string prefix = "IMG_", raw_extension = ".TIF";
  uint16_t raw_format = OFC_TIFF_EP;
  if (c.body && c.personality == WPD_SIM_NIKON_D750) {
    raw = quality >= 4;  // NEF, NEF + JPEG Basic, Normal, Fine
    with_jpeg = quality != 4;
  } else {
    raw = quality == 2 || quality == 3;
    with_jpeg = quality != 2;
  }
  if (c.body) {
    prefix = c.body->file_prefix, raw_extension = c.body->raw_extension, raw_format = c.body->raw_format;
  } else if (c.nikon) {
    prefix = "DSC_", raw_extension = ".NEF", raw_format = OFC_UNDEFINED;
  }
  char name[32];
  std::vector<uint32_t> made;
  if (raw) {
    auto bytes = std::make_shared<bytes_t>();
    testcard_raw(held_bytes(jpeg, 0, jpeg->size() + zeros), c.width, c.height, c.model, bytes.get());
    std::snprintf(name, sizeof name, "%s%04u%s", prefix.c_str(), c.shots % 10000, raw_extension.c_str());
    made.push_back(add_file(c, name, raw_format, bytes, c.width, c.height));
  }
  if (with_jpeg) {
    std::snprintf(name, sizeof name, "%s%04u.JPG", prefix.c_str(), c.shots % 10000);
    made.push_back(add_file(c, name, OFC_EXIF_JPEG, jpeg, c.width, c.height, zeros));
  }
  return made;
}

bool read_prop_value(const prop_t& p, const bytes_t& data, int64_t* v, std::string* text) {
  reader_t r(data);
  return p.type == DT_STR ? r.text(text) : r.scalar(p.type, v);
}

// A read of a property: a write the camera is still taking shows after the
// reads it was told to wait (each a poll of the host's), then the value
// changes and the camera says so.
void poll_prop(camera_t& c, uint16_t code, prop_t& p) {
  if (!p.pending) return;
  if (p.pending_polls > 0) {
    --p.pending_polls;
    return;
  }
  p.pending = false;
  p.current = p.pending_value;
  p.text = p.pending_text;
  uint32_t param = code;
  if (c.session) push_event(c, EC_DEVICE_PROP_CHANGED, 0, &param, 1);
}

struct answer_t {
  uint16_t code = RC_OK;
  uint32_t params[k_command_params] = {0, 0, 0, 0, 0};
  uint32_t count = 0;
  shared_bytes body;  // the data phase, when there is one; zeros past its end
  size_t offset = 0, length = 0;
  std::vector<uint32_t> added;  // files a capture made, reported after the response
  bool capture = false;
  wpd_sim_shot_t shot = WPD_SIM_SHOT_FILES;
  void data(shared_bytes b, size_t zeros = 0) {
    length = b->size() + zeros;
    body = std::move(b);
  }
  // The data phase's bytes, zeros included.
  bytes_t bytes() const { return held_bytes(body, offset, length); }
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
  void add_range_property(uint16_t code, uint16_t type, int64_t current, int64_t min, int64_t max, int64_t step,
                          bool settable) override {
    prop_t p;
    p.type = type;
    p.current = p.factory = current;
    p.range = true;
    p.min = min, p.max = max, p.step = step;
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
  uint16_t property_type(uint16_t code) const override {
    auto it = c_.props.find(code);
    return it == c_.props.end() ? 0 : it->second.type;
  }
  std::vector<uint32_t> shoot() override { return ::shoot(c_); }
  wpd_sim_shot_t next_shot() override { return ::next_shot(c_); }
  uint32_t storage_id() const override { return c_.storage_id(); }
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
  int file_count() const override {
    int n = 0;
    for (const auto& f : c_.files) n += f.second.folder ? 0 : 1;
    return n;
  }
  void answer(uint16_t code, const uint32_t* params, uint32_t count, uint16_t* response, bytes_t* data) override;

 private:
  camera_t& c_;
};

// A Canon operation, answered by the personality; false for any other.
bool run_canon(camera_t& c, const container_t& cmd, const bytes_t& data, answer_t* a) {
  simptp::canon_host_t host;
  host.model = c.model;
  host.jpeg = [&c]() -> shared_bytes { return shot_jpeg(c); };
  host.add_file = [&c](const std::string& name, uint16_t format, shared_bytes d) {
    return add_file(c, name, format, std::move(d), c.width, c.height);
  };
  host.remove_file = [&c](uint32_t handle) { c.files.erase(handle); };
  host.next_shot = [&c]() { return next_shot(c); };
  host.storage_id = c.storage_id();
  simptp::canon_reply_t reply;
  bool canon_code = false;
  for (uint16_t op : simptp::canon_operations()) canon_code = canon_code || op == cmd.code;
  if (!canon_code) return false;
  // A body answers only what it lists (a PowerShot has no Canon device info).
  if (!listed(lists_of(c).operations, cmd.code)) {
    a->code = RC_OPERATION_NOT_SUPPORTED;
    return true;
  }
  if (!c.session) {
    a->code = RC_SESSION_NOT_OPEN;
    return true;
  }
  if (!simptp::canon_run(*c.canon, host, cmd.code, cmd.params, cmd.param_count, data, &reply)) return false;
  a->code = reply.code;
  if (reply.data) a->data(reply.data);
  return true;
}

// The objects GetNumObjects and GetObjectHandles give: of the storage (or
// all), of the format (0: any), under the parent (0: anywhere, 0xFFFFFFFF:
// the root).
std::vector<uint32_t> handles_of(const camera_t& c, const uint32_t* p, uint32_t n) {
  std::vector<uint32_t> handles;
  uint32_t format = n >= 2 ? p[1] : 0;
  uint32_t parent = n >= 3 ? p[2] : 0;
  for (const auto& f : c.files) {
    if (format && format != f.second.format) continue;
    if (parent == 0xFFFFFFFFu ? f.second.parent != 0 : (parent && f.second.parent != parent)) continue;
    handles.push_back(f.first);
  }
  return handles;
}

answer_t run(camera_t& c, const container_t& cmd, const bytes_t& data) {
  answer_t a;
  const uint32_t* p = cmd.params;
  uint32_t n = cmd.param_count;
  // InitiateCapture has two parameters, StorageID and ObjectFormatCode (0
  // for the camera's choice); a strict camera takes nothing less.
  if (c.strict && c.session && !c.standard_only && cmd.code == OC_INITIATE_CAPTURE && n < 2 &&
      listed(lists_of(c).operations, cmd.code)) {
    a.code = RC_GENERAL_ERROR;
    return a;
  }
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
  // Answers for what the camera does not know: a specific code, or
  // GeneralError from a camera that gives nothing more.
  auto unknown = [&](uint16_t specific) { return c.strict ? (uint16_t)RC_GENERAL_ERROR : specific; };
  if (cmd.code == OC_GET_DEVICE_INFO) {
    a.data(device_info(c));
    return a;
  }
  if (cmd.code == OC_OPEN_SESSION) {
    if (n < 1 || p[0] == 0) {
      a.code = RC_INVALID_PARAMETER;
    } else if (cmd.transaction_id != 0) {
      a.code = RC_INVALID_TRANSACTION_ID;  // OpenSession is transaction 0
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
  bool known = c.standard_only || listed(lists_of(c).operations, cmd.code);
  if (!known) {
    a.code = RC_OPERATION_NOT_SUPPORTED;
    return a;
  }
  if (!c.session) {
    a.code = RC_SESSION_NOT_OPEN;
    return a;
  }
  const uint32_t storage = c.storage_id();
  switch (cmd.code) {
    case OC_CLOSE_SESSION:
      c.session = 0;
      break;
    case OC_GET_STORAGE_IDS:
      a.data(writer_t().u32_array({storage}).shared());
      break;
    case OC_GET_STORAGE_INFO:
      if (n < 1 || p[0] != storage)
        a.code = RC_INVALID_STORAGE_ID;
      else
        a.data(storage_info(c));
      break;
    case OC_GET_NUM_OBJECTS:
    case OC_GET_OBJECT_HANDLES: {
      if (n >= 1 && p[0] != storage && p[0] != 0xFFFFFFFFu) {
        a.code = RC_INVALID_STORAGE_ID;
        break;
      }
      std::vector<uint32_t> handles = handles_of(c, p, n);
      if (cmd.code == OC_GET_NUM_OBJECTS) {
        a.params[0] = (uint32_t)handles.size();
        a.count = 1;
      } else {
        a.data(writer_t().u32_array(handles).shared());
      }
      break;
    }
    case OC_GET_OBJECT_INFO:
      if (file_t* f = n ? file(p[0]) : nullptr)
        a.data(object_info(c, *f));
      else
        a.code = RC_INVALID_OBJECT_HANDLE;
      break;
    case OC_GET_OBJECT:
      if (file_t* f = n ? file(p[0]) : nullptr)
        a.data(f->data, f->zeros);
      else
        a.code = RC_INVALID_OBJECT_HANDLE;
      break;
    case OC_GET_THUMB: {
      file_t* f = n ? file(p[0]) : nullptr;
      if (!f)
        a.code = RC_INVALID_OBJECT_HANDLE;
      else if (!is_image(*f))
        a.code = k_rc_no_thumbnail;
      else
        a.data(thumbnail(c));
      break;
    }
    case OC_GET_PARTIAL_OBJECT: {
      file_t* f = n ? file(p[0]) : nullptr;
      if (!f || n < 3) {
        a.code = f ? RC_INVALID_PARAMETER : RC_INVALID_OBJECT_HANDLE;
        break;
      }
      size_t size = f->size();
      size_t offset = p[1] < size ? p[1] : size;
      size_t length = std::min<size_t>(p[2], size - offset);
      a.body = f->data;
      a.offset = offset;
      a.length = length;
      a.params[0] = (uint32_t)length;
      a.count = 1;
      break;
    }
    case OC_DELETE_OBJECT:
      if (n && p[0] == 0xFFFFFFFFu) {
        for (auto it = c.files.begin(); it != c.files.end();) it = it->second.folder ? std::next(it) : c.files.erase(it);
      } else if (!n || !c.files.count(p[0]) || c.files[p[0]].folder) {
        a.code = RC_INVALID_OBJECT_HANDLE;
      } else {
        c.files.erase(p[0]);
      }
      break;
    case OC_INITIATE_CAPTURE: {
      if (n >= 1 && p[0] != 0 && p[0] != storage) {
        a.code = unknown(RC_INVALID_STORAGE_ID);
        break;
      }
      if (n >= 2 && p[1] != 0 && !listed(lists_of(c).capture_formats, (uint16_t)p[1])) {
        a.code = unknown(RC_INVALID_PARAMETER);
        break;
      }
      a.shot = next_shot(c);
      if (a.shot == WPD_SIM_SHOT_BUSY) {
        a.code = RC_DEVICE_BUSY;
        break;
      }
      a.capture = true;
      if (a.shot == WPD_SIM_SHOT_FILES) {
        a.added = shoot(c);
        if (a.added.empty()) a.code = RC_GENERAL_ERROR;
      }
      break;
    }
    case OC_FORMAT_STORE:
      if (n < 1 || p[0] != storage) {
        a.code = RC_INVALID_STORAGE_ID;
        break;
      }
      for (auto it = c.files.begin(); it != c.files.end();) it = it->second.folder ? std::next(it) : c.files.erase(it);
      ++c.formats;
      break;
    case OC_GET_DEVICE_PROP_DESC:
    case OC_GET_DEVICE_PROP_VALUE: {
      auto it = n ? c.props.find((uint16_t)p[0]) : c.props.end();
      if (it == c.props.end()) {
        a.code = unknown(RC_DEVICE_PROP_NOT_SUPPORTED);
        break;
      }
      poll_prop(c, it->first, it->second);
      if (it->first == DPC_DATE_TIME) it->second.text = camera_date(c);
      if (cmd.code == OC_GET_DEVICE_PROP_DESC) {
        a.data(prop_desc(it->first, it->second));
      } else {
        writer_t w;
        write_value(w, it->second, it->second.current, it->second.text);
        a.data(w.shared());
      }
      break;
    }
    case OC_SET_DEVICE_PROP_VALUE: {
      auto it = n ? c.props.find((uint16_t)p[0]) : c.props.end();
      if (it == c.props.end()) {
        a.code = unknown(RC_DEVICE_PROP_NOT_SUPPORTED);
        break;
      }
      prop_t& prop = it->second;
      int64_t v = 0;
      std::string text;
      bool listed_value = false;
      if (!prop.settable) {
        a.code = RC_ACCESS_DENIED;
      } else if (!read_prop_value(prop, data, &v, &text)) {
        a.code = RC_INVALID_DATASET;
      } else if (it->first == DPC_DATE_TIME) {
        int64_t when = 0;
        if (date_parse(text, &when))
          c.clock_offset_us = when - vekt::time_wall_us();
        else
          a.code = RC_INVALID_DEVICE_PROP_VALUE;
      } else if (prop.type == DT_STR) {
        listed_value = prop.texts.empty() || std::find(prop.texts.begin(), prop.texts.end(), text) != prop.texts.end();
        if (!listed_value) a.code = RC_INVALID_DEVICE_PROP_VALUE;
      } else {
        listed_value = prop.range ? (v >= prop.min && v <= prop.max) : prop.values.empty();
        for (int64_t x : prop.values) listed_value = listed_value || x == v;
        if (!listed_value) a.code = RC_INVALID_DEVICE_PROP_VALUE;
      }
      if (!listed_value) break;
      if (c.value_delay == 0) {
        prop.current = v;
        if (prop.type == DT_STR) prop.text = text;
      } else {
        prop.pending = true;
        prop.pending_value = v;
        prop.pending_text = prop.type == DT_STR ? text : prop.text;
        prop.pending_polls = c.value_delay;
      }
      break;
    }
    default:
      a.code = RC_OPERATION_NOT_SUPPORTED;  // listed, but not one the simulation answers
      break;
  }
  return a;
}

void core_view_t::answer(uint16_t code, const uint32_t* params, uint32_t count, uint16_t* response, bytes_t* data) {
  container_t cmd;
  cmd.code = code;
  cmd.param_count = count < k_command_params ? count : k_command_params;
  for (uint32_t i = 0; i < cmd.param_count; ++i) cmd.params[i] = params[i];
  c_.standard_only = true;
  answer_t a = run(c_, cmd, bytes_t());
  c_.standard_only = false;
  *response = a.code;
  if (a.body) *data = a.bytes();
}

bool takes_data(uint16_t code) {
  return code == OC_SET_DEVICE_PROP_VALUE || code == OC_SEND_OBJECT_INFO || code == OC_SEND_OBJECT;
}

void unplug_locked(camera_t& c, bool keep_sent);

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
  transfer_t r;
  r.head = container_bytes(CT_RESPONSE, a.code, cmd.transaction_id, a.params, a.count);
  r.ready_at = ready_at;
  c.bulk_in.push_back(std::move(r));
  trace_answer(c.number, cmd.transaction_id, cmd.code, a.code, data.size(), sent);
  if (a.capture && a.code == RC_OK) {
    uint32_t store = c.storage_id();
    for (uint32_t h : a.added) push_event(c, EC_OBJECT_ADDED, 0, &h, 1);
    // The capture ends after its files are written: later than their
    // events, and so often after the host has fired again.
    const uint32_t later = c.capture_complete_delay_ms;
    if (a.shot == WPD_SIM_SHOT_STORE_FULL)
      push_event(c, EC_STORE_FULL, cmd.transaction_id, &store, 1, later);
    else
      push_event(c, EC_CAPTURE_COMPLETE, cmd.transaction_id, nullptr, 0, later);
  }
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
    op.steady_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
    op.thread = vekt::thread_os_id();
    trace_push(op);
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
    // A command container (type 1 after its length) is on the wire first.
    if (c_->latency_us && size >= k_container_header && data[4] == CT_COMMAND && data[5] == 0)
      vekt::time_sleep(c_->latency_us, vekt::TIMEUNIT_MICROSECONDS);
    {
      std::lock_guard<std::mutex> g(c_->lock);
      if (gone()) return wpd::PIPE_GONE;
      if (size == 0) return wpd::PIPE_OK;
      c_->received.insert(c_->received.end(), data, data + size);
      *done = size;
      take_commands(*c_);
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
    auto answer_ready = [&] { return c_->halted || (!c_->bulk_in.empty() && c_->bulk_in.front().ready_at <= now_ticks()); };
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

bool is_canon(int personality) {
  return personality == WPD_SIM_CANON || personality == WPD_SIM_CANON_EOS_80D ||
         personality == WPD_SIM_CANON_POWERSHOT_G5X;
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
    if (handle) wpd::detach_pipe(handle);
  }
  if (const wpd::fault_table_t* fault_hooks = wpd::fault_table()) fault_hooks->forget_cameras();
}

int wpd_sim_camera_add(const wpd_sim_camera_desc_t* desc) {
  wpd_sim_camera_desc_t d = desc ? *desc : wpd_sim_camera_desc_t();
  const body_t* body = body_of(d.personality);
  if (d.photo_width < 16 || d.photo_height < 16 || d.photo_width > 8192 || d.photo_height > 8192 ||
      d.packet_size == 0 || !d.manufacturer || !d.model || d.personality < WPD_SIM_GENERIC ||
      d.personality > WPD_SIM_PERSONALITY_LAST)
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
  c->personality = d.personality;
  c->body = body;
  c->manufacturer = body ? body->manufacturer : d.manufacturer;
  c->model = body ? body->model : d.model;
  c->version = body ? body->version : d.version ? d.version : "";
  c->serial = d.serial ? d.serial : serial;
  if (d.manufacturer_units) c->manufacturer_units = d.manufacturer_units;
  c->width = d.photo_width;
  c->height = d.photo_height;
  c->min_file_size = d.min_file_size;
  c->latency_ms = d.reply_latency_ms;
  c->capture_complete_delay_ms = d.capture_complete_delay_ms;
  if (d.unlisted_operations) c->unlisted.assign(d.unlisted_operations, d.unlisted_operations + d.unlisted_operation_count);
  c->value_delay = d.value_delay_polls;
  c->strict = d.strict_parameters < 0 ? body != nullptr : d.strict_parameters != 0;
  c->identity.vendor_id = body ? body->vendor_id : d.vendor_id;
  c->latency_us = d.transaction_latency_us;
  c->identity.product_id = d.product_id;
  c->identity.manufacturer = body ? body->usb_manufacturer : d.usb_manufacturer ? d.usb_manufacturer : c->manufacturer;
  c->identity.product = body ? body->usb_product : d.usb_product ? d.usb_product : c->model;
  c->identity.serial = c->serial;
  c->identity.packet_size = d.packet_size;
  c->identity.bus = d.bus;
  c->identity.port_path = std::to_string(c->number);
  c->identity.simulated = true;
  if (body) {
    for (const body_prop_t& p : body->props) c->props[p.code] = prop_of_body(p);
    // The level asked for, where the body's form allows it.
    auto level = c->props.find(DPC_BATTERY_LEVEL);
    if (level != c->props.end()) {
      prop_t& b = level->second;
      bool allowed = b.range ? d.battery >= b.min && d.battery <= b.max
                             : std::find(b.values.begin(), b.values.end(), (int64_t)d.battery) != b.values.end();
      if (allowed) b.current = d.battery;
    }
  } else {
    default_props(*c, d.battery);
  }
  make_folders(*c);
  if (is_canon(d.personality)) {
    c->canon = simptp::canon_create(c->number, c->serial);
    simptp::canon_set_value_delay(*c->canon, c->value_delay);
    if (!d.properties && !body)
      for (auto it = c->props.begin(); it != c->props.end();)
        it = it->first == DPC_BATTERY_LEVEL || it->first == DPC_DATE_TIME ? std::next(it) : c->props.erase(it);
  } else {
    c->nikon = simptp::nikon_create(c->manufacturer, c->model, body);
    if (c->nikon && !body) {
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
  wpd::detach_pipe(handle);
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

bool wpd_sim_camera_usb_identity(int camera, wpd::usb_identity_t* out) {
  camera_ptr c = camera_of(camera);
  if (!c || !out) return false;
  std::lock_guard<std::mutex> g(c->lock);
  *out = c->identity;
  return true;
}

uint32_t wpd_sim_camera_add_file(int camera, const char* name, uint16_t format, const uint8_t* data, size_t size) {
  camera_ptr c = camera_of(camera);
  if (!c || !name || (!data && size)) return 0;
  std::lock_guard<std::mutex> g(c->lock);
  uint32_t h = add_file(*c, name, format, std::make_shared<bytes_t>(data, data + size), 0, 0);
  if (c->session) push_event(*c, EC_OBJECT_ADDED, 0, &h, 1);
  return h;
}

int wpd_sim_camera_files(int camera) {
  camera_ptr c = camera_of(camera);
  if (!c) return 0;
  std::lock_guard<std::mutex> g(c->lock);
  int n = 0;
  for (const auto& f : c->files) n += f.second.folder ? 0 : 1;
  return n;
}

bool wpd_sim_camera_file_sha1(int camera, const char* name, char* out, size_t size) {
  camera_ptr c = camera_of(camera);
  if (!c || !name || !out || size < 41) return false;
  shared_bytes data;
  size_t length = 0;
  {
    std::lock_guard<std::mutex> g(c->lock);
    for (const auto& f : c->files)
      if (!f.second.folder && f.second.name == name) data = f.second.data, length = f.second.size();
  }
  if (!data) return false;
  const bytes_t bytes = held_bytes(data, 0, length);
  vekt::string_t digest;
  vekt::string_init(&digest);
  vekt::sha1_hex(&digest, bytes.data(), bytes.size());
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
  if (it == c->props.end() || it->second.type == DT_STR) return false;
  it->second.current = datatype_fit(it->second.type, value);
  it->second.pending = false;
  uint32_t p = code;
  if (c->session) push_event(*c, EC_DEVICE_PROP_CHANGED, 0, &p, 1);
  return true;
}

bool wpd_sim_camera_property(int camera, uint16_t code, uint32_t* value) {
  camera_ptr c = camera_of(camera);
  if (!c || !value) return false;
  std::lock_guard<std::mutex> g(c->lock);
  auto it = c->props.find(code);
  if (it == c->props.end() || it->second.type == DT_STR) return false;
  *value = (uint32_t)it->second.current;
  return true;
}

bool wpd_sim_camera_event(int camera, uint16_t code, const uint32_t* params, uint32_t count) {
  camera_ptr c = camera_of(camera);
  if (!c) return false;
  std::lock_guard<std::mutex> g(c->lock);
  if (!c->plugged) return false;
  push_event_bytes(*c, container_bytes(CT_EVENT, code, 0, params, count));
  return true;
}

bool wpd_sim_camera_set_latency(int camera, uint32_t milliseconds) {
  camera_ptr c = camera_of(camera);
  if (!c) return false;
  std::lock_guard<std::mutex> g(c->lock);
  c->latency_ms = milliseconds;
  return true;
}

bool wpd_sim_camera_set_value_delay(int camera, uint32_t polls) {
  camera_ptr c = camera_of(camera);
  if (!c) return false;
  std::lock_guard<std::mutex> g(c->lock);
  c->value_delay = polls;
  if (c->canon) simptp::canon_set_value_delay(*c->canon, polls);
  return true;
}

bool wpd_sim_camera_set_capture_complete_delay(int camera, uint32_t milliseconds) {
  camera_ptr c = camera_of(camera);
  if (!c) return false;
  std::lock_guard<std::mutex> g(c->lock);
  c->capture_complete_delay_ms = milliseconds;
  return true;
}

void wpd_sim_camera_next_shots(int camera, wpd_sim_shot_t shot, int times) {
  camera_ptr c = camera_of(camera);
  if (!c) return;
  std::lock_guard<std::mutex> g(c->lock);
  c->shot_rules.clear();
  if (times != 0 && shot != WPD_SIM_SHOT_FILES) c->shot_rules.push_back(shot_rule_t{shot, times});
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
