#pragma once
// The script command "Tethra": scripts drive the cameras through it, its
// first argument naming a sub-command. Behind the command descriptor stands
// CameraCommand, a camera-layer processor on the "TCL" thread with its own
// mirror of the cameras and photos (the data surface "script"). It sends
// camera requests to the camera processor and waits for their answers while
// it keeps serving the thread's hub, so a stop still reaches a waiting
// script. Every wait is bounded: a request waits at most 60 s for its
// answer, a shot that long plus twice its exposure (the bulb time or the
// shutter time of the cameras it fires; long-exposure noise reduction takes
// as long again), DownloadAll at most 5 minutes for a photo's download
// (counted from the last photo that made progress); then the call fails with
// an error the script can catch.
//
// Everything here runs on the "TCL" thread.

#include <cstdint>
#include <functional>

#include "tethra/logic/tclcommand.h"
#include "vekt/camera/cameradatasurface.h"
#include "vekt/camera/camerarequest.h"
#include "vekt/core/string.h"
#include "vekt/msg/messageprocessor.h"
#include "vekt/msg/messagequeue.h"

namespace vekt {

constexpr uint32_t CAMERA_COMMAND_ANSWER_SECONDS = 60;
constexpr uint32_t CAMERA_COMMAND_DOWNLOAD_SECONDS = 300;

// A shutter speed's value name as an exposure in seconds: "1/125", "30",
// "0.5", "2.5s", "30\"" or the camera notation "0\"3" (0.3 s). False for a
// name that is no exposure time ("Bulb", "Time", "unknown").
bool camera_shutter_seconds(strview_t text, double* seconds);
// How long a shot's answer may take: the answer time and twice the exposure.
uint32_t camera_command_shot_answer_seconds(double exposure_seconds);

class CameraCommand : public MessageProcessor {
 public:
  // Location "vekt::CameraCommand" (shared by every command object), the
  // data surface "script"; nothing registered yet. `home` is the "TCL"
  // thread's queue, where the command and its surface are registered at
  // the first call.
  explicit CameraCommand(MessageQueue* home);
  ~CameraCommand() override;

  bool initialise() override { return true; }
  void release() override {}
  void update() override {}
  // Requests addressed to the command are dropped without a word.
  void handleRequest(Message message) override {}
  // The answer to the request being waited for: its success field becomes
  // the last result (false when it has none). Late answers to requests
  // given up on are ignored.
  void handleResponse(Message message) override;
  void handleEvent(Message message) override {}

  // One call of the Tcl command. On true `result` is the call's result; on
  // false it holds the error (empty after a stop, which the runner turns
  // into an unwinding script).
  virtual bool execute(tclcommand_t* descriptor, string_t* result, int32_t argc, const char* const* argv);

  // The waiting steps. pump serves the thread's hub and camera queue once
  // and tells whether the call may go on (not stopped, delivery on).
  bool pump();
  bool checkStatus();
  bool sendAndWait(uint32_t seconds = CAMERA_COMMAND_ANSWER_SECONDS);
  bool waitForLiveviewFrame();

  CameraDataSurface& surface() { return m_surface; }
  bool lastResult() const { return m_lastResult; }

 private:
  using subcommand_fn = bool (CameraCommand::*)(int32_t argc, const char* const* argv, string_t* result);
  struct Subcommand {
    const char* name;
    subcommand_fn run;
  };
  static const Subcommand kSubcommands[];

