/*
 * Checks the named parameter blocks that a ParameterScope hands out by string id. Asking for a
 * name creates its block, and asking again returns the same parameter, grown where needed with its
 * contents kept. The cases also cover a failed allocation, a released scope and two names that
 * collide on their lookup key. The scope is released in TearDown, before the base fixture closes
 * the string ids its entries are named by.
 */
#include <sys/mman.h>

#include "graphics/graphics_fixture.h"
#include "vekt/core/heap.h"

using namespace vekt;

namespace graphics_test {
namespace {

class ScopeTest : public GraphicsTest {
 protected:
  void SetUp() override {
    GraphicsTest::SetUp();
    ASSERT_TRUE(scope.initialise());
  }
  void TearDown() override {
    scope.release();
    GraphicsTest::TearDown();
  }
  ParameterScope scope;
};

TEST_F(ScopeTest, SameNameIsOneParameterWhoseBlockOnlyGrows) {
  ScopeParameter* p = scope.get(strview_make("texture0"), 8, 8);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->version, 1);
  EXPECT_GT(p->id, 0);
  std::memset(p->data, 0xAB, 8);
  EXPECT_EQ(scope.get(strview_make("texture0"), 8, 8), p);
  // Size and alignment each keep the larger of old and asked: 8 bytes aligned to 8, asked for 16
  // aligned to 4, become 16 aligned to 8.
  EXPECT_EQ(scope.get(strview_make("texture0"), 16, 4), p);
  ASSERT_EQ(p->size, 16u);
  EXPECT_EQ(p->alignment, 8u);
  const uint8_t* bytes = static_cast<const uint8_t*>(p->data);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(bytes[i], 0xAB) << i;
  for (int i = 8; i < 16; ++i) EXPECT_EQ(bytes[i], 0) << i;
  EXPECT_EQ(scope.get(strview_make("texture0"), 4, 1)->size, 16u) << "never shrinks";
  EXPECT_EQ(scope.get(strview_make("texture0"), 4, 64)->alignment, 64u);
  // Raising the alignment may move the block, so the pointer is read afresh from p; the earlier
  // bytes pointer must not be used from here on.
  EXPECT_EQ((uintptr_t)p->data % 64, 0u);
  EXPECT_NE(scope.get(strview_make("texture1"), 8, 8), p);
  EXPECT_EQ(scope.get(strview_make(""), 8, 8), nullptr);
}

TEST_F(ScopeTest, FailedGrowthKeepsTheOldBlock) {
  ScopeParameter* p = scope.get(strview_make("Tethra_Timer"), 4, 4);
  void* block = p->data;
  heap_fail_next(1);
  // A failed growth returns the existing parameter, not null, so only its size tells a caller that
  // the 64 bytes are not there.
  EXPECT_EQ(scope.get(strview_make("Tethra_Timer"), 64, 4), p);
  EXPECT_EQ(p->data, block);
  EXPECT_EQ(p->size, 4u);
  EXPECT_TRUE(log.contains("FATAL ERROR failed to allocate 64 bytes"));
}

TEST_F(ScopeTest, ReleaseCountsTheEntries) {
  log_enable(LOG_LEVEL_VERBOSE, LOG_CAT_GENERAL, true);
  scope.get(strview_make("a"), 4, 4);
  scope.get(strview_make("b"), 4, 4);
  scope.release();
  EXPECT_TRUE(log.contains("scope contents: 2 entries"));
  EXPECT_EQ(scope.get(strview_make("a"), 4, 4), nullptr) << "a released scope hands out nothing";
}

// Two names whose text pointers share their low 32 bits (the key) are two
// parameters: the full pointer decides.
TEST_F(ScopeTest, NamesSharingTheirKeyStayApart) {
  const uintptr_t base = 0x7e1000000000ull;
  void* first = mmap((void*)base, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  // The pages lie 4 GiB apart, at 0x7e1000000000 and 0x7e1100000000, so equal offsets in them have
  // equal low 32 bits.
  void* second = mmap((void*)(base + (1ull << 32)), 4096, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  // A kernel that does not know the no-replace flag may take the address as a mere hint, so the
  // results are compared with the addresses asked for.
  if (first != (void*)base || second != (void*)(base + (1ull << 32))) GTEST_SKIP() << "addresses not available";
  // An id's count lies in the four bytes before its text.
  auto make = [](void* page, const char* text) {
    char* at = static_cast<char*>(page) + 64;
    int32_t count = 100;
    std::memcpy(at - 4, &count, 4);
    std::strcpy(at, text);
    stringid_t id;
    id.text = at;
    id.length = std::strlen(text);
    return id;
  };
  stringid_t a = make(first, "alpha"), b = make(second, "beta");
  ASSERT_EQ(hashtable_key_of(a.text), hashtable_key_of(b.text));
  ScopeParameter* pa = scope.get(a, 4, 4);
  ScopeParameter* pb = scope.get(b, 4, 4);
  ASSERT_TRUE(pa && pb);
  EXPECT_NE(pa, pb);
  EXPECT_EQ(scope.get(a, 4, 4), pa);
  EXPECT_EQ(scope.get(b, 4, 4), pb);
  // Released while the pages are still mapped, since the entries are named by text inside them;
  // TearDown's release then finds the scope already empty.
  scope.release();
  munmap(first, 4096);
  munmap(second, 4096);
}

}  // namespace
}  // namespace graphics_test
