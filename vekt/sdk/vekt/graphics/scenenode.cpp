/*
 * Updates, culls, draws and fingerprints a tree of nodes linked by plain pointers. An update
 * multiplies matrices on the way down and gathers bounds on the way back, so a parent's box is
 * complete once its children have been updated. Rendering uses those boxes to skip subtrees and
 * those matrices to place shapes, so it has to follow an update. The digest reads the same
 * computed state through the walk, and is as old as the last update.
 */
#include "vekt/graphics/scenenode.h"

#include <cstring>

#include "vekt/core/log.h"
#include "vekt/core/matrix.h"
#include "vekt/graphics/graphicsdevice.h"
#include "vekt/graphics/texturegrid.h"

namespace vekt {

namespace {

// Written as a negated test so that a box with a NaN edge counts as empty too.
bool empty(const rect_t& r) { return !(r.x1 > r.x0 && r.y1 > r.y0); }

// Expects a non-empty `by`: an empty box would still pull the edges out to wherever it lies.
void widen(rect_t* r, const rect_t& by) {
  if (by.x0 < r->x0) r->x0 = by.x0;
  if (by.y0 < r->y0) r->y0 = by.y0;
  if (by.x1 > r->x1) r->x1 = by.x1;
  if (by.y1 > r->y1) r->y1 = by.y1;
}

// Digests the value's bytes, so T must have no padding, and a pointer counts by its address, not
// by what it points to.
template <typename T>
uint64_t hash_value(uint64_t h, const T& value) {
  return fnv_hash(h, &value, sizeof value);
}

uint64_t hash_texture(uint64_t h, const Texture* texture) {
  if (!texture) return hash_value(h, (int32_t)0);
  h = hash_value(h, texture->header.id);
  return hash_value(h, texture->header.version.load(std::memory_order_acquire));
}

void hash_node(scenenode_t* node, void* user) {
  uint64_t h = *static_cast<uint64_t*>(user);
  h = hash_value(h, node->enabled);
  h = fnv_hash(h, node->world, sizeof node->world);
  h = hash_value(h, node->world_bounds);
  const shape_t& s = node->shape;
  h = hash_value(h, s.primitives);
  // Without primitives the default render draws nothing, so the other shape fields may change
  // without moving the digest.
  if (s.primitives) {
    h = hash_value(h, s.anchor);
    h = hash_value(h, s.rows);
    h = hash_value(h, s.columns);
    h = hash_value(h, s.width);
    h = hash_value(h, s.height);
    h = hash_value(h, s.border_width);
    h = fnv_hash(h, s.colours, sizeof s.colours);
    h = hash_texture(h, s.texture);
    h = hash_value(h, s.grid);
    if (s.grid)
      for (uint64_t i = 0; i < s.grid->tiles.count; ++i) h = hash_texture(h, s.grid->tiles.data[i].texture);
    h = hash_value(h, s.font);
    h = hash_value(h, s.text.length);
    if (s.text.length) h = fnv_hash(h, s.text.text, s.text.length);
    h = hash_value(h, s.text_padding);
    h = hash_value(h, s.line_spacing);
    h = hash_value(h, s.plain_program);
    h = hash_value(h, s.textured_program);
  }
  *static_cast<uint64_t*>(user) = h;
}

}  // namespace

// The result can seed the next call: hashing two blocks in turn equals hashing them joined, and a
// size of 0 returns the seed. The product wraps modulo 2^64.
uint64_t fnv_hash(uint64_t seed, const void* data, uint64_t size) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  uint64_t h = seed;
  for (uint64_t i = 0; i < size; ++i) {
    h ^= bytes[i];
    h *= 1099511628211ull;
  }
  return h;
}

uint64_t scenenode_signature(scenenode_t* node, uint64_t seed) {
  uint64_t h = seed;
  scenenode_walk(node, hash_node, &h);
  return h;
}

void scenenode_init(scenenode_t* node) {
  *node = scenenode_t{};
  shape_init(&node->shape);
  node->render = scenenode_draw_shape;
  node->visibility = scenenode_in_view;
  detail::vector_init(&node->children, 4, false, VEKT_HEAP_TAG);
}

