// The call layer over the simulated camera SDK: trace and error lines, the
// bool result, quiet calls, the error-name table, and output records that are
// clean whatever the SDK did.

#include "vekt/camera/eos/edsdkcall.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>

#include "camera/camera_fixture.h"
#include "platform/edsdk/edsdk_sim.h"
#include "platform/edsdk/edsdk_sim_faults.h"
#include "platform/pump/pump.h"

using namespace vekt;

namespace {

// Starts each test with the simulated SDK initialised, Trace on for the Camera category and an
// empty log, so that the lines found come from the test's own calls.
class EdsdkCall : public camera_test::CameraTest {
 protected:
  void SetUp() override {
    CameraTest::SetUp();
    eds_sim_reset();
    // Loops until the pump has nothing left, so that no event posted by an earlier test arrives
    // during this one.
    while (platform::pump_pending()) {
    }
    log_enable(LOG_LEVEL_TRACE, LOG_CAT_CAMERA, true);
    ASSERT_TRUE(edsdk_initialize());
    // The initialise call above is traced like the other wrappers, so its lines are dropped here.
    log.clear();
  }
  void TearDown() override {
    // Some tests end with faults still set and none of them has to terminate the SDK, so the
    // simulator is reset here as well as in SetUp.
    eds_sim_reset();
    while (platform::pump_pending()) {
    }
    CameraTest::TearDown();
  }

  // The whole log line holding `needle`, or "" when there is none.
  std::string line_with(const std::string& needle) {
    // Held until the line is copied, since the positions found are good only while the text stays
    // unchanged.
    std::lock_guard<std::mutex> g(log.lock);
    size_t at = log.text.find(needle);
    if (at == std::string::npos) return "";
    // Searches back from the match for the previous line's end. On the first line there is none
    // and the line begins at 0; otherwise it begins one past the newline.
    size_t begin = log.text.rfind('\n', at);
    begin = begin == std::string::npos ? 0 : begin + 1;
    size_t end = log.text.find('\n', at);
    return log.text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
  }

  // A plugged-in camera's reference, taken from the list (one reference held).
  eds_ref_t add_camera() {
    // EXPECT rather than ASSERT in this helper: ASSERT returns without a value, which a function
    // returning a reference cannot do.
    EXPECT_GT(eds_sim_camera_add(nullptr), 0);
    eds_ref_t list = nullptr, camera = nullptr;
    EXPECT_TRUE(edsdk_get_camera_list(&list));
    EXPECT_TRUE(edsdk_get_child_at_index(list, 0, &camera));
    // The camera keeps its own reference when the list is given back. The caller owns that one and
    // must release it.
    edsdk_release(list);
    return camera;
  }
};

}  // namespace

// Codes are looked up as whole values. 0x2002003 is 0x2003 with a component id above it and stays
// unknown, while the mask constants have names as entries of their own.
TEST(EosErrorName, NamesTheWholeCode) {
  struct Case {
    uint32_t code;
    const char* name;
  };
  const Case cases[] = {
      {0x0, "EDS_ERR_OK"},
      {0x1, "EDS_ERR_UNIMPLEMENTED"},
      {0x2E, "EDS_ERR_FILE_NAMING_NA"},
      {0x8D, "EDS_ERR_DEVICE_NOT_RELEASED"},
      {0xF5, "EDS_ERR_LAST_GENERIC_ERROR_PLUS_ONE"},
      {0x2003, "EDS_ERR_SESSION_NOT_OPEN"},
      {0x2021, "EDS_ERR_NOT_CAMERA_SUPPORT_SDK_VERSION"},
      {0x8D0C, "EDS_ERR_TAKE_PICTURE_SPECIAL_MOVIE_MODE_NG"},
      {0xA102, "EDS_ERR_OBJECT_NOTREADY"},
      {0xA106, "EDS_ERR_MEMORYSTATUS_NOTREADY"},
      {0xFFFF, "EDS_ERRORID_MASK"},
      {0xFF0000, "EDS_RESERVED_MASK"},
      {0x7F000000, "EDS_COMPONENTID_MASK"},
      {0x80000000, "EDS_ISSPECIFIC_MASK"},
      {0x1234, "unknown"},
      {0x2002, "unknown"},        // a gap between listed codes
      {0x0C, "unknown"},          // just past the first block
      {0x2002003, "unknown"},     // a component id is not masked off
      {0x8000A102, "unknown"},
      {0xFFFFFFFF, "unknown"},
  };
  for (const Case& c : cases) EXPECT_STREQ(eos_error_name(c.code), c.name) << std::hex << c.code;
}

