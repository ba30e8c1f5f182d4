/*
 * Runs the Canon driver against a simulated SDK and checks what it does from the calls the SDK
 * received, the log and the processor's camera list. Driver instances share one running SDK and
 * its user count: a successful initialise joins it, release leaves it, and the SDK is terminated
 * when the count falls to zero. Camera arrivals come in through the SDK's handler and are acted on
 * later, when the processor cycles. Detection then reconciles the processor's list with what the
 * SDK lists, including when an SDK call fails.
 */
#include <gtest/gtest.h>

#include <string>

#include "eos_fixture.h"

using namespace vekt;
using namespace camera_test;

namespace {

class EosDriverTest : public EosTest {};

// Neither driver has a processor, as starting and stopping the SDK needs none. The call trace is
// cumulative, so a count that stays at 1 shows that a later step made no further SDK call.
TEST_F(EosDriverTest, TheSdkStaysUpUntilTheLastDriverIsReleased) {
  EosDriver first(nullptr);
  EosDriver second(nullptr);
  ASSERT_TRUE(first.initialise());
  ASSERT_TRUE(second.initialise());
  EXPECT_EQ(sim_calls("EdsInitializeSDK").size(), 1u);
  EXPECT_EQ(eos_sdk_users(), 2);

  first.release();
  EXPECT_TRUE(sim_calls("EdsTerminateSDK").empty());
  // The second driver can still use the SDK.
  eds_ref_t list = nullptr;
  EXPECT_EQ(EdsGetCameraList(&list), EDS_ERR_OK);
  EdsRelease(list);

  second.release();
  EXPECT_EQ(sim_calls("EdsTerminateSDK").size(), 1u);
  EXPECT_EQ(eos_sdk_users(), 0);
  second.release();  // a second release changes nothing
  EXPECT_EQ(sim_calls("EdsTerminateSDK").size(), 1u);
}

// The SDK holds one camera-added handler. A driver released while another
// still uses the SDK gives back only its own registration: whichever of the
// two goes first, the one left still hears of a camera being plugged in.
class EosDriverRelease : public EosTest, public ::testing::WithParamInterface<bool> {};

// The processor's own driver registers first and the local one second, so the count is 2. The
// parameter picks which leaves first. If that release cleared the handler instead of passing it
// on, the status would not arrive within the 20 cycles.
TEST_P(EosDriverRelease, TheDriverLeftStillHearsOfNewCameras) {
  const bool newerFirst = GetParam();
  start(1);
  CameraDriver* older = processor->drivers.data[0];
  EosDriver newer(processor);
  ASSERT_TRUE(newer.initialise());
  EXPECT_EQ(eos_sdk_users(), 2);

  CameraDriver* first = newerFirst ? static_cast<CameraDriver*>(&newer) : older;
  CameraDriver* last = newerFirst ? older : static_cast<CameraDriver*>(&newer);
  first->release();
  EXPECT_EQ(eos_sdk_users(), 1);
  EXPECT_TRUE(sim_calls("EdsTerminateSDK").empty());
  // Drops what the start reported, so a match below can come only from the camera added next.
  heard.statuses.clear();
  ASSERT_GT(eds_sim_camera_add(nullptr), 0);
  EXPECT_TRUE(cycleUntil([this] { return heard.heardStatus("New camera detected..."); }, 20))
      << "the driver left hears of the new camera";
  EXPECT_TRUE(cycleUntil([this] { return processor->cameras.count == 2; }, 20));

  last->release();
  EXPECT_EQ(eos_sdk_users(), 0);
  EXPECT_EQ(sim_calls("EdsTerminateSDK").size(), 1u) << "the last one stops the SDK";
}

// Started again, a driver holds the handler once more; its release then hands
// it back to the other.
TEST_F(EosDriverTest, ADriverStartedAgainGivesTheHandlerBackAtItsRelease) {
  start(1);
  CameraDriver* older = processor->drivers.data[0];
  EosDriver newer(processor);
  ASSERT_TRUE(newer.initialise());
  // Initialising a running driver must not count it twice: the count stays 2, so the two releases
  // below bring it to 0 and not to 1.
  ASSERT_TRUE(older->initialise());
  EXPECT_EQ(eos_sdk_users(), 2);
  older->release();
  heard.statuses.clear();
  ASSERT_GT(eds_sim_camera_add(nullptr), 0);
  EXPECT_TRUE(cycleUntil([this] { return heard.heardStatus("New camera detected..."); }, 20));
  newer.release();
  EXPECT_EQ(eos_sdk_users(), 0);
}

INSTANTIATE_TEST_SUITE_P(EitherOrder, EosDriverRelease, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "NewerReleasedFirst" : "OlderReleasedFirst";
                         });

// The failed start leaves the user count at 0 yet still creates the queue. Release must therefore
// clear the queue without terminating an SDK that never started.
TEST_F(EosDriverTest, AFailedStartReportsFalseAndStillRegisters) {
  eds_sim_fail("EdsInitializeSDK", EDS_ERR_INTERNAL_ERROR, 1);
  EosDriver driver(nullptr);
  EXPECT_FALSE(driver.initialise());
  EXPECT_NE(driver.queue(), nullptr);
  EXPECT_EQ(eos_sdk_users(), 0);
  driver.release();
  EXPECT_EQ(driver.queue(), nullptr);
  EXPECT_TRUE(sim_calls("EdsTerminateSDK").empty());
}

