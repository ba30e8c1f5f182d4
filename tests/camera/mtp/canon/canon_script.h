#pragma once
// A Canon body scripted at the transport: DeviceInfo and the Canon device
// info come from the test, GetEvent replies from a queue, every other
// operation answers OK (or a response the test sets), and every call is
// logged with the data it carried.

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "canon_rig.h"
#include "vekt/camera/mtp/canon/mtpcanon.h"
#include "vekt/camera/mtp/mtpdevice.h"
#include "vekt/camera/mtp/mtpmanager.h"

namespace mtp_test {

struct ScriptCall {
  uint32_t code;
  std::vector<uint32_t> params;
  Bytes data;  // written by the host
};

struct Script {
  Bytes device_info;
  Bytes info_ex;                           // empty: the read is refused
  std::deque<Bytes> events;                // GetEvent replies, oldest first; none left: just the end record
  std::map<uint32_t, uint32_t> responses;  // by operation; OK otherwise
  std::map<uint32_t, std::map<int, uint32_t>> nth;  // by operation, the response of its n-th call from 0
  std::vector<ScriptCall> calls;

  uint32_t answer(uint32_t code, const uint32_t* params, uint32_t count, const Bytes& data) {
    int n = this->count(code);
    calls.push_back({code, std::vector<uint32_t>(params, params + count), data});
    auto once = nth[code].find(n);
    if (once != nth[code].end()) return once->second;
    auto it = responses.find(code);
    return it == responses.end() ? 0x2001 : it->second;
  }
  // "9128(1,1) 9129(2)" of the calls with these codes.
  std::string log(const std::vector<uint32_t>& codes) const {
    std::string out;
    for (const ScriptCall& c : calls) {
      bool wanted = codes.empty();
      for (uint32_t w : codes) wanted = wanted || w == c.code;
      if (!wanted) continue;
      char head[16];
      std::snprintf(head, sizeof head, "%s%04X(", out.empty() ? "" : " ", c.code);
      out += head;
      for (size_t i = 0; i < c.params.size(); ++i) out += (i ? "," : "") + std::to_string(c.params[i]);
      out += ")";
    }
    return out;
  }
  int count(uint32_t code) const {
    int n = 0;
    for (const ScriptCall& c : calls) n += c.code == code;
    return n;
  }
};

inline uint32_t script_command(uint32_t, uint32_t code, const uint32_t* params, uint32_t count, void* user) {
  return static_cast<Script*>(user)->answer(code, params, count, {});
}

inline uint32_t script_read(uint32_t, uint32_t code, const uint32_t* params, uint32_t count,
                            vekt::mtpbuffer_t* buffer, void* user) {
  Script* s = static_cast<Script*>(user);
  uint32_t response = s->answer(code, params, count, {});
  Bytes reply;
  if (code == 0x1001) {
    reply = s->device_info;
  } else if (code == 0x9108) {
    if (s->info_ex.empty()) return 0x2005;
    reply = s->info_ex;
  } else if (code == 0x9116) {
    if (s->events.empty()) {
      reply = Records().end().bytes;
    } else {
      reply = s->events.front();
      s->events.pop_front();
    }
  } else if (response == 0x2001) {
    response = 0x2002;  // nothing else is scripted to read
  }
  if (response != 0x2001) return response;
  if (!vekt::mtpbuffer_resize(buffer, reply.size())) return 0x2002;
  if (!reply.empty()) std::memcpy(buffer->data, reply.data(), reply.size());
  return response;
}

inline uint32_t script_write(uint32_t, uint32_t code, const uint32_t* params, uint32_t count,
                             const vekt::mtpbuffer_t* buffer, void* user) {
  return static_cast<Script*>(user)->answer(code, params, count, Bytes(buffer->data, buffer->data + buffer->length));
}

// The Canon device info reply: events and properties.
inline Bytes device_info_ex(const std::vector<uint32_t>& events, const std::vector<uint32_t>& properties) {
  Writer w;
  w.u32(0).u32((uint32_t)events.size());
  for (uint32_t e : events) w.u32(e);
  w.u32((uint32_t)properties.size());
  for (uint32_t p : properties) w.u32(p);
  return w.bytes();
}

const std::vector<uint16_t> kCanonOperations = {0x1001, 0x1002, 0x1004, 0x1008, 0x1009, 0x9108, 0x9110, 0x9114,
                                                0x9115, 0x9116, 0x9117, 0x9118, 0x911A, 0x9127, 0x9128, 0x9129,
                                                0x9153, 0x9154, 0x9155, 0x9158, 0x9159, 0x9160};
const std::vector<uint32_t> kCanonProperties = {0xD101, 0xD102, 0xD103, 0xD104, 0xD105, 0xD106, 0xD107, 0xD108,
                                                0xD109, 0xD112, 0xD11B, 0xD11C, 0xD120, 0xD1A0, 0xD1AF, 0xD1B0,
                                                0xD1B1, 0xD1B2, 0xD1B8, 0xD1BA, 0xD1BF, 0xD1D3};

class CanonScript : public MtpTest {
 protected:
  void SetUp() override {
    MtpTest::SetUp();
    ASSERT_NE(nullptr, vekt::mtp_manager_init(&manager));
  }
  void TearDown() override {
    if (made) {
      if (device.close) device.close(&device);
      EXPECT_TRUE(vekt::mtp_device_destroy(&device));
    }
    vekt::mtp_manager_destroy(&manager);
    MtpTest::TearDown();
  }

 public:
  using MtpTest::log;

  // Identifies a camera with these lists (Canon device info with the
  // properties, unless `ex` is false: then DeviceInfo lists them).
  void identify(const std::vector<uint16_t>& operations = kCanonOperations,
                const std::vector<uint32_t>& properties = kCanonProperties, bool ex = true,
                const std::string& model = "Canon EOS 80D") {
    DeviceInfoSpec spec;
    spec.manufacturer = "Canon Inc.";
    spec.model = model;
    spec.operations = operations;
    spec.properties = {0x5001};
    if (!ex)
      for (uint32_t p : properties) spec.properties.push_back((uint16_t)p);
    script.device_info = write_device_info(spec);
    script.info_ex = ex ? device_info_ex({0xC181, 0xC186, 0xC189, 0xC18A, 0xC18B}, properties) : Bytes();
    vekt::mtp_device_create(&device, &manager, script_command, script_read, script_write, nullptr, nullptr, nullptr,
                            &script);
    made = true;
    ASSERT_TRUE(vekt::mtp_device_identify(&device));
  }

  // A new device and script, for the next case of a table.
  void renew() {
    if (made) {
      if (device.close) device.close(&device);
      EXPECT_TRUE(vekt::mtp_device_destroy(&device));
      device.~mtpdevice_t();
      new (&device) vekt::mtpdevice_t();
      made = false;
    }
    script = Script();
  }

  // Identified and opened, with the first GetEvent reply describing the properties.
  void open(const Records& first = Records()) {
    identify();
    script.events.push_back(Records(first).end().bytes);
    ASSERT_TRUE(vekt::mtp_canon_open(&device));
    state = vekt::mtp_canon_state(&device);
    ASSERT_NE(nullptr, state);
  }

  void feed(Records r) {
    vekt::mtpbuffer_t b = r.view();
    vekt::mtp_canon_handle_events(&device, &b);
  }

  vekt::mtppropinfo_t* prop(uint32_t code) { return vekt::mtp_device_find_property(&device, code); }

  vekt::mtpmanager_t manager;
  vekt::mtpdevice_t device;
  bool made = false;
  Script script;
  vekt::mtpcanon_t* state = nullptr;
};

}  // namespace mtp_test
