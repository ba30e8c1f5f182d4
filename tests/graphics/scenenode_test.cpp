// Scene nodes: world matrices and bounds, hierarchical culling, the walk,
// and parents that never dangle.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graphics/drawing_fixture.h"
#include "vekt/core/heap.h"
#include "vekt/graphics/scenenode.h"

using namespace vekt;
using namespace graphics_test;

namespace {

const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Sets the translation, which sits in elements 12 and 13 of the column-major matrix. It replaces
// the earlier value rather than adding to it, and takes effect at the next scenenode_update.
void translate(scenenode_t* n, float x, float y) {
  n->local[12] = x;
  n->local[13] = y;
}

void expect_rect(const rect_t& r, float x0, float y0, float x1, float y1) {
  EXPECT_FLOAT_EQ(r.x0, x0);
  EXPECT_FLOAT_EQ(r.y0, y0);
  EXPECT_FLOAT_EQ(r.x1, x1);
  EXPECT_FLOAT_EQ(r.y1, y1);
}

// Nodes that record their name when rendered.
std::vector<std::string>* g_rendered = nullptr;
// A render callback is a plain function pointer and cannot carry the fixture, so the list is
// reached through a global. That global must be set before any node is rendered.
void record_render(scenenode_t* n, GraphicsDevice*) { g_rendered->push_back(n->name.text); }

class SceneTest : public DrawingTest {
 protected:
  void SetUp() override {
    DrawingTest::SetUp();
    // Points the callbacks at this test's own list, which starts empty because GoogleTest makes a
    // new fixture object for each test.
    g_rendered = &rendered;
  }
  void TearDown() override {
    // The list goes away with the fixture, so the global must not keep pointing at it.
    g_rendered = nullptr;
    DrawingTest::TearDown();
  }
  // The recorder takes the place of the default render, so nodes set up here draw nothing in GL.
  // The fields are filled in after scenenode_init, which gives the node its starting state.
  void init(scenenode_t* n, const char* name, rect_t bounds) {
    scenenode_init(n);
    stringid_create(&n->name, strview_make(name));
    n->local_bounds = bounds;
    n->render = record_render;
  }
  std::vector<std::string> rendered;
};

}  // namespace

TEST_F(SceneTest, WorldBoundsFollowTheParentAndTakeInEnabledChildren) {
  scenenode_t root, cell, photo, hidden, empty;
  init(&root, "root", {});
  init(&cell, "cell", {0, 0, 100, 50});
  init(&photo, "photo", {5, 5, 15, 15});
  init(&hidden, "hidden", {-500, -500, 900, 900});
  init(&empty, "empty", {3, 3, 3, 30});  // no width
  translate(&root, 10, 20);
  translate(&photo, 200, 0);
  ASSERT_TRUE(scenenode_add_child(&root, &cell));
  ASSERT_TRUE(scenenode_add_child(&cell, &photo));
  ASSERT_TRUE(scenenode_add_child(&cell, &hidden));
  ASSERT_TRUE(scenenode_add_child(&cell, &empty));
  // Its rectangle is far larger than the others, so if a disabled child were counted the cell's
  // bounds would show it at once.
  hidden.enabled = false;
  scenenode_update(&root, kIdentity, 0);
  // Translations add up along the parents: x is 5 + 10 + 200 = 215 and y is 5 + 20 = 25.
  expect_rect(photo.world_bounds, 215, 25, 225, 35);
  // The cell's own (10, 20, 110, 70) widened by the photo; neither the
  // disabled child nor the empty one widens it.
  expect_rect(cell.world_bounds, 10, 20, 225, 70);
  // The root's own empty rectangle is (10, 20) to (10, 20).
  expect_rect(root.world_bounds, 10, 20, 225, 70);
  EXPECT_FLOAT_EQ(photo.world[12], 210);

  scenenode_release(&empty);
  scenenode_release(&hidden);
  scenenode_release(&photo);
  scenenode_release(&cell);
  scenenode_release(&root);
}

// A parent's own rectangle takes part in the union even when empty: here it is the point (0, 0),
// so the result starts at 0 and not at the child's 5. An empty child, by contrast, widens nothing.
TEST_F(SceneTest, EmptyParentBoundsUniteWithTheChildsAtTheOrigin) {
  scenenode_t parent, child;
  init(&parent, "parent", {});
  init(&child, "child", {5, 5, 15, 15});
  scenenode_add_child(&parent, &child);
  scenenode_update(&parent, kIdentity, 0);
  expect_rect(parent.world_bounds, 0, 0, 15, 15);
  scenenode_release(&child);
  scenenode_release(&parent);
}

