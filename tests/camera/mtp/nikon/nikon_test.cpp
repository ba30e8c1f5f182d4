// The Nikon extension against simulated Nikon cameras: the setup with its
// per-model corrections, the ready check, the GetEvent queue, capture into
// the card and into SDRAM, bulb, movie, liveview frames, storage and
// formatting, and the value texts.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "camera/mtp/mtp_fixture.h"
#include "camera/mtp/mtp_rig.h"
#include "platform/wpd/simptp_nikon.h"
#include "vekt/camera/mtp/mtpmodel.h"
#include "vekt/camera/mtp/nikon/mtpnikon.h"
#include "vekt/image/format.h"

using namespace mtp_test;

namespace {

// The copy is bounded by the view's length, so a view without a terminating null reads correctly.
std::string text(vekt::strview_t v) { return std::string(v.text, v.length); }

// One list serves the whole program because it is a function static. It outlives each test, so the
// fixture empties it in SetUp.
std::vector<uint32_t>& added_objects() {
  static std::vector<uint32_t> handles;
  return handles;
}

// Set as the device's photo_added callback by nikon(). It notes the handle of each object made
// known, whether or not that object is downloaded later, and answers with the shared photo tag.
vekt::CameraPhoto* record_photo(const vekt::mtpobjectinfo_t* info, void*) {
  added_objects().push_back(info->handle);
  return photo_tag();
}

// The newest operation with this code the camera received.
bool last_operation(uint16_t code, wpd_sim_op_t* out) {
  bool found = false;
  // The scan runs from oldest to newest and overwrites *out at each match, so the last match wins.
  // With no match *out stays as it was. Codes are compared without regard to the camera, so tests
  // with several bodies clear the trace between them.
  for (uint32_t i = 0; i < wpd_sim_trace_count(); ++i) {
    wpd_sim_op_t op;
    if (wpd_sim_trace_at(i, &op) && op.code == code) *out = op, found = true;
  }
  return found;
}

uint32_t sim_value(int camera, uint16_t code) {
  // The result of the read is ignored. If it fails, the odd starting value stays and the
  // comparison in the test fails, where a start of 0 could pass for a real setting.
  uint32_t v = 0xDEADBEEF;
  wpd_sim_camera_property(camera, code, &v);
  return v;
}

// Fixture for one or more simulated bodies driven directly through their device functions. Tests
// make a body with nikon(), act through c->mtp, and compare the result with what the simulator
// holds.
class Nikon : public MtpRig {
 protected:
  void SetUp() override {
    MtpRig::SetUp();
    // Handles recorded by an earlier test would otherwise be counted in this one.
    added_objects().clear();
  }

  // A simulated Nikon body, made, set up (`before`) and connected; it lists
  // none of the standard operations `unlisted`.
  Camera* nikon(const char* model = "D750", const std::function<void(int)>& before = nullptr,
                const std::vector<uint16_t>& unlisted = {}) {
    wpd_sim_camera_desc_t desc;
    desc.manufacturer = "Nikon Corporation";
    desc.model = model;
    desc.photo_width = 160;
    desc.photo_height = 120;
    // The description only points into the caller's vector. A temporary passed as the argument
    // lives until the end of the full call expression, which covers add_camera below.
    desc.unlisted_operations = unlisted.data();
    desc.unlisted_operation_count = (uint32_t)unlisted.size();
    Camera* c = add_camera(&desc, before);
    if (!c) return nullptr;
    // In place before the connect, so that no object made known from then on goes unrecorded.
    c->mtp.photo_added = record_photo;
    // A failed connect is reported as a test failure but the camera is still returned. Null
    // therefore means only that the body could not be added.
    EXPECT_TRUE(vekt::mtp_device_connect(&c->mtp)) << log.get();
    return c;
  }

  // How often the captured log holds a text.
  int lines(const std::string& needle) {
    std::string all = log.get();
    int n = 0;
    // The search resumes after each hit, so overlapping hits are not counted. The needle must not
    // be empty, since the position moves on by its length.
    for (size_t at = all.find(needle); at != std::string::npos; at = all.find(needle, at + needle.size())) ++n;
    return n;
  }

  // Null while the device has no Nikon state, as after an open that failed to allocate it.
  vekt::mtpnikon_t* state(Camera* c) { return vekt::mtp_nikon_state(&c->mtp); }

  // Chooses a storage by its index in the slot: 0 is "Card", 1 "Disk" and 2 "Both". The return
  // value is that of the write, not of the update that follows it.
  bool set_storage(Camera* c, int32_t index) {
    vekt::mtpslot_t* slot = &c->mtp.slots[vekt::MTP_SLOT_STORAGE];
    bool ok = slot->set(&c->mtp, slot, index);
    // Runs after a refused write too, so that the slot's text and index show the choice actually
    // in force.
    slot->update(&c->mtp, slot);
    return ok;
  }

