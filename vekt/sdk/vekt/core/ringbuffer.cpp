#include "vekt/core/ringbuffer.h"

#include <cstring>
#include <new>

#include "vekt/core/heap.h"
#include "vekt/core/time.h"

namespace vekt {

namespace {

constexpr uint64_t kHeader = sizeof(ringrecord_t);
static_assert(kHeader % 8 == 0, "headers keep the data 8-byte aligned");

uint64_t round_up(uint64_t value, uint64_t multiple) { return (value + multiple - 1) & ~(multiple - 1); }

ringrecord_t* place_end_marker(uint8_t* at) {
  ringrecord_t* marker = new (at) ringrecord_t;
  marker->size = 0;
  marker->data = nullptr;
  marker->next = nullptr;
  marker->state.store(RINGRECORD_END, std::memory_order_relaxed);
  return marker;
}

uint8_t* block_alloc(uint64_t size) {
  uint8_t* block = (uint8_t*)heap_alloc(size, 16, VEKT_HEAP_TAG);
  if (block) std::memset(block, 0, size);
  return block;
}

bool inside(const void* p, const uint8_t* start, const uint8_t* end) {
  uintptr_t a = (uintptr_t)p;
  return a >= (uintptr_t)start && a < (uintptr_t)end;
}

// Where the next record's data can go, or null when there is no room yet.
uint8_t* find_room(ringbuffer_t* ring, uint64_t needed) {
  uint8_t* limit = (uint8_t*)ring->read_limit.load(std::memory_order_acquire);
  // A reader that has not yet followed a hand-over will land on the first
  // header of this block, so that header is as far as the writer may go.
  if (!inside(limit, ring->block_start, ring->block_end)) limit = ring->block_start;
  uint8_t* w = ring->write_position;
  if (limit >= w) return (uint64_t)(limit - w) >= needed ? w : nullptr;
  if ((uint64_t)(ring->block_end - w) >= needed) return w;
  if ((uint64_t)(limit - ring->block_start) >= needed) return ring->block_start;
  return nullptr;
}

}  // namespace

bool ringbuffer_init(ringbuffer_t* ring) {
  ring->open.store(false, std::memory_order_relaxed);
  ring->reader_attached.store(false, std::memory_order_relaxed);
  ring->writing.store(false, std::memory_order_relaxed);
  ring->capacity = 0;
  ring->block_start = ring->block_end = ring->write_position = nullptr;
  ring->read_record = ring->end_marker = nullptr;
  ring->read_limit.store(nullptr, std::memory_order_relaxed);

  uint8_t* block = block_alloc(RINGBUFFER_DEFAULT_CAPACITY);
  if (!block) return false;
  ringrecord_t* marker = place_end_marker(block);
  ring->capacity = RINGBUFFER_DEFAULT_CAPACITY;
  ring->block_start = block;
  ring->block_end = block + RINGBUFFER_DEFAULT_CAPACITY;
  ring->end_marker = marker;
  ring->write_position = block + kHeader;
  ring->read_record = marker;
  ring->read_limit.store(marker, std::memory_order_release);
  ring->open.store(true, std::memory_order_release);
  return true;
}

bool ringbuffer_resize(ringbuffer_t* ring, uint64_t size) {
  if (!ring->block_start || !ringbuffer_is_active(ring)) return false;
  if (size > UINT64_MAX - 15) {
    heap_report_failure(size);
    return false;
  }
  size = round_up(size, 16);
  if (size < 2 * kHeader) size = 2 * kHeader;
  // The new block comes first: when it cannot be had, the ring goes on as it
  // was and nothing queued is lost.
  uint8_t* block = block_alloc(size);
  if (!block) return false;
  ringrecord_t* marker = place_end_marker(block);

  // Hand the reader over: the old end marker sends it to the new block and
  // tells it which block to free once it has left.
  ringrecord_t* old = ring->end_marker;
  old->size = 0;
  old->data = ring->block_start;
  old->next = marker;
  old->state.store(RINGRECORD_MOVED, std::memory_order_release);

  ring->capacity = size;
  ring->block_start = block;
  ring->block_end = block + size;
  ring->end_marker = marker;
  ring->write_position = block + kHeader;
  return true;
}

namespace {

bool push_record(ringbuffer_t* ring, const void* bytes, uint64_t size) {
  if (!ring->block_start) return false;
  if (size > (UINT64_MAX / 4) - ring->capacity) {
    heap_report_failure(size);
    return false;
  }
  uint64_t n = round_up(size, 8);
  // Above half the block a record is not sure to fit after a wrap; nor is
  // one just under half, once both headers are counted, so grow for it too.
  if (size > ring->capacity / 2 || 2 * n + 3 * kHeader > ring->capacity) {
    if (!ringbuffer_resize(ring, 2 * (ring->capacity + size))) return false;
  }

  // A full ring waits a little for the reader, then grows, so a burst never
  // blocks the sender; past the growth limit (a reader that has stalled) the
  // wait is bounded and the push fails, for the sender to report.
  uint8_t* data;
  uint32_t waited_ms = 0;
  while (!(data = find_room(ring, n + kHeader))) {
    if (!ringbuffer_is_active(ring)) return false;
    if (waited_ms >= RINGBUFFER_GROW_AFTER_MS && ring->capacity < RINGBUFFER_MAX_CAPACITY) {
      if (ringbuffer_resize(ring, ring->capacity * 2)) continue;
    }
    if (waited_ms >= RINGBUFFER_FULL_WAIT_MS) return false;
    time_pause_ms(1);
    ++waited_ms;
  }

  ringrecord_t* record = ring->end_marker;
  record->size = size;
  record->data = data;
  record->next = place_end_marker(data + n);
  record->state.store(RINGRECORD_WRITING, std::memory_order_relaxed);
  if (size) std::memcpy(data, bytes, size);
  ring->end_marker = record->next;
  ring->write_position = (uint8_t*)record->next + kHeader;
  record->state.store(RINGRECORD_READY, std::memory_order_release);
  return true;
}

}  // namespace

bool ringbuffer_push(ringbuffer_t* ring, const void* bytes, uint64_t size) {
  // The flag is raised before the ring is looked at, so a ringbuffer_free on
  // the other side either sees it and waits, or has already closed the ring
  // and this push sees that (both sides use sequentially consistent order).
  ring->writing.store(true);
  bool pushed = ringbuffer_is_active(ring) && push_record(ring, bytes, size);
  ring->writing.store(false);
  return pushed;
}

bool ringbuffer_peek(ringbuffer_t* ring, const uint8_t** data, uint64_t* size) {
  ringrecord_t* record = ring->read_record;
  if (!record) return false;
  if (!ring->reader_attached.load(std::memory_order_relaxed))
    ring->reader_attached.store(true, std::memory_order_release);
  for (;;) {
    uint32_t state = record->state.load(std::memory_order_acquire);
    if (state == RINGRECORD_READY) {
      *data = record->data;
      *size = record->size;
      return true;
    }
    if (state != RINGRECORD_MOVED) return false;
    // Publish the new position before freeing, so the writer never sees a
    // limit inside a block that may already be reused.
    uint8_t* old_block = record->data;
    record = record->next;
    ring->read_record = record;
    ring->read_limit.store(record, std::memory_order_release);
    heap_free(old_block, VEKT_HEAP_TAG);
  }
}

void ringbuffer_pop(ringbuffer_t* ring) {
  ringrecord_t* record = ring->read_record;
  if (!record || record->state.load(std::memory_order_acquire) != RINGRECORD_READY) return;
  ring->read_record = record->next;
  ring->read_limit.store(record->next, std::memory_order_release);
}

void ringbuffer_release_reader(ringbuffer_t* ring) { ring->reader_attached.store(false); }

bool ringbuffer_is_active(const ringbuffer_t* ring) { return ring->open.load() || ring->reader_attached.load(); }

void ringbuffer_free(ringbuffer_t* ring, ringbuffer_unread_fn unread, void* user) {
  if (!ring->block_start) return;
  ring->open.store(false);
  while (ring->reader_attached.load()) time_pause_ms(1);
  while (ring->writing.load()) time_pause_ms(1);

  // Blocks the reader never left are chained by hand-over records from where
  // it stopped; each names the block it lies in. Records from there on were
  // never read.
  ringrecord_t* record = ring->read_limit.load(std::memory_order_acquire);
  while (record) {
    uint32_t state = record->state.load(std::memory_order_acquire);
    if (state == RINGRECORD_READY) {
      if (unread) unread(user, record->data, record->size);
      record = record->next;
    } else if (state == RINGRECORD_MOVED) {
      uint8_t* old_block = record->data;
      record = record->next;
      heap_free(old_block, VEKT_HEAP_TAG);
    } else {
      break;
    }
  }
  heap_free(ring->block_start, VEKT_HEAP_TAG);
  ring->capacity = 0;
  ring->block_start = ring->block_end = ring->write_position = nullptr;
  ring->end_marker = nullptr;
  ring->read_record = nullptr;
  ring->read_limit.store(nullptr, std::memory_order_release);
}

}  // namespace vekt
