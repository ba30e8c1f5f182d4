#include "vekt/camera/photosaver.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "vekt/camera/photopipeline.h"
#include "vekt/core/file.h"
#include "vekt/core/log.h"
#include "vekt/core/path.h"
#include "vekt/core/sha1.h"
#include "vekt/core/string.h"
#include "vekt/msg/message.h"
#include "vekt/msg/messagequeue.h"

namespace vekt {

namespace {

// Parts are hashed and written in slices this large, each written while
// the hash has just brought it into the cache.
constexpr uint64_t kSliceBytes = 1u << 20;
constexpr uint32_t kMaxWorkers = 6;
// Buffers kept for later saves at most.
constexpr size_t kPoolBuffers = 16;
// Buffers are made of huge pages where the system has them: a fresh buffer
// of small pages costs one fault per 4 KiB on first touch, which on some
// machines costs more than the download itself.
constexpr uint64_t kHugePage = 2u << 20;
constexpr uint64_t kSmallPage = 4096;

using clock_type = std::chrono::steady_clock;

enum : int { kFilling = 0, kDelivered = 1, kDropped = 2 };

// A block of at least `size` bytes, or null (logged).
struct block_t {
  uint8_t* data = nullptr;
  uint64_t capacity = 0;
};

block_t block_make(uint64_t size) {
  // Only a photo of several huge pages gains from them: a small one in a
  // huge page would hold 2 MiB resident, with up to a pool's worth of them.
  const bool huge = size >= 2 * kHugePage;
  const uint64_t unit = huge ? kHugePage : kSmallPage;
  uint64_t rounded = (size + unit - 1) / unit * unit;
  void* p = nullptr;
  if (rounded < size || ::posix_memalign(&p, unit, rounded) != 0 || !p) {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_GENERAL, "FATAL ERROR failed to allocate %d bytes", (int)rounded);
    return block_t{};
  }
  if (huge) ::madvise(p, rounded, MADV_HUGEPAGE);  // a hint; small pages serve as well
  return block_t{static_cast<uint8_t*>(p), rounded};
}

void block_free(block_t* block) {
  std::free(block->data);
  *block = block_t{};
}

}  // namespace

struct photosave_t {
  photosaver_t* saver = nullptr;
  string_t folder, extension, name, replaced;  // the place, copied
  uint64_t length = 0;
  block_t bytes;
  LocationId notify = LOCATION_ID_INVALID;
  int32_t kind = 0;
  std::atomic<uint64_t> arrived{0};
  std::atomic<int> ended{kFilling};
  std::condition_variable more;  // under the saver's lock: bytes arrived or the end
  // Written by the worker before `done`, read by the owner after it.
  std::atomic<bool> done{false};
  bool ok = false;
  int32_t error = 0;
  string_t placedName, path, sha1;
};

struct photosaver_t {
  std::mutex lock;
  std::condition_variable work;   // a save to take, or the end
  std::condition_variable ended;  // a save ended
  std::deque<photosave_t*> queue;  // begun, not taken by a worker yet
  std::vector<std::thread> threads;
  uint32_t workers = 0;
  bool stopping = false;
  uint32_t busy = 0;         // begun and not ended
  std::vector<block_t> pool;  // buffers for later saves
  clock_type::time_point lastUse;
};

