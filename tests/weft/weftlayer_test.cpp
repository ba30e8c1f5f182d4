/*
 * Drives the layer's shared state through the fixture and checks what comes back: selection rules,
 * notices to listeners, warnings, applied options and the release of records at shutdown. Most
 * tests put cameras or nodes into the layer, change their fields directly, run one update function
 * and then read the flags, the notices noted by the fixture's listener or the requests sent to the
 * cameras. The last test works on a registry of its own and makes allocations fail at a chosen
 * moment. Listeners living on a test's stack must be unregistered before the test ends, because
 * the layer's list points at them.
 */
#include "weft_fixture.h"

#include <string>

#include "vekt/core/heap.h"
#include "vekt/weft/weftrecord.h"

using namespace weft_test;

namespace {

// Listeners that act on the list from inside a notification.
struct Quitter {
  weftlistener_t listener;
  // Notices received so far, which the test compares after each added camera.
  int heard = 0;
  // When set, the listener takes itself off the list as soon as it hears a notice.
  bool quit = false;
  weftlistener_t* joiner = nullptr;  // registered during the first notice
};

// Changes the listener list while the layer is still walking it. The count goes up first, so a
// listener that leaves has still counted the notice it left on.
void quitter_heard(void* owner, weftcamera_t*) {
  Quitter* q = static_cast<Quitter*>(owner);
  ++q->heard;
  if (q->quit) weft_listener_unregister(&q->listener);
  if (q->joiner) {
    weft_listener_add(q->joiner);
    // Cleared so that a later notice cannot add the same listener again.
    q->joiner = nullptr;
  }
}

}  // namespace

