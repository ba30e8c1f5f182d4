// A capture's life on a connected camera, through the calls its driver
// makes: every state against every input, and whose each new file is when
// captures overlap, their files come late or early, and their
// CaptureComplete names them, names none or names another.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "mtp_rig.h"
#include "vekt/camera/mtp/mtpcapture.h"
#include "vekt/camera/mtp/mtpgeneric.h"

using namespace mtp_test;
using namespace vekt;

namespace {

constexpr uint32_t kTid = 40;  // the transaction id of the capture a case brings
constexpr uint16_t kJpeg = 0x3801, kRaw = 0x3000;
constexpr uint16_t kCaptureComplete = 0x400D;

const mtpcapture_t* capture_of(const mtpdevice_t* d, uint32_t serial) {
  for (uint32_t i = 0; i < d->captures.count; ++i)
    if (d->captures.open[i].serial == serial) return &d->captures.open[i];
  return nullptr;
}

// The quality names of a body that tells its files by them.
void named_quality(mtpdevice_t* d, string_t* out, const mtpvalue_t* v, uint32_t code) {
  if (code != 0x5004) return mtp_generic_value_text(d, out, v, code);
  const char* names[] = {"?", "JPEG Fine", "RAW", "RAW + JPEG Fine"};
  uint32_t n = mtpvalue_get_u32(v);
  string_assign_cstr(out, names[n < 4 ? n : 0]);
}

// Three cameras: one whose numbered qualities do not tell how many files
// a shot makes, one set to "JPEG Fine" and one to "RAW + JPEG Fine".
class MtpCapture : public MtpRig {
 protected:
  void SetUp() override {
    MtpRig::SetUp();
    for (int files = 0; files < 3; ++files) {
      cams[files] = connect_camera();
      ASSERT_NE(cams[files], nullptr);
      if (files) {
        mtpdevice_t* d = &cams[files]->mtp;
        ASSERT_TRUE(wpd_sim_camera_set_property(cams[files]->number, 0x5004, files == 1 ? 1 : 3));
        d->slots[MTP_SLOT_QUALITY].text_of = named_quality;
        mtp_device_mark_property(d, 0x5004);
        mtp_device_update(d);
      }
      ASSERT_EQ(files, mtp_device_files_expected(&cams[files]->mtp)) << log.get();
    }
  }

  // A fresh table on the camera whose shots make `files` files.
  mtpdevice_t* device(int files) {
    mtpdevice_t* d = &cams[files]->mtp;
    mtp_captures_clear(&d->captures);
    d->capture_pending = d->capture_failed = 0;
    return d;
  }

  // A capture asked for as the driver asks: the shot waits for it.
  static uint32_t ask(mtpdevice_t* d) {
    mtp_device_capture_requested(d, nullptr);
    d->capture_pending = 1;
    return d->captures.current;
  }

  // A new object as its event tells it, stamped as it reaches the host
  // (or with an earlier stamp).
  static mtpclaim_t file(mtpdevice_t* d, uint16_t kind, uint32_t number, uint32_t tid = 0, uint64_t arrived = 0) {
    mtpnewobject_t o;
    o.transaction_id = tid;
    o.kind = kind;
    o.place = 0x00010001;
    o.number = number;
    o.arrived = arrived ? arrived : mtp_device_object_arrived(d);
    return mtp_device_claim_object(d, &o);
  }

