#pragma once
// Cuts whole msg_t messages out of received bytes. The bytes come from
// sockets, so nothing in them is trusted: garbage before a message is
// skipped up to the next marker, a header that cannot be a message is
// stepped over, every candidate is validated before anything reads or logs
// it, and a message carrying in-process fields is dropped.

#include <cstdint>

#include "vekt/core/buffer.h"
#include "vekt/core/log.h"
#include "vekt/msg/msg.h"

namespace vekt {

// Largest message a framer accepts; a header claiming more is foreign bytes.
constexpr uint32_t MSGFRAMER_MAX_FRAME_BYTES = 64u << 20;

struct msgframer_t {
  buffer_t buffer;        // received bytes, a NUL kept after them
  uint64_t consumed = 0;  // bytes at the front already framed or skipped
};

void msgframer_init(msgframer_t* framer);
// No bytes, nothing consumed; the allocation is kept.
void msgframer_clear(msgframer_t* framer);
// Drops the consumed bytes and makes room for `n` more; `position` is where
// the caller receives up to n bytes. False when the room cannot be made.
// Messages returned earlier are invalid afterwards.
bool msgframer_prepare(msgframer_t* framer, uint64_t n, void** position);
// `n` bytes were received at the prepared position.
void msgframer_commit(msgframer_t* framer, uint64_t n);
// The next whole, valid message, or null when none is complete yet. The
// message lies inside the framer's buffer (at any byte alignment) and stays
// valid until the next prepare or clear. Logs "New message framed:" with the
// dump (Verbose, Message) unless the message is quiet.
msg_t* msgframer_next(msgframer_t* framer);
void msgframer_free(msgframer_t* framer);

}  // namespace vekt
