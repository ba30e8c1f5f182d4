// Rules of the option and naming requests that a one-line slip would break
// quietly: turning auto-connect on starts a detection, a new batch number
// reaches every camera, and a camera renamed by request counts the change.

#include <gtest/gtest.h>

#include <string>

#include "processor_fixture.h"

using namespace vekt;
using namespace camera_test;

namespace {

class CameraRules : public ProcessorTest {
 protected:
  // Three cameras, the first two connected.
  void startThree() {
    start({test_camera("EOS R", "1"), test_camera("EOS R", "2"), test_camera("EOS R", "3")});
    ASSERT_TRUE(send(DetectCamerasRequest(requester).serialise()));
    for (int32_t slot : {0, 1}) {
      ConnectRequest connect(requester);
      connect.cameraKey = keyOf(slot);
      ASSERT_TRUE(connect.send());
    }
    ASSERT_TRUE(driver().device(0)->isConnected && driver().device(1)->isConnected);
    ASSERT_FALSE(driver().device(2)->isConnected);
  }

  bool setAutoConnect(bool on) {
    cameraoptions_t o = options();
    o.autoConnect = on;
    return SetOptionsRequest(requester).send(o) && lastAnswer().success;
  }

  // A SetOptions request that carries only a batch number, as a script or
  // a peer may send it.
  Message setOptionsBatch(int32_t batch) {
    MessageBuilder* b = requester->builder();
    if (!b || !b->begin() || !b->addInt(CAMERA_FIELD_RequestType, CAMERA_REQUEST_SetOptions) ||
        !b->addInt(CAMERA_FIELD_BatchNum, batch))
      return Message{};
    return b->finish();
  }
};

TEST_F(CameraRules, TurningAutoConnectOnStartsADetectionAtTheNextCycle) {
  struct Case {
    bool before, after;
    bool detects;
  };
  const Case cases[] = {
      {false, true, true},
      {true, true, false},  // left on: no new detection
      {false, false, false},
      {true, false, false},
  };
  start({test_camera("EOS R", "1")});
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "auto-connect " << c.before << " -> " << c.after);
    ASSERT_TRUE(setAutoConnect(c.before));
    processor->update();  // whatever the first request asked for is done
    int32_t detections = driver().detectCalls;
    int32_t connects = driver().slot(0).count(OP_ConnectNoReply);

    ASSERT_TRUE(setAutoConnect(c.after));
    EXPECT_EQ(processor->detectRequested, c.detects);
    EXPECT_EQ(driver().detectCalls, detections) << "not inside the request";
    processor->update();
    EXPECT_EQ(driver().detectCalls, detections + (c.detects ? 1 : 0));
    EXPECT_EQ(driver().slot(0).count(OP_ConnectNoReply), connects + (c.detects ? 1 : 0))
        << "the detection connects the camera it finds";
    EXPECT_FALSE(processor->detectRequested);
  }
}

TEST_F(CameraRules, ANewBatchNumberReachesEveryCamera) {
  struct Case {
    const char* request;
    bool viaOptions;
  };
  const Case cases[] = {{"SetBatchNum", false}, {"SetOptions", true}};
  startThree();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    heard.statuses.clear();
    const int32_t before[] = {4, 9, 2};  // the second has the new number already; the third is not connected
    for (int32_t slot = 0; slot < 3; ++slot) {
      driver().device(slot)->batchNum = before[slot];
      processor->broadcastCameraUpdated(driver().device(slot));
    }
    heard.kinds.clear();

    Message m = c.viaOptions ? setOptionsBatch(9) : SetBatchNumRequest(requester).serialise(9);
    ASSERT_TRUE(send(m));
    ASSERT_TRUE(lastAnswer().success);
    EXPECT_EQ(processor->batchNum, 9);
    for (int32_t slot = 0; slot < 3; ++slot) {
      EXPECT_EQ(driver().device(slot)->batchNum, 9) << "camera " << slot;
      EXPECT_EQ(surface->cameraAt(driver().device(slot)->index)->batchNum, 9) << "mirrored, camera " << slot;
    }
    EXPECT_EQ(std::count(heard.kinds.begin(), heard.kinds.end(), (int32_t)CAMERA_EVENT_CameraUpdated), 2)
        << "only the cameras whose number changed are broadcast";
    EXPECT_EQ(heard.heardStatus("Updated batch number to 9"), !c.viaOptions);
  }
}

TEST_F(CameraRules, RenamingACameraCountsTheChange) {
  startThree();
  TestDevice* camera = driver().device(1);
  ASSERT_EQ(camera->nameChangeCount, 0);
  for (int32_t round = 1; round <= 2; ++round) {
    SetNameRequest rename(requester);
    rename.cameraKey = keyOf(1);
    std::string name = "Left " + std::to_string(round);
    ASSERT_TRUE(send(rename.serialise(name.c_str(), "2")));
    ASSERT_TRUE(lastAnswer().success);
    EXPECT_EQ(camera->nameChangeCount, round);
    EXPECT_STREQ(camera->name.text, name.c_str());
    EXPECT_EQ(surface->cameraAt(camera->index)->nameChangeCount, round) << "the mirror shows the change at once";
  }
  EXPECT_EQ(driver().device(0)->nameChangeCount, 0) << "no other camera counts it";

  // A name stored by serial alone changes no camera now.
  SetNameRequest stored(requester);
  ASSERT_TRUE(send(stored.serialise("Spare", "3")));
  ASSERT_TRUE(lastAnswer().success);
  EXPECT_EQ(driver().device(2)->nameChangeCount, 0);
}

}  // namespace
