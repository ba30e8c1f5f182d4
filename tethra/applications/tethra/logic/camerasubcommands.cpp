// The sub-commands of the "Tethra" script command, in the order in which
// their names are compared.

#include <strings.h>
#include <tcl.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "tethra/logic/cameracommand.h"
#include "tethra/logic/tclserver.h"
#include "vekt/core/log.h"
#include "vekt/core/time.h"

namespace vekt {

// A row pairs a script name with the member that runs it, and the null row ends the table. The
// handlers share one signature in which argv[2] is the first argument after the sub-command, so a
// call with one argument has argc 3. Returning true with "0" reports a refusal the script can
// test; false goes with a message from fail() or with a call that was stopped.
const CameraCommand::Subcommand CameraCommand::kSubcommands[] = {
    {"TakePhoto", &CameraCommand::takePhoto},
    {"MultiShot", &CameraCommand::multiShot},
    {"MoveFocus", &CameraCommand::moveFocus},
    {"Autofocus", &CameraCommand::autofocus},
    {"BulbExposure", &CameraCommand::bulbExposure},
    {"Set", &CameraCommand::setProperty},
    {"Get", &CameraCommand::getProperty},
    {"GetList", &CameraCommand::getList},
    {"DetectCameras", &CameraCommand::detectCameras},
    {"Connect", &CameraCommand::connect},
    {"Disconnect", &CameraCommand::disconnect},
    {"Download", &CameraCommand::download},
    {"DownloadAll", &CameraCommand::downloadAll},
    {"RenamePhoto", &CameraCommand::renamePhoto},
    {"DeletePhoto", &CameraCommand::deletePhoto},
    {"EnableLiveview", &CameraCommand::enableLiveview},
    {"DisableLiveview", &CameraCommand::disableLiveview},
    {"EnableDOF", &CameraCommand::enableDof},
    {"DisableDOF", &CameraCommand::disableDof},
    {"EnableVideo", &CameraCommand::enableVideo},
    {"DisableVideo", &CameraCommand::disableVideo},
    {"EnableLiveviewRecording", &CameraCommand::enableLiveviewRecording},
    {"DisableLiveviewRecording", &CameraCommand::disableLiveviewRecording},
    {"EnableMultiMode", &CameraCommand::enableMultiMode},
    {"DisableMultiMode", &CameraCommand::disableMultiMode},
    {"GetNumPhotos", &CameraCommand::getNumPhotos},
    {"GetNumCameras", &CameraCommand::getNumCameras},
    {"SetActivePhoto", &CameraCommand::setActivePhoto},
    {"SetActiveCamera", &CameraCommand::setActiveCamera},
    {"GetActivePhoto", &CameraCommand::getActivePhoto},
    {"GetActiveCamera", &CameraCommand::getActiveCamera},
    {"GetPhotoName", &CameraCommand::getPhotoName},
    {"GetCameraName", &CameraCommand::getCameraName},
    {"GetCameraMake", &CameraCommand::getCameraMake},
    {"GetPhotoDetails", &CameraCommand::getPhotoDetails},
    {"GetCameraDetails", &CameraCommand::getCameraDetails},
    {"CheckStatus", &CameraCommand::checkStatusCommand},
    {"Wait", &CameraCommand::wait},
    {"WaitUntil", &CameraCommand::waitUntil},
    {nullptr, nullptr},
};

namespace {

// Whole texts only, in the C notation whatever the process locale: "abc",
// "12x" or "" are no numbers.
bool parse_int64(const char* text, int64_t* out) {
  const char* end = text + std::strlen(text);
  // std::from_chars takes a minus sign but no plus sign, so "+5" needs its sign skipped. A number
  // too large for 64 bits is refused through r.ec. After a text such as "12x" the output already
  // holds 12 although the result is false.
  if (*text == '+') ++text;
  std::from_chars_result r = std::from_chars(text, end, *out);
  return text != end && r.ec == std::errc() && r.ptr == end;
}

// Signs are refused altogether: "-5" and "+5" both fail, as does the empty text.
bool parse_uint64(const char* text, uint64_t* out) {
  const char* end = text + std::strlen(text);
  std::from_chars_result r = std::from_chars(text, end, *out);
  return text != end && *text != '-' && r.ec == std::errc() && r.ptr == end;
}

bool parse_seconds(const char* text, float* out) {
  const char* end = text + std::strlen(text);
  double value = 0;
  std::from_chars_result r = std::from_chars(text, end, value);
  // std::from_chars also reads "inf" and "nan" as numbers, hence the finite test. Values from 0 to
  // 1e9 pass, so "1e3" gives 1000, and the output is written only once all the tests have passed.
  if (text == end || r.ec != std::errc() || r.ptr != end || !std::isfinite(value) || value < 0 || value > 1e9)
    return false;
  *out = (float)value;
  return true;
}

// The text is passed on as a C string, so the view must end in a zero byte. With the fallback, a
// detail key is not followed by an empty text.
const char* text_or_unknown(strview_t text) { return text.length ? text.text : "unknown"; }

// Key and value pairs as one Tcl list, quoted by Tcl itself, so names,
// paths and camera texts with quotes, braces or backslashes come back
// intact through lindex.
class TclList {
 public:
  // The text is copied, so a caller may pass a local buffer or a temporary string.
  void add(const char* text) { m_items.emplace_back(text); }
  void add(int64_t value) { m_items.push_back(std::to_string(value)); }
  void pair(const char* key, const char* value) {
    add(key);
    add(value);
  }
  void pair(const char* key, int64_t value) {
    add(key);
    add(value);
  }
  void flag(const char* key, bool value) { pair(key, value ? "1" : "0"); }
  bool merge(string_t* out) const {
    std::vector<const char*> words;
    words.reserve(m_items.size());
    // The pointers refer into m_items, which must not change until Tcl_Merge has returned. A pair
    // of "Name" and "My Camera" becomes the two elements Name {My Camera}.
    for (const std::string& item : m_items) words.push_back(item.c_str());
    char* merged = Tcl_Merge((int)words.size(), words.data());
    if (!merged) return false;
    // A list without items merges to the empty text, which counts as success whatever the
    // assignment returns.
    bool ok = string_assign_cstr(out, merged) || !*merged;
    Tcl_Free(merged);
    return ok;
  }

