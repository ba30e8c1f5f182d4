// The frames sent to other nodes. Each large one lies in a block of ours
// that names its dealer, so every dealer knows the bytes of large frames
// ZeroMQ still holds for it; those up to a photo chunk's size in blocks
// kept for the next ones. Small ones are ZeroMQ's own, bounded by the
// dealer's count of messages alone.

#include "vekt/weft/weftnetwork.h"

#include <zmq.h>

#include <cerrno>
#include <mutex>
#include <new>

#include "vekt/core/heap.h"
#include "vekt/core/log.h"
#include "vekt/weft/inline/network_core.h"

namespace vekt {

namespace {

// In front of every large frame's bytes: whose it is and how long. 64
// bytes, so the frame's bytes keep the block's alignment.
struct alignas(64) frameheader_t {
  detail::dealer_t* dealer = nullptr;
  uint32_t size = 0;
  bool pooled = false;
};
constexpr uint64_t kHeader = sizeof(frameheader_t);
constexpr uint64_t kBlockBytes = kHeader + NETWORK_SEND_BLOCK_BYTES;

// Large frames are sent from blocks kept for the next ones. ZeroMQ lets go
// of a frame on its I/O thread once the frame is written, and a block taken
// afresh for each chunk of a photo transfer had every page faulted in again
// before the chunk could be copied in, which cost the holder more than
// reading the chunk from its file.
struct sendpool_t {
  std::mutex lock;
  void* blocks[NETWORK_SEND_BLOCKS] = {};  // free, each kBlockBytes
  int32_t count = 0;
};

// Never destroyed: a frame may be let go on the I/O thread while the
// process ends.
sendpool_t& send_pool() {
  static sendpool_t* pool = new sendpool_t;
  return *pool;
}

void* block_take() {
  sendpool_t& pool = send_pool();
  {
    std::lock_guard<std::mutex> hold(pool.lock);
    if (pool.count > 0) return pool.blocks[--pool.count];
  }
  return heap_alloc(kBlockBytes, 64, VEKT_HEAP_TAG);
}

void block_give_back(void* block) {
  sendpool_t& pool = send_pool();
  {
    std::lock_guard<std::mutex> hold(pool.lock);
    if (pool.count < NETWORK_SEND_BLOCKS) {
      pool.blocks[pool.count++] = block;
      return;
    }
  }
  heap_free(block, VEKT_HEAP_TAG);
}

void dealer_release(detail::dealer_t* dealer) {
  if (dealer->references.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  dealer->~dealer_t();
  heap_free(dealer, VEKT_HEAP_TAG);
}

// ZeroMQ's free function, on whichever thread lets the frame go: the frame
// leaves its dealer's queue.
void frame_free(void* data, void*) {
  frameheader_t* header = reinterpret_cast<frameheader_t*>(static_cast<uint8_t*>(data) - kHeader);
  header->dealer->queued.fetch_sub(header->size, std::memory_order_acq_rel);
  dealer_release(header->dealer);
  if (header->pooled)
    block_give_back(header);
  else
    heap_free(header, VEKT_HEAP_TAG);
}

}  // namespace

namespace detail {

dealer_t* dealer_open(void* socket) {
  void* block = heap_alloc(sizeof(dealer_t), alignof(dealer_t), VEKT_HEAP_TAG);
  if (!block) {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_NETWORK, "Failed to allocate network dealer: %s", error_text(ENOMEM));
    return nullptr;
  }
  dealer_t* dealer = new (block) dealer_t;
  dealer->socket = socket;
  return dealer;
}

void dealer_close(dealer_t* dealer) {
  if (!dealer) return;
  zmq_close(dealer->socket);
  dealer->socket = nullptr;
  dealer_release(dealer);
}

uint64_t dealer_queued(const dealer_t* dealer) {
  return dealer ? dealer->queued.load(std::memory_order_acquire) : 0;
}

// Once no frame is in flight (the context has ended).
void send_pool_release() {
  sendpool_t& pool = send_pool();
  std::lock_guard<std::mutex> hold(pool.lock);
  while (pool.count > 0) heap_free(pool.blocks[--pool.count], VEKT_HEAP_TAG);
}

bool frame_init(zmq_msg_t* frame, uint32_t size, dealer_t* dealer) {
  if (size < NETWORK_SEND_POOLED_BYTES) {
    // ZeroMQ's own block, one allocation: these are bounded by the count.
    if (zmq_msg_init_size(frame, size) != 0) {
      log_print(LOG_LEVEL_WARNING, LOG_CAT_NETWORK, "Failed to create network message: %s", error_text(errno));
      return false;
    }
    return true;
  }
  bool pooled = size <= NETWORK_SEND_BLOCK_BYTES;
  void* block = pooled ? block_take() : heap_alloc(kHeader + size, 64, VEKT_HEAP_TAG);
  if (!block) {
    log_print(LOG_LEVEL_WARNING, LOG_CAT_NETWORK, "Failed to allocate network message: %s", error_text(ENOMEM));
    return false;
  }
  frameheader_t* header = new (block) frameheader_t;
  header->dealer = dealer;
  header->size = size;
  header->pooled = pooled;
  // Counted before ZeroMQ may let it go: its free function takes it off.
  dealer->references.fetch_add(1, std::memory_order_acq_rel);
  dealer->queued.fetch_add(size, std::memory_order_acq_rel);
  if (zmq_msg_init_data(frame, static_cast<uint8_t*>(block) + kHeader, size, frame_free, nullptr) == 0) return true;
  int error = errno;
  dealer->queued.fetch_sub(size, std::memory_order_acq_rel);
  dealer->references.fetch_sub(1, std::memory_order_acq_rel);
  if (pooled)
    block_give_back(block);
  else
    heap_free(block, VEKT_HEAP_TAG);
  log_print(LOG_LEVEL_WARNING, LOG_CAT_NETWORK, "Failed to create network message: %s", error_text(error));
  return false;
}

}  // namespace detail

void network_set_send_queue_bytes(uint64_t bytes) {
  detail::g_net.send_queue_bytes = bytes > 0 ? bytes : NETWORK_SEND_QUEUE_BYTES;
}

}  // namespace vekt
