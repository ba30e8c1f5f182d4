#pragma once
// The test camera driver: cameras whose presence, connect results, photo
// arrivals, removal and per-operation success or failure a test scripts, and
// whose completions can be held back and released later. Tests only; no
// product code knows it. It has no test-framework dependency, so benchmarks
// can drive it too.
//
// A driver keeps its scripted cameras as slots. Detection hands the
// processor a new device for every slot that is present; the processor keeps
// the first and deletes the duplicates, so the driver never holds a device
// pointer: it finds a slot's live device in the processor's list.

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "vekt/camera/cameramodel.h"
#include "vekt/camera/cameraprocessor.h"
#include "vekt/camera/camerarequest.h"

namespace camera_test {

// The device operations a test can script and observe.
enum TestOp : int {
  OP_Connect,
  OP_Disconnect,
  OP_TakePhoto,
  OP_Autofocus,
  OP_Download,
  OP_SetProperty,
  OP_SetTime,
  OP_EnableLiveview,
  OP_LiveviewZoom,
  OP_LiveviewFocus,
  OP_LiveviewPosition,
  OP_LiveviewFPS,
  OP_EnableDof,
  OP_EnableVideo,
  OP_QueryTime,
  OP_Format,
  OP_SetShutterButton,
  OP_ConnectNoReply,
  OP_DisconnectNoReply,
  OP_DownloadNoReply,
  OP_SetPropertyNoReply,
  OP_SetTimeNoReply,
  OP_Count,
};

const char* test_op_name(TestOp op);

// One call the processor made on a device.
struct TestCall {
  TestOp op;
  vekt::CameraRequest* request;  // none for the NoReply operations
  int64_t a = 0;                 // the first argument (type, offset, step, x, on, ...)
  int64_t b = 0;                 // the second (value index, unit, y, video fps, ...)
};

// A completion held back by a deferred operation.
struct TestDeferred {
  TestOp op;
  vekt::CameraRequest* request;
  const vekt::CameraDevice* device;  // the device that holds it
  int64_t a = 0;                     // the call's arguments, as in TestCall
  int64_t b = 0;
};

// One scripted camera.
struct TestCameraSlot {
  std::string model;
  std::string serial;
  std::string path;      // device path; tells apart cameras without a serial
  bool present = true;   // in the detect list
  bool connectResult = true;
  bool fail[OP_Count] = {};   // the operation completes (or reports) failure
  bool defer[OP_Count] = {};  // the completion waits for completeDeferred
  int32_t photosPerShot = 1;  // photos a successful shot makes (2: RAW plus JPEG)
  // Bytes of every downloaded photo: the camera's file name repeated to
  // this length, so each photo's file and digest differ.
  uint64_t photoBytes = 1024;
  // The camera's own file names: "IMG_%04d.JPG" with the shot count, or this
  // text (with the count after it) when it is not empty.
  std::string originalName;
  bool alwaysGenerateName = false;
  // A failed save keeps the bytes with the photo (CameraPhoto::keepBytes),
  // as a driver whose camera cannot be asked twice does.
  bool keepUnsaved = false;
  // Value lists given to the device's settings at creation: type -> names.
  std::vector<std::pair<int32_t, std::vector<std::string>>> values = {
      {vekt::CAMERA_PROPERTY_Iso, {"100", "200", "400"}},
      {vekt::CAMERA_PROPERTY_FocusMode, {"AF", "MF"}},
      {vekt::CAMERA_PROPERTY_Storage, {"Card", "Disk"}},
  };

  // What happened to it, across every device made for it.
  std::vector<TestCall> calls;
  std::vector<TestDeferred> deferred;
  int32_t devicesMade = 0;
  int32_t updates = 0;
  int32_t shots = 0;  // names the photos IMG_0001.JPG, ...
  int32_t reshoots = 0;  // a reshot photo's bytes differ from the first ones
  int32_t fetches = 0;   // photos' bytes read from the camera

  int32_t count(TestOp op) const;
};

class TestDriver;

class TestDevice : public vekt::CameraDevice {
 public:
  TestDevice(TestDriver* driver, int32_t slot);
  // Its held-back calls go with it: the processor has answered them.
  ~TestDevice() override;