namespace {

void save_free(photosave_t* save) {
  string_free(&save->folder);
  string_free(&save->extension);
  string_free(&save->name);
  string_free(&save->replaced);
  string_free(&save->placedName);
  string_free(&save->path);
  string_free(&save->sha1);
  block_free(&save->bytes);
  delete save;
}

// The stall seam (photosaver_stall_writes).
std::atomic<bool> g_stalled{false};
std::mutex g_stallLock;
std::condition_variable g_stallEnded;

void stall_point() {
  if (!g_stalled.load(std::memory_order_acquire)) return;
  std::unique_lock<std::mutex> l(g_stallLock);
  g_stallEnded.wait(l, [] { return !g_stalled.load(std::memory_order_acquire); });
}

void pool_trim(photosaver_t* saver) {
  for (block_t& b : saver->pool) block_free(&b);
  saver->pool.clear();
}

// A buffer of at least `length` bytes: the smallest of the pool that fits,
// else a new one (a pooled one too small is given back for it).
block_t pool_take(photosaver_t* saver, uint64_t length) {
  block_t smaller;
  {
    std::lock_guard<std::mutex> g(saver->lock);
    saver->lastUse = clock_type::now();
    size_t best = saver->pool.size();
    for (size_t i = 0; i < saver->pool.size(); ++i) {
      uint64_t c = saver->pool[i].capacity;
      if (c >= length && (best == saver->pool.size() || c < saver->pool[best].capacity)) best = i;
    }
    if (best < saver->pool.size()) {
      block_t b = saver->pool[best];
      saver->pool.erase(saver->pool.begin() + (ptrdiff_t)best);
      return b;
    }
    if (saver->pool.size() >= kPoolBuffers) {
      smaller = saver->pool.front();
      saver->pool.erase(saver->pool.begin());
    }
  }
  block_free(&smaller);
  return block_make(length + 1);
}

// Waits for more bytes than `have` or the end; the end's kind, 0 while filling.
int wait_for_bytes(photosave_t* save, uint64_t have, uint64_t* arrived) {
  for (;;) {
    int end = save->ended.load(std::memory_order_acquire);
    *arrived = save->arrived.load(std::memory_order_acquire);
    if (*arrived > have || end != kFilling) return end;
    std::unique_lock<std::mutex> l(save->saver->lock);
    save->more.wait(l, [&] {
      return save->arrived.load(std::memory_order_acquire) > have ||
             save->ended.load(std::memory_order_acquire) != kFilling;
    });
  }
}

// The whole save, on a worker: written and hashed as the bytes arrive,
// synced, named.
void save_run(photosave_t* save) {
  filename_t target;
  filename_init(&target);
  filetemp_t temp;
  sha1_stream_t hash;
  bool hashing = sha1_stream_begin(&hash);
  int32_t error = 0;
  bool opened = photo_prepare_new_file(save->folder, save->extension, save->name, &target);
  if (!opened) error = errno ? errno : EINVAL;
  opened = opened && file_temp_open(&temp, target.directory, target.name);
  if (!opened && !error) error = errno ? errno : EIO;
  const uint8_t* data = save->bytes.data;
  uint64_t have = 0;
  int end = kFilling;
  for (;;) {
    uint64_t arrived = 0;
    end = wait_for_bytes(save, have, &arrived);
    if (arrived > save->length) arrived = save->length;
    while (have < arrived) {
      uint64_t n = std::min(kSliceBytes, arrived - have);
      if (hashing) hashing = sha1_stream_update(&hash, data + have, n);
      stall_point();
      if (opened && !error && !file_temp_write(&temp, data + have, n)) error = errno ? errno : EIO;
      have += n;
    }
    if (end != kFilling && save->arrived.load(std::memory_order_acquire) <= have) break;
  }

  bool ok = end == kDelivered && have == save->length && opened && !error;
  if (ok && !file_temp_close(&temp, true)) {
    error = errno ? errno : EIO;
    ok = false;
  }
  if (ok) {
    string_assign(&save->placedName, save->name);
    filename_t path;
    filename_init(&path);
    ok = photo_place_temp_file(save->folder, save->extension, &save->placedName, &path, temp.path, save->replaced);
    if (ok)
      string_assign(&save->path, path.full);
    else
      error = errno ? errno : EIO;
    filename_free(&path);
  }
  if (ok) {
    // A digest that cannot be made leaves it empty, as a save reports it.
    if (!hashing || !sha1_stream_finish(&hash, &save->sha1)) string_clear(&save->sha1);
    // The file now has its name: the record no longer owns it.
    string_free(&temp.path);
  } else {
    string_assign(&save->placedName, save->name);
    string_clear(&save->path);
  }
  sha1_stream_free(&hash);
  file_temp_discard(&temp);
  filename_free(&target);
  save->ok = ok;
  save->error = end == kDelivered ? error : 0;

  // The owner may free the save once `done` is seen: what the post needs is
  // taken first.
  const LocationId notify = save->notify;
  const int32_t kind = save->kind;
  photosaver_t* saver = save->saver;
  {
    std::lock_guard<std::mutex> g(saver->lock);
    saver->busy -= 1;
    save->done.store(true, std::memory_order_release);
  }
  saver->ended.notify_all();
  if (notify != LOCATION_ID_INVALID) {
    MessageBuilder b;
    if (b.allocate(256) && b.begin() && b.addInt(0, kind)) {
      Message m = b.finish();
      if (!m.isNull()) {
        m.header->dstId = notify;
        m.header->srcId = LOCATION_ID_INVALID;
        m.header->messageType = (uint16_t)MessageType::Event;
        // Nobody there any more is no fault: the owner finds the end itself.
        postMessage(m);
      }
    }
  }
}

void worker_run(photosaver_t* saver) {
  const auto idle = std::chrono::milliseconds(PHOTO_SAVER_IDLE_MS);
  for (;;) {
    photosave_t* save = nullptr;
    {
      std::unique_lock<std::mutex> l(saver->lock);
      while (saver->queue.empty() && !saver->stopping) {
        // Only buffers waiting to be given back need a time-out.
        if (saver->pool.empty()) {
          saver->work.wait(l);
          continue;
        }
        if (saver->work.wait_for(l, idle) == std::cv_status::timeout && saver->queue.empty() && saver->busy == 0 &&
            clock_type::now() - saver->lastUse >= idle)
          pool_trim(saver);
      }
      if (saver->queue.empty()) return;
      save = saver->queue.front();
      saver->queue.pop_front();
    }
    save_run(save);
  }
}

uint32_t worker_count(uint32_t asked) {
  if (asked) return std::min(asked, kMaxWorkers);
  uint32_t cores = std::thread::hardware_concurrency();
  // One core stays for the camera thread; two at least, so one save's sync
  // never holds up the next.
  return std::max(2u, std::min(kMaxWorkers, cores > 1 ? cores - 1 : 1));
}

bool start_workers(photosaver_t* saver) {
  if (!saver->threads.empty()) return true;
  try {
    for (uint32_t i = 0; i < saver->workers; ++i) saver->threads.emplace_back(worker_run, saver);
  } catch (...) {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "Failed to start the photo saver's threads");
    return !saver->threads.empty();
  }
  return true;
}

}  // namespace

