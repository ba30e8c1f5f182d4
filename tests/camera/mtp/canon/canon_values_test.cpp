// Canon bodies through the camera processor and its WPD driver, on the
// simulated bodies: only the operations a body lists go to it, and the
// settings show what the body means by its codes.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "camera/wpd/wpd_camera_fixture.h"
#include "canon_rig.h"
#include "platform/wpd/wpd_sim_canon.h"

using namespace vekt;
using namespace wpd_camera_test;

namespace {

// The tests poll one simulated body until the log, the settings on show or the body's own
// properties reach the expected state. Settings fill in only as the cycles run, so most tests wait
// for settingsShown() before they change or compare anything.
class CanonValues : public WpdCameraTest {
 protected:
  static wpd_sim_camera_desc_t g5x() {
    wpd_sim_camera_desc_t d;
    d.personality = WPD_SIM_CANON_POWERSHOT_G5X;
    d.photo_width = 160;
    d.photo_height = 120;
    return d;
  }

  // The log's lines that hold `text`.
  std::vector<std::string> linesWith(const std::string& text) {
    // Whole lines are returned rather than a count, so a comparison with an empty vector prints
    // the offending lines when it fails.
    std::vector<std::string> out;
    std::istringstream lines(log.get());
    std::string line;
    while (std::getline(lines, line))
      if (line.find(text) != std::string::npos) out.push_back(line);
    return out;
  }

  // True once each property below CAMERA_PROPERTY_Storage has at least one name to offer; Storage
  // and what follows it in the enum are not waited for. It says nothing of the current value,
  // which may still be unknown. It reads camera(0), so the camera must have been found first.
  bool settingsShown() {
    const CameraSettings* s = camera(0)->settings;
    for (int t = 0; t < CAMERA_PROPERTY_Storage; ++t)
      if (s->properties[t].valueNames.count == 0) return false;
    return true;
  }
};

TEST_F(CanonValues, ABodyIsSentNoVendorOperationItDoesNotList) {
  // A PowerShot G5 X lists no Canon_RequestDevicePropValue: it tells its
  // values in its events unasked.
  startWpd(1, g5x());
  connectAll();
  ASSERT_TRUE(cycleUntil([&] { return settingsShown(); })) << log.get();
  cycle(300);  // ten seconds of polls
  // A change, its value told back in the events, and a disconnect.
  ASSERT_TRUE(to<SetPropertyRequest>(0).send(CAMERA_PROPERTY_Iso, "200"));
  ASSERT_TRUE(cycleUntil([&] { return shown(CAMERA_PROPERTY_Iso) == "200"; })) << log.get();
  // More polls after the change, so that a request made in answer to it would still be counted
  // below.
  cycle(60);
  ASSERT_TRUE(to<DisconnectRequest>(0).send());
  ASSERT_TRUE(cycleUntil([&] { return !camera(0)->isConnected; }));
  // The operation is looked for both in the body's count and by name in the log. The last check is
  // wider: it catches any other operation that the body refused as unsupported.
  EXPECT_EQ(operations(0x9127), 0u) << "Canon_RequestDevicePropValue";
  EXPECT_EQ(linesWith("Canon_RequestDevicePropValue"), std::vector<std::string>{});
  EXPECT_EQ(linesWith("Operation_Not_Supported"), std::vector<std::string>{});
}

TEST_F(CanonValues, EveryIsoCodeOfTheBodyShowsItsOwnSpeedAndCanBeChosen) {
  startWpd(1, g5x());
  connectAll();
  ASSERT_TRUE(cycleUntil([&] { return settingsShown(); })) << log.get();
  // Third stops above 6400 and the extended speeds; 0x64 is a code no list
  // names, whose number is ISO 100's name.
  const uint32_t codes[] = {0x48, 0x4B, 0x78, 0x7B, 0x7D, 0x80, 0x83, 0x85, 0x88,
                            0x8B, 0x8D, 0x90, 0x93, 0x95, 0x98, 0xA0, 0xA8, 0xB0, 0x64};
  ASSERT_TRUE(wpd_sim_canon_set_list(1, 0xD103, codes, sizeof codes / sizeof codes[0]));
  // Names pair with the codes by position. Eight codes make a full stop: 0x78 is 48 above 0x48,
  // six doublings of 100, hence 6400, and 0xB0 is 104 above, thirteen doublings, hence 819200.
  // Steps of 3 and 5 between them are the thirds, as in 0x4B for 125 and 0x7D for 10000.
  const std::vector<std::string> expected = {"100",   "125",   "6400",  "8000",   "10000",  "12800",  "16000",
                                             "20000", "25600", "32000", "40000",  "51200",  "64000",  "80000",
                                             "102400", "204800", "409600", "819200", "0x64"};
  // Only the count is waited for, so a wrong name fails the comparison below with both lists
  // printed instead of running into the timeout.
  ASSERT_TRUE(cycleUntil([&] { return offered(CAMERA_PROPERTY_Iso).size() == expected.size(); })) << log.get();
  EXPECT_EQ(offered(CAMERA_PROPERTY_Iso), expected);
  // The choices jump up and down the list, so each one is a real change. The last must go out as
  // code 0x64 and not be mixed up with the name "100", which belongs to 0x48.
  struct Choice {
    const char* name;
    uint32_t code;
  } choices[] = {{"10000", 0x7D}, {"125", 0x4B}, {"8000", 0x7B}, {"819200", 0xB0}, {"0x64", 0x64}};
  for (const Choice& c : choices) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(to<SetPropertyRequest>(0).send(CAMERA_PROPERTY_Iso, c.name));
    EXPECT_TRUE(requester->answers.back().success);
    uint32_t iso = 0;
    ASSERT_TRUE(cycleUntil([&] { return shown(CAMERA_PROPERTY_Iso) == c.name; })) << log.get();
    // The value is read from the body itself, since the name on show does not prove which code was
    // written.
    ASSERT_TRUE(wpd_sim_canon_property(1, 0xD103, &iso));
    EXPECT_EQ(iso, c.code);
  }
}

