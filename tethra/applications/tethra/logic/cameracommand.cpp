/*
 * Runs one script call at a time as a blocking exchange with the cameras. execute looks up the
 * sub-command, lets checkStatus bring the camera mirror into step and wait out earlier requests,
 * runs the handler, and for most handlers checks again. A handler's request goes through request
 * and sendAndWait into waitFor, whose pump delivers messages on this same thread; handleResponse
 * then sets the flags the loop is polling. fail keeps the call's error, which execute hands back
 * as the result. The script_extension functions tie this to the script runner: opening must
 * succeed before a call can be processed.
 */
#include "tethra/logic/cameracommand.h"

#include <strings.h>

#include <charconv>
#include <cmath>
#include <cstdarg>
#include <new>
#include <string>

#include "tethra/logic/tclserver.h"
#include "vekt/camera/cameramessage.h"
#include "vekt/camera/cameratext.h"
#include "vekt/core/heap.h"
#include "vekt/core/log.h"
#include "vekt/core/time.h"
#include "vekt/msg/hub.h"

namespace vekt {

namespace {

constexpr uint32_t POLL_MS = 1;
constexpr uint32_t SETTLE_MS = 33;

}  // namespace

CameraCommand::CameraCommand(MessageQueue* home)
    : MessageProcessor("vekt::CameraCommand", true), m_surface(CAMERA_SURFACE_SCRIPT), m_home(home) {
  string_init(&m_error);
  string_init(&m_label);
}

CameraCommand::~CameraCommand() {
  string_free(&m_label);
  string_free(&m_error);
}

// Runs from inside pump or the send itself. Both the reference number and the sender must match,
// so a late answer to a request given up on cannot pass for the current one. An answer without a
// success field counts as a refusal.
void CameraCommand::handleResponse(Message message) {
  if (!m_awaiting || message.header->refNum != m_awaitedRef || message.header->srcId != m_surface.processorId) return;
  m_lastResult = false;
  bool success;
  if (message_get_bool(message, CAMERA_FIELD_Success, &success)) m_lastResult = success;
  m_answered = true;
}

// Returns false so that callers can write "return fail(...)". execute clears the flag and the text
// at the start of each call.
bool CameraCommand::fail(const char* format, ...) {
  // The first failure is the one the script hears of.
  if (!m_failed) {
    va_list args;
    va_start(args, format);
    string_vformat(&m_error, format, args);
    va_end(args);
  }
  m_failed = true;
  return false;
}

bool CameraCommand::pump() {
  if (!messageQueuesEnabled()) return false;
  msg_process(nullptr);
  processThreadMessages();
  // An answer that came after all for a request given up on.
  int32_t pending = pendingRequests(m_surface.processorId);
  // Keeps the tally from exceeding what is really pending. With two requests given up on and one
  // answered late, pending is 1 and the tally drops to 1; left at 2, it would hide the next
  // unanswered request from outstanding().
  if (m_abandoned > pending) m_abandoned = pending;
  return m_current && m_current->server && !m_current->server->stop;
}

bool CameraCommand::stopped() const { return !m_current || !m_current->server || m_current->server->stop; }

// A stop returns false without an error text, so the script is not told of a failure it did not
// have.
bool CameraCommand::pumpChecked() {
  if (pump()) return true;
  if (!stopped()) fail("%s: camera messages are no longer delivered", m_label.text);
  return false;
}

bool CameraCommand::waitFor(const std::function<bool()>& done, uint32_t seconds, const char* what) {
  timeout_t limit;
  timeout_start(&limit, seconds, TIMEUNIT_SECONDS);
  // The condition is tested before the clock, so one already met succeeds without sleeping, and
  // one met during the last pump still counts even if the time has just run out.
  while (!done()) {
    if (timeout_expired(&limit)) return fail("%s: %s within %u seconds", m_label.text, what, seconds);
    time_sleep_ms(POLL_MS);
    if (!pumpChecked()) return false;
  }
  return true;
}

int32_t CameraCommand::outstanding() const { return pendingRequests(m_surface.processorId) - m_abandoned; }

bool CameraCommand::synchronise() {
  if (!m_registered) {
    m_home->registerProcessor(this);
    m_home->registerProcessor(&m_surface);
    // Set before the start is tried, so a call after a failed start goes to the other branch and
    // does not register the processors twice.
    m_registered = true;
    if (!m_surface.start()) return fail("%s: the camera mirror could not be started", m_label.text);
  } else if (m_surface.pendingRequests(m_surface.processorId) == 0) {
    // An earlier attempt was refused or given up on: ask again.
    SynchroniseRequest again(&m_surface);
    again.sendMessage(again.serialise());
  }
  // The wait also ends when no request is pending, because a refusal leaves nothing to wait for;
  // the check after it tells the two outcomes apart.
  if (!waitFor([this] { return m_surface.isSynchronised || m_surface.pendingRequests(m_surface.processorId) == 0; },
               CAMERA_COMMAND_ANSWER_SECONDS, "the camera processor did not synchronise"))
    return false;
  if (!m_surface.isSynchronised) return fail("%s: the camera processor could not be reached", m_label.text);
  return true;
}

// The pause at the end is taken on failure too. Requests already given up on do not count here, so
// one lost answer does not block every later call.
bool CameraCommand::checkStatus() {
  bool ok = pumpChecked();
  if (ok && !m_surface.isSynchronised) ok = synchronise();
  if (ok)
    ok = waitFor([this] { return outstanding() <= 0; }, CAMERA_COMMAND_ANSWER_SECONDS,
                 "the cameras did not answer earlier requests");
  time_sleep_ms(SETTLE_MS);
  return ok;
}

// True only if the answer came and reported success. When request could not send, m_awaiting is
// already false, so the wait ends at once and the result is false.
bool CameraCommand::sendAndWait(uint32_t seconds) {
  bool ok = pumpChecked() && waitFor([this] { return !m_awaiting || m_answered; }, seconds, "the cameras did not answer");
  bool answered = m_awaiting && m_answered;
  // Given up on (time-out or stop): its late answer is ignored and holds up
  // no later wait.
  if (m_awaiting && !m_answered) ++m_abandoned;
  m_awaiting = false;
  time_sleep_ms(SETTLE_MS);
  return ok && answered && m_lastResult;
}

bool CameraCommand::waitForLiveviewFrame() {
  bool ok = pumpChecked();
  if (ok) {
    // Any change of the count ends the wait, not just an increase. Losing the camera or its
    // liveview ends it as well, with true, so a caller cannot take true as proof of a new frame.
    int32_t frames = currentCamera()->numLiveviewFrames;
    ok = waitFor(
        [this, frames] {
          const camera_t* c = currentCamera();
          return c->number < 0 || !c->isConnected || !c->isLiveviewEnabled || c->numLiveviewFrames != frames;
        },
        CAMERA_COMMAND_ANSWER_SECONDS, "no liveview frame arrived");
  }
  time_sleep_ms(SETTLE_MS);
  return ok;
}

bool CameraCommand::request(Message message, uint32_t seconds) {
  if (message.isNull()) {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_SCRIPT, "%s: the camera request could not be built", m_label.text);
    return false;
  }
  // Set before the send: a processor on this thread answers inside it.
  m_awaitedRef = lastRefNum(m_surface.processorId) + 1;
  m_awaiting = true;
  m_answered = false;
  if (!sendRequest(message, m_surface.processorId)) m_awaiting = false;
  return sendAndWait(seconds);
}