photosaver_t* photosaver_create(uint32_t workers) {
  photosaver_t* saver = new (std::nothrow) photosaver_t;
  if (!saver) {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_GENERAL, "FATAL ERROR failed to allocate %d bytes", (int)sizeof(photosaver_t));
    return nullptr;
  }
  saver->workers = worker_count(workers);
  saver->lastUse = clock_type::now();
  return saver;
}

void photosaver_free(photosaver_t* saver) {
  if (!saver) return;
  {
    std::lock_guard<std::mutex> g(saver->lock);
    saver->stopping = true;
  }
  saver->work.notify_all();
  for (std::thread& t : saver->threads) t.join();
  pool_trim(saver);
  delete saver;
}

photosave_t* photosaver_begin(photosaver_t* saver, const photosaveplace_t& place, uint64_t length,
                              LocationId notify, int32_t kind) {
  if (!saver) return nullptr;
  photosave_t* save = new (std::nothrow) photosave_t;
  if (!save) {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_GENERAL, "FATAL ERROR failed to allocate %d bytes", (int)sizeof(photosave_t));
    return nullptr;
  }
  save->saver = saver;
  save->bytes = pool_take(saver, length);
  if (!save->bytes.data) {
    save_free(save);
    return nullptr;
  }
  save->bytes.data[length] = 0;
  save->length = length;
  string_assign(&save->folder, place.folder);
  string_assign(&save->extension, place.extension);
  string_assign(&save->name, place.name);
  string_assign(&save->replaced, place.replaced);
  save->notify = notify;
  save->kind = kind;
  {
    std::lock_guard<std::mutex> g(saver->lock);
    if (!start_workers(saver)) {
      save_free(save);
      return nullptr;
    }
    saver->busy += 1;
    saver->queue.push_back(save);
  }
  saver->work.notify_one();
  return save;
}

