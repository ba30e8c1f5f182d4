/*
 * Plays scripted cameras to a real camera processor, so a test decides what each device operation
 * does. Installing a plug registers a maker, which builds the driver from copied slots; detection
 * then hands the processor devices that refer back to a slot by index. An operation that carries a
 * request is logged in its slot, then finished at once or held until completeDeferred; finishing
 * applies the effect, informs the processor and completes the request. NoReply operations are
 * logged and take effect directly. Scripts, logs and counters live in the slot, so they outlast
 * any single device.
 */
#include "testdriver.h"

#include <cstdio>

#include "vekt/core/stringid.h"
#include "vekt/image/format.h"

using namespace vekt;

namespace camera_test {

namespace {

// Indexed by TestOp, so the order must follow the enum. A name left out at the end would compile
// and leave a null entry, because the array size is fixed by OP_Count.
const char* const kOpNames[OP_Count] = {
    "Connect",          "Disconnect",       "TakePhoto",        "Autofocus",         "Download",
    "SetProperty",      "SetTime",          "EnableLiveview",   "LiveviewZoom",      "LiveviewFocus",
    "LiveviewPosition", "LiveviewFPS",      "EnableDof",        "EnableVideo",       "QueryTime",
    "Format",           "SetShutterButton", "ConnectNoReply",   "DisconnectNoReply", "DownloadNoReply",
    "SetPropertyNoReply", "SetTimeNoReply",
};

void set_id(stringid_t* id, const std::string& text) { stringid_create(id, strview_make(text.c_str())); }

// The user pointer is the plug given to install(). Slots are copied, so after this a test must
// change the script through the driver's slot(), not through plug->cameras.
CameraDriver* make_driver(CameraProcessor* processor, void* user) {
  TestDriverPlug* plug = static_cast<TestDriverPlug*>(user);
  TestDriver* driver = new TestDriver(processor, plug->name.c_str());
  driver->initialiseResult = plug->initialiseResult;
  for (const TestCameraSlot& camera : plug->cameras) driver->slots.push_back(camera);
  plug->driver = driver;
  return driver;
}

}  // namespace

const char* test_op_name(TestOp op) { return op >= 0 && op < OP_Count ? kOpNames[op] : "?"; }

// Counts calls made, whatever their outcome: failed and still held ones are included.
int32_t TestCameraSlot::count(TestOp op) const {
  int32_t n = 0;
  for (const TestCall& call : calls) n += call.op == op ? 1 : 0;
  return n;
}

// Null arguments become empty text, since a std::string must not be built from a null pointer.
TestCameraSlot test_camera(const char* model, const char* serial, const char* path) {
  TestCameraSlot slot;
  slot.model = model ? model : "";
  slot.serial = serial ? serial : "";
  slot.path = path ? path : "";
  return slot;
}

// ---- device -------------------------------------------------------------

TestDevice::TestDevice(TestDriver* driver_, int32_t slot_)
    : CameraDevice(driver_, new CameraSettings()), owner(driver_), slotIndex(slot_) {
  TestCameraSlot& s = slot();
  // Detection makes a device for a present slot each time, so this also counts duplicates of a
  // camera that is already live.
  ++s.devicesMade;
  set_id(&model, s.model);
  set_id(&name, s.model);
  set_id(&serialNumber, s.serial);
  set_id(&devicePath, s.path);
  alwaysGenerateName = s.alwaysGenerateName;
  // The batch size is at least 1, yet a slot with photosPerShot 0 still makes no photo: the shot
  // succeeds with nothing to show.
  photosPerBatch = s.photosPerShot > 0 ? s.photosPerShot : 1;
  isLiveviewSupported = true;
  isAutofocusSupported = true;
  // A value's index is its position in the slot's list, so with the default lists ISO "400" gets
  // index 2. The property type indexes the settings array directly and must be a valid one.
  for (const auto& property : s.values) {
    for (size_t i = 0; i < property.second.size(); ++i)
      settings->addValue(property.first, (int32_t)i, strview_make(property.second[i].c_str()));
    ++settings->settings[property.first].rangeChangeCount;
  }
  isValid = true;
}

// Entries are matched by device, so deleting a duplicate leaves the live device's held calls
// alone. Walking backwards keeps the remaining indices right after an erase. The slot is reached
// through the owner, so the driver must still exist here.
TestDevice::~TestDevice() {
  std::vector<TestDeferred>& held = slot().deferred;
  for (size_t i = held.size(); i-- > 0;)
    if (held[i].device == this) held.erase(held.begin() + (long)i);
}

TestCameraSlot& TestDevice::slot() { return owner->slot(slotIndex); }

// The defer flag is read when the call arrives, the fail flag only in finish(), so a test can
// change the outcome of a call while it is held.
void TestDevice::serve(TestOp op, CameraRequest* request, int64_t a, int64_t b) {
  TestCameraSlot& s = slot();
  s.calls.push_back(TestCall{op, request, a, b});
  if (s.defer[op]) {
    s.deferred.push_back(TestDeferred{op, request, this, a, b});
    pendingRequest = request;
    return;
  }
  finish(op, request, a, b);
}

// The shot count rises before use and belongs to the slot: the first photo is IMG_0001.JPG, and
// numbering continues on a later device. With originalName "DSC" the first is DSC1. Fields are
// filled in before addPhoto, which shows the photo to the processor.
CameraPhoto* TestDevice::makePhoto(CameraRequest* request) {
  TestCameraSlot& s = slot();
  CameraPhoto* photo = new CameraPhoto(this, request);
  std::string original;
  if (s.originalName.empty()) {
    char text[32];
    std::snprintf(text, sizeof text, "IMG_%04d.JPG", ++s.shots);
    original = text;
  } else {
    original = s.originalName + std::to_string(++s.shots);
  }
  stringid_create(&photo->originalName, strview_make(original.data(), original.size()));
  stringid_create(&photo->extension, strview_make(".JPG"));
  photo->format = IMAGE_FORMAT_JPEG;
  photo->fileSize = (int64_t)s.photoBytes;
  if (!alwaysGenerateName) stringid_assign(&photo->computedName, photo->originalName);
  driver->processor->addPhoto(this, photo);
  return photo;
}

// The reshoot count is part of the content seed, so it is raised before the announcement; bytes
// read from then on are the new ones. It is per slot, so the content of the slot's other photos
// changes too.
void TestDevice::reshootPhoto(CameraRequest* request) {
  CameraPhoto* photo = request->photo;
  ++slot().reshoots;
  photo->prepareReshoot(this, request);
  driver->processor->handlePhotoReshot(this, photo);
}

// The seed for IMG_0001.JPG with index 0, sequence number 1 and no reshoots is
// "IMG_0001.JPG#0#1#0;", 19 characters. For 1024 bytes it is repeated 54 times to 1026 and cut
// back. The seed is never empty, so the loop ends.
std::string TestDevice::photoContent(const CameraPhoto* photo) const {
  const TestCameraSlot& s = owner->slot(slotIndex);
  std::string seed = std::string(photo->originalName.text) + "#" + std::to_string(photo->index) + "#" +
                     std::to_string(photo->sequenceNum) + "#" + std::to_string(s.reshoots) + ";";
  std::string bytes;
  bytes.reserve(s.photoBytes);
  while (bytes.size() < s.photoBytes) bytes += seed;
  bytes.resize(s.photoBytes);
  return bytes;
}

bool TestDevice::fetch(CameraPhoto* photo) {
  if (!photo || !photo->isFilenameValid) return false;
  // Bytes kept from a failed save are saved without asking the camera again.
  if (photo->keptBytes.length) return photo->save(photo->keptBytes.data, photo->keptBytes.length);
  // Counted only past the checks above, so saving kept bytes again does not raise it.
  ++slot().fetches;
  CameraProcessor* processor = driver->processor;
  std::string bytes = photoContent(photo);
  // A false result is accepted for an empty photo, so photoBytes 0 still reaches save().
  if (!buffer_assign(&processor->downloadBuffer, bytes.data(), bytes.size()) && !bytes.empty()) return false;
  if (photo->save(processor->downloadBuffer.data, processor->downloadBuffer.length)) return true;
  if (slot().keepUnsaved) photo->keepBytes(processor->downloadBuffer.data, processor->downloadBuffer.length);
  return false;
}

void TestDevice::finish(TestOp op, CameraRequest* request, int64_t a, int64_t b) {
  TestCameraSlot& s = slot();
  bool ok = !s.fail[op];
  // Cleared before the processor is told, and only if it is this request, so finishing one call
  // does not drop another that is pending.
  if (pendingRequest == request) pendingRequest = nullptr;
  CameraProcessor* processor = driver->processor;
  switch (op) {
    case OP_Connect:
      ok = s.connectResult && ok;
      // The processor handles the new connection state before the request is completed below.
      processor->handleConnected(ok, this);
      break;
    case OP_Disconnect:
      processor->handleDisconnected(ok, this);
      break;
    case OP_TakePhoto:
      if (!ok)
        ++numPhotosFailed;
      else if (request && request->type == CAMERA_REQUEST_Reshoot && request->photo)
        reshootPhoto(request);
      else
        for (int32_t i = 0; i < s.photosPerShot; ++i) makePhoto(request);
      break;
    case OP_Download:
      // The photo is looked up by index at completion, as the call may have been held since. A
      // scripted failure stops before fetch(), so it adds nothing to the fetch count.
      ok = ok && fetch(processor->photoAt(a));
      break;
    case OP_LiveviewFPS:
      // The base keeps the rates and completes.
      CameraDevice::liveviewFPS(request, (int32_t)a, (int32_t)b);
      return;
    default:
      break;
  }
  CameraRequest::complete(request, ok, this);
}

void TestDevice::update() { ++slot().updates; }

void TestDevice::connect(CameraRequest* request) { serve(OP_Connect, request); }

void TestDevice::connectNoReply() {
  TestCameraSlot& s = slot();
  s.calls.push_back(TestCall{OP_ConnectNoReply, nullptr});
  // There is no request to complete; the outcome reaches the processor through this call alone.
  driver->processor->handleConnected(s.connectResult && !s.fail[OP_ConnectNoReply], this);
}

void TestDevice::disconnect(CameraRequest* request) { serve(OP_Disconnect, request); }

void TestDevice::disconnectNoReply() {
  slot().calls.push_back(TestCall{OP_DisconnectNoReply, nullptr});
  isConnected = false;
}

void TestDevice::download(CameraRequest* request, CameraPhoto* photo) {
  // Index -1 stands for no photo.
  serve(OP_Download, request, photo ? photo->index : -1);
}

void TestDevice::downloadNoReply(CameraPhoto* photo) {
  TestCameraSlot& s = slot();
  s.calls.push_back(TestCall{OP_DownloadNoReply, nullptr, photo ? photo->index : -1});
  driver->processor->handlePhotoDownloaded(photo, !s.fail[OP_DownloadNoReply] && fetch(photo));
}

void TestDevice::setProperty(CameraRequest* request, camera_property_t type, int32_t valueIndex) {
  // The setting changes when the call is made, not when it completes: while the completion is
  // held, the device already shows the new value. A scripted failure leaves the old one.
  if (!slot().fail[OP_SetProperty] && type >= 0 && type < CAMERA_PROPERTY_Count) {
    settings->settings[type].valueIndex = valueIndex;
    ++settings->settings[type].valueChangeCount;
  }
  serve(OP_SetProperty, request, type, valueIndex);
}

void TestDevice::setPropertyNoReply(camera_property_t type, int32_t valueIndex) {
  slot().calls.push_back(TestCall{OP_SetPropertyNoReply, nullptr, type, valueIndex});
  if (type >= 0 && type < CAMERA_PROPERTY_Count) {
    settings->settings[type].valueIndex = valueIndex;
    ++settings->settings[type].valueChangeCount;
  }
}

void TestDevice::setTime(CameraRequest* request, int64_t offset, timeunit_t unit) {
  serve(OP_SetTime, request, offset, unit);
}

void TestDevice::setTimeNoReply(int64_t offset, timeunit_t unit) {
  slot().calls.push_back(TestCall{OP_SetTimeNoReply, nullptr, offset, unit});
}

void TestDevice::takePhoto(CameraRequest* request, float bulbSeconds) {
  // The log holds whole milliseconds: 2.5 seconds is recorded as 2500, and 0 as 0.
  serve(OP_TakePhoto, request, (int64_t)(bulbSeconds * 1000.0f));
}

void TestDevice::autofocus(CameraRequest* request) { serve(OP_Autofocus, request); }
// On and off are logged as 1 and 0 in the call's first argument.
void TestDevice::enableLiveview(CameraRequest* request, bool on) { serve(OP_EnableLiveview, request, on); }
void TestDevice::liveviewZoom(CameraRequest* request, bool on) { serve(OP_LiveviewZoom, request, on); }
void TestDevice::liveviewFocus(CameraRequest* request, int32_t step) { serve(OP_LiveviewFocus, request, step); }

void TestDevice::liveviewPosition(CameraRequest* request, int32_t x, int32_t y) {
  serve(OP_LiveviewPosition, request, x, y);
}

void TestDevice::liveviewFPS(CameraRequest* request, int32_t liveviewFps, int32_t videoFps) {
  serve(OP_LiveviewFPS, request, liveviewFps, videoFps);
}

void TestDevice::enableDof(CameraRequest* request, bool on) { serve(OP_EnableDof, request, on); }
void TestDevice::enableVideo(CameraRequest* request, bool on) { serve(OP_EnableVideo, request, on); }
void TestDevice::queryTime(CameraRequest* request) { serve(OP_QueryTime, request); }
void TestDevice::format(CameraRequest* request) { serve(OP_Format, request); }

void TestDevice::setShutterButton(CameraRequest* request, int32_t state) {
  serve(OP_SetShutterButton, request, state);
}

// ---- driver -------------------------------------------------------------

TestDriver::TestDriver(CameraProcessor* processor_, const char* name_) : CameraDriver(processor_, name_) {}

bool TestDriver::initialise() {
  ++initialiseCalls;
  return initialiseResult;
}

void TestDriver::release() { ++releaseCalls; }
void TestDriver::update() { ++updateCalls; }

// The slot's position is the device's link to its script, so slots must not be removed or
// reordered while devices exist.
void TestDriver::detect() {
  ++detectCalls;
  for (size_t i = 0; i < slots.size(); ++i)
    if (slots[i].present) processor->addCamera(new TestDevice(this, (int32_t)i));
}

bool TestDriver::isNativeDevice(strview_t, strview_t) { return false; }

int32_t TestDriver::addCamera(const char* model_, const char* serial, const char* path) {
  slots.push_back(test_camera(model_, serial, path));
  return (int32_t)slots.size() - 1;
}

// The cast skips devices of other driver types, and the owner check tells two test drivers in one
// processor apart. Null means the slot was not detected yet or its camera has gone.
TestDevice* TestDriver::device(int32_t slot_) const {
  for (uint64_t i = 0; i < processor->cameras.count; ++i) {
    TestDevice* d = dynamic_cast<TestDevice*>(processor->cameras.data[i]);
    if (d && d->owner == this && d->slotIndex == slot_) return d;
  }
  return nullptr;
}

// Makes exactly one photo, whatever photosPerShot says, and returns null when the slot has no live
// device.
CameraPhoto* TestDriver::arrivePhoto(int32_t slot_) {
  TestDevice* d = device(slot_);
  return d ? d->makePhoto(nullptr) : nullptr;
}

void TestDriver::unplug(int32_t slot_) {
  // Marked absent first, so a detection set off by the removal cannot bring the camera back.
  slot(slot_).present = false;
  if (TestDevice* d = device(slot_)) processor->handleCameraRemoved(d);
}

int32_t TestDriver::completeDeferred(int32_t slot_) {
  TestCameraSlot& s = slot(slot_);
  std::vector<TestDeferred> held;
  // Taking the list out first lets finish() lead to new deferred calls on this slot: they join the
  // emptied list and wait for the next release, without disturbing this loop.
  held.swap(s.deferred);
  TestDevice* d = device(slot_);
  int32_t n = 0;
  for (const TestDeferred& call : held) {
    // Calls held by a device other than the live one are dropped and not counted.
    if (call.device != d) continue;
    d->finish(call.op, call.request, call.a, call.b);
    ++n;
  }
  return n;
}

void TestDriver::deliverFrame(int32_t slot_, const std::string& bytes) {
  if (TestDevice* d = device(slot_)) processor->handleLiveviewFrame(d, bytes.data(), bytes.size());
}

// ---- plug ---------------------------------------------------------------

void TestDriverPlug::install(camera_driver_kind_t kind) {
  // Clears a pointer left from an earlier run; it stays null until the maker runs. The maker keeps
  // this plug's address, so the plug must stay in place until remove().
  driver = nullptr;
  camera_driver_set_maker(kind, make_driver, this);
}

void TestDriverPlug::remove(camera_driver_kind_t kind) { camera_driver_set_maker(kind, nullptr, nullptr); }

}  // namespace camera_test