// Cameras without settings, with a value index outside the list or with a name such as "Bulb" are
// skipped. With 1/125 and 2 s on two cameras and `all` set, the result is 2.
double CameraCommand::shotExposureSeconds(bool all) {
  const int64_t current = currentCameraIndex();
  double longest = 0;
  for (uint64_t i = 0; i < m_surface.cameraCount(); ++i) {
    if (!all && (int64_t)i != current) continue;
    const CameraSettings* settings = m_surface.settingsAt((int64_t)i);
    if (!settings) continue;
    const int64_t value = settings->settings[CAMERA_PROPERTY_ShutterSpeed].valueIndex;
    const vector_t<stringid_t>& names = settings->properties[CAMERA_PROPERTY_ShutterSpeed].valueNames;
    double seconds = 0;
    if (value >= 0 && (uint64_t)value < names.count && camera_shutter_seconds(names.data[value], &seconds))
      longest = seconds > longest ? seconds : longest;
  }
  return longest;
}

// Trailing blanks, "s" and quote marks go first, so "30\"" becomes "30" before an inner quote mark
// is read as a decimal point. "1/125" is split at the slash and gives 0.008. `seconds` is written
// only on success.
bool camera_shutter_seconds(strview_t text, double* seconds) {
  std::string t(text.text, text.length);
  while (!t.empty() && (t.back() == ' ' || t.back() == 's' || t.back() == '"')) t.pop_back();
  // "0\"3" is 0.3 s in the cameras' own notation.
  const size_t mark = t.find('"');
  if (mark != std::string::npos) t[mark] = '.';
  const size_t slash = t.find('/');
  const char* begin = t.c_str();
  const char* end = begin + t.size();
  double numerator = 0, denominator = 1;
  std::from_chars_result r = std::from_chars(begin, slash == std::string::npos ? end : begin + slash, numerator);
  // The parse must stop exactly at the slash or the end, which rejects names with text after the
  // number.
  if (t.empty() || r.ec != std::errc() || r.ptr != (slash == std::string::npos ? end : begin + slash)) return false;
  if (slash != std::string::npos) {
    r = std::from_chars(begin + slash + 1, end, denominator);
    if (r.ec != std::errc() || r.ptr != end || slash + 1 == t.size()) return false;
  }
  // from_chars also accepts "inf" and "nan", and "1/0" parses as two valid numbers, so these are
  // refused before the division.
  if (!std::isfinite(numerator) || !std::isfinite(denominator) || numerator < 0 || denominator <= 0) return false;
  *seconds = numerator / denominator;
  return true;
}