TEST_F(CanonValues, LiveviewIsOnOnlyWhileTheOutputGoesToTheComputer) {
  // Neither 8 nor 1 contains bit 2, the bit that the next test finds set while liveview goes to
  // the computer.
  struct Case {
    const char* name;
    wpd_sim_camera_desc_t desc;
    uint32_t output;  // the output devices the body reports
  } cases[] = {
      {"G5 X on its own screens", g5x(), 8},
      {"a body on its rear screen", mtp_test::canon_body_desc(), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts afresh, so its body is again number 1, the number used in the simulator
    // calls below.
    restart();
    startWpd(1, c.desc);
    connectAll();
    ASSERT_TRUE(cycleUntil([&] { return settingsShown(); })) << log.get();
    ASSERT_TRUE(wpd_sim_canon_set_property(1, 0xD1B0, c.output));
    cycle(150);
    EXPECT_FALSE(camera(0)->isLiveviewEnabled);
    EXPECT_EQ(operations(0x9153), 0u) << "no frame is asked for";
    // Taken just before the disconnect, because connecting may write properties too: only writes
    // added by the disconnect itself may make the two counts differ.
    const uint32_t writes = operations(0x9110);
    ASSERT_TRUE(to<DisconnectRequest>(0).send());
    ASSERT_TRUE(cycleUntil([&] { return !camera(0)->isConnected; }));
    uint32_t output = 0;
    ASSERT_TRUE(wpd_sim_canon_property(1, 0xD1B0, &output));
    EXPECT_EQ(output, c.output) << "nothing is switched off at the disconnect";
    EXPECT_EQ(operations(0x9110), writes) << "Canon_SetDevicePropValueEx";
  }
}

TEST_F(CanonValues, LiveviewAskedForGoesToTheComputerAndEndsThere) {
  startWpd(1, mtp_test::canon_body_desc());
  connectAll();
  ASSERT_TRUE(cycleUntil([&] { return settingsShown(); })) << log.get();
  ASSERT_TRUE(to<EnableLiveviewRequest>(0).send(true));
  uint32_t output = 0;
  // Waits for both the flag and a first frame request, so liveview is really running and not just
  // marked as enabled.
  ASSERT_TRUE(cycleUntil([&] { return camera(0)->isLiveviewEnabled && operations(0x9153) > 0; })) << log.get();
  ASSERT_TRUE(wpd_sim_canon_property(1, 0xD1B0, &output));
  // Only this bit is compared, which leaves the body free to keep other outputs on beside the
  // computer.
  EXPECT_EQ(output & 2, 2u);
  ASSERT_TRUE(to<EnableLiveviewRequest>(0).send(false));
  ASSERT_TRUE(cycleUntil([&] { return !camera(0)->isLiveviewEnabled; })) << log.get();
  // Read with no further cycles, so the output must already be off at the body when the flag
  // drops.
  ASSERT_TRUE(wpd_sim_canon_property(1, 0xD1B0, &output));
  EXPECT_EQ(output & 2, 0u);
}

TEST_F(CanonValues, AValueTheBodyHasNotToldIsShownAsUnknown) {
  struct Case {
    const char* name;
    wpd_sim_camera_desc_t desc;
  } cases[] = {
      {"a body that is asked for its values", mtp_test::canon_body_desc()},
      {"a body that tells them unasked", g5x()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    restart();
    // Its exposure mode is described, with Program first, but not told.
    ASSERT_EQ(wpd_sim_camera_add(&c.desc), 1);
    const uint32_t modes[] = {0, 1, 2, 3};
    ASSERT_TRUE(wpd_sim_canon_set_list(1, 0xD105, modes, 4));
    ASSERT_TRUE(wpd_sim_canon_withhold_value(1, 0xD105));
    // The body was added by hand above, so that its list and the withheld value are in place
    // before the processor first meets it. That is why no body is asked for here.
    startWpd(0);
    connectAll();
    ASSERT_TRUE(cycleUntil([&] { return offered(CAMERA_PROPERTY_ProgramMode).size() == 4; })) << log.get();
    cycle(60);
    EXPECT_EQ(offered(CAMERA_PROPERTY_ProgramMode), (std::vector<std::string>{"Program", "Tv", "Av", "Manual"}));
    // Program is code 0 and first in the list, so an index left at 0 would wrongly show "Program".
    // Unknown has to be -1, which shows as an empty name.
    EXPECT_EQ(camera(0)->settings->settings[CAMERA_PROPERTY_ProgramMode].valueIndex, -1);
    EXPECT_EQ(shown(CAMERA_PROPERTY_ProgramMode), "");
    // Told at last, it shows.
    ASSERT_TRUE(wpd_sim_canon_set_property(1, 0xD105, 2));
    ASSERT_TRUE(cycleUntil([&] { return shown(CAMERA_PROPERTY_ProgramMode) == "Av"; })) << log.get();
    EXPECT_EQ(offered(CAMERA_PROPERTY_ProgramMode).size(), 4u);
  }
}

TEST_F(CanonValues, FocusOffersManualOnlyWhereTheBodyListsIt) {
  // The names follow the listed codes by position: 0 is AF Single, 1 AF Continuous, 2 AF Auto and
  // 3 MF. Only the second case lists 3, so only there may MF appear.
  struct Case {
    std::vector<uint32_t> listed;
    std::vector<std::string> offered;
  } cases[] = {
      {{0, 1, 2}, {"AF Single", "AF Continuous", "AF Auto"}},
      {{0, 3}, {"AF Single", "MF"}},
  };
  startWpd(1, mtp_test::canon_body_desc());
  connectAll();
  ASSERT_TRUE(cycleUntil([&] { return settingsShown(); })) << log.get();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offered.back());
    ASSERT_TRUE(wpd_sim_canon_set_list(1, 0xD108, c.listed.data(), (uint32_t)c.listed.size()));
    // The two cases differ in length, 3 and then 2, so the first case's list cannot satisfy the
    // second wait.
    ASSERT_TRUE(cycleUntil([&] { return offered(CAMERA_PROPERTY_FocusMode).size() == c.offered.size(); }))
        << log.get();
    // Gives an entry added late, such as an unlisted MF, time to turn up before the lists are
    // compared.
    cycle(30);
    EXPECT_EQ(offered(CAMERA_PROPERTY_FocusMode), c.offered);
  }
}