TEST_F(SceneTest, PositionOnlyNodesKeepTheTranslationAlone) {
  scenenode_t parent, label;
  init(&parent, "parent", {});
  init(&label, "label", {0, 0, 10, 10});
  parent.local[0] = 3;  // scaled by 3, translated by (40, 50)
  parent.local[5] = 3;
  translate(&parent, 40, 50);
  translate(&label, 2, 1);
  label.position_only = true;
  scenenode_add_child(&parent, &label);
  scenenode_update(&parent, kIdentity, 0);
  // The parent's scale of 3 is dropped from the label's matrix but still moves the label: x is 40
  // + 3 x 2 = 46 and y is 50 + 3 x 1 = 53. The label keeps its own size of 10.
  EXPECT_FLOAT_EQ(label.world[0], 1);
  EXPECT_FLOAT_EQ(label.world[5], 1);
  EXPECT_FLOAT_EQ(label.world[12], 46);
  EXPECT_FLOAT_EQ(label.world[13], 53);
  expect_rect(label.world_bounds, 46, 53, 56, 63);
  label.position_only = false;
  scenenode_update(&parent, kIdentity, 0);
  // With the flag off the scale applies to the size too, so the 10 by 10 label becomes 30 by 30
  // from the same corner.
  expect_rect(label.world_bounds, 46, 53, 76, 83);
  scenenode_release(&label);
  scenenode_release(&parent);
}

TEST_F(SceneTest, UpdateCallbacksRunParentsFirstWithTheTime) {
  // The callback is a lambda without captures, as a function pointer requires, so it can reach
  // this list just because the list is static. It is cleared first in case the test is run again
  // in the same process.
  static std::vector<std::pair<std::string, float>> calls;
  calls.clear();
  scenenode_t a, b;
  init(&a, "a", {});
  init(&b, "b", {});
  auto update = [](scenenode_t* n, float time) { calls.emplace_back(n->name.text, time); };
  a.update = update;
  b.update = update;
  scenenode_add_child(&a, &b);
  scenenode_update(&a, kIdentity, 2.5f);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].first, "a");
  EXPECT_EQ(calls[1].first, "b");
  EXPECT_FLOAT_EQ(calls[1].second, 2.5f);
  scenenode_release(&b);
  scenenode_release(&a);
}

TEST_F(SceneTest, RenderSkipsWholeSubtreesOutOfView) {
  // Two camera cells with a photo each; the second cell lies left of the window.
  scenenode_t root, in_cell, in_photo, out_cell, out_photo, off;
  init(&root, "root", {0, 0, 640, 480});
  init(&in_cell, "in_cell", {0, 0, 100, 100});
  init(&in_photo, "in_photo", {10, 10, 90, 90});
  // World x runs from -300 to -200, wholly left of the window. The root's bounds widen to take
  // this cell in but still overlap the window, so the walk gets as far as testing the cell.
  init(&out_cell, "out_cell", {-300, 0, -200, 100});
  init(&out_photo, "out_photo", {-290, 10, -210, 90});
  init(&off, "off", {0, 0, 10, 10});
  scenenode_add_child(&root, &in_cell);
  scenenode_add_child(&in_cell, &in_photo);
  scenenode_add_child(&root, &out_cell);
  scenenode_add_child(&out_cell, &out_photo);
  scenenode_add_child(&root, &off);
  off.enabled = false;
  static int asked = 0;
  asked = 0;
  // Counts how often the photo is asked whether it is visible. It answers true, so whatever hides
  // the photo is the culling of its parent and not this callback.
  out_photo.visibility = [](scenenode_t*, GraphicsDevice*) {
    ++asked;
    return true;
  };
  // Rendering tests the world bounds, and those are worked out here, so an update has to come
  // first.
  scenenode_update(&root, kIdentity, 0);
  scenenode_render(&root, device);
  EXPECT_EQ(rendered, (std::vector<std::string>{"root", "in_cell", "in_photo"}));
  EXPECT_FALSE(out_cell.visible);
  EXPECT_EQ(asked, 0) << "one failed test skips the cell's subtree";
  EXPECT_TRUE(off.visible) << "disabled nodes are not tested";

  // Moved into view, the cell and its photo are drawn.
  translate(&out_cell, 400, 0);
  rendered.clear();
  // Moving the cell changed its local matrix alone. After this update the cell spans x 100 to 200
  // and the photo 110 to 190, both inside the window.
  scenenode_update(&root, kIdentity, 0);
  scenenode_render(&root, device);
  EXPECT_EQ(rendered, (std::vector<std::string>{"root", "in_cell", "in_photo", "out_cell", "out_photo"}));
  EXPECT_EQ(asked, 1);

  for (scenenode_t* n : {&off, &out_photo, &out_cell, &in_photo, &in_cell, &root}) scenenode_release(n);
}

