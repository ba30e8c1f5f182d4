#pragma once
// What every benchmark over simulated PTP cameras starts with: a log that
// writes nowhere, no real USB devices, the portable-device classes, an
// apartment and an MTP driver manager; then the cameras' ids and devices.

#include <vector>

#include "platform/wpd/usbhost.h"
#include "platform/wpd/wpd.h"
#include "vekt/camera/mtp/mtpdevice.h"
#include "vekt/camera/mtp/mtpmanager.h"
#include "vekt/camera/wpd/wpdtransport.h"
#include "vekt/core/log.h"

namespace vekt_bench {

inline void simptp_discard(vekt::strview_t, void*) {}

inline void simptp_start(vekt::mtpmanager_t* manager) {
  vekt::log_open();
  vekt::log_set_sink(simptp_discard, nullptr);
  wpd::usb_set_enabled(false);
  wpd_register_classes();
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  vekt::mtp_manager_init(manager);
}

// The ids of the devices present (CoTaskMemAlloc'd), none when the manager cannot be made.
inline std::vector<LPWSTR> simptp_device_ids() {
  IPortableDeviceManager* m = nullptr;
  if (CoCreateInstance(CLSID_PortableDeviceManager, nullptr, CLSCTX_INPROC_SERVER, IPortableDeviceManager::iid(),
                       (void**)&m) != S_OK)
    return {};
  DWORD count = 0;
  m->GetDevices(nullptr, &count);
  std::vector<LPWSTR> ids(count, nullptr);
  if (count) m->GetDevices(ids.data(), &count);
  m->Release();
  ids.resize(count);
  return ids;
}

// The device opened by its id, or null.
inline IPortableDevice* simptp_open(LPWSTR id) {
  IPortableDevice* device = nullptr;
  if (CoCreateInstance(CLSID_PortableDevice, nullptr, CLSCTX_INPROC_SERVER, IPortableDevice::iid(), (void**)&device) !=
      S_OK)
    return nullptr;
  if (device->Open(id, nullptr) == S_OK) return device;
  device->Release();
  return nullptr;
}

// Opens the device and makes its MTP device over the WPD transports, `t`
// pointing at the device (and at `camera`).
inline bool simptp_open_mtp(LPWSTR id, IPortableDevice** device, vekt::wpdtransport_t* t, vekt::mtpdevice_t* mtp,
                            vekt::mtpmanager_t* manager, vekt::mtp_photo_downloaded_fn downloaded, void* camera) {
  *device = simptp_open(id);
  if (!*device) return false;
  t->device = *device;
  t->pnp_device_id = id;
  t->camera = camera;
  vekt::wpd_mtp_device_create(mtp, manager, t, nullptr, downloaded);
  return true;
}

}  // namespace vekt_bench