uint32_t camera_command_shot_answer_seconds(double exposure_seconds) {
  // Written as a negated comparison so that NaN also gets the plain answer time. Otherwise 30 s
  // gives 60 + 60 = 120 and 0.3 s gives 60 + 1 = 61.
  if (!(exposure_seconds > 0)) return CAMERA_COMMAND_ANSWER_SECONDS;
  const double total = CAMERA_COMMAND_ANSWER_SECONDS + std::ceil(2.0 * exposure_seconds);
  // The cap keeps the conversion within 32 bits, since casting a larger or infinite double would
  // be undefined.
  return total >= 4.0e9 ? 4000000000u : (uint32_t)total;
}

// The key holds both a list position and a camera number. If the camera at that position now has
// another number, the key is stale and gives -1 instead of the wrong camera.
int64_t CameraCommand::currentCameraIndex() {
  camerakey_t key = m_surface.currentCamera;
  if (key.number < 0 || key.index < 0 || (uint64_t)key.index >= m_surface.cameraCount()) return -1;
  return m_surface.cameraAt(key.index)->number == key.number ? key.index : -1;
}

const camera_t* CameraCommand::currentCamera() {
  int64_t index = currentCameraIndex();
  return index >= 0 ? m_surface.cameraAt(index) : &m_surface.emptyCamera;
}

const photo_t* CameraCommand::currentPhoto() { return m_surface.photoAt(m_surface.currentPhoto); }

