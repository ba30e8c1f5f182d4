#pragma once
// Lock-free ring of variable-size records for exactly one writer thread and
// one reader thread. Records are copied in once and read in place: the data
// that ringbuffer_peek returns stays valid until ringbuffer_pop.
//
// Growth never frees a block the reader may still read: the writer allocates
// the new block, ends the old one with a hand-over record that points into
// the new block, and the reader frees the old block when it follows it.
// Records still queued in the old block are read first, in order.

#include <atomic>
#include <cstdint>

namespace vekt {

enum ringrecord_state_t : uint32_t {
  RINGRECORD_WRITING = 0,
  RINGRECORD_READY = 1,
  RINGRECORD_END = 2,
  // The ring continues at `next` in a new block; the reader frees `data`,
  // the start of the block this record lies in.
  RINGRECORD_MOVED = 3,
};

// The header before each record's data.
struct ringrecord_t {
  uint64_t size;   // data bytes as pushed (not rounded)
  uint8_t* data;   // right after the header, or at the block start when the data did not fit
  ringrecord_t* next;  // the following header, after the data rounded up to 8 bytes
  std::atomic<uint32_t> state;  // ringrecord_state_t; released by the writer, acquired by the reader
};

static constexpr uint64_t RINGBUFFER_DEFAULT_CAPACITY = 1048576;
// A full ring grows (doubling) after this wait, up to the limit below.
static constexpr uint32_t RINGBUFFER_GROW_AFTER_MS = 5;
static constexpr uint64_t RINGBUFFER_MAX_CAPACITY = 64ull << 20;
// Past the limit a push waits at most this long for the reader, then fails.
static constexpr uint32_t RINGBUFFER_FULL_WAIT_MS = 2000;

struct ringbuffer_t {
  std::atomic<bool> open{false};             // the writer side is usable
  std::atomic<bool> reader_attached{false};  // set by the first peek, cleared by release_reader
  std::atomic<bool> writing{false};          // a push is under way; ringbuffer_free waits it out
  uint64_t capacity = 0;                     // bytes of the block
  uint8_t* block_start = nullptr;            // 16-byte aligned, or null
  uint8_t* block_end = nullptr;              // block_start + capacity
  // The reader's position published to the writer: the next header to read.
  std::atomic<ringrecord_t*> read_limit{nullptr};
  uint8_t* write_position = nullptr;  // just after the end marker's header
  ringrecord_t* read_record = nullptr;  // reader side: the header the reader is at
  ringrecord_t* end_marker = nullptr;   // writer side: the header the next push fills
};

// A 1 MiB block, open; false (no block) when it cannot be allocated.
bool ringbuffer_init(ringbuffer_t* ring);

// Writer: copies one record in. A record above half the block first grows
// the block to 2 x (capacity + size). A full ring waits briefly for the
// reader, then grows; the push fails when the ring has no block, when growth
// cannot allocate (what is queued stays readable), when the ring stops being
// active while full, or when a ring at its growth limit stays full for
// RINGBUFFER_FULL_WAIT_MS (a stalled reader must not hang the sender).
bool ringbuffer_push(ringbuffer_t* ring, const void* bytes, uint64_t size);

// Writer (pushes grow the ring themselves): continues the ring in a new block of `size` bytes (rounded up to
// 16). False, with the ring unchanged, when the ring is not active or the
// block cannot be allocated.
bool ringbuffer_resize(ringbuffer_t* ring, uint64_t size);

// Reader: the oldest ready record, left in place; false when there is none.
bool ringbuffer_peek(ringbuffer_t* ring, const uint8_t** data, uint64_t* size);
// Reader: done with the record that peek returned.
void ringbuffer_pop(ringbuffer_t* ring);
// Reader: will read no more, so a closing ring can be freed.
void ringbuffer_release_reader(ringbuffer_t* ring);

// Open or reader attached.
bool ringbuffer_is_active(const ringbuffer_t* ring);

// Handed each record that was pushed and never popped, when its ring is
// freed: for records that own something outside the ring.
using ringbuffer_unread_fn = void (*)(void* user, const uint8_t* data, uint64_t size);

// Closes the ring, waits in 1 ms steps for the reader to detach and for a
// push under way to give up, and frees every block. Nothing when there is no
// block. Either side may call it (the reader after releasing itself); a push
// that starts afterwards fails. With `unread`, every record still queued is
// handed to it first, in order, on the calling thread.
void ringbuffer_free(ringbuffer_t* ring, ringbuffer_unread_fn unread = nullptr, void* user = nullptr);

}  // namespace vekt