TEST_F(EdsdkCall, FailedPropertyReadNamesPropertyAndError) {
  eds_ref_t camera = add_camera();  // no session opened
  uint32_t value = 0;
  EXPECT_FALSE(edsdk_get_property_data(camera, 0x405, 0, sizeof value, &value));

  // Fetches the whole line so that the category and level in front of the message can be checked
  // too. A missing line comes back as "", which makes the finds below fail.
  std::string error = line_with("Canon SDK error: EdsGetPropertyData(0x405) = EDS_ERR_SESSION_NOT_OPEN");
  EXPECT_NE(error.find("Camera"), std::string::npos) << error;
  EXPECT_NE(error.find("Error]"), std::string::npos) << error;
  std::string trace = line_with("Trace: EdsGetPropertyData");
  EXPECT_NE(trace.find("Trace]"), std::string::npos) << log.text;
  // npos is the largest size_t, so this comparison alone would also pass with no error line; the
  // checks above have already established that both lines exist.
  EXPECT_LT(log.text.find("Trace: EdsGetPropertyData"), log.text.find("Canon SDK error"))
      << "the trace line comes before the call";
  edsdk_release(camera);
}

TEST_F(EdsdkCall, UnknownCodeIsLoggedAsUnknown) {
  eds_ref_t camera = add_camera();
  // The last argument is the number of calls that fail. The first open uses up the single fault,
  // so the second one succeeds.
  eds_sim_fail("EdsOpenSession", 0x1234, 1);
  EXPECT_FALSE(edsdk_open_session(camera));
  EXPECT_TRUE(log.contains("Canon SDK error: EdsOpenSession() = unknown")) << log.text;
  log.clear();
  EXPECT_TRUE(edsdk_open_session(camera)) << "the fault was for one call";
  EXPECT_FALSE(log.contains("Canon SDK error")) << log.text;
  edsdk_close_session(camera);
  edsdk_release(camera);
}

TEST_F(EdsdkCall, QuietFailureWritesNoErrorButStillFails) {
  eds_ref_t camera = add_camera();
  eds_ref_t evf = nullptr;
  // The null image reference makes the call fail, and the last argument makes it quiet: the error
  // line is left out, but the trace line and the false result stay.
  EXPECT_FALSE(edsdk_download_evf_image(camera, evf, true));
  EXPECT_TRUE(log.contains("Trace: EdsDownloadEvfImage")) << log.text;
  EXPECT_FALSE(log.contains("Canon SDK error")) << log.text;

  log.clear();
  EXPECT_TRUE(edsdk_open_session(camera, true));
  EXPECT_TRUE(log.contains("Trace: EdsOpenSession")) << "traced on success too";

  log.clear();
  // Trace stays off for the rest of this test; SetUp switches it on again for the next one.
  log_enable(LOG_LEVEL_TRACE, LOG_CAT_CAMERA, false);
  EXPECT_TRUE(edsdk_close_session(camera));
  EXPECT_FALSE(log.contains("Trace:")) << "no trace line while Trace is off for Camera";
  edsdk_release(camera);
}

TEST_F(EdsdkCall, RetainAndReleaseAreTracedButNeverReported) {
  // With both functions set to fail and null passed as well, an error line would appear if these
  // two wrappers reported failures. They are called as plain statements, with no result to check.
  eds_sim_fail("EdsRelease", EDS_ERR_INVALID_HANDLE, -1);
  eds_sim_fail("EdsRetain", EDS_ERR_INVALID_HANDLE, -1);
  edsdk_retain(nullptr);
  edsdk_release(nullptr);
  EXPECT_TRUE(log.contains("Trace: EdsRetain"));
  EXPECT_TRUE(log.contains("Trace: EdsRelease"));
  EXPECT_FALSE(log.contains("Canon SDK error")) << log.text;
}