bool CameraCommand::execute(tclcommand_t* descriptor, string_t* result, int32_t argc, const char* const* argv) {
  m_current = descriptor;
  m_failed = false;
  string_clear(&m_error);
  string_clear(result);
  const Subcommand* found = nullptr;
  bool named = argc >= 2 && argv[1];
  for (const Subcommand* s = kSubcommands; named && s->name && !found; ++s)
    if (strcasecmp(argv[1], s->name) == 0) found = s;
  if (found)
    string_format(&m_label, "Tethra %s", found->name);
  else
    string_assign_cstr(&m_label, "Tethra");

  // Runs before the arguments are judged, so even a misspelt sub-command first waits for the
  // cameras, and a failure here takes precedence over the usage error.
  bool ok = checkStatus();
  if (ok && !named) {
    ok = fail("wrong # args: should be \"Tethra sub-command ?argument ...?\"");
  } else if (ok && !found) {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "Unknown Tethra TCL function: %s",
              camera_escaped_t(strview_make(argv[1])).text());
    ok = fail("unknown Tethra sub-command \"%s\"", argv[1]);
  } else if (ok) {
    ok = (this->*found->run)(argc, argv, result);
    // These three end with a status check of their own.
    bool checked = found->run == &CameraCommand::enableMultiMode || found->run == &CameraCommand::disableMultiMode ||
                   found->run == &CameraCommand::checkStatusCommand;
    if (ok && !checked) ok = checkStatus();
  }
  // A recorded failure overrides a handler that returned true, and replaces any result text it had
  // written.
  if (m_failed) {
    ok = false;
    string_assign(result, m_error);
  }
  time_sleep_ms(POLL_MS);
  m_current = nullptr;
  return ok;
}

tclcommand_t* script_extension_create() {
  void* block = heap_alloc(sizeof(scriptextension_t), alignof(scriptextension_t), VEKT_HEAP_TAG);
  if (!block) return nullptr;
  scriptextension_t* d = new (block) scriptextension_t();
  d->name = strview_make("Tethra");
  // The callbacks receive this pointer as `user` and cast it back to the descriptor.
  d->user = d;
  d->open = script_extension_init;
  d->close = script_extension_release;
  d->destroy = script_extension_destroy;
  d->process = script_extension_process;
  d->command = nullptr;
  d->queue = nullptr;
  return d;
}

bool script_extension_init(void* user) {
  scriptextension_t* d = static_cast<scriptextension_t*>(user);
  MessageQueue* queue = new (std::nothrow) MessageQueue();
  if (!queue) return false;
  queue->setName(strview_make("TCL"));
  if (!queue->open()) {
    // Without a queue the command could never reach the cameras.
    log_print(LOG_LEVEL_ERROR, LOG_CAT_SCRIPT, "Failed to open the script command's message queue");
    delete queue;
    return false;
  }
  // Stored before the command is created, so that the release below can close and free the queue
  // if that allocation fails.
  d->queue = queue;
  d->command = new (std::nothrow) CameraCommand(queue);
  if (!d->command) {
    script_extension_release(d);
    return false;
  }
  return true;
}

// Copes with a half-opened descriptor, and clears both pointers so that a second call does
// nothing.
void script_extension_release(void* user) {
  scriptextension_t* d = static_cast<scriptextension_t*>(user);
  if (d->queue) {
    d->queue->close();
    delete d->queue;
    d->queue = nullptr;
  }
  delete d->command;
  d->command = nullptr;
}

// Frees only the descriptor's block; the queue and command must have been released beforehand.
void script_extension_destroy(void* user) { heap_free(user, VEKT_HEAP_TAG); }

bool script_extension_process(void* user, int32_t argc, const char* const* argv, string_t* result) {
  scriptextension_t* d = static_cast<scriptextension_t*>(user);
  if (!d->command) {
    string_assign_cstr(result, "Tethra: the command is not open");
    return false;
  }
  string_t text;
  string_init(&text);
  bool ok = d->command->execute(d, &text, argc, argv);
  // A failure's text replaces the runner's, so the script learns why.
  if (ok || text.length) string_assign(result, text);
  string_free(&text);
  return ok;
}

}  // namespace vekt
