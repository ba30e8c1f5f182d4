/*
 * Gives each test an apartment, an empty simulated bus and a captured log, and takes them down in
 * an order that lets queued work run first. The helpers turn COM strings and id lists into std
 * strings and free the COM memory at once, so tests compare plain values. Ref holds one COM
 * reference for a scope. open_camera goes the way a client does: manager, refreshed id list,
 * device, Open. The helpers that create COM objects need SetUp to have run, since it registers the
 * classes and enters the apartment.
 */
#pragma once
// Shared by the portable-device tests: an apartment, the classes, no real
// USB devices, no simulated cameras left from another test, the log captured.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/pump/pump.h"
#include "platform/wpd/usbhost.h"
#include "platform/wpd/wpd.h"
#include "platform/wpd/wpd_sim.h"
#include "platform/wpd/wpd_sim_faults.h"
#include "support/logcapture.h"
#include "vekt/core/log.h"
#include "vekt/core/time.h"

namespace wpd_test {

inline std::u16string wide(const std::string& s) {
  char16_t* w = wpd_wide_from_utf8(s.c_str());
  std::u16string out = w;
  CoTaskMemFree(w);
  return out;
}

// Each UTF-16 unit from 0x80 up becomes one '?', so a surrogate pair gives two. A null pointer
// gives an empty string.
inline std::string narrow(const char16_t* w) {
  std::string s;
  for (; w && *w; ++w) s += (char)(*w < 0x80 ? *w : '?');
  return s;
}

template <typename T>
struct Ref {
  T* p = nullptr;
  Ref() = default;
  // Takes over the reference that q already carries, without an AddRef.
  explicit Ref(T* q) : p(q) {}
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() { reset(); }
  void reset() {
    if (p) p->Release();
    p = nullptr;
  }
  // Releases what is held before handing out the slot, so one Ref can serve several calls in turn;
  // the old pointer is gone even if the next call fails.
  T** out() {
    reset();
    return &p;
  }
  T* operator->() const { return p; }
  explicit operator bool() const { return p != nullptr; }
};

// A string value of a value set, "<missing>" when it has none.
inline std::string string_value(IPortableDeviceValues* v, const PROPERTYKEY& key) {
  LPWSTR text = nullptr;
  if (v->GetStringValue(key, &text) != S_OK) return "<missing>";
  std::string s = narrow(text);
  CoTaskMemFree(text);
  return s;
}

// The manager's device ids, in order, after a refresh.
inline std::vector<std::u16string> listed_ids(IPortableDeviceManager* m) {
  std::vector<std::u16string> out;
  DWORD n = 0;
  EXPECT_EQ(S_OK, m->RefreshDeviceList());
  // With a null array the call only counts; the second call fills the array with strings that are
  // freed here.
  EXPECT_EQ(S_OK, m->GetDevices(nullptr, &n));
  std::vector<LPWSTR> ids(n, nullptr);
  if (n) {
    EXPECT_EQ(S_OK, m->GetDevices(ids.data(), &n));
  }
  for (DWORD i = 0; i < n; ++i) {
    out.push_back(ids[i]);
    CoTaskMemFree(ids[i]);
  }
  return out;
}

inline IPortableDeviceValues* new_values_for_test() {
  return static_cast<IPortableDeviceValues*>(vekt::com_create_instance(CLSID_PortableDeviceValues, IPortableDeviceValues::iid()));
}
inline IPortableDevicePropVariantCollection* new_collection_for_test() {
  return static_cast<IPortableDevicePropVariantCollection*>(
      vekt::com_create_instance(CLSID_PortableDevicePropVariantCollection, IPortableDevicePropVariantCollection::iid()));
}

class WpdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(vekt::log_open());
    vekt::log_set_sink(vekt_test::LogCapture::sink, &log);
    wpd::usb_set_enabled(false);
    wpd_register_classes();
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    wpd_sim_reset();
    wpd_sim_command_faults_clear();
    live_at_start = com_live_objects();
  }
  void TearDown() override {
    wpd_sim_reset();
    wpd_sim_command_faults_clear();
    // What is still queued runs while the apartment exists and the log is still captured.
    while (platform::pump_one()) {
    }
    CoUninitialize();
    // The driven clock is global, so one left driven would carry over into the next test.
    if (vekt::clock_is_driven()) vekt::clock_drive_stop();
    // The sink points at this fixture's log member, which is destroyed with the test object.
    vekt::log_set_sink(nullptr, nullptr);
    vekt::log_close();
  }

  std::vector<std::u16string> device_ids(IPortableDeviceManager* m) { return listed_ids(m); }

  IPortableDeviceManager* manager() {
    IPortableDeviceManager* m = nullptr;
    EXPECT_EQ(S_OK, CoCreateInstance(CLSID_PortableDeviceManager, nullptr, CLSCTX_INPROC_SERVER,
                                     IPortableDeviceManager::iid(), (void**)&m));
    return m;
  }

  // An opened device for a simulated camera.
  IPortableDevice* open_camera(int camera) {
    Ref<IPortableDeviceManager> m(manager());
    std::vector<std::u16string> ids = device_ids(m.p);
    // The number is a position in the list, counted from 1: camera 1 is ids[0], and with one
    // camera listed, 2 gives null.
    if ((size_t)camera > ids.size()) return nullptr;
    IPortableDevice* d = nullptr;
    EXPECT_EQ(S_OK, CoCreateInstance(CLSID_PortableDevice, nullptr, CLSCTX_INPROC_SERVER, IPortableDevice::iid(), (void**)&d));
    if (!d) return nullptr;
    HRESULT hr = d->Open(ids[(size_t)camera - 1].c_str(), nullptr);
    EXPECT_EQ(S_OK, hr);
    // The caller gets either an open device that it must release, or null.
    if (hr != S_OK) {
      d->Release();
      return nullptr;
    }
    return d;
  }

  vekt_test::LogCapture log;
  int64_t live_at_start = 0;
};

}  // namespace wpd_test
