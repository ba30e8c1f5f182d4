/*
 * Checks the reference-counted object header, the ids in its change counter, and the registry that
 * finds objects by name. The tests build a Preset around an object_t header and count calls to its
 * release function, so an early, missing or repeated release shows up as a wrong number. Name
 * references are measured against a baseline taken before the object exists. Registry tests use
 * either counted Presets, to follow ownership, or static headers with forced name pointers, to
 * follow lookup and order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "capture_fixture.h"
#include "vekt/core/heap.h"
#include "vekt/core/object.h"

using namespace vekt;

namespace {

class Object : public core_test::CoreTest {
 protected:
  // The caller owns the reference in the returned id and gives it back with stringid_release,
  // apart from the one an object holds on the same name.
  stringid_t id(const char* text) {
    stringid_t s;
    stringid_create(&s, strview_make(text));
    return s;
  }
};

// The header has to stay the first member: object_create returns an object_t pointer that is cast
// to Preset, and count_release casts it back.
struct Preset {
  object_t header;
  int* released;  // counts release-function calls
};

// Replaces the default release function, so it must itself call object_release_name, or the
// object's reference on its name would leak.
void count_release(object_t* object) {
  ++*reinterpret_cast<Preset*>(object)->released;
  object_release_name(object);
}

// Gives null when object_create fails; otherwise the caller holds the single reference. The
// counter pointer is set only after creation, so it must be in place before the last release.
Preset* make_preset(stringid_t name, int* released) {
  auto* p = reinterpret_cast<Preset*>(object_create(name, count_release, sizeof(Preset), alignof(Preset)));
  if (p) p->released = released;
  return p;
}

// A static header with a made-up name pointer: never counted, never freed,
// its name never read, so names can be forced onto one 32-bit key.
object_t fixed(uintptr_t name_address) {
  object_t o;
  o.count = -1;
  o.name.text = reinterpret_cast<const char*>(name_address);
  o.name.length = 1;
  return o;
}

}  // namespace

TEST_F(Object, LifecycleCountsNameAndReleasesOnce) {
  stringid_t name = id("preset one");
  int32_t base_refs = stringid_refcount(name);
  int released = 0;
  Preset* p = make_preset(name, &released);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->header.count, 1);
  EXPECT_EQ(p->header.index, -1);
  EXPECT_TRUE(stringid_equal(p->header.name, name));
  EXPECT_EQ(stringid_refcount(name), base_refs + 1) << "the object holds one reference";
  EXPECT_EQ(p->header.changes.changes, 1);
  EXPECT_GT(p->header.changes.instance, 0);

  object_retain(&p->header);
  object_release(&p->header);
  EXPECT_EQ(released, 0);
  // The count has gone 1, 2, 1 and now reaches 0, which runs count_release once and returns the
  // name's count to its baseline.
  object_release(&p->header);
  EXPECT_EQ(released, 1);
  EXPECT_EQ(stringid_refcount(name), base_refs);

  object_t still = fixed(0x1000);
  object_retain(&still);
  object_release(&still);
  EXPECT_EQ(still.count, -1) << "a static object is never counted";
  object_retain(nullptr);
  object_release(nullptr);
  stringid_release(&name);
}

TEST_F(Object, InitOnFreshMemoryReleasesNothing) {
  stringid_t held = id("held elsewhere");
  stringid_t name = id("new name");
  int32_t held_refs = stringid_refcount(held);
  // Memory that happens to look like a header naming `held`.
  alignas(object_t) unsigned char raw[sizeof(object_t)];
  std::memset(raw, 0x5a, sizeof raw);
  // With a live id in the name field, an init that released the old name would lower the count of
  // held, and the check below would see it.
  std::memcpy(raw + offsetof(object_t, name), &held, sizeof held);
  object_t* o = reinterpret_cast<object_t*>(raw);
  object_init(o, name, nullptr);
  EXPECT_EQ(stringid_refcount(held), held_refs) << "object_init must not release a name it never held";
  EXPECT_FALSE(log.contains("released too many times"));
  // A null release function passed to object_init is replaced by object_release_name.
  EXPECT_EQ(o->release, object_release_name);
  object_release_name(o);
  EXPECT_EQ(o->name.length, 0u);
  stringid_release(&held);
  stringid_release(&name);
}

TEST_F(Object, CreateFailureGivesNull) {
  heap_fail_next(1);
  EXPECT_EQ(object_create(stringid_t{}, nullptr, 64, 16), nullptr);
  heap_fail_next(0);
  EXPECT_TRUE(log.contains("FATAL ERROR failed to allocate 64 bytes"));
}

TEST(InstanceIds, StressUniqueAcrossThreads) {
  const int threads = 8, each = 5000;
  std::vector<std::vector<int32_t>> got(threads);
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      // Each thread appends only to its own vector, and the outer vector is never resized, so no
      // lock is needed.
      for (int i = 0; i < each; ++i) got[t].push_back(instance_id_next());
    });
  for (auto& th : pool) th.join();
  std::set<int32_t> all;
  for (auto& g : got) {
    EXPECT_TRUE(std::is_sorted(g.begin(), g.end())) << "ids grow on every thread";
    all.insert(g.begin(), g.end());
  }
  // The set drops duplicates, so it reaches 8 * 5000 = 40000 only if no id was handed out twice.
  EXPECT_EQ(all.size(), (size_t)threads * each);
  EXPECT_GT(*all.begin(), 0);

  changecounter_t a, b;
  changecounter_init(&a);
  changecounter_init(&b);
  EXPECT_FALSE(changecounter_equal(a, b)) << "two instances never share a pair";
  changecounter_t seen = a;
  changecounter_touch(&a);
  EXPECT_FALSE(changecounter_equal(a, seen));
}

TEST_F(Object, StressRetainReleaseFromManyThreads) {
  int released = 0;
  stringid_t name = id("shared");
  Preset* p = make_preset(name, &released);
  ASSERT_NE(p, nullptr);
  const int threads = 8, each = 20000;
  // Each loop pass below drops one reference net. These 160000 extra ones bring the count to
  // 160001, so 8 * 20000 passes end at exactly 1 and the object cannot die while threads still use
  // it.
  for (int i = 0; i < threads * each; ++i) object_retain(&p->header);
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&] {
      for (int i = 0; i < each; ++i) {
        object_retain(&p->header);
        object_release(&p->header);
        object_release(&p->header);
      }
    });
  for (auto& th : pool) th.join();
  EXPECT_EQ(released, 0);
  EXPECT_EQ(p->header.count, 1);
  object_release(&p->header);
  EXPECT_EQ(released, 1);
  stringid_release(&name);
}

TEST(Registry, NamesOnOneKeyAreToldApart) {
  registry_t r;
  ASSERT_TRUE(registry_init(&r));
  // The same low 32 bits, three different names.
  object_t a = fixed(0x100000040ull), b = fixed(0x200000040ull), c = fixed(0x300000040ull);
  ASSERT_TRUE(registry_add(&r, &a));
  ASSERT_TRUE(registry_add(&r, &b)) << "a distinct name on the same key is not refused";
  ASSERT_TRUE(registry_add(&r, &c));
  EXPECT_FALSE(registry_add(&r, &b)) << "the same name is refused";
  EXPECT_FALSE(registry_add(&r, nullptr));
  EXPECT_EQ(registry_find(&r, a.name), &a);
  EXPECT_EQ(registry_find(&r, b.name), &b);
  EXPECT_EQ(registry_find(&r, c.name), &c);
  EXPECT_EQ(registry_find(&r, fixed(0x400000040ull).name), nullptr);

  registry_remove(&r, fixed(0x400000040ull).name);  // unknown: nothing changes
  EXPECT_EQ(r.objects.count, 3u);

  registry_remove(&r, a.name);
  EXPECT_EQ(a.index, -1);
  EXPECT_EQ(registry_find(&r, a.name), nullptr);
  EXPECT_EQ(registry_find(&r, b.name), &b) << "removing one name keeps its key-mates";
  // Removal closes the gap and keeps the order: b moves from 1 to 0 and c from 2 to 1. Moving the
  // last object into the hole would put c first.
  EXPECT_EQ(b.index, 0);
  EXPECT_EQ(c.index, 1);
  ASSERT_EQ(r.objects.count, 2u);
  EXPECT_EQ(r.objects.data[0], &b);
  EXPECT_EQ(r.objects.data[1], &c);
  registry_destroy(&r);
}

// A successful add hands the creator's reference to the registry, so the test never releases the
// Presets itself.
TEST_F(Object, RegistryHoldsAndGivesBackTheCreatorsReference) {
  registry_t r;
  ASSERT_TRUE(registry_init(&r));
  int released = 0;
  stringid_t names[3] = {id("one"), id("two"), id("three")};
  Preset* p[3];
  for (int i = 0; i < 3; ++i) {
    p[i] = make_preset(names[i], &released);
    ASSERT_TRUE(registry_add(&r, &p[i]->header));
    EXPECT_EQ(p[i]->header.index, i);
  }
  EXPECT_EQ(registry_find(&r, names[1]), &p[1]->header);
  registry_remove(&r, names[0]);
  EXPECT_EQ(released, 1);
  EXPECT_EQ(p[1]->header.index, 0);
  EXPECT_EQ(p[2]->header.index, 1);
  // Releases the two objects still registered, taking the counter from 1 to 3.
  registry_destroy(&r);
  EXPECT_EQ(released, 3);
  for (stringid_t& n : names) stringid_release(&n);
}