TEST_F(WeftTest, SelectionValidityAndCopy) {
  int a = 0, b = 0;
  weftselection_t s;
  weft_selection_init(&s);
  // None is invalid whatever it carries, Single needs its record, Multiple needs entries in the
  // list and ignores the single record, and All needs neither. The records are addresses of two
  // plain ints, as the checks compare addresses alone.
  struct {
    weftselection_kind_t kind;
    void* record;
    int listed;
    bool valid;
  } const cases[] = {
      {WEFT_SELECTION_None, &a, 1, false},       {WEFT_SELECTION_Single, nullptr, 0, false},
      {WEFT_SELECTION_Single, &a, 0, true},      {WEFT_SELECTION_Multiple, &a, 0, false},
      {WEFT_SELECTION_Multiple, nullptr, 2, true}, {WEFT_SELECTION_All, nullptr, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(text_of(weft_selection_kind_name(c.kind)));
    // Starts from an empty selection, or records pushed by the previous case would still be
    // listed.
    weft_selection_clear(&s);
    s.kind = c.kind;
    s.record = c.record;
    // The first entry is a, the next one b, so a case with two listed records has two different
    // ones.
    for (int i = 0; i < c.listed; ++i) vector_push_u64(&s.records, i ? (void*)&b : (void*)&a);
    EXPECT_EQ(weft_selection_is_valid(&s), c.valid);
  }
  weftselection_t copy;
  weft_selection_init(&copy);
  // The source still holds the last case of the table, All without records.
  ASSERT_TRUE(weft_selection_copy(&copy, &s));
  EXPECT_EQ(copy.kind, WEFT_SELECTION_All);
  // Multiple with an empty list is not valid, yet it must copy, and the copy must have an empty
  // list too.
  s.kind = WEFT_SELECTION_Multiple;
  ASSERT_TRUE(weft_selection_copy(&copy, &s));
  ASSERT_EQ(copy.records.count, 0u);
  vector_push_u64(&s.records, (void*)&a);
  vector_push_u64(&s.records, (void*)&b);
  // Copies into a selection that is already in use; both records must arrive in their order.
  ASSERT_TRUE(weft_selection_copy(&copy, &s));
  ASSERT_EQ(copy.records.count, 2u);
  EXPECT_EQ(copy.records.data[1], &b);
  weft_selection_clear(&s);
  weft_selection_clear(&copy);
  EXPECT_EQ(text_of(weft_selection_kind_name(WEFT_SELECTION_Multiple)), "Multiple");
}

TEST_F(WeftTest, ListenerThatRemovesItselfLetsTheNextOneHear) {
  Quitter first, second, late;
  weft_listener_register(&first.listener, &first);
  first.listener.camera_added = quitter_heard;
  first.quit = true;
  // During the first notice this listener both leaves the list and brings in another, so the walk
  // meets a removal and an addition in the same step.
  first.joiner = &late.listener;
  weft_listener_register(&second.listener, &second);
  second.listener.camera_added = quitter_heard;
  // The joiner goes in through weft_listener_add, which is given no owner, so owner and callback
  // are filled in beforehand.
  late.listener.owner = &late;
  late.listener.camera_added = quitter_heard;

  camera("a|b|1");
  EXPECT_EQ(first.heard, 1);
  EXPECT_EQ(second.heard, 1) << "the listener after a removed one still hears the notice";
  EXPECT_EQ(late.heard, 0) << "a listener added meanwhile hears the next notice";
  // For the second camera the first listener is gone and stays at 1, the second reaches 2 and the
  // late one hears its first notice.
  camera("a|b|2");
  EXPECT_EQ(first.heard, 1);
  EXPECT_EQ(second.heard, 2);
  EXPECT_EQ(late.heard, 1);
  EXPECT_EQ(ear.count("camera_added a|b|2"), 1);
  // These listeners are locals, so they leave the list before they go out of scope. The one left
  // is the fixture's own.
  weft_listener_unregister(&second.listener);
  weft_listener_unregister(&late.listener);
  EXPECT_EQ(weft_layer()->listeners.count, 1u);
}

namespace {

// Two cameras and the flags they should raise. Arrays hold the first and second camera's values;
// power and level belong to the second, while the first stays on AC at 100.
struct WarningCase {
  const char* what;
  weftcamera_status_t status[2];
  const char* shutter[2];
  weftpower_source_t power;
  int32_t level;
  int32_t batch[2];
  bool liveview[2];
  // expected
  bool shutterMismatch, lowBattery, batchMismatch, liveviewMismatch, lost;
};

// An empty or "unknown" shutter speed is compared with nothing, whichever camera has it. The
// Disconnected camera differs in shutter, batch and liveview and runs at 9 on battery, yet raises
// no flag, while a camera in Error still counts for batch and liveview.
const WarningCase kWarnings[] = {
    {"shutter speeds differ", {WEFT_CAMERA_Ready, WEFT_CAMERA_Ready}, {"1/60", "1/125"}, WEFT_POWER_AC, 100, {1, 1},
     {false, false}, true, false, false, false, false},
    {"the later camera cannot tell", {WEFT_CAMERA_Ready, WEFT_CAMERA_Ready}, {"1/60", "unknown"}, WEFT_POWER_AC, 100,
     {1, 1}, {false, false}, false, false, false, false, false},
    {"the first camera cannot tell", {WEFT_CAMERA_Ready, WEFT_CAMERA_Ready}, {"unknown", "1/125"}, WEFT_POWER_AC, 100,
     {1, 1}, {false, false}, false, false, false, false, false},
    {"the first camera has no value", {WEFT_CAMERA_Ready, WEFT_CAMERA_Busy}, {"", "1/125"}, WEFT_POWER_AC, 100, {1, 1},
     {false, false}, false, false, false, false, false},
    {"a disconnected camera is not compared", {WEFT_CAMERA_Ready, WEFT_CAMERA_Disconnected}, {"1/60", "1/125"},
     WEFT_POWER_Battery, 9, {1, 2}, {false, true}, false, false, false, false, false},
    {"low battery on a ready camera", {WEFT_CAMERA_Ready, WEFT_CAMERA_Ready}, {"1/60", "1/60"}, WEFT_POWER_Battery, 9,
     {1, 1}, {false, false}, false, true, false, false, false},
    {"batch and liveview differ", {WEFT_CAMERA_Ready, WEFT_CAMERA_Error}, {"1/60", "1/60"}, WEFT_POWER_AC, 100, {1, 2},
     {false, true}, false, false, true, true, false},
    {"a lost camera", {WEFT_CAMERA_Ready, WEFT_CAMERA_Lost}, {"1/60", "1/60"}, WEFT_POWER_AC, 100, {1, 1},
     {false, false}, false, false, false, false, true},
};

}  // namespace

TEST_F(WeftTest, WarningsFromTheCameras) {
  for (const WarningCase& c : kWarnings) {
    SCOPED_TRACE(c.what);
    // A fresh layer for each case, so that flags and notices of the previous one do not carry
    // over.
    restart();
    for (int i = 0; i < 2; ++i) {
      weftcamera_t* cam = camera(i ? "a|b|2" : "a|b|1");
      cam->status = c.status[i];
      cam->properties[WEFT_PROPERTY_ShutterSpeed].value = strview_make(c.shutter[i]);
      cam->power_source = i ? c.power : WEFT_POWER_AC;
      cam->battery_level = i ? c.level : 100;
      cam->batch_num = c.batch[i];
      cam->liveview_enabled = c.liveview[i];
    }
    weft_update_warnings();
    const weftwarnings_t* w = weft_warnings();
    EXPECT_EQ(w->property_mismatch[WEFT_PROPERTY_ShutterSpeed], c.shutterMismatch);
    EXPECT_EQ(w->low_battery, c.lowBattery);
    EXPECT_EQ(w->batch_mismatch, c.batchMismatch);
    EXPECT_EQ(w->liveview_mismatch, c.liveviewMismatch);
    EXPECT_EQ(w->camera_lost, c.lost);
    // The aperture is set on neither camera, so its flag must stay down even when the shutter
    // speeds differ.
    EXPECT_FALSE(w->property_mismatch[WEFT_PROPERTY_Aperture]);
    bool any = c.shutterMismatch || c.lowBattery || c.batchMismatch || c.liveviewMismatch || c.lost;
    // One notice covers the whole update: the case with both batch and liveview differing raises
    // two flags but still counts 1.
    EXPECT_EQ(ear.warnings, any ? 1 : 0);
    weft_update_warnings();
    EXPECT_EQ(ear.warnings, any ? 1 : 0) << "reported only when a flag changes";
    // The values view text from the table and are taken off the cameras before the next restart.
    for (int i = 0; i < 2; ++i) weft_camera_at(i)->properties[WEFT_PROPERTY_ShutterSpeed].value = strview_empty;
  }
}

TEST_F(WeftTest, VersionWarningOnlyForReadyNodesThatTakePart) {
  weftnode_t* peer = readyNode("10.0.0.2");
  // The mismatch below depends on this text being different from the layer's own version.
  string_assign_cstr(&peer->version, "v1.0");
  stringid_t id = id_of("api");
  weftnode_t* api = weft_node_find_or_create(id);
  // The node is used through its pointer from here on, so the test's reference to the key can go.
  stringid_release(&id);
  weft_node_set_api(api);
  weft_node_set_internal(api);
  weft_node_connect(api, nullptr, nullptr, nullptr, strview_make("api"));
  string_assign_cstr(&api->version, "v0.1");
  EXPECT_EQ(weft_layer()->event_sink, api);

  // The same wrong version is checked in two states: Pending raises no warning, Ready does.
  peer->state = WEFT_NODE_Pending;
  weft_update_warnings();
  EXPECT_FALSE(weft_warnings()->version_mismatch);
  peer->state = WEFT_NODE_Ready;
  weft_update_warnings();
  EXPECT_TRUE(weft_warnings()->version_mismatch);
  // The peer now agrees while the API node still says v0.1, so a flag that stayed up would have to
  // come from the API node.
  string_assign(&peer->version, weft_version_text());
  weft_update_warnings();
  EXPECT_FALSE(weft_warnings()->version_mismatch) << "the API node never counts";
}

TEST_F(WeftTest, AppliedOptionsReachTheLocalNodeAndTheCameras) {
  weftoptions_t* o = weft_options();
  EXPECT_TRUE(o->generate_filename);
  EXPECT_EQ(o->liveview_data_limit, 10);
  EXPECT_EQ(o->transfer_chunk_size, 1048576);
  EXPECT_EQ(o->max_transfers, 4);
  string_assign_cstr(&o->node_name, "Group1");
  string_assign_cstr(&o->photo_path, "/srv/photos");
  string_assign_cstr(&o->filename_expression, "ORB_[S]");
  o->transfer_mode = WEFT_TRANSFER_JPEG;
  // Drops earlier notices, so that the count below is of updates caused by applying the options.
  ear.clear();
  weft_apply_options();
  weftnode_t* local = weft_local_node();
  EXPECT_EQ(text_of(local->name), "Group1");
  EXPECT_FALSE(local->is_master);
  EXPECT_EQ(local->transfer_mode, WEFT_TRANSFER_JPEG);
  EXPECT_EQ(ear.count("node_updated local"), 1);
  ASSERT_EQ(processor.count(CAMERA_REQUEST_SetOptions), 1);
  // The assertion above guarantees one request, so the list is not empty here. The node name
  // travels as the application name.
  const Seen& request = processor.requests.back();
  EXPECT_EQ(request.photoFolder, "/srv/photos");
  EXPECT_EQ(request.applicationName, "Group1");
  EXPECT_EQ(request.expression, "ORB_[S]");

  weft_set_camera_surface(nullptr);
  weft_apply_options();
  EXPECT_EQ(processor.count(CAMERA_REQUEST_SetOptions), 1) << "nothing without a surface";
}

TEST_F(WeftTest, ShutdownReleasesRecordsHeldInCycles) {
  camera_t cam = entry(1, 0, "Canon", "EOS R5", "0001", "Left");
  sendCameras({cam});
  sendPhoto(photoEntry(0, "photo-uuid-1", cam));
  weftnode_t* peer = readyNode("10.0.0.2");
  weftcamera_t* remote = camera("Nikon|Z6|1");
  // The camera points to the node, and the photo below to both, so the records refer to one
  // another when the layer shuts down.
  weft_camera_set_node(peer, remote);
  weftphoto_t* shot = photo("photo-uuid-2");
  weft_photo_set_camera(remote, shot);
  weft_photo_set_node(peer, shot);
  weft_update();
  ASSERT_EQ(weft_photo_count(), 2);

  // The fixture's listener leaves before the shutdown and is attached again once the layer has
  // been started anew.
  weft_listener_unregister(&ear.listener);
  weft_shutdown();
  for (const char* key : {"Canon|EOS R5|0001", "Nikon|Z6|1", "photo-uuid-2", "10.0.0.2", "local"}) {
    stringid_t id = id_of(key);
    // A record that survived the shutdown would still hold a reference to its key and push the
    // count above 2.
    EXPECT_EQ(stringid_refcount(id), 2) << key << ": only the dictionary's and this one";
    stringid_release(&id);
  }
  weft_init();
  ear.attach();
  EXPECT_EQ(weft_camera_count(), 0);
  // The restarted layer holds its local node and nothing from before.
  EXPECT_EQ(weft_node_count(), 1);
}

namespace weft_record_test {

struct Listed {
  vekt::object_t header;
  int value = 0;
};
// Counters for the release and announce callbacks. They are global because both callbacks are
// plain functions without a context, so the test resets them itself.
int g_released = 0, g_announced = 0;
int g_fail_after_create = 0;  // allocations to fail once the record exists

// Arms the failures after the record's own allocations are done, so that they hit the listing that
// follows. With a count of 0 no failure is armed.
Listed* make_listed(vekt::stringid_t key) {
  Listed* record = vekt::weft_record_create<Listed>(key, [](vekt::object_t*) { ++g_released; });
  vekt::heap_fail_next(g_fail_after_create);
  return record;
}
void announce_listed(Listed*) { ++g_announced; }

// Memory running out between making a record and listing it: the record
// is released and never announced, so no listener holds what no list has.
TEST_F(WeftTest, ARecordThatCannotBeListedIsReleasedUnannounced) {
  vekt::registry_t registry;
  ASSERT_TRUE(vekt::registry_init(&registry));
  g_released = g_announced = 0;
  // A full list: listing one more has to grow it.
  while (registry.objects.count < registry.objects.capacity) {
    // The current count makes the name unique, so the call creates a new record instead of finding
    // an earlier one.
    std::string name = "filler-" + std::to_string(registry.objects.count);
    ASSERT_NE(vekt::weft_record_find_or_create(&registry, hold(name.c_str()), make_listed, announce_listed), nullptr);
  }
  // One announcement per filler, so this is also the number of records listed. It is needed again
  // for the final release count.
  const int announced = g_announced;
  g_announced = 0;
  vekt::stringid_t key = hold("listed");
  g_fail_after_create = 8;  // the listing's own allocations
  EXPECT_EQ(vekt::weft_record_find_or_create(&registry, key, make_listed, announce_listed), nullptr);
  // Switches off failures the listing did not use up, which would otherwise hit the calls below.
  vekt::heap_fail_next(0);
  EXPECT_EQ(g_released, 1);
  EXPECT_EQ(g_announced, 0);
  // The list is as long as before the attempt, and the key finds nothing, so no half-listed record
  // remains.
  EXPECT_EQ(registry.objects.count, (uint64_t)announced);
  EXPECT_EQ(vekt::weft_record_find<Listed>(&registry, key), nullptr);

  // The same key is tried again with memory available: the failed attempt must not stand in the
  // way of a new record.
  g_fail_after_create = 0;
  Listed* listed = vekt::weft_record_find_or_create(&registry, key, make_listed, announce_listed);
  ASSERT_NE(listed, nullptr);
  EXPECT_EQ(g_announced, 1);
  EXPECT_EQ(vekt::weft_record_find_or_create(&registry, key, make_listed, announce_listed), listed);
  EXPECT_EQ(g_announced, 1);  // found, not made again
  vekt::registry_remove(&registry, key);  // lets the creation reference go
  // One release from the failed attempt and one from this removal.
  EXPECT_EQ(g_released, 2);
  vekt::registry_destroy(&registry);
  // Destroying the registry releases the fillers, once each: with 8 of them the total would be 10.
  EXPECT_EQ(g_released, 2 + announced);
}

}  // namespace weft_record_test