  // One event poll as the update runs it, then the events it queued; the
  // change bits of both.
  uint32_t poll(Camera* c) {
    // The order matters: the poll fills the event queue, the update handles it, and drain() comes
    // last because tests look at the delivered photos as soon as this returns.
    c->mtp.poll_events(&c->mtp);
    uint32_t changes = vekt::mtp_device_update(&c->mtp);  // hands the queue to the Nikon handler
    drain();
    return changes;
  }
};

// --- Setup

struct SetupCase {
  const char* model;
  std::vector<uint16_t> dropped;  // operations the body does not list
  const char* capture;            // "media", "sdram" or "generic"
  bool liveview;
  int overrides;  // "Overriding" lines
  // Expected values of the Nikon state after the connect. A zoom of -1 means that the model has no
  // zoom ratio of its own.
  int32_t offset, info_offset, zoom, size;
  uint32_t sdram_handle;
};

TEST_F(Nikon, SetupFollowsWhatTheBodyListsWithItsPerModelCorrections) {
  // The rows pair models with dropped operations. A D3x loses capture into the media by one
  // override and uses SDRAM; with 0x90C0 gone as well, the generic capture is left. A D40 without
  // 0x9203 has no liveview, while a D3200 without it keeps liveview through its overrides.
  const SetupCase cases[] = {
      {"D750", {}, "media", true, 0, 384, 8, 6, 2, 0},
      {"D3", {}, "media", true, 0, 64, 0, 5, 2, 0},
      {"D3s", {}, "media", true, 0, 128, 0, 5, 2, 0},
      {"D3x", {}, "sdram", true, 1, 64, 0, 5, 2, 0},
      {"D3x", {0x90C0}, "generic", true, 1, 64, 0, 5, 2, 0},
      {"D3200", {0x9201, 0x9202, 0x9203, 0x9204}, "media", true, 5, 384, 8, -1, 2, 0},
      {"D3000", {}, "media", true, 5, 384, 0, -1, 2, 0},  // not a "D3"
      {"D7500", {}, "media", true, 0, 384, 8, -1, 2, 0},  // not a "D750"
      {"D40", {0x9203}, "media", false, 0, 384, 0, -1, 2, 0xFFFF0001u},
      {"D500", {}, "media", true, 0, 384, 8, 6, 3, 0},
      {"Df", {}, "media", true, 0, 384, 8, 3, 2, 0},
  };
  for (const SetupCase& k : cases) {
    SCOPED_TRACE(std::string(k.model) + (k.dropped.empty() ? "" : " with operations dropped"));
    // The override count below is taken from the whole log, so lines of the previous model must be
    // gone before this one connects.
    log.clear();
    // Runs before the connect, so the setup already sees the shortened operation list.
    Camera* c = nikon(k.model, [&](int n) {
      for (uint16_t op : k.dropped) wpd_sim_nikon_drop_operation(n, op);
    });
    ASSERT_NE(nullptr, c);
    const vekt::mtpdevice_t& d = c->mtp;
    EXPECT_EQ(2u, d.extension);
    EXPECT_EQ(1, d.event_mode);
    // The chosen capture is recognised by the function the setup installed. Whatever is neither of
    // the two Nikon functions counts as "generic".
    const char* capture = d.take_photo == vekt::mtp_nikon_take_photo_media   ? "media"
                          : d.take_photo == vekt::mtp_nikon_take_photo_sdram ? "sdram"
                                                                             : "generic";
    EXPECT_STREQ(k.capture, capture);
    EXPECT_EQ(k.liveview, d.liveview_supported != 0);
    EXPECT_EQ(k.overrides, lines("Overriding "));
    EXPECT_TRUE(d.bulb_supported && d.autofocus_supported && d.video_supported && d.dof_supported);
    // The vendor properties came through GetVendorPropCodes.
    EXPECT_EQ(0xD100u, d.slots[vekt::MTP_SLOT_SHUTTER_SPEED].code);
    EXPECT_EQ(0xD10Bu, d.slots[vekt::MTP_SLOT_STORAGE].code);
    EXPECT_EQ(0xD161u, d.slots[vekt::MTP_SLOT_FOCUS_MODE].code);
    // Quality stays on a standard property code, while the three slots above use codes from the
    // vendor range.
    EXPECT_EQ(0x5004u, d.slots[vekt::MTP_SLOT_QUALITY].code);
    const vekt::mtpnikon_t* s = state(c);
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(k.offset, s->liveview_offset);
    EXPECT_EQ(k.info_offset, s->liveview_info_offset);
    EXPECT_EQ(k.zoom, s->zoom_ratio);
    EXPECT_EQ(k.size, s->liveview_size);
    EXPECT_EQ(k.sdram_handle, s->sdram_handle);
    // Every connect leaves the body recording to the computer.
    EXPECT_EQ(1u, sim_value(c->number, 0xD10B));
    EXPECT_EQ(1u, sim_value(c->number, 0xD1F0));
    EXPECT_TRUE(log.contains("Nikon device ApplicationMode: enabled"));
    EXPECT_TRUE(log.contains("Nikon USB speed: 1 - High Speed"));
    close_camera(c);
  }
}

TEST_F(Nikon, AD3200GainsTheLiveviewOperationsItDoesNotList) {
  Camera* c = nikon("D3200", [](int n) {
    for (uint16_t op : {0x9201, 0x9202, 0x9203, 0x9204}) wpd_sim_nikon_drop_operation(n, op);
  });
  ASSERT_NE(nullptr, c);
  // Four operations are dropped but five lines are expected, as Nikon_LiveViewStatus is overridden
  // too. Each line must come exactly once.
  for (const char* line :
       {"Overriding Nikon_GetLiveViewImage to: supported", "Overriding Nikon_StartLiveView to: supported",
        "Overriding Nikon_EndLiveView to: supported", "Overriding Nikon_MfDrive to: supported",
        "Overriding Nikon_LiveViewStatus to: supported"})
    EXPECT_EQ(1, lines(line)) << line;
  // The overrides must also reach the choice of functions: both pointers are set although the body
  // never listed the operations behind them.
  EXPECT_TRUE(c->mtp.fetch_liveview && c->mtp.liveview_focus);
}

TEST_F(Nikon, VendorListsEndWithTheirDataWhateverTheirCountSays) {
  // The vendor property list cut after three codes: those three count.
  Camera* c = nikon("D750", [](int n) { wpd_sim_fault(n, 0x90CA, WPD_SIM_DATA_SHORT, 4 + 2 * 3, 1); });
  ASSERT_NE(nullptr, c);
  const vekt::vector_t<uint16_t>& props = c->mtp.device_info.supported_properties;
  auto listed = [&](uint16_t code) {
    for (uint64_t i = 0; i < props.count; ++i)
      if (props.data[i] == code) return true;
    return false;
  };
  // The cut leaves 4 + 2 * 3 = 10 bytes, which is a four-byte count and three two-byte codes.
  // 0xD10C lies beyond them and must not be taken from whatever follows the data.
  EXPECT_TRUE(listed(0xD100) && listed(0xD101) && listed(0xD10B));
  EXPECT_FALSE(listed(0xD10C));
  // The speed is read from 0xD10C, so without that code its line cannot appear.
  EXPECT_FALSE(log.contains("Nikon USB speed"));

  // Storage ids: two announced, one whole one sent.
  const uint32_t ids[] = {0x00010001, 0x00020001};
  ASSERT_TRUE(wpd_sim_nikon_storage_ids(c->number, ids, 2));
  // Ten bytes hold the count, the first id and half of the second. The half id must be dropped
  // rather than completed from outside the reply.
  wpd_sim_fault(c->number, 0x9209, WPD_SIM_DATA_SHORT, 4 + 4 + 2, 1);
  vekt::vector_t<uint32_t> found;
  vekt::vector_init_u32(&found, 4, false);
  // A reply shorter than it announces still counts as a success, with the whole ids that arrived.
  EXPECT_TRUE(c->mtp.query_cards(&c->mtp, &found));
  ASSERT_EQ(1u, found.count);
  EXPECT_EQ(0x00010001u, found.data[0]);
  // A count of four billion over no data allocates nothing and finds nothing.
  found.count = 0;
  // Just the four bytes of the count arrive, so the list has to be sized by the data and not by
  // the number announced.
  wpd_sim_fault(c->number, 0x9209, WPD_SIM_DATA_SHORT, 4, 1);
  EXPECT_TRUE(c->mtp.query_cards(&c->mtp, &found));
  EXPECT_EQ(0u, found.count);
  vekt::vector_free(&found);
}

// --- The ready check

struct ReadyCase {
  const char* name;
  uint16_t answer;
  bool ready;
  bool fatal;             // counted as a dead link
  bool capture_failed;    // a pending capture ends as failed
  int autofocus;          // -1 still pending, 0 failed, 1 focused
  bool bulb_running;
  bool capturing;         // a capture is pending when the answer comes
  const char* warning;    // "" none
};

TEST_F(Nikon, TheReadyCheckEndsWhatItsAnswerEnds) {
  // Busy and bulb busy leave whatever is pending alone. The refusals end a pending capture and
  // autofocus as failed, and among them only 0x2003 also marks the link as dead. The bulb warning
  // needs bulb busy with neither a bulb nor a capture running.
  const ReadyCase cases[] = {
      {"ready", 0x2001, true, false, false, 1, false, true, ""},
      {"busy", 0x2019, false, false, false, -1, false, true, ""},
      {"bulb busy with nothing running", 0xA200, false, false, false, -1, false, false, "Inconsitent bulb mode detected"},
      {"bulb busy while the bulb runs", 0xA200, false, false, false, -1, true, false, ""},
      {"bulb busy while a capture runs", 0xA200, false, false, false, -1, false, true, ""},
      {"general error", 0x2002, false, false, true, 0, false, true, ""},
      {"session not open", 0x2003, false, true, true, 0, false, true, ""},
      {"another refusal", 0x200F, false, false, true, 0, false, true, ""},
  };
  Camera* c = nikon();
  ASSERT_NE(nullptr, c);
  vekt::mtpdevice_t* d = &c->mtp;
  for (const ReadyCase& k : cases) {
    SCOPED_TRACE(k.name);
    log.clear();
    // All flags the check reads or writes are set by hand, so no case depends on what the previous
    // one left behind.
    d->fatal_failures = d->minor_failures = 0;
    d->capture_pending = k.capturing;
    d->capture_failed = 0;
    d->autofocus_pending = 1;
    d->autofocus_result = 0;
    d->bulb_running = k.bulb_running;
    d->changes = 0;
    // Scripts the answer to the next ready check, so exactly one check may run before the
    // expectations.
    ASSERT_TRUE(wpd_sim_nikon_ready_answers(c->number, &k.answer, 1));
    EXPECT_EQ(k.ready, vekt::mtp_nikon_device_ready(d));
    EXPECT_EQ(k.fatal, d->fatal_failures > 0);
    // mtp_device_check_link returns true when the link counts as dead, hence the same expectation
    // as for the counter above.
    EXPECT_EQ(k.fatal, vekt::mtp_device_check_link(d));
    EXPECT_EQ(k.capture_failed, d->capture_failed != 0);
    // In the "ready" row capture_failed is false and capturing is true, so the flag must still be
    // set: a ready answer alone does not finish a capture.
    EXPECT_EQ(k.capture_failed || !k.capturing, d->capture_pending == 0);
    EXPECT_EQ(k.autofocus == -1, d->autofocus_pending != 0);
    // The result has a meaning only once autofocus has ended, so it is not looked at in rows that
    // leave it pending.
    if (k.autofocus >= 0) {
      EXPECT_EQ(k.autofocus, d->autofocus_result);
    }
    if (*k.warning) {
      EXPECT_TRUE(log.contains(k.warning));
    } else {
      EXPECT_FALSE(log.contains("Inconsitent bulb mode detected"));
    }
    EXPECT_EQ(state(c)->device_state, (int32_t)k.answer);
  }
  // The last row leaves flags and counters behind, which the two checks below should not act on.
  d->capture_pending = d->autofocus_pending = d->bulb_running = 0;
  d->fatal_failures = 0;
  // The state line comes on a change only.
  log.clear();
  // The table ended with 0x200F, so the first busy answer is a change and gets a line, while the
  // second repeats it and gets none.
  const uint16_t twice[] = {0x2019, 0x2019};
  wpd_sim_nikon_ready_answers(c->number, twice, 2);
  vekt::mtp_nikon_device_ready(d);
  vekt::mtp_nikon_device_ready(d);
  EXPECT_EQ(1, lines("Nikon device state: Device_Busy"));
}

TEST_F(Nikon, TheReadyCheckWaitsForADownloadOnTheWire) {
  Camera* c = nikon();
  ASSERT_NE(nullptr, c);
  std::atomic<bool> held{false}, released{false};
  std::thread holder([&] {
    vekt::mtp_hold_t<vekt::mtpdevice_t> hold(&c->mtp);  // as a download thread holds it
    held = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Set while the hold is still in place. The ready check can therefore return with this flag
    // true only if it waited for the hold to end.
    released = true;
  });
  while (!held) std::this_thread::yield();
  vekt::mtp_nikon_device_ready(&c->mtp);
  EXPECT_TRUE(released.load());
  // The check above is an EXPECT so that this join is reached on failure too; destroying a thread
  // that was not joined would end the whole test program.
  holder.join();
}

// --- Events

TEST_F(Nikon, AGetEventReplyIsReadAsFarAsItsDataGoes) {
  Camera* c = nikon();
  ASSERT_NE(nullptr, c);
  vekt::mtpdevice_t* d = &c->mtp;
  struct EventsCase {
    const char* name;
    Bytes reply;
    uint64_t queued;
    const char* line;
  };
  Writer three;  // announces 3, holds 2
  // A reply is a two-byte count followed by six-byte entries, each a 16-bit code and a 32-bit
  // parameter. These 14 bytes hold (14 - 2) / 6 = 2 entries where 3 are announced.
  three.u16(3).u16(0xC105).u32(0).u16(0x4002).u32(7);
  Writer many;  // announces 65535, holds 1
  // Nine bytes in all: the count, one whole entry and a stray byte, which must not be read as the
  // start of a second entry.
  many.u16(0xFFFF).u16(0x4002).u32(9).u8(1);
  const EventsCase cases[] = {
      {"count beyond the data", three.bytes(), 2, "Nikon event size mismatch: 3 (expected 2)"},
      {"a huge count", many.bytes(), 1, "Nikon event size mismatch: 65535 (expected 1)"},
      {"under two bytes", {0x01}, 0, nullptr},
      {"no events", {0, 0}, 0, nullptr},
  };
  for (const EventsCase& k : cases) {
    SCOPED_TRACE(k.name);
    log.clear();
    // Reading events adds to the queue, so it is emptied for the count below to belong to this
    // reply.
    d->event_queue.count = 0;
    // The table is const, so the buffer borrows a local copy, which has to live as long as the
    // buffer is used.
    Bytes bytes = k.reply;
    vekt::mtpbuffer_t b = borrow(bytes);
    vekt::mtp_nikon_read_events(d, &b);
    EXPECT_EQ(k.queued, d->event_queue.count);
    if (k.line) {
      EXPECT_TRUE(log.contains(k.line)) << log.get();
    } else {
      EXPECT_FALSE(log.contains("mismatch"));
    }
  }
  // Through the camera: the same reply on the wire.
  d->event_queue.count = 0;
  Bytes wire = three.bytes();
  ASSERT_TRUE(wpd_sim_nikon_event_reply(c->number, wire.data(), wire.size()));
  d->poll_events(d);
  EXPECT_EQ(2u, d->event_queue.count);
  // The queued events are made up and name objects the camera does not have, so they are dropped
  // before an update could handle them.
  d->event_queue.count = 0;
}

// --- Capture

TEST_F(Nikon, ACaptureGoesToTheCardOrToSdramByTheStorageChoice) {
  Camera* c = nikon();
  ASSERT_NE(nullptr, c);
  vekt::mtpdevice_t* d = &c->mtp;
  vekt::mtpslot_t* storage = &d->slots[vekt::MTP_SLOT_STORAGE];
  EXPECT_EQ("Disk", text(storage->text));

  // "Disk": the camera keeps the photo in SDRAM and it is downloaded from there.
  ASSERT_TRUE(vekt::mtp_device_take_photo(d, nullptr));
  wpd_sim_op_t op;
  ASSERT_TRUE(last_operation(0x9207, &op));
  EXPECT_EQ(0xFFFFFFFFu, op.params[0]);
  // The second parameter is the media the photo goes to: 1 for SDRAM here, and 0 for the card
  // further down.
  EXPECT_EQ(1u, op.params[1]);
  // A capture into the media stays pending after the call returns. The poll that follows picks up
  // its events and ends it.
  EXPECT_TRUE(d->capture_pending && d->fast_poll);
  poll(c);
  EXPECT_FALSE(d->capture_pending);
  EXPECT_FALSE(d->capture_failed);
  EXPECT_EQ(1u, added_objects().size());
  ASSERT_EQ(1u, c->delivered_count());
  EXPECT_TRUE(c->delivered()[0].success);
  EXPECT_EQ(0, wpd_sim_nikon_card_files(c->number));
  // Downloading also takes the photo out of SDRAM, so nothing is left on the camera in either
  // place.
  EXPECT_EQ(0, wpd_sim_nikon_sdram_objects(c->number));

  // "Card": the photo stays on the card, made known but not downloaded.
  ASSERT_TRUE(set_storage(c, 0));
  EXPECT_EQ("Card", text(storage->text));
  ASSERT_TRUE(vekt::mtp_device_take_photo(d, nullptr));
  ASSERT_TRUE(last_operation(0x9207, &op));
  EXPECT_EQ(0u, op.params[1]);
  poll(c);
  // The counts run on from the first shot: two photos are known by now, but just the first was
  // delivered.
  EXPECT_EQ(2u, added_objects().size());
  EXPECT_EQ(1u, c->delivered_count());
  EXPECT_EQ(1, wpd_sim_nikon_card_files(c->number));

  // "Both" on a body without a card-and-computer value: the card records
  // and every photo is downloaded too.
  ASSERT_TRUE(set_storage(c, 2));
  EXPECT_EQ("Both", text(storage->text));
  // The camera is told to record to its card, exactly as for "Card". The difference lies in the
  // driver, which also downloads the photo, so the delivered count rises below.
  EXPECT_EQ(0u, sim_value(c->number, 0xD10B));
  ASSERT_TRUE(vekt::mtp_device_take_photo(d, nullptr));
  poll(c);
  EXPECT_EQ(2u, c->delivered_count());
  EXPECT_EQ(2, wpd_sim_nikon_card_files(c->number));
}

// A body whose recording media reads as no valid value (7, its written
// values showing late): the capture goes to the card, and into SDRAM only
// when the storage written last sends the photos to the computer; never
// as media 4, which no body has.
struct UnknownMediaCase {
  const char* what;
  bool connect_write_refused;  // the connect's writes (application mode, "Disk") answered Device_Busy
  int32_t storage;             // the storage set after the connect (-1: none)
  uint32_t media;              // what the capture goes out with
};

TEST_F(Nikon, ACaptureBeforeTheMediaIsKnownGoesToTheCardUnlessThePhotoIsForTheComputer) {
  const UnknownMediaCase cases[] = {
      {"Disk written at the connect", false, -1, 1},
      {"Card written", false, 0, 0},
      {"Both written", false, 2, 0},
      {"Disk refused at the connect", true, -1, 0},
  };
  // 7 is listed among the body's values beside the three that the storage slot accepts.
  const int64_t odd[] = {0, 1, 2, 7};
  for (const UnknownMediaCase& k : cases) {
    SCOPED_TRACE(k.what);
    auto body = [&](const char* model) {
      return nikon(model, [&](int n) {
        wpd_sim_nikon_enumeration(n, 0xD10B, odd, 4);
        wpd_sim_camera_set_property(n, 0xD10B, 7);
        // With this long delay, writes made during and after the connect do not show, so each read
        // of the property goes on giving 7.
        wpd_sim_camera_set_value_delay(n, 1000000);
        if (k.connect_write_refused) wpd_sim_fault(n, 0x1016, WPD_SIM_RESPOND, 0x2019, 2);
      });
    };
    Camera* c = body("D750");
    ASSERT_NE(nullptr, c);
    if (k.storage >= 0) ASSERT_TRUE(set_storage(c, k.storage));
    // 4 is the state's own mark for an unknown media. Without this check the case could pass on a
    // body whose media was known after all.
    ASSERT_EQ(4, state(c)->recording_media);
    ASSERT_TRUE(vekt::mtp_device_take_photo(&c->mtp, nullptr));
    wpd_sim_op_t op;
    ASSERT_TRUE(last_operation(0x9207, &op));
    EXPECT_EQ(0xFFFFFFFFu, op.params[0]);
    EXPECT_EQ(k.media, op.params[1]);
    // Searches by code would still find this capture in a later round, where it could stand in for
    // one that was never sent.
    wpd_sim_trace_clear();

    // A body without capture into the media: into SDRAM or the standard capture, by the same rule.
    Camera* d3x = body("D3x");
    ASSERT_NE(nullptr, d3x);
    if (k.storage >= 0) ASSERT_TRUE(set_storage(d3x, k.storage));
    ASSERT_TRUE(vekt::mtp_device_take_photo(&d3x->mtp, nullptr));
    // Media 1 means a capture into SDRAM with 0x90C0, and anything else the standard capture
    // 0x100E. For "Both written" the media is 0, so the counts are 0 and 1.
    EXPECT_EQ(k.media == 1 ? 1u : 0u, operations(0x90C0, d3x->number));
    EXPECT_EQ(k.media == 1 ? 0u : 1u, operations(0x100E, d3x->number));
    wpd_sim_trace_clear();
  }
}

TEST_F(Nikon, DiskWithoutAComputerValueDownloadsAndClearsTheCard) {
  const int64_t card_only[] = {0};
  Camera* c = nikon("D750", [&](int n) { wpd_sim_nikon_enumeration(n, 0xD10B, card_only, 1); });
  ASSERT_NE(nullptr, c);
  vekt::mtpdevice_t* d = &c->mtp;
  EXPECT_EQ("Disk", text(d->slots[vekt::MTP_SLOT_STORAGE].text));
  EXPECT_EQ(0u, sim_value(c->number, 0xD10B));  // the camera can only record to its card
  // The property alone would leave the photo on the card. "Disk" is made up here of recording to
  // the card, downloading, and then deleting, and this flag asks for the last step.
  EXPECT_TRUE(d->delete_after_download);
  ASSERT_TRUE(vekt::mtp_device_take_photo(d, nullptr));
  poll(c);
  ASSERT_EQ(1u, c->delivered_count());
  EXPECT_TRUE(c->delivered()[0].success);
  // What "Disk" promises: the photo on the computer and not on the card.
  EXPECT_EQ(0, wpd_sim_nikon_card_files(c->number));
}

TEST_F(Nikon, WithoutCaptureInMediaSdramOrTheStandardCaptureIsUsed) {
  Camera* c = nikon("D3x");
  ASSERT_NE(nullptr, c);
  vekt::mtpdevice_t* d = &c->mtp;
  ASSERT_TRUE(vekt::mtp_device_take_photo(d, nullptr));  // "Disk": into SDRAM
  EXPECT_EQ(1u, operations(0x90C0));
  EXPECT_TRUE(d->capture_pending);
  poll(c);
  EXPECT_FALSE(d->capture_pending);
  EXPECT_EQ(1u, c->delivered_count());
  ASSERT_TRUE(set_storage(c, 0));
  ASSERT_TRUE(vekt::mtp_device_take_photo(d, nullptr));  // "Card": the standard capture
  EXPECT_EQ(1u, operations(0x100E));
  // The standard capture leaves nothing pending to wait for, unlike the capture into SDRAM above.
  EXPECT_FALSE(d->capture_pending);
  EXPECT_EQ(0u, operations(0x9207));
}

// The capture of a body without capture into the media falls back on the
// standard one; a body that lists that neither is not sent it.
TEST_F(Nikon, AStandardOperationTheBodyDoesNotListIsNotSent) {
  Camera* c = nikon("D3x", nullptr, {0x100E});
  ASSERT_NE(nullptr, c);
  ASSERT_TRUE(set_storage(c, 0));  // "Card": the standard capture
  // Cleared after the storage write, so that the lines checked below can come from the capture
  // alone.
  log.clear();
  EXPECT_FALSE(vekt::mtp_device_take_photo(&c->mtp, nullptr));
  EXPECT_EQ(0u, operations(0x100E));
  EXPECT_TRUE(log.contains("MTP command not sent: camera SIM000001 does not list InitiateCapture")) << log.get();
  // The refusal is made on the computer's side. This answer in the log would mean that the command
  // had gone out to the camera.
  EXPECT_FALSE(log.contains("Operation_Not_Supported")) << log.get();
}

TEST_F(Nikon, AnEarlyBodyNamesEverySdramObjectByItsFixedHandle) {
  Camera* c = nikon("D40");
  ASSERT_NE(nullptr, c);
  ASSERT_TRUE(vekt::mtp_device_take_photo(&c->mtp, nullptr));
  poll(c);
  ASSERT_EQ(1u, added_objects().size());
  // The same handle that the setup stores for this model as sdram_handle. Successive shots share
  // it, so it does not tell one photo from another.
  EXPECT_EQ(0xFFFF0001u, added_objects()[0]);
  ASSERT_EQ(1u, c->delivered_count());
  EXPECT_TRUE(c->delivered()[0].success);
}

TEST_F(Nikon, BulbOpensWithTheCaptureAndClosesWithTerminateCapture) {
  // Time is driven by hand from here on, before the camera exists, so the bulb's end depends on
  // clock_drive and not on how fast the test runs.
  vekt::clock_drive_start(1000000000, 1700000000000000);
  Camera* c = nikon();
  ASSERT_NE(nullptr, c);
  vekt::mtpdevice_t* d = &c->mtp;
  vekt::mtpslot_t* shutter = &d->slots[vekt::MTP_SLOT_SHUTTER_SPEED];
  EXPECT_FALSE(d->bulb_allowed);
  // The place of "Bulb" in the list depends on the values the body offers, so it is looked up by
  // its text. The assertion after the loop catches a body without it.
  int32_t bulb = -1;
  for (uint64_t i = 0; i < shutter->texts.items.count; ++i)
    if (text(shutter->texts.items.data[i]) == "Bulb") bulb = (int32_t)i;
  ASSERT_GE(bulb, 0);
  ASSERT_TRUE(shutter->set(d, shutter, bulb));
  // bulb_allowed follows the shutter value in the update, not in the write itself.
  vekt::mtp_device_update(d);
  EXPECT_TRUE(d->bulb_allowed);
  ASSERT_TRUE(vekt::mtp_device_take_photo_bulb(d, 500, vekt::TIMEUNIT_MILLISECONDS, nullptr));
  EXPECT_TRUE(d->bulb_running);
  // The camera answers "bulb busy" while the shutter is open: no warning then.
  log.clear();
  EXPECT_FALSE(vekt::mtp_nikon_device_ready(d));
  EXPECT_FALSE(log.contains("Inconsitent bulb mode detected"));
  EXPECT_EQ(0u, operations(0x920C));
  // One millisecond past the 500 asked for. Nothing closes the shutter by itself: the update that
  // sees the time passed sends 0x920C.
  vekt::clock_drive(501, vekt::TIMEUNIT_MILLISECONDS);
  vekt::mtp_device_update(d);
  EXPECT_EQ(1u, operations(0x920C));
  EXPECT_FALSE(d->bulb_running);
  poll(c);
  EXPECT_EQ(1u, c->delivered_count());
}

TEST_F(Nikon, AutofocusEndsFocusedWhenTheCameraIsReadyAgain) {
  Camera* c = nikon();
  ASSERT_NE(nullptr, c);
  vekt::mtpdevice_t* d = &c->mtp;
  ASSERT_TRUE(vekt::mtp_device_autofocus(d, nullptr, 0, 0));
  EXPECT_EQ(1u, operations(0x90C1));
  EXPECT_TRUE(d->autofocus_pending && d->fast_poll);
  // The body is busy while it drives the lens.
  EXPECT_FALSE(vekt::mtp_nikon_device_ready(d));
  EXPECT_FALSE(vekt::mtp_nikon_device_ready(d));
  EXPECT_TRUE(d->autofocus_pending);
  // The body answered busy twice after the command, and its third answer is ready. That one answer
  // ends the autofocus as focused, stops the fast polling and raises the change bit.
  EXPECT_TRUE(vekt::mtp_nikon_device_ready(d));
  EXPECT_FALSE(d->autofocus_pending || d->fast_poll);
  EXPECT_TRUE(d->autofocus_result);
  EXPECT_TRUE(d->changes & vekt::MTP_CHANGE_AUTOFOCUS);
}

// --- Movie

TEST_F(Nikon, AMovieAskedWithLiveviewOffStartsAtTheFirstReadyAnswer) {
  Camera* c = nikon();
  ASSERT_NE(nullptr, c);
  vekt::mtpdevice_t* d = &c->mtp;
  // A movie needs liveview. With liveview off the call starts it, succeeds, and leaves the movie
  // pending instead of sending 0x920A at once.
  ASSERT_TRUE(d->enable_video(d, true));
  EXPECT_TRUE(d->liveview_active);
  EXPECT_TRUE(d->video_pending);
  EXPECT_FALSE(d->video_recording);
  const uint16_t busy[] = {0x2019, 0x2019};
  // Two scripted busy answers hold the movie back for two polls, which makes the third poll the
  // one that starts it.
  wpd_sim_nikon_ready_answers(c->number, busy, 2);
  d->poll_events(d);
  d->poll_events(d);
  EXPECT_EQ(0u, operations(0x920A));
  // Cleared so that the change bit checked below can come only from the poll that starts the
  // movie.
  d->changes = 0;
  d->poll_events(d);
  EXPECT_EQ(1u, operations(0x920A));
  EXPECT_TRUE(d->video_recording && d->video_result);
  EXPECT_FALSE(d->video_pending);
  EXPECT_TRUE(d->changes & vekt::MTP_CHANGE_VIDEO);
  EXPECT_TRUE(wpd_sim_nikon_recording(c->number));
  EXPECT_EQ(0u, sim_value(c->number, 0xD10B));  // movies record to the card

  // The camera ends liveview and the recording with it: the movie shows as
  // ended and the storage choice ("Disk") comes back.
  ASSERT_TRUE(wpd_sim_nikon_end_liveview(c->number));
  // The full poll is needed here: the end of the movie arrives as an event, which is queued first
  // and handled in the update.
  uint32_t changes = poll(c);
  EXPECT_FALSE(d->video_recording);
  EXPECT_TRUE(changes & vekt::MTP_CHANGE_VIDEO);
  EXPECT_EQ(1u, sim_value(c->number, 0xD10B));
  EXPECT_EQ("Disk", text(d->slots[vekt::MTP_SLOT_STORAGE].text));
}

TEST_F(Nikon, AMovieTheCameraEndedIsSeenByThePoll) {
  Camera* c = nikon();
  ASSERT_NE(nullptr, c);
  vekt::mtpdevice_t* d = &c->mtp;
  ASSERT_TRUE(d->enable_liveview(d, true));
  // Liveview is already running, so the movie starts within the call and does not wait for a ready
  // answer.
  ASSERT_TRUE(d->enable_video(d, true));
  EXPECT_TRUE(d->video_recording);
  // Liveview ends without an event reaching us: the camera's own state is read.
  ASSERT_TRUE(wpd_sim_nikon_end_liveview(c->number));
  d->poll_video(d);
  EXPECT_FALSE(d->video_recording);
  EXPECT_EQ(1u, sim_value(c->number, 0xD10B));
}

// --- Liveview

constexpr int32_t kModelLayout = -2;  // where the simulated body puts them by its model

struct FrameCase {
  const char* name;
  const char* model;
  // kModelLayout leaves the simulated layout alone. A jpeg_offset of -1 puts no JPEG into the
  // reply at all, which is why the mark is a different negative number.
  int32_t jpeg_offset, info_offset;
  int32_t found;        // the offset the frame came from, -1 none
  const char* line;     // an Info line the step logs, or null
};

TEST_F(Nikon, TheFrameStepFindsTheJpegWhereverTheBodyPutsIt) {
  // A D750 starts from offset 384. A JPEG moved to 200 is still found by the search, while one at
  // 600 lies outside its range and gives the same outcome as no JPEG.
  const FrameCase cases[] = {
      {"a D3 at 64", "D3", kModelLayout, 0, 64, nullptr},
      {"a D90 at 128", "D90", kModelLayout, 0, 128, nullptr},
      {"a D750 at 384", "D750", kModelLayout, 0, 384, nullptr},
      {"a D3x at 64", "Nikon D3X", kModelLayout, 0, 64, nullptr},
      {"moved to 200", "D750", 200, 8, 200, "Liveview offset found at: 200"},
      {"beyond the search", "D750", 600, 8, -1, nullptr},
      {"no JPEG at all", "D750", -1, 8, -1, nullptr},
  };
  for (const FrameCase& k : cases) {
    SCOPED_TRACE(k.name);
    log.clear();
    Camera* c = nikon(k.model, [&](int n) {
      if (k.jpeg_offset != kModelLayout) wpd_sim_nikon_liveview_layout(n, k.jpeg_offset, k.info_offset);
    });
    ASSERT_NE(nullptr, c);
    vekt::mtpdevice_t* d = &c->mtp;
    ASSERT_TRUE(d->enable_liveview(d, true));
    uint32_t version = d->frame_version;
    // Three frames in a row, so that a line logged on every frame shows as a count of 3 instead of
    // 1.
    for (int frame = 0; frame < 3; ++frame) d->fetch_liveview(d);
    if (k.found < 0) {
      EXPECT_EQ(version, d->frame_version);
      // A refused reply must not leave a partial or earlier frame to be shown.
      EXPECT_EQ(0u, d->liveview_frame.length);
      EXPECT_EQ(1, lines("Liveview image holds no JPEG"));  // once, not per frame
    } else {
      EXPECT_EQ(version + 3, d->frame_version);
      ASSERT_GT(d->liveview_frame.length, 3u);
      const uint8_t* f = static_cast<const uint8_t*>(d->liveview_frame.data);
      EXPECT_EQ(vekt::IMAGE_FORMAT_JPEG,
                vekt::image_format_sniff(vekt::strview_make((const char*)f, d->liveview_frame.length)));
      // The byte just past the frame is zero and is not part of its length, so the buffer has to
      // hold one byte more than the frame.
      EXPECT_EQ(0, f[d->liveview_frame.length]);
      // The offset that worked is kept in the state, so the next frame is tried there first and
      // does not repeat the search or its log lines.
      EXPECT_EQ(k.found, state(c)->liveview_offset);
      EXPECT_EQ(6000, d->liveview_width);
      EXPECT_EQ(4000, d->liveview_height);
    }
    if (k.line) {
      EXPECT_EQ(1, lines("Liveview offset is invalid"));
      EXPECT_EQ(1, lines(k.line));  // later frames use it directly
    }
    close_camera(c);
  }
}

TEST_F(Nikon, ImageSignaturesOtherThanJpegAndShortInformationBlocksAreRefused) {
  Camera* c = nikon();
  ASSERT_NE(nullptr, c);
  vekt::mtpdevice_t* d = &c->mtp;
  // Set by hand because the frame step is called directly with made-up replies; the camera itself
  // is not in liveview.
  d->liveview_active = 1;
  vekt::mtpnikon_t* s = state(c);
  Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F'};

  // Header bytes a TGA guess takes for an image, then the JPEG at 128.
  Bytes reply(128, 0);
  reply[1] = 1;
  reply[2] = 2;
  reply.insert(reply.end(), jpeg.begin(), jpeg.end());
  // Shows that the general format check does accept these header bytes. A step that took any known
  // image signature would stop at 0 instead of reaching the JPEG at 128.
  ASSERT_NE(vekt::IMAGE_FORMAT_UNKNOWN, vekt::image_format_sniff(vekt::strview_make((const char*)reply.data(), reply.size())));
  vekt::mtpbuffer_t b = borrow(reply);
  vekt::mtp_nikon_liveview_frame(d, &b);
  // The starting offset of 384 lies past the end of this reply of 128 + 10 = 138 bytes, so the
  // step has to search.
  EXPECT_EQ(128, s->liveview_offset);
  EXPECT_EQ(jpeg.size(), d->liveview_frame.length);

  // A reply that ends inside the information block: the frame, but no geometry from beyond the data.
  d->liveview_width = 1234;
  // The information of a D750 also starts at 8 and takes eight 16-bit values, so it would end at
  // 24, while the reply below has just 8 + 10 = 18 bytes.
  s->liveview_offset = 8;
  Bytes short_reply(8, 0x11);
  short_reply.insert(short_reply.end(), jpeg.begin(), jpeg.end());
  vekt::mtpbuffer_t sb = borrow(short_reply);
  uint32_t version = d->frame_version;
  vekt::mtp_nikon_liveview_frame(d, &sb);
  EXPECT_EQ(version + 1, d->frame_version);
  EXPECT_EQ(1234, d->liveview_width);
}

TEST_F(Nikon, TheInformationBlockGivesTheShownRegionWithYUp) {
  Camera* c = nikon("D750", [](int n) {
    // The last six values are the full size 6000 x 4000, the shown region 1000 x 800, and its
    // centre at 3000, 2000.
    const uint16_t info[8] = {0, 0, 6000, 4000, 1000, 800, 3000, 2000};
    wpd_sim_nikon_liveview_info(n, info);
  });
  ASSERT_NE(nullptr, c);
  vekt::mtpdevice_t* d = &c->mtp;
  ASSERT_TRUE(d->enable_liveview(d, true));
  d->changes = 0;
  d->fetch_liveview(d);
  EXPECT_TRUE(d->changes & vekt::MTP_CHANGE_LIVEVIEW_STATE);
  // The region reaches half its size to each side of the centre: 3000 - 500 = 2500 to 3500 across,
  // and 2000 - 400 = 1600 to 2400 upwards. As the centre is at half the height, turning Y over
  // gives the same two numbers.
  EXPECT_FLOAT_EQ(2500, d->liveview_zoom_rect[0]);
  EXPECT_FLOAT_EQ(1600, d->liveview_zoom_rect[1]);
  EXPECT_FLOAT_EQ(3500, d->liveview_zoom_rect[2]);
  EXPECT_FLOAT_EQ(2400, d->liveview_zoom_rect[3]);

  // The AF area moves from the centre and stays on the sensor.
  struct MoveCase {
    int32_t dx, dy;
    uint32_t x, y;
  };
  // No frame is fetched between the moves, so each starts again from the centre 3000, 2000. The
  // first gives 3100, 1950; the others run past the edges and are held at 0 or at size - 1, which
  // is 5999 and 3999.
  const MoveCase moves[] = {{100, -50, 3100, 1950}, {-5000, 0, 0, 2000}, {9000, 9000, 5999, 3999}};
  for (const MoveCase& m : moves) {
    SCOPED_TRACE(m.dx);
    ASSERT_TRUE(d->liveview_position(d, m.dx, m.dy));
    uint32_t x = 0, y = 0;
    ASSERT_TRUE(wpd_sim_nikon_af_point(c->number, &x, &y));
    EXPECT_EQ(m.x, x);
    EXPECT_EQ(m.y, y);
  }
}

TEST_F(Nikon, NoAfAreaMoveBeforeTheFirstFrame) {
  Camera* c = nikon();
  ASSERT_NE(nullptr, c);
  // Without a frame there is no known centre to move from, so the call is refused before anything
  // is sent.
  EXPECT_FALSE(c->mtp.liveview_position(&c->mtp, 10, 10));
  EXPECT_EQ(0u, operations(0x9205));
}

TEST_F(Nikon, ManualFocusStepsZoomRatiosAndExposurePreview) {
  Camera* c = nikon();
  ASSERT_NE(nullptr, c);
  vekt::mtpdevice_t* d = &c->mtp;
  ASSERT_TRUE(d->enable_liveview(d, true));
  struct StepCase {
    int32_t step;
    bool sent;
    uint32_t direction, amount;
  };
  // The sign picks the direction, 1 or 2, and the size of the step picks the amount: 20, 80 or
  // 800. A step of 0 or one beyond 3 is refused and nothing goes out.
  const StepCase steps[] = {{1, true, 1, 20}, {-2, true, 2, 80}, {3, true, 1, 800}, {0, false, 0, 0}, {4, false, 0, 0}};
  for (const StepCase& k : steps) {
    SCOPED_TRACE(k.step);
    uint32_t before = operations(0x9204);
    EXPECT_EQ(k.sent, d->liveview_focus(d, k.step));
    EXPECT_EQ(before + (k.sent ? 1 : 0), operations(0x9204));
    wpd_sim_op_t op;
    if (k.sent && last_operation(0x9204, &op)) {
      EXPECT_EQ(k.direction, op.params[0]);
      EXPECT_EQ(k.amount, op.params[1]);
    }
  }
  close_camera(c);

  struct ZoomCase {
    const char* model;
    uint32_t value;  // written for zoom in
  };
  const int64_t ratios[] = {0, 1, 3, 5, 6, 7};
  // The D750 and the D3 have ratios of their own, 6 and 5. The D40 has none, so it gets 7, the
  // last value its body lists.
  const ZoomCase zooms[] = {{"D750", 6}, {"D40", 7}, {"D3", 5}};
  for (const ZoomCase& z : zooms) {
    SCOPED_TRACE(z.model);
    Camera* cz = nikon(z.model, [&](int n) { wpd_sim_nikon_enumeration(n, 0xD1A3, ratios, 6); });
    ASSERT_NE(nullptr, cz);
    vekt::mtpdevice_t* dz = &cz->mtp;
    ASSERT_TRUE(dz->liveview_zoom(dz, true));
    EXPECT_TRUE(dz->liveview_zoomed);
    EXPECT_EQ(z.value, sim_value(cz->number, 0xD1A3));
    ASSERT_TRUE(dz->liveview_zoom(dz, false));
    // Zooming out writes 0, the first of the listed ratios.
    EXPECT_EQ(0u, sim_value(cz->number, 0xD1A3));
    // The exposure preview the same way, by its allowed values.
    ASSERT_TRUE(dz->enable_dof(dz, true));
    EXPECT_TRUE(dz->dof_active);
    EXPECT_EQ(1u, sim_value(cz->number, 0xD1A5));
    ASSERT_TRUE(dz->enable_dof(dz, false));
    EXPECT_EQ(0u, sim_value(cz->number, 0xD1A5));
    close_camera(cz);
  }
}

struct WayOutCase {
  const char* name;
  int way;  // 0 the camera ends liveview, 1 liveview switched off, 2 disconnect
};

TEST_F(Nikon, LiveviewGivesBackTheStorageAndAfAreaOnEveryWayOut) {
  const WayOutCase cases[] = {{"the camera ends it", 0}, {"switched off", 1}, {"disconnect", 2}};
  for (const WayOutCase& k : cases) {
    SCOPED_TRACE(k.name);
    // Without capture into media, liveview moves the photos to SDRAM.
    Camera* c = nikon("D750", [](int n) { wpd_sim_nikon_drop_operation(n, 0x9207); });
    ASSERT_NE(nullptr, c);
    vekt::mtpdevice_t* d = &c->mtp;
    // Storage starts as "Card", value 0, so the 1 that liveview writes is a visible change and its
    // return can be checked.
    ASSERT_TRUE(set_storage(c, 0));
    ASSERT_TRUE(wpd_sim_camera_set_property(c->number, 0xD05D, 1));  // Wide Area AF
    ASSERT_TRUE(d->enable_liveview(d, true));
    EXPECT_EQ(1u, sim_value(c->number, 0xD10B));
    d->slots[vekt::MTP_SLOT_STORAGE].update(d, &d->slots[vekt::MTP_SLOT_STORAGE]);
    // While liveview holds the storage, the choice is locked; a change made now would be lost when
    // the earlier value is given back.
    EXPECT_FALSE(d->slots[vekt::MTP_SLOT_STORAGE].settable);
    d->poll_liveview(d);
    EXPECT_EQ(2u, sim_value(c->number, 0xD05D));
    EXPECT_EQ(2u, sim_value(c->number, 0xD1AC));  // VGA
    // When the camera ends liveview by itself, the device learns of it only at the next poll, and
    // that poll has to give the settings back. The other two ways do so within their own call.
    if (k.way == 0) {
      wpd_sim_nikon_end_liveview(c->number);
      d->poll_liveview(d);
      EXPECT_FALSE(d->liveview_active);
    } else if (k.way == 1) {
      ASSERT_TRUE(d->enable_liveview(d, false));
    } else {
      vekt::mtp_device_disconnect(d);
    }
    // Both values are read from the simulated body directly, so the check also works after the
    // disconnect.
    EXPECT_EQ(1u, sim_value(c->number, 0xD05D));
    EXPECT_EQ(0u, sim_value(c->number, 0xD10B));
    close_camera(c);
  }
}

// --- Storage and formatting

TEST_F(Nikon, FormattingKeepsTheStorageChoiceAndSkipsBodiesWithoutCards) {
  Camera* c = nikon();
  ASSERT_NE(nullptr, c);
  vekt::mtpdevice_t* d = &c->mtp;
  // Each choice is set, the card formatted, and the slot read again. Formatting switches
  // application mode off for a while, which must not cost the user's storage choice.
  for (int32_t choice : {2, 3, 0, 1}) {
    SCOPED_TRACE(choice);
    ASSERT_TRUE(set_storage(c, choice));
    int formats = wpd_sim_camera_formats(c->number);
    ASSERT_TRUE(d->format_cards(d, nullptr, 0, 0));
    d->slots[vekt::MTP_SLOT_STORAGE].update(d, &d->slots[vekt::MTP_SLOT_STORAGE]);
    EXPECT_EQ(formats + 1, wpd_sim_camera_formats(c->number));
    EXPECT_EQ(choice, d->slots[vekt::MTP_SLOT_STORAGE].index);
    EXPECT_EQ(1u, sim_value(c->number, 0xD1F0));  // application mode back on
  }
  EXPECT_TRUE(log.contains("Nikon device ApplicationMode: disabled"));

  // The lower 16 bits of a storage id are zero when a slot holds no card, in contrast to an id
  // such as 0x00010001.
  const uint32_t empty[] = {0x00010000, 0x00020000};
  ASSERT_TRUE(wpd_sim_nikon_storage_ids(c->number, empty, 2));
  log.clear();
  uint32_t formats = operations(0x100F);
  // Having nothing to format is a success, and no format command goes out.
  EXPECT_TRUE(d->format_cards(d, nullptr, 0, 0));
  EXPECT_EQ(formats, operations(0x100F));
  EXPECT_TRUE(log.contains("Skipping formatting, no cards detected for: SIM000001"));
}

TEST_F(Nikon, AFailedStorageWriteKeepsTheDownloadPolicy) {
  const int64_t card_only[] = {0};
  Camera* c = nikon("D750", [&](int n) { wpd_sim_nikon_enumeration(n, 0xD10B, card_only, 1); });
  ASSERT_NE(nullptr, c);
  vekt::mtpdevice_t* d = &c->mtp;
  ASSERT_TRUE(set_storage(c, 1));  // Disk, done by downloading and clearing the card
  ASSERT_TRUE(d->delete_after_download);
  // On this body "Disk" and "Card" both record to the card, so the property cannot tell them
  // apart. The state's storage mode and the delete flag carry the difference.
  int32_t before = state(c)->storage_mode;
  wpd_sim_fault(c->number, 0x1016, WPD_SIM_RESPOND, 0x2019, 1);  // SetDevicePropValue: busy
  EXPECT_FALSE(set_storage(c, 0));
  EXPECT_EQ(before, state(c)->storage_mode);
  // The policy may change only after the camera has accepted the write. Taking it over earlier
  // would leave photos on the card while the slot still reads "Disk".
  EXPECT_TRUE(d->delete_after_download);  // still what Disk promises
  EXPECT_EQ("Disk", text(d->slots[vekt::MTP_SLOT_STORAGE].text));
  // The fault covered a single write, so the same call now goes through and the policy changes
  // with it.
  ASSERT_TRUE(set_storage(c, 0));
  EXPECT_EQ("Card", text(d->slots[vekt::MTP_SLOT_STORAGE].text));
  EXPECT_FALSE(d->delete_after_download);
}

TEST_F(Nikon, StorageValuesOutsideTheThreeAreRefused) {
  const int64_t odd[] = {0, 1, 7};
  Camera* c = nikon("D750", [&](int n) { wpd_sim_nikon_enumeration(n, 0xD10B, odd, 3); });
  ASSERT_NE(nullptr, c);
  EXPECT_TRUE(log.contains("Nikon storage mode invalid: 7"));
  ASSERT_TRUE(wpd_sim_camera_set_property(c->number, 0xD10B, 7));
  // The value was changed in the simulator behind the device's back. Marking the property makes
  // the slot's update read it again.
  vekt::mtp_device_mark_property(&c->mtp, 0xD10B);
  vekt::mtpslot_t* slot = &c->mtp.slots[vekt::MTP_SLOT_STORAGE];
  slot->update(&c->mtp, slot);
  EXPECT_TRUE(log.contains("Nikon storage value invalid: 7"));
  EXPECT_EQ("Disk", text(slot->text));  // the last valid value stays
  c->mtp.card_count = 0;
  log.clear();
  ASSERT_TRUE(set_storage(c, 0));
  EXPECT_TRUE(log.contains("No memory card present so unable to set storage mode: Card"));
  // The camera held 7 before this call, so a 1 here shows that a write took place: without a card
  // the recording goes to the computer instead, and the call still returns true.
  EXPECT_EQ(1u, sim_value(c->number, 0xD10B));
}

// --- Value texts

struct TextCase {
  const char* model;
  uint32_t code;
  uint32_t value;
  const char* text;
};

TEST(NikonTexts, ValuesReadAsTheBodyMeansThem) {
  // A shutter value holds the numerator in its upper 16 bits and the denominator in the lower:
  // 0x0001000A is 1/10, and 0x00020003 is 2/3, shown as 1/1.5. A denominator of 0 reads as
  // "unknown". Quality numbers depend on the model, so 7 is "RAW" on a D500 but "RAW + JPEG Fine"
  // on a D7500.
  const TextCase cases[] = {
      {"D750", 0xD100, 0x0001000A, "1/10"},   {"D750", 0xD100, 0x000A0001, "10"},
      {"D750", 0xD100, 0x00030002, "1.5"},    {"D750", 0xD100, 0x00020003, "1/1.5"},
      {"D750", 0xD100, 0xFFFFFFFF, "Bulb"},   {"D750", 0xD100, 0xFFFFFFFE, "Flash"},
      {"D750", 0xD100, 0xFFFFFFFD, "Time"},   {"D750", 0xD100, 0x00050000, "unknown"},
      {"D750", 0xD100, 0x00000000, "unknown"}, {"D750", 0xD100, 0x00000007, "0"},
      {"D750", 0x5004, 3, "TIFF"},            {"D750", 0x5004, 8, "unknown"},
      {"D500", 0x5004, 7, "RAW"},             {"D500", 0x5004, 13, "RAW + JPEG Fine"},
      {"D500", 0x5004, 14, "unknown"},        {"D40", 0x5004, 3, "RAW"},
      {"D40", 0x5004, 7, "unknown"},          {"D7500", 0x5004, 7, "RAW + JPEG Fine"},
      {"D750", 0xD05D, 2, "Normal Area AF"},  {"D750", 0xD05D, 9, "9"},
      {"D750", 0xD101, 1, "Connected"},       {"D750", 0xD10C, 2, "Super Speed"},
      {"D750", 0xD161, 3, "MF (fixed)"},      {"D750", 0xD161, 5, "unknown"},
      {"D750", 0xD1A2, 1, "enabled"},         {"D750", 0xD1F0, 0, "disabled"},
      {"D750", 0xD1A3, 5, "5"},               {"D750", 0xD1AC, 3, "XGA"},
      {"D750", 0xD1AC, 0, "0"},               {"D750", 0x5007, 560, "5.6"},
  };
  // The device is never connected. The texts need just the extension and the model id, which is
  // set anew for each row.
  vekt::mtpdevice_t device;
  device.extension = 2;
  vekt::string_t out;
  vekt::string_init(&out);
  for (const TextCase& k : cases) {
    SCOPED_TRACE(std::string(k.model) + " " + k.text);
    device.model_id = vekt::mtp_model_from_text(vekt::strview_make(k.model));
    vekt::mtpvalue_t v;
    vekt::mtpvalue_init(&v, vekt::MTP_TYPE_UINT32);
    v.integer = k.value;
    vekt::mtp_nikon_value_text(&device, &out, &v, k.code);
    EXPECT_EQ(k.text, text(out));
    vekt::mtpvalue_free(&v);
  }
  vekt::string_free(&out);
}

TEST_F(Nikon, AStateThatCannotBeMadeFailsTheConnectWithItsSize) {
  Camera* c = nikon("D750");
  ASSERT_NE(nullptr, c);
  vekt::mtp_device_disconnect(&c->mtp);
  log.clear();
  vekt::heap_fail_next(1);  // the state is the first allocation of the connect step
  // The device's open step is called directly after the disconnect, so the failed allocation is
  // that of a fresh state and not of one left from the first connect.
  EXPECT_FALSE(c->mtp.open(&c->mtp));
  EXPECT_TRUE(log.contains("FATAL ERROR failed to allocate " + std::to_string(sizeof(vekt::mtpnikon_t)) + " bytes"))
      << log.get();
  EXPECT_EQ(nullptr, state(c));
}

TEST_F(Nikon, ABodyWithoutAManagerRefusesWhatNeedsTheCommandBuffer) {
  Camera* c = nikon("D750");
  ASSERT_NE(nullptr, c);
  vekt::mtpdevice_t* d = &c->mtp;
  // Kept to be put back at the end, as the fixture still has to close this camera.
  vekt::mtpmanager_t* manager = d->manager;
  d->manager = nullptr;
  // A fresh timer lets the update run its event poll now, and the change bits below make it go
  // through the cards and the slots as well.
  d->poll_timer = vekt::timeout_t{};
  d->changes |= vekt::MTP_CHANGE_PROPERTIES | vekt::MTP_CHANGE_CARDS;
  vekt::mtp_device_update(d);  // event poll, cards, every slot: nothing to read into
  vekt::mtpslot_t* iso = &d->slots[vekt::MTP_SLOT_ISO];
  // Passes when the slot has no setter, and otherwise requires that the setter refuses.
  EXPECT_FALSE(iso->set && iso->set(d, iso, 1));
  EXPECT_FALSE(d->fetch_liveview == nullptr);
  d->liveview_active = 1;
  // No result is checked here: the call just has to return without using the missing manager.
  // liveview_active is set by hand so that it does not turn back earlier for want of liveview.
  d->fetch_liveview(d);
  d->liveview_active = 0;
  EXPECT_FALSE(vekt::mtp_device_identify(d));
  d->manager = manager;
  // With the manager back the same identification succeeds, so its absence alone caused the
  // refusal before.
  EXPECT_TRUE(vekt::mtp_device_identify(d));
}

}  // namespace