  void update() override;
  void connect(vekt::CameraRequest* request) override;
  void connectNoReply() override;
  void disconnect(vekt::CameraRequest* request) override;
  void disconnectNoReply() override;
  void download(vekt::CameraRequest* request, vekt::CameraPhoto* photo) override;
  void downloadNoReply(vekt::CameraPhoto* photo) override;
  void setProperty(vekt::CameraRequest* request, vekt::camera_property_t type, int32_t valueIndex) override;
  void setPropertyNoReply(vekt::camera_property_t type, int32_t valueIndex) override;
  void setTime(vekt::CameraRequest* request, int64_t offset, vekt::timeunit_t unit) override;
  void setTimeNoReply(int64_t offset, vekt::timeunit_t unit) override;
  void takePhoto(vekt::CameraRequest* request, float bulbSeconds) override;
  void autofocus(vekt::CameraRequest* request) override;
  void enableLiveview(vekt::CameraRequest* request, bool on) override;
  void liveviewZoom(vekt::CameraRequest* request, bool on) override;
  void liveviewFocus(vekt::CameraRequest* request, int32_t step) override;
  void liveviewPosition(vekt::CameraRequest* request, int32_t x, int32_t y) override;
  void liveviewFPS(vekt::CameraRequest* request, int32_t liveviewFps, int32_t videoFps) override;
  void enableDof(vekt::CameraRequest* request, bool on) override;
  void enableVideo(vekt::CameraRequest* request, bool on) override;
  void queryTime(vekt::CameraRequest* request) override;
  void format(vekt::CameraRequest* request) override;
  void setShutterButton(vekt::CameraRequest* request, int32_t state) override;

  // Completes a held-back call as the slot scripts it now.
  void finish(TestOp op, vekt::CameraRequest* request, int64_t a = 0, int64_t b = 0);
  // A new photo from the camera, for `request` or fired by hand (none).
  vekt::CameraPhoto* makePhoto(vekt::CameraRequest* request);
  // The camera's new object for a Reshoot request: its photo made ready
  // again and announced.
  void reshootPhoto(vekt::CameraRequest* request);
  // What a driver does to download: nothing for a photo whose name is not
  // valid; the bytes it kept, when it kept some; otherwise the bytes into the
  // processor's download buffer, then CameraPhoto::save (keeping them on
  // failure when the slot says so). Whether the photo is saved.
  bool fetch(vekt::CameraPhoto* photo);
  // The bytes the camera holds for a photo.
  std::string photoContent(const vekt::CameraPhoto* photo) const;

  TestDriver* owner;
  int32_t slotIndex;

 private:
  TestCameraSlot& slot();
  // Records the call; completes it now, or holds it when the slot defers it.
  void serve(TestOp op, vekt::CameraRequest* request, int64_t a = 0, int64_t b = 0);
};

class TestDriver : public vekt::CameraDriver {
 public:
  explicit TestDriver(vekt::CameraProcessor* processor, const char* name = "Test");

  bool initialise() override;
  void release() override;
  void update() override;
  void detect() override;
  bool isNativeDevice(vekt::strview_t make, vekt::strview_t model) override;

  // A scripted camera, present from the next detection; its slot number.
  int32_t addCamera(const char* model, const char* serial, const char* path = "");
  TestCameraSlot& slot(int32_t index) { return slots[(size_t)index]; }
  // The processor's live device of a slot, or null.
  TestDevice* device(int32_t slot) const;
  // The camera is fired by hand: a photo with no request.
  vekt::CameraPhoto* arrivePhoto(int32_t slot);
  // The camera leaves the bus: out of the detect list, and its live device
  // reports the removal.
  void unplug(int32_t slot);
  // Completes every held-back call of a slot; how many.
  int32_t completeDeferred(int32_t slot);
  // A liveview frame from a slot's camera, as a driver hands it on.
  void deliverFrame(int32_t slot, const std::string& bytes);

  bool initialiseResult = true;
  int32_t initialiseCalls = 0;
  int32_t releaseCalls = 0;
  int32_t updateCalls = 0;
  int32_t detectCalls = 0;
  std::deque<TestCameraSlot> slots;  // a deque: references stay valid as slots are added
};

// Plugs test drivers into the processor through a driver switch: the
// processor's initialise makes one with the given cameras, and `driver`
// then points at it (until the processor deletes it).
struct TestDriverPlug {
  std::string name = "Test";
  bool initialiseResult = true;
  std::vector<TestCameraSlot> cameras;
  TestDriver* driver = nullptr;

  // Installs the maker of `kind`; remove() takes it out again.
  void install(vekt::camera_driver_kind_t kind);
  static void remove(vekt::camera_driver_kind_t kind);
};

// A slot script in one line.
TestCameraSlot test_camera(const char* model, const char* serial, const char* path = "");

}  // namespace camera_test
