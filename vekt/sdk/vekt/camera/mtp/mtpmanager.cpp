#include "vekt/camera/mtp/mtpmanager.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <new>

#include "platform/wpd/wpd.h"
#include "vekt/camera/mtp/mtpdevice.h"
#include "vekt/camera/mtp/mtpmodel.h"
#include "vekt/core/heap.h"
#include "vekt/core/log.h"
#include "vekt/core/thread.h"
#include "vekt/core/time.h"

namespace vekt {

// An auto-reset event: a mutex, a condition variable and a flag.
struct xferevent_t {
  std::mutex lock;
  std::condition_variable wake;
  bool set = false;

  void signal() {
    std::lock_guard<std::mutex> g(lock);
    set = true;
    wake.notify_one();
  }
  void wait() {
    std::unique_lock<std::mutex> g(lock);
    wake.wait(g, [this] { return set; });
    set = false;
  }
};

// One "USBXFER" thread. Held by the slot and by the thread itself; the last
// to let go frees it, so a thread given up at destroy keeps its record and
// buffer. `gate` is held whenever the thread works on the manager's state
// (and taken before the manager's lock): once `abandoned` is set under it
// the thread never touches the manager, its slot or a job again.
struct mtpxferthread_t {
  std::atomic<int32_t> references{2};
  mtpmanager_t* manager = nullptr;
  mtpxfer_t* slot = nullptr;
  xferevent_t event;
  uint8_t waiting = 0;  // blocked on the event (under the manager's lock)
  thread_t thread;
  mtpbuffer_t buffer;  // every job of this thread is read into it
  std::mutex gate;
  bool abandoned = false;  // under gate
  bool ended = false;     // the body has left its loop (under gate)
};

namespace {

using manager_hold_t = mtp_hold_t<mtpmanager_t>;

void thread_record_release(mtpxferthread_t* t) {
  if (t->references.fetch_sub(1) != 1) return;
  mtpbuffer_free(&t->buffer);
  t->~mtpxferthread_t();
  heap_free(t, VEKT_HEAP_TAG);
}

mtpdownload_t* first_queued(mtpxfer_t* slot) {
  for (uint64_t i = 0; i < slot->jobs.count; ++i)
    if (slot->jobs.data[i]->state == MTP_DOWNLOAD_QUEUED) return slot->jobs.data[i];
  return nullptr;
}

// The body of a download thread. It looks for work before it waits, and
// marks itself waiting under the manager's lock, so no wake-up is lost.
void xfer_main(void* user) {
  auto* t = static_cast<mtpxferthread_t*>(user);
  // The transports make COM objects on the calling thread.
  bool com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
  mtpmanager_t* m = t->manager;
  std::unique_lock<std::mutex> gate(t->gate);
  for (;;) {
    if (t->abandoned) break;
    mtpdownload_t* job = nullptr;
    {
      manager_hold_t hold(m);
      t->waiting = 0;
      if (!m->running.load()) break;
      job = first_queued(t->slot);
      if (job) {
        job->state = MTP_DOWNLOAD_RUNNING;
        job->buffer = &t->buffer;
      } else {
        t->waiting = 1;
      }
    }
    if (!job) {
      gate.unlock();
      t->event.wait();
      gate.lock();
      continue;
    }

    gate.unlock();
    mtpdevice_t* device = job->device;
    bool ok = device->download_object && device->download_object(device, job);
    gate.lock();
    if (t->abandoned) {
      // Destroy gave this thread up while it read: the job is its own now.
      mtp_download_free(job);
      break;
    }
    {
      manager_hold_t hold(m);
      job->success = ok ? 1 : 0;
      job->state = MTP_DOWNLOAD_DONE;
    }
    // The data stays in this thread's buffer until the camera thread has taken it.
    bool delivered = false;
    for (;;) {
      {
        manager_hold_t hold(m);
        t->waiting = 0;
        if (job->state == MTP_DOWNLOAD_DELIVERED) {
          job->buffer = nullptr;
          job->state = MTP_DOWNLOAD_FINISHED;
          delivered = true;
          break;
        }
        if (!m->running.load()) break;
        t->waiting = 1;
      }
      gate.unlock();
      t->event.wait();
      gate.lock();
      if (t->abandoned) break;
    }
    if (!delivered) break;
  }
  t->ended = true;
  gate.unlock();
  if (com) CoUninitialize();
  thread_record_release(t);
}

void wake_waiting(mtpxfer_t* slot) {
  for (uint32_t i = 0; i < slot->thread_count; ++i)
    if (slot->threads[i]->waiting) slot->threads[i]->event.signal();
}

void wake_all_waiting(mtpmanager_t* m) {
  for (uint64_t s = 0; s < m->slots.count; ++s) wake_waiting(m->slots.data[s]);
}

bool start_thread(mtpmanager_t* m, mtpxfer_t* slot) {
  void* block = heap_alloc(sizeof(mtpxferthread_t), alignof(mtpxferthread_t), VEKT_HEAP_TAG);
  if (!block) return false;
  auto* t = new (block) mtpxferthread_t();
  t->manager = m;
  t->slot = slot;
  t->buffer.owned = 1;
  if (!thread_start(&t->thread, xfer_main, t, strview_make("USBXFER"))) {
    t->~mtpxferthread_t();
    heap_free(t, VEKT_HEAP_TAG);
    return false;
  }
  slot->threads[slot->thread_count++] = t;
  return true;
}

enum slot_result_t { SLOT_QUEUED, SLOT_FULL, SLOT_NO_THREAD };

// Under the manager's lock.
slot_result_t slot_enqueue(mtpmanager_t* m, mtpxfer_t* slot, mtpdownload_t* job) {
  // A thread that cannot be started is not counted, so a later job tries
  // again; a slot without any thread cannot take the job at all.
  if (slot->thread_count < slot->max_threads && slot->thread_count <= slot->jobs.count) start_thread(m, slot);
  if (slot->thread_count == 0) return SLOT_NO_THREAD;
  if (!detail::vector_push(&slot->jobs, job)) return SLOT_FULL;
  wake_waiting(slot);
  return SLOT_QUEUED;
}

mtpxfer_t* slot_create(mtpmanager_t* m, uint32_t number) {
  void* block = heap_alloc(sizeof(mtpxfer_t), alignof(mtpxfer_t), VEKT_HEAP_TAG);
  if (!block) return nullptr;
  auto* slot = new (block) mtpxfer_t();
  slot->manager = m;
  slot->slot = number;
  detail::vector_init(&slot->jobs, 4, false);
  if (!detail::vector_push(&m->slots, slot)) {
    vector_free(&slot->jobs);
    slot->~mtpxfer_t();
    heap_free(slot, VEKT_HEAP_TAG);
    return nullptr;
  }
  log_print(LOG_LEVEL_INFO, LOG_CAT_CAMERA, "USB download threads added for: slot %d", (int)number);
  return slot;
}

void slot_free(mtpxfer_t* slot) {
  vector_free(&slot->jobs);
  slot->~mtpxfer_t();
  heap_free(slot, VEKT_HEAP_TAG);
}

void run_inline(mtpmanager_t* m, mtpdownload_t* job) {
  job->buffer = &m->download_buffer;
  mtpdevice_t* device = job->device;
  job->success = device->download_object && device->download_object(device, job) ? 1 : 0;
  mtp_device_finish_download(device, job);
  mtp_download_free(job);
}

void finish_failed(mtpdownload_t* job) {
  job->success = 0;
  mtp_device_finish_download(job->device, job);
  mtp_download_free(job);
}

// Delivers jobs the caller marked `delivering`, outside the lock: saving
// and hashing a photo must not hold up the other download threads. Each
// job is marked delivered as soon as it is, so its thread takes its next
// download while the photos after it are still being saved.
void deliver(mtpmanager_t* m, vector_t<mtpdownload_t*>* jobs) {
  for (uint64_t i = 0; i < jobs->count; ++i) {
    mtpdownload_t* job = jobs->data[i];
    mtp_device_finish_download(job->device, job);
    manager_hold_t hold(m);
    job->delivering = 0;
    job->state = MTP_DOWNLOAD_DELIVERED;
    wake_all_waiting(m);
  }
}

// Time-outs run on the project's clock, which tests may drive, but never
// end before some real time has passed too, or a download that is merely
// slow on a loaded machine would be given up.
struct deadline_t {
  uint64_t start = time_counter();
  uint64_t ticks;
  std::chrono::steady_clock::time_point real_start = std::chrono::steady_clock::now();
  std::chrono::milliseconds real_floor;
  explicit deadline_t(uint32_t ms)
      : ticks(ticks_from_time(ms, TIMEUNIT_MILLISECONDS)),
        real_floor(std::min<uint32_t>(ms, THREAD_STOP_REAL_FLOOR_MS)) {}
  bool counted_out() const { return time_counter() - start > ticks; }
  bool passed() const { return counted_out() && std::chrono::steady_clock::now() - real_start >= real_floor; }
};

// One walk over the jobs under the lock: finished ones are freed and done
// ones marked for delivery into `done`. With a device, only its jobs are
// walked and its queued ones are taken out into `queued`. Slots with work
// have their waiting threads woken. Returns the jobs left queued or running;
// delivered ones only wait for their thread to let go of them, and one
// being delivered further up the stack is that caller's.
uint32_t sweep(mtpmanager_t* m, mtpdevice_t* device, vector_t<mtpdownload_t*>* done, vector_t<mtpdownload_t*>* queued) {
  uint32_t left = 0;
  manager_hold_t hold(m);
  for (uint64_t s = 0; s < m->slots.count; ++s) {
    mtpxfer_t* slot = m->slots.data[s];
    bool wake = false;
    for (uint64_t i = 0; i < slot->jobs.count;) {
      mtpdownload_t* job = slot->jobs.data[i];
      if (device && job->device != device) {
        ++i;
        continue;
      }
      if (job->state == MTP_DOWNLOAD_FINISHED ||
          (queued && job->state == MTP_DOWNLOAD_QUEUED && detail::vector_push(queued, job))) {
        if (job->state == MTP_DOWNLOAD_FINISHED) mtp_download_free(job);
        detail::vector_erase_at(&slot->jobs, i);
        continue;
      }
      if (job->state == MTP_DOWNLOAD_DONE && !job->delivering && detail::vector_push(done, job))
        job->delivering = 1;
      else if (job->state == MTP_DOWNLOAD_RUNNING || job->state == MTP_DOWNLOAD_QUEUED)
        ++left;
      if (job->state != MTP_DOWNLOAD_RUNNING) wake = true;
      ++i;
    }
    if (wake) wake_waiting(slot);
  }
  return left;
}

void notice(void* user, uint32_t kind) {
  auto* m = static_cast<mtpmanager_t*>(user);
  m->device_events.fetch_or(kind == WPD_NOTICE_ARRIVAL ? MTP_DEVICE_ARRIVED : MTP_DEVICE_REMOVED);
}

}  // namespace

mtplocator_t* mtp_manager_init(mtpmanager_t* manager) {
  manager->running.store(1);
  manager->camera_count = 0;
  manager->device_events.store(0);
  manager->locked = 0;
  manager->command_buffer = mtpbuffer_t{};
  manager->command_buffer.owned = 1;
  manager->download_buffer = mtpbuffer_t{};
  manager->download_buffer.owned = 1;
  detail::vector_init(&manager->slots, 4, false);
  manager->locator = nullptr;
  void* block = heap_alloc(sizeof(mtplocator_t), alignof(mtplocator_t), VEKT_HEAP_TAG);
  if (!block) return nullptr;
  auto* locator = new (block) mtplocator_t();
  locator->manager = manager;
  string_init(&locator->location);
  stringlist_init(&locator->controllers);
  // Notices come through this thread's pump; without one there are none.
  locator->notices = wpd_locator_open(notice, manager);
  manager->locator = locator;
  return locator;
}

void mtp_manager_destroy(mtpmanager_t* manager) {
  {
    manager_hold_t hold(manager);
    manager->running.store(0);
    for (uint64_t s = 0; s < manager->slots.count; ++s) {
      mtpxfer_t* slot = manager->slots.data[s];
      for (uint32_t i = 0; i < slot->thread_count; ++i) slot->threads[i]->event.signal();
    }
  }
  for (uint64_t s = 0; s < manager->slots.count; ++s) {
    mtpxfer_t* slot = manager->slots.data[s];
    for (uint32_t i = 0; i < slot->thread_count; ++i) {
      mtpxferthread_t* t = slot->threads[i];
      thread_stop(&t->thread, nullptr, nullptr, manager->thread_stop_ms, TIMEUNIT_MILLISECONDS);
      // Left running (logged by thread_stop): from here on it touches only
      // its own record and the job it reads, which becomes its own.
      std::lock_guard<std::mutex> g(t->gate);
      if (!t->ended) t->abandoned = true;
    }
  }
  for (uint64_t s = 0; s < manager->slots.count; ++s) {
    mtpxfer_t* slot = manager->slots.data[s];
    vector_t<mtpdownload_t*> done, queued;
    detail::vector_init(&done, 0, false);
    detail::vector_init(&queued, 0, false);
    for (uint64_t i = 0; i < slot->jobs.count; ++i) {
      mtpdownload_t* job = slot->jobs.data[i];
      if (job->state == MTP_DOWNLOAD_QUEUED) {
        if (!detail::vector_push(&queued, job)) finish_failed(job);
      } else if (job->state == MTP_DOWNLOAD_DONE) {
        job->delivering = 1;
        if (!detail::vector_push(&done, job)) finish_failed(job);
      } else if (job->state != MTP_DOWNLOAD_RUNNING) {
        mtp_download_free(job);
      }
    }
    slot->jobs.count = 0;
    for (uint64_t i = 0; i < queued.count; ++i) finish_failed(queued.data[i]);
    for (uint64_t i = 0; i < done.count; ++i) {
      mtp_device_finish_download(done.data[i]->device, done.data[i]);
      mtp_download_free(done.data[i]);
    }
    vector_free(&done);
    vector_free(&queued);
    for (uint32_t i = 0; i < slot->thread_count; ++i) thread_record_release(slot->threads[i]);
    slot->thread_count = 0;
    slot_free(slot);
  }
  vector_free(&manager->slots);
  mtpbuffer_free(&manager->command_buffer);
  mtpbuffer_free(&manager->download_buffer);
  if (mtplocator_t* locator = manager->locator) {
    wpd_locator_close(locator->notices);
    string_free(&locator->location);
    stringlist_free(&locator->controllers);
    locator->~mtplocator_t();
    heap_free(locator, VEKT_HEAP_TAG);
    manager->locator = nullptr;
  }
  manager->camera_count = 0;
}

uint32_t mtp_manager_poll(mtpmanager_t* manager) {
  uint32_t events = manager->device_events.exchange(0);
  vector_t<mtpdownload_t*> done;
  detail::vector_init(&done, 0, false);
  sweep(manager, nullptr, &done, nullptr);
  deliver(manager, &done);
  vector_free(&done);
  return events;
}

void mtp_manager_register(mtpmanager_t* manager, mtpdevice_t* device) {
  manager_hold_t hold(manager);
  if (!device->registered) {
    --manager->camera_count;
    return;
  }
  ++manager->camera_count;
  int32_t slot = manager->locator ? mtp_locator_slot(manager->locator, device) : -1;
  if (slot != device->usb_slot) {
    device->usb_slot = slot;
    log_print(LOG_LEVEL_INFO, LOG_CAT_CAMERA, "USB controller detected for camera %s: slot %d",
              device->device_info.serial_number.text, (int)slot);
  }
  if (slot >= 0) {
    while (manager->slots.count <= (uint64_t)slot)
      if (!slot_create(manager, (uint32_t)manager->slots.count)) break;
  } else if (manager->slots.count == 0) {
    slot_create(manager, 0);
  }
}

void mtp_manager_enqueue(mtpmanager_t* manager, mtpdownload_t* job) {
  if (manager->camera_count < 2) {
    run_inline(manager, job);
    return;
  }
  slot_result_t result = SLOT_NO_THREAD;
  {
    manager_hold_t hold(manager);
    mtpxfer_t* slot = nullptr;
    for (uint64_t s = 0; s < manager->slots.count && !slot; ++s)
      if ((int64_t)manager->slots.data[s]->slot == job->device->usb_slot) slot = manager->slots.data[s];
    if (!slot && manager->slots.count) slot = manager->slots.data[0];
    if (slot) {
      mtpbuffer_free(&manager->download_buffer);
      manager->download_buffer.owned = 1;
      result = slot_enqueue(manager, slot, job);
    }
  }
  if (result == SLOT_NO_THREAD)
    run_inline(manager, job);
  else if (result == SLOT_FULL)
    finish_failed(job);
}

bool mtp_manager_wait(mtpmanager_t* manager, mtpdevice_t* device) {
  deadline_t deadline(manager->wait_timeout_ms);
  for (;;) {
    vector_t<mtpdownload_t*> done, queued;
    detail::vector_init(&done, 0, false);
    detail::vector_init(&queued, 0, false);
    uint32_t running = sweep(manager, device, &done, &queued);
    for (uint64_t i = 0; i < queued.count; ++i) finish_failed(queued.data[i]);
    deliver(manager, &done);
    vector_free(&done);
    vector_free(&queued);
    if (running == 0) return true;
    if (deadline.passed()) {
      manager_hold_t hold(manager);
      for (uint64_t s = 0; s < manager->slots.count; ++s) {
        mtpxfer_t* slot = manager->slots.data[s];
        for (uint64_t i = 0; i < slot->jobs.count; ++i) {
          mtpdownload_t* job = slot->jobs.data[i];
          if (job->device == device && job->state == MTP_DOWNLOAD_RUNNING) job->cancelled = 1;
        }
      }
      log_print(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "Downloads of camera %s did not end in %u ms: %u given up",
                device->device_info.serial_number.text, manager->wait_timeout_ms, running);
      return false;
    }
    if (deadline.counted_out())
      time_pause_ms(10);  // the driven time-out has passed: wait out the real floor without driving further
    else
      time_sleep_ms(kMtpWaitPassMs);
  }
}

int32_t mtp_locator_slot(mtplocator_t* locator, mtpdevice_t* device) {
  const char16_t* path = device->device_path ? device->device_path(device->user) : nullptr;
  if (!path) return -1;
  // The text is as long as the controller's location is: sized from it.
  size_t needed = 0;
  wpd_controller_of(path, nullptr, 0, &needed);
  if (needed == 0) return -1;
  char* text = static_cast<char*>(heap_alloc(needed, 1, VEKT_HEAP_TAG));
  if (!text) return -1;
  bool found = wpd_controller_of(path, text, needed, nullptr);
  if (found) string_assign_cstr(&locator->location, text);
  heap_free(text, VEKT_HEAP_TAG);
  if (!found || locator->location.length == 0) return -1;
  if (log_enabled(LOG_LEVEL_DEBUG, LOG_CAT_CAMERA)) {
    string_t wide;
    string_init(&wide);
    string_assign_wstring(&wide, path);
    log_print(LOG_LEVEL_DEBUG, LOG_CAT_CAMERA, "Device USB location:\n%s - %s\n%s\n%s", mtp_model_name(device->model_id),
              device->device_info.serial_number.text, wide.text, locator->location.text);
    string_free(&wide);
  }
  stringlist_t* list = &locator->controllers;
  for (uint64_t i = 0; i < list->items.count; ++i)
    if (strview_equal(list->items.data[i], locator->location)) return (int32_t)i;
  if (!stringlist_append(list, locator->location)) return -1;
  return (int32_t)(list->items.count - 1);
}

}  // namespace vekt
