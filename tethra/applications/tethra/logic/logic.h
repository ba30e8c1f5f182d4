#pragma once
// The application logic on the GUI thread. It owns the "CAMERA" thread with
// the camera processor and the GUI side's camera data surface "ui", ties
// the weft layer to that surface, and on every tick pumps the GUI thread's
// messages, runs the weft layer's update and turns what changed into Qt
// signals. Between ticks it serves the node network and the external API as
// soon as their sockets are readable. Warnings raised while camera messages are being delivered are
// queued and shown once the tick is over, at most one of each kind at a
// time, so a burst of events never stacks boxes or re-enters the tick.

#include <QDialog>
#include <QObject>
#include <QPointer>

#include <cstdint>

#include "vekt/camera/cameradatasurface.h"
#include "vekt/camera/cameraevent.h"
#include "vekt/core/path.h"
#include "vekt/core/string.h"
#include "vekt/core/strview.h"
#include "vekt/msg/message.h"
#include "vekt/msg/messageprocessor.h"
#include "vekt/msg/messagequeue.h"
#include "vekt/msg/msgthread.h"
#include "tethra/logic/tclclient.h"
#include "vekt/weft/weft.h"

namespace vekt {

class MessageThread;

namespace tethra {

struct options_t;
class Discovery;
class SocketWatch;

// The kinds of warning the logic shows; one of each may be open at a time.
enum logic_warning_t : int32_t {
  LOGIC_WARNING_NotDownloaded = 0,  // a photo name failed validation on download
  LOGIC_WARNING_NotRenamed = 1,     // ... on rename
  LOGIC_WARNING_CameraLost = 2,     // the warning dialog
  LOGIC_WARNING_COUNT = 3,
};

// "<product> Warning", the title of the boxes the logic shows.
QString logic_warning_title(const options_t* options);

class Logic : public QObject, public MessageProcessor {
  Q_OBJECT

 public:
  static constexpr const char* LOCATION_NAME = "Tethra::Logic";

  explicit Logic(QObject* parent);
  ~Logic() override;

  // Starts the camera thread and the services around it; false (logged
  // "Failed to start application logic") when the message queues or the
  // camera thread cannot start. Once only.
  bool start();
  // Saves the database, stops the camera thread and lets go of the weft
  // layer; also after a failed start. Runs from the destructor too.
  void shutdown();

  // Responses to this processor's requests: validation warnings as for
  // those to the "ui" surface.
  void handleResponse(Message message) override;
  // Liveview frames broadcast by the camera thread, to the weft layer.
  void handleEvent(Message message) override;

  // The listener on "ui" for every camera event; always false, so later
  // listeners hear the event too.
  bool handleCameraEvent(const CameraEvent& event);
  // The validation warning of a Download or Rename response.
  void handleValidationResponse(Message message);

  void postStatusMessage(const char* text);

  CameraDataSurface* dataSurface() { return &m_surface; }
  // The camera processor's location; 0 before start.
  LocationId cameraProcessorLocation() const { return m_cameraProcessorLocation; }
  // The camera-lost warning, made at start; null without windows.
  QDialog* warningDialog() const { return m_warningDialog; }
  Discovery* discovery() const { return m_discovery; }
  // The "CAMERA" thread; null once it was left to run on after a stop.
  MessageThread* cameraThread() const { return m_cameraThread; }
  bool isStarted() const { return m_started; }
  bool isAutoRun() const { return m_autoRun; }
  // Whether the script runs when this photo is taken: auto-run on, and not
  // a photo that a script took (an event outside the surface's photos runs
  // it too, without an argument).
  bool autoRunsScriptFor(const photo_t& photo) const;

  // Test seam for the beep of a lost camera; null restores the desktop's.
  using beep_fn = void (*)(void* user);
  void setBeep(beep_fn beep, void* user);

 signals:
  void statusMessage(const char* str);
  void numberingChanged();
  void scriptLoaded();
  void photoTaken(vekt::weftphoto_t* photo);
  void photoSaved(vekt::weftphoto_t* photo);
  void networkStatus();
  void bandwidthChanged(float mpsIn, float mpsOut);
  // The run status of the script runner: a run accepted, started, ended.
  void scriptStatusChanged(vekt::tcl_status_t status);
  // A camera was lost while its warning is closed: the warning shows.
  void cameraLostWarning();

