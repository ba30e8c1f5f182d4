// The Canon extension against the simulated Canon body over the portable-
// device transport: connect, capture by destination, autofocus, liveview,
// movie recording, and the transfers of the connect.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "canon_rig.h"

using namespace mtp_test;

namespace {

// Shared by the whole file and never reset by the callback. ready() zeroes it before connecting,
// so a count read after ready() belongs to that camera alone.
int g_photos_added = 0;

// Stands in for the layer that makes a photo record: the tag returned tells the extension that the
// file has an owner. With no callback set, the transfer is given back, as
// ATransferWithoutAPhotoGoesBackToTheCamera checks.
vekt::CameraPhoto* count_photo(const vekt::mtpobjectinfo_t*, void*) {
  ++g_photos_added;
  return photo_tag();
}

class CanonCamera : public CanonRig {
 protected:
  // Returns null when the connect fails, so callers assert on the result before using it. The
  // callback goes in only after the connect; a test about objects reported during the connect has
  // to set it up by itself.
  Camera* ready() {
    g_photos_added = 0;
    Camera* c = connect_canon();
    if (!c) return nullptr;
    c->mtp.photo_added = count_photo;
    pump(c);
    return c;
  }
  // Pumps until the capture finished and the downloads are in. Bounded by
  // real time, not by rounds: under a sanitizer the camera's own thread may
  // take many rounds to report the new object.
  bool settle(Camera* c) {
    bool drained = true;
    // A failed drain also ends the wait, instead of pumping on until the time runs out. The result
    // needs both flags, so that early end still counts as a failure.
    bool done = vekt_test::wait_for([&] { return !drained || !c->mtp.capture_pending; },
                                    [&] {
                                      pump(c);
                                      drained = drain();
                                    });
    return done && drained;
  }
  // The index is a position in the storage slot's list: 0 Card, 1 Disk, 2 Both, 3 JPEG. The pump
  // lets the device take in the events that follow the change before the caller goes on.
  bool set_storage(Camera* c, int index) {
    vekt::mtpslot_t* s = &c->mtp.slots[vekt::MTP_SLOT_STORAGE];
    bool ok = s->set(&c->mtp, s, index);
    pump(c);
    return ok;
  }
};

TEST_F(CanonCamera, ConnectShowsCanonSettingsAndSavesToTheComputer) {
  // Taken before the connect, because the two mode calls checked below are sent while connecting.
  uint32_t mark = trace_mark();
  Camera* c = ready();
  ASSERT_NE(nullptr, c);
  const vekt::mtpdevice_t& d = c->mtp;
  EXPECT_TRUE(log.contains("Identified camera as: Canon 80D"));
  EXPECT_TRUE(log.contains("Canon remote mode: enabled"));
  EXPECT_TRUE(log.contains("Canon event mode: enabled"));
  EXPECT_EQ("9114(1)=2001 9115(1)=2001", calls_since(mark, {0x9114, 0x9115}));
  EXPECT_EQ("SIM000001", text_of(vekt::strview_make(d.device_info.serial_number.text)));
  struct SlotCase {
    int slot;
    const char* text;
    uint64_t count;
  };
  const SlotCase slots[] = {
      {vekt::MTP_SLOT_APERTURE, "5.6", 5},           {vekt::MTP_SLOT_SHUTTER_SPEED, "1/125", 5},
      {vekt::MTP_SLOT_QUALITY, "JPEG Fine Large", 3}, {vekt::MTP_SLOT_STORAGE, "Disk", 4},
      {vekt::MTP_SLOT_FOCUS_MODE, "", 3},  // as the body lists them: no manual focus
  };
  for (const SlotCase& s : slots) {
    SCOPED_TRACE(s.slot);
    // An empty text means that only the length of the list is checked, as for the focus mode.
    if (*s.text) {
      EXPECT_EQ(s.text, text_of(d.slots[s.slot].text));
    }
    EXPECT_EQ(s.count, d.slots[s.slot].texts.items.count);
  }
  uint32_t destination = 0;
  ASSERT_TRUE(wpd_sim_canon_property(c->number, 0xD11C, &destination));
  EXPECT_EQ(4u, destination);
  EXPECT_TRUE(d.mirror_lockup_supported && d.liveview_supported && d.video_supported && d.bulb_supported);
  EXPECT_EQ(1, d.object_source);
  EXPECT_EQ(1, d.power_source);
  EXPECT_EQ(80, d.battery_level);
}

// One row ties together what reaches the computer, what stays in the camera and which closing
// calls are sent. 9117 tells the body that a transfer is complete, 9118 gives it back undone.
struct ShotCase {
  const char* name;
  int storage;  // slot index: Card, Disk, Both, JPEG
  bool raw, jpeg;
  size_t delivered;
  int on_camera;  // files left in the camera afterwards
  const char* transfers;
};

TEST_F(CanonCamera, ShotsGoWhereTheStorageSays) {
  const ShotCase cases[] = {
      {"Disk: the camera hands the shot over and lets it go", 1, false, true, 1, 0, "9117"},
      {"Both: handed over and kept", 2, false, true, 1, 1, "9117"},
      {"Card: announced, left on the card", 0, false, true, 0, 1, ""},
      {"JPEG: the JPEG of a RAW + JPEG shot is fetched", 3, true, true, 1, 2, ""},
      {"Disk with RAW + JPEG: two files", 1, true, true, 2, 0, "9117 9117"},
  };
  for (const ShotCase& s : cases) {
    SCOPED_TRACE(s.name);
    // Each case needs a body with no files and no open transfers, or the file counts would add up
    // from row to row. The cameras are closed and dropped before the simulator under them is
    // reset.
    for (auto& cam : cameras) close_camera(cam.get());
    cameras.clear();
    wpd_sim_reset();
    Camera* c = ready();
    ASSERT_NE(nullptr, c);
    // The quality is changed in the body, past the device, which learns of it only through the
    // pumps that follow.
    ASSERT_TRUE(wpd_sim_canon_set_quality(c->number, s.raw, s.jpeg));
    ASSERT_TRUE(set_storage(c, s.storage));
    pump(c);
    uint32_t mark = trace_mark();
    ASSERT_TRUE(vekt::mtp_device_take_photo(&c->mtp, nullptr));
    // The stages are pressed 1 then 2 and released in reverse, 2 then 1, so neither is left held
    // after the shot.
    EXPECT_EQ("9128(1,1)=2001 9128(2,1)=2001 9129(2)=2001 9129(1)=2001",
              calls_since(mark, {0x9128, 0x9129}));
    ASSERT_TRUE(settle(c));
    EXPECT_EQ(s.delivered, c->delivered_count());
    for (const delivery_t& d : c->delivered()) EXPECT_TRUE(d.success) << d.file;
    EXPECT_EQ(s.on_camera, wpd_sim_camera_files(c->number));
    std::string transfers;
    // Collects bare operation codes, since calls_since would add the parameters, which the table
    // leaves out. Two files handed over therefore read "9117 9117".
    for (uint32_t i = mark; i < wpd_sim_trace_count(); ++i) {
      wpd_sim_op_t op;
      if (wpd_sim_trace_at(i, &op) && (op.code == 0x9117 || op.code == 0x9118))
        transfers += (transfers.empty() ? "" : " ") + std::string(op.code == 0x9117 ? "9117" : "9118");
    }
    EXPECT_EQ(s.transfers, transfers);
    EXPECT_EQ(0, wpd_sim_canon_transfers(c->number));
    // Photos are counted when announced, not when delivered: the JPEG row announces two files but
    // fetches one.
    EXPECT_EQ(s.raw && s.jpeg ? 2 : 1, g_photos_added);
  }
}

TEST_F(CanonCamera, BulbRunsFromPressToRelease) {
  Camera* c = ready();
  ASSERT_NE(nullptr, c);
  vekt::mtpslot_t* shutter = &c->mtp.slots[vekt::MTP_SLOT_SHUTTER_SPEED];
  ASSERT_TRUE(shutter->set(&c->mtp, shutter, 0));  // Bulb
  // The device has to hear of the new shutter speed before it allows a bulb, so the pump comes
  // ahead of the check.
  pump(c);
  ASSERT_EQ(1, c->mtp.bulb_allowed);
  ASSERT_TRUE(vekt::mtp_device_take_photo_bulb(&c->mtp, 50, vekt::TIMEUNIT_MILLISECONDS, nullptr));
  // The body holds the shutter at stage 2 and counts no shot yet; the shot is counted only once
  // the release has brought the stage back to 0.
  EXPECT_EQ(2, wpd_sim_canon_shutter(c->number));
  EXPECT_EQ(0u, wpd_sim_camera_shots(c->number));
  // The bulb's own timer releases it, through the device's update as in use;
  // a release called beside the device would leave it counting the bulb as
  // running, and the timer would release it a second time.
  ASSERT_TRUE(vekt_test::wait_for([&] { return !c->mtp.bulb_running; }, [&] { pump(c); }));
  EXPECT_EQ(0, wpd_sim_canon_shutter(c->number));
  EXPECT_EQ(1u, wpd_sim_camera_shots(c->number));
  ASSERT_TRUE(settle(c));
  EXPECT_EQ(1u, c->delivered_count());
}

TEST_F(CanonCamera, AutofocusEndsWithTheFocusResultAndIsRefusedInManualFocus) {
  Camera* c = ready();
  ASSERT_NE(nullptr, c);
  uint32_t mark = trace_mark();
  ASSERT_TRUE(vekt::mtp_device_autofocus(&c->mtp, nullptr, 0, 0));
  // The call only starts the focusing. The result arrives as an event, so the pending flag falls
  // and the result is set in the pump below, and 9160 follows 9154 in the log.
  EXPECT_EQ(1, c->mtp.autofocus_pending);
  uint32_t changes = pump(c);
  EXPECT_TRUE(changes & vekt::MTP_CHANGE_AUTOFOCUS);
  EXPECT_EQ(0, c->mtp.autofocus_pending);
  EXPECT_EQ(1, c->mtp.autofocus_result);
  EXPECT_EQ("9154()=2001 9160()=2001", calls_since(mark, {0x9154, 0x9160}));

  // Puts the body itself into manual focus. The pump must come before the next request, because
  // the device refuses from the state it last heard, without sending 9154 at all.
  ASSERT_TRUE(wpd_sim_canon_set_property(c->number, 0xD108, 3));
  pump(c);
  mark = trace_mark();
  EXPECT_FALSE(vekt::mtp_device_autofocus(&c->mtp, nullptr, 0, 0));
  EXPECT_EQ("", calls_since(mark, {0x9154}));
}

TEST_F(CanonCamera, LiveviewFramesZoomAndFocus) {
  Camera* c = ready();
  ASSERT_NE(nullptr, c);
  vekt::mtpdevice_t* d = &c->mtp;
  // Off: the camera's refusal of viewfinder data is expected, not a failure.
  vekt::mtpbuffer_t scratch;
  const uint32_t request = vekt::kCanonFrameRequest;
  // The count is compared with its earlier value, so failures from the connect do not matter here.
  int32_t minor = d->minor_failures;
  EXPECT_FALSE(vekt::mtp_device_read(d, &scratch, 0x9153, &request, 1));
  EXPECT_EQ(minor, d->minor_failures);
  EXPECT_FALSE(log.contains("Failed to execute read command: Canon_GetViewFinderData"));
  vekt::mtpbuffer_free(&scratch);

  uint32_t mark = trace_mark();
  ASSERT_TRUE(d->enable_liveview(d, true));
  EXPECT_EQ("9110()=2001 9110()=2001", calls_since(mark, {0x9110}));  // LvAfSystem, then the output
  pump(c);
  d->fetch_liveview(d);
  ASSERT_EQ(1, d->liveview_active);
  ASSERT_GT(d->liveview_frame.length, 100u);
  const uint8_t* frame = static_cast<const uint8_t*>(d->liveview_frame.data);
  // FF D8 is the start marker of a JPEG, so the frame holds the bare picture without Canon's
  // record header in front.
  EXPECT_EQ(0xFF, frame[0]);
  EXPECT_EQ(0xD8, frame[1]);
  EXPECT_EQ(1u, wpd_sim_canon_frames(c->number));
  EXPECT_EQ(6000, d->liveview_width);
  EXPECT_FLOAT_EQ(4000.0f, d->liveview_zoom_rect[3]);

  ASSERT_TRUE(vekt::mtp_device_set_zoom(d, true));
  ASSERT_TRUE(d->liveview_position(d, 0, 0) == false);  // not zoomed until a frame says so
  d->fetch_liveview(d);
  EXPECT_EQ(1, d->liveview_zoomed);
  // The zoomed rectangle is 1200 wide against the full 6000, a fifth of the width.
  EXPECT_FLOAT_EQ(1200.0f, d->liveview_zoom_rect[2]);
  mark = trace_mark();
  // A negative coordinate is clamped to the edge before sending: (300, -5) goes out as (300, 0).
  ASSERT_TRUE(d->liveview_position(d, 300, -5));
  EXPECT_EQ("9159(300,0)=2001", calls_since(mark, {0x9159}));

  mark = trace_mark();
  EXPECT_FALSE(d->liveview_focus(d, 4));
  EXPECT_TRUE(d->liveview_focus(d, -2));
  // A negative step is sent as its size with bit 15 set: -2 becomes 0x8000 + 2 = 32770. The single
  // call in the log also shows that step 4 was refused before anything was sent.
  EXPECT_EQ("9155(32770)=2001", calls_since(mark, {0x9155}));

  // While the camera is busy it takes no zoom.
  Records busy;
  busy.words(0xC18B, {1});
  ASSERT_TRUE(wpd_sim_canon_push_record(c->number, busy.bytes.data(), busy.bytes.size()));
  pump(c);
  EXPECT_FALSE(d->liveview_zoom(d, false));

  ASSERT_TRUE(d->enable_liveview(d, false));
  pump(c);
  d->poll_liveview(d);
  EXPECT_EQ(0, d->liveview_active);
}

TEST_F(CanonCamera, AMovieGoesToTheCardAndTheStorageComesBackAfterIt) {
  Camera* c = ready();
  ASSERT_NE(nullptr, c);
  vekt::mtpdevice_t* d = &c->mtp;
  uint32_t destination = 0;
  ASSERT_TRUE(wpd_sim_canon_property(c->number, 0xD11C, &destination));
  ASSERT_EQ(4u, destination);  // Disk
  ASSERT_TRUE(d->enable_video(d, true));
  EXPECT_EQ(1, d->video_recording);
  ASSERT_TRUE(wpd_sim_canon_property(c->number, 0xD11C, &destination));
  // The destination moves from 4 to 2, the card, for the length of the recording, and the earlier
  // value has to be remembered to be put back at the end.
  EXPECT_EQ(2u, destination);
  pump(c);
  ASSERT_TRUE(d->enable_video(d, false));
  EXPECT_EQ(0, d->video_recording);
  ASSERT_TRUE(wpd_sim_canon_property(c->number, 0xD11C, &destination));
  EXPECT_EQ(4u, destination);
  pump(c);
  EXPECT_EQ("Disk", text_of(d->slots[vekt::MTP_SLOT_STORAGE].text));

  // Ended on the camera itself, once it had reported the recording, the
  // poll brings the storage back as well.
  ASSERT_TRUE(d->enable_video(d, true));
  // Without this pump the device would not yet have seen the recording reported, and the end set
  // on the next line could not be told from a movie that has not started.
  pump(c);
  ASSERT_TRUE(wpd_sim_canon_set_property(c->number, 0xD1B8, 3));
  pump(c);
  d->poll_video(d);
  EXPECT_EQ(0, d->video_recording);
  ASSERT_TRUE(wpd_sim_canon_property(c->number, 0xD11C, &destination));
  EXPECT_EQ(4u, destination);
}

TEST_F(CanonCamera, TransfersAskedForDuringConnectWaitForRegistration) {
  wpd_sim_camera_desc_t desc = canon_desc();
  // The camera is added but not connected, which leaves room to set the callback and queue the
  // transfer first. The request is thus already waiting when the connect begins.
  Camera* c = add_camera(&desc);
  ASSERT_NE(nullptr, c);
  c->mtp.photo_added = count_photo;
  std::string sha1;
  uint32_t handle = add_file(c, "IMG_0042.JPG", 5000, &sha1);
  ASSERT_TRUE(wpd_sim_canon_push_transfer(c->number, handle, 0x3801, 5000));
  ASSERT_TRUE(vekt::mtp_device_connect(&c->mtp));
  pump(c);
  ASSERT_TRUE(drain());
  ASSERT_EQ(1u, c->delivered_count());
  EXPECT_EQ(sha1, c->delivered()[0].sha1);
  // Exactly one completion and no 9118: the early request is neither dropped nor handled twice.
  EXPECT_EQ(1u, operations(0x9117, c->number));
  EXPECT_EQ(0u, operations(0x9118, c->number));
}

TEST_F(CanonCamera, ATransferWithoutAPhotoGoesBackToTheCamera) {
  // The camera layer made no photo of it: nothing could save the file, so
  // it is neither downloaded nor completed, and the camera keeps it.
  Camera* c = connect_canon();
  ASSERT_NE(nullptr, c);
  c->mtp.photo_added = nullptr;
  uint32_t handle = add_file(c, "IMG_0043.JPG", 5000);
  ASSERT_TRUE(wpd_sim_canon_push_transfer(c->number, handle, 0x3801, 5000));
  pump(c);
  ASSERT_TRUE(drain());
  EXPECT_EQ(0u, c->delivered_count());
  EXPECT_EQ(0u, operations(0x9117, c->number));
  EXPECT_EQ(1u, operations(0x9118, c->number));
}

TEST_F(CanonCamera, AClaimedSizePastTheDownloadCapIsRefused) {
  Camera* c = ready();
  ASSERT_NE(nullptr, c);
  uint32_t handle = add_file(c, "IMG_0043.JPG", 100);
  // Only the claimed size is huge, 0xF0000000 or 4026531840 bytes; the file has 100. The refusal
  // must therefore rest on the claim, before any data is fetched.
  ASSERT_TRUE(wpd_sim_canon_push_transfer(c->number, handle, 0x3801, 0xF0000000u));
  pump(c);
  ASSERT_TRUE(drain());
  EXPECT_EQ(0u, c->delivered_count());
  // A refused transfer must not stay counted as pending, and the body must be told, which it
  // records as a cancel.
  EXPECT_EQ(0, c->mtp.pending_downloads);
  EXPECT_EQ(1, wpd_sim_canon_cancelled(c->number));
  EXPECT_TRUE(log.contains("Canon object too large to download: 4026531840 bytes"));
}

TEST_F(CanonCamera, TheBatteryLevelFollowsTheCamera) {
  Camera* c = ready();
  ASSERT_NE(nullptr, c);
  ASSERT_EQ(80, c->mtp.battery_level);
  ASSERT_TRUE(wpd_sim_camera_set_property(c->number, 0x5001, 55));
  // The poll is called directly, and the change bit is read from the device before an update can
  // consume it.
  c->mtp.poll_battery(&c->mtp);
  EXPECT_EQ(55, c->mtp.battery_level);
  EXPECT_TRUE(c->mtp.changes & vekt::MTP_CHANGE_BATTERY);
}

TEST_F(CanonCamera, MalformedEventsFromTheCameraAreSurvived) {
  Camera* c = ready();
  ASSERT_NE(nullptr, c);
  Records bad;
  // Sizes 0 and 3 are below the 8-byte header, the 0xC181 record is well formed but carries a
  // single word, and the last claims 4294967295 bytes with 12 behind it. The log must name that
  // last size too, so reading has to get past the earlier records.
  bad.raw(0, 0xC189).raw(3, 0xC18A).words(0xC181, {7}).raw(0xFFFFFFFF, 0xC189, Bytes(12, 0xEE));
  ASSERT_TRUE(wpd_sim_canon_push_record(c->number, bad.bytes.data(), bad.bytes.size()));
  pump(c);
  EXPECT_TRUE(log.contains("Canon event size mismatch: 0 (expected >= 8)"));
  EXPECT_TRUE(log.contains("Canon event size mismatch: 4294967295"));
  // The camera goes on answering and the extension with it.
  ASSERT_TRUE(vekt::mtp_device_take_photo(&c->mtp, nullptr));
  ASSERT_TRUE(settle(c));
  EXPECT_EQ(1u, c->delivered_count());
}

}  // namespace
