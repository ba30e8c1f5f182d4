/*
 * Tests the surface that mirrors the camera processor's cameras, photos and properties and passes
 * its events on to listeners. A test builds a message with the fake processor's builder and
 * broadcasts it; the surface applies it to its mirror and then calls its listeners. In all but the
 * last test both sides share one queue on the test thread, so the results can be checked right
 * after the send. The messages share one builder, so each has to be sent before the next is begun.
 * Names are counted string ids, and several tests count references to see who still holds them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "camera_fixture.h"
#include "support/wait.h"
#include "vekt/camera/cameradatasurface.h"
#include "vekt/camera/cameraevent.h"
#include "vekt/camera/cameramessage.h"
#include "vekt/camera/camerarequest.h"
#include "vekt/msg/messagelocation.h"
#include "vekt/msg/messagequeue.h"
#include "vekt/msg/messagethread.h"

using namespace vekt;
using camera_test::id_of;
using camera_test::refs_of;
using camera_test::StubDevice;
using camera_test::StubDriver;

namespace {

// Plays the camera processor: answers Synchronise with a chosen result and
// broadcasts the events a test hands it, from whatever thread it runs on.
class FakeProcessor : public MessageProcessor {
 public:
  // Registered under the camera processor's name; the start test checks that the surface's
  // processorId becomes this object's location.
  FakeProcessor() : MessageProcessor("vekt::CameraProcessor", true) {}

  // Notes type and sender of every request before deciding, so requests it leaves unanswered are
  // recorded too. Only Synchronise gets a response.
  void handleRequest(Message message) override {
    int32_t type = -1;
    message_get_int(message, CAMERA_FIELD_RequestType, &type);
    requests.push_back(type);
    requesters.push_back(message.header->srcId);
    if (type != CAMERA_REQUEST_Synchronise) return;
    MessageBuilder* b = builder();
    ASSERT_TRUE(b->begin());
    b->addInt(CAMERA_FIELD_RequestType, type);
    b->addBool(CAMERA_FIELD_Success, answer);
    sendResponse(b->finish(), message);
    // Runs after the response is sent, so the requester has its answer queued ahead of any events
    // broadcast here.
    if (afterSynchronise) afterSynchronise(this);
  }

  void broadcast(Message event) {
    ASSERT_FALSE(event.isNull());
    sendEvent(event, getLocationId(strview_make(CAMERA_EVENT_BROADCAST), true));
  }

  // Goes into the Success field of the response; false plays a processor that could not
  // synchronise.
  bool answer = true;
  std::vector<int32_t> requests;
  std::vector<LocationId> requesters;
  // A plain function pointer, so a lambda given here cannot capture. It gets the processor as its
  // argument and so works with the builder of the thread it runs on.
  void (*afterSynchronise)(FakeProcessor*) = nullptr;
};

// What a listener heard, with the status text copied while it is valid.
struct Heard {
  CameraEvent event;
  // The event's own statusText pointer must not be read after the listener returns; tests compare
  // this copy instead.
  std::string status;
};

// A listener that records what it hears. The surface takes a function and a user pointer, so
// listen() is static and finds its object through that pointer.
struct Ear {
  std::vector<Heard> heard;
  // Returned from listen(); true keeps the event from the listeners added later.
  bool consume = false;
  static bool listen(void* user, const CameraEvent& e) {
    Ear* ear = static_cast<Ear*>(user);
    ear->heard.push_back(Heard{e, e.statusText ? e.statusText : ""});
    return ear->consume;
  }
};

// One queue on the test thread holding the fake processor and a started
// surface "ui"; same-thread sends are delivered inside the send.
class DataSurface : public camera_test::CameraTest {
 protected:
  void SetUp() override {
    CameraTest::SetUp();
    initialiseMessageQueues();
    enableMessageQueues();
    ASSERT_TRUE(queue.open());
    // The processor has to be registered before the surface starts, because start() sends
    // Synchronise and the answer comes back within that call.
    queue.registerProcessor(&processor);
    surface = std::make_unique<CameraDataSurface>(CAMERA_SURFACE_UI);
    queue.registerProcessor(surface.get());
    ASSERT_TRUE(surface->addListener(&ear, Ear::listen));
    ASSERT_TRUE(surface->start());
    // Forgets what the start brought, so tests count from zero. The processor's list of requests
    // is kept, as the first test looks at it.
    ear.heard.clear();
    log.clear();
  }
  void TearDown() override {
    // Tests that destroy the surface themselves leave a null pointer here.
    if (surface) queue.unregisterProcessor(surface.get());
    surface.reset();
    queue.unregisterProcessor(&processor);
    queue.close();
    disableMessageQueues();
    releaseMessageQueues();
    // Comes last, since it closes the string ids and the surface must have released its references
    // before that.
    CameraTest::TearDown();
  }

  MessageBuilder* b() { return processor.builder(); }

  // A camera as the processor would list it.
  camera_t camera(int32_t number, int64_t index, const char* name) {
    camera_t c;
    c.number = number;
    c.index = index;
    c.name = id_of(name);
    // Remembers the reference taken by id_of(), because the record is handed out by value and does
    // not release it. dropHeld() gives it back once.
    held.push_back(c.name);
    return c;
  }
  photo_t photo(int32_t index, const char* name) {
    photo_t p;
    p.index = index;
    p.computedName = id_of(name);
    held.push_back(p.computedName);
    return p;
  }
  // Drops the references the builders above took, after the surface copied.
  void dropHeld() {
    for (stringid_t& id : held) stringid_release(&id);
    held.clear();
  }

  void broadcastCameras(std::vector<camera_t> cameras) {
    processor.broadcast(cameraevent_build_cameras_replaced(b(), cameras.data(), cameras.size()));
  }

  MessageQueue queue;
  FakeProcessor processor;
  std::unique_ptr<CameraDataSurface> surface;
  Ear ear;
  std::vector<stringid_t> held;
};

}  // namespace

// ---- start and responses

TEST_F(DataSurface, StartSubscribesAndAsksTheProcessorToSynchronise) {
  EXPECT_EQ(surface->processorId, processor.location());
  ASSERT_EQ(processor.requests.size(), 1u);
  EXPECT_EQ(processor.requests[0], CAMERA_REQUEST_Synchronise);
  EXPECT_EQ(processor.requesters[0], surface->location());
  EXPECT_TRUE(surface->isSynchronised);
  // Zero already, since the response was delivered while start() was still running.
  EXPECT_EQ(processor.pendingRequests(surface->location()), 0);
  EXPECT_STREQ(surface->name.text, "ui");

  // A failed Synchronise clears the flag; responses of other types leave it.
  processor.answer = false;
  ASSERT_TRUE(surface->start());
  EXPECT_FALSE(surface->isSynchronised);
  ASSERT_TRUE(b()->begin());
  // A successful answer to Connect must not be taken for a successful Synchronise, so the flag
  // stays false although Success is true.
  b()->addInt(CAMERA_FIELD_RequestType, CAMERA_REQUEST_Connect);
  b()->addBool(CAMERA_FIELD_Success, true);
  surface->handleResponse(b()->finish());
  EXPECT_FALSE(surface->isSynchronised);
  EXPECT_TRUE(ear.heard.empty()) << "responses reach no listener";
}

TEST_F(DataSurface, StartOutsideAQueueFailsAndSaysSo) {
  // Never registered with a queue; the log line names the surface by the text given here.
  CameraDataSurface lone(CAMERA_SURFACE_SCRIPT);
  EXPECT_FALSE(lone.start());
  EXPECT_TRUE(log.contains("Camera data surface script is not registered in a message queue")) << log.text;
}

// ---- mirroring

TEST_F(DataSurface, MirrorsCamerasPhotosAndPropertiesFromBroadcastEvents) {
  StubDriver driver;
  StubDevice left(&driver), right(&driver);
  left.number = 0;
  left.index = 0;
  stringid_create(&left.name, strview_make("Left"));
  // Number and index differ on purpose: the camera numbered 3 lies at place 1 of the list, so a
  // mix-up of the two would show.
  right.number = 3;
  right.index = 1;
  stringid_create(&right.name, strview_make("Right"));
  CameraDevice* devices[] = {&left, &right};
  // Made without a request, which the mirror shows as the requester "manual".
  CameraPhoto shot(&right, nullptr);
  shot.index = 0;
  CameraPhoto* photos[] = {&shot};

  processor.broadcast(cameraevent_build_synchronised(b(), devices, 2, photos, 1));
  ASSERT_EQ(surface->cameraCount(), 2u);
  EXPECT_STREQ(surface->cameraAt(1)->name.text, "Right");
  EXPECT_EQ(surface->cameraAt(1)->number, 3);
  ASSERT_EQ(surface->photoCount(), 1u);
  EXPECT_STREQ(surface->photoAt(0)->requester.text, "manual");
  ASSERT_NE(surface->settingsAt(1), nullptr);

  // A camera changes.
  right.isConnected = true;
  right.batteryLevel = 0.5f;
  processor.broadcast(cameraevent_build_camera(b(), CAMERA_EVENT_CameraUpdated, &right));
  EXPECT_TRUE(surface->cameraAt(1)->isConnected);
  EXPECT_FLOAT_EQ(surface->cameraAt(1)->batteryLevel, 0.5f);

  // A property with its value list, then with its value only.
  ASSERT_TRUE(right.settings->addValue(CAMERA_PROPERTY_Iso, 100, strview_make("100")));
  ASSERT_TRUE(right.settings->addValue(CAMERA_PROPERTY_Iso, 200, strview_make("200")));
  camerasetting_t iso{1, true, 1, 1};
  processor.broadcast(cameraevent_build_property(b(), camera_key(&right), CAMERA_PROPERTY_Iso, iso,
                                                 &right.settings->properties[CAMERA_PROPERTY_Iso].valueNames));
  // getProperty() and getSetting() answer for the current camera, so it has to be chosen first.
  surface->currentCamera = camera_key(&right);
  const camerapropertyentry_t* entry = surface->getProperty(CAMERA_PROPERTY_Iso);
  ASSERT_EQ(entry->valueNames.count, 2u);
  EXPECT_STREQ(entry->valueNames.data[1].text, "200");
  EXPECT_EQ(surface->getSetting(CAMERA_PROPERTY_Iso)->valueIndex, 1);
  // Only the value moves, from "200" at index 1 to "100" at index 0. Without a name list in the
  // message, the two names received earlier must stay.
  iso.valueIndex = 0;
  iso.valueChangeCount = 2;
  processor.broadcast(cameraevent_build_property(b(), camera_key(&right), CAMERA_PROPERTY_Iso, iso, nullptr));
  EXPECT_EQ(surface->getSetting(CAMERA_PROPERTY_Iso)->valueIndex, 0);
  EXPECT_EQ(surface->getProperty(CAMERA_PROPERTY_Iso)->valueNames.count, 2u) << "names kept when not sent";
  // Compared by address: a reader gets the surface's one shared empty entry and never a null
  // pointer.
  EXPECT_EQ(surface->getProperty(CAMERA_PROPERTY_None), &surface->emptyProperty);

  // A property of a camera the surface has not seen is not applied.
  camerakey_t unseen{7, 0, 5};
  processor.broadcast(cameraevent_build_property(b(), unseen, CAMERA_PROPERTY_Iso, iso, nullptr));
  EXPECT_EQ(surface->cameraCount(), 2u);

  // A photo beyond the list grows it; the gap holds empty records.
  photo_t later = photo(5, "ORB_6.jpg");
  processor.broadcast(cameraevent_build_photo_updated(b(), &later));
  // Index 5 needs six records. Record 0 is the photo from the first event, and 1 to 4 are the gap.
  ASSERT_EQ(surface->photoCount(), 6u);
  for (int i = 1; i < 5; ++i) EXPECT_EQ(surface->photoAt(i)->index, -1) << i;
  EXPECT_STREQ(surface->photoAt(5)->computedName.text, "ORB_6.jpg");

  processor.broadcast(cameraevent_build_photo_taken(b(), 5, 12, 3));
  EXPECT_EQ(surface->currentPhoto, 5);

  // A copy outlives the next camera list; the entry itself does not.
  camerapropertyentry_t kept{};
  surface->currentCamera = camera_key(&right);
  ASSERT_TRUE(surface->copyProperty(CAMERA_PROPERTY_Iso, &kept));
  // Counted while both the mirror and the copy hold "200". The new list takes away the mirror's
  // reference, giving one less, and freeing the copy takes another, giving two less.
  int32_t refs = refs_of("200");

  // A new camera list replaces the old one and forgets the current camera.
  processor.broadcast(cameraevent_build_synchronised(b(), devices, 1, photos, 1));
  ASSERT_EQ(kept.valueNames.count, 2u);
  EXPECT_STREQ(kept.valueNames.data[1].text, "200");
  EXPECT_EQ(kept.valueCodes.count, 0u) << "the mirror carries names only";
  EXPECT_EQ(refs_of("200"), refs - 1) << "the mirror's reference went, the copy's stays";
  camerapropertyentry_free(&kept);
  EXPECT_EQ(refs_of("200"), refs - 2);
  EXPECT_EQ(surface->cameraCount(), 1u);
  // The key's number goes back to -1, so the two lookups below find no camera and return the empty
  // records.
  EXPECT_EQ(surface->currentCamera.number, -1);
  EXPECT_EQ(surface->getProperty(CAMERA_PROPERTY_Iso), &surface->emptyProperty);
  EXPECT_EQ(surface->getSetting(CAMERA_PROPERTY_Iso), &surface->emptySetting);
  EXPECT_EQ(surface->photoCount(), 6u) << "photos are never removed";
  dropHeld();
}

// Each kind reaches the listener with the fields it carries.
TEST_F(DataSurface, ListenersHearEveryKindWithItsFields) {
  camera_t cam = camera(4, 0, "Solo");
  photo_t pic = photo(2, "ORB_3.jpg");
  camerasetting_t setting{};
  struct Case {
    const char* what;
    Message message;
    // The values expected in the event; -1 means that this kind does not carry the field.
    int32_t kind, number, photo, sequence, batch;
    const char* status;
  };
  // Filled in the order of sending, so row i belongs to the event heard at place i.
  std::vector<Case> cases;
  auto add = [&](const char* what, Message m, int32_t kind, int32_t number, int32_t photoIndex, int32_t seq,
                 int32_t batch, const char* status) {
    // Each message is sent before the next is built: they share the builder.
    cases.push_back(Case{what, m, kind, number, photoIndex, seq, batch, status});
    processor.broadcast(m);
  };
  // The kinds are written as plain numbers, so a change to the value of an event constant fails
  // here.
  add("camera", cameraevent_build_camera(b(), CAMERA_EVENT_CameraUpdated, &cam), 5, 4, -1, -1, -1, "");
  add("liveview", cameraevent_build_camera(b(), CAMERA_EVENT_LiveviewUpdated, &cam), 6, 4, -1, -1, -1, "");
  add("frame", cameraevent_build_liveview_frame(b(), &cam, "\xff\xd8", 2), 3, 4, -1, -1, -1, "");
  add("taken", cameraevent_build_photo_taken(b(), 2, 41, 7), 1, -1, 2, 41, 7, "");
  add("downloaded", cameraevent_build_photo_downloaded(b(), 2), 2, -1, 2, -1, -1, "");
  add("photo", cameraevent_build_photo_updated(b(), &pic), 7, -1, 2, -1, -1, "");
  add("property", cameraevent_build_property(b(), camera_key(&cam), 3, setting, nullptr), 8, 4, -1, -1, -1, "");
  add("status", cameraevent_build_status(b(), "Taking photo...", 9, 2), 9, -1, -1, 9, 2, "Taking photo...");
  add("downloading", cameraevent_build_status_text(b(), "Downloading content"), 9, -1, -1, -1, -1,
      "Downloading content");
  // Stops the test on a missing or extra event, because the loop indexes both lists together.
  ASSERT_EQ(ear.heard.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const Heard& h = ear.heard[i];
    SCOPED_TRACE(c.what);
    EXPECT_EQ(h.event.kind, c.kind);
    EXPECT_EQ(h.event.cameraKey.number, c.number);
    EXPECT_EQ(h.event.photoIndex, c.photo);
    EXPECT_EQ(h.event.sequenceNum, c.sequence);
    EXPECT_EQ(h.event.batchNum, c.batch);
    EXPECT_EQ(h.status, c.status);
  }
  // The photo event also reached the mirror, not only the listener.
  EXPECT_STREQ(surface->photoAt(2)->computedName.text, "ORB_3.jpg");
  dropHeld();
}

TEST_F(DataSurface, ListenersStopAtTheFirstThatReturnsTrue) {
  Ear second, third;
  // Listeners are called in the order they were added, so this one lies between the fixture's ear
  // and the third.
  second.consume = true;
  surface->addListener(&second, Ear::listen);
  surface->addListener(&third, Ear::listen);
  processor.broadcast(cameraevent_build_status(b(), "Detecting cameras...", 1, 1));
  EXPECT_EQ(ear.heard.size(), 1u);
  EXPECT_EQ(second.heard.size(), 1u);
  EXPECT_TRUE(third.heard.empty()) << "hidden by the listener before it";

  // With the consuming listener gone, the next event reaches the third for the first time, while
  // the second stays at one.
  surface->removeListener(&second);
  processor.broadcast(cameraevent_build_status(b(), "No cameras detected", 1, 1));
  EXPECT_EQ(ear.heard.size(), 2u);
  EXPECT_EQ(second.heard.size(), 1u);
  EXPECT_EQ(third.heard.size(), 1u);
}

TEST_F(DataSurface, ListenerMayRemoveItselfWithoutSkippingTheNext) {
  // Changes the surface's list while the surface is walking through it. After the removal the next
  // listener moves from place 1 to place 0 and must still hear the same event.
  struct SelfRemover {
    CameraDataSurface* surface;
    int calls = 0;
    static bool listen(void* user, const CameraEvent&) {
      auto* self = static_cast<SelfRemover*>(user);
      ++self->calls;
      self->surface->removeListener(self);
      return false;
    }
  } remover{surface.get()};
  Ear after;
  // Leaves only the two listeners under test, so that one remains at the end.
  surface->removeListener(&ear);
  surface->addListener(&remover, SelfRemover::listen);
  surface->addListener(&after, Ear::listen);
  processor.broadcast(cameraevent_build_photo_downloaded(b(), 0));
  processor.broadcast(cameraevent_build_photo_downloaded(b(), 0));
  EXPECT_EQ(remover.calls, 1);
  EXPECT_EQ(after.heard.size(), 2u);
  EXPECT_EQ(surface->listenerCount(), 1u);
}

TEST_F(DataSurface, EventWithoutKindReachesNoListener) {
  ASSERT_TRUE(b()->begin());
  // The event has a photo index but no kind. Neither the listener nor the photo list may react to
  // it.
  b()->addPhotoIndex(CAMERA_FIELD_PhotoIndex, 0);
  processor.broadcast(b()->finish());
  ASSERT_TRUE(b()->begin());
  b()->addString(CAMERA_FIELD_EventType, "9");  // a kind of the wrong type is no kind
  processor.broadcast(b()->finish());
  EXPECT_TRUE(ear.heard.empty());
  EXPECT_EQ(surface->photoCount(), 0u);
}

// A damaged index must neither grow the mirror without end nor index it.
TEST_F(DataSurface, EventWithAnIndexOutOfRangeIsIgnoredAndLogged) {
  // Gives the mirror one known camera, against which every row checks that nothing has changed.
  broadcastCameras({camera(0, 0, "Only")});
  ear.heard.clear();
  camera_t negative = camera(1, -1, "Negative");
  // The limit itself is the first index refused: with 1024 cameras, 0 to 1023 are valid. The photo
  // limit below works the same way.
  camera_t huge = camera(2, CAMERA_SURFACE_MAX_CAMERAS, "Huge");
  photo_t bad_photo = photo(-4, "bad");
  photo_t far_photo = photo((int32_t)CAMERA_SURFACE_MAX_PHOTOS, "far");
  camerasetting_t setting{};
  struct Case {
    const char* what;
    // Builds the message only when its row is run, as the rows share one builder.
    std::function<Message()> build;
    const char* line;
  } cases[] = {
      {"camera index -1", [&] { return cameraevent_build_camera(b(), CAMERA_EVENT_CameraUpdated, &negative); },
       "camera index -1 out of range"},
      {"camera index at the limit", [&] { return cameraevent_build_camera(b(), CAMERA_EVENT_LiveviewUpdated, &huge); },
       "camera index 1024 out of range"},
      {"photo index -4", [&] { return cameraevent_build_photo_updated(b(), &bad_photo); },
       "photo index -4 out of range"},
      {"photo index at the limit", [&] { return cameraevent_build_photo_updated(b(), &far_photo); },
       "photo index 1048576 out of range"},
      {"photo taken -2", [&] { return cameraevent_build_photo_taken(b(), -2, 1, 1); }, "photo index -2 out of range"},
      {"property key -3",
       [&] { return cameraevent_build_property(b(), camerakey_t{0, 0, -3}, 0, setting, nullptr); },
       "camera index -3 out of range"},
      {"one bad record in a list", [&] {
         // The first record is made valid and only the second is bad. The whole list must be
         // refused, so the camera named "Only" is not replaced even at index 0.
         camera_t list[] = {negative, huge};
         list[0].index = 0;
         return cameraevent_build_cameras_replaced(b(), list, 2);
       },
       "camera index 1024 out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    log.clear();
    processor.broadcast(c.build());
    EXPECT_TRUE(ear.heard.empty());
    EXPECT_TRUE(log.contains("Camera event")) << log.text;
    EXPECT_TRUE(log.contains(c.line)) << log.text;
    ASSERT_EQ(surface->cameraCount(), 1u);
    EXPECT_STREQ(surface->cameraAt(0)->name.text, "Only") << "nothing half-applied";
    EXPECT_EQ(surface->photoCount(), 0u);
    // Still -1, so the event for photo -2 did not become the current photo.
    EXPECT_EQ(surface->currentPhoto, -1);
  }
  // Readers asking for such an index get the empty record, not a grown list.
  EXPECT_EQ(surface->cameraAt(-1), &surface->emptyCamera);
  EXPECT_EQ(surface->photoAt(CAMERA_SURFACE_MAX_PHOTOS), &surface->emptyPhoto);
  EXPECT_EQ(surface->photoCount(), 0u);
  dropHeld();
}

// ---- references

TEST_F(DataSurface, MirrorHoldsItsOwnReferencesAndDropsThemWhenDestroyed) {
  // Taken as a baseline, so the checks below count only what this test adds.
  int32_t name_before = refs_of("Kept");
  int32_t value_before = refs_of("f/2.8");
  int32_t photo_before = refs_of("ORB_9.jpg");
  broadcastCameras({camera(0, 0, "Kept")});
  photo_t pic = photo(0, "ORB_9.jpg");
  processor.broadcast(cameraevent_build_photo_updated(b(), &pic));
  vector_t<stringid_t> names;
  stringid_t value = id_of("f/2.8");
  detail::vector_push(&names, value);
  processor.broadcast(cameraevent_build_property(b(), camerakey_t{0, 0, 0}, 0, camerasetting_t{}, &names));
  // The test gives up its own reference, and dropHeld() those of the camera and the photo.
  // Whatever is left above the baseline belongs to the mirror.
  stringid_release(&value);
  vector_free(&names);
  dropHeld();

  EXPECT_EQ(refs_of("Kept"), name_before + 1);
  EXPECT_EQ(refs_of("ORB_9.jpg"), photo_before + 1);
  EXPECT_EQ(refs_of("f/2.8"), value_before + 1);

  // Replacing the list drops the old cameras' references.
  broadcastCameras({camera(1, 0, "Other")});
  EXPECT_EQ(refs_of("Kept"), name_before);
  // The value name belonged to the replaced camera's property, so it goes together with the
  // camera's name.
  EXPECT_EQ(refs_of("f/2.8"), value_before);

  // The queue must let go of the surface before it is destroyed.
  queue.unregisterProcessor(surface.get());
  surface.reset();
  EXPECT_EQ(refs_of("ORB_9.jpg"), photo_before);
  dropHeld();
  // "Kept" is back at its baseline, so an equal count means that the mirror's reference to "Other"
  // is gone too.
  EXPECT_EQ(refs_of("Other"), refs_of("Kept")) << "only the dictionary's own reference is left";
}

// ---- across threads

// The processor on its own message thread, the surface on this one: the
// Synchronise goes over, the answer and the broadcast come back and are
// applied when this thread processes its messages.
TEST_F(DataSurface, RequestsAndEventsCrossThreads) {
  // Takes the fixture's surface and processor out of the queue, so the only processor left to
  // answer is the one on the other thread.
  queue.unregisterProcessor(surface.get());
  surface.reset();
  queue.unregisterProcessor(&processor);

  MessageThread camera_thread;
  auto* remote = new FakeProcessor();
  // Runs on the camera thread and therefore uses that processor's own builder, not the fixture's
  // b().
  remote->afterSynchronise = [](FakeProcessor* self) {
    camera_t c;
    c.number = 0;
    c.index = 0;
    c.isConnected = true;
    self->broadcast(cameraevent_build_cameras_replaced(self->builder(), &c, 1));
    self->broadcast(cameraevent_build_status(self->builder(), "1 camera detected", 1, 1));
  };
  camera_thread.addProcessor(remote);
  ASSERT_TRUE(camera_thread.start("CAMERA", nullptr, nullptr));

  CameraDataSurface ui("ui");
  queue.registerProcessor(&ui);
  Ear heard;
  ui.addListener(&heard, Ear::listen);
  ASSERT_TRUE(ui.start());
  // Messages for this thread are delivered only while it processes them, so the wait does that
  // between its checks. Two is the number of broadcasts. The answer was sent before both, so the
  // synchronised flag can be checked once they have arrived.
  vekt_test::wait_for([&] { return heard.heard.size() >= 2; }, [] { processThreadMessages(); },
                      std::chrono::microseconds(250));
  EXPECT_TRUE(ui.isSynchronised);
  ASSERT_EQ(heard.heard.size(), 2u);
  EXPECT_EQ(heard.heard[0].event.kind, CAMERA_EVENT_CamerasReplaced);
  EXPECT_EQ(heard.heard[1].status, "1 camera detected");
  ASSERT_EQ(ui.cameraCount(), 1u);
  EXPECT_TRUE(ui.cameraAt(0)->isConnected);
  // The answer that crossed the threads has settled the request made by start().
  EXPECT_EQ(ui.pendingRequests(ui.processorId), 0);

  // The camera thread is stopped first, so nothing more is sent to the surface while it is taken
  // out.
  camera_thread.stop(nullptr, nullptr);
  queue.unregisterProcessor(&ui);
  // Puts back what TearDown() expects to unregister.
  queue.registerProcessor(&processor);
}
