#include "tethra/logic/logic.h"

#include <QApplication>
#include <QDialog>

#include <cmath>
#include <initializer_list>
#include <new>

#include "common/src/application.h"
#include "tethra/logic/appoptions.h"
#include "tethra/logic/camerapresets.h"
#include "tethra/logic/discovery.h"
#include "tethra/logic/keptfile.h"
#include "tethra/logic/logicwindows.h"
#include "tethra/logic/options.h"
#include "tethra/logic/socketwatch.h"
#include "vekt/camera/cameramessage.h"
#include "vekt/camera/cameraprocessor.h"
#include "vekt/camera/camerarequest.h"
#include "vekt/core/log.h"
#include "vekt/msg/hub.h"
#include "vekt/msg/messagelocation.h"
#include "vekt/msg/messagethread.h"
#include "vekt/weft/weftaction.h"
#include "vekt/weft/weftapi.h"
#include "vekt/weft/weftdatabase.h"
#include "vekt/weft/weftnetwork.h"

namespace vekt {
namespace tethra {

namespace {

// A rate that stays NaN is no change; NaN against a number is.
bool same_rate(float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); }

}  // namespace

Logic::Logic(QObject* parent) : QObject(parent), MessageProcessor(LOCATION_NAME, false), m_surface(this) {
  // The status crosses queued connections by either name of its type.
  qRegisterMetaType<tcl_status_t>("tcl_status_t");
  qRegisterMetaType<tcl_status_t>("vekt::tcl_status_t");
  m_cameraThread = new (std::nothrow) MessageThread();
}

Logic::~Logic() {
  shutdown();
  delete m_cameraThread;  // null when it was left to a thread that would not stop
}

options_t* Logic::options() const { return app_options(); }

bool Logic::start() {
  if (m_started) return false;
  m_started = true;
  options_t* o = options();
  bool ok = o && m_cameraThread;

  if (ok) {
    weft_listener_register(&m_weftListener, this);
    m_weftListener.options_updated = &Logic::weftOptionsUpdated;
    m_weftListener.photo_saved = &Logic::weftPhotoSaved;
    m_listening = true;
    weft_set_camera_surface(&m_surface);
    // A database that cannot be read is the user's still: it goes aside, or
    // when it cannot, this run never saves over it.
    m_databaseLoaded = weft_database_load(o->databaseFile.full, nullptr) ||
                       keep_unreadable_file(o->databaseFile, "Camera database");
    network_open();
    api_init();
    m_networkOpen = true;
    m_networkWatch =
        new (std::nothrow) SocketWatch(network_receive_fd, network_readable, &Logic::drainNetwork, this, nullptr);
    m_apiWatch = new (std::nothrow) SocketWatch(api_server_fd, api_readable, &Logic::drainApi, this, nullptr);
    camerapreset_load(o->presetsFile);
    m_savedPresets = camerapreset_contents();
    ok = startLoadThread();
    // Without Tcl the cameras still work: a run then says it could not start.
    if (ok) startScriptThread();
  }
  if (ok) {
    enableMessageQueues();
    ok = m_queue.open();
  }
  CameraProcessor* processor = nullptr;
  if (ok) {
    processor = new (std::nothrow) CameraProcessor();
    m_cameraProcessorLocation = processor ? m_cameraThread->addProcessor(processor) : LOCATION_ID_INVALID;
    if (m_cameraProcessorLocation == LOCATION_ID_INVALID) {
      delete processor;
      m_cameraProcessorLocation = 0;
      ok = false;
    }
  }
  if (ok) {
    m_queue.registerProcessor(this);
    m_queue.registerProcessor(&m_surface);
    log_text(LOG_LEVEL_INFO, LOG_CAT_APP, "Starting asynchronous camera thread");
    m_cameraThreadBegun = true;
    ok = m_cameraThread->start("CAMERA", nullptr, nullptr) && m_surface.start();
  }
  if (ok) {
    m_surface.addListener(this, &Logic::cameraEventListener);
    if (o->resetSequenceNum) o->sequenceNum = 1;
    if (o->resetBatchNum) o->batchNum = 1;
    weft_set_sequence_number(o->sequenceNum);
    weft_set_batch_number(o->batchNum);
    options_publish_weftoptions(o);

    DetectCamerasRequest detect(this);
    sendRequest(detect.serialise(), m_cameraProcessorLocation);

    m_liveviewLocation = getLocationId(strview_make(CAMERA_LIVEVIEW_BROADCAST), true);
    subscribe(CAMERA_LIVEVIEW_BROADCAST);

    if (Application* app = Application::instance()) {
      connect(app, &Application::tickBegin, this, &Logic::handleUpdate, Qt::UniqueConnection);
      connect(app, &Application::optionsChanged, this, &Logic::handleOptionsChanged, Qt::UniqueConnection);
    }
    m_discovery = new (std::nothrow) Discovery(nullptr);
  }
  if (LogicWindows* windows = logic_windows()) m_warningDialog = windows->makeCameraLostWarning(this);

  if (!ok) {
    log_text(LOG_LEVEL_ERROR, LOG_CAT_APP, "Failed to start application logic");
    return false;
  }
  log_text(LOG_LEVEL_INFO, LOG_CAT_APP, "Application logic started");
  return true;
}

void Logic::shutdown() {
  if (!m_started) return;
  m_started = false;
  // Nothing drains from here on: event loops run by the steps below must not
  // be woken by the sockets again and again.
  enableSocketWatches(false);
  if (Application* app = Application::instance()) {
    disconnect(app, &Application::tickBegin, this, &Logic::handleUpdate);
    disconnect(app, &Application::optionsChanged, this, &Logic::handleOptionsChanged);
  }
  delete m_warningDialog;
  m_warningDialog = nullptr;
  delete m_discovery;
  m_discovery = nullptr;

  options_t* o = options();
  if (o) camerapreset_save(o->presetsFile);
  if (m_databaseLoaded && o) weft_database_save(o->databaseFile.full);
  m_databaseLoaded = false;
  if (m_scriptClientOpen && tcl_client_stop_script(&m_scriptClient) < 0)
    log_text(LOG_LEVEL_ERROR, LOG_CAT_APP, "Failed to stop script execution");
  if (o && m_surface.photoCount() >= 8) --o->feedbackCounter;

  m_surface.removeListener(this);
  disableMessageQueues();
  stopCameraThread();
  m_queue.unregisterProcessor(&m_surface);
  m_queue.unregisterProcessor(this);
  m_surface.clear();
  m_queue.close();
  stopScriptThread();
  stopLoadThread();
  // Before the sockets, whose descriptors they watch, close.
  delete m_networkWatch;
  m_networkWatch = nullptr;
  delete m_apiWatch;
  m_apiWatch = nullptr;
  if (m_networkOpen) {
    api_release();
    network_close();
  }
  m_networkOpen = false;
  // Actions may still run before the weft layer ends; they must not reach a surface that is gone.
  if (weft_camera_surface() == &m_surface) weft_set_camera_surface(nullptr);
  if (m_listening) weft_listener_unregister(&m_weftListener);
  m_listening = false;
}

void Logic::savePresetsWhenChanged() {
  // Once a tick at most: what a dialog creates and then fills is one write.
  const changecounter_t now = camerapreset_contents();
  if (changecounter_equal(now, m_savedPresets)) return;
  m_savedPresets = now;
  if (options_t* o = options()) camerapreset_save(o->presetsFile);
}

void Logic::handleUpdate() {
  // A box opened by a handler runs its own event loop, whose ticks must not
  // deliver messages into the middle of this delivery.
  if (m_updating || !m_started) return;
  m_updating = true;
  enableSocketWatches(false);
  msg_process(nullptr);
  if (m_queue.index() >= 0) m_queue.processMessages();
  network_update();
  api_update();
  weft_update();
  savePresetsWhenChanged();

  int32_t nodes = 0;
  float incoming = 0.0f, outgoing = 0.0f;
  weft_network_stats(&nodes, &incoming, &outgoing);
  const int32_t networkState = network_state();
  const weftwarnings_t* warnings = weft_warnings();

  if (options_t* o = options()) {
    if (o->sequenceNum != m_lastSequenceNum || o->batchNum != m_lastBatchNum) {
      m_lastSequenceNum = o->sequenceNum;
      m_lastBatchNum = o->batchNum;
      emit numberingChanged();
    }
  }
  if (nodes != m_lastNodeCount || networkState != m_lastNetworkState) {
    m_lastNodeCount = nodes;
    m_lastNetworkState = networkState;
    emit networkStatus();
  }
  if (!same_rate(incoming, m_lastIncomingRate) || !same_rate(outgoing, m_lastOutgoingRate)) {
    m_lastIncomingRate = incoming;
    m_lastOutgoingRate = outgoing;
    emit bandwidthChanged(incoming, outgoing);
  }
  if (warnings->camera_lost != m_cameraLost) {
    m_cameraLost = warnings->camera_lost;
    if (m_cameraLost) {
      beep();
      options_t* o = options();
      if (o && o->showCameraLostPopup) queueWarning(LOGIC_WARNING_CameraLost);
    }
  }
  m_updating = false;
  enableSocketWatches(true);
  syncSocketWatches();
  showQueuedWarnings();
}

void Logic::drainNetwork(void* owner) { static_cast<Logic*>(owner)->drainSockets(network_receive); }
void Logic::drainApi(void* owner) { static_cast<Logic*>(owner)->drainSockets(api_poll); }

void Logic::drainSockets(void (*receive)()) {
  // A box opened inside a delivery runs its own event loop; the tick that
  // opened it drains once it is over.
  if (m_updating || !m_started) return;
  m_updating = true;
  enableSocketWatches(false);
  receive();
  m_updating = false;
  enableSocketWatches(true);
  // A handler may have closed or reopened a socket, or left frames waiting.
  syncSocketWatches();
  showQueuedWarnings();
}

void Logic::enableSocketWatches(bool enabled) {
  for (SocketWatch* watch : {m_networkWatch, m_apiWatch})
    if (watch) watch->setEnabled(enabled);
}

void Logic::syncSocketWatches() {
  for (SocketWatch* watch : {m_networkWatch, m_apiWatch})
    if (watch) watch->sync();
}

void Logic::postStatusMessage(const char* text) { emit statusMessage(text); }

void Logic::handleOptionsChanged() {
  options_t* o = options();
  if (!o || !m_networkOpen) return;
  network_handle_options(o->enableNetwork, o->networkPort);
  api_apply_options(o->enableAPI, o->apiServerEndpoint, o->apiPublisherEndpoint);
  syncSocketWatches();
}

}  // namespace tethra
}  // namespace vekt
