// Arbitrary text as an external API request: whatever message comes out
// must be valid, carry no in-process field and convert back to JSON.

#include <cstdlib>

#include "vekt/core/json.h"
#include "vekt/core/log.h"
#include "vekt/msg/msgjson.h"

using namespace vekt;

namespace {

void discard(strview_t, void*) {}

bool open_log() {
  log_open();
  log_set_sink(discard, nullptr);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool opened = open_log();
  (void)opened;
  json_t doc;
  json_init(&doc);
  if (json_parse(&doc, strview_t{reinterpret_cast<const char*>(data), size})) {
    msgbuilder_t builder;
    msgbuilder_init(&builder);
    msg_t* msg = msg_from_json(&builder, json_root_object(&doc));
    if (msg) {
      const uint8_t* start = reinterpret_cast<const uint8_t*>(msg);
      if (!msg_validate_container(msg, start, start + msg->num_bytes)) abort();
      if (msg_has_inprocess_fields(msg)) abort();
      string_t text;
      string_init(&text);
      if (!msg_to_json_text(msg, &text)) abort();
      string_free(&text);
    }
    msgbuilder_free(&builder);
  }
  json_free(&doc);
  return 0;
}
