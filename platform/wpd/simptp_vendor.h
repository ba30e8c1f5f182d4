#pragma once
// The seam between the simulated PTP camera's core and its vendor
// personalities (simptp_canon.h, simptp_nikon.h): what the core lets a
// personality use and what a personality answers, and the table of the
// personalities' entry points that the core is given with each camera it
// makes (simptp_personalities.cpp). The core calls a personality only
// through that table, so the personalities hang below the core and the core
// includes neither of them.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/wpd/wpd_sim.h"

namespace simptp {

using bytes_t = std::vector<uint8_t>;
using shared_bytes_t = std::shared_ptr<const bytes_t>;

struct body_t;

// What the camera core lets a personality do; called under the camera's lock.
class core_t {
 public:
  virtual void add_property(uint16_t code, uint16_t type, int64_t current, const std::vector<int64_t>& values,
                            bool settable) = 0;
  virtual void add_range_property(uint16_t code, uint16_t type, int64_t current, int64_t min, int64_t max,
                                  int64_t step, bool settable) = 0;
  virtual bool property(uint16_t code, int64_t* value) const = 0;
  virtual bool put_property(uint16_t code, int64_t value) = 0;
  // The property's data type, 0 for one the camera does not have.
  virtual uint16_t property_type(uint16_t code) const = 0;
  // The files of one shot as InitiateCapture makes them, on the card.
  virtual std::vector<uint32_t> shoot() = 0;
  // What the next capture does (consumed).
  virtual wpd_sim_shot_t next_shot() = 0;
  virtual uint32_t storage_id() const = 0;
  virtual bool move_file(uint32_t from, uint32_t to) = 0;
  virtual void remove_file(uint32_t handle) = 0;
  virtual int file_count() const = 0;
  // Answers a standard operation as a camera without personality would.
  virtual void answer(uint16_t code, const uint32_t* params, uint32_t count, uint16_t* response, bytes_t* data) = 0;

 protected:
  ~core_t() = default;
};

// The Nikon personality's answer.
struct reply_t {
  uint16_t code = 0x2001;
  bool has_data = false;
  bytes_t data;
};

struct nikon_t;

// From the core: runs `f` on a camera's personality under its lock; false
// for an unknown camera or one without a Nikon personality.
bool with_nikon(int camera, const std::function<void(nikon_t&, core_t&)>& f);

// What the Canon personality uses of its camera (called under the camera's
// lock).
struct canon_host_t {
  // A new test-card JPEG of the camera's photo size; counts one shot.
  std::function<shared_bytes_t()> jpeg;
  // Puts a file into the camera's memory; its handle.
  std::function<uint32_t(const std::string& name, uint16_t format, shared_bytes_t data)> add_file;
  std::function<void(uint32_t handle)> remove_file;
  // What the next capture does (consumed).
  std::function<wpd_sim_shot_t()> next_shot;
  std::string model;
  uint32_t storage_id = 0x00010001;
};

// The Canon personality's answer.
struct canon_reply_t {
  uint16_t code = 0x2001;
  shared_bytes_t data;  // the data phase, when set
};

class canon_camera_t;

// The personalities' entry points, as simptp_canon.h and simptp_nikon.h
// declare them.
struct vendors_t {
  std::shared_ptr<canon_camera_t> (*canon_create)(int camera, const std::string& serial);
  void (*canon_set_value_delay)(canon_camera_t& camera, uint32_t replies);
  const std::vector<uint16_t>& (*canon_operations)();
  const std::vector<uint16_t>& (*canon_events)();
  bool (*canon_takes_data)(uint16_t code);
  bool (*canon_run)(canon_camera_t& camera, canon_host_t& host, uint16_t code, const uint32_t* params,
                    uint32_t count, const bytes_t& data, canon_reply_t* out);
  std::shared_ptr<nikon_t> (*nikon_create)(const std::string& manufacturer, const std::string& model,
                                           const body_t* body);
  void (*nikon_add_properties)(nikon_t& nikon, core_t& core);
  void (*nikon_device_info)(const nikon_t& nikon, std::vector<uint16_t>* operations, std::vector<uint16_t>* events,
                            std::vector<uint16_t>* properties);
  bool (*nikon_run)(nikon_t& nikon, core_t& core, uint16_t code, const uint32_t* params, uint32_t count,
                    reply_t* out);
};

}  // namespace simptp
