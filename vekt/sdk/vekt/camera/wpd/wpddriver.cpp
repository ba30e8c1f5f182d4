/*
 * Finds still cameras among the Windows portable devices and hands each new one to the processor
 * as an opened WPDDevice. A device arrival or removal only raises a detection request; the
 * detection itself lists the device ids, probes them one by one, then reconnects known cameras and
 * adds the new ones. A probe reads the names, rules out devices that another driver serves or that
 * are already known, opens the rest and asks whether they can capture. The name strings and the
 * listing are members that each probe overwrites or extends, so probes must run one after another,
 * and only after initialisation has succeeded.
 */
#include "vekt/camera/wpd/wpddriver.h"

#include <cstring>
#include <new>

#include "vekt/camera/cameraprocessor.h"
#include "vekt/camera/cameratext.h"
#include "vekt/camera/mtp/canon/mtpcanon.h"
#include "vekt/camera/mtp/mtpmodel.h"
#include "vekt/camera/mtp/nikon/mtpnikon.h"
#include "vekt/camera/wpd/wpddevice.h"
#include "vekt/camera/wpd/wpdnames.h"
#include "vekt/core/heap.h"
#include "vekt/core/log.h"
#include "vekt/core/vector.h"

namespace vekt {

namespace {

// Gives null when memory runs out instead of throwing. The second parameter is the user pointer,
// registered as nullptr and not needed here.
CameraDriver* make_driver(CameraProcessor* processor, void*) { return new (std::nothrow) WPDDriver(processor); }

// Exact, case-sensitive comparison; both texts must be non-null and zero-terminated. For "AB" and
// "ABC" the loop stops at the end of the first, and the final test compares the terminator with
// 'C' and gives false.
bool wide_equal(const char16_t* a, const char16_t* b) {
  for (; *a && *a == *b; ++a, ++b) {
  }
  return *a == *b;
}

// Case-sensitive search over a text that carries its length and need not be terminated. Writing
// the bound as i + n <= length avoids an unsigned underflow: with a text of 3 bytes and a part of
// 5, the loop never starts and the answer is false.
bool contains(strview_t text, const char* part) {
  uint64_t n = std::strlen(part);
  for (uint64_t i = 0; i + n <= text.length; ++i)
    if (std::memcmp(text.text + i, part, n) == 0) return true;
  return false;
}

// Changes only the copy held by out, never the caller's text, which is why the const_cast is
// acceptable here. Bytes outside a to z stay as they are, so the bytes of multi-byte UTF-8
// characters pass through unchanged. The string in out must already be initialised.
void upper_ascii(string_t* out, strview_t text) {
  string_assign(out, text);
  for (uint64_t i = 0; i < out->length; ++i) {
    char& c = const_cast<char&>(out->text[i]);
    if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
  }
}

}  // namespace

void wpd_driver_install() {
  camera_driver_set_maker(CAMERA_DRIVER_PortableDevice, make_driver, nullptr);
  mtp_canon_install();
  mtp_nikon_install();
}

WPDDriver::WPDDriver(CameraProcessor* owner) : CameraDriver(owner, "WPD") {
  string_init(&make);
  string_init(&model);
  string_init(&deviceName);
  string_init(&listing);
}

WPDDriver::~WPDDriver() {
  string_free(&make);
  string_free(&model);
  string_free(&deviceName);
  string_free(&listing);
}

// A non-null deviceManager is what marks the driver as initialised, and the other methods test it
// first. The value object is created only if the manager was, and when either is absent the MTP
// manager set up just before is torn down again, so a failed call leaves nothing half built.
bool WPDDriver::initialise() {
  if (deviceManager) return true;
  // The stand-in's classes exist once registered; on Windows they always do.
  wpd_register_classes();
  mtp_manager_init(&mtpManager);
  deviceManager = static_cast<IPortableDeviceManager*>(
      com_create_instance(CLSID_PortableDeviceManager, IPortableDeviceManager::iid()));
  clientInfo = deviceManager ? static_cast<IPortableDeviceValues*>(
                                   com_create_instance(CLSID_PortableDeviceValues, IPortableDeviceValues::iid()))
                             : nullptr;
  if (!deviceManager || !clientInfo) {
    mtp_manager_destroy(&mtpManager);
    wpd_release(clientInfo);
    wpd_release(deviceManager);
    return false;
  }
  // The client information is passed to every Open in probeDevice. A value that cannot be set is
  // logged and does not make initialisation fail.
  if (clientInfo->SetStringValue(WPD_CLIENT_NAME, u"Tethra") != S_OK)
    log_text(LOG_LEVEL_WARNING, LOG_CAT_CAMERA, "Failed to set client info: WPD_CLIENT_NAME");
  struct number_t {
    const PROPERTYKEY* key;
    ULONG value;
    const char* failure;
  } numbers[] = {
      {&WPD_CLIENT_MAJOR_VERSION, 3, "Failed to set client info: WPD_CLIENT_MAJOR_VERSION"},
      {&WPD_CLIENT_MINOR_VERSION, 0, "Failed to set client info: WPD_CLIENT_MINOR_VERSION"},
      {&WPD_CLIENT_REVISION, 0, "Failed to set client info: WPD_CLIENT_REVISION"},
      {&WPD_CLIENT_SECURITY_QUALITY_OF_SERVICE, SECURITY_IMPERSONATION,
       "Failed to set client info: WPD_CLIENT_SECURITY_QUALITY_OF_SERVICE"},
  };
  for (const number_t& n : numbers)
    if (clientInfo->SetUnsignedIntegerValue(*n.key, n.value) != S_OK) log_text(LOG_LEVEL_WARNING, LOG_CAT_CAMERA, n.failure);
  return true;
}

void WPDDriver::release() {
  if (!deviceManager) return;
  mtp_manager_destroy(&mtpManager);
  wpd_release(clientInfo);
  wpd_release(deviceManager);
}

// Detection is only requested here, through a flag, and does not run inside the poll. Arrival and
// removal can both be set in one poll: then both messages go out but the shared flag still asks
// for one detection. The poll runs even without a processor, in which case its events are dropped.
void WPDDriver::update() {
  if (!deviceManager) return;
  uint32_t events = mtp_manager_poll(&mtpManager);
  if (!processor) return;
  if (events & MTP_DEVICE_ARRIVED) {
    processor->broadcastStatus("New camera detected...");
    processor->detectRequested = true;
  }
  if (events & MTP_DEVICE_REMOVED) {
    processor->broadcastStatus("WARNING: Camera disconnected...");
    processor->detectRequested = true;
  }
}

bool WPDDriver::isNativeDevice(strview_t, strview_t) { return false; }

// Besides answering, this marks the matching camera as still present, and reconnectDropped depends
// on that mark. The driver test must come before the cast, because the processor's list may hold
// cameras of other drivers that are not WPDDevice objects.
bool WPDDriver::isDetected(const char16_t* id) {
  if (!processor || !id) return false;
  for (uint64_t i = 0; i < processor->cameras.count; ++i) {
    CameraDevice* camera = processor->cameras.data[i];
    if (camera->driver != this) continue;
    const WPDDevice* wpd = static_cast<const WPDDevice*>(camera);
    // A camera whose id could not be read matches no device.
    if (!wpd->pnpDeviceId || !wide_equal(wpd->pnpDeviceId, id)) continue;
    camera->isValid = true;
    return true;
  }
  return false;
}

// Has to run after the probes, since isDetected sets the isValid tested here. Cameras without it
// keep their reconnectWanted for a later detection.
void WPDDriver::reconnectDropped() {
  if (!processor) return;
  for (uint64_t i = 0; i < processor->cameras.count; ++i) {
    CameraDevice* camera = processor->cameras.data[i];
    if (camera->driver != this || !camera->isValid) continue;
    auto* wpd = static_cast<WPDDevice*>(camera);
    if (!wpd->reconnectWanted) continue;
    // Cleared before the attempt, so one request leads to at most one connection attempt from
    // here. A camera that is connected already just loses the request.
    wpd->reconnectWanted = false;
    if (!wpd->isConnected) wpd->connectNoReply();
  }
}

// A non-null result is an opened device whose reference passes to the caller; on the other paths
// the device is released here or was never created. The position is used only in the debug log.
IPortableDevice* WPDDriver::probeDevice(const char16_t* id, int32_t position) {
  // The name queries leave a text untouched when they cannot read it, so without clearing, a
  // device could be judged and listed under the name of the one probed before it.
  string_clear(&make);
  string_clear(&model);
  string_clear(&deviceName);
  const char* status = "Not connected";
  IPortableDevice* kept = nullptr;
  if (id) {
    wpd_device_names(deviceManager, id, &make, &model, &deviceName);
    // Asked before opening, so a device that another driver serves is left alone when the device
    // manager's names already tell. The known-camera test also comes before Open, which keeps a
    // camera in use from being opened a second time.
    if (wpd_has_native_driver(processor, make, model)) {
      status = "Ingored (has native driver support)";
    } else if (isDetected(id)) {
      status = "Already detected";
    } else {
      // The free-threaded class is tried first, and the plain one only if that cannot be created.
      // If neither can be, or if Open fails, the status stays "Not connected".
      auto* device = static_cast<IPortableDevice*>(com_create_instance(CLSID_PortableDeviceFTM, IPortableDevice::iid()));
      if (!device) device = static_cast<IPortableDevice*>(com_create_instance(CLSID_PortableDevice, IPortableDevice::iid()));
      if (device) {
        if (com_failed(device->Open(id, clientInfo), "Failed to open WPD device")) {
          wpd_release(device);
        } else {
          // The opened camera names itself (DeviceInfo); the device manager
          // may have had only the USB strings, one for a maker's whole range.
          wpd_opened_device_names(device, &make, &model, &deviceName);
          // Asked again because the opened device may have replaced the names, and a driver that
          // did not recognise the earlier ones may claim these.
          if (wpd_has_native_driver(processor, make, model)) {
            wpd_release(device);
            status = "Ingored (has native driver support)";
          } else if (wpd_is_camera(device, make, model)) {
            status = "Newly detected";
            kept = device;
          } else {
            wpd_release(device);
            status = "Ingored (not camera device)";
          }
        }
      }
    }
  }
  if (log_enabled(LOG_LEVEL_DEBUG, LOG_CAT_CAMERA) && log_begin(LOG_LEVEL_DEBUG, LOG_CAT_CAMERA)) {
    string_t shown;
    string_init(&shown);
    string_assign_wstring(&shown, id);
    // The id and the three names come from the device: escaped, so none
    // can add a line.
    log_format("WPD device: %d\n", position);
    log_format("ID:         %s\n", id ? camera_escaped_t(shown).text() : "NULL");
    log_format("Make:       %s\n", camera_escaped_t(make).text());
    log_format("Model:      %s\n", camera_escaped_t(model).text());
    log_format("Name:       %s\n", camera_escaped_t(deviceName).text());
    log_format("Status:     %s", status);
    log_end();
    string_free(&shown);
  }
  // Added whatever the log level, because detect writes the listing at info level. Each entry
  // starts with a line break, so it follows the "Found" line directly. The escaped texts are
  // temporaries that live until the end of this statement, long enough for the formatting.
  string_append_format(&listing, "\n%s, %s, %s, %s", camera_escaped_t(make).text(), camera_escaped_t(model).text(),
                       camera_escaped_t(deviceName).text(), status);
  return kept;
}

void WPDDriver::detect() {
  if (!deviceManager) return;
  string_clear(&listing);
  if (com_failed(deviceManager->RefreshDeviceList(), "WPD device refresh failed")) return;
  DWORD count = 0;
  if (com_failed(deviceManager->GetDevices(nullptr, &count), "WPD device detection failed")) return;
  log_print(LOG_LEVEL_INFO, LOG_CAT_CAMERA, "Number of PTP devices: %d", (int)count);
  if (count == 0) return;
  // Widened to 64 bits before multiplying, so a large count cannot overflow a 32-bit product.
  uint64_t bytes = (uint64_t)count * sizeof(LPWSTR);
  auto* ids = static_cast<LPWSTR*>(heap_alloc(bytes, alignof(LPWSTR), VEKT_HEAP_TAG));
  if (!ids) {
    log_text(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "Failed to allocate memory for device list");
    return;
  }
  // Entries the second GetDevices call does not fill stay null, and CoTaskMemFree accepts null, so
  // the cleanup loop can run over the full count.
  std::memset(ids, 0, bytes);
  DWORD listed = count;
  if (!com_failed(deviceManager->GetDevices(ids, &listed), "WPD device listing failed")) {
    if (listed != count)
      log_print(LOG_LEVEL_WARNING, LOG_CAT_CAMERA, "Number of PTP devices: %d", (int)listed);
    // The list can change between the two calls. With 3 counted and 2 listed, 2 are probed; with 3
    // counted and 4 listed, only the 3 that fit the array are.
    DWORD used = listed < count ? listed : count;
    vector_t<IPortableDevice*> found;
    detail::vector_init(&found, 32, false);
    for (DWORD i = 0; i < used; ++i) {
      IPortableDevice* device = probeDevice(ids[i], (int32_t)i);
      // The vector has logged a failed growth; that device waits for the next detection.
      if (device && !detail::vector_push(&found, device)) device->Release();
    }
    if (log_enabled(LOG_LEVEL_INFO, LOG_CAT_CAMERA) && log_begin(LOG_LEVEL_INFO, LOG_CAT_CAMERA)) {
      log_format("Found %u new PTP cameras", (unsigned)found.count);
      log_write(listing.text);
      log_end();
    }
    reconnectDropped();
    for (uint64_t i = 0; i < found.count; ++i) {
      // From here the camera object is responsible for the opened device. If the object cannot be
      // allocated, the reference from probeDevice must be released directly.
      WPDDevice* camera = new (std::nothrow) WPDDevice(this, found.data[i], &mtpManager);
      if (!camera) {
        found.data[i]->Release();
        continue;
      }
      if (camera->isValid && processor)
        processor->addCamera(camera);
      else
        delete camera;  // unregisters and closes the device
    }
    vector_free(&found);
  }
  // The id strings were allocated by COM and the array by this program's heap, so each needs its
  // own way of freeing.
  for (DWORD i = 0; i < count; ++i) CoTaskMemFree(ids[i]);
  heap_free(ids, VEKT_HEAP_TAG);
}

void wpd_device_names(IPortableDeviceManager* manager, const char16_t* id, string_t* make, string_t* model,
                      string_t* name) {
  using query_t = HRESULT (IPortableDeviceManager::*)(LPCWSTR, WCHAR*, DWORD*);
  struct name_t {
    query_t query;
    string_t* out;
  } names[] = {
      {&IPortableDeviceManager::GetDeviceManufacturer, make},
      {&IPortableDeviceManager::GetDeviceDescription, model},
      {&IPortableDeviceManager::GetDeviceFriendlyName, name},
  };
  if (!manager || !id) return;
  WCHAR* buffer = nullptr;
  DWORD size = 0;
  // Each name takes two calls, one for the length and one for the text. The length counts the
  // terminator, so 1 means an empty name and is skipped.
  for (const name_t& n : names) {
    DWORD length = 0;
    if ((manager->*n.query)(id, nullptr, &length) != S_OK || length <= 1) continue;
    // One buffer serves all three names and only grows. A first length of 6 allocates 7 units; a
    // following length of 4 reuses them, while 7 makes it grow to 8. The extra zeroed unit leaves
    // a terminator after a text of the reported length.
    if (length >= size) {
      uint64_t bytes = ((uint64_t)length + 1) * sizeof(WCHAR);
      auto* grown = static_cast<WCHAR*>(heap_alloc(bytes, alignof(WCHAR), VEKT_HEAP_TAG));
      if (!grown) continue;  // heap_alloc has logged it
      heap_free(buffer, VEKT_HEAP_TAG);
      buffer = grown;
      size = length + 1;
    }
    std::memset(buffer, 0, (uint64_t)size * sizeof(WCHAR));
    DWORD filled = size;
    if ((manager->*n.query)(id, buffer, &filled) == S_OK) {
      string_assign_wstring(n.out, buffer);
      string_drop_replacements(n.out);
    }
  }
  heap_free(buffer, VEKT_HEAP_TAG);
}

bool wpd_has_native_driver(CameraProcessor* processor, strview_t make, strview_t model) {
  if (!processor) return false;
  string_t upperMake, upperModel;
  string_init(&upperMake);
  string_init(&upperModel);
  upper_ascii(&upperMake, make);
  upper_ascii(&upperModel, model);
  bool native = false;
  // Asks the drivers in order and stops at the first claim. WPDDriver itself may be in the list,
  // which is harmless because it always answers no.
  for (uint64_t i = 0; i < processor->drivers.count && !native; ++i)
    native = processor->drivers.data[i]->isNativeDevice(upperMake, upperModel);
  string_free(&upperMake);
  string_free(&upperModel);
  return native;
}

void wpd_opened_device_names(IPortableDevice* device, string_t* make, string_t* model, string_t* name) {
  wpddevicevalues_t v;
  if (!device || !v.read(device)) return;
  struct field_t {
    const PROPERTYKEY* key;
    string_t* out;
  } fields[] = {{&WPD_DEVICE_MANUFACTURER, make}, {&WPD_DEVICE_MODEL, model}, {&WPD_DEVICE_FRIENDLY_NAME, name}};
  // Converted here first, so a text that turns out empty does not wipe the name the device manager
  // gave.
  string_t named;
  string_init(&named);
  for (const field_t& f : fields) {
    LPWSTR text = nullptr;
    if (v.values->GetStringValue(*f.key, &text) == S_OK && text) {
      string_assign_wstring(&named, text);
      string_drop_replacements(&named);
      if (named.length) string_assign(f.out, named);
    }
    CoTaskMemFree(text);
  }
  string_free(&named);
}

namespace {

// Capture through the vendor's own operations: Canon's remote release,
// Nikon's captures into SDRAM or the media. The vendor by its maker's name
// or, where the device id holds it, its USB vendor id.
bool captures_by_vendor(IPortableDevice* device, strview_t make) {
  int32_t vendor = mtp_vendor_from_manufacturer(make);
  LPWSTR id = nullptr;
  // The USB id is consulted only when the maker's name is not recognised. The id stays null if it
  // is not asked for, and freeing null does nothing.
  if (vendor == MTP_VENDOR_OTHER && device->GetPnPDeviceID(&id) == S_OK) vendor = mtp_vendor_from_usb_id(mtp_usb_id_of_path(id));
  CoTaskMemFree(id);
  if (vendor == MTP_VENDOR_OTHER) return false;
  auto* values = static_cast<IPortableDeviceValues*>(com_create_instance(CLSID_PortableDeviceValues, IPortableDeviceValues::iid()));
  if (!values) return false;
  IPortableDeviceValues* results = nullptr;
  IPortableDevicePropVariantCollection* codes = nullptr;
  // The steps run in order and stop at the first failure. Whatever was obtained by then is still
  // released at the end, so there is no early return past this point.
  bool ok = values->SetGuidValue(WPD_PROPERTY_COMMON_COMMAND_CATEGORY, WPD_CATEGORY_MTP_EXT_VENDOR_OPERATIONS) == S_OK &&
            values->SetUnsignedIntegerValue(WPD_PROPERTY_COMMON_COMMAND_ID, WPD_COMMAND_MTP_EXT_GET_SUPPORTED_VENDOR_OPCODES.pid) == S_OK &&
            !com_failed(device->SendCommand(0, values, &results), "Failed to query vendor operations") && results &&
            results->GetIPortableDevicePropVariantCollectionValue(WPD_PROPERTY_MTP_EXT_VENDOR_OPERATION_CODES, &codes) == S_OK;
  bool captures = false;
  DWORD count = 0;
  if (ok && codes && codes->GetCount(&count) == S_OK) {
    for (DWORD i = 0; i < count && !captures; ++i) {
      PROPVARIANT code;
      if (codes->GetAt(i, &code) != S_OK) continue;
      // The type is checked before the union is read; an entry of another type becomes 0, which
      // matches no code below.
      uint32_t c = code.vt == VT_UI4 || code.vt == VT_UINT ? code.ulVal : 0;
      // The codes count only for their own vendor: 0x9128 ends the search for MTP_VENDOR_CANON,
      // while 0x9207 does not. The result is taken before the variant is cleared.
      captures = vendor == MTP_VENDOR_CANON ? (c == 0x910F || c == 0x9128) : (c == 0x90C0 || c == 0x9207);
      PropVariantClear(&code);
    }
  }
  wpd_release(codes);
  wpd_release(results);
  wpd_release(values);
  return captures;
}

}  // namespace

// A device whose capabilities or categories cannot be read is refused at once, even if its names
// would match. After that the tests run from cheap to costly on the capture side: the vendor
// command is sent only if no still-capture category was found, and the case-sensitive name test
// comes last.
bool wpd_is_camera(IPortableDevice* device, strview_t make, strview_t model) {
  IPortableDeviceCapabilities* capabilities = nullptr;
  if (com_failed(device->Capabilities(&capabilities), "WPD device capabilites query failed")) return false;
  IPortableDevicePropVariantCollection* categories = nullptr;
  bool ok = !com_failed(capabilities->GetFunctionalCategories(&categories), "WPD device categories query failed");
  wpd_release(capabilities);
  if (!ok) return false;
  if (log_enabled(LOG_LEVEL_DEBUG, LOG_CAT_CAMERA) && log_begin(LOG_LEVEL_DEBUG, LOG_CAT_CAMERA)) {
    log_write("WPD device categories:");
    wpd_dump_collection(categories, 0);
    log_end();
  }
  DWORD count = 0;
  bool still = false;
  if (!com_failed(categories->GetCount(&count), "Failed to query number of categories")) {
    for (DWORD i = 0; i < count && !still; ++i) {
      PROPVARIANT value;
      if (com_failed(categories->GetAt(i, &value), "Failed to get category")) continue;
      // The type must be checked before puuid is read, because other types use the same storage
      // for something else. The comparison also has to precede PropVariantClear, which frees the
      // GUID.
      still = value.vt == VT_CLSID && value.puuid && *value.puuid == WPD_FUNCTIONAL_CATEGORY_STILL_IMAGE_CAPTURE;
      PropVariantClear(&value);
    }
  } else {
    wpd_release(categories);
    return false;
  }
  wpd_release(categories);
  // Real EOS bodies list no InitiateCapture: they capture through Canon's own operations.
  return still || captures_by_vendor(device, make) || (contains(make, "Canon") && contains(model, "EOS"));
}

}  // namespace vekt
