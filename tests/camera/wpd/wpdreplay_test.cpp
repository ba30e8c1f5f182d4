// A real Canon EOS 60D's recorded sessions played back under the framing
// code (ptp_replay.h), through the camera processor and its WPD driver:
// what the body really sends, where the simulator only sends what its
// writers thought of. The recordings live beside the repository; without
// them the tests skip.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "ptp_replay.h"
#include "support/realcameras.h"
#include "vekt/camera/camerarequest.h"
#include "vekt/camera/mtp/mtpdevice.h"
#include "wpd_camera_fixture.h"

using namespace vekt;
using namespace wpd_camera_test;
using mtp_test::AttachedReplay;
using mtp_test::PtpReplay;

namespace {

class WpdReplay : public WpdCameraTest {
 protected:
  // As the recorded host chose it in session 0: photos stored on the card.
  WpdReplay() { storage = "Card"; }

  // The session's transactions; false (and the test skipped, with why) where the recording is absent.
  bool load(const std::string& name, std::vector<vekt_test::recorded_transaction_t>* session) {
    std::string path = vekt_test::real_cameras_folder() + "/canon-eos-60d/" + name;
    if (!std::filesystem::exists(path)) return false;
    std::string error;
    EXPECT_TRUE(vekt_test::read_recorded_session(path, session, &error)) << error;
    return !session->empty();
  }

  // The recorded camera on the bus, the processor started and the camera connected.
  void start(const std::vector<vekt_test::recorded_transaction_t>& session) {
    ASSERT_TRUE(replay.attach(session));
    startProcessor();
    ASSERT_EQ(processor->cameras.count, 1u) << log.get();
    connectAll();
  }

  uint32_t asked(uint16_t code) {
    uint32_t n = 0;
    for (const PtpReplay::asked_t& a : replay.camera->asked()) n += a.code == code;
    return n;
  }

  // The host's data phases of one operation, in the order sent.
  std::vector<std::string> sent(uint16_t code) {
    std::vector<std::string> out;
    for (const PtpReplay::asked_t& a : replay.camera->asked())
      if (a.code == code) out.push_back(hex(a.data) + " " + (a.recorded ? "recorded" : "unrecorded"));
    return out;
  }

  static std::string hex(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t b : bytes) s += {digits[b >> 4], digits[b & 15]};
    return s;
  }

  static uint32_t recorded(const std::vector<vekt_test::recorded_transaction_t>& session, uint16_t code) {
    uint32_t n = 0;
    for (const auto& t : session) n += t.code == code;
    return n;
  }

  // The property codes of the value and value-list records of the first
  // GetEvent reply (u32 size, u32 type, then the code), up to its end record.
  static std::set<uint32_t> first_event_codes(const std::vector<vekt_test::recorded_transaction_t>& session) {
    std::set<uint32_t> codes;
    for (const auto& t : session) {
      if (t.code != 0x9116 || !t.camera_sent) continue;
      const std::vector<uint8_t>& d = t.camera_data;
      auto u32 = [&](size_t at) {
        return (uint32_t)d[at] | d[at + 1] << 8 | d[at + 2] << 16 | (uint32_t)d[at + 3] << 24;
      };
      for (size_t at = 0; at + 8 <= d.size();) {
        uint32_t size = u32(at), type = u32(at + 4);
        if (size < 8 || type == 0) break;
        if ((type == 0xC189 || type == 0xC18A) && at + 12 <= d.size()) codes.insert(u32(at + 8));
        at += size;
      }
      break;
    }
    return codes;
  }

  std::string noted() { return "questions the recording has no answer for:\n" + replay.camera->unrecorded(); }

  AttachedReplay replay;
};

