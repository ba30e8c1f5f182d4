// The life of a Canon transfer offer, through the camera processor, the EOS
// driver and the simulated camera storing to the computer only: a file is
// fetched only when its bytes could be kept should their save fail, one
// that could not stays on the camera until it can be taken (by itself as
// room comes, or by a DownloadAll), nothing fetched is dropped, the camera
// hears Complete for a file in place and Cancel for one that is not, and
// the once-a-second sweep walks the open offers alone.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "eos_fixture.h"
#include "support/wait.h"
#include "vekt/camera/eos/eosdevice.h"
#include "vekt/camera/eos/eosoffer.h"
#include "vekt/camera/photosaver.h"
#include "vekt/core/file.h"

using namespace vekt;
using namespace camera_test;

namespace {

constexpr uint64_t kOfferPhotoBytes = 1048576;  // every simulated photo this size

class OfferRig : public EosTest {
 public:
  using EosTest::blockFolder;
  using EosTest::options;
  using EosTest::processor;
  using EosTest::setOptions;
  void TearDown() override {
    photosaver_stall_writes(false);
    file_fail_next_write(0);
    EosTest::TearDown();
  }

  // `cameras` simulated bodies whose photos are all kOfferPhotoBytes,
  // connected and storing to the computer only ("Disk").
  void rig(int cameras = 1) {
    eds_sim_camera_desc_t desc;
    desc.minFileSize = kOfferPhotoBytes;
    start(cameras, desc);
    connectAll();
  }

  // A camera-thread cycle that does not wait for the photo saves (a stalled
  // disk holds them), on the driven clock.
  void spin(int n = 1) {
    for (int i = 0; i < n; ++i) {
      processThreadMessages();
      processor->update();
      clock_drive(34, TIMEUNIT_MILLISECONDS);
    }
    processThreadMessages();
  }
  // About a second and a half of the driven clock: the offers' sweep runs.
  void sweep() {
    for (int i = 0; i < 3; ++i) {
      clock_drive(500, TIMEUNIT_MILLISECONDS);
      spin();
    }
  }
  // Waits for the saves, then cycles until their ends and what they let
  // start have been taken up.
  void drain() {
    for (int i = 0; i < 5; ++i) settle();
  }

  // Fires camera `index` (all with -1) and cycles until that many new
  // photos are listed; the saves are not waited for.
  void fire(int index = 0, int photos = 1) {
    uint64_t before = processor->photos.count;
    if (index < 0)
      ASSERT_TRUE(toAll<TakePhotoRequest>().send(0.0f));
    else
      ASSERT_TRUE(to<TakePhotoRequest>(index).send(0.0f));
    ASSERT_TRUE(vekt_test::wait_for([&] { return processor->photos.count >= before + photos; }, [&] { spin(); }));
    spin(2);
  }

  EosPhoto* photo(int index = -1) {
    if (index < 0) index = (int)processor->photos.count - 1;
    return static_cast<EosPhoto*>(processor->photos.data[index]);
  }

  void validate(const char* pattern) {
    cameraoptions_t o = options();
    o.filenameValidation = pattern;
    ASSERT_TRUE(setOptions(o));
  }
  void renameLast(const char* name) {
    RenameRequest rename(requester);
    rename.photoIndex = (int32_t)processor->photos.count - 1;
    ASSERT_TRUE(rename.sendMessage(rename.serialise(name)));
  }
  void request(CameraRequestType type) {
    switch (type) {
      case CAMERA_REQUEST_Delete: {
        DeleteRequest r(requester);
        r.photoIndex = (int32_t)processor->photos.count - 1;
        ASSERT_TRUE(r.send());
        break;
      }
      case CAMERA_REQUEST_Download: {
        DownloadRequest r(requester);
        r.photoIndex = (int32_t)processor->photos.count - 1;
        ASSERT_TRUE(r.send());
        break;
      }
      case CAMERA_REQUEST_Disconnect: ASSERT_TRUE(to<DisconnectRequest>(0).send()); break;
      case CAMERA_REQUEST_DownloadAll: ASSERT_TRUE(DownloadAllRequest(requester).send()); break;
      default: FAIL() << "no such road";
    }
    spin(2);
  }
  // Camera 1 leaves the bus: its session ends, the next detection removes it.
  void unplug() {
    ASSERT_TRUE(eds_sim_camera_unplug(1));
    ASSERT_TRUE(vekt_test::wait_for([&] { return device()->machine.state == STATE_Disconnected; }, [&] { spin(); }));
    spin(3);
  }

