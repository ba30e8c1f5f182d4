/*
 * Cuts a byte stream into whole messages. The caller writes received bytes at the position from
 * msgframer_prepare, reports their count with msgframer_commit, then calls msgframer_next until it
 * returns null. The buffer holds the stream and consumed marks where unread bytes begin. Returned
 * messages point into that buffer, so finish with them before the next prepare, clear or free.
 */
#include "vekt/msg/msgframer.h"

#include <cstring>

#include "vekt/core/log.h"

namespace vekt {

namespace {

const uint8_t kMarker[4] = {'v', 'e', 'k', 't'};

// Bytes before the first marker in [at, at + held). A marker cut by the end
// of the bytes counts as found, so that its rest can still arrive.
uint64_t bytes_before_marker(const uint8_t* at, uint64_t held) {
  for (uint64_t i = 0; i < held; ++i) {
    // Near the end only the bytes held are compared: for "xxve", i = 2 compares two bytes and
    // returns 2.
    uint64_t n = held - i < 4 ? held - i : 4;
    if (std::memcmp(at + i, kMarker, (size_t)n) == 0) return i;
  }
  return held;
}

}  // namespace

void msgframer_init(msgframer_t* framer) {
  buffer_init(&framer->buffer);
  framer->consumed = 0;
}

void msgframer_clear(msgframer_t* framer) {
  framer->buffer.length = 0;
  framer->consumed = 0;
  if (framer->buffer.data) static_cast<uint8_t*>(framer->buffer.data)[0] = 0;
}

bool msgframer_prepare(msgframer_t* framer, uint64_t n, void** position) {
  buffer_t* buffer = &framer->buffer;
  if (framer->consumed >= buffer->length) {
    buffer->length = 0;
  } else if (framer->consumed) {
    uint8_t* data = static_cast<uint8_t*>(buffer->data);
    // Moving the unread tail to the front reuses the space of messages already handed out, and
    // overwrites them.
    std::memmove(data, data + framer->consumed, (size_t)(buffer->length - framer->consumed));
    buffer->length -= framer->consumed;
  }
  framer->consumed = 0;
  if (buffer->data) static_cast<uint8_t*>(buffer->data)[buffer->length] = 0;
  void* data = nullptr;
  // Subtracting from the maximum keeps length + n from wrapping. On failure the unread bytes stay.
  if (n > UINT64_MAX - 1 - buffer->length || !buffer_reserve(buffer, buffer->length + n, &data)) {
    if (position) *position = nullptr;
    return false;
  }
  if (position) *position = static_cast<uint8_t*>(data) + buffer->length;
  return true;
}

void msgframer_commit(msgframer_t* framer, uint64_t n) {
  buffer_t* buffer = &framer->buffer;
  if (!buffer->data) return;
  // Never more than was prepared: the bytes past the capacity are not ours.
  uint64_t room = buffer->capacity - buffer->length;
  buffer->length += n < room ? n : room;
  static_cast<uint8_t*>(buffer->data)[buffer->length] = 0;
}

msg_t* msgframer_next(msgframer_t* framer) {
  buffer_t* buffer = &framer->buffer;
  while (buffer->data && framer->consumed < buffer->length) {
    uint8_t* at = static_cast<uint8_t*>(buffer->data) + framer->consumed;
    uint64_t held = buffer->length - framer->consumed;
    uint64_t garbage = bytes_before_marker(at, held);
    if (garbage) {
      framer->consumed += garbage;
      continue;
    }
    if (held < sizeof(msg_t)) return nullptr;
    msg_t header = msg_header(reinterpret_cast<const msg_t*>(at));
    // Without the upper limit, a false marker followed by a huge size would hold up the stream
    // waiting for bytes.
    if (header.num_bytes < sizeof(msg_t) || header.num_bytes > MSGFRAMER_MAX_FRAME_BYTES) {
      // Not a header after all: step past its marker and look for the next.
      framer->consumed += 1;
      continue;
    }
    // Nothing is consumed, so a later call resumes at this same marker once more bytes are
    // committed.
    if (header.num_bytes > held) return nullptr;
    msg_t* msg = reinterpret_cast<msg_t*>(at);
    // Advancing before the checks means a rejected message is skipped whole and the loop moves on.
    framer->consumed += header.num_bytes;
    if (!msg_validate_container(msg, at, at + header.num_bytes)) continue;
    if (msg_has_inprocess_fields(msg)) {
      log_print(LOG_LEVEL_WARNING | LOG_OUTSIDE, LOG_CAT_MESSAGE, "Dropped framed message with in-process fields: %s",
                msgfield_name(header.id).text);
      continue;
    }
    if (!(header.flags & MSG_FLAG_QUIET) && log_begin(LOG_LEVEL_VERBOSE, LOG_CAT_MESSAGE)) {
      log_write("New message framed:\n");
      msg_print_indented(msg, 0);
      log_end();
    }
    return msg;
  }
  return nullptr;
}

void msgframer_free(msgframer_t* framer) {
  buffer_free(&framer->buffer);
  framer->consumed = 0;
}

}  // namespace vekt
