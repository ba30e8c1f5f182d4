#pragma once
// The record of one simulated PTP camera and the calls on it that the
// simulator's files share; all of it is the camera's lock's unless it says
// otherwise. The simulator's own: nothing outside platform/wpd includes it.

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/wpd/bulkpipe.h"
#include "platform/wpd/simptp_bodies.h"
#include "platform/wpd/simptp_codec.h"
#include "platform/wpd/simptp_vendor.h"
#include "platform/wpd/wpd_sim.h"
#include "vekt/core/time.h"

namespace simptp {

using shared_bytes = std::shared_ptr<const bytes_t>;

// A file body's bytes, its zero padding included (simptp_storage.cpp).
bytes_t held_bytes(const shared_bytes& body, size_t offset, size_t length);

constexpr uint32_t k_storage = 0x00010001;

struct file_t {
  uint32_t handle = 0;
  std::string name;
  std::u16string units;  // when given, the name as the camera writes it (UTF-16 that may not be well-formed)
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
  bool after_files = false;  // a capture's response: it goes once the camera has made the capture's files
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
  std::weak_ptr<camera_t> self;  // set once, when it is made
  int number = 0;
  int personality = WPD_SIM_GENERIC;
  const body_t* body = nullptr;  // a real body's facts, for its personalities
  std::string manufacturer, model, version, serial;
  std::u16string manufacturer_units;  // the DeviceInfo's own, when not the manufacturer's
  wpd::usb_identity_t identity;
  int width = 0, height = 0;
  uint64_t min_file_size = 0;
  bool strict = false;  // GeneralError for parameters the camera does not know
  uint32_t latency_us = 0;  // per command, waited by the writer
  int64_t command_arrives_ns = 0;  // the steady time the command being taken reached the camera (0: now)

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
  wpd_sim_capture_events_t capture_events;
  std::shared_ptr<bytes_t> held_complete;  // a CaptureComplete held back for the next capture's objects
  uint32_t completes = 0;                  // CaptureComplete events the camera has sent (or lost)
  uint32_t making = 0;                     // captures whose files the camera is still making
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
  const vendors_t* vendors = nullptr;             // the personalities' entry points, given when it is made

  uint32_t storage_id() const { return body ? body->storage.id : k_storage; }
};
using camera_ptr = std::shared_ptr<camera_t>;

// The project's clock, which tests may drive.
inline uint64_t now_ticks() { return vekt::time_counter(); }

// The cameras of the process and the trace of what they were sent (simptp.cpp).
// camera_add makes a camera as wpd_sim_camera_add says, with the
// personalities' entry points `vendors`; environment_cameras_due is true
// once, while no camera was made, for the cameras the environment asks for.
int camera_add(const wpd_sim_camera_desc_t* desc, const vendors_t& vendors);
bool environment_cameras_due();
camera_ptr camera_of(int number);
void trace_push(const wpd_sim_op_t& op);
void trace_answer(int camera, uint32_t tid, uint16_t code, uint16_t response, uint64_t in, uint64_t out);

// What the camera lists, and the datasets it sends (simptp_datasets.cpp).
struct lists_t {
  std::vector<uint16_t> operations, events, properties, capture_formats, playback_formats;
};

lists_t lists_of(const camera_t& c);
bool listed(const std::vector<uint16_t>& codes, uint16_t code);
std::string camera_date(const camera_t& c);
shared_bytes device_info(const camera_t& c);
shared_bytes storage_info(const camera_t& c);
const shared_bytes& thumbnail(camera_t& c);
bool is_image(const file_t& f);
shared_bytes object_info(camera_t& c, const file_t& f);
void write_value(writer_t& w, const prop_t& p, int64_t v, const std::string& text);
shared_bytes prop_desc(uint16_t code, const prop_t& p);

// Its device properties (simptp_properties.cpp).
prop_t prop_of_body(const body_prop_t& b);
void default_props(camera_t& c, uint8_t battery, const uint8_t* levels = nullptr, uint32_t level_count = 0);
bool read_prop_value(const prop_t& p, const bytes_t& data, int64_t* v, std::string* text);
void poll_prop(camera_t& c, uint16_t code, prop_t& p);

// Its events (simptp_events.cpp).
void push_event_bytes(camera_t& c, bytes_t bytes, uint32_t later_ms = 0);
void push_event(camera_t& c, uint16_t code, uint32_t tid, const uint32_t* params, uint32_t count, uint32_t later_ms = 0);
// The events of a capture the camera took as transaction `tid`, in the
// order its capture events ask for.
void push_capture_events(camera_t& c, uint32_t tid, wpd_sim_shot_t shot, const std::vector<uint32_t>& added);

// Its card (simptp_storage.cpp).
uint32_t add_file(camera_t& c, const std::string& name, uint16_t format, shared_bytes data, int width, int height,
                  size_t zeros = 0);
void make_folders(camera_t& c);
wpd_sim_shot_t next_shot(camera_t& c);
std::shared_ptr<bytes_t> shot_jpeg(camera_t& c);
std::vector<uint32_t> shoot(camera_t& c);
// A capture the camera took as transaction `tid`: its files made and its
// events sent on the camera's own processor (the simulator's file maker),
// as a body makes them after it has answered, not on the host's call.
void make_capture(camera_t& c, uint32_t tid, wpd_sim_shot_t shot);

// Its answers to operations (simptp_operations.cpp).
struct answer_t {
  uint16_t code = RC_OK;
  uint32_t params[k_command_params] = {0, 0, 0, 0, 0};
  uint32_t count = 0;
  shared_bytes body;  // the data phase, when there is one; zeros past its end
  size_t offset = 0, length = 0;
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
  std::vector<uint32_t> shoot() override { return simptp::shoot(c_); }
  wpd_sim_shot_t next_shot() override { return simptp::next_shot(c_); }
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

answer_t run(camera_t& c, const container_t& cmd, const bytes_t& data);

// Its end of the USB cable (simptp_pipe.cpp).
void unplug_locked(camera_t& c, bool keep_sent);
bool plug(const camera_ptr& c);

}  // namespace simptp
