#pragma once
// Portable-device cameras with the camera processor and its WPD driver (and
// the EOS driver when a test asks for it), a requester and a started "ui"
// surface, all in one queue on the test thread, on the EOS tests' rig. The
// test drives the camera thread's cycles itself; the clock is driven, but
// WPD events come from the devices' own threads in real time, so waits also
// pause in real time.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "camera/eos/eos_fixture.h"
#include "camera/mtp/mtp_rig.h"
#include "platform/edsdk/edsdk_sim.h"
#include "platform/pump/pump.h"
#include "platform/wpd/wpd_fixture.h"
#include "vekt/camera/cameradatasurface.h"
#include "vekt/camera/cameraprocessor.h"
#include "vekt/camera/camerarequest.h"
#include "vekt/camera/eos/eosdriver.h"
#include "vekt/camera/wpd/wpddevice.h"
#include "vekt/camera/wpd/wpddriver.h"
#include "vekt/camera/wpd/wpdphoto.h"
#include "vekt/core/sha1.h"
#include "vekt/core/stringid.h"
#include "vekt/msg/messagequeue.h"

namespace wpd_camera_test {

using camera_test::Answer;
using camera_test::Listener;
using camera_test::Requester;

using camera_test::sha1_of_file;

// A simulated Nikon body of this model, with small photos.
inline wpd_sim_camera_desc_t nikon_desc(const char* model) {
  wpd_sim_camera_desc_t d;
  d.manufacturer = "Nikon Corporation";
  d.model = model;
  d.photo_width = 160;
  d.photo_height = 120;
  return d;
}

// The EOS rig's processor, queue, requester and surface, with the
// portable-device layer set up beside it and the WPD driver switched on.
class WpdCameraTest : public camera_test::EosTest {
 protected:
  void SetUp() override {
    EosTest::SetUp();
    wpd::usb_set_enabled(false);
    wpd_register_classes();
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    wpd_sim_reset();
    wpd_sim_command_faults_clear();
    vekt::camera_driver_set_enabled(vekt::CAMERA_DRIVER_PortableDevice, true);
    vekt::camera_driver_set_enabled(vekt::CAMERA_DRIVER_CanonEos, false);
    vekt::wpd_driver_install();
  }

  void TearDown() override {
    stopProcessor();
    vekt::camera_driver_set_maker(vekt::CAMERA_DRIVER_PortableDevice, nullptr, nullptr);
    vekt::camera_driver_set_enabled(vekt::CAMERA_DRIVER_CanonEos, true);
    EosTest::TearDown();
    wpd_sim_reset();
    wpd_sim_command_faults_clear();
    while (platform::pump_one()) {
    }
    CoUninitialize();
  }

  void stopProcessor() {
    if (!processor) return;
    processor->release();
    delete processor;
    processor = nullptr;
  }

  // Stops the processor and lets its requester, surface and what they heard
  // go, so that startProcessor can run again.
  void stopProcessorAndSurface() {
    stopProcessor();
    delete surface;
    delete requester;
    surface = nullptr;
    requester = nullptr;
    heard = Listener();
  }

  // Everything of the last start gone (cameras, faults, trace, log), so
  // that a case of a table starts anew.
  void restart() {
    stopProcessorAndSurface();
    wpd_sim_reset();
    wpd_sim_trace_clear();
    log.clear();
  }

  // `count` simulated PTP cameras like `desc`, the processor with the WPD
  // driver (and the EOS driver with `eos`), options naming photos into the
  // test's folder, and a detection.
  void startWpd(int count = 1, const wpd_sim_camera_desc_t& desc = wpd_sim_camera_desc_t(), bool eos = false) {
    for (int i = 0; i < count; ++i) ASSERT_GT(wpd_sim_camera_add(&desc), 0);
    vekt::camera_driver_set_enabled(vekt::CAMERA_DRIVER_CanonEos, eos);
    startProcessor();
  }

  vekt::cameraoptions_t options() override {
    vekt::cameraoptions_t o = EosTest::options();
    o.defaultStorage = storage.c_str();
    return o;
  }