 private:
  std::vector<std::string> m_items;
};

}  // namespace

// Aims a request at the current photo, the current camera and the all-cameras mode as they are at
// this moment. A sub-command that changes one of them therefore affects only requests made
// afterwards. What is particular to a request, such as a focus step, is added by the caller
// through serialise.
template <typename R>
R CameraCommand::make() {
  R r(static_cast<MessageProcessor*>(this));
  r.surface = &m_surface;
  r.requesterName = m_surface.name;
  r.photoIndex = currentPhoto()->index;
  r.cameraKey = camera_key(currentCamera());
  r.allCameras = m_surface.allCameras;
  return r;
}

bool CameraCommand::propertyType(const char* name, int32_t* type) {
  *type = camera_property_from_name(strview_make(name));
  // The message begins with m_label, so Get, GetList and Set can share this check. The type is
  // written even on failure and must then not be used.
  if (*type == CAMERA_PROPERTY_None) return fail("%s: unknown property \"%s\"", m_label.text, name);
  return true;
}

// The common action: one request, "1" when the cameras accepted it, else "0".
bool CameraCommand::answer(Message message, string_t* result, uint32_t seconds) {
  // Returns true after a refusal too, so the script goes on and can test the text. Set and
  // MoveFocus do not use this helper because they turn a refusal into an error.
  string_assign_cstr(result, request(message, seconds) ? "1" : "0");
  return true;
}

// After a shot, liveview that ran before it is switched on again.
bool CameraCommand::afterShot(bool hadLiveview, string_t* result) {
  // The null argument list is allowed only because enableLiveview ignores its arguments. It writes
  // its own "0" or "1" into the result, so the shot's "1" has to be assigned after it: a liveview
  // that does not come back does not make the shot a failure.
  if (hadLiveview) enableLiveview(2, nullptr, result);
  string_assign_cstr(result, "1");
  return true;
}

bool CameraCommand::takePhoto(int32_t, const char* const*, string_t* result) {
  string_assign_cstr(result, "0");
  // Read before the request, because afterwards the shot may already have ended liveview and there
  // would be no telling whether to restart it.
  bool hadLiveview = currentCamera()->isLiveviewEnabled;
  // The time allowed for an answer grows out of the exposure time, so a long exposure is not taken
  // for a camera that does not answer. A refused request returns true with the "0" set above and
  // leaves liveview as it is.
  const uint32_t limit = camera_command_shot_answer_seconds(shotExposureSeconds(m_surface.allCameras));
  if (!request(make<TakePhotoRequest>().serialise(0.0f), limit)) return true;
  return afterShot(hadLiveview, result);
}

bool CameraCommand::multiShot(int32_t, const char* const*, string_t* result) {
  string_assign_cstr(result, "0");
  bool hadLiveview = currentCamera()->isLiveviewEnabled;
  // Asks for the exposure over all cameras whatever the multi mode says, where TakePhoto follows
  // m_surface.allCameras.
  const uint32_t limit = camera_command_shot_answer_seconds(shotExposureSeconds(true));
  if (!request(make<MultiShotRequest>().serialise(), limit)) return true;
  return afterShot(hadLiveview, result);
}

bool CameraCommand::moveFocus(int32_t argc, const char* const* argv, string_t* result) {
  string_assign_cstr(result, "0");
  if (argc < 3) return fail("wrong # args: should be \"Tethra MoveFocus step\"");
  int64_t step;
  // The request carries a 32-bit step, so the range is checked before the cast: "3000000000" is a
  // valid 64-bit number but is refused here instead of wrapping to a negative step.
  if (!parse_int64(argv[2], &step) || step < INT32_MIN || step > INT32_MAX)
    return fail("Tethra MoveFocus: expected a focus step but got \"%s\"", argv[2]);
  // The focus request goes out only once a liveview frame has arrived; without one the command
  // ends before anything is sent.
  if (!waitForLiveviewFrame()) return false;
  if (request(make<LiveviewFocusRequest>().serialise((int32_t)step))) {
    string_assign_cstr(result, "1");
    return true;
  }
  // A call that was stopped also ends with false, but without a message that blames the cameras.
  if (!stopped()) fail("Tethra MoveFocus: the cameras did not move the focus by %d", (int)step);
  return false;
}

bool CameraCommand::autofocus(int32_t, const char* const*, string_t* result) {
  return answer(make<AutofocusRequest>().serialise(), result);
}

bool CameraCommand::bulbExposure(int32_t argc, const char* const* argv, string_t* result) {
  string_assign_cstr(result, "0");
  // A missing duration yields "0" and no error, while a duration that is not a number is an error.
  if (argc < 3) return true;
  float seconds;
  if (!parse_seconds(argv[2], &seconds))
    return fail("Tethra BulbExposure: expected a number of seconds but got \"%s\"", argv[2]);
  // The same request as TakePhoto, which passes 0.0f; here the duration is sent along, and the
  // answer limit is worked out from it.
  return answer(make<TakePhotoRequest>().serialise(seconds), result, camera_command_shot_answer_seconds(seconds));
}

bool CameraCommand::setProperty(int32_t argc, const char* const* argv, string_t* result) {
  string_assign_cstr(result, "0");
  // Only argv[3] is sent as the value, so the script must quote a value with a blank. Further
  // words are ignored.
  if (argc < 4) return fail("wrong # args: should be \"Tethra Set property value\"");
  int32_t type;
  if (!propertyType(argv[2], &type)) return false;
  if (request(make<SetPropertyRequest>().serialise(type, argv[3]))) {
    string_assign_cstr(result, "1");
    return true;
  }
  if (!stopped()) fail("Tethra Set: the cameras did not set %s to \"%s\"", argv[2], argv[3]);
  return false;
}

bool CameraCommand::getProperty(int32_t argc, const char* const* argv, string_t* result) {
  if (argc < 3) return fail("wrong # args: should be \"Tethra Get property\"");
  int32_t type;
  if (!propertyType(argv[2], &type)) return false;
  const camerapropertyentry_t* property = m_surface.getProperty(type);
  int64_t index = m_surface.getSetting(type)->valueIndex;
  // Both ends are checked before the index is used: with 3 value names, 0 to 2 pass, while -1 and
  // 3 give the error.
  if (index < 0 || (uint64_t)index >= property->valueNames.count)
    return fail("Tethra Get: the current camera has no value of %s", argv[2]);
  string_assign(result, property->valueNames.data[index]);
  return true;
}

bool CameraCommand::getList(int32_t argc, const char* const* argv, string_t* result) {
  if (argc < 3) return fail("wrong # args: should be \"Tethra GetList property\"");
  int32_t type;
  if (!propertyType(argv[2], &type)) return false;
  const camerapropertyentry_t* property = m_surface.getProperty(type);
  TclList list;
  for (uint64_t i = 0; i < property->valueNames.count; ++i) {
    const stringid_t& name = property->valueNames.data[i];
    // Leaving out "unknown", in any letter case, means that a position in the returned list can
    // differ from the valueIndex that Get uses.
    if (strcasecmp(name.text, "unknown") != 0) list.add(name.text);
  }
  // A value name with a blank stays one element of the list.
  bool ok = list.merge(result);
  log_print(LOG_LEVEL_VERBOSE, LOG_CAT_CAMERA, "TCL Tethra GetList = %s", result->text);
  return ok || fail("Tethra GetList: out of memory");
}

bool CameraCommand::detectCameras(int32_t, const char* const*, string_t* result) {
  return answer(make<DetectCamerasRequest>().serialise(), result);
}

bool CameraCommand::connect(int32_t, const char* const*, string_t* result) {
  return answer(make<ConnectRequest>().serialise(), result);
}

bool CameraCommand::disconnect(int32_t, const char* const*, string_t* result) {
  return answer(make<DisconnectRequest>().serialise(), result);
}

// The "1" says that the request was accepted, not that the photo has arrived; DownloadAll is the
// command that waits.
bool CameraCommand::download(int32_t, const char* const*, string_t* result) {
  return answer(make<DownloadRequest>().serialise(), result);
}

bool CameraCommand::downloadAll(int32_t, const char* const*, string_t* result) {
  string_assign_cstr(result, "0");
  if (!request(make<DownloadAllRequest>().serialise())) return true;
  string_assign_cstr(result, "1");
  bool pumping = true;  // the last pump let the call go on
  // The count is read again on each turn, so photos that arrive during the waiting are waited for
  // too. The "1" set above is only ever taken back: one photo that cannot be downloaded leaves
  // "0", but the loop still waits for the others.
  for (uint64_t i = 0; i < m_surface.photoCount(); ++i) {
    // Each photo's wait has its own limit: one that never downloads holds
    // the script no longer than that.
    timeout_t limit;
    timeout_start(&limit, CAMERA_COMMAND_DOWNLOAD_SECONDS, TIMEUNIT_SECONDS);
    for (;;) {
      // Looked up afresh after every pump, since pumping can change the photo list. An index below
      // 0 means that there is no longer a photo at this position.
      const photo_t* photo = m_surface.photoAt((int64_t)i);
      // Once a pump has said to stop, no later photo is waited for. The loop still runs over the
      // rest, and each one not yet downloaded turns the answer to "0".
      if (!pumping || photo->index < 0) {
        if (!photo->isDownloaded) string_assign_cstr(result, "0");
        break;
      }
      if (photo->isDownloaded) break;
      if (photo->isOrphaned || photo->isDeleted) {
        string_assign_cstr(result, "0");
        break;
      }
      if (timeout_expired(&limit))
        return fail("Tethra DownloadAll: photo %d was not downloaded within %u seconds", (int)photo->index,
                    CAMERA_COMMAND_DOWNLOAD_SECONDS);
      time_sleep_ms(1);
      pumping = pumpChecked();
      // Separates an error, which ends the command with false, from a plain stop, which lets the
      // loop finish and return true.
      if (m_failed) return false;
    }
  }
  return true;
}

bool CameraCommand::renamePhoto(int32_t argc, const char* const* argv, string_t* result) {
  string_assign_cstr(result, "0");
  // Without a new name no request is made, and the answer is "0".
  if (argc < 3) return true;
  return answer(make<RenameRequest>().serialise(argv[2]), result);
}

bool CameraCommand::deletePhoto(int32_t, const char* const*, string_t* result) {
  return answer(make<DeleteRequest>().serialise(), result);
}

bool CameraCommand::enableLiveview(int32_t, const char* const*, string_t* result) {
  bool switched = request(make<EnableLiveviewRequest>().serialise(true));
  // Waited for even if the switch request was refused, but "1" needs both. MoveFocus, by contrast,
  // fails without a frame.
  bool frame = waitForLiveviewFrame();
  string_assign_cstr(result, switched && frame ? "1" : "0");
  return true;
}

bool CameraCommand::disableLiveview(int32_t, const char* const*, string_t* result) {
  return answer(make<EnableLiveviewRequest>().serialise(false), result);
}

bool CameraCommand::enableDof(int32_t, const char* const*, string_t* result) {
  return answer(make<EnableDofRequest>().serialise(true), result);
}

bool CameraCommand::disableDof(int32_t, const char* const*, string_t* result) {
  return answer(make<EnableDofRequest>().serialise(false), result);
}

bool CameraCommand::enableVideo(int32_t, const char* const*, string_t* result) {
  return answer(make<EnableVideoRequest>().serialise(true), result);
}

bool CameraCommand::disableVideo(int32_t, const char* const*, string_t* result) {
  return answer(make<EnableVideoRequest>().serialise(false), result);
}

bool CameraCommand::enableLiveviewRecording(int32_t, const char* const*, string_t* result) {
  return answer(make<LiveviewRecordRequest>().serialise(true), result);
}

bool CameraCommand::disableLiveviewRecording(int32_t, const char* const*, string_t* result) {
  return answer(make<LiveviewRecordRequest>().serialise(false), result);
}

bool CameraCommand::enableMultiMode(int32_t, const char* const*, string_t* result) {
  // Nothing is sent to the cameras here. The flag is copied into each later request by make(), and
  // TakePhoto also uses it to choose whose exposure sets its time limit.
  m_surface.allCameras = true;
  string_assign_cstr(result, "1");
  return checkStatus();
}

bool CameraCommand::disableMultiMode(int32_t, const char* const*, string_t* result) {
  m_surface.allCameras = false;
  string_assign_cstr(result, "1");
  return checkStatus();
}

bool CameraCommand::getNumPhotos(int32_t, const char* const*, string_t* result) {
  // The cast makes the argument fit "%llu" on platforms where a 64-bit count is an unsigned long.
  string_format(result, "%llu", (unsigned long long)m_surface.photoCount());
  return true;
}

bool CameraCommand::getNumCameras(int32_t, const char* const*, string_t* result) {
  string_format(result, "%llu", (unsigned long long)m_surface.cameraCount());
  return true;
}

bool CameraCommand::setActivePhoto(int32_t argc, const char* const* argv, string_t* result) {
  if (argc != 3) return fail("wrong # args: should be \"Tethra SetActivePhoto number\"");
  int64_t number;
  if (!parse_int64(argv[2], &number))
    return fail("Tethra SetActivePhoto: expected a photo number but got \"%s\"", argv[2]);
  bool inside = number >= 0 && (uint64_t)number < m_surface.photoCount();
  // With 5 photos, 4 selects the last one, while 5 or -1 clears the selection and answers "0". The
  // range is tested on the 64-bit number, because the cast alone would turn 4294967296 into photo
  // 0.
  m_surface.currentPhoto = inside ? (int32_t)number : -1;
  string_assign_cstr(result, currentPhoto()->index >= 0 ? "1" : "0");
  return true;
}

// A number is a camera's position in the camera list, the same index that
// GetActiveCamera and GetCameraDetails report; any other text is a name.
bool CameraCommand::setActiveCamera(int32_t argc, const char* const* argv, string_t* result) {
  if (argc != 3) return fail("wrong # args: should be \"Tethra SetActiveCamera number-or-name\"");
  string_assign_cstr(result, "0");
  const char* wanted = argv[2];
  int64_t number = -1;
  // The number is set back to -1 on failure because parsing a name such as "12x" leaves 12 behind,
  // which would end the search below before it began.
  if (!parse_int64(wanted, &number)) {
    // No name matches the empty text; an unknown name leaves the current camera.
    number = -1;
    // The search stops at the first camera with exactly this name, in the same letter case, and
    // skips entries whose number is negative.
    for (uint64_t i = 0; *wanted && i < m_surface.cameraCount() && number < 0; ++i) {
      const camera_t* camera = m_surface.cameraAt((int64_t)i);
      if (camera->number >= 0 && std::strcmp(camera->name.text, wanted) == 0) number = (int64_t)i;
    }
  }
  // An unknown name and a negative number both end here with "0" and the current camera unchanged.
  // A number past the end of the list goes on and selects the empty camera instead.
  if (number < 0) return true;
  const camera_t* chosen =
      (uint64_t)number < m_surface.cameraCount() ? m_surface.cameraAt(number) : &m_surface.emptyCamera;
  // The camera's key is stored, not its position; currentCameraIndex() then tells whether that key
  // belongs to a listed camera.
  m_surface.currentCamera = camera_key(chosen);
  string_assign_cstr(result, currentCameraIndex() >= 0 ? "1" : "0");
  return true;
}

bool CameraCommand::getActivePhoto(int32_t, const char* const*, string_t* result) {
  const photo_t* photo = currentPhoto();
  // Without a current photo the result is not written at all, so it keeps what the caller passed
  // in.
  if (photo->index >= 0) string_format(result, "%d", (int)photo->index);
  return true;
}

bool CameraCommand::getActiveCamera(int32_t, const char* const*, string_t* result) {
  int64_t index = currentCameraIndex();
  if (index >= 0) string_format(result, "%lld", (long long)index);
  return true;
}

bool CameraCommand::getPhotoName(int32_t, const char* const*, string_t* result) {
  // This is the file path, which GetPhotoDetails lists as "Filename"; its "Name" is the computed
  // name.
  string_assign(result, currentPhoto()->filePath);
  return true;
}

bool CameraCommand::getCameraName(int32_t, const char* const*, string_t* result) {
  string_assign(result, currentCamera()->name);
  return true;
}

bool CameraCommand::getCameraMake(int32_t, const char* const*, string_t* result) {
  string_assign(result, currentCamera()->make);
  return true;
}

bool CameraCommand::getPhotoDetails(int32_t, const char* const*, string_t* result) {
  const photo_t* p = currentPhoto();
  if (p->index < 0) return true;
  // One leading dot is dropped: ".cr2" becomes "cr2", and a lone "." becomes empty and is listed
  // as "unknown".
  std::string type = p->extension.length && p->extension.text[0] == '.' ? p->extension.text + 1 : p->extension.text;
  TclList list;
  list.pair("Index", p->index);
  list.pair("Owner", p->cameraIndex);
  list.pair("Name", text_or_unknown(p->computedName));
  list.pair("Filename", text_or_unknown(p->filePath));
  list.pair("Filetype", type.empty() ? "unknown" : type.c_str());
  list.pair("Filesize", p->fileSize);
  list.flag("IsValid", p->isValid);
  list.flag("IsDownloaded", p->isDownloaded);
  list.flag("IsOrphaned", p->isOrphaned);
  list.flag("IsDeleted", p->isDeleted);
  list.flag("IsVideo", p->isVideo);
  list.flag("IsFilenameValid", p->isFilenameValid);
  list.pair("SequenceNum", p->sequenceNum);
  list.pair("BatchNum", p->batchNum);
  list.pair("Origin", text_or_unknown(p->requester));
  return list.merge(result) || fail("Tethra GetPhotoDetails: out of memory");
}

bool CameraCommand::getCameraDetails(int32_t, const char* const*, string_t* result) {
  int64_t index = currentCameraIndex();
  // With no current camera the command succeeds without writing a result, as GetPhotoDetails does
  // without a photo.
  if (index < 0) return true;
  const camera_t* c = m_surface.cameraAt(index);
  char battery[64];
  string_fixed(battery, sizeof battery, c->batteryLevel, 6);  // "%f", with a '.' in every locale
  TclList list;
  list.pair("Index", index);
  list.pair("Name", text_or_unknown(c->name));
  list.pair("Make", text_or_unknown(c->make));
  list.pair("Model", text_or_unknown(c->model));
  list.pair("Serial", text_or_unknown(c->serialNumber));
  list.flag("IsValid", c->isValid);
  list.flag("IsConnected", c->isConnected);
  list.flag("IsBulbEnabled", c->isBulbEnabled);
  list.flag("IsBulbSupported", c->isBulbSupported);
  list.flag("IsLiveviewSupported", c->isLiveviewSupported);
  list.flag("IsLiveviewEnabled", c->isLiveviewEnabled);
  list.flag("IsLiveviewZoomEnabled", c->isLiveviewZoomEnabled);
  list.flag("IsDofSupported", c->isDofSupported);
  list.flag("IsDofEnabled", c->isDofEnabled);
  list.flag("IsVideoSupported", c->isVideoSupported);
  list.flag("IsVideoEnabled", c->isVideoEnabled);
  list.flag("IsAutofocusSupported", c->isAutofocusSupported);
  list.pair("BatteryLevel", battery);
  list.pair("NumPhotosTaken", c->numPhotosTaken);
  list.pair("NumPhotosFailed", c->numPhotosFailed);
  list.pair("NumPhotosDownloaded", c->numPhotosDownloaded);
  list.pair("NumDownloadsFailed", c->numDownloadsFailed);
  list.pair("NumConnectionAttempts", c->numConnectionAttempts);
  list.pair("NumLiveviewFrames", c->numLiveviewFrames);
  return list.merge(result) || fail("Tethra GetCameraDetails: out of memory");
}

bool CameraCommand::checkStatusCommand(int32_t, const char* const*, string_t* result) {
  string_assign_cstr(result, "1");
  return checkStatus();
}

bool CameraCommand::timedWait(int32_t argc, const char* const* argv, bool until) {
  const char* usage = until ? "wrong # args: should be \"Tethra WaitUntil time ?seconds|milliseconds?\""
                            : "wrong # args: should be \"Tethra Wait amount ?seconds|milliseconds?\"";
  if (argc != 3 && argc != 4) return fail("%s", usage);
  uint64_t amount;
  if (!parse_uint64(argv[2], &amount))
    return fail("%s: expected a whole number of time units but got \"%s\"", m_label.text, argv[2]);
  uint64_t perUnit = 1000000;
  if (argc == 4) {
    if (strcasecmp(argv[3], "milliseconds") == 0)
      perUnit = 1000;
    else if (strcasecmp(argv[3], "seconds") != 0)
      return fail("%s: unknown time unit \"%s\": must be seconds or milliseconds", m_label.text, argv[3]);
  }
  // Saturating sums: a huge amount waits until stopped, never wraps round.
  const int64_t kNever = INT64_MAX;
  // The span is in microseconds: "3 seconds" gives 3 * 1000000 = 3000000. The division tests for
  // overflow before multiplying, so anything above 9223372036854 seconds becomes kNever.
  int64_t span = amount > (uint64_t)kNever / perUnit ? kNever : (int64_t)(amount * perUnit);
  int64_t now = time_wall_us();
  // For WaitUntil the amount is itself a point on the clock of time_wall_us(); for Wait it is
  // added to the present time, again capped at kNever.
  int64_t target = until ? span : (span > kNever - now ? kNever : now + span);
  // A time already reached, or an amount of 0, returns at once without sleeping or pumping.
  if (target <= now) return true;
  // Sleeps of one second are used only while more than two seconds remain, so they do not
  // overshoot the target. A wait of 5 seconds takes about three of them and covers the rest in
  // steps of 10 ms.
  while (target - now > 2000000) {
    time_sleep_ms(1000);
    now = time_wall_us();
    // Pumping after each sleep keeps messages moving during a long wait and lets a stop end it,
    // within about a second here and sooner in the loop below.
    if (!pumpChecked()) return false;
  }
  while (now < target) {
    time_sleep_ms(10);
    now = time_wall_us();
    if (!pumpChecked()) return false;
  }
  return true;
}

bool CameraCommand::wait(int32_t argc, const char* const* argv, string_t* result) {
  // Set before the wait, so the "1" means something only when the call returns true; a bad
  // argument or a stop returns false.
  string_assign_cstr(result, "1");
  return timedWait(argc, argv, false);
}

bool CameraCommand::waitUntil(int32_t argc, const char* const* argv, string_t* result) {
  string_assign_cstr(result, "1");
  return timedWait(argc, argv, true);
}

}  // namespace vekt