  Camera* cams[3] = {};
};

struct CellCase {
  int32_t state, input;
  int files;  // the files a shot makes on the camera of the case (0: unknown)
  int32_t next, outcome;
};

// Every cell, each on the camera where its input can come: a capture is
// brought to the state by the calls that lead there (asked for; answered;
// given its photo, a JPEG numbered 7; then its CaptureComplete) and is
// given the input.
TEST_F(MtpCapture, EveryStateMovesOnEveryInputAsItsShotNeeds) {
  const int32_t R = MTP_CAPTURE_STATE_REQUESTED, A = MTP_CAPTURE_STATE_ANSWERED, F = MTP_CAPTURE_STATE_FILES_IN,
                E = MTP_CAPTURE_STATE_ENDED;
  const int32_t NONE = MTP_CAPTURE_OUTCOME_NONE, PHOTO = MTP_CAPTURE_OUTCOME_PHOTO, MORE = MTP_CAPTURE_OUTCOME_MORE,
                FAIL = MTP_CAPTURE_OUTCOME_FAILED;
  const int32_t TAKEN = MTP_CAPTURE_INPUT_TAKEN, REFUSED = MTP_CAPTURE_INPUT_REFUSED, FILE = MTP_CAPTURE_INPUT_FILE,
                LAST = MTP_CAPTURE_INPUT_LAST_FILE, COMPLETE = MTP_CAPTURE_INPUT_COMPLETE,
                SUPERSEDED = MTP_CAPTURE_INPUT_SUPERSEDED, ABANDONED = MTP_CAPTURE_INPUT_ABANDONED;
  const CellCase cases[] = {
      {R, TAKEN, 0, A, NONE},
      {R, REFUSED, 0, E, FAIL},
      {R, FILE, 0, F, PHOTO},  // a body that reports its objects before it answers
      {R, LAST, 1, E, PHOTO},
      {R, COMPLETE, 0, E, FAIL},
      {R, SUPERSEDED, 0, E, FAIL},
      {R, ABANDONED, 0, E, NONE},
      {A, TAKEN, 0, A, NONE},
      {A, REFUSED, 0, A, NONE},
      {A, FILE, 2, F, PHOTO},
      {A, LAST, 1, E, PHOTO},
      {A, COMPLETE, 0, E, FAIL},  // CaptureComplete and no file before it: the body made none
      {A, SUPERSEDED, 0, E, FAIL},
      {A, ABANDONED, 0, E, NONE},
      {F, TAKEN, 0, F, NONE},
      {F, REFUSED, 0, F, NONE},
      {F, FILE, 0, F, MORE},
      {F, LAST, 2, E, MORE},
      {F, COMPLETE, 2, E, NONE},
      {F, SUPERSEDED, 0, E, NONE},
      {F, ABANDONED, 0, F, NONE},  // the shot had its photo: nothing to give up
      {E, TAKEN, 0, E, NONE},
      {E, REFUSED, 0, E, NONE},
      {E, FILE, 0, E, MORE},  // its own further file, by its number
      {E, LAST, 2, E, MORE},
      {E, COMPLETE, 0, E, NONE},
      {E, SUPERSEDED, 0, E, NONE},
      {E, ABANDONED, 0, E, NONE},
  };
  std::set<std::pair<int32_t, int32_t>> walked;
  for (const CellCase& c : cases) {
    SCOPED_TRACE(std::string(mtp_capture_state_name(c.state)) + " + " + mtp_capture_input_name(c.input) + ", " +
                 std::to_string(c.files) + " files");
    walked.insert({c.state, c.input});
    mtpdevice_t* d = device(c.files);
    const uint32_t serial = ask(d);
    if (c.state != R) mtp_device_capture_answered(d, true, kTid, 0x2001);
    if (c.state == F || c.state == E) EXPECT_EQ(PHOTO, file(d, kJpeg, 7).outcome);
    if (c.state == E) mtp_device_capture_event(d, kCaptureComplete, kTid);
    ASSERT_NE(capture_of(d, serial), nullptr);
    ASSERT_EQ(c.state, capture_of(d, serial)->state);
    d->capture_failed = 0;

    int32_t outcome = NONE;
    switch (c.input) {
      case MTP_CAPTURE_INPUT_TAKEN:
        mtp_device_capture_answered(d, true, kTid, 0x2001);
        break;
      case MTP_CAPTURE_INPUT_REFUSED:
        mtp_device_capture_answered(d, false, 0, 0x2019);
        if (capture_of(d, serial)->failure == MTP_CAPTURE_REFUSED && d->captures.current == 0) outcome = FAIL;
        break;
      case MTP_CAPTURE_INPUT_FILE:
      case MTP_CAPTURE_INPUT_LAST_FILE: {
        // A photo to a capture that has none; else a raw file of its number.
        const bool first = c.state == R || c.state == A;
        mtpclaim_t claim = file(d, first ? kJpeg : kRaw, 7);
        ASSERT_NE(claim.capture, nullptr);
        EXPECT_EQ(serial, claim.capture->serial);
        outcome = claim.outcome;
        break;
      }
      case MTP_CAPTURE_INPUT_COMPLETE:
        // Before the answer the host has no id to match: one without.
        mtp_device_capture_event(d, kCaptureComplete, c.state == R ? 0 : kTid);
        if (d->capture_failed && d->capture_failure == MTP_CAPTURE_NO_FILE && !d->capture_pending) outcome = FAIL;
        break;
      case MTP_CAPTURE_INPUT_SUPERSEDED: {
        // The next capture ends (its CaptureComplete), or is given a photo
        // of a new number, after this one's files would have come.
        const bool had_photo = capture_of(d, serial)->seen > 0;
        const uint32_t next = ask(d);
        mtp_device_capture_answered(d, true, kTid + 1, 0x2001);
        if (had_photo) {
          mtpclaim_t claim = file(d, kJpeg, 8);
          ASSERT_NE(claim.capture, nullptr);
          EXPECT_EQ(next, claim.capture->serial);
        } else {
          mtp_device_capture_event(d, kCaptureComplete, kTid + 1);
        }
        if (capture_of(d, serial)->state == E && !had_photo) outcome = FAIL;
        break;
      }
      case MTP_CAPTURE_INPUT_ABANDONED:
        mtp_device_capture_abandoned(d);
        EXPECT_EQ(0u, d->captures.current);
        break;
    }
    ASSERT_NE(capture_of(d, serial), nullptr);
    EXPECT_EQ(mtp_capture_state_name(c.next), std::string(mtp_capture_state_name(capture_of(d, serial)->state)));
    EXPECT_EQ(c.outcome, outcome);
  }
  EXPECT_EQ((size_t)(MTP_CAPTURE_STATE_COUNT * MTP_CAPTURE_INPUT_COUNT), walked.size()) << "every cell walked";
}

// One step of a camera's life as its driver sees it.
struct Step {
  enum Op { ASK, ANSWER, FILE, COMPLETE } op;
  uint16_t kind = 0;     // FILE
  uint32_t number = 0;   // FILE: its file number (0 none)
  uint32_t tid = 0;      // FILE, COMPLETE: the event's; ANSWER: the capture's
  int owner = 0;         // FILE: the capture it must go to, the first asked for 1 (0: none)
  int32_t outcome = MTP_CAPTURE_OUTCOME_NONE;
  bool stamped_early = false;  // FILE: it reached the host before the last ASK
};

Step asked() { return {Step::ASK}; }
Step answered(uint32_t tid) { return {Step::ANSWER, 0, 0, tid}; }
Step added(uint16_t kind, uint32_t number, int owner, int32_t outcome, uint32_t tid = 0, bool early = false) {
  return {Step::FILE, kind, number, tid, owner, outcome, early};
}
Step completed(uint32_t tid) { return {Step::COMPLETE, 0, 0, tid}; }

struct WhoseCase {
  const char* name;
  int files;  // per shot, as the quality says (0: unknown)
  std::vector<Step> steps;
  std::string states;  // every capture's state at the end, oldest first
  const char* line;    // a line the camera's log must have (null: none)
};

TEST_F(MtpCapture, EachFileGoesToTheCaptureThatMadeItAndAnEndedCaptureTakesNoLaterShotsFile) {
  const int32_t PHOTO = MTP_CAPTURE_OUTCOME_PHOTO, MORE = MTP_CAPTURE_OUTCOME_MORE, NONE = MTP_CAPTURE_OUTCOME_NONE;
  const WhoseCase cases[] = {
      {"count unknown: a shot's second file after the next was fired is still its own", 0,
       {asked(), answered(1), added(kJpeg, 1, 1, PHOTO), asked(), answered(2), added(kRaw, 1, 1, MORE), added(kJpeg, 2, 2, PHOTO),
        added(kRaw, 2, 2, MORE)},
       "Ended FilesIn", nullptr},
      {"count unknown, no file numbers: a later shot's photo ends the earlier capture", 0,
       {asked(), answered(1), added(kJpeg, 0, 1, PHOTO), asked(), answered(2), added(kJpeg, 0, 2, PHOTO),
        added(kRaw, 0, 2, MORE), asked(), answered(3), added(kJpeg, 0, 3, PHOTO)},
       "Ended Ended FilesIn", nullptr},
      {"count known: a capture that has its file takes no other, with no CaptureComplete", 1,
       {asked(), answered(1), added(kJpeg, 0, 1, PHOTO), added(kJpeg, 0, 0, NONE), asked(), answered(2),
        added(kJpeg, 0, 2, PHOTO)},
       "Ended Ended", nullptr},
      {"RAW + JPEG: both files, then the next shot's", 2,
       {asked(), answered(1), added(kRaw, 0, 1, PHOTO), added(kJpeg, 0, 1, MORE), asked(), answered(2),
        added(kRaw, 0, 2, PHOTO), added(kJpeg, 0, 2, MORE)},
       "Ended Ended", nullptr},
      {"an object that reached the host before the next capture was asked for", 0,
       {asked(), answered(1), asked(), answered(2), added(kJpeg, 1, 1, PHOTO, 0, true), added(kJpeg, 2, 2, PHOTO)},
       "Ended FilesIn", nullptr},
      {"objects that name their capture, out of order", 0,
       {asked(), answered(1), asked(), answered(2), added(kJpeg, 2, 2, PHOTO, 2), added(kJpeg, 1, 1, PHOTO, 1)},
       "FilesIn FilesIn", nullptr},
      {"an object before its capture's answer", 1,
       {asked(), added(kJpeg, 5, 1, PHOTO), answered(1), asked(), answered(2), added(kJpeg, 6, 2, PHOTO)},
       "Ended Ended", nullptr},
      {"a CaptureComplete of no capture of ours ends none", 0,
       {asked(), answered(1), completed(0x40000001), added(kJpeg, 1, 1, PHOTO)},
       "FilesIn", "MTP event of no capture of this camera: CaptureComplete (transaction 1073741825)"},
      {"a late CaptureComplete ends only its own capture", 0,
       {asked(), answered(1), added(kJpeg, 1, 1, PHOTO), asked(), answered(2), completed(1), added(kJpeg, 2, 2, PHOTO)},
       "Ended FilesIn", nullptr},
      {"CaptureComplete without an id ends the captures in turn", 0,
       {asked(), answered(1), added(kJpeg, 1, 1, PHOTO), asked(), answered(2), completed(0), added(kJpeg, 2, 2, PHOTO),
        completed(0)},
       "Ended Ended", nullptr},
      {"a capture that ended without a file takes no later shot's", 0,
       {asked(), answered(1), completed(1), asked(), answered(2), added(kJpeg, 2, 2, PHOTO)},
       "Ended FilesIn", nullptr},
  };
  for (const WhoseCase& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    mtpdevice_t* d = device(c.files);
    uint64_t before_last_ask = 0;
    std::vector<uint32_t> serials;  // of the captures asked for, in turn
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      SCOPED_TRACE("step " + std::to_string(i + 1));
      switch (s.op) {
        case Step::ASK:
          before_last_ask = mtp_device_object_arrived(d);
          serials.push_back(ask(d));
          break;
        case Step::ANSWER:
          mtp_device_capture_answered(d, true, s.tid, 0x2001);
          break;
        case Step::COMPLETE:
          mtp_device_capture_event(d, kCaptureComplete, s.tid);
          break;
        case Step::FILE: {
          mtpclaim_t claim = file(d, s.kind, s.number, s.tid, s.stamped_early ? before_last_ask : 0);
          int owner = 0;
          for (size_t k = 0; claim.capture && k < serials.size(); ++k)
            if (serials[k] == claim.capture->serial) owner = (int)k + 1;
          EXPECT_EQ(s.owner, owner);
          EXPECT_EQ(s.outcome, claim.outcome);
          break;
        }
      }
    }
    std::string states;
    for (uint32_t i = 0; i < d->captures.count; ++i)
      states += std::string(i ? " " : "") + mtp_capture_state_name(d->captures.open[i].state);
    EXPECT_EQ(c.states, states);
    if (c.line) EXPECT_TRUE(log.contains(c.line)) << log.get();
  }
}

}  // namespace