  // Cycles until `done`, pausing in real time between cycles for what the
  // devices' threads deliver; false at the wait ceiling.
  bool cycleUntil(const std::function<bool()>& done) {
    return vekt_test::wait_for([&] { return done(); }, [this] { cycle(); });
  }

  vekt::CameraDevice* camera(int index = 0) {
    if (!processor || index < 0 || (uint64_t)index >= processor->cameras.count) return nullptr;
    return processor->cameras.data[index];
  }
  vekt::WPDDevice* wpd(int index = 0) {
    vekt::CameraDevice* c = camera(index);
    return c && c->driver == wpdDriver() ? static_cast<vekt::WPDDevice*>(c) : nullptr;
  }
  vekt::WPDDriver* wpdDriver() {
    for (uint64_t i = 0; processor && i < processor->drivers.count; ++i)
      if (std::string(processor->drivers.data[i]->name.text) == "WPD")
        return static_cast<vekt::WPDDriver*>(processor->drivers.data[i]);
    return nullptr;
  }

  // An opened device of a simulated camera, as the driver would open it.
  IPortableDevice* openCamera(int simCamera) {
    IPortableDeviceManager* m = nullptr;
    if (CoCreateInstance(CLSID_PortableDeviceManager, nullptr, CLSCTX_INPROC_SERVER, IPortableDeviceManager::iid(),
                         (void**)&m) != S_OK)
      return nullptr;
    DWORD n = 0;
    m->GetDevices(nullptr, &n);
    std::vector<LPWSTR> ids(n, nullptr);
    if (n) m->GetDevices(ids.data(), &n);
    m->Release();
    IPortableDevice* d = nullptr;
    if ((DWORD)simCamera <= n &&
        CoCreateInstance(CLSID_PortableDevice, nullptr, CLSCTX_INPROC_SERVER, IPortableDevice::iid(), (void**)&d) == S_OK &&
        d->Open(ids[(size_t)simCamera - 1], nullptr) != S_OK) {
      d->Release();
      d = nullptr;
    }
    for (LPWSTR id : ids) CoTaskMemFree(id);
    return d;
  }

  // A text value of an object of an opened device; empty when it has none.
  static std::string objectText(IPortableDevice* device, const std::string& id, const PROPERTYKEY& key) {
    wpd_test::Ref<IPortableDeviceContent> content;
    wpd_test::Ref<IPortableDeviceProperties> properties;
    wpd_test::Ref<IPortableDeviceValues> values;
    std::string out;
    char16_t* wide = wpd_wide_from_utf8(id.c_str());
    LPWSTR text = nullptr;
    if (device->Content(content.out()) == S_OK && content->Properties(properties.out()) == S_OK &&
        properties->GetValues(wide, nullptr, values.out()) == S_OK && values->GetStringValue(key, &text) == S_OK)
      out = wpd_test::narrow(text);
    CoTaskMemFree(text);
    CoTaskMemFree(wide);
    return out;
  }

  // Photo files in the folder, by name.
  std::vector<std::string> savedFiles() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
      if (e.is_regular_file()) out.push_back(e.path().filename().string());
    return out;
  }

  uint32_t operations(uint16_t code, int simCamera = 0) { return mtp_test::sim_operations(code, simCamera); }

  // The value text a camera's setting shows (empty without one), and the
  // texts it offers.
  std::string shown(vekt::camera_property_t type, int index = 0) {
    const vekt::CameraSettings* s = camera(index)->settings;
    const vekt::camerapropertyentry_t& p = s->properties[type];
    int64_t i = s->settings[type].valueIndex;
    return i >= 0 && (uint64_t)i < p.valueNames.count ? std::string(p.valueNames.data[i].text) : std::string();
  }
  std::vector<std::string> offered(vekt::camera_property_t type, int index = 0) {
    std::vector<std::string> out;
    const vekt::camerapropertyentry_t& p = camera(index)->settings->properties[type];
    for (uint64_t i = 0; i < p.valueNames.count; ++i) out.push_back(p.valueNames.data[i].text);
    return out;
  }

  std::string storage = "Both";  // the card keeps its copies unless a test says otherwise
};

}  // namespace wpd_camera_test
