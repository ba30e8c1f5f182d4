// Finding values in a parsed JSON document: its root, children in order,
// members by key, elements by index.

#include "vekt/core/json.h"

#include <cfloat>

#include "vekt/core/base64.h"

namespace vekt {

namespace {

// The range check also turns the -1 that ends a sibling chain or marks an empty container into
// null. The node must have its document set.
const jsonnode_t* node_of(const jsonnode_t* node, int32_t index) {
  if (index < 0 || (uint64_t)index >= node->document->nodes.count) return nullptr;
  return &node->document->nodes.data[index];
}

const jsonnode_t* child_at(const jsonnode_t* array, int32_t index) {
  if (!array || array->type != JSON_ARRAY || index < 0) return nullptr;
  const jsonnode_t* child = json_child(array);
  // Elements are linked, not contiguous, so reaching index n takes n steps. Walk a long array with
  // json_child and json_next instead of asking for each index. An index past the end runs out of
  // siblings and gives null.
  for (int32_t i = 0; child && i < index; ++i) child = json_next(child);
  return child;
}

}  // namespace

const jsonnode_t* json_root(const json_t* doc) {
  // An initialised document has root 0 and no nodes: there is no root yet.
  if (!doc || doc->root < 0 || (uint64_t)doc->root >= doc->nodes.count) return nullptr;
  return &doc->nodes.data[doc->root];
}

const jsonnode_t* json_root_object(const json_t* doc) {
  const jsonnode_t* root = json_root(doc);
  return root && root->type == JSON_OBJECT ? root : nullptr;
}

const jsonnode_t* json_child(const jsonnode_t* node) {
  // The type is tested before the union is read: in a number the same bytes hold its integer,
  // which would be taken for a child index.
  if (!node || (node->type != JSON_OBJECT && node->type != JSON_ARRAY)) return nullptr;
  return node_of(node, node->value.children.first);
}

const jsonnode_t* json_next(const jsonnode_t* node) { return node ? node_of(node, node->next) : nullptr; }

bool json_source_span(const jsonnode_t* node, uint64_t* offset, uint64_t* length) {
  // Both parts are widened before the addition, so a start of 2147483000 and a length of 1000 give
  // 2147484000 instead of overflowing 32 bits. The outputs are left untouched when the result is
  // false.
  if (!node || !node->document || node->source < 0 ||
      (uint64_t)node->source + (uint64_t)node->source_length > node->document->text.length)
    return false;
  *offset = (uint64_t)node->source;
  *length = (uint64_t)node->source_length;
  return true;
}

const jsonnode_t* json_get_member(const jsonnode_t* object, strview_t key) {
  if (!object || object->type != JSON_OBJECT) return nullptr;
  // This is a linear scan, so each lookup costs time in proportion to the members before the
  // match.
  for (const jsonnode_t* child = json_child(object); child; child = json_next(child))
    if (strview_equal(child->key, key)) return child;
  return nullptr;
}

// A member whose value is the literal null counts as present.
bool json_has_member(const jsonnode_t* object, strview_t key) { return json_get_member(object, key) != nullptr; }

const jsonnode_t* json_get_object(const jsonnode_t* object, strview_t key) {
  const jsonnode_t* m = json_get_member(object, key);
  return m && m->type == JSON_OBJECT ? m : nullptr;
}

const jsonnode_t* json_get_array(const jsonnode_t* object, strview_t key) {
  const jsonnode_t* m = json_get_member(object, key);
  return m && m->type == JSON_ARRAY ? m : nullptr;
}

void json_get_string(strview_t* out, const jsonnode_t* object, strview_t key) {
  const jsonnode_t* m = json_get_member(object, key);
  *out = m && m->type == JSON_STRING ? m->value.string : strview_empty;
}

int64_t json_get_int(const jsonnode_t* object, strview_t key) {
  const jsonnode_t* m = json_get_member(object, key);
  // A stored 0 and a missing member look the same here; json_has_member tells them apart.
  return m && m->type == JSON_NUMBER ? json_number_to_int64(m) : 0;
}

float json_get_float(const jsonnode_t* object, strview_t key) {
  const jsonnode_t* m = json_get_member(object, key);
  if (!m || m->type != JSON_NUMBER) return 0.0f;
  double d = json_number_to_double(m);
  // Narrowing a double beyond the float range is undefined.
  if (d > FLT_MAX) return FLT_MAX;
  // The negative side is clamped likewise: -1e39 gives -FLT_MAX.
  if (d < -FLT_MAX) return -FLT_MAX;
  return (float)d;
}

bool json_get_bool(const jsonnode_t* object, strview_t key) {
  const jsonnode_t* m = json_get_member(object, key);
  // There is no conversion from other types: the number 1 and the string "true" both give false.
  return m && m->type == JSON_TRUE;
}

void json_get_base64(const jsonnode_t* object, strview_t key, buffer_t* out) {
  // The fields are overwritten without releasing anything, so a block that `out` still owns must
  // be freed by the caller first.
  out->data = nullptr;
  out->length = 0;
  const jsonnode_t* m = json_get_member(object, key);
  if (m && m->type == JSON_STRING && m->value.string.length) base64_decode(out, m->value.string);
}

const jsonnode_t* json_get_object_at(const jsonnode_t* array, int32_t index) {
  // The index counts elements of every type: in [1, {}] the object is at index 1, and index 0
  // gives null.
  const jsonnode_t* child = child_at(array, index);
  return child && child->type == JSON_OBJECT ? child : nullptr;
}

void json_get_string_at(strview_t* out, const jsonnode_t* array, int32_t index) {
  const jsonnode_t* child = child_at(array, index);
  *out = child && child->type == JSON_STRING ? child->value.string : strview_empty;
}

}  // namespace vekt
