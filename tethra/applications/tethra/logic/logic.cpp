// Before any Qt header: the graphics headers name a field "slots", which Qt
// defines as a keyword.
#include "vekt/graphics/font.h"
#include "vekt/image/imageserver.h"

#include "tethra/logic/logic.h"

#include <QApplication>
#include <QDialog>

#include <cmath>
#include <initializer_list>
#include <new>

#include "common/src/application.h"
#include "common/src/prompter.h"
#include "common/src/utf8mark.h"
#include "tethra/logic/barcode.h"
#include "tethra/logic/cameracommand.h"
#include "tethra/logic/camerapresets.h"
#include "tethra/logic/discovery.h"
#include "tethra/logic/keptfile.h"
#include "tethra/logic/logicwindows.h"
#include "tethra/logic/options.h"
#include "tethra/logic/screenwake.h"
#include "tethra/logic/socketwatch.h"
#include "tethra/logic/tclserver.h"
#include "vekt/camera/cameramessage.h"
#include "vekt/camera/cameraprocessor.h"
#include "vekt/camera/camerarequest.h"
#include "vekt/core/file.h"
#include "vekt/core/log.h"
#include "vekt/msg/hub.h"
#include "vekt/msg/messagelocation.h"
#include "vekt/msg/messagethread.h"
#include "vekt/weft/weftaction.h"
#include "vekt/weft/weftapi.h"
#include "vekt/weft/weftdatabase.h"
#include "vekt/weft/weftliveview.h"
#include "vekt/weft/weftnetwork.h"

