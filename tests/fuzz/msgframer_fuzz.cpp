// Arbitrary bytes delivered in arbitrary chunks: every message the framer
// hands out must be whole, valid and free of in-process fields.

#include <cstdlib>
#include <cstring>

#include "vekt/core/log.h"
#include "vekt/msg/msgframer.h"

using namespace vekt;

namespace {

void discard(strview_t, void*) {}

bool open_log() {
  log_open();
  log_set_sink(discard, nullptr);
  log_enable(LOG_LEVEL_VERBOSE, LOG_CAT_MESSAGE, true);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool opened = open_log();
  (void)opened;
  msgframer_t framer;
  msgframer_init(&framer);
  size_t at = 0;
  while (at < size) {
    // One byte picks the next chunk's length, as reads of a socket would.
    size_t chunk = (size_t)data[at++] * 3 + 1;
    if (chunk > size - at) chunk = size - at;
    void* position = nullptr;
    if (!msgframer_prepare(&framer, chunk, &position)) abort();
    if (chunk) std::memcpy(position, data + at, chunk);
    msgframer_commit(&framer, chunk);
    at += chunk;
    const uint8_t* base = static_cast<const uint8_t*>(framer.buffer.data);
    while (msg_t* msg = msgframer_next(&framer)) {
      // A framed message may start at any byte: its header is read by copy.
      uint32_t num_bytes = msg_header(msg).num_bytes;
      const uint8_t* start = reinterpret_cast<const uint8_t*>(msg);
      if (start < base || start + num_bytes > base + framer.buffer.length) abort();
      if (!msg_validate_container(msg, start, start + num_bytes)) abort();
      if (msg_has_inprocess_fields(msg)) abort();
    }
  }
  msgframer_free(&framer);
  return 0;
}