TEST_F(CanonValues, JpegCompressionFiveIsNamedSuperfine) {
  using mtp_test::Bytes;
  using mtp_test::image_format;
  startWpd(1, mtp_test::canon_body_desc());
  connectAll();
  ASSERT_TRUE(cycleUntil([&] { return settingsShown(); })) << log.get();
  // The image formats a PowerShot lists: JPEG Superfine (5) and Fine (3), and
  // RAW beside the Superfine JPEG; the first is the current one.
  const Bytes formats[] = {image_format({{1, 0, 5}}), image_format({{1, 0, 3}}), image_format({{6, 0, 4}, {1, 0, 5}})};
  mtp_test::Writer list, value;
  list.u32(0xD120).u32(3).u32(3);
  for (const Bytes& f : formats)
    for (uint8_t b : f) list.u8(b);
  value.u32(0xD120);
  for (uint8_t b : formats[0]) value.u8(b);
  mtp_test::Records r;
  // The list and the current value go in one push, list first, so the value's format is among the
  // choices when it is read.
  r.record(0xC18A, list.bytes()).record(0xC189, value.bytes());
  ASSERT_TRUE(wpd_sim_canon_push_record(1, r.bytes.data(), r.bytes.size()));
  const std::vector<std::string> expected = {"JPEG Superfine Large", "JPEG Fine Large", "RAW + JPEG Superfine Large"};
  // Waits for the exact names, as a count of three could also be met by a different list.
  ASSERT_TRUE(cycleUntil([&] { return offered(CAMERA_PROPERTY_Quality) == expected; }))
      << testing::PrintToString(offered(CAMERA_PROPERTY_Quality));
  ASSERT_TRUE(cycleUntil([&] { return shown(CAMERA_PROPERTY_Quality) == expected[0]; })) << log.get();
}

}  // namespace