namespace vekt {
namespace tethra {

namespace {

// A rate that stays NaN is no change; NaN against a number is.
bool same_rate(float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// A message thread with its servers, started. A server that the thread did
// not take is still ours to destroy.
bool start_msgthread(msgthread_t** slot, const char* name, std::initializer_list<msgserver_t*> servers) {
  msgthread_t* thread = new (std::nothrow) msgthread_t();
  *slot = thread;
  bool ok = thread && msgthread_init(thread, strview_make(name));
  for (msgserver_t* server : servers) {
    if (ok && server && msgthread_add_server(thread, server)) continue;
    ok = false;
    if (server && server->destroy) server->destroy(server->client.user);
  }
  return ok && msgthread_start(thread);
}

void stop_msgthread(msgthread_t** slot, const char* leftRunning) {
  msgthread_t* thread = *slot;
  if (!thread) return;
  msgthread_stop(thread, nullptr, nullptr);
  bool ended = !thread->live.load();
  msgthread_destroy(thread);
  if (ended) {
    delete thread;
  } else {
    // The body still runs and keeps its servers and name in the record.
    log_text(LOG_LEVEL_ERROR, LOG_CAT_APP, leftRunning);
  }
  *slot = nullptr;
}

const char* const kValidationTexts[] = {
    QT_TRANSLATE_NOOP("vekt::tethra::Logic", "The photo did not pass filename validation and has not been downloaded."),
    QT_TRANSLATE_NOOP("vekt::tethra::Logic", "The photo did not pass filename validation and has not been renamed."),
};

QString warning_title(const options_t* options) {
  QString product = options ? QString::fromUtf8(options->productName.text) : QString();
  return QCoreApplication::translate("vekt::tethra::Logic", "%1 Warning").arg(product);
}

}  // namespace

void Logic::Surface::handleResponse(Message message) {
  CameraDataSurface::handleResponse(message);
  m_logic->handleValidationResponse(message);
}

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

void Logic::stopCameraThread() {
  if (!m_cameraThread) return;
  m_cameraThread->stop(nullptr, nullptr);
  if (m_cameraThreadBegun && !m_cameraThread->hasEnded()) {
    // The thread may still be inside the camera processor: it keeps the
    // thread object and everything in it, and nothing is ended by force.
    log_text(LOG_LEVEL_ERROR, LOG_CAT_APP, "Camera thread did not stop; it is left running");
    m_cameraThread = nullptr;
  }
}

bool Logic::startLoadThread() {
  return start_msgthread(&m_loadThread, "LOAD", {image_server_create(), font_server_create()});
}

void Logic::stopLoadThread() {
  // The image server must not stop holding images that scans still await.
  if (m_loadThread) barcode_drain();
  stop_msgthread(&m_loadThread, "Load thread did not stop; it is left running");
}

void Logic::startScriptThread() {
  tclserver_t* server = tclserver_create();
  if (!start_msgthread(&m_scriptThread, "TCL", {server ? &server->server : nullptr})) return;
  m_scriptClientOpen = tcl_client_init(&m_scriptClient, this, &Logic::scriptReply, nullptr, &Logic::scriptStatus);
  m_scriptCommandRegistered =
      m_scriptClientOpen && tcl_client_register_command(&m_scriptClient, script_extension_create) >= 0;
}

void Logic::stopScriptThread() {
  if (m_scriptCommandRegistered) tcl_client_unregister_command(&m_scriptClient, script_extension_create);
  m_scriptCommandRegistered = false;
  // Waits for the replies still due, the unregistering one among them.
  if (m_scriptClientOpen) tcl_client_release(&m_scriptClient);
  m_scriptClientOpen = false;
  stop_msgthread(&m_scriptThread, "Script thread did not stop; it is left running");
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

void Logic::setBeep(beep_fn beep, void* user) {
  m_beep = beep;
  m_beepUser = user;
}

void Logic::beep() {
  if (m_beep)
    m_beep(m_beepUser);
  else
    QApplication::beep();
}

void Logic::queueWarning(logic_warning_t kind) {
  if (kind == LOGIC_WARNING_CameraLost && m_warningDialog && m_warningDialog->isVisible()) return;
  if (!m_warningOpen[kind]) m_warningPending[kind] = true;
}

void Logic::showQueuedWarnings() {
  if (m_updating) return;
  for (int32_t kind = 0; kind < LOGIC_WARNING_COUNT; ++kind) {
    if (!m_warningPending[kind] || m_warningOpen[kind]) continue;
    m_warningPending[kind] = false;
    if (kind == LOGIC_WARNING_CameraLost) {
      if (m_warningDialog && !m_warningDialog->isVisible()) emit cameraLostWarning();
      continue;
    }
    showValidationWarning((logic_warning_t)kind);
  }
}

void Logic::showValidationWarning(logic_warning_t kind) {
  // The box runs its own event loop; ticks go on inside it and may queue
  // warnings of other kinds, or this kind again once it is closed.
  m_warningOpen[kind] = true;
  prompt_message(nullptr, QMessageBox::Critical, warning_title(options()),
                 QCoreApplication::translate("vekt::tethra::Logic", kValidationTexts[kind]), QMessageBox::Ok,
                 QMessageBox::Ok);
  m_warningOpen[kind] = false;
}

void Logic::postStatusMessage(const char* text) { emit statusMessage(text); }

const photo_t* Logic::surfacePhoto(int64_t index) {
  if (index < 0 || (uint64_t)index >= m_surface.photoCount()) return &m_surface.emptyPhoto;
  return m_surface.photoAt(index);
}

const camera_t* Logic::surfaceCamera(int64_t index) {
  if (index < 0 || (uint64_t)index >= m_surface.cameraCount()) return &m_surface.emptyCamera;
  return m_surface.cameraAt(index);
}

bool Logic::cameraEventListener(void* user, const CameraEvent& event) {
  return static_cast<Logic*>(user)->handleCameraEvent(event);
}

bool Logic::handleCameraEvent(const CameraEvent& event) {
  if (options_t* o = options()) {
    // Not a change of the options' own: the tick reports it as numberingChanged.
    if (event.sequenceNum > 0) o->sequenceNum = event.sequenceNum;
    if (event.batchNum > 0) o->batchNum = event.batchNum;
  }
  if (event.statusText) emit statusMessage(event.statusText);
  switch (event.kind) {
    case CAMERA_EVENT_Synchronised:
    case CAMERA_EVENT_CamerasReplaced:
      weft_update_local();
      break;
    case CAMERA_EVENT_PhotoTaken:
      handlePhotoTaken(event);
      break;
    case CAMERA_EVENT_PhotoDownloaded:
    case CAMERA_EVENT_PhotoUpdated:
      weft_update_local_photo(surfacePhoto(event.photoIndex));
      break;
    case CAMERA_EVENT_CameraUpdated:
      weft_update_local_camera(surfaceCamera(event.cameraKey.index));
      break;
    default:
      break;
  }
  return false;
}

bool Logic::autoRunsScriptFor(const photo_t& photo) const {
  // An event naming no photo of the surface has nothing to run the script on.
  return m_autoRun && photo.index >= 0 && !strview_equal(photo.requester, strview_make("script"));
}

void Logic::handlePhotoTaken(const CameraEvent& event) {
  const photo_t* photo = surfacePhoto(event.photoIndex);
  // What the later steps need, read now: signal handlers may apply events.
  const bool real = photo->index >= 0;
  const bool nameValid = photo->isFilenameValid;
  weftphoto_t* weft = weft_update_local_photo(photo);
  options_t* o = options();
  if (o && o->wakeScreenSaver) wakeScreen();
  // Photos a script took never start it again.
  if (autoRunsScriptFor(*photo)) runScript(*photo);
  if (weft) emit photoTaken(weft);
  if (real && !nameValid) queueWarning(LOGIC_WARNING_NotDownloaded);
}

void Logic::wakeScreen() {
  // The answer may come ticks later; the wake then goes to whichever screen
  // wake is in use.
  screenwake()->askActive([](bool active) {
    if (!active) return;
    log_text(LOG_LEVEL_INFO, LOG_CAT_APP, "Waking up from screen saver");
    screenwake()->simulateUserActivity();
  });
}

void Logic::handleResponse(Message message) { handleValidationResponse(message); }

// Liveview frames of the local cameras; the weft layer keeps the newest of
// each camera.
void Logic::handleEvent(Message message) {
  int32_t kind = -1;
  camerakey_t key;
  const void* frame = nullptr;
  uint32_t length = 0;
  if (message.header->dstId != m_liveviewLocation || !message_get_int(message, CAMERA_FIELD_EventType, &kind) ||
      kind != CAMERA_EVENT_LiveviewFrame || !message_get_camera_key(message, CAMERA_FIELD_CameraKey, &key) ||
      !message_get_array(message, CAMERA_FIELD_LiveviewImage, 1, &frame, &length))
    return;
  weft_camera_set_liveview_frame(weft_camera_for_device(key), frame, length);
}

void Logic::handleValidationResponse(Message message) {
  int32_t type = -1;
  int32_t index = -1;
  if (!message_get_int(message, CAMERA_FIELD_RequestType, &type)) return;
  if (type != CAMERA_REQUEST_Download && type != CAMERA_REQUEST_Rename) return;
  if (!message_get_index(message, CAMERA_FIELD_PhotoIndex, &index)) return;
  const photo_t* photo = surfacePhoto(index);
  if (photo->index < 0 || photo->isFilenameValid) return;
  queueWarning(type == CAMERA_REQUEST_Rename ? LOGIC_WARNING_NotRenamed : LOGIC_WARNING_NotDownloaded);
  // A response outside the tick (none arrives there now) is shown at once.
  if (!m_updating) showQueuedWarnings();
}

void Logic::weftPhotoSaved(void* owner, weftphoto_t* photo) {
  barcode_photo_saved(photo);
  emit static_cast<Logic*>(owner)->photoSaved(photo);
}

void Logic::weftOptionsUpdated(void* owner, weftoptions_t* weft) {
  Logic* logic = static_cast<Logic*>(owner);
  if (options_t* o = logic->options()) options_from_weftoptions(o, *weft);
}

void Logic::loadScript(const filename_t& filename) {
  if (options_t* o = options()) filename_set(&o->scriptFile, filename.full);
  emit scriptLoaded();
}

void Logic::handleEnableAutoRun(bool enable) { m_autoRun = enable; }

void Logic::runScript() { runScript(*surfacePhoto(m_surface.currentPhoto)); }

void Logic::runScript(const photo_t& photo) {
  options_t* o = options();
  filedata_t file;
  if (!o || !file_load(&file, o->scriptFile.full)) {
    log_text(LOG_LEVEL_ERROR, LOG_CAT_APP, "Failed to load script contents");
    filedata_free(&file);
    return;
  }
  string_t argv, text;
  string_init(&argv);
  string_init(&text);
  if (photo.index >= 0) string_append_format(&argv, "%lld", (long long)photo.index);
  if (LogicWindows* windows = logic_windows()) {
    for (const scriptparameter_t& parameter : windows->scriptParameters()) {
      // A name Tcl could not take as a variable is logged and left out.
      QByteArray name = parameter.name.toUtf8(), value = parameter.value.toUtf8();
      tcl_script_append_parameter(&text, strview_t{name.constData(), (uint64_t)name.size()},
                                  strview_t{value.constData(), (uint64_t)value.size()}, parameter.active);
    }
  }
  // Scripts are UTF-8; a byte-order mark in front would be read as a command.
  string_append(&text, utf8_skip_mark(strview_t{static_cast<const char*>(file.buffer.data), file.buffer.length}));
  if (!m_scriptClientOpen || tcl_client_run_script(&m_scriptClient, argv, text) < 0)
    log_text(LOG_LEVEL_ERROR, LOG_CAT_APP, "Failed to start script execution");
  string_free(&text);
  string_free(&argv);
  filedata_free(&file);
}

void Logic::stopScript() {
  if (!m_scriptClientOpen || tcl_client_stop_script(&m_scriptClient) < 0)
    log_text(LOG_LEVEL_ERROR, LOG_CAT_APP, "Failed to stop script execution");
}

void Logic::scriptReply(void* owner, int32_t, tcl_status_t status) {
  emit static_cast<Logic*>(owner)->scriptStatusChanged(status);
}

void Logic::scriptStatus(void* owner, int32_t, tcl_status_t status, strview_t) {
  emit static_cast<Logic*>(owner)->scriptStatusChanged(status);
}

void Logic::handleOptionsChanged() {
  options_t* o = options();
  if (!o || !m_networkOpen) return;
  network_handle_options(o->enableNetwork, o->networkPort);
  api_apply_options(o->enableAPI, o->apiServerEndpoint, o->apiPublisherEndpoint);
  syncSocketWatches();
}

void Logic::handleRollback() {
  const photo_t* photo = surfacePhoto(m_surface.currentPhoto);
  if (photo->index < 0) return;
  // Copied before asking: the question's event loop applies new events.
  const int32_t index = photo->index;
  const QString name = QString::fromUtf8(photo->computedName.length ? photo->computedName.text
                                                                    : photo->originalName.text);
  const long long count = (long long)m_surface.photoCount() - index;
  QString text = QCoreApplication::translate("vekt::tethra::Logic",
                                             "This will delete photo '%1' and all subsequent photos, and rollback to "
                                             "before they were taken.\nUp to %2 photo(s) will be deleted.\nAre you "
                                             "sure you want to continue?")
                     .arg(name)
                     .arg(count);
  QMessageBox::StandardButton answer = prompt_message(nullptr, QMessageBox::Critical, warning_title(options()), text,
                                                      QMessageBox::Ok | QMessageBox::Cancel);
  if (answer != QMessageBox::Ok || !m_started) return;
  log_text(LOG_LEVEL_INFO, LOG_CAT_APP, "ROLLBACK!");
  RollbackRequest rollback(this);
  rollback.photoIndex = index;
  sendRequest(rollback.serialise(), m_cameraProcessorLocation);
}

}  // namespace tethra
}  // namespace vekt
