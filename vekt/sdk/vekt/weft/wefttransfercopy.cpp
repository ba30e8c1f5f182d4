#include "vekt/weft/wefttransfercopy.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "vekt/core/file.h"
#include "vekt/core/heap.h"
#include "vekt/core/log.h"
#include "vekt/core/sha1.h"

namespace vekt {

namespace {

// A chunk goes to the file in writes of at most this much: each holds the
// file's lock only briefly against the node thread growing the file.
constexpr uint64_t kWritePiece = 256u << 10;
// The chunk size the transfers ask for.
constexpr uint64_t kBufferLeast = 1u << 20;

struct chunkbuffer_t {
  uint8_t* bytes = nullptr;
  uint64_t capacity = 0;
};

// A chunk handed over: the bytes, in a buffer of the copy's.
struct slot_t {
  chunkbuffer_t buffer;
  uint32_t length = 0;
};

// Buffers of copies that ended, for the next ones: a photo after another
// finds its buffers' pages already there. At most this many are kept, and
// none once no copy has run for a while.
constexpr uint32_t kPoolMost = 2 * WEFT_TRANSFER_COPY_SLOTS;

struct pool_t {
  std::mutex lock;
  chunkbuffer_t buffers[kPoolMost];
  uint32_t count = 0;
  uint32_t copies = 0;  // open now
  std::chrono::steady_clock::time_point last_use;
};

pool_t& pool() {
  static pool_t p;
  return p;
}

// Into the pool, or freed when it is full.
void pool_give(chunkbuffer_t buffer) {
  if (!buffer.bytes) return;
  {
    pool_t& p = pool();
    std::lock_guard<std::mutex> hold(p.lock);
    if (p.count < kPoolMost) {
      p.buffers[p.count++] = buffer;
      return;
    }
  }
  heap_free(buffer.bytes, VEKT_HEAP_TAG);
}

chunkbuffer_t pool_take() {
  pool_t& p = pool();
  std::lock_guard<std::mutex> hold(p.lock);
  return p.count ? p.buffers[--p.count] : chunkbuffer_t{};
}

}  // namespace

struct wefttransfercopy_t {
  filetemp_t file;                         // the writer's once it runs
  int fd = -1;                             // the file, for the node thread to grow it
  uint64_t size = 0;                       // bytes handed over: the file's length
  sha1_stream_t digest;                    // the hasher's once it runs
  bool digest_broken = false;              // an update failed: no digest at the end
  slot_t slots[WEFT_TRANSFER_COPY_SLOTS];  // chunk n in slots[n % SLOTS] while pending
  // The node thread's: buffers no chunk holds, the one freed last on top
  // (still in the cache, and no fresh pages to fault in while the threads
  // keep up), and the chunks whose buffers came back to it.
  chunkbuffer_t spare[WEFT_TRANSFER_COPY_SLOTS];
  uint32_t spares = 0;
  uint64_t reclaimed = 0;
  std::thread writer, hasher;
  bool started = false;  // the threads run (or ran)
  bool failed = false;   // the node thread's view: the copy cannot go on
  // Shared with the threads, under the lock.
  std::mutex lock;
  std::condition_variable work;      // a chunk handed over, the end, or stop
  std::condition_variable progress;  // a thread passed a chunk or ended
  uint64_t handed = 0;               // chunks handed over, in all
  uint64_t written = 0;              // of them, written (or passed after a failed write)
  uint64_t hashed = 0;               // of them, hashed
  bool closing = false;              // no more chunks: finish them, then the file is closed
  bool stopping = false;             // leave now
  bool write_failed = false;
  bool closed = false;  // the writer synced and closed the file
};

namespace {

uint64_t passed(const wefttransfercopy_t* c) { return std::min(c->written, c->hashed); }

// Syncs and closes the file; false (logged) when a byte did not reach the disk.
bool close_file(wefttransfercopy_t* c) {
  bool ok = file_temp_close(&c->file, true);
  if (!ok) log_print(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "Failed to sync photo transfer copy: %s", std::strerror(errno));
  return ok;
}

void write_chunk(wefttransfercopy_t* c, const slot_t& slot) {
  bool ok = true;
  for (uint64_t at = 0; ok && at < slot.length; at += kWritePiece)
    ok = file_temp_write(&c->file, slot.buffer.bytes + at, std::min<uint64_t>(kWritePiece, slot.length - at));
  if (ok) return;
  int error = errno;
  log_print(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "Failed to write photo transfer copy: %s - %s", c->file.path.text,
            std::strerror(error));
  std::lock_guard<std::mutex> hold(c->lock);
  c->write_failed = true;
}

void writer_run(wefttransfercopy_t* c) {
  pthread_setname_np(pthread_self(), "COPYWRITE");
  std::unique_lock<std::mutex> hold(c->lock);
  for (;;) {
    c->work.wait(hold, [c] { return c->stopping || c->closing || c->written < c->handed; });
    if (c->stopping) return;
    if (c->written == c->handed) {
      // Every chunk is in: the bytes reach the disk before the copy's name
      // does, and the sync overlaps the hasher's last chunks.
      if (!c->write_failed) {
        hold.unlock();
        bool ok = close_file(c);
        hold.lock();
        c->closed = ok;
        c->write_failed = !ok;
      }
      return;
    }
    const slot_t& slot = c->slots[c->written % WEFT_TRANSFER_COPY_SLOTS];
    // After a failed write the rest is only passed, so nobody waits on it.
    if (!c->write_failed) {
      hold.unlock();
      write_chunk(c, slot);
      hold.lock();
    }
    ++c->written;
    c->progress.notify_all();
  }
}

void hasher_run(wefttransfercopy_t* c) {
  pthread_setname_np(pthread_self(), "COPYSHA1");
  std::unique_lock<std::mutex> hold(c->lock);
  for (;;) {
    c->work.wait(hold, [c] { return c->stopping || c->closing || c->hashed < c->handed; });
    if (c->stopping || c->hashed == c->handed) return;
    const slot_t& slot = c->slots[c->hashed % WEFT_TRANSFER_COPY_SLOTS];
    if (!c->write_failed && !c->digest_broken) {
      hold.unlock();
      bool ok = sha1_stream_update(&c->digest, slot.buffer.bytes, slot.length);
      hold.lock();
      if (!ok) c->digest_broken = true;
    }
    ++c->hashed;
    c->progress.notify_all();
  }
}

bool start_threads(wefttransfercopy_t* c) {
  c->started = true;
  if (!c->digest.context) c->digest_broken = true;
  try {
    c->writer = std::thread(writer_run, c);
    c->hasher = std::thread(hasher_run, c);
  } catch (...) {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "Failed to start the photo transfer copy's threads");
    return false;
  }
  return true;
}

// Asks the threads to leave (`stop`) or to finish what they hold, and
// waits for them.
void end_threads(wefttransfercopy_t* c, bool stop) {
  {
    std::lock_guard<std::mutex> hold(c->lock);
    if (stop)
      c->stopping = true;
    else
      c->closing = true;
  }
  c->work.notify_all();
  if (c->writer.joinable()) c->writer.join();
  if (c->hasher.joinable()) c->hasher.join();
}

bool fail_copy(wefttransfercopy_t* c) {
  c->failed = true;
  return false;
}

// The buffers of the chunks both threads are past (`passed` of them) go
// back to the spares, in order, so the last one passed is used first.
void reclaim(wefttransfercopy_t* c, uint64_t passed) {
  for (; c->reclaimed < passed; ++c->reclaimed) {
    slot_t& slot = c->slots[c->reclaimed % WEFT_TRANSFER_COPY_SLOTS];
    c->spare[c->spares++] = slot.buffer;
    slot.buffer = chunkbuffer_t{};
  }
}

// A buffer for `length` bytes: a spare, or a new one.
bool take_buffer(wefttransfercopy_t* c, uint32_t length, chunkbuffer_t* out) {
  chunkbuffer_t buffer = c->spares ? c->spare[--c->spares] : pool_take();
  if (buffer.capacity < length) {
    // Room for a whole chunk at least, even when the first was a short last
    // one, so a kept buffer serves any later copy.
    uint64_t capacity = std::max<uint64_t>(length, kBufferLeast);
    heap_free(buffer.bytes, VEKT_HEAP_TAG);
    buffer.bytes = static_cast<uint8_t*>(heap_alloc(capacity, 64, VEKT_HEAP_TAG));
    buffer.capacity = buffer.bytes ? capacity : 0;
  }
  *out = buffer;
  return buffer.bytes != nullptr;
}

}  // namespace