// Every wrapper calls the SDK function its lines name and turns a failure
// into false with the standard error line.
TEST_F(EdsdkCall, EveryWrapperReportsItsOwnFunction) {
  int32_t count = 0;
  eds_ref_t ref = nullptr;
  uint8_t bytes[64];
  char text[16];
  eds_property_desc_t desc;
  eds_device_info_t device;
  eds_volume_info_t volume;
  eds_dir_item_info_t item;
  uint64_t position = 0;
  eds_ref_t none = nullptr;
  auto noHandler = (eds_property_event_fn) nullptr;
  struct Case {
    const char* function;
    // The calls capture the locals above by reference, so they may run only while this test body
    // is active.
    std::function<bool()> call;
    // Reading a property or its description puts the property id in the parentheses; setting one
    // does not, although it is given an id too.
    const char* errorText;  // null: "<function>()"
  };
  const Case cases[] = {
      {"EdsInitializeSDK", [&] { return edsdk_initialize(); }, nullptr},
      {"EdsTerminateSDK", [&] { return edsdk_terminate(); }, nullptr},
      {"EdsGetChildCount", [&] { return edsdk_get_child_count(none, &count); }, nullptr},
      {"EdsGetChildAtIndex", [&] { return edsdk_get_child_at_index(none, 0, &ref); }, nullptr},
      {"EdsGetPropertyData", [&] { return edsdk_get_property_data(none, 0x402, 0, 4, bytes); },
       "EdsGetPropertyData(0x402)"},
      {"EdsGetPropertyData", [&] { return edsdk_get_property_text(none, 0x2, text, sizeof text); },
       "EdsGetPropertyData(0x2)"},
      {"EdsSetPropertyData", [&] { return edsdk_set_property_data(none, 0x402, 0, 4, bytes); }, nullptr},
      {"EdsGetPropertyDesc", [&] { return edsdk_get_property_desc(none, 0x406, &desc); },
       "EdsGetPropertyDesc(0x406)"},
      {"EdsGetCameraList", [&] { return edsdk_get_camera_list(&ref); }, nullptr},
      {"EdsGetDeviceInfo", [&] { return edsdk_get_device_info(none, &device); }, nullptr},
      {"EdsOpenSession", [&] { return edsdk_open_session(none); }, nullptr},
      {"EdsCloseSession", [&] { return edsdk_close_session(none); }, nullptr},
      {"EdsSendCommand", [&] { return edsdk_send_command(none, 0, 0); }, nullptr},
      {"EdsSendStatusCommand", [&] { return edsdk_send_status_command(none, 0, 0); }, nullptr},
      {"EdsSetCapacity", [&] { return edsdk_set_capacity(none, eds_capacity_t{0x7FFFFFFF, 4096, 1}); }, nullptr},
      {"EdsGetVolumeInfo", [&] { return edsdk_get_volume_info(none, &volume); }, nullptr},
      {"EdsFormatVolume", [&] { return edsdk_format_volume(none); }, nullptr},
      {"EdsGetDirectoryItemInfo", [&] { return edsdk_get_directory_item_info(none, &item); }, nullptr},
      {"EdsDownload", [&] { return edsdk_download(none, 10, none); }, nullptr},
      {"EdsDownloadCancel", [&] { return edsdk_download_cancel(none); }, nullptr},
      {"EdsDownloadComplete", [&] { return edsdk_download_complete(none); }, nullptr},
      {"EdsCreateMemoryStreamFromPointer",
       [&] { return edsdk_create_memory_stream_from_pointer(bytes, sizeof bytes, &ref); }, nullptr},
      {"EdsGetPosition", [&] { return edsdk_get_position(none, &position); }, nullptr},
      {"EdsCreateEvfImageRef", [&] { return edsdk_create_evf_image_ref(none, &ref); }, nullptr},
      {"EdsDownloadEvfImage", [&] { return edsdk_download_evf_image(none, none); }, nullptr},
      {"EdsSetCameraAddedHandler", [&] { return edsdk_set_camera_added_handler(nullptr, nullptr); }, nullptr},
      {"EdsSetPropertyEventHandler", [&] { return edsdk_set_property_event_handler(none, 0x100, noHandler, nullptr); },
       nullptr},
      {"EdsSetObjectEventHandler", [&] { return edsdk_set_object_event_handler(none, 0x200, nullptr, nullptr); },
       nullptr},
      {"EdsSetCameraStateEventHandler",
       [&] { return edsdk_set_camera_state_event_handler(none, 0x300, nullptr, nullptr); }, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function);
    log.clear();
    // The null references could make a call fail by themselves. Asking for EDS_ERR_DEVICE_BUSY in
    // the log shows that the fault set here was met, and so that the wrapper reached the function
    // named in its case.
    eds_sim_fail(c.function, EDS_ERR_DEVICE_BUSY, 1);
    EXPECT_FALSE(c.call());
    std::string name = c.errorText ? c.errorText : std::string(c.function) + "()";
    // The newline makes the name match to its end: without it "EdsDownload" would also be found in
    // a line for EdsDownloadCancel.
    EXPECT_TRUE(log.contains("Trace: " + std::string(c.function) + "\n")) << log.text;
    EXPECT_TRUE(log.contains("Canon SDK error: " + name + " = EDS_ERR_DEVICE_BUSY\n")) << log.text;
    // Clears a fault that was not used up. EdsGetPropertyData has two cases in a row, and a
    // leftover would let the second pass on the first one's fault.
    eds_sim_fail(c.function, 0, 0);
  }
}

