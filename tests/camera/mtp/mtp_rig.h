#pragma once
// Simulated PTP cameras driven through their MTP device objects and one
// driver manager, as the portable-device camera will drive them: each
// camera has its opened device, the WPD transports and a back-call that
// records every download delivered to it.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/pump/pump.h"
#include "platform/wpd/wpd_fixture.h"
#include "support/wait.h"
#include "vekt/camera/mtp/mtpdevice.h"
#include "vekt/camera/mtp/mtpgeneric.h"
#include "vekt/camera/mtp/mtpmanager.h"
#include "vekt/camera/wpd/wpdtransport.h"
#include "vekt/core/heap.h"
#include "vekt/core/sha1.h"

namespace mtp_test {

// What the camera's back-call saw of one delivered download.
struct delivery_t {
  bool success = false;
  bool saved = false;
  uint64_t length = 0;
  std::string sha1;  // of the delivered bytes
  std::string file;
  std::thread::id thread;
  float rate = 0;
};

// The photo a job carries: the MTP layer only hands it back.
inline vekt::CameraPhoto* photo_tag() {
  static int tag;
  return reinterpret_cast<vekt::CameraPhoto*>(&tag);
}

inline std::string sha1_of(const uint8_t* data, uint64_t n) {
  vekt::string_t s;
  vekt::string_init(&s);
  vekt::sha1_hex(&s, data, n);
  std::string out(s.text, s.length);
  vekt::string_free(&s);
  return out;
}

struct Camera {
  int number = 0;
  IPortableDevice* device = nullptr;
  LPWSTR id = nullptr;
  vekt::wpdtransport_t t;
  vekt::mtpdevice_t mtp;
  bool created = false;
  bool save_ok = true;  // what saving the photo gives
  std::mutex lock;
  std::vector<delivery_t> deliveries;

  std::vector<delivery_t> delivered() {
    std::lock_guard<std::mutex> g(lock);
    return deliveries;
  }
  size_t delivered_count() {
    std::lock_guard<std::mutex> g(lock);
    return deliveries.size();
  }
};

inline bool record_download(vekt::mtpdownload_t* job, void* user) {
  auto* c = static_cast<Camera*>(static_cast<vekt::wpdtransport_t*>(user)->camera);
  delivery_t d;
  d.success = job->success != 0;
  d.saved = d.success && c->save_ok;
  if (job->buffer) {
    d.length = job->buffer->length;
    d.sha1 = sha1_of(job->buffer->data, job->buffer->length);
  }
  d.file = std::string(job->object.filename.text, job->object.filename.length);
  d.thread = std::this_thread::get_id();
  d.rate = job->rate;
  std::lock_guard<std::mutex> g(c->lock);
  c->deliveries.push_back(d);
  return d.saved;
}

// A download that waits at a gate the test opens, so a job can be held
// running on its thread.
struct DownloadGate {
  std::mutex lock;
  std::condition_variable wake;
  bool open = false;
  int waiting = 0;
  int passed = 0;
  int done = 0;  // downloads that have returned

  void release() {
    std::lock_guard<std::mutex> g(lock);
    open = true;
    wake.notify_all();
  }
  bool wait_for_waiting(int n) {
    std::unique_lock<std::mutex> g(lock);
    return wake.wait_for(g, vekt_test::kWaitCeiling, [&] { return waiting >= n; });
  }
  bool wait_for_done(int n) {
    std::unique_lock<std::mutex> g(lock);
    return wake.wait_for(g, vekt_test::kWaitCeiling, [&] { return done >= n; });
  }
  void finished() {
    std::lock_guard<std::mutex> g(lock);
    ++done;
    wake.notify_all();
  }
  void pass() {
    std::unique_lock<std::mutex> g(lock);
    ++waiting;
    wake.notify_all();
    wake.wait(g, [&] { return open; });
    ++passed;
    wake.notify_all();
  }
};

inline DownloadGate*& current_gate() {
  static DownloadGate* gate = nullptr;
  return gate;
}

inline bool gated_download(vekt::mtpdevice_t* device, vekt::mtpdownload_t* job) {
  DownloadGate* gate = current_gate();
  gate->pass();
  bool ok = vekt::mtp_generic_download_object(device, job);
  gate->finished();
  return ok;
}

// Operations the simulated cameras received with this code (of one camera,
// or of any with 0).
inline uint32_t sim_operations(uint16_t code, int camera = 0) {
  uint32_t n = 0;
  for (uint32_t i = 0; i < wpd_sim_trace_count(); ++i) {
    wpd_sim_op_t op;
    if (wpd_sim_trace_at(i, &op) && op.code == code && (camera == 0 || op.camera == camera)) ++n;
  }
  return n;
}

// The last operation with this code a simulated camera received (of one
// camera, or of any with 0); false when there was none.
inline bool sim_last_operation(uint16_t code, wpd_sim_op_t* out, int camera = 0) {
  bool found = false;
  for (uint32_t i = 0; i < wpd_sim_trace_count(); ++i) {
    wpd_sim_op_t op;
    if (wpd_sim_trace_at(i, &op) && op.code == code && (camera == 0 || op.camera == camera)) {
      *out = op;
      found = true;
    }
  }
  return found;
}

class MtpRig : public wpd_test::WpdTest {
 protected:
  void SetUp() override {
    WpdTest::SetUp();
    ASSERT_NE(nullptr, vekt::mtp_manager_init(&manager));
  }
  void TearDown() override {
    for (auto& c : cameras) close_camera(c.get());
    vekt::mtp_manager_destroy(&manager);
    cameras.clear();
    WpdTest::TearDown();
  }