// Both nodes are set up with scenenode_init itself, not with the fixture's init, so that they keep
// the default render.
TEST_F(SceneTest, DefaultRenderDrawsTheShapeWithTheWorldMatrix) {
  scenenode_t node, bare;
  scenenode_init(&node);
  scenenode_init(&bare);
  node.local_bounds = {0, 0, 50, 50};
  // Both nodes get the same rectangle inside the window, so being out of view cannot explain why
  // this one draws nothing; it differs in having no primitives.
  bare.local_bounds = {0, 0, 50, 50};
  node.shape.primitives = SHAPE_FILL;
  node.shape.width = node.shape.height = 50;
  translate(&node, 7, 9);
  scenenode_update(&node, kIdentity, 0);
  scenenode_update(&bare, kIdentity, 0);
  scenenode_render(&bare, device);
  EXPECT_TRUE(gl().draws.empty()) << "a shape without primitives draws nothing";
  scenenode_render(&node, device);
  ASSERT_EQ(gl().draws.size(), 1u);
  const float* mv = static_cast<const float*>(device->modelViewParameter->data);
  // The node's translation of 7 plus the 0.375 pixel offset that shape drawing adds to the matrix.
  EXPECT_FLOAT_EQ(mv[12], 7.375f);
  EXPECT_FLOAT_EQ(mv[13], 9.375f);
  scenenode_release(&bare);
  scenenode_release(&node);
}

TEST_F(SceneTest, WalkVisitsTheStartThenEnabledDescendantsInOrder) {
  scenenode_t a, b, c, d, e;
  init(&a, "a", {});
  init(&b, "b", {});
  init(&c, "c", {});
  init(&d, "d", {});
  init(&e, "e", {});
  scenenode_add_child(&a, &b);
  scenenode_add_child(&b, &c);
  scenenode_add_child(&a, &d);
  scenenode_add_child(&d, &e);
  // e stays enabled, yet the walk does not reach it, because a disabled node is passed over
  // together with its descendants.
  d.enabled = false;
  a.enabled = false;  // the start is visited all the same
  std::vector<std::string> seen;
  scenenode_walk(&a, [](scenenode_t* n, void* user) { static_cast<std::vector<std::string>*>(user)->push_back(n->name.text); },
                 &seen);
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "c"}));
  for (scenenode_t* n : {&e, &d, &c, &b, &a}) scenenode_release(n);
}

TEST_F(SceneTest, ChildrenMoveBetweenParentsAndNeverDangle) {
  scenenode_t p, q, child, other;
  init(&p, "p", {});
  init(&q, "q", {});
  init(&child, "child", {});
  init(&other, "other", {});
  ASSERT_TRUE(scenenode_add_child(&p, &child));
  ASSERT_TRUE(scenenode_add_child(&p, &other));
  ASSERT_TRUE(scenenode_add_child(&p, &child));  // already its parent: nothing moves
  ASSERT_EQ(p.children.count, 2u);
  EXPECT_EQ(p.children.data[0], &child);
  // Adding to a second parent also takes the child out of the first one's list, so a node is not
  // listed under two parents.
  ASSERT_TRUE(scenenode_add_child(&q, &child));
  EXPECT_EQ(child.parent, &q);
  ASSERT_EQ(p.children.count, 1u);
  EXPECT_EQ(p.children.data[0], &other);

  // Releasing a parent first leaves its child with no parent, not a dangling one.
  scenenode_release(&q);
  EXPECT_EQ(child.parent, nullptr);
  scenenode_release(&child);  // and the child's own release touches nothing of q
  scenenode_release(&other);
  // Each released node removes itself from its parent's list, so p, still alive, is left with no
  // pointers to released nodes.
  EXPECT_EQ(p.children.count, 0u);
  scenenode_release(&p);
}

TEST_F(SceneTest, AChildTheListCannotTakeKeepsNoParent) {
  scenenode_t parent, kids[5];
  init(&parent, "parent", {});
  for (scenenode_t& k : kids) init(&k, "kid", {});
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(scenenode_add_child(&parent, &kids[i]));
  heap_fail_next(1);  // the growth past the first four
  // The first four children fit without growing the list; the fifth needs more room, and that
  // allocation fails. The child must then keep no parent pointer, since a parent that does not
  // list it could not clear that pointer on its own release.
  EXPECT_FALSE(scenenode_add_child(&parent, &kids[4]));
  EXPECT_EQ(kids[4].parent, nullptr);
  EXPECT_EQ(parent.children.count, 4u);
  EXPECT_TRUE(log.contains("FATAL ERROR failed to allocate"));
  for (scenenode_t& k : kids) scenenode_release(&k);
  scenenode_release(&parent);
}

TEST_F(SceneTest, RemoveChildTakesEveryOccurrenceAndKeepsTheOrder) {
  scenenode_t parent, a, b;
  init(&parent, "parent", {});
  init(&a, "a", {});
  init(&b, "b", {});
  scenenode_add_child(&parent, &a);
  scenenode_add_child(&parent, &b);
  // Pushed straight into the list because scenenode_add_child does nothing for a child it already
  // has. The list is now a, b, a, and one removal must leave just b.
  detail::vector_push(&parent.children, &a);  // listed twice
  scenenode_remove_child(&parent, &a);
  ASSERT_EQ(parent.children.count, 1u);
  EXPECT_EQ(parent.children.data[0], &b);
  EXPECT_EQ(a.parent, nullptr);
  for (scenenode_t* n : {&a, &b, &parent}) scenenode_release(n);
}
