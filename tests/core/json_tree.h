#pragma once
// Test support shared by the JSON tests and the JSON fuzz target: writes a
// parsed tree back through the writer and compares two parsed trees, so that
// parse(write(parse(text))) can be checked against parse(text).

#include <cstdio>
#include <cstring>
#include <string>

#include "vekt/core/json.h"
#include "vekt/core/jsonwriter.h"

namespace json_tree {

inline uint64_t magnitude(int64_t v) { return v < 0 ? 0 - (uint64_t)v : (uint64_t)v; }

// A number as the document wrote it; a node without its text is written
// from its three fields (integer part, fraction digits and exponent).
inline void write_number(vekt::jsonscope_t* scope, vekt::strview_t key, const vekt::jsonnode_t* n) {
  vekt::json_write_key(scope, key);
  vekt::jsonwriter_t* w = scope->writer;
  if (n->document && n->source >= 0) {
    vekt::json_printf(w, "%.*s", (int)n->source_length, n->document->text.text + n->source);
    return;
  }
  int64_t integer = n->value.number.integer;
  int64_t fraction = n->value.number.fraction;
  vekt::json_printf(w, "%s%llu", integer < 0 || fraction < 0 ? "-" : "", (unsigned long long)magnitude(integer));
  if (fraction) vekt::json_printf(w, ".%llu", (unsigned long long)magnitude(fraction));
  if (n->exponent) vekt::json_printf(w, "e%lld", (long long)n->exponent);
}

inline void write_value(vekt::jsonwriter_t* w, vekt::jsonscope_t* scope, vekt::strview_t key,
                        const vekt::jsonnode_t* n, bool pretty) {
  using namespace vekt;
  switch (n->type) {
    case JSON_STRING: json_write_string(scope, key, n->value.string); break;
    case JSON_NUMBER: write_number(scope, key, n); break;
    case JSON_TRUE: json_write_bool(scope, key, true); break;
    case JSON_FALSE: json_write_bool(scope, key, false); break;
    case JSON_NULL: json_write_null(scope, key); break;
    case JSON_OBJECT:
    case JSON_ARRAY: {
      jsonscope_t inner;
      if (n->type == JSON_OBJECT)
        json_write_begin_object(w, scope, &inner, key, pretty);
      else
        json_write_begin_array(w, scope, &inner, key, pretty);
      for (const jsonnode_t* c = json_child(n); c; c = json_next(c))
        write_value(w, &inner, n->type == JSON_OBJECT ? c->key : strview_empty, c, pretty);
      json_write_end(&inner);
      break;
    }
  }
}

// Writes a parsed root (an array or an object) as a whole document.
inline void write_document(vekt::jsonwriter_t* w, const vekt::jsonnode_t* root, bool pretty) {
  using namespace vekt;
  jsonscope_t top;
  if (root->type == JSON_OBJECT)
    json_write_begin_object(w, nullptr, &top, strview_empty, pretty);
  else
    json_write_begin_array(w, nullptr, &top, strview_empty, pretty);
  for (const jsonnode_t* c = json_child(root); c; c = json_next(c))
    write_value(w, &top, root->type == JSON_OBJECT ? c->key : strview_empty, c, pretty);
  json_write_end(&top);
}

inline std::string text_of(vekt::strview_t v) { return std::string(v.text, v.length); }

// The text as the writer quotes it: what a tree written and read back holds
// for a text read from outside, whose ill-formed UTF-8 the writer replaced.
inline std::string quoted(vekt::strview_t v) {
  vekt::jsonwriter_t w;
  vekt::json_writer_init(&w);
  vekt::string_t out;
  vekt::string_init(&out);
  vekt::json_writer_open_string_nobom(&w, &out);
  vekt::json_write_quoted(&w, v);
  vekt::json_writer_close(&w);
  std::string text = text_of(out);
  vekt::string_free(&out);
  vekt::json_writer_free(&w);
  return text;
}

inline bool same_text(vekt::strview_t a, vekt::strview_t b) {
  return vekt::strview_equal(a, b) || quoted(a) == quoted(b);
}

// Empty when the trees are equal, else where they first differ. Texts are
// equal when they are, or when the writer makes the same of both.
inline std::string difference(const vekt::jsonnode_t* a, const vekt::jsonnode_t* b, const std::string& at = "$") {
  using namespace vekt;
  if (!a || !b) return a == b ? "" : at + ": one side missing";
  if (a->type != b->type) return at + ": type " + std::to_string(a->type) + " vs " + std::to_string(b->type);
  if (!same_text(a->key, b->key)) return at + ": key \"" + text_of(a->key) + "\" vs \"" + text_of(b->key) + "\"";
  switch (a->type) {
    case JSON_STRING:
      if (!same_text(a->value.string, b->value.string))
        return at + ": string \"" + text_of(a->value.string) + "\" vs \"" + text_of(b->value.string) + "\"";
      return "";
    case JSON_NUMBER: {
      if (a->value.number.integer != b->value.number.integer || a->value.number.fraction != b->value.number.fraction ||
          a->exponent != b->exponent)
        return at + ": number differs";
      // Both readings, the double bit for bit (so zero's sign counts).
      double x = json_number_to_double(a), y = json_number_to_double(b);
      if (std::memcmp(&x, &y, sizeof x) != 0 || json_number_to_int64(a) != json_number_to_int64(b))
        return at + ": number reads differently";
      return "";
    }
    case JSON_ARRAY:
    case JSON_OBJECT: {
      if (a->type == JSON_ARRAY && a->value.children.count != b->value.children.count) return at + ": count differs";
      const jsonnode_t* x = json_child(a);
      const jsonnode_t* y = json_child(b);
      for (int i = 0; x || y; ++i, x = json_next(x), y = json_next(y)) {
        std::string d = difference(x, y, at + "[" + std::to_string(i) + "]");
        if (!d.empty()) return d;
      }
      return "";
    }
    default: return "";
  }
}

}  // namespace json_tree