  // Sets the call's error (printf-style) and returns false; the call fails
  // whatever the sub-command returns afterwards.
  bool fail(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // The stop flag of the running script is set (or no call runs).
  bool stopped() const;
  // pump; when it ends the call for another reason than a stop (delivery
  // switched off), the call fails saying so.
  bool pumpChecked();
  // Polls `done` in 1 ms sleeps with a pump between, for at most `seconds`.
  // False on a stop, on the end of delivery, or after the time-out, which
  // also fails the call saying `what`.
  bool waitFor(const std::function<bool()>& done, uint32_t seconds, const char* what);
  // Requests to the camera processor still unanswered, less those given up.
  int32_t outstanding() const;
  // Registers the command and its surface at the first call, and brings the
  // surface in step with the camera processor.
  bool synchronise();

  // A request of type R from this command, for the surface's current
  // camera (all cameras in multi-camera mode) and current photo.
  template <typename R>
  R make();
  // Sends a serialised request to the camera processor and waits up to
  // `seconds` for its answer; true when the cameras accepted it.
  bool request(Message message, uint32_t seconds = CAMERA_COMMAND_ANSWER_SECONDS);
  // The longest exposure a shot of the current camera (every camera with
  // `all`) takes by its shutter speed; 0 when none names a time.
  double shotExposureSeconds(bool all);
  bool answer(Message message, string_t* result, uint32_t seconds = CAMERA_COMMAND_ANSWER_SECONDS);
  const camera_t* currentCamera();
  const photo_t* currentPhoto();
  // The camera list position of the surface's current camera, or -1.
  int64_t currentCameraIndex();
  bool afterShot(bool hadLiveview, string_t* result);
  bool timedWait(int32_t argc, const char* const* argv, bool until);
  bool propertyType(const char* name, int32_t* type);

  bool takePhoto(int32_t argc, const char* const* argv, string_t* result);
  bool multiShot(int32_t argc, const char* const* argv, string_t* result);
  bool moveFocus(int32_t argc, const char* const* argv, string_t* result);
  bool autofocus(int32_t argc, const char* const* argv, string_t* result);
  bool bulbExposure(int32_t argc, const char* const* argv, string_t* result);
  bool setProperty(int32_t argc, const char* const* argv, string_t* result);
  bool getProperty(int32_t argc, const char* const* argv, string_t* result);
  bool getList(int32_t argc, const char* const* argv, string_t* result);
  bool detectCameras(int32_t argc, const char* const* argv, string_t* result);
  bool connect(int32_t argc, const char* const* argv, string_t* result);
  bool disconnect(int32_t argc, const char* const* argv, string_t* result);
  bool download(int32_t argc, const char* const* argv, string_t* result);
  bool downloadAll(int32_t argc, const char* const* argv, string_t* result);
  bool renamePhoto(int32_t argc, const char* const* argv, string_t* result);
  bool deletePhoto(int32_t argc, const char* const* argv, string_t* result);
  bool enableLiveview(int32_t argc, const char* const* argv, string_t* result);
  bool disableLiveview(int32_t argc, const char* const* argv, string_t* result);
  bool enableDof(int32_t argc, const char* const* argv, string_t* result);
  bool disableDof(int32_t argc, const char* const* argv, string_t* result);
  bool enableVideo(int32_t argc, const char* const* argv, string_t* result);
  bool disableVideo(int32_t argc, const char* const* argv, string_t* result);
  bool enableLiveviewRecording(int32_t argc, const char* const* argv, string_t* result);
  bool disableLiveviewRecording(int32_t argc, const char* const* argv, string_t* result);
  bool enableMultiMode(int32_t argc, const char* const* argv, string_t* result);
  bool disableMultiMode(int32_t argc, const char* const* argv, string_t* result);
  bool getNumPhotos(int32_t argc, const char* const* argv, string_t* result);
  bool getNumCameras(int32_t argc, const char* const* argv, string_t* result);
  bool setActivePhoto(int32_t argc, const char* const* argv, string_t* result);
  bool setActiveCamera(int32_t argc, const char* const* argv, string_t* result);
  bool getActivePhoto(int32_t argc, const char* const* argv, string_t* result);
  bool getActiveCamera(int32_t argc, const char* const* argv, string_t* result);
  bool getPhotoName(int32_t argc, const char* const* argv, string_t* result);
  bool getCameraName(int32_t argc, const char* const* argv, string_t* result);
  bool getCameraMake(int32_t argc, const char* const* argv, string_t* result);
  bool getPhotoDetails(int32_t argc, const char* const* argv, string_t* result);
  bool getCameraDetails(int32_t argc, const char* const* argv, string_t* result);
  bool checkStatusCommand(int32_t argc, const char* const* argv, string_t* result);
  bool wait(int32_t argc, const char* const* argv, string_t* result);
  bool waitUntil(int32_t argc, const char* const* argv, string_t* result);

  CameraDataSurface m_surface;
  MessageQueue* m_home;
  bool m_registered = false;  // the command and its surface are in the home queue
  bool m_lastResult = false;
  tclcommand_t* m_current = nullptr;  // the descriptor whose call runs
  string_t m_label;                   // "Tethra" and the sub-command being run, for error texts
  // The one request waited for: its reference number, and whether its
  // answer came.
  bool m_awaiting = false;
  bool m_answered = false;
  uint32_t m_awaitedRef = 0;
  // Requests given up on after a time-out; they no longer hold up a wait.
  int32_t m_abandoned = 0;
  bool m_failed = false;
  string_t m_error;
};

// The descriptor of the "Tethra" command and its private part.
struct scriptextension_t : tclcommand_t {
  CameraCommand* command;  // null until opened
  MessageQueue* queue;     // the "TCL" thread's camera-layer queue; null until opened
};

// The factory registered with the script runner; null after
// "FATAL ERROR failed to allocate %d bytes".
tclcommand_t* script_extension_create();
// Open, on the "TCL" thread at registration: the command object and the
// thread's camera-layer queue. False, with nothing left made, when the
// queue cannot be opened: the command could never reach the cameras.
bool script_extension_init(void* user);
// Close: the queue is unlinked and freed, the command object deleted.
void script_extension_release(void* user);
void script_extension_destroy(void* user);
// One call: `execute` with a fresh text, which becomes the result.
bool script_extension_process(void* user, int32_t argc, const char* const* argv, string_t* result);

}  // namespace vekt