wefttransfercopy_t* weft_transfer_copy_open(strview_t folder, strview_t leaf) {
  wefttransfercopy_t* c = new (std::nothrow) wefttransfercopy_t;
  if (!c) {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_GENERAL, "FATAL ERROR failed to allocate %d bytes",
              (int)sizeof(wefttransfercopy_t));
    return nullptr;
  }
  if (!file_temp_open(&c->file, folder, leaf)) {
    delete c;
    return nullptr;
  }
  c->fd = c->file.fd;
  {
    pool_t& p = pool();
    std::lock_guard<std::mutex> hold(p.lock);
    ++p.copies;
  }
  // Without a digest the copy still goes on: its file is hashed at the end.
  sha1_stream_begin(&c->digest);
  return c;
}

strview_t weft_transfer_copy_path(const wefttransfercopy_t* copy) { return copy->file.path; }

bool weft_transfer_copy_add(wefttransfercopy_t* copy, const void* bytes, uint32_t length) {
  wefttransfercopy_t* c = copy;
  if (c->failed || weft_transfer_copy_failed(c)) return false;
  if (length == 0) return true;
  if (!c->started && !start_threads(c)) return fail_copy(c);
  uint64_t handed = 0, passed_now = 0;
  {
    std::unique_lock<std::mutex> hold(c->lock);
    c->progress.wait(hold, [c] { return c->write_failed || c->handed - passed(c) < WEFT_TRANSFER_COPY_SLOTS; });
    if (c->write_failed) return fail_copy(c);
    handed = c->handed;
    passed_now = passed(c);
  }
  reclaim(c, passed_now);
  // The slot past every chunk pending is the threads' no longer.
  slot_t& slot = c->slots[handed % WEFT_TRANSFER_COPY_SLOTS];
  if (!take_buffer(c, length, &slot.buffer)) return fail_copy(c);
  if (::ftruncate(c->fd, (off_t)(c->size + length)) != 0) {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "Failed to write photo transfer copy: %s - %s", c->file.path.text,
              std::strerror(errno));
    return fail_copy(c);
  }
  std::memcpy(slot.buffer.bytes, bytes, length);
  slot.length = length;
  c->size += length;
  {
    std::lock_guard<std::mutex> hold(c->lock);
    ++c->handed;
  }
  c->work.notify_all();
  return true;
}

