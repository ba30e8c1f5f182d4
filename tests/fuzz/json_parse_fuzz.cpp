// Parses arbitrary bytes; a parsed tree is read through every lookup and
// number reading, written back pretty and compact, and must parse again into
// the same tree.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "../core/json_tree.h"
#include "vekt/core/json.h"
#include "vekt/core/jsonwriter.h"
#include "vekt/core/log.h"

using namespace vekt;

namespace {

void discard(strview_t, void*) {}

// Each member of an object is looked up again from its parent by its own key, whatever its type,
// so the typed getters also meet values of other types. The walk then goes down into the child,
// one call deeper for each level of nesting.
void read_everything(const jsonnode_t* node) {
  for (const jsonnode_t* c = json_child(node); c; c = json_next(c)) {
    if (c->type == JSON_NUMBER) {
      // The volatile locals keep the conversions from being dropped as unused.
      volatile double d = json_number_to_double(c);
      volatile int64_t i = json_number_to_int64(c);
      (void)d;
      (void)i;
    }
    if (node->type == JSON_OBJECT) {
      strview_t text;
      json_get_string(&text, node, c->key);
      volatile float f = json_get_float(node, c->key);
      volatile int64_t i = json_get_int(node, c->key);
      volatile bool b = json_get_bool(node, c->key);
      (void)f;
      (void)i;
      (void)b;
      buffer_t bytes;
      buffer_init(&bytes);
      json_get_base64(node, c->key, &bytes);
      buffer_free(&bytes);
    }
    read_everything(c);
  }
  if (node->type == JSON_ARRAY) {
    strview_t text;
    json_get_string_at(&text, node, 0);
    // On an empty array both index 0 and count - 1 lie outside the list, so these lookups also ask
    // for elements that do not exist.
    json_get_object_at(node, node->value.children.count - 1);
  }
}

void round_trip(const jsonnode_t* root, bool pretty, bool bom) {
  jsonwriter_t w;
  json_writer_init(&w);
  string_t out;
  string_init(&out);
  bool opened = bom ? json_writer_open_string(&w, &out) : json_writer_open_string_nobom(&w, &out);
  if (!opened) abort();
  json_tree::write_document(&w, root, pretty);
  // The text in out is parsed only after the close has succeeded.
  if (!json_writer_close(&w)) abort();
  json_t again;
  json_init(&again);
  if (!json_parse(&again, out)) {
    fprintf(stderr, "written text does not parse:\n%s\n", out.text);
    abort();
  }
  // An empty string means that both trees agree; otherwise it tells where they part.
  std::string d = json_tree::difference(root, json_root(&again));
  if (!d.empty()) {
    fprintf(stderr, "round trip differs at %s:\n%s\n", d.c_str(), out.text);
    abort();
  }
  json_free(&again);
  string_free(&out);
  json_writer_free(&w);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The log is open so that failure lines, with their excerpt of the input,
  // are formatted as in the program.
  log_open();
  log_set_sink(discard, nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  json_t doc;
  json_init(&doc);
  // Refused input is no failure: the document is just freed, as it is after a parse that succeeds.
  if (json_parse(&doc, strview_make(reinterpret_cast<const char*>(data), size))) {
    const jsonnode_t* root = json_root(&doc);
    if (!root) abort();
    read_everything(root);
    // Two of the four combinations run: compact without a byte order mark and pretty with one,
    // which the parser must then accept.
    round_trip(root, false, false);
    round_trip(root, true, true);
  }
  json_free(&doc);
  return 0;
}