TEST_F(WpdReplay, ARecordedEos60DIsFoundIdentifiedAndShowsTheSettingsItReported) {
  // In session 0 the recorded host chose the card; in session 1 the body
  // has no card, lists the computer alone and ends on it.
  struct Case {
    const char* session;
    const char* choice;  // the storage option
    const char* storage;
    std::vector<std::string> writes;  // the storage writes, in order
  } cases[] = {
      {"session-0.ptp", "Card", "Card", {"0c0000001cd1000004000000 recorded", "0c0000001cd1000002000000 recorded"}},
      {"session-1.ptp", "Disk", "Disk", {"0c0000001cd1000004000000 recorded", "0c0000001cd1000004000000 recorded"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.session);
    std::vector<vekt_test::recorded_transaction_t> session;
    if (!load(c.session, &session))
      GTEST_SKIP() << "no recorded Canon EOS 60D session in " << vekt_test::real_cameras_folder() << "/canon-eos-60d";
    stopProcessorAndSurface();
    replay.detach();
    log.clear();
    storage = c.choice;
    ASSERT_NO_FATAL_FAILURE(start(session));
    EXPECT_TRUE(log.contains("Canon Inc., Canon EOS 60D, Canon EOS 60D, Newly detected")) << log.get();
    EXPECT_TRUE(log.contains("Identified camera as: Canon")) << log.get();
    WPDDevice* w = wpd(0);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->mtp->extension, 1u);
    // Canon's device info merged into the standard one.
    EXPECT_EQ(asked(0x9108), 1u);
    EXPECT_EQ(w->mtp->device_info.supported_properties.count, 92u);
    EXPECT_EQ(w->mtp->device_info.supported_events.count, 25u);
    // Every recorded event reply taken, and one more.
    ASSERT_TRUE(cycleUntil([&] { return asked(0x9116) > recorded(session, 0x9116); })) << noted() << log.get();
    cycle(3);
    // The first reply walked to its end: every property it names has its record, described.
    std::set<uint32_t> named = first_event_codes(session);
    EXPECT_EQ(named.size(), 86u);
    for (uint32_t code : named) {
      mtppropinfo_t* r = mtp_device_find_property(w->mtp, code);
      EXPECT_TRUE(r && r->valid) << std::hex << code;
    }
    // The twelve settings as the body reported them (the shutter speed is the camera's own in Av).
    const std::pair<camera_property_t, const char*> settings[] = {
        {CAMERA_PROPERTY_Aperture, "4"},          {CAMERA_PROPERTY_ShutterSpeed, "Auto"},
        {CAMERA_PROPERTY_Iso, "1600"},            {CAMERA_PROPERTY_Exposure, "0.0"},
        {CAMERA_PROPERTY_Quality, "JPEG Fine Large"}, {CAMERA_PROPERTY_ProgramMode, "Av"},
        {CAMERA_PROPERTY_MeteringMode, "Evaluative"}, {CAMERA_PROPERTY_DriveMode, "Continuous High Speed"},
        {CAMERA_PROPERTY_FocusMode, "MF"},        {CAMERA_PROPERTY_WhiteBalance, "AUTO"},
        {CAMERA_PROPERTY_Storage, c.storage},     {CAMERA_PROPERTY_MirrorLockup, "Off"},
    };
    for (const auto& setting : settings) EXPECT_EQ(shown(setting.first), setting.second) << "setting " << setting.first;
    EXPECT_FLOAT_EQ(camera(0)->batteryLevel, 0.5f);
    EXPECT_STREQ(camera(0)->serialNumber.text, "1280627086");
    EXPECT_TRUE(log.contains("Canon_LensName - EF-S15-85mm f/3.5-5.6 IS USM")) << log.get();
    EXPECT_TRUE(camera(0)->isConnected);
    // The connect's choice of the computer, then the user's storage, went out as the recorded writes.
    EXPECT_EQ(sent(0x9110), c.writes) << noted();
    // Its battery level's description declares UINT8 and lists 16-bit values.
    EXPECT_TRUE(log.contains("MTP propertyinfo of BatteryLevel (UINT8) leaves 5 of its 20 bytes unread"));
    // A disconnect writes nothing to a body that records no movie.
    ASSERT_TRUE(to<DisconnectRequest>(0).send());
    ASSERT_TRUE(cycleUntil([&] { return !camera(0)->isConnected; })) << noted();
    cycle(3);
    EXPECT_EQ(sent(0x9110), c.writes) << noted();
    EXPECT_EQ(replay.camera->asked().back().code, 0x9115) << "the body's event mode is switched off last";
    // Every transaction numbered as the standard has it.
    EXPECT_GE(replay.camera->sessions_opened(), 1u);
    EXPECT_EQ(replay.camera->sequence_faults(), "");
  }
}

