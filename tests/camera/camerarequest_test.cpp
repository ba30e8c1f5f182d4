/*
 * Checks camera requests in two stages: what a request object writes into a message, and what the
 * processor does when it gets one. The first tests compare name lookup, time conversion and the
 * field order of messages, which are read back by walking their raw bytes. The routing tests start
 * with three connected test cameras, whose slots can be told to defer or fail an operation. A
 * request is sent, the calls recorded by the slots are counted, and the answers collected by the
 * requester are compared. Answers, statuses and log text pile up, so tests clear them after their
 * preparations and before the step they judge.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "processor_fixture.h"
#include "vekt/camera/camerarequest.h"
#include "vekt/core/time.h"

using namespace vekt;
using namespace camera_test;

namespace {

using Field = std::pair<int32_t, MessageFieldType>;

// Follows the chain of fields through byte offsets counted from the start of the message header.
// The first field sits directly behind the header, and each field's next holds the offset of its
// successor. A null message, or one no larger than its header, gives an empty list.
std::vector<Field> fields_of(Message m) {
  std::vector<Field> out;
  if (m.isNull() || m.header->numBytes <= sizeof(MessageHeader)) return out;
  const uint8_t* base = reinterpret_cast<const uint8_t*>(m.header);
  uint32_t offset = sizeof(MessageHeader);
  while (offset) {
    const MessageField* f = reinterpret_cast<const MessageField*>(base + offset);
    out.emplace_back(f->id, (MessageFieldType)f->type);
    // Offsets must grow from field to field. A next of 0 ends the chain here, and a link that
    // points backwards or at itself ends it too, so the loop cannot run for ever.
    if (f->next <= offset) break;
    offset = f->next;
  }
  return out;
}

// Turns a field list into text of the form "id:type " per field, so a failed comparison prints
// both lists in full and shows where the order differs.
std::string describe(const std::vector<Field>& fields) {
  std::string s;
  for (const Field& f : fields) s += std::to_string(f.first) + ":" + std::to_string((int)f.second) + " ";
  return s;
}

// Short forms for the expected lists below: {28, F} means field id 28 with type Float.
constexpr MessageFieldType I = MessageFieldType::Int;
constexpr MessageFieldType B = MessageFieldType::Bool;
constexpr MessageFieldType F = MessageFieldType::Float;
constexpr MessageFieldType S = MessageFieldType::String;
constexpr MessageFieldType D = MessageFieldType::Data;

}  // namespace

// The cases pin both edges of the range: 28 still has a name while 29 does not, and -1 must not be
// used as an index from below.
TEST(CameraRequestType, NamesAndInvalidOutsideRange) {
  struct Case {
    int32_t type;
    const char* name;
  } const cases[] = {
      {0, "Synchronise"}, {1, "DetectCameras"},   {4, "TakePhoto"}, {16, "LiveviewFPS"}, {25, "SetTime"},
      {26, "Rollback"},   {28, "SetShutterButton"}, {29, "invalid"}, {35, "invalid"},    {-1, "invalid"},
  };
  for (const Case& c : cases) EXPECT_STREQ(camera_request_type_name(c.type), c.name) << c.type;
}

// Results are whole milliseconds with the fraction cut off, so 1999 microseconds give 1. Thirty
// days are 2,592,000,000 ms, more than the 2,147,483,647 a 32-bit integer holds. INT64_MAX seconds
// cannot be multiplied by 1000, so the result stays at INT64_MAX, and an unknown unit such as 9
// gives 0.
TEST(CameraTimeToMs, ConvertsEveryUnitWithoutWrapping) {
  const int64_t day = 24LL * 3600 * 1000;
  struct Case {
    int64_t amount;
    timeunit_t unit;
    int64_t ms;
  } const cases[] = {
      {5, TIMEUNIT_SECONDS, 5000},
      {-5, TIMEUNIT_SECONDS, -5000},
      {1234, TIMEUNIT_MILLISECONDS, 1234},
      {1999, TIMEUNIT_MICROSECONDS, 1},
      {(int64_t)time_frequency() * 3, TIMEUNIT_TICKS, 3000},
      {30 * 24 * 3600LL, TIMEUNIT_SECONDS, 30 * day},    // beyond the 32-bit range
      {-40 * day, TIMEUNIT_MILLISECONDS, -40 * day},
      {INT64_MAX, TIMEUNIT_SECONDS, INT64_MAX},          // saturates
      {7, (timeunit_t)9, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(camera_time_to_ms(c.amount, c.unit), c.ms) << c.amount << " unit " << c.unit;
}

// The tests on this fixture call start themselves, because they need different sets of cameras.
class RequestMessages : public ProcessorTest {};

// Every class writes field 0 first, then its fields in the listed order.
TEST_F(RequestMessages, EveryClassWritesItsFieldsInOrder) {
  start();
  // Fills in what some classes write only when it is set. A SetName request without a camera key,
  // for example, leaves the key field out, as ValuesTravelAsWritten shows, so its row below would
  // not match.
  auto one = [this](CameraRequestMessage& r) {
    r.cameraKey = camerakey_t{3, 0, 1};
    r.photoIndex = 2;
    stringid_create(&r.requesterName, strview_make("ui"));
  };
  struct Case {
    const char* name;
    std::function<Message(bool all)> build;
    std::vector<Field> expected;  // after field 0; a trailing 5 turns into 41 for all cameras
    // True for the classes that are also built with allCameras set. MultiShot is false although it
    // lists 41, because there the field belongs to its normal layout.
    bool target;
  };
// Wraps a class and its serialise arguments in a function, so each row can be built twice with a
// different flag. The lambdas capture by reference and must therefore not outlive this test body.
// The name created by one() is released after serialise has returned.
#define MAKE(Class, ...)                    \
  [&](bool all) {                           \
    Class r(requester);                     \
    one(r);                                 \
    r.allCameras = all;                     \
    Message m = r.serialise(__VA_ARGS__);   \
    stringid_release(&r.requesterName);     \
    return m;                               \
  }
  // Left at its defaults: the SetOptions row still expects its 16 fields, so options are written
  // whether or not somebody changed them.
  cameraoptions_t options;
  // Arguments that are zero or false still produce their field: Reshoot with 0.0f lists 28, and
  // EnableVideo with false lists 22.
  const Case cases[] = {
      {"Synchronise", MAKE(SynchroniseRequest), {}, false},
      {"DetectCameras", MAKE(DetectCamerasRequest), {}, false},
      {"Connect", MAKE(ConnectRequest), {{5, D}}, true},
      {"Disconnect", MAKE(DisconnectRequest), {{5, D}}, true},
      {"TakePhoto", MAKE(TakePhotoRequest, 1.5f), {{28, F}, {44, S}, {5, D}}, true},
      {"MultiShot", MAKE(MultiShotRequest), {{44, S}, {41, B}}, false},
      {"Reshoot", MAKE(ReshootRequest, 0.0f), {{5, D}, {7, D}, {28, F}, {44, S}}, false},
      {"Autofocus", MAKE(AutofocusRequest), {{5, D}}, true},
      {"Download", MAKE(DownloadRequest), {{7, D}}, false},
      {"DownloadAll", MAKE(DownloadAllRequest), {}, false},
      {"Rename", MAKE(RenameRequest, "new"), {{7, D}, {43, S}}, false},
      {"Delete", MAKE(DeleteRequest), {{7, D}}, false},
      {"EnableLiveview", MAKE(EnableLiveviewRequest, true), {{13, B}, {5, D}}, true},
      {"LiveviewZoom", MAKE(LiveviewZoomRequest, true), {{14, B}, {5, D}}, true},
      {"LiveviewRecord", MAKE(LiveviewRecordRequest, true), {{15, B}, {5, D}}, true},
      {"LiveviewFocus", MAKE(LiveviewFocusRequest, -2), {{16, I}, {5, D}}, true},
      {"LiveviewPosition", MAKE(LiveviewPositionRequest, 10, 20), {{5, D}, {17, D}}, false},
      {"LiveviewFPS", MAKE(LiveviewFPSRequest, 10, 25), {{19, I}, {20, I}, {5, D}}, true},
      {"EnableDof", MAKE(EnableDofRequest, true), {{21, B}, {5, D}}, true},
      {"EnableVideo", MAKE(EnableVideoRequest, false), {{22, B}, {5, D}}, true},
      {"SetProperty", MAKE(SetPropertyRequest, 2, "400"), {{8, D}, {12, S}, {5, D}}, true},
      {"SetName", MAKE(SetNameRequest, "Left", "0042"), {{42, S}, {45, S}, {5, D}}, false},
      {"SetOptions", MAKE(SetOptionsRequest, options),
       {{25, S}, {26, S}, {27, I}, {29, S}, {30, S}, {31, S}, {32, S}, {33, S}, {34, B}, {35, B}, {36, B},
        {37, B}, {38, B}, {39, S}, {40, S}, {47, I}},
       false},
      {"SetSequenceNum", MAKE(SetSequenceNumRequest, 7), {{23, I}}, false},
      {"SetBatchNum", MAKE(SetBatchNumRequest, 7), {{24, I}}, false},
      {"QueryTime", MAKE(QueryTimeRequest), {}, false},
      {"SetTime", MAKE(SetTimeRequest, 5, TIMEUNIT_SECONDS), {{46, D}}, false},
      {"Rollback", MAKE(RollbackRequest), {{7, D}}, false},
      {"Format", MAKE(FormatRequest), {}, false},
      {"SetShutterButton", MAKE(SetShutterButtonRequest, 1), {{48, I}, {5, D}}, true},
  };
#undef MAKE
  for (const Case& c : cases) {
    for (bool all : {false, true}) {
      if (all && !c.target) continue;
      std::vector<Field> expected = {{0, I}};
      // Swaps the single-camera key for the all-cameras flag. TakePhoto expects 0, 28, 44, 5 in
      // the first pass and 0, 28, 44, 41 in the second.
      for (const Field& f : c.expected) expected.push_back(f.first == 5 && all && c.target ? Field{41, B} : f);
      Message m = c.build(all);
      ASSERT_FALSE(m.isNull()) << c.name;
      EXPECT_EQ(describe(fields_of(m)), describe(expected)) << c.name << (all ? " (all)" : "");
    }
  }
}

TEST_F(RequestMessages, ValuesTravelAsWritten) {
  start();
  SetTimeRequest time(requester);
  // The unit is resolved before sending: -2,592,000 seconds travel as -2,592,000,000 ms, which
  // lies below the 32-bit minimum and so needs a 64-bit record.
  Message m = time.serialise(-30 * 24 * 3600LL, TIMEUNIT_SECONDS);
  int64_t offset = 0;
  ASSERT_TRUE(m.getRecord(CAMERA_FIELD_ClockOffset, &offset));
  EXPECT_EQ(offset, -30LL * 24 * 3600 * 1000);

  LiveviewPositionRequest position(requester);
  m = position.serialise(-3, 9);
  const void* xy = nullptr;
  uint32_t count = 0;
  ASSERT_TRUE(message_get_array(m, CAMERA_FIELD_LiveviewPosition, 4, &xy, &count));
  // The copy below reads eight bytes, so it must not run unless two elements of four bytes are
  // really there. Copying also avoids any demand on the alignment of the data in the message.
  ASSERT_EQ(count, 2u);
  int32_t values[2];
  std::memcpy(values, xy, sizeof values);
  EXPECT_EQ(values[0], -3);
  EXPECT_EQ(values[1], 9);

  // Without a camera number the name goes by serial alone.
  SetNameRequest name(requester);
  m = name.serialise("Left", "0042");
  camerakey_t key;
  EXPECT_FALSE(message_get_camera_key(m, CAMERA_FIELD_CameraKey, &key));
  const char* text = nullptr;
  ASSERT_TRUE(message_get_string(m, CAMERA_FIELD_CameraSerial, &text));
  EXPECT_STREQ(text, "0042");
}

// A request built for a surface names the surface and goes to its processor,
// with the sender's bookkeeping.
TEST_F(RequestMessages, SurfaceRequestCarriesItsNameAndIsAnswered) {
  start({test_camera("EOS R", "1"), test_camera("EOS R", "2")});
  detectAndConnect();
  // Set on the surface, not on the request: the two photos at the end show that the request built
  // from the surface took the flag over.
  surface->allCameras = true;
  TakePhotoRequest shot(surface);
  EXPECT_STREQ(shot.requesterName.text, "ui");
  LocationId to = surface->processorId;
  // Reference numbers are kept per destination. The value is read before sending, so the test
  // shows that the shot used exactly one number, whatever detecting and connecting used earlier.
  uint32_t before = surface->lastRefNum(to);
  ASSERT_TRUE(shot.send(0.0f));
  EXPECT_EQ(surface->lastRefNum(to), before + 1);
  EXPECT_EQ(surface->pendingRequests(to), 0);  // answered inside the send
  ASSERT_EQ(processor->photos.count, 2u);
  EXPECT_STREQ(processor->photos.data[0]->requester.text, "ui");
  EXPECT_EQ(surface->photoCount(), 2u);
}

// Gives each routing test three connected cameras. The answers to the detection and connection are
// dropped at the end of the set-up, so the tests can count from zero.
class RequestRouting : public ProcessorTest {
 protected:
  void SetUp() override {
    ProcessorTest::SetUp();
    start({test_camera("EOS R", "1"), test_camera("EOS R", "2"), test_camera("EOS R", "3")});
    detectAndConnect();
    // A fatal failure here makes the test framework skip the test body, which relies on slots 0 to
    // 2 being in use.
    ASSERT_EQ(processor->cameras.count, 3u);
    requester->answers.clear();
  }
};

// Every request type reaches its handler; the handler serves the cameras it
// should through their slot; the one response waits for every completion.
TEST_F(RequestRouting, EveryTypeReachesItsSlotAndAnswersOnceAfterAllCompletions) {
  driver().arrivePhoto(0);  // photo 0, for the photo requests
  struct Case {
    const char* name;
    std::function<Message(Requester*, bool all)> build;
    TestOp op;        // OP_Count: no device work
    bool allCameras;  // addressed to every connected camera
    // Does not follow from allCameras: QueryTime, SetTime and Format are sent without the flag and
    // are still expected to run on three cameras.
    int32_t served;   // cameras whose slot runs
  };
  // Looks the key up when a message is built, not when the table is set up, so a row uses the key
  // that camera 0 has at that moment.
  auto key0 = [this] { return keyOf(0); };
// Sets key, photo index and flag on each request alike; serialise decides which of them its class
// writes.
#define REQ(Class, ...)                          \
  [key0](Requester* r, bool all) {               \
    Class m(r);                                  \
    m.cameraKey = key0();                        \
    m.photoIndex = 0;                            \
    m.allCameras = all;                          \
    return m.serialise(__VA_ARGS__);             \
  }
  // The rows share one processor, so their order matters. Disconnect takes camera 0 away and
  // Connect brings it back; without that second row, TakePhoto would serve two cameras instead of
  // three.
  const Case cases[] = {
      {"Synchronise", REQ(SynchroniseRequest), OP_Count, false, 0},
      {"DetectCameras", REQ(DetectCamerasRequest), OP_Count, false, 0},
      {"Disconnect one", REQ(DisconnectRequest), OP_Disconnect, false, 1},
      {"Connect one", REQ(ConnectRequest), OP_Connect, false, 1},
      {"TakePhoto all", REQ(TakePhotoRequest, 0.0f), OP_TakePhoto, true, 3},
      {"Reshoot", REQ(ReshootRequest, 0.0f), OP_TakePhoto, false, 1},
      {"Autofocus all", REQ(AutofocusRequest), OP_Autofocus, true, 3},
      {"Rename", REQ(RenameRequest, "Renamed.JPG"), OP_Count, false, 0},
      {"Download", REQ(DownloadRequest), OP_Download, false, 1},
      {"EnableLiveview all", REQ(EnableLiveviewRequest, true), OP_EnableLiveview, true, 3},
      {"LiveviewZoom one", REQ(LiveviewZoomRequest, true), OP_LiveviewZoom, false, 1},
      {"LiveviewFocus all", REQ(LiveviewFocusRequest, 2), OP_LiveviewFocus, true, 3},
      {"LiveviewPosition", REQ(LiveviewPositionRequest, 4, 5), OP_LiveviewPosition, false, 1},
      {"LiveviewFPS all", REQ(LiveviewFPSRequest, 10, 30), OP_LiveviewFPS, true, 3},
      {"EnableDof all", REQ(EnableDofRequest, true), OP_EnableDof, true, 3},
      {"EnableVideo one", REQ(EnableVideoRequest, true), OP_EnableVideo, false, 1},
      {"SetProperty all", REQ(SetPropertyRequest, CAMERA_PROPERTY_Iso, "200"), OP_SetProperty, true, 3},
      {"QueryTime", REQ(QueryTimeRequest), OP_QueryTime, false, 3},
      {"SetTime", REQ(SetTimeRequest, 1, TIMEUNIT_SECONDS), OP_SetTime, false, 3},
      {"Format", REQ(FormatRequest), OP_Format, false, 3},
      {"SetShutterButton all", REQ(SetShutterButtonRequest, 2), OP_SetShutterButton, true, 3},
      {"DownloadAll", REQ(DownloadAllRequest), OP_Count, false, 0},
      {"LiveviewRecord", REQ(LiveviewRecordRequest, false), OP_Count, false, 0},
      {"SetName", REQ(SetNameRequest, "Left", "1"), OP_Count, false, 0},
      {"SetSequenceNum", REQ(SetSequenceNumRequest, 5), OP_Count, false, 0},
      {"SetBatchNum", REQ(SetBatchNumRequest, 3), OP_Count, false, 0},
      {"SetOptions", REQ(SetOptionsRequest, cameraoptions_t{}), OP_Count, false, 0},
      {"Delete", REQ(DeleteRequest), OP_Count, false, 0},
      {"Rollback", REQ(RollbackRequest), OP_Count, false, 0},
  };
#undef REQ
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int32_t s = 0; s < 3; ++s) {
      driver().slot(s).calls.clear();
      // Deferring holds the completion back. Otherwise the slots would complete inside send, and
      // the test could not tell whether the answer had waited for them. OP_Count stands for no
      // operation and is not used as an index here or below.
      if (c.op != OP_Count) driver().slot(s).defer[c.op] = true;
    }
    requester->answers.clear();
    Message m = c.build(requester, c.allCameras);
    int32_t type = -1;
    // Reads the type back from the message, so the answer is compared with what was really sent
    // and the table needs no column for it.
    ASSERT_TRUE(message_get_int(m, CAMERA_FIELD_RequestType, &type));
    ASSERT_TRUE(send(m));

    int32_t served = 0;
    for (int32_t s = 0; s < 3; ++s) served += c.op == OP_Count ? 0 : driver().slot(s).count(c.op);
    EXPECT_EQ(served, c.served);
    // Completes the served cameras one at a time. With three of them, no answer may exist before
    // the first, second or third completion, and exactly one must exist after the last. Rows
    // without device work skip this, since they are answered within send.
    for (int32_t s = 0; s < 3 && c.served; ++s) {
      if (!driver().slot(s).count(c.op)) continue;
      EXPECT_TRUE(requester->answers.empty()) << "answered before camera " << s << " completed";
      driver().completeDeferred(s);
    }
    ASSERT_EQ(requester->answers.size(), 1u);
    EXPECT_EQ(lastAnswer().type, type);
    EXPECT_TRUE(lastAnswer().success);
    // Once answered, a request must no longer be counted as live; a leftover here would mean that
    // it was still waiting for something.
    EXPECT_EQ(CameraRequest::liveCount(processor), 0u);
    if (c.op != OP_Count)  // request types served by no device slot
      for (int32_t s = 0; s < 3; ++s) driver().slot(s).defer[c.op] = false;
  }
}

TEST_F(RequestRouting, FailedPartFailsTheRequestAndReportsOnce) {
  // Camera 2 is disconnected: an all-camera shot serves the other two.
  DisconnectRequest off(requester);
  off.cameraKey = keyOf(2);
  ASSERT_TRUE(off.send());
  // The slot still records the call before failing it, which is why camera 1 is counted below just
  // like camera 0.
  driver().slot(1).fail[OP_TakePhoto] = true;
  heard.statuses.clear();
  requester->answers.clear();

  TakePhotoRequest shot(requester);
  shot.allCameras = true;
  ASSERT_TRUE(shot.send(0.0f));
  EXPECT_EQ(driver().slot(0).count(OP_TakePhoto), 1);
  EXPECT_EQ(driver().slot(1).count(OP_TakePhoto), 1);
  EXPECT_EQ(driver().slot(2).count(OP_TakePhoto), 0);
  ASSERT_EQ(requester->answers.size(), 1u);
  // One failed camera is enough to fail the whole request, although camera 0 took its photo.
  EXPECT_FALSE(lastAnswer().success);
  EXPECT_EQ(heard.countStatus("ERROR: Failed to take photo"), 1);
}

// The status of a partly failed shoot-all stays as it is; the log names
// every camera that failed, one line each, and no other.
TEST_F(RequestRouting, PartlyFailedShootAllLogsEachFailedCamera) {
  SetNameRequest name(requester);
  name.cameraKey = keyOf(2);
  // Gives camera 2 a name of its own while camera 0 has none, so the log lines cover both cases:
  // "Right" for the renamed camera and the model "EOS R" for the other.
  ASSERT_TRUE(send(name.serialise("Right", "3")));
  driver().slot(0).fail[OP_TakePhoto] = true;
  driver().slot(2).fail[OP_TakePhoto] = true;
  heard.statuses.clear();
  log.clear();
  TakePhotoRequest shot(requester);
  shot.allCameras = true;
  ASSERT_TRUE(shot.send(0.0f));
  EXPECT_FALSE(lastAnswer().success);
  EXPECT_EQ(heard.countStatus("ERROR: Failed to take photo"), 1);
  std::string text = log.get();
  // Counts how often a text occurs in the log by searching again one character behind each hit.
  auto lines = [&text](const std::string& needle) {
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(lines("Failed to take photo: camera " + std::to_string(driver().device(0)->number) + " - EOS R\n"), 1);
  EXPECT_EQ(lines("Failed to take photo: camera " + std::to_string(driver().device(2)->number) + " - Right\n"), 1);
  // The shared beginning occurs twice, once for each line checked above, which rules out a line
  // for camera 1.
  EXPECT_EQ(lines("Failed to take photo: camera "), 2) << text;
}

TEST_F(RequestRouting, TakePhotoForAllWithNoConnectedCameraFails) {
  DisconnectRequest off(requester);
  off.allCameras = true;
  ASSERT_TRUE(off.send());
  heard.statuses.clear();
  requester->answers.clear();

  TakePhotoRequest shot(requester);
  shot.allCameras = true;
  // A true result from send means that the message was delivered, not that the work succeeded; the
  // failure arrives in the answer.
  ASSERT_TRUE(shot.send(0.0f));
  ASSERT_EQ(requester->answers.size(), 1u);
  EXPECT_FALSE(lastAnswer().success);
  EXPECT_TRUE(heard.heardStatus("ERROR: Failed to take photo"));
  EXPECT_EQ(processor->photos.count, 0u);
}

// Each case is wrong in one respect and must still get exactly one answer, with success false, so
// that a sender is not left waiting.
TEST_F(RequestRouting, RequestsThatCannotBeServedFail) {
  struct Case {
    const char* name;
    std::function<Message()> build;
    int32_t type;
  } const cases[] = {
      {"unknown type 35",
       [this] {
         // Built by hand, because the message needs a type that no request class writes.
         MessageBuilder* b = requester->builder();
         b->begin();
         b->addInt(CAMERA_FIELD_RequestType, 35);
         return b->finish();
       },
       35},
      {"stale camera key",
       [this] {
         AutofocusRequest r(requester);
         r.cameraKey = camerakey_t{99, 0, 0};
         return r.serialise();
       },
       CAMERA_REQUEST_Autofocus},
      {"photo index beyond the list",
       [this] {
         DownloadRequest r(requester);
         // The set-up brings in no photo, so the index points past the end of an empty list.
         r.photoIndex = 7;
         return r.serialise();
       },
       CAMERA_REQUEST_Download},
      {"property type out of range",
       [this] {
         SetPropertyRequest r(requester);
         r.cameraKey = keyOf(0);
         return r.serialise(12, "200");
       },
       CAMERA_REQUEST_SetProperty},
      {"value not in the camera's list",
       [this] {
         SetPropertyRequest r(requester);
         r.cameraKey = keyOf(0);
         // ISO is a valid property and the camera is connected; the value alone is refused.
         return r.serialise(CAMERA_PROPERTY_Iso, "12800");
       },
       CAMERA_REQUEST_SetProperty},
      {"set time without an offset",
       [this] {
         MessageBuilder* b = requester->builder();
         b->begin();
         b->addInt(CAMERA_FIELD_RequestType, CAMERA_REQUEST_SetTime);
         return b->finish();
       },
       CAMERA_REQUEST_SetTime},
  };
  for (const Case& c : cases) {
    requester->answers.clear();
    log.clear();
    ASSERT_TRUE(send(c.build())) << c.name;
    ASSERT_EQ(requester->answers.size(), 1u) << c.name;
    // The answer repeats the type it was sent, even the unknown 35. Only the log replaces that
    // number by the name "invalid".
    EXPECT_EQ(lastAnswer().type, c.type) << c.name;
    EXPECT_FALSE(lastAnswer().success) << c.name;
    EXPECT_EQ(CameraRequest::liveCount(processor), 0u) << c.name;
  }
  // The log is cleared for each case, so this looks at the lines of the last one.
  EXPECT_TRUE(log.contains("Request:  ")) << "requests are logged";
}

// Without an integer in field 0 there is no type to repeat, so the answer carries
// CAMERA_REQUEST_invalid. The sender still hears back once, even for a message without any field.
TEST_F(RequestRouting, MessageThatIsNoRequestIsRejected) {
  struct Case {
    const char* name;
    bool withField;
  } const cases[] = {{"no fields", false}, {"no int field 0", true}};
  for (const Case& c : cases) {
    requester->answers.clear();
    log.clear();
    MessageBuilder* b = requester->builder();
    b->begin();
    if (c.withField) b->addString(CAMERA_FIELD_StatusText, "hello");
    ASSERT_TRUE(send(b->finish())) << c.name;
    ASSERT_EQ(requester->answers.size(), 1u) << c.name;
    EXPECT_EQ(lastAnswer().type, CAMERA_REQUEST_invalid) << c.name;
    EXPECT_FALSE(lastAnswer().success) << c.name;
    EXPECT_TRUE(log.contains("- invalid")) << c.name;
  }
}

TEST_F(RequestRouting, InvalidTypeIsLoggedByName) {
  MessageBuilder* b = requester->builder();
  b->begin();
  b->addInt(CAMERA_FIELD_RequestType, 35);
  ASSERT_TRUE(send(b->finish()));
  EXPECT_TRUE(log.contains("Request:  ")) << "the request line";
  EXPECT_TRUE(log.contains(" - invalid\n"));
}

// A device that completes one call twice must not end the request early,
// nor be counted for a camera that has not finished.
TEST_F(RequestRouting, SecondCompletionByADeviceIsIgnored) {
  for (int32_t s = 0; s < 3; ++s) driver().slot(s).defer[OP_Autofocus] = true;
  AutofocusRequest focus(requester);
  focus.allCameras = true;
  ASSERT_TRUE(focus.send());
  ASSERT_EQ(driver().slot(0).deferred.size(), 1u);
  // Taken out while the call is still deferred, because the test passes the same pointer to
  // complete twice more below.
  CameraRequest* request = driver().slot(0).deferred[0].request;

  driver().completeDeferred(0);
  log.clear();
  // Were this counted, camera 0 twice and camera 1 once would add up to three completions, and the
  // answer would go out while camera 2 was still working.
  CameraRequest::complete(request, true, driver().device(0));  // again
  EXPECT_TRUE(log.contains("Second completion of request Autofocus"));
  EXPECT_TRUE(requester->answers.empty());
  EXPECT_EQ(CameraRequest::liveCount(processor), 1u);

  driver().completeDeferred(1);
  EXPECT_TRUE(requester->answers.empty());
  driver().completeDeferred(2);
  ASSERT_EQ(requester->answers.size(), 1u);
  EXPECT_TRUE(lastAnswer().success);

  log.clear();
  // The request has had its answer, so complete must recognise that the pointer no longer stands
  // for an open request, log it and send nothing further.
  CameraRequest::complete(request, true, driver().device(2));  // after the answer
  EXPECT_TRUE(log.contains("already answered"));
  EXPECT_EQ(requester->answers.size(), 1u);
}

TEST_F(RequestRouting, ClockOffsetBeyondTwentyFourDaysReachesTheCamera) {
  // 3,456,000,000 ms. A signed 32-bit count of milliseconds ends at 2,147,483,647, a little under
  // 25 days.
  const int64_t offset = 40LL * 24 * 3600 * 1000;
  SetTimeRequest time(requester);
  ASSERT_TRUE(send(time.serialise(offset, TIMEUNIT_MILLISECONDS)));
  for (int32_t s = 0; s < 3; ++s) {
    ASSERT_EQ(driver().slot(s).count(OP_SetTime), 1) << s;
    EXPECT_EQ(driver().slot(s).calls.back().a, offset);
    EXPECT_EQ(driver().slot(s).calls.back().b, TIMEUNIT_MILLISECONDS);
  }
}

TEST_F(RequestRouting, SetPropertyForAllFailsWhereTheValueIsMissing) {
  driver().slot(2).values = {{CAMERA_PROPERTY_Iso, {"100"}}};
  // A fresh device for slot 2 takes the new list.
  driver().unplug(2);
  // Runs while slot 2 is absent, so the processor notices the loss. The slot is made present again
  // only afterwards; detection then finds it anew, and it has to be connected before a request for
  // all cameras includes it.
  processor->update();
  driver().slot(2).present = true;
  ASSERT_TRUE(send(DetectCamerasRequest(requester).serialise()));
  ConnectRequest on(requester);
  on.cameraKey = keyOf(2);
  ASSERT_TRUE(on.send());
  requester->answers.clear();

  SetPropertyRequest iso(requester);
  iso.allCameras = true;
  ASSERT_TRUE(iso.send(CAMERA_PROPERTY_Iso, "400"));
  EXPECT_EQ(driver().slot(0).count(OP_SetProperty), 1);
  EXPECT_EQ(driver().slot(1).count(OP_SetProperty), 1);
  // The value is checked against each camera's own list before the device is called. Slot 2 offers
  // just "100", so its device is not asked, but its part still fails the request.
  EXPECT_EQ(driver().slot(2).count(OP_SetProperty), 0);
  ASSERT_EQ(requester->answers.size(), 1u);
  EXPECT_FALSE(lastAnswer().success);
  // The failure of camera 2 does not undo the others: camera 0 now points at "400", index 2 in its
  // own list.
  EXPECT_EQ(driver().device(0)->settings->settings[CAMERA_PROPERTY_Iso].valueIndex, 2);
}