TEST_F(EdsdkCall, OutputRecordsAreZeroedWhenTheCallFails) {
  eds_ref_t camera = add_camera();
  // With a session open, a missing session cannot be the cause of the failures below; they come
  // from the faults.
  ASSERT_TRUE(edsdk_open_session(camera));
  eds_sim_fail("EdsGetPropertyDesc", EDS_ERR_DEVICE_BUSY, -1);
  eds_sim_fail("EdsGetDeviceInfo", EDS_ERR_DEVICE_BUSY, -1);
  eds_sim_fail("EdsGetPropertyData", EDS_ERR_DEVICE_BUSY, -1);
  eds_sim_fail("EdsGetVolumeInfo", EDS_ERR_DEVICE_BUSY, -1);
  eds_sim_fail("EdsGetDirectoryItemInfo", EDS_ERR_DEVICE_BUSY, -1);
  eds_sim_fail("EdsGetChildCount", EDS_ERR_DEVICE_BUSY, -1);
  eds_sim_fail("EdsGetChildAtIndex", EDS_ERR_DEVICE_BUSY, -1);

  // Looks at every byte, padding included, so a record passes only when it was cleared as a whole.
  auto all_zero = [](const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; ++i)
      if (b[i]) return false;
    return true;
  };
  eds_property_desc_t desc;
  // The 0xAB filling stands for what an uninitialised record may hold. Zeros afterwards must have
  // been written by the wrapper, since a failed call gives no data.
  std::memset(&desc, 0xAB, sizeof desc);
  EXPECT_FALSE(edsdk_get_property_desc(camera, 0x402, &desc));
  EXPECT_EQ(desc.numElements, 0);
  EXPECT_TRUE(all_zero(&desc, sizeof desc));

  eds_device_info_t device;
  std::memset(&device, 0xAB, sizeof device);
  EXPECT_FALSE(edsdk_get_device_info(camera, &device));
  EXPECT_TRUE(all_zero(&device, sizeof device));

  uint8_t value[8];
  std::memset(value, 0xAB, sizeof value);
  EXPECT_FALSE(edsdk_get_property_data(camera, 0x402, 0, sizeof value, value));
  EXPECT_TRUE(all_zero(value, sizeof value));

  eds_volume_info_t volume;
  std::memset(&volume, 0xAB, sizeof volume);
  EXPECT_FALSE(edsdk_get_volume_info(camera, &volume));
  EXPECT_TRUE(all_zero(&volume, sizeof volume));

  eds_dir_item_info_t item;
  std::memset(&item, 0xAB, sizeof item);
  EXPECT_FALSE(edsdk_get_directory_item_info(camera, &item));
  EXPECT_TRUE(all_zero(&item, sizeof item));

  int32_t count = 77;
  EXPECT_FALSE(edsdk_get_child_count(camera, &count));
  EXPECT_EQ(count, 0);
  // Starts as a live reference, so the null expected below shows that the failed call overwrote
  // it. A caller that left it as it was could take the old value for a child.
  eds_ref_t child = camera;
  EXPECT_FALSE(edsdk_get_child_at_index(camera, 0, &child));
  EXPECT_EQ(child, nullptr);

  eds_sim_fail("EdsGetPropertyData", 0, 0);
  edsdk_close_session(camera);
  edsdk_release(camera);
}

TEST_F(EdsdkCall, DescriptionElementCountStaysWithinItsBound) {
  struct Case {
    int32_t count;
    int32_t clamped;
  };
  // Negative counts become 0 and counts above 128 become 128, while 0 to 128 pass unchanged. A
  // loop up to numElements then makes at most 128 steps, whatever count was delivered.
  const Case cases[] = {{-1, 0}, {INT_MIN, 0}, {0, 0}, {1, 1}, {128, 128}, {129, 128}, {INT_MAX, 128}};
  for (const Case& c : cases) {
    eds_property_desc_t desc{};
    desc.numElements = c.count;
    edsdk_clamp_desc(&desc);
    EXPECT_EQ(desc.numElements, c.clamped) << c.count;
  }
}

TEST_F(EdsdkCall, TextsStayWithinTheirBound) {
  eds_ref_t camera = add_camera();
  ASSERT_TRUE(edsdk_open_session(camera));
  char text[8];
  // Filled without a terminator, so the string comparison below relies on the wrapper to write
  // one.
  std::memset(text, 'x', sizeof text);
  EXPECT_TRUE(edsdk_get_property_text(camera, 0x2, text, sizeof text));  // ProductName
  // Eight bytes hold seven characters and the terminator, so the name is cut to "Canon E". Cutting
  // counts as success.
  EXPECT_STREQ(text, "Canon E");
  // A size of 0 leaves no room even for the terminator, so the call must return false.
  EXPECT_FALSE(edsdk_get_property_text(camera, 0x2, text, 0));

  eds_device_info_t device;
  EXPECT_TRUE(edsdk_get_device_info(camera, &device));
  EXPECT_STREQ(device.description, "Canon EOS 5D Mark III");
  edsdk_close_session(camera);
  edsdk_release(camera);
}