 public slots:
  void loadScript(const vekt::filename_t& filename);
  // The current script for the surface's current photo (none: no argument).
  void runScript();
  // The current script with the parameter panel's values set before it,
  // and the photo's index as its "argv" when it is a real photo.
  void runScript(const vekt::photo_t& photo);
  void stopScript();
  void handleUpdate();
  void handleEnableAutoRun(bool enable);
  void handleRollback();
  // The node network and the external API follow the options.
  void handleOptionsChanged();

 private:
  // The "ui" surface. Requests sent from it are answered to it, so it hands
  // those responses on to the logic as well.
  class Surface : public CameraDataSurface {
   public:
    explicit Surface(Logic* logic) : CameraDataSurface(CAMERA_SURFACE_UI), m_logic(logic) {}
    void handleResponse(Message message) override;

   private:
    Logic* m_logic;
  };

  static bool cameraEventListener(void* user, const CameraEvent& event);
  // The node network's router and the API's server are drained the moment
  // they are readable, outside the tick (never inside its delivery).
  static void drainNetwork(void* owner);
  static void drainApi(void* owner);
  void drainSockets(void (*receive)());
  void enableSocketWatches(bool enabled);
  // The presets file rewritten when a preset was created, deleted or changed.
  void savePresetsWhenChanged();
  void syncSocketWatches();
  static void weftPhotoSaved(void* owner, weftphoto_t* photo);
  static void weftOptionsUpdated(void* owner, weftoptions_t* options);

  options_t* options() const;
  // The surface's entry, or its empty photo for an index outside the list
  // (never growing it).
  const photo_t* surfacePhoto(int64_t index);
  const camera_t* surfaceCamera(int64_t index);
  void handlePhotoTaken(const CameraEvent& event);
  void wakeScreen();
  void beep();
  // A warning to show once the tick is over; nothing while one of its kind
  // is open, since that one already says it.
  void queueWarning(logic_warning_t kind);
  void showQueuedWarnings();
  void showValidationWarning(logic_warning_t kind);
  void stopCameraThread();
  bool startLoadThread();
  void stopLoadThread();
  // "TCL" with the script server, and the client with the script command.
  // Not fatal to the start: without it no script runs.
  void startScriptThread();
  void stopScriptThread();
  static void scriptReply(void* owner, int32_t ref, tcl_status_t status);
  static void scriptStatus(void* owner, int32_t session, tcl_status_t status, strview_t result);

  LocationId m_cameraProcessorLocation = 0;
  LocationId m_liveviewLocation = 0;  // "BROADCAST::CameraLiveview"
  int32_t m_lastSequenceNum = -1;
  int32_t m_lastBatchNum = -1;
  int32_t m_lastNodeCount = -1;
  float m_lastIncomingRate = 0.0f;
  float m_lastOutgoingRate = 0.0f;
  int32_t m_lastNetworkState = 0;
  bool m_autoRun = false;
  bool m_cameraLost = false;
  MessageQueue m_queue;
  Surface m_surface;
  // Owned; left to a thread that would not stop, which may still use it.
  MessageThread* m_cameraThread = nullptr;
  weftlistener_t m_weftListener;
  // "LOAD", with the image and font servers. Owned; left to a thread that
  // would not stop, which still owns its servers.
  msgthread_t* m_loadThread = nullptr;
  // "TCL", with the script server; owned as the load thread is.
  msgthread_t* m_scriptThread = nullptr;
  tclclient_t m_scriptClient;
  bool m_scriptClientOpen = false;
  bool m_scriptCommandRegistered = false;
  // Owned; the main window takes it over once it shows it, and may delete it first.
  QPointer<QDialog> m_warningDialog;
  Discovery* m_discovery = nullptr;          // owned
  SocketWatch* m_networkWatch = nullptr;     // owned
  SocketWatch* m_apiWatch = nullptr;         // owned

  bool m_started = false;         // start ran
  bool m_cameraThreadBegun = false;  // its start was called, so it may be running
  bool m_databaseLoaded = false;  // so a logic that never loaded it never saves over it
  changecounter_t m_savedPresets;  // the presets' contents the file last got
  bool m_networkOpen = false;     // the node network and the API state were opened
  bool m_listening = false;       // the weft listener and the tick connection are in place
  bool m_updating = false;        // inside handleUpdate's delivery
  bool m_warningPending[LOGIC_WARNING_COUNT] = {};
  bool m_warningOpen[LOGIC_WARNING_COUNT] = {};
  beep_fn m_beep = nullptr;
  void* m_beepUser = nullptr;
};

}  // namespace tethra
}  // namespace vekt