  // Adds a simulated camera, sets it up (`before`, with its number) and
  // opens it; the MTP device is made, not connected.
  Camera* add_camera(const wpd_sim_camera_desc_t* desc = nullptr, const std::function<void(int)>& before = nullptr) {
    int number = wpd_sim_camera_add(desc);
    if (number <= 0) return nullptr;
    if (before) before(number);
    auto c = std::make_unique<Camera>();
    c->number = number;
    std::string serial = desc && desc->serial ? desc->serial : "SIM" + std::string(6 - std::to_string(number).size(), '0') + std::to_string(number);
    wpd_test::Ref<IPortableDeviceManager> m(manager_object());
    for (const std::u16string& id : device_ids(m.p)) {
      if (wpd_test::narrow(id.c_str()).find("#" + serial + "#") == std::string::npos) continue;
      IPortableDevice* d = nullptr;
      if (CoCreateInstance(CLSID_PortableDevice, nullptr, CLSCTX_INPROC_SERVER, IPortableDevice::iid(), (void**)&d) != S_OK)
        return nullptr;
      if (d->Open(id.c_str(), nullptr) != S_OK) {
        d->Release();
        return nullptr;
      }
      c->device = d;
      d->GetPnPDeviceID(&c->id);
    }
    if (!c->device) return nullptr;
    c->t.device = c->device;
    c->t.pnp_device_id = c->id;
    c->t.camera = c.get();
    vekt::wpd_mtp_device_create(&c->mtp, &manager, &c->t, nullptr, record_download);
    c->created = true;
    cameras.push_back(std::move(c));
    return cameras.back().get();
  }

  Camera* connect_camera(const wpd_sim_camera_desc_t* desc = nullptr) {
    Camera* c = add_camera(desc);
    if (!c) return nullptr;
    EXPECT_TRUE(vekt::mtp_device_connect(&c->mtp));
    return c;
  }

  void close_camera(Camera* c) {
    if (c->created) {
      if (c->mtp.registered) vekt::mtp_device_disconnect(&c->mtp);
      EXPECT_TRUE(vekt::mtp_device_destroy(&c->mtp));
      c->created = false;
    }
    if (c->device) c->device->Release();
    c->device = nullptr;
    CoTaskMemFree(c->id);
    c->id = nullptr;
  }

  IPortableDeviceManager* manager_object() {
    IPortableDeviceManager* m = nullptr;
    EXPECT_EQ(S_OK, CoCreateInstance(CLSID_PortableDeviceManager, nullptr, CLSCTX_INPROC_SERVER,
                                     IPortableDeviceManager::iid(), (void**)&m));
    return m;
  }

  // The ObjectInfo of a file on a camera, as its MTP layer would learn it.
  bool object_of(Camera* c, uint32_t handle, vekt::mtpobjectinfo_t* out) {
    vekt::mtpbuffer_t buffer;
    bool ok = vekt::mtp_device_read(&c->mtp, &buffer, 0x1008, &handle, 1);
    uint64_t position = 0;
    ok = ok && vekt::mtpobjectinfo_read(out, &buffer, &position);
    out->handle = handle;
    vekt::mtpbuffer_free(&buffer);
    return ok;
  }

  // Adds a file of `size` patterned bytes to a camera; its handle, and its
  // bytes' SHA-1 in `sha1`.
  uint32_t add_file(Camera* c, const std::string& name, size_t size, std::string* sha1 = nullptr, uint8_t seed = 1) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = (uint8_t)(i * 13 + seed + i / 251);
    if (sha1) *sha1 = sha1_of(bytes.data(), bytes.size());
    return wpd_sim_camera_add_file(c->number, name.c_str(), 0x3801, bytes.data(), bytes.size());
  }

  // Queues a download of a file; true when the job was taken.
  bool download(Camera* c, uint32_t handle) {
    vekt::mtpobjectinfo_t info;
    vekt::mtpobjectinfo_init(&info);
    bool ok = object_of(c, handle, &info) && vekt::mtp_device_download(&c->mtp, &info, 0, photo_tag());
    vekt::mtpobjectinfo_free(&info);
    return ok;
  }

  // Polls the manager, as the driver does every cycle, until the cameras
  // have no downloads left (waiting in real time: the work is on other threads).
  bool drain() {
    return vekt_test::wait_for(
        [&] {
          for (auto& c : cameras)
            if (c->mtp.pending_downloads > 0) return false;
          return true;
        },
        [&] { vekt::mtp_manager_poll(&manager); });
  }

  uint32_t operations(uint16_t code, int camera = 0) { return sim_operations(code, camera); }

  vekt::mtpmanager_t manager;
  std::vector<std::unique_ptr<Camera>> cameras;
};

}  // namespace mtp_test
