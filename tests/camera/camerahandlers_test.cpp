// Every request handler's status texts and report, as the user sees them,
// when the camera does its part and when it fails.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "processor_fixture.h"

using namespace vekt;
using namespace camera_test;

namespace {

using Texts = std::vector<std::string>;
using Build = std::function<Message(Requester*, camerakey_t)>;

// Fixture that lets one test run many cases from the same starting point. A row of the table below
// may delete the photo or disconnect the camera, so fresh() rebuilds everything instead of undoing
// what the last request did.
class Handlers : public ProcessorTest {
 protected:
  // A new processor with one connected camera and one photo not yet
  // downloaded, and nothing heard yet.
  void fresh() {
    // From the second call on, what the previous start() left must be torn down first. The
    // processor is released and deleted before the surface and the requester. Its pointer is the
    // mark this check goes by, so it is cleared here.
    if (processor) {
      processor->release();
      delete processor;
      delete surface;
      delete requester;
      processor = nullptr;
    }
    // The table below expects the name EOS R in its status texts, so changing it here breaks the
    // Connect and Disconnect rows.
    start({test_camera("EOS R", "1")});
    detectAndConnect();
    // This photo is the one at index 0 and is called IMG_0001.JPG, the name the Reshoot, Download
    // and Delete rows expect. A photo taken afterwards becomes IMG_0002.JPG, as in the TakePhoto
    // row.
    ASSERT_NE(driver().arrivePhoto(0), nullptr);
    // Setting up causes statuses and answers of its own. Both lists are emptied last, so the exact
    // comparisons in the test see the effects of one request only.
    heard.statuses.clear();
    requester->answers.clear();
  }
};

// Returns a builder instead of a finished message, because the table is filled before fresh() has
// made the requester that the message must name.
template <typename Class, typename... Args>
Build req(int32_t photo, Args... args) {
  // The arguments are captured by value. A text such as "Left.JPG" is therefore kept as a pointer,
  // which holds because literals live as long as the program; a pointer to a temporary string
  // would not.
  return [=](Requester* r, camerakey_t key) {
    Class m(r);
    // The key and the photo index are set before serialise(), which gets only the arguments
    // special to the request. Index 5 is how a row asks for a photo that does not exist, as
    // fresh() provides just one.
    m.cameraKey = key;
    m.photoIndex = photo;
    return m.serialise(args...);
  };
}

}  // namespace

