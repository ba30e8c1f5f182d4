/*
 * Checks how vectors grow, insert, remove and compare, and how the hashtable picks buckets, tells
 * names apart and keeps its entries in order. Allocation failures are forced with heap_fail_next
 * and then looked for in the captured log. Vectors hold copies of their elements, while the table
 * holds pointers to the caller's records, so the records must stay in place until the table is
 * freed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "support/logcapture.h"
#include "vekt/core/hashtable.h"
#include "vekt/core/heap.h"
#include "vekt/core/log.h"
#include "vekt/core/vector.h"

using namespace vekt;

namespace {

// Captures whole log text while the fixture lives.
using LogCapture = vekt_test::ScopedLogCapture;

}  // namespace

TEST(Vector, GrowsTwiceCapacityPlusTwo) {
  vector_t<uint32_t> v;
  ASSERT_TRUE(vector_init_u32(&v, 0, false));
  EXPECT_EQ(v.data, nullptr);
  // Push counts are running totals. Capacity goes 0, 2, 6, 14, 30, 62: the third push finds 2 full
  // and makes 2 * 2 + 2 = 6, the fifteenth finds 14 full and makes 30.
  struct Case {
    uint32_t pushes;
    uint64_t capacity;
  } cases[] = {{1, 2}, {2, 2}, {3, 6}, {6, 6}, {7, 14}, {15, 30}, {31, 62}};
  uint32_t pushed = 0;
  for (const Case& c : cases) {
    while (pushed < c.pushes) ASSERT_TRUE(vector_push_u32(&v, pushed++));
    EXPECT_EQ(v.capacity, c.capacity) << "after " << c.pushes << " pushes";
  }
  for (uint32_t i = 0; i < pushed; ++i) ASSERT_EQ(v.data[i], i);
  vector_free(&v);
  EXPECT_EQ(v.data, nullptr);
  EXPECT_EQ(v.count, 0u);
  EXPECT_EQ(v.capacity, 0u);
}

TEST(Vector, ReserveEqualCapacityMakesNewBlockAndKeepsElements) {
  vector_t<uint64_t> v;
  ASSERT_TRUE(vector_init_u64(&v, 4, false));
  for (uint64_t i = 0; i < 3; ++i) vector_push_u64(&v, i * 10);
  uint64_t* before = v.data;
  ASSERT_TRUE(vector_reserve_u64(&v, 4));
  // The old block still holds the elements while the new one is filled, so the addresses differ.
  // Pointers into the data therefore go stale even when the capacity asked for is the present one.
  EXPECT_NE(v.data, before);
  EXPECT_EQ(v.capacity, 4u);
  EXPECT_EQ(v.data[2], 20u);
  uint64_t* same = v.data;
  ASSERT_TRUE(vector_reserve_u64(&v, 2));  // below: nothing happens
  EXPECT_EQ(v.data, same);
  vector_free(&v);
}

TEST(Vector, FailedGrowthLeavesVectorAsItWasAndLogs) {
  LogCapture log;
  vector_t<uint32_t> v;
  vector_init_u32(&v, 2, false);
  vector_push_u32(&v, 1);
  vector_push_u32(&v, 2);
  uint32_t* data = v.data;
  heap_fail_next(1);
  EXPECT_FALSE(vector_push_u32(&v, 3));
  // Armed again, because the push above used up the first failure.
  heap_fail_next(1);
  EXPECT_FALSE(vector_insert_u32(&v, 3, 0));
  EXPECT_EQ(v.data, data);
  EXPECT_EQ(v.count, 2u);
  EXPECT_EQ(v.capacity, 2u);
  // Growing from 2 asks for 2 * 2 + 2 = 6 elements of 4 bytes, hence 24.
  EXPECT_NE(log.text.find("FATAL ERROR failed to allocate 24 bytes"), std::string::npos) << log.text;
  vector_free(&v);
}

TEST(Vector, InsertMovesUpAndAppendsAtCount) {
  vector_t<uint16_t> v;
  vector_init_u16(&v, 0, false);
  // The value comes before the index. The contents go 5, then 5 7, then 5 6 7, then 4 5 6 7.
  vector_insert_u16(&v, 5, 0);
  vector_insert_u16(&v, 7, 1);  // index == count appends
  vector_insert_u16(&v, 6, 1);
  vector_insert_u16(&v, 4, 0);
  ASSERT_EQ(v.count, 4u);
  EXPECT_EQ((std::vector<uint16_t>(v.data, v.data + 4)), (std::vector<uint16_t>{4, 5, 6, 7}));
  vector_free(&v);
}

TEST(Vector, RemovePtrAndComparisons) {
  int p, q, r;
  vector_t<int*> v;
  // Pointers are 8 bytes wide, so the u64 functions serve for them.
  vector_init_u64(&v, 0, false);
  for (int* e : {&p, &q, &p, &r}) vector_push_u64(&v, e);
  // Both copies of &p go, and the rest keep their order.
  vector_remove_ptr(&v, &p);
  ASSERT_EQ(v.count, 2u);
  EXPECT_EQ(v.data[0], &q);
  EXPECT_EQ(v.data[1], &r);
  vector_free(&v);

  vector_t<uint64_t> a, b, e1, e2;
  vector_init_u64(&a, 0, false);
  vector_init_u64(&b, 0, false);
  vector_init_u64(&e1, 0, false);
  vector_init_u64(&e2, 0, false);
  vector_push_u64(&a, 1);
  // This value and b's second one differ only above bit 31, so a comparison of the low halves
  // would call the vectors equal.
  vector_push_u64(&a, 0x100000000ull);
  vector_push_u64(&b, 1);
  vector_push_u64(&b, 0x200000000ull);
  EXPECT_TRUE(vector_differs_64(&a, &b));
  EXPECT_FALSE(vector_differs_64(&a, &a));
  EXPECT_FALSE(vector_differs_64(&e1, &e2));
  vector_t<strview_t> s1, s2;
  vector_init_x16(&s1, 0, false);
  vector_init_x16(&s2, 0, false);
  EXPECT_TRUE(vector_equal_string(&s1, &s2));
  vector_push_x16(&s1, strview_make("abc"));
  // The same text at another address: equality must come from the characters, not from the
  // pointers.
  std::string copy = "abc";
  vector_push_x16(&s2, strview_make(copy.c_str()));
  EXPECT_TRUE(vector_equal_string(&s1, &s2));
  for (auto* x : {&a, &b, &e1, &e2}) vector_free(x);
  vector_free(&s1);
  vector_free(&s2);
}

namespace {
// A record that begins with its name, as the parameter scope's do. The name
// pointers are made up and never read, so two of them can share low bits.
struct Named {
  stringid_t name;
  int value;
};
Named make_named(uintptr_t address, int value) {
  Named n;
  n.name.text = reinterpret_cast<const char*>(address);
  n.name.length = 1;
  n.value = value;
  return n;
}
}  // namespace

TEST(Hashtable, NamesSharingLow32BitsAreDistinctEntries) {
  hashtable_t t;
  ASSERT_TRUE(hashtable_init_ptr(&t, 100));
  Named a = make_named(0x100000040ull, 1);
  Named b = make_named(0x200000040ull, 2);  // same low 32 bits, another name
  Named c = make_named(0x100000080ull, 3);
  ASSERT_TRUE(hashtable_insert_named(&t, &a));
  EXPECT_TRUE(hashtable_insert_named(&t, &b)) << "a distinct name must not be refused";
  ASSERT_TRUE(hashtable_insert_named(&t, &c));
  EXPECT_FALSE(hashtable_insert_named(&t, &a)) << "the same name is refused";
  EXPECT_EQ(t.entries, 3u);
  EXPECT_EQ(hashtable_find_named(&t, a.name), &a);
  EXPECT_EQ(hashtable_find_named(&t, b.name), &b);
  EXPECT_EQ(hashtable_find_named(&t, c.name), &c);
  // A third address with the same low 32 bits finds nothing, so the lookup must compare the whole
  // pointer and not just the key.
  EXPECT_EQ(hashtable_find_named(&t, make_named(0x300000040ull, 0).name), nullptr);
  hashtable_free(&t);
}

// The bucket is the key shifted right by two, widened with its sign, modulo the bucket count: 16
// gives 4, and 400 gives 100 % 100 = 0. An unsigned 32-bit shift of -4 would give 1073741823 and
// bucket 23 instead of 15.
TEST(Hashtable, BucketOfKeyKeepsSign) {
  struct Case {
    int32_t key;
    uint64_t buckets;
    uint64_t bucket;
  } cases[] = {
      {-4, 100, (uint64_t)UINT64_MAX % 100},  // -4 >> 2 = -1 widens to 2^64 - 1
      {16, 100, 4},
      {0x7FFFFFFC, 1, 0},
      {400, 100, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(hashtable_bucket_of(c.key, c.buckets), c.bucket) << c.key;
  EXPECT_EQ(hashtable_bucket_of(-4, 100), 15u);
}

TEST(Hashtable, SingleBucketKeepsOneSortedArrayAndGrows) {
  hashtable_t t;
  ASSERT_TRUE(hashtable_init_ptr(&t, 1));
  std::vector<Named> records;
  // The multiplier scatters the addresses: the factors of 16 start 0, 62, 27, 89. 97 is prime, so
  // the 20 names are distinct. The vector is filled before the first insertion, since growing it
  // later would move records the table points to.
  for (int i = 0; i < 20; ++i) records.push_back(make_named(0x1000 + (uintptr_t)((i * 7919) % 97) * 16, i));
  int inserted = 0;
  for (Named& n : records) inserted += hashtable_insert_named(&t, &n) ? 1 : 0;
  EXPECT_EQ(t.entries, (uint64_t)inserted);
  std::vector<int32_t> keys;
  hashtable_for_each_ptr(
      &t, [](void* e, void* u) {
        // The callback is given the address of the table's slot, and the slot holds a Named
        // pointer, hence the double indirection.
        static_cast<std::vector<int32_t>*>(u)->push_back(hashtable_key_of((*static_cast<Named**>(e))->name.text));
      },
      &keys);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  EXPECT_EQ(keys.size(), (size_t)inserted);
  hashtable_free(&t);
  EXPECT_EQ(t.buckets.count, 0u);
}

TEST(Hashtable, ElfHashMatchesReference) {
  // Reference values of the classic ELF hash.
  EXPECT_EQ(hashtable_elf_hash(""), 0u);
  EXPECT_EQ(hashtable_elf_hash("a"), 0x61u);
  // Each step shifts the hash by four bits and adds the next byte: 0x61 * 16 + 0x62 = 0x672.
  EXPECT_EQ(hashtable_elf_hash("ab"), 0x672u);
  EXPECT_EQ(hashtable_elf_hash("abcdefghijkl"), 0x0AA67BACu);  // folds the high nibble
  // 0xC3 counts as -61, which sets the high bits at once and folds to 0x0FFFFF33. The second byte,
  // -87, then leads to 0x0FFFF229. Unsigned bytes would give 0xCD9.
  EXPECT_EQ(hashtable_elf_hash("\xC3\xA9"), 0x0FFFF229u);      // bytes are signed
}
