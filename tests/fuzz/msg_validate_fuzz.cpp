// Arbitrary bytes as a received message: validation must refuse what it
// cannot vouch for, and everything it accepts must survive every reader.

#include <cstdlib>
#include <cstring>
#include <vector>

#include "vekt/core/log.h"
#include "vekt/msg/msgjson.h"

using namespace vekt;

namespace {

void discard(strview_t, void*) {}

bool open_log() {
  log_open();
  log_set_sink(discard, nullptr);
  // Every level on, so that printing formats every value.
  for (int category = 0; category < LOG_CAT_MAX; ++category) log_enable(0x3F, category, true);
  return true;
}

void walk(const msg_t* msg, int depth) {
  msgvalue_t value;
  for (const msgdata_t* data = msg_next_field(msg, nullptr); data; data = msg_next_field(msg, data)) {
    if (!msgdata_get_value(data, &value)) continue;
    if (value.type == msgdata_type_t::String && std::strlen(value.string.text) > value.string.length) abort();
    if (value.type == msgdata_type_t::Raw && value.raw_bytes) {
      volatile uint8_t last = static_cast<const uint8_t*>(value.raw)[value.raw_bytes - 1];
      (void)last;
    }
    if (value.type == msgdata_type_t::Msg) walk(value.msg, depth + 1);
  }
  msgvalue_free(&value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool opened = open_log();
  (void)opened;
  if (size < 2) return 0;
  // The first byte shifts the message off alignment, as a framed stream does.
  size_t shift = data[0] & 7;
  std::vector<uint8_t> bytes(shift + size - 1);
  std::memcpy(bytes.data() + shift, data + 1, size - 1);
  const uint8_t* start = bytes.data();
  const uint8_t* end = start + bytes.size();
  msg_t* msg = reinterpret_cast<msg_t*>(bytes.data() + shift);
  if (!msg_validate_container(msg, start, end)) return 0;

  walk(msg, 0);
  if (log_begin(LOG_LEVEL_VERBOSE, LOG_CAT_MESSAGE)) {
    msg_print(msg);
    log_end();
  }
  string_t text;
  string_init(&text);
  msg_to_json_text(msg, &text);
  string_free(&text);

  bool had = msg_has_inprocess_fields(msg);
  uint32_t stripped = msg_strip_inprocess_fields(msg);
  if (had != (stripped > 0) || msg_has_inprocess_fields(msg)) abort();
  // Unlinking records keeps a valid message valid.
  if (!msg_validate_container(msg, start, end)) abort();
  return 0;
}