uint32_t weft_transfer_copy_pending(wefttransfercopy_t* copy) {
  std::lock_guard<std::mutex> hold(copy->lock);
  return (uint32_t)(copy->handed - passed(copy));
}

void weft_transfer_copy_wait_below(wefttransfercopy_t* copy, uint32_t count) {
  std::unique_lock<std::mutex> hold(copy->lock);
  copy->progress.wait(hold, [copy, count] { return copy->write_failed || copy->handed - passed(copy) < count; });
}

bool weft_transfer_copy_failed(wefttransfercopy_t* copy) {
  if (!copy->failed) {
    std::lock_guard<std::mutex> hold(copy->lock);
    copy->failed = copy->write_failed;
  }
  return copy->failed;
}

bool weft_transfer_copy_finish(wefttransfercopy_t* copy, string_t* sha1) {
  wefttransfercopy_t* c = copy;
  string_clear(sha1);
  bool ok = !c->failed;
  if (ok && c->started) {
    end_threads(c, false);
    ok = c->closed;
  } else if (ok) {
    // Nothing was handed over: there is no writer to close the file.
    ok = close_file(c);
  }
  if (!ok) {
    c->failed = true;
    file_temp_discard(&c->file);
    return false;
  }
  if (c->digest_broken || !sha1_stream_finish(&c->digest, sha1)) string_clear(sha1);
  return true;
}

void weft_transfer_copy_free(wefttransfercopy_t* copy, bool keep_file) {
  if (!copy) return;
  end_threads(copy, true);
  if (keep_file) string_free(&copy->file.path);  // it is the caller's file now
  file_temp_discard(&copy->file);
  sha1_stream_free(&copy->digest);
  // The spares last, so the next copy takes the one freed last first.
  for (slot_t& slot : copy->slots) pool_give(slot.buffer);
  for (uint32_t i = 0; i < copy->spares; ++i) pool_give(copy->spare[i]);
  delete copy;
  pool_t& p = pool();
  std::lock_guard<std::mutex> hold(p.lock);
  --p.copies;
  p.last_use = std::chrono::steady_clock::now();
}

void weft_transfer_copy_trim(bool all) {
  pool_t& p = pool();
  std::unique_lock<std::mutex> hold(p.lock);
  if (p.count == 0) return;
  if (!all && (p.copies > 0 ||
               std::chrono::steady_clock::now() - p.last_use < std::chrono::seconds(WEFT_TRANSFER_COPY_IDLE_SECONDS)))
    return;
  while (p.count > 0) heap_free(p.buffers[--p.count].bytes, VEKT_HEAP_TAG);
}

}  // namespace vekt
