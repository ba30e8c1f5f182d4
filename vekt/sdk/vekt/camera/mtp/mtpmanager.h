#pragma once
// Layer: the PTP protocol core (vekt/camera/mtp/). It may include
// vekt/core, vekt/image, the camera layer (vekt/camera) and platform/wpd;
// never the vendor extensions (mtp/canon, mtp/nikon) nor the driver
// (camera/wpd).
//
// The driver manager all PTP cameras of the portable-device driver share:
// the two transfer buffers of the camera thread, device arrival and removal,
// and one download queue per USB host controller ("slot"), served by up to
// four "USBXFER" threads, so cameras on different controllers download in
// parallel while the camera thread goes on with commands. With fewer than
// two cameras connected a download runs at once on the camera thread.
// Results are always delivered on the camera thread, by mtp_manager_poll.
//
// Every operation is the camera thread's. The lock guards the slot list,
// the job lists and the job states; it is never held while a photo is
// saved or a camera is sent a command, and it may be held while a camera's
// transport lock is taken, never the reverse.
//
// No thread is ever killed: at destroy a download thread is asked to stop
// and joined with a time-out; one that does not end is logged and left
// running with everything it uses kept (its record, its buffer, its job).

#include <atomic>
#include <cstdint>
#include <mutex>

#include "vekt/camera/mtp/mtpbuffer.h"
#include "vekt/core/string.h"
#include "vekt/core/stringlist.h"
#include "vekt/core/vector.h"

struct wpd_locator_t;

namespace vekt {

struct mtpdevice_t;
struct mtpdownload_t;
struct mtpmanager_t;
struct mtpxferthread_t;  // one download thread (mtpmanager.cpp)

// Bits of device_events.
enum mtp_device_event_t : uint32_t {
  MTP_DEVICE_ARRIVED = 1,
  MTP_DEVICE_REMOVED = 2,
};

constexpr uint32_t kMtpSlotMaxThreads = 4;
// How long a disconnect waits for a camera's running downloads, and how
// long destroy waits for a download thread to end.
constexpr uint32_t kMtpWaitTimeoutMs = 30000;
constexpr uint32_t kMtpThreadStopMs = 10000;
// The pause between two passes of mtp_manager_wait.
constexpr uint32_t kMtpWaitPassMs = 100;

// One USB controller slot.
struct mtpxfer_t {
  mtpmanager_t* manager = nullptr;
  uint32_t slot = 0;
  uint32_t thread_count = 0;  // started, never more than max_threads
  uint32_t max_threads = kMtpSlotMaxThreads;
  mtpxferthread_t* threads[kMtpSlotMaxThreads] = {nullptr, nullptr, nullptr, nullptr};
  vector_t<mtpdownload_t*> jobs;  // in queue order
};

// Arrival and removal notices, and the USB controller of a camera.
struct mtplocator_t {
  mtpmanager_t* manager = nullptr;
  wpd_locator_t* notices = nullptr;  // null when the thread has no message pump
  string_t location;                 // work text: the controller of the camera being placed
  stringlist_t controllers;          // a controller's index is its slot number
};

struct mtpmanager_t {
  std::atomic<uint32_t> running{0};         // 1 from init until destroy begins
  int32_t camera_count = 0;                  // registered cameras
  std::atomic<uint32_t> device_events{0};    // mtp_device_event_t bits, taken by poll
  std::recursive_mutex lock;
  uint8_t locked = 0;                        // depth of the lock's holds (under the lock)
  mtpbuffer_t command_buffer;                // every command and property read on the camera thread
  mtpbuffer_t download_buffer;               // downloads run on the camera thread
  vector_t<mtpxfer_t*> slots;                // index = slot number
  mtplocator_t* locator = nullptr;
  uint32_t wait_timeout_ms = kMtpWaitTimeoutMs;
  uint32_t thread_stop_ms = kMtpThreadStopMs;
};

// On the camera thread (its message pump delivers the notices). Returns the
// locator, null when it cannot be made.
mtplocator_t* mtp_manager_init(mtpmanager_t* manager);
void mtp_manager_destroy(mtpmanager_t* manager);
// Delivers finished downloads, frees those done with, wakes the threads of
// slots with work; returns the device event bits and clears them.
uint32_t mtp_manager_poll(mtpmanager_t* manager);
// After the device's `registered` was set or cleared: counts it and, for a
// registered one, finds its USB slot.
void mtp_manager_register(mtpmanager_t* manager, mtpdevice_t* device);
// Runs the job at once (fewer than two cameras) or queues it on the
// camera's slot.
void mtp_manager_enqueue(mtpmanager_t* manager, mtpdownload_t* job);
// Until no job of the device is left: queued ones are finished as failed,
// done ones delivered, running ones waited for. A running one that has not
// ended within the wait time-out is given up (delivered as failed when it
// ends) and the result is false.
bool mtp_manager_wait(mtpmanager_t* manager, mtpdevice_t* device);
// The USB slot of a camera from its device path; -1 when it has none.
int32_t mtp_locator_slot(mtplocator_t* locator, mtpdevice_t* device);

}  // namespace vekt