bool photosaver_resave(photosave_t* save, const photosaveplace_t& place) {
  if (!save || !photosave_done(save) || save->ok || !save->bytes.data) return false;
  photosaver_t* saver = save->saver;
  // Done: no worker looks at the save until it is queued again.
  string_assign(&save->folder, place.folder);
  string_assign(&save->extension, place.extension);
  string_assign(&save->name, place.name);
  string_assign(&save->replaced, place.replaced);
  string_clear(&save->placedName);
  string_clear(&save->path);
  string_clear(&save->sha1);
  save->error = 0;
  save->arrived.store(save->length, std::memory_order_release);
  save->ended.store(kDelivered, std::memory_order_release);
  {
    std::lock_guard<std::mutex> g(saver->lock);
    if (!start_workers(saver)) return false;
    save->done.store(false, std::memory_order_release);
    saver->busy += 1;
    saver->queue.push_back(save);
  }
  saver->work.notify_one();
  return true;
}

uint32_t photosaver_busy(photosaver_t* saver) {
  if (!saver) return 0;
  std::lock_guard<std::mutex> g(saver->lock);
  return saver->busy;
}

bool photosaver_wait_idle(photosaver_t* saver, uint32_t timeoutMs) {
  if (!saver) return true;
  std::unique_lock<std::mutex> l(saver->lock);
  return saver->ended.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] { return saver->busy == 0; });
}

uint8_t* photosave_data(photosave_t* save) { return save->bytes.data; }
uint64_t photosave_length(const photosave_t* save) { return save->length; }

void photosave_arrived(photosave_t* save, uint64_t total) {
  save->arrived.store(std::min(total, save->length), std::memory_order_release);
  { std::lock_guard<std::mutex> g(save->saver->lock); }
  save->more.notify_one();
}

void photosave_end(photosave_t* save, bool delivered) {
  int expected = kFilling;
  save->ended.compare_exchange_strong(expected, delivered ? kDelivered : kDropped, std::memory_order_acq_rel);
  { std::lock_guard<std::mutex> g(save->saver->lock); }
  save->more.notify_one();
}

bool photosave_done(const photosave_t* save) { return save->done.load(std::memory_order_acquire); }

void photosave_wait(photosave_t* save) {
  if (photosave_done(save)) return;
  std::unique_lock<std::mutex> l(save->saver->lock);
  save->saver->ended.wait(l, [&] { return photosave_done(save); });
}

bool photosave_ok(const photosave_t* save) { return save->ok; }
int32_t photosave_error(const photosave_t* save) { return save->error; }
strview_t photosave_name(const photosave_t* save) { return save->placedName; }
strview_t photosave_path(const photosave_t* save) { return save->path; }
strview_t photosave_sha1(const photosave_t* save) { return save->sha1; }
strview_t photosave_asked_name(const photosave_t* save) { return save->name; }

void photosave_release(photosave_t* save) {
  if (!save) return;
  // A save let go before its end is ended here: nothing more comes.
  photosave_end(save, false);
  photosave_wait(save);
  photosaver_t* saver = save->saver;
  if (save->bytes.data) {
    std::lock_guard<std::mutex> g(saver->lock);
    saver->lastUse = clock_type::now();
    if (saver->pool.size() < kPoolBuffers && !saver->stopping) {
      saver->pool.push_back(save->bytes);
      save->bytes = block_t{};
    }
  }
  // A worker keeps time for the buffer's return to the system.
  saver->work.notify_one();
  save_free(save);
}

void photosaver_stall_writes(bool stalled) {
  {
    std::lock_guard<std::mutex> g(g_stallLock);
    g_stalled.store(stalled, std::memory_order_release);
  }
  if (!stalled) g_stallEnded.notify_all();
}

}  // namespace vekt
