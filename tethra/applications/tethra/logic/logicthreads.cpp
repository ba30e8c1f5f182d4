// Before any Qt header: the graphics headers name a field "slots", which Qt
// defines as a keyword.
#include "vekt/graphics/font.h"
#include "vekt/image/imageserver.h"

#include "tethra/logic/logic.h"

#include <initializer_list>
#include <new>

#include "tethra/logic/barcode.h"
#include "tethra/logic/cameracommand.h"
#include "tethra/logic/tclserver.h"
#include "vekt/core/log.h"
#include "vekt/core/time.h"
#include "vekt/msg/messagethread.h"

namespace vekt {
namespace tethra {

namespace {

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

// A stop that takes longer than a moment says what the close waits for,
// once, so a slow close is never a silent one.
constexpr uint64_t kQuietStopMs = 200;
struct stopwait_t {
  const char* thread;
  uint64_t start;
  bool said;
};
void note_slow_stop(void* user) {
  auto* w = static_cast<stopwait_t*>(user);
  if (w->said || time_counter() - w->start < ticks_from_time(kQuietStopMs, TIMEUNIT_MILLISECONDS)) return;
  w->said = true;
  log_print(LOG_LEVEL_INFO, LOG_CAT_APP, "Closing: waiting for the %s thread to finish its work", w->thread);
}

void stop_msgthread(msgthread_t** slot, const char* name, const char* leftRunning) {
  msgthread_t* thread = *slot;
  if (!thread) return;
  stopwait_t wait{name, time_counter(), false};
  msgthread_stop(thread, note_slow_stop, &wait);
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

}  // namespace

void Logic::stopCameraThread() {
  if (!m_cameraThread) return;
  stopwait_t wait{"CAMERA", time_counter(), false};
  m_cameraThread->stop(note_slow_stop, &wait);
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
  stop_msgthread(&m_loadThread, "LOAD", "Load thread did not stop; it is left running");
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
  stop_msgthread(&m_scriptThread, "TCL", "Script thread did not stop; it is left running");
}

}  // namespace tethra
}  // namespace vekt