bool scenenode_add_child(scenenode_t* parent, scenenode_t* child) {
  if (child->parent == parent) return true;
  // Leaving the old list first keeps the child from being updated and drawn through two parents.
  if (child->parent) scenenode_remove_child(child->parent, child);
  // Parent set only once listed: a child the list could not take must not
  // point at a parent that will never update, render or release it.
  if (!detail::vector_push(&parent->children, child, VEKT_HEAP_TAG)) return false;
  child->parent = parent;
  return true;
}

void scenenode_remove_child(scenenode_t* parent, scenenode_t* child) {
  uint64_t kept = 0;
  // Compacts in place: `kept` cannot pass `i`, so no unread entry is overwritten. Removing x from
  // [a, x, b, x] leaves [a, b] and a count of 2.
  for (uint64_t i = 0; i < parent->children.count; ++i)
    if (parent->children.data[i] != child) parent->children.data[kept++] = parent->children.data[i];
  parent->children.count = kept;
  if (child->parent == parent) child->parent = nullptr;
}

void scenenode_release(scenenode_t* node) {
  if (node->parent) scenenode_remove_child(node->parent, node);
  // Children released later must not reach back into this node's memory.
  for (uint64_t i = 0; i < node->children.count; ++i)
    if (node->children.data[i]->parent == node) node->children.data[i]->parent = nullptr;
  stringid_clear(&node->name);
  vector_free(&node->children);
}

void scenenode_update(scenenode_t* node, const float* parent_matrix, float time) {
  // Runs before the matrices are read, so a change the callback makes to `local` or `local_bounds`
  // counts in this same pass.
  if (node->update) node->update(node, time);
  matrix_t local, parent, combined;
  std::memcpy(local.m, node->local, sizeof local.m);
  std::memcpy(parent.m, parent_matrix, sizeof parent.m);
  // Row-order product of column-major arrays: the parent applies after the local.
  matrix_multiply(&combined, &local, &parent);
  // Elements 12 to 14 are the translation column. Under a parent that scales by 2, a local offset
  // of 10 gives a world offset of 20 with no scale left, and the children inherit that unscaled
  // matrix.
  if (node->position_only) {
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::memcpy(node->world, identity, sizeof identity);
    node->world[12] = combined.m[12];
    node->world[13] = combined.m[13];
    node->world[14] = combined.m[14];
  } else {
    std::memcpy(node->world, combined.m, sizeof node->world);
  }
  // Starts the box afresh on each update, so it shrinks again when a child is disabled or removed.
  rect_transform(&node->world_bounds, &node->local_bounds, node->world);
  for (uint64_t i = 0; i < node->children.count; ++i) {
    scenenode_t* child = node->children.data[i];
    if (!child->enabled) continue;
    scenenode_update(child, node->world, time);
    if (!empty(child->world_bounds)) widen(&node->world_bounds, child->world_bounds);
  }
}

void scenenode_render(scenenode_t* node, GraphicsDevice* device) {
  if (!node->enabled) return;
  node->visible = node->visibility ? node->visibility(node, device) : true;
  if (!node->visible) return;
  // The node draws before its children, so they appear on top of it, later ones over earlier ones.
  if (node->render) node->render(node, device);
  for (uint64_t i = 0; i < node->children.count; ++i) scenenode_render(node->children.data[i], device);
}

void scenenode_walk(scenenode_t* node, scenenode_walk_fn fn, void* user) {
  fn(node, user);
  for (uint64_t i = 0; i < node->children.count; ++i) {
    scenenode_t* child = node->children.data[i];
    if (child->enabled) scenenode_walk(child, fn, user);
  }
}

bool scenenode_in_view(scenenode_t* node, GraphicsDevice* device) {
  return rect_in_view(&node->world_bounds, (float)device->targetWidth, (float)device->targetHeight);
}

void scenenode_draw_shape(scenenode_t* node, GraphicsDevice* device) {
  if (node->shape.primitives) shape_draw(device, &node->shape, node->world);
}

}  // namespace vekt
