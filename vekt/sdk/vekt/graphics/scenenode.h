#pragma once
// The scene tree a display builds its views from: nodes with a local
// transform, a shape and three callbacks. Once a frame the owner updates
// the tree from the root (world matrices go down, bounds come up) and then
// renders it; a subtree whose bounds do not reach into the current target
// is skipped whole. Children are held by pointer: the tree owns no node.
// GUI thread only.

#include <cstdint>

#include "vekt/core/stringid.h"
#include "vekt/core/vector.h"
#include "vekt/graphics/shape.h"

namespace vekt {

class GraphicsDevice;
struct scenenode_t;

using scenenode_update_fn = void (*)(scenenode_t* node, float time);
using scenenode_render_fn = void (*)(scenenode_t* node, GraphicsDevice* device);
using scenenode_visibility_fn = bool (*)(scenenode_t* node, GraphicsDevice* device);
using scenenode_walk_fn = void (*)(scenenode_t* node, void* user);

struct scenenode_t {
  bool enabled = true;         // disabled nodes are neither updated (as children), rendered nor walked into
  bool visible = true;         // the visibility callback's result in the last render
  bool position_only = false;  // the world matrix keeps only the translation of parent world x local
  stringid_t name;
  float local[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};  // column-major, as GL takes it
  float world[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};  // computed by update
  rect_t local_bounds;  // set by the owner
  rect_t world_bounds;  // computed by update; holds the enabled children's
  shape_t shape;        // drawn by the default render
  scenenode_t* parent = nullptr;
  scenenode_update_fn update = nullptr;  // none does nothing
  scenenode_render_fn render = nullptr;  // set by init to the default render
  scenenode_visibility_fn visibility = nullptr;  // set by init to scenenode_in_view
  vector_t<scenenode_t*> children;
};

// The defaults above, with room for four children; when that room cannot
// be had the failure is logged and the list starts empty.
void scenenode_init(scenenode_t* node);
// Moves the child to the end of the parent's children; nothing when it is
// already the parent's. When the list cannot grow the child is left with
// no parent (logged) and false is returned.
bool scenenode_add_child(scenenode_t* parent, scenenode_t* child);
// Removes every occurrence of the child, keeping the order of the others,
// and clears the child's parent.
void scenenode_remove_child(scenenode_t* parent, scenenode_t* child);
// Removes the node from its parent, clears the parent of each of its
// children (they are left as they are otherwise), releases its name and
// frees its list. Owners release children before their parent.
void scenenode_release(scenenode_t* node);
// Update callback; world = parent x local (only its translation with
// position_only); world bounds from the local bounds, then each enabled
// child is updated and its non-empty bounds widen these.
void scenenode_update(scenenode_t* node, const float* parent_matrix, float time);
// Nothing for a disabled node; otherwise stores the visibility result and,
// when visible, calls the render callback and renders the children.
void scenenode_render(scenenode_t* node, GraphicsDevice* device);
// The node (even when disabled), then every enabled child's subtree in order.
void scenenode_walk(scenenode_t* node, scenenode_walk_fn fn, void* user);
// The default visibility: the world bounds overlap the current target
// (0, 0, width, height) with positive area.
bool scenenode_in_view(scenenode_t* node, GraphicsDevice* device);
// The default render: the shape with the world matrix, when it draws anything.
void scenenode_draw_shape(scenenode_t* node, GraphicsDevice* device);

// A 64-bit FNV-1a digest, for views that draw only when what they show
// changed: `seed` is the digest so far (FNV_SEED to start).
static constexpr uint64_t FNV_SEED = 14695981039346656037ull;
uint64_t fnv_hash(uint64_t seed, const void* data, uint64_t size);
// What the tree draws as it stands after an update, as a digest: every
// walked node's enabled flag, world matrix and bounds, and its shape (the
// text's bytes, and the id and version of each texture it draws, so new
// pixels in the same texture count). Two equal digests draw the same.
uint64_t scenenode_signature(scenenode_t* node, uint64_t seed);

}  // namespace vekt