// Sends each row's request to a working camera and then, if the row describes a failure, sends a
// failing one from a new start. Statuses are compared as whole lists, so an extra, missing or
// reordered text fails the test.
TEST_F(Handlers, StatusTextsAndReports) {
  // A row fails in one of two ways. Connect names a driver operation that is made to fail; Rename
  // gives another request that cannot succeed. Synchronise gives neither, and its last list is not
  // looked at. An empty list where a run is made means that the handler must stay silent.
  struct Case {
    const char* name;
    Build build;
    Texts ok;         // heard when the camera does its part
    TestOp failOp;    // the camera fails this (OP_Count: see failBuild)
    Build failBuild;  // or this request fails; none: no failure case
    Texts failed;
  };
  const Case cases[] = {
      {"Synchronise", req<SynchroniseRequest>(0), {"Synchronising status...", "Synchronised"}, OP_Count, {}, {}},
      {"DetectCameras", req<DetectCamerasRequest>(0), {"Detecting cameras...", "1 camera detected"}, OP_Count, {}, {}},
      {"Connect",
       req<ConnectRequest>(0),
       {"Connecting camera...", "Connected to camera: EOS R"},
       OP_Connect,
       {},
       {"Connecting camera...", "ERROR: Failed to connect to camera: EOS R"}},
      {"Disconnect",
       req<DisconnectRequest>(0),
       {"Disconnecting camera...", "Camera disconnected: EOS R"},
       OP_Disconnect,
       {},
       {"Disconnecting camera...", "ERROR: Failed to disconnect from camera: EOS R"}},
      {"TakePhoto",
       req<TakePhotoRequest>(0, 0.0f),
       {"Taking photo...", "Photo taken: IMG_0002.JPG"},
       OP_TakePhoto,
       {},
       {"Taking photo...", "ERROR: Failed to take photo"}},
      {"Reshoot",
       req<ReshootRequest>(0, 0.0f),
       {"Reshooting photo...", "Photo reshot: IMG_0001.JPG"},
       OP_TakePhoto,
       {},
       {"Reshooting photo...", "ERROR: Failed to reshoot photo"}},
      {"Autofocus",
       req<AutofocusRequest>(0),
       {"Focusing...", "Auto focus done"},
       OP_Autofocus,
       {},
       {"Focusing...", "ERROR: Failed to auto focus"}},
      {"Download",
       req<DownloadRequest>(0),
       {"Downloading content", "Photo downloaded: IMG_0001.JPG"},
       OP_Download,
       {},
       {"Downloading content", "ERROR: Failed to download: IMG_0001.JPG"}},
      {"DownloadAll",
       req<DownloadAllRequest>(0),
       {"Downloading all photos...", "Downloading 1 photos"},
       OP_Count,
       {},
       {}},
      {"Rename",
       req<RenameRequest>(0, "Left.JPG"),
       {"Photo renamed to: Left.JPG"},
       OP_Count,
       req<RenameRequest>(5, "Left.JPG"),
       {"ERROR: Failed to rename photo"}},
      {"Delete",
       req<DeleteRequest>(0),
       {"Deleted: IMG_0001.JPG"},
       OP_Count,
       req<DeleteRequest>(5),
       {"ERROR: Failed to delete photo"}},
      {"EnableLiveview",
       req<EnableLiveviewRequest>(0, true),
       {},
       OP_EnableLiveview,
       {},
       {"ERROR: Failed to enable Liveview"}},
      {"DisableLiveview",
       req<EnableLiveviewRequest>(0, false),
       {},
       OP_EnableLiveview,
       {},
       {"ERROR: Failed to disable Liveview"}},
      {"LiveviewZoom",
       req<LiveviewZoomRequest>(0, true),
       {},
       OP_LiveviewZoom,
       {},
       {"ERROR: Failed to change Liveview zoom"}},
      {"LiveviewRecord", req<LiveviewRecordRequest>(0, false), {}, OP_Count, {}, {}},
      {"LiveviewFocus",
       req<LiveviewFocusRequest>(0, 3),
       {},
       OP_LiveviewFocus,
       {},
       {"ERROR: Failed to change Liveview focus"}},
      {"LiveviewPosition",
       req<LiveviewPositionRequest>(0, 1, 2),
       {},
       OP_LiveviewPosition,
       {},
       {"ERROR: Failed to change Liveview position"}},
      {"LiveviewFPS", req<LiveviewFPSRequest>(0, 10, 30), {}, OP_Count, {}, {}},
      {"EnableDof",
       req<EnableDofRequest>(0, true),
       {},
       OP_EnableDof,
       {},
       {"ERROR: Failed to change Depth of Field Preview"}},
      {"EnableVideo",
       req<EnableVideoRequest>(0, true),
       {"Starting video recording...", "Video recording status changed"},
       OP_EnableVideo,
       {},
       {"Starting video recording...", "ERROR: Failed to toggle video recording"}},
      {"SetProperty",
       req<SetPropertyRequest>(0, CAMERA_PROPERTY_Iso, "200"),
       {},
       OP_SetProperty,
       {},
       {"ERROR: Failed to change camera setting"}},
      {"SetName",
       req<SetNameRequest>(0, "Left", "1"),
       {},
       OP_Count,
       req<SetNameRequest>(0, "Left", ""),
       {"ERROR: Failed to set camera name"}},
      {"SetOptions", req<SetOptionsRequest>(0, cameraoptions_t{}), {}, OP_Count, {}, {}},
      {"SetSequenceNum", req<SetSequenceNumRequest>(0, 5), {"Updated sequence number to 5"}, OP_Count, {}, {}},
      {"SetBatchNum", req<SetBatchNumRequest>(0, 3), {"Updated batch number to 3"}, OP_Count, {}, {}},
      {"QueryTime", req<QueryTimeRequest>(0), {}, OP_Count, {}, {}},
      {"SetTime",
       req<SetTimeRequest>(0, 1, TIMEUNIT_SECONDS),
       {"Time synchronised"},
       OP_SetTime,
       {},
       {"ERROR: Failed to synchronise time"}},
      {"Rollback",
       req<RollbackRequest>(0),
       {"Rolling back photos...", "Rollback complete"},
       OP_Count,
       req<RollbackRequest>(5),
       {"ERROR: Failed to rollback photos"}},
      {"Format",
       req<FormatRequest>(0),
       {"Formatting memory cards...", "Format complete"},
       OP_Format,
       {},
       {"Formatting memory cards...", "ERROR: Failed to format all memory cards"}},
      {"SetShutterButton",
       req<SetShutterButtonRequest>(0, 2),
       {"Setting shutter button press..."},
       OP_SetShutterButton,
       {},
       {"Setting shutter button press...", "ERROR: Failed to set shutter button press"}},
  };
  for (const Case& c : cases) {
    // Adds the row's name to a failure message, since the rows share the same assertion lines.
    SCOPED_TRACE(c.name);
    fresh();
    ASSERT_TRUE(send(c.build(requester, keyOf(0))));
    EXPECT_EQ(heard.statuses, c.ok);
    // Exactly one answer is required even from handlers without a status text, such as QueryTime.
    // The check stops the test before lastAnswer() is read from an empty list.
    ASSERT_EQ(requester->answers.size(), 1u);
    EXPECT_TRUE(lastAnswer().success);
    // An empty std::function tests as false, so {} in the failBuild column counts as no request.
    if (c.failOp == OP_Count && !c.failBuild) continue;

    // The first run changed the state: after Delete, for example, photo 0 is gone and the failure
    // run could not start from it.
    fresh();
    // Faults are set after fresh(), whose own connecting needs a working camera. OP_Count means no
    // operation here and must not be used as an index.
    if (c.failOp != OP_Count) driver().slot(0).fail[c.failOp] = true;
    if (c.failOp == OP_Connect) driver().slot(0).connectResult = false;
    // Format sends its usual request and relies on the driver to fail, while Rollback sends photo
    // index 5 to a driver without a fault.
    Build build = c.failBuild ? c.failBuild : c.build;
    ASSERT_TRUE(send(build(requester, keyOf(0))));
    EXPECT_EQ(heard.statuses, c.failed) << "failure";
    ASSERT_EQ(requester->answers.size(), 1u);
    EXPECT_FALSE(lastAnswer().success);
    // Only these two operations are expected to leave detectRequested set; the other failures are
    // not checked for it.
    if (c.failOp == OP_Connect || c.failOp == OP_Disconnect) {
      EXPECT_TRUE(processor->detectRequested) << "a failed connection asks for a detection";
    }
  }
}