TEST_F(EosDriverTest, ClaimsCanonMakesOfKnownModelsTheSdkListsOnly) {
  EosDriver driver(nullptr);
  // Before the SDK runs, and while it lists no camera of the model, the
  // camera is left to the other drivers.
  EXPECT_FALSE(driver.isNativeDevice(strview_make("CANON INC."), strview_make("CANON EOS 5D MARK III")));
  ASSERT_TRUE(driver.initialise());
  EXPECT_FALSE(driver.isNativeDevice(strview_make("CANON INC."), strview_make("CANON EOS 5D MARK III")));
  eds_sim_camera_desc_t desc;
  desc.description = "Canon EOS 5D Mark III";
  ASSERT_GT(eds_sim_camera_add(&desc), 0);
  // One camera is listed by now, so each row varies the make or model around that one match. The
  // listed description is in mixed case while the matching row is in capitals, so the model
  // comparison has to bridge the difference in case.
  struct Case {
    const char* make;
    const char* model;
    bool native;
  } cases[] = {
      {"Canon Inc.", "Canon EOS 5D Mark III", false},  // the make must say CANON in capitals
      {"CANON INC.", "CANON EOS 5D MARK III", true},
      {"CANON INC.", "CANON EOS 6D", false},  // a known model the SDK does not list
      {"CANON", "EOS 80D", false},            // a model the tables do not know
      {"NIKON", "CANON EOS 5D MARK III", false},
      {"", "", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(driver.isNativeDevice(strview_make(c.make), strview_make(c.model)), c.native) << c.make << " " << c.model;
  driver.release();
}

TEST_F(EosDriverTest, APluggedCameraIsAnnouncedThenDetected) {
  start(1);
  heard.statuses.clear();
  // With the log emptied, the first match of each text belongs to this arrival, and comparing the
  // positions proves the order.
  log.clear();
  ASSERT_GT(eds_sim_camera_add(nullptr), 0);
  EXPECT_EQ(processor->cameras.count, 1u);  // nothing happens inside the SDK's handler call
  ASSERT_TRUE(cycleUntil([this] { return processor->cameras.count == 2; })) << log.get();
  std::string text = log.get();
  size_t added = text.find("Canon EOS camera added");
  size_t news = text.find("New camera detected...");
  size_t detecting = text.find("Detecting cameras...");
  ASSERT_NE(added, std::string::npos);
  ASSERT_NE(news, std::string::npos);
  ASSERT_NE(detecting, std::string::npos);
  EXPECT_LT(added, news);
  EXPECT_LT(news, detecting);
  EXPECT_EQ(processor->cameras.count, 2u);
  EXPECT_TRUE(heard.heardStatus("2 cameras detected"));
}

TEST_F(EosDriverTest, ADetectionKeepsTheCamerasItAlreadyHas) {
  start(2);
  EosDevice* first = device(0);
  int32_t number = first->number;
  log.clear();
  ASSERT_TRUE(send(DetectCamerasRequest(requester).serialise()));
  EXPECT_EQ(processor->cameras.count, 2u);
  // The same pointer and number show that the device object was kept, not replaced by an equal
  // one, so references to it stay good across a detection.
  EXPECT_EQ(device(0), first);
  EXPECT_EQ(device(0)->number, number);
  EXPECT_TRUE(device(0)->isValid);
  EXPECT_TRUE(log.contains("Status:       Already detected"));
  EXPECT_TRUE(log.contains("Found 0 new Canon cameras"));
}

TEST_F(EosDriverTest, AnUnpluggedCameraLeavesAtTheNextDetection) {
  start(2);
  ASSERT_TRUE(eds_sim_camera_unplug(2));
  ASSERT_TRUE(send(DetectCamerasRequest(requester).serialise()));
  EXPECT_EQ(processor->cameras.count, 1u);
  EXPECT_TRUE(log.contains("Number of Canon devices: 1"));
}

TEST_F(EosDriverTest, ACameraThatCannotBeListedIsSkipped) {
  start(0);
  ASSERT_GT(eds_sim_camera_add(nullptr), 0);
  ASSERT_GT(eds_sim_camera_add(nullptr), 0);
  // Only one lookup fails, so the first detection finds one of the two cameras. The second
  // detection finds the skipped one, giving 2.
  eds_sim_fail("EdsGetChildAtIndex", EDS_ERR_INTERNAL_ERROR, 1);
  ASSERT_TRUE(send(DetectCamerasRequest(requester).serialise()));
  EXPECT_EQ(processor->cameras.count, 1u);
  EXPECT_TRUE(log.contains("Canon SDK error: EdsGetChildAtIndex() = EDS_ERR_INTERNAL_ERROR"));
  ASSERT_TRUE(send(DetectCamerasRequest(requester).serialise()));
  EXPECT_EQ(processor->cameras.count, 2u);
}

// Unlike a single failed lookup, a failed list leaves no camera seen at all, so the one already
// held is removed just as an unplugged one would be.
TEST_F(EosDriverTest, AFailedCameraListEndsTheDetection) {
  start(1);
  eds_sim_fail("EdsGetCameraList", EDS_ERR_INTERNAL_ERROR, 1);
  log.clear();
  ASSERT_TRUE(send(DetectCamerasRequest(requester).serialise()));
  EXPECT_TRUE(log.contains("Canon SDK error: EdsGetCameraList() = EDS_ERR_INTERNAL_ERROR"));
  EXPECT_EQ(processor->cameras.count, 0u);  // not seen, so gone
}

}  // namespace