  static size_t calls(const char* function) { return sim_calls(function).size(); }

  bool onDisk(const EosPhoto* p) const {
    return p->isDownloaded && std::filesystem::exists(p->filePath.text) &&
           std::filesystem::file_size(p->filePath.text) == (uint64_t)p->fileSize &&
           sha1_of_file(p->filePath.text) == std::string(p->sha1.text);
  }
};

// ---- every transition, through the road that makes it --------------------------

// Leaves the newest photo with its offer in a given state.
void reach_waiting(OfferRig* t) {  // a name that fails validation
  t->validate("^NOPE");
  t->fire();
}
void reach_left(OfferRig* t) {  // nothing fits beside the bytes kept
  t->blockFolder();
  t->processor->keptBytesLimit = 1;
  t->fire();
}
void reach_saving(OfferRig* t) {  // the disk stalls
  photosaver_stall_writes(true);
  t->fire();
}
void reach_kept(OfferRig* t) {  // the folder cannot be written
  t->blockFolder();
  t->fire();
  t->drain();
}
// Waiting for room: one photo's save under way fills the bound.
void reach_waiting_for_room(OfferRig* t) {
  t->blockFolder();
  t->processor->keptBytesLimit = kOfferPhotoBytes;
  photosaver_stall_writes(true);
  t->fire();
  t->fire();
}
void reach_failing_save(OfferRig* t) {
  t->blockFolder();
  photosaver_stall_writes(true);
  t->fire();
}

void act_shoot_invalid(OfferRig* t) { reach_waiting(t); }
void act_disk_answers(OfferRig* t) {
  photosaver_stall_writes(false);
  t->drain();
}
void act_name_fixed_stalled(OfferRig* t) {
  t->validate("");
  photosaver_stall_writes(true);
  t->renameLast("Fixed");
  t->sweep();
}
void act_room_stalled(OfferRig* t) {
  t->processor->keptBytesLimit = CAMERA_KEPT_BYTES_LIMIT;
  ASSERT_TRUE(t->setOptions(t->options()));
  photosaver_stall_writes(true);
  t->sweep();
}
void act_download_stalled(OfferRig* t) {
  ASSERT_TRUE(t->setOptions(t->options()));
  photosaver_stall_writes(true);
  t->request(CAMERA_REQUEST_Download);
}
void act_name_fixed_undelivered(OfferRig* t) {
  t->validate("");
  eds_sim_fail("EdsDownload", EDS_ERR_COMM_DISCONNECTED, 1);
  t->renameLast("Fixed");
  t->sweep();
}
void act_room_undelivered(OfferRig* t) {
  t->processor->keptBytesLimit = CAMERA_KEPT_BYTES_LIMIT;
  ASSERT_TRUE(t->setOptions(t->options()));
  eds_sim_fail("EdsDownload", EDS_ERR_COMM_DISCONNECTED, 1);
  t->sweep();
}
void act_time_passes(OfferRig* t) {
  for (uint32_t done = 0; done < EOS_TRANSFER_OFFER_MS + 2000; done += 1000) {
    clock_drive(1000 - 34, TIMEUNIT_MILLISECONDS);
    t->spin();
  }
}
void act_delete(OfferRig* t) { t->request(CAMERA_REQUEST_Delete); }
void act_disconnect(OfferRig* t) { t->request(CAMERA_REQUEST_Disconnect); }
void act_disconnect_then_disk(OfferRig* t) {
  t->request(CAMERA_REQUEST_Disconnect);
  act_disk_answers(t);
}
void act_unplug(OfferRig* t) { t->unplug(); }
void act_unplug_then_disk(OfferRig* t) {
  t->unplug();
  act_disk_answers(t);
}

struct OfferCase {
  const char* name;
  void (*reach)(OfferRig*);  // null: no photo before
  int32_t from;
  void (*act)(OfferRig*);
  int32_t to;
  size_t completes;  // what the camera hears in the act
  size_t cancels;
  bool onDisk;       // the photo's file in place after it
};

const OfferCase kOfferCases[] = {
    {"None_Offered", nullptr, OFFER_None, act_shoot_invalid, OFFER_Waiting, 0, 0, false},
    {"Waiting_NoRoom", reach_waiting_for_room, OFFER_Waiting, act_disk_answers, OFFER_Left, 0, 0, false},
    {"Waiting_Taken", reach_waiting, OFFER_Waiting, act_name_fixed_stalled, OFFER_Saving, 0, 0, false},
    {"Left_Taken", reach_left, OFFER_Left, act_room_stalled, OFFER_Saving, 0, 0, false},
    {"Kept_Taken", reach_kept, OFFER_Kept, act_download_stalled, OFFER_Saving, 0, 0, false},
    {"Waiting_Undelivered", reach_waiting, OFFER_Waiting, act_name_fixed_undelivered, OFFER_Ended, 0, 1, false},
    {"Left_Undelivered", reach_left, OFFER_Left, act_room_undelivered, OFFER_Ended, 0, 1, false},
    {"Saving_Saved", reach_saving, OFFER_Saving, act_disk_answers, OFFER_Ended, 1, 0, true},
    {"Saving_SaveFailed", reach_failing_save, OFFER_Saving, act_disk_answers, OFFER_Kept, 0, 0, false},
    {"Kept_TimedOut", reach_kept, OFFER_Kept, act_time_passes, OFFER_Ended, 0, 1, false},
    {"Waiting_Cancelled", reach_waiting, OFFER_Waiting, act_delete, OFFER_Ended, 0, 1, false},
    {"Left_Cancelled", reach_left, OFFER_Left, act_delete, OFFER_Ended, 0, 1, false},
    {"Kept_Cancelled", reach_kept, OFFER_Kept, act_delete, OFFER_Ended, 0, 1, false},
    // A save under way ends as its save does; the file then follows the deletion.
    {"Saving_CancelledStays", reach_saving, OFFER_Saving, act_delete, OFFER_Saving, 0, 0, false},
    {"Waiting_Closed", reach_waiting, OFFER_Waiting, act_disconnect, OFFER_Ended, 0, 1, false},
    {"Left_Closed", reach_left, OFFER_Left, act_disconnect, OFFER_Ended, 0, 1, false},
    {"Kept_Closed", reach_kept, OFFER_Kept, act_disconnect, OFFER_Ended, 0, 1, false},
    {"Saving_Closed", reach_saving, OFFER_Saving, act_disconnect_then_disk, OFFER_Ended, 0, 0, true},
    {"Waiting_Gone", reach_waiting, OFFER_Waiting, act_unplug, OFFER_Ended, 0, 0, false},
    {"Left_Gone", reach_left, OFFER_Left, act_unplug, OFFER_Ended, 0, 0, false},
    {"Saving_Gone", reach_saving, OFFER_Saving, act_unplug_then_disk, OFFER_Ended, 0, 0, true},
    {"Kept_Gone", reach_kept, OFFER_Kept, act_unplug, OFFER_Ended, 0, 0, false},
};

void PrintTo(const OfferCase& c, std::ostream* os) { *os << c.name; }

class EosOfferLife : public OfferRig, public ::testing::WithParamInterface<OfferCase> {};

TEST_P(EosOfferLife, EachTransitionTellsTheCameraWhatItsTableSays) {
  const OfferCase& c = GetParam();
  rig();
  if (c.reach) {
    c.reach(this);
    ASSERT_EQ(photo()->offer, c.from) << eos_offer_state_name(photo()->offer);
  }
  eds_sim_trace_clear();
  c.act(this);
  EosPhoto* p = photo();
  EXPECT_EQ(p->offer, c.to) << eos_offer_state_name(p->offer);
  EXPECT_EQ(calls("EdsDownloadComplete"), c.completes);
  EXPECT_EQ(calls("EdsDownloadCancel"), c.cancels);
  EXPECT_EQ(onDisk(p), c.onDisk);
  // The device's list of open offers is the table's open states.
  uint64_t open = 0;
  for (uint64_t i = 0; i < processor->photos.count; ++i) open += eos_offer_is_open(photo((int)i)->offer);
  if (EosDevice* d = device()) {
    EXPECT_EQ(d->openOfferCount(), open);
  }
  // Whatever the road, the photo is on disk, in memory, or still on the
  // camera, unless the camera was told it may drop it or could not give it.
  bool cameraHoldsIt = eds_sim_file_bytes() >= (uint64_t)p->fileSize;
  if (c.to != OFFER_Ended) {
    EXPECT_TRUE(p->isDownloaded || p->keptLength() > 0 || p->isSaving() || cameraHoldsIt);
  }
}

INSTANTIATE_TEST_SUITE_P(Transitions, EosOfferLife, ::testing::ValuesIn(kOfferCases),
                         [](const ::testing::TestParamInfo<OfferCase>& info) { return std::string(info.param.name); });

// The table's own promises, whatever the road: an ended offer hears nothing
// more, and a file on the camera alone never ends by time.
TEST(EosOfferTable, AnEndedOfferHearsNothingAndACameraCopyNeverTimesOut) {
  for (int32_t e = 0; e < OFFER_EVENT_Max; ++e) {
    eosoffercell_t ended = eos_offer_transition(OFFER_Ended, e);
    EXPECT_EQ(ended.next, OFFER_Ended) << eos_offer_event_name(e);
    EXPECT_EQ(ended.call, OFFER_CALL_None) << eos_offer_event_name(e);
  }
  for (int32_t s : {OFFER_Waiting, OFFER_Left}) {
    EXPECT_EQ(eos_offer_transition(s, OFFER_EVENT_TimedOut).next, s) << eos_offer_state_name(s);
    EXPECT_EQ(eos_offer_transition(s, OFFER_EVENT_TimedOut).call, OFFER_CALL_None);
  }
  EXPECT_EQ(eos_offer_transition(OFFER_Max, OFFER_EVENT_Saved).next, OFFER_Max);
  EXPECT_STREQ(eos_offer_state_name(OFFER_Max), "Max");
  EXPECT_STREQ(eos_offer_event_name(-1), "Max");
}

// ---- the first shot after a fault ------------------------------------------------

// Every camera fires at once while the disk stalls, so every offer comes
// before any save has failed; then the saves fail. At the bound exactly
// every photo is kept; one byte under, the photo that would pass it is
// never fetched; one over, all are. None is lost: a DownloadAll once the
// folder takes photos again saves every one.
struct FirstShotCase {
  const char* name;
  int cameras;
  int64_t limitDelta;  // the bound: cameras x the photo size, plus this
  int fetched;         // photos fetched while the saves were under way
};

void PrintTo(const FirstShotCase& c, std::ostream* os) { *os << c.name; }

class EosFirstShotAfterAFault : public OfferRig, public ::testing::WithParamInterface<FirstShotCase> {};

TEST_P(EosFirstShotAfterAFault, NoPhotoFetchedIsDroppedAndDownloadAllSavesEveryOne) {
  const FirstShotCase& c = GetParam();
  rig(c.cameras);
  blockFolder();
  processor->keptBytesLimit = (uint64_t)((int64_t)c.cameras * (int64_t)kOfferPhotoBytes + c.limitDelta);
  eds_sim_trace_clear();
  photosaver_stall_writes(true);
  fire(-1, c.cameras);
  ASSERT_TRUE(vekt_test::wait_for([&] { return processor->photos.count == (uint64_t)c.cameras; }, [&] { spin(); }));
  std::vector<int> fetchedCameras;
  for (const eds_sim_call_t& call : sim_calls("EdsDownload"))
    if (std::find(fetchedCameras.begin(), fetchedCameras.end(), call.camera) == fetchedCameras.end())
      fetchedCameras.push_back(call.camera);
  EXPECT_EQ((int)fetchedCameras.size(), c.fetched) << "taken while the saves were under way";

  act_disk_answers(this);
  EXPECT_FALSE(log.contains("Photo bytes not kept"));
  EXPECT_FALSE(log.contains("Canon download ended early"));
  EXPECT_TRUE(calls("EdsDownloadCancel") == 0 && calls("EdsDownloadComplete") == 0);
  int kept = 0, left = 0;
  for (int i = 0; i < c.cameras; ++i) {
    kept += photo(i)->keptLength() > 0;
    left += photo(i)->offer == OFFER_Left;
  }
  EXPECT_EQ(kept, c.fetched);
  EXPECT_EQ(left, c.cameras - c.fetched);
  EXPECT_LE(processor->keptBytesTotal, processor->keptBytesLimit);

  ASSERT_TRUE(setOptions(options()));
  request(CAMERA_REQUEST_DownloadAll);
  drain();
  for (int i = 0; i < c.cameras; ++i) EXPECT_TRUE(onDisk(photo(i))) << i;
  EXPECT_EQ(calls("EdsDownloadComplete"), (size_t)c.cameras);
  EXPECT_EQ(calls("EdsDownloadCancel"), 0u);
  EXPECT_EQ(eds_sim_file_bytes(), 0u) << "every camera handed its file over";
  EXPECT_EQ(processor->keptBytesTotal + processor->keptBytesUnderWay, 0u);
  EXPECT_FALSE(log.contains("Canon download ended early"));
}

const FirstShotCase kFirstShotCases[] = {
    {"FourAtTheBound", 4, 0, 4},
    {"FourOneByteUnder", 4, -1, 3},
    {"FourOneByteOver", 4, 1, 4},
    {"TwoOneByteUnder", 2, -1, 1},
};

INSTANTIATE_TEST_SUITE_P(Bounds, EosFirstShotAfterAFault, ::testing::ValuesIn(kFirstShotCases),
                         [](const ::testing::TestParamInfo<FirstShotCase>& info) { return std::string(info.param.name); });

// ---- a save that works while bytes still wait ------------------------------------

// On a full disk three photos are kept; a small photo of another camera
// saves, which lets shots be taken again, but the next photo would not fit
// beside the bytes still kept: it is left on the camera, not fetched and
// dropped, and a DownloadAll saves all five.
TEST_F(OfferRig, APhotoThatSavesBesideKeptBytesLeavesTheNextOneOnTheCamera) {
  eds_sim_camera_desc_t big;
  big.minFileSize = 3 * kOfferPhotoBytes;
  eds_sim_camera_desc_t small;
  small.minFileSize = kOfferPhotoBytes / 4;
  ASSERT_GT(eds_sim_camera_add(&big), 0);
  ASSERT_GT(eds_sim_camera_add(&small), 0);
  startProcessor();
  connectAll();
  processor->keptBytesLimit = 10 * kOfferPhotoBytes + kOfferPhotoBytes / 2;  // three big photos fit, not four
  file_fail_next_write(1 << 30);  // the disk is full
  for (int i = 0; i < 3; ++i) {
    fire(0);
    drain();
  }
  ASSERT_EQ(photo(0)->fileSize, (int64_t)(3 * kOfferPhotoBytes)) << "camera 0 takes the big photos";
  ASSERT_EQ(processor->keptBytesTotal, 9 * kOfferPhotoBytes);
  file_fail_next_write(0);  // room for a small file
  fire(1);
  drain();
  ASSERT_TRUE(onDisk(photo()));
  EXPECT_FALSE(processor->photoFolderBlocked()) << "a save worked: shots are taken again";
  file_fail_next_write(1 << 30);
  eds_sim_trace_clear();
  fire(0);
  drain();
  EosPhoto* next = photo();
  EXPECT_TRUE(sim_calls("EdsDownload").empty()) << "not fetched: it could not have been kept";
  EXPECT_EQ(next->offer, OFFER_Left);
  EXPECT_FALSE(log.contains("Photo bytes not kept"));
  EXPECT_TRUE(processor->photoFolderBlocked());

  file_fail_next_write(0);
  request(CAMERA_REQUEST_DownloadAll);
  drain();
  for (uint64_t i = 0; i < processor->photos.count; ++i) EXPECT_TRUE(onDisk(photo((int)i))) << i;
  EXPECT_EQ(processor->photos.count, 5u);
  EXPECT_EQ(eds_sim_file_bytes(), 0u);
  EXPECT_FALSE(log.contains("Canon download ended early"));
}

// ---- the sweep walks the open offers alone ---------------------------------------

// Saved photos leave no open offer: however many a camera took, a second
// of sweeps looks at none of them.
TEST_F(OfferRig, TheSweepLooksAtOpenOffersAloneHoweverManyPhotosThereAre) {
  rig();
  for (int i = 0; i < 40; ++i) {
    fire();
    drain();
  }
  ASSERT_EQ(processor->photos.count, 40u);
  validate("^NOPE");
  fire();  // one offer waits for a valid name
  uint64_t before = device()->offersSwept;
  for (int i = 0; i < 10; ++i) sweep();
  uint64_t looked = device()->offersSwept - before;
  EXPECT_GE(looked, 10u) << "the open offer is looked at once a second";
  EXPECT_LE(looked, 20u) << "and nothing else is";
  EXPECT_EQ(device()->openOfferCount(), 1u);
}

}  // namespace
