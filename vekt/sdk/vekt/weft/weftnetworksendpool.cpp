// The blocks that large frames to other nodes are sent from, kept for the
// next ones.

#include "vekt/weft/weftnetwork.h"

#include <zmq.h>

#include <cerrno>
#include <mutex>

#include "vekt/core/heap.h"
#include "vekt/core/log.h"
#include "vekt/weft/inline/network_core.h"

namespace vekt {

namespace {

// Large frames are sent from blocks kept for the next ones. ZeroMQ lets go
// of a frame on its I/O thread once the frame is written, and a block taken
// afresh for each chunk of a photo transfer had every page faulted in again
// before the chunk could be copied in, which cost the holder more than
// reading the chunk from its file.
struct sendpool_t {
  std::mutex lock;
  void* blocks[NETWORK_SEND_BLOCKS] = {};  // free, each NETWORK_SEND_BLOCK_BYTES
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
  return heap_alloc(NETWORK_SEND_BLOCK_BYTES, 64, VEKT_HEAP_TAG);
}

// ZeroMQ's free function, on whichever thread lets the frame go.
void block_give_back(void* block, void*) {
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

}  // namespace

namespace detail {

// Once no frame is in flight (the context has ended).
void send_pool_release() {
  sendpool_t& pool = send_pool();
  std::lock_guard<std::mutex> hold(pool.lock);
  while (pool.count > 0) heap_free(pool.blocks[--pool.count], VEKT_HEAP_TAG);
}

// A frame of `size` bytes to fill; false (logged) when none can be had.
bool frame_init(zmq_msg_t* frame, uint32_t size) {
  if (size >= NETWORK_SEND_POOLED_BYTES && size <= NETWORK_SEND_BLOCK_BYTES) {
    void* block = block_take();
    if (block && zmq_msg_init_data(frame, block, size, block_give_back, nullptr) == 0) return true;
    heap_free(block, VEKT_HEAP_TAG);
    log_print(LOG_LEVEL_WARNING, LOG_CAT_NETWORK, "Failed to allocate network message: %s", error_text(errno));
    return false;
  }
  if (zmq_msg_init_size(frame, size) != 0) {
    log_print(LOG_LEVEL_WARNING, LOG_CAT_NETWORK, "Failed to create network message: %s", error_text(errno));
    return false;
  }
  if (zmq_msg_size(frame) < size) {
    log_print(LOG_LEVEL_WARNING, LOG_CAT_NETWORK, "Failed to allocate network message: %s", error_text(errno));
    zmq_msg_close(frame);
    return false;
  }
  return true;
}

}  // namespace detail

}  // namespace vekt