TEST_F(WpdReplay, AWriteTheRecordedBodyRefusedAsBusyFailsAndTheCameraStays) {
  std::vector<vekt_test::recorded_transaction_t> session;
  if (!load("session-0.ptp", &session))
    GTEST_SKIP() << "no recorded Canon EOS 60D session in " << vekt_test::real_cameras_folder() << "/canon-eos-60d";
  ASSERT_NO_FATAL_FAILURE(start(session));
  ASSERT_TRUE(cycleUntil([&] { return asked(0x9116) > recorded(session, 0x9116); })) << noted() << log.get();
  cycle(3);
  WPDDevice* w = wpd(0);
  // The recording's aperture write, 0x24 (3.5 in half stops), was answered
  // DeviceBusy. The body lists 3.5 as 0x25 (third stops), so the camera
  // layer never writes 0x24: the write goes out through the device itself.
  mtppropinfo_t* aperture = mtp_device_find_property(w->mtp, 0xD101);
  ASSERT_NE(aperture, nullptr);
  mtpvalue_t value;
  ASSERT_TRUE(mtpvalue_init(&value, aperture->datatype));
  value.integer = 0x24;
  EXPECT_FALSE(mtp_device_set_property_value(w->mtp, 0xD101, &value));
  mtpvalue_free(&value);
  std::vector<std::string> writes = sent(0x9110);
  ASSERT_FALSE(writes.empty());
  EXPECT_EQ(writes.back(), "0c00000001d1000024000000 recorded");
  EXPECT_EQ(replay.camera->asked().back().response, 0x2019);
  cycle(3);
  ASSERT_EQ(processor->cameras.count, 1u);
  EXPECT_TRUE(camera(0)->isConnected);
  EXPECT_FALSE(log.contains("Communication issues detected")) << log.get();
  EXPECT_EQ(shown(CAMERA_PROPERTY_Aperture), "4") << "the camera kept its value";
  // The camera goes on answering: the user's storage choice goes out and is taken.
  ASSERT_TRUE(to<SetPropertyRequest>(0).send(CAMERA_PROPERTY_Storage, "Card"));
  EXPECT_TRUE(requester->answers.back().success) << noted() << log.get();
  EXPECT_EQ(sent(0x9110).back(), "0c0000001cd1000002000000 recorded");
  // A write the recording has no answer for (3.5 as the body lists it) is refused, and the camera stays.
  ASSERT_TRUE(to<SetPropertyRequest>(0).send(CAMERA_PROPERTY_Aperture, "3.5"));
  EXPECT_FALSE(requester->answers.back().success);
  EXPECT_EQ(sent(0x9110).back(), "0c00000001d1000025000000 unrecorded");
  cycle(3);
  EXPECT_TRUE(camera(0)->isConnected);
  EXPECT_GE(replay.camera->sessions_opened(), 1u);
  EXPECT_EQ(replay.camera->sequence_faults(), "");
}

// The replay's own check of the host's numbering, on containers written to
// it as a host would: it notes what departs from the standard's sequence.
TEST(PtpReplaySequence, ATransactionNumberedAgainstTheSessionsSequenceIsNoted) {
  struct Step {
    uint16_t type;  // 1 command, 2 data
    uint16_t code;
    uint32_t tid;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    size_t faults;
  } cases[] = {
      {"in sequence, outside the session too",
       {{1, 0x1001, 7}, {1, 0x1002, 0}, {1, 0x1004, 1}, {1, 0x9110, 2}, {2, 0x9110, 2}, {1, 0x1003, 3}, {1, 0x1001, 9}},
       0},
      {"OpenSession under 1, the session going on from there", {{1, 0x1002, 1}, {1, 0x1004, 2}}, 2},
      {"an operation skipped", {{1, 0x1002, 0}, {1, 0x1004, 1}, {1, 0x1005, 3}, {1, 0x1006, 4}}, 1},
      {"an id used twice", {{1, 0x1002, 0}, {1, 0x1004, 1}, {1, 0x1005, 1}}, 1},
      {"the session counted from 0", {{1, 0x1002, 0}, {1, 0x1004, 0}}, 1},
      {"a data phase under another id", {{1, 0x1002, 0}, {1, 0x9110, 1}, {2, 0x9110, 2}}, 1},
      {"a new session starts at 0 again",
       {{1, 0x1002, 0}, {1, 0x1004, 1}, {1, 0x1003, 2}, {1, 0x1002, 0}, {1, 0x1004, 1}},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PtpReplay replay({});
    for (const Step& s : c.steps) {
      PtpReplay::bytes_t b;
      PtpReplay::put32(b, 12);
      PtpReplay::put16(b, s.type);
      PtpReplay::put16(b, s.code);
      PtpReplay::put32(b, s.tid);
      size_t done = 0;
      ASSERT_EQ(replay.write(b.data(), b.size(), &done, 0), wpd::PIPE_OK);
    }
    std::string faults = replay.sequence_faults();
    EXPECT_EQ((size_t)std::count(faults.begin(), faults.end(), '\n'), c.faults) << faults;
  }
}

}  // namespace
