/*
 * Finds USB still-image cameras through libusb and hands each to the rest of the program as a bulk
 * pipe. usb_start lists the bus once itself and then leaves a thread to list it again, on hotplug
 * events or on a timer; scan compares each listing with the attached map, attaching what is new
 * and detaching what has gone. A pipe carries no transfers until its open() has claimed the
 * camera's interface, and close() gives it back. A camera that may not be opened is logged with
 * advice on the udev rule, chosen by where that rule's file is found.
 */
#include "platform/wpd/usbhost.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "platform/wpd/wpdinternal.h"
#include "vekt/core/file.h"
#include "vekt/core/log.h"

namespace wpd {

namespace {

// Where the build put the rule: its place below an install's prefix, and
// its file in the source tree for a program run from its build tree.
constexpr const char* k_udev_rule_name = "70-tethra-ptp.rules";
// The destination is relative: usb_udev_rule_advice joins prefix, destination and rule name with
// slashes. The source is a whole file path and is used as it stands.
constexpr const char* k_udev_rule_destination = WPD_UDEV_RULE_DESTINATION;
constexpr const char* k_udev_rule_source = WPD_UDEV_RULE_SOURCE;

// Tells only that the file exists, not that udev has loaded it, which is why the advice still ends
// with replugging or a reload.
bool rule_present(const std::string& path) { return vekt::file_exists(vekt::strview_make(path.c_str())); }

// The folder above the program's: the prefix of an install's bin/.
std::string parent_folder(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  // "/usr/bin/" has lost its trailing slash by now and gives "/usr". "/bin" gives an empty string,
  // which still joins correctly to "/" plus the destination. A name without a slash gives an empty
  // string too.
  size_t slash = folder.rfind('/');
  if (slash == std::string::npos) return std::string();
  return folder.substr(0, slash);
}

// Used only without hotplug; run() counts it in sleeps of 250 ms, so a listing comes every eighth
// round.
constexpr int k_scan_interval_ms = 2000;

// Takes libusb status codes only. A positive byte count would fall into the default and read as an
// error, so callers with control transfers test the sign of r first.
int pipe_result_of(int r) {
  switch (r) {
    case LIBUSB_SUCCESS: return PIPE_OK;
    case LIBUSB_ERROR_TIMEOUT: return PIPE_TIMEOUT;
    case LIBUSB_ERROR_PIPE: return PIPE_STALL;
    case LIBUSB_ERROR_NO_DEVICE: return PIPE_GONE;
    default: return PIPE_ERROR;
  }
}

// Joins the port numbers from the root down, so port 2 of a hub on port 1 gives "1.2". An error
// count is negative, skips the loop and leaves the path empty, which describe() shows as "?".
std::string port_path_of(libusb_device* d) {
  uint8_t ports[8];
  int n = libusb_get_port_numbers(d, ports, sizeof ports);
  std::string path;
  for (int i = 0; i < n; ++i) path += (i ? "." : "") + std::to_string(ports[i]);
  return path;
}

std::string describe(const usb_identity_t& id) {
  char text[200];
  std::snprintf(text, sizeof text, "%s (USB %04x:%04x, bus %u port %s)",
                id.product.empty() ? "camera" : id.product.c_str(), id.vendor_id, id.product_id, id.bus,
                id.port_path.empty() ? "?" : id.port_path.c_str());
  return text;
}

// Without a known program folder, places.program_folder is not set here and the advice goes by the
// other places for the rule.
void log_permission(const usb_identity_t& id) {
  vekt::string_t folder;
  vekt::string_init(&folder);
  vekt::dir_get_executable(&folder);
  udev_places_t places;
  if (folder.text) places.program_folder = folder.text;
  std::string advice = usb_udev_rule_advice(places);
  vekt::string_free(&folder);
  vekt::log_print(vekt::LOG_LEVEL_ERROR, vekt::LOG_CAT_CAMERA, "No permission to open the camera %s: %s",
                  describe(id).c_str(), advice.c_str());
}

// One camera's interface as a pipe. It holds its own reference on the libusb device, so it
// outlives the device list that scan() frees. A null handle_ means closed, and transfers then
// answer PIPE_ERROR.
class usb_pipe_t : public bulk_pipe_t {
 public:
  usb_pipe_t(libusb_device* device, const still_image_t& si, const usb_identity_t& id)
      : device_(libusb_ref_device(device)), si_(si), id_(id) {}
  ~usb_pipe_t() override {
    close();
    libusb_unref_device(device_);
  }

  // Answers with HRESULT codes, unlike the transfers, which answer with PIPE_ codes. Opening an
  // open pipe succeeds and changes nothing.
  int32_t open() override {
    std::lock_guard<std::mutex> g(lock_);
    if (handle_) return S_OK;
    int r = libusb_open(device_, &handle_);
    if (r == LIBUSB_ERROR_ACCESS) {
      log_permission(id_);
      return E_ACCESSDENIED;
    }
    if (r == LIBUSB_ERROR_NO_DEVICE) return HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED);
    if (r != LIBUSB_SUCCESS) {
      vekt::log_print(vekt::LOG_LEVEL_ERROR, vekt::LOG_CAT_CAMERA, "Cannot open the camera %s: %s", describe(id_).c_str(),
                      libusb_strerror((libusb_error)r));
      return HRESULT_FROM_WIN32(ERROR_GEN_FAILURE);
    }
    // A kernel driver bound to the interface (usbfs users, a PTP module) is
    // detached for as long as we hold it.
    if (libusb_set_auto_detach_kernel_driver(handle_, 1) != LIBUSB_SUCCESS &&
        libusb_kernel_driver_active(handle_, si_.interface_number) == 1)
      libusb_detach_kernel_driver(handle_, si_.interface_number);
    r = libusb_claim_interface(handle_, si_.interface_number);
    // The alternate setting can be chosen only on a claimed interface. Setting 0 is the default
    // and needs no request. A failure here shares the error path of the claim.
    if (r == LIBUSB_SUCCESS && si_.alt_setting) r = libusb_set_interface_alt_setting(handle_, si_.interface_number, si_.alt_setting);
    if (r != LIBUSB_SUCCESS) {
      if (r == LIBUSB_ERROR_BUSY)
        vekt::log_print(vekt::LOG_LEVEL_ERROR, vekt::LOG_CAT_CAMERA,
                        "The camera %s is in use by another program (a desktop photo importer such as the "
                        "gvfs gphoto2 monitor, Shotwell or digiKam): close it, or stop it from taking cameras, and try again",
                        describe(id_).c_str());
      else if (r == LIBUSB_ERROR_ACCESS)
        log_permission(id_);
      else
        vekt::log_print(vekt::LOG_LEVEL_ERROR, vekt::LOG_CAT_CAMERA, "Cannot claim the camera %s: %s", describe(id_).c_str(),
                        libusb_strerror((libusb_error)r));
      // Clearing handle_ after closing lets a later open() start afresh instead of taking the dead
      // handle for an open pipe.
      libusb_close(handle_);
      handle_ = nullptr;
      return r == LIBUSB_ERROR_BUSY ? HRESULT_FROM_WIN32(ERROR_BUSY)
             : r == LIBUSB_ERROR_ACCESS ? E_ACCESSDENIED
             : r == LIBUSB_ERROR_NO_DEVICE ? HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED)
                                           : HRESULT_FROM_WIN32(ERROR_GEN_FAILURE);
    }
    return S_OK;
  }

  void close() override {
    std::lock_guard<std::mutex> g(lock_);
    if (!handle_) return;
    libusb_release_interface(handle_, si_.interface_number);
    libusb_close(handle_);
    handle_ = nullptr;
  }

  int write(const uint8_t* data, size_t size, size_t* done, uint32_t timeout_ms) override {
    // libusb takes a non-const buffer for both directions but only reads it for an OUT endpoint,
    // hence the cast.
    return bulk(si_.bulk_out, const_cast<uint8_t*>(data), size, done, timeout_ms);
  }
  int read(uint8_t* data, size_t size, size_t* done, uint32_t timeout_ms) override {
    return bulk(si_.bulk_in, data, size, done, timeout_ms);
  }
  int read_interrupt(uint8_t* data, size_t size, size_t* done, uint32_t timeout_ms) override {
    *done = 0;
    if (!handle_) return PIPE_ERROR;
    int got = 0;
    // A timeout of 0 means no limit to libusb. The count is passed on whatever the result, so the
    // caller sees bytes that came before a failure.
    int r = libusb_interrupt_transfer(handle_, si_.interrupt_in, data, (int)size, &got, timeout_ms);
    *done = got > 0 ? (size_t)got : 0;
    return pipe_result_of(r);
  }
  int clear_halt(int endpoint) override {
    if (!handle_) return PIPE_ERROR;
    // Any value other than the two bulk ones selects the interrupt endpoint.
    uint8_t ep = endpoint == PIPE_BULK_OUT ? si_.bulk_out : endpoint == PIPE_BULK_IN ? si_.bulk_in : si_.interrupt_in;
    return pipe_result_of(libusb_clear_halt(handle_, ep));
  }
  int cancel(uint32_t transaction_id, uint32_t timeout_ms) override {
    if (!handle_) return PIPE_ERROR;
    // Both values go low byte first: 0x4001, then the transaction. Transaction 0x01020304 is sent
    // as 01 40 04 03 02 01.
    uint8_t request[6] = {0x01, 0x40, (uint8_t)transaction_id, (uint8_t)(transaction_id >> 8),
                          (uint8_t)(transaction_id >> 16), (uint8_t)(transaction_id >> 24)};
    int r = libusb_control_transfer(handle_, LIBUSB_REQUEST_TYPE_CLASS | LIBUSB_RECIPIENT_INTERFACE | LIBUSB_ENDPOINT_OUT,
                                    0x64, 0, si_.interface_number, request, sizeof request, timeout_ms);
    // A control transfer returns the bytes moved, here 6 on success, which pipe_result_of would
    // take for an error.
    return r >= 0 ? PIPE_OK : pipe_result_of(r);
  }
  int device_status(uint16_t* code, uint32_t timeout_ms) override {
    *code = 0;
    if (!handle_) return PIPE_ERROR;
    uint8_t status[32] = {0};
    int r = libusb_control_transfer(handle_, LIBUSB_REQUEST_TYPE_CLASS | LIBUSB_RECIPIENT_INTERFACE | LIBUSB_ENDPOINT_IN,
                                    0x67, 0, si_.interface_number, status, sizeof status, timeout_ms);
    if (r < 0) return pipe_result_of(r);
    // The code is in bytes 2 and 3, low byte first: 01 20 gives 0x2001. A reply shorter than four
    // bytes leaves the code 0 with PIPE_OK.
    if (r >= 4) *code = (uint16_t)(status[2] | status[3] << 8);
    return PIPE_OK;
  }

 private:
  // Moves one data phase in one direction, given by the endpoint's address. The timeout applies to
  // each piece, not to the whole, and *done counts the bytes moved even when a later piece fails.
  int bulk(uint8_t endpoint, uint8_t* data, size_t size, size_t* done, uint32_t timeout_ms) {
    *done = 0;
    if (!handle_) return PIPE_ERROR;
    // libusb takes an int length: large data phases go in pieces of whole packets.
    const size_t most = (size_t)1 << 30;
    size_t moved = 0;
    // The test stands at the end so that a size of 0 still makes one transfer, an empty packet on
    // a write. A size of 2.5 GiB goes as 1, 1 and 0.5 GiB.
    do {
      size_t part = size - moved < most ? size - moved : most;
      int got = 0;
      int r = libusb_bulk_transfer(handle_, endpoint, data + moved, (int)part, &got, timeout_ms);
      moved += got > 0 ? (size_t)got : 0;
      *done = moved;
      if (r != LIBUSB_SUCCESS) return pipe_result_of(r);
      if ((size_t)got < part) break;  // a short packet ends a read
    } while (moved < size);
    return PIPE_OK;
  }

  libusb_device* device_;
  still_image_t si_;
  usb_identity_t id_;
  std::mutex lock_;
  libusb_device_handle* handle_ = nullptr;
};

// State of the one USB host. The lock serialises starting, stopping and enabling; the maps are not
// under it in the thread, but start touches them before the thread exists and stop after it has
// ended.
struct usb_state_t {
  std::mutex lock;
  bool enabled = true;
  bool started = false;
  libusb_context* context = nullptr;
  std::thread thread;
  std::atomic<bool> stop{false};
  // Set by the hotplug callback or the timer, and taken by run(), which then lists the bus.
  std::atomic<bool> rescan{true};
  bool hotplug = false;
  libusb_hotplug_callback_handle callback = 0;
  std::map<std::string, uint32_t> attached;  // "bus-ports" to bus handle
  std::map<std::string, bool> refused;       // devices whose strings could not be read, told once
};

// Never deleted, so it is still there when usb_stop runs at process exit.
usb_state_t& usb() {
  static usb_state_t* s = new usb_state_t;
  return *s;
}

// Index 0 is how a USB descriptor says it has no such string, so it is not asked for; a failed
// read also gives an empty string.
std::string string_descriptor(libusb_device_handle* h, uint8_t index) {
  if (!h || !index) return std::string();
  unsigned char text[256];
  int n = libusb_get_string_descriptor_ascii(h, index, text, sizeof text);
  return n > 0 ? std::string((const char*)text, (size_t)n) : std::string();
}

void scan() {
  usb_state_t& s = usb();
  libusb_device** list = nullptr;
  ssize_t n = libusb_get_device_list(s.context, &list);
  // A failed listing leaves the attached cameras alone; going on with an empty list would detach
  // them all.
  if (n < 0) return;
  std::map<std::string, bool> present;
  for (ssize_t i = 0; i < n; ++i) {
    libusb_device* d = list[i];
    libusb_device_descriptor dd;
    if (libusb_get_device_descriptor(d, &dd) != LIBUSB_SUCCESS) continue;
    libusb_config_descriptor* config = nullptr;
    // A device that has not been configured has no active configuration, so its first one is
    // examined instead.
    if (libusb_get_active_config_descriptor(d, &config) != LIBUSB_SUCCESS &&
        libusb_get_config_descriptor(d, 0, &config) != LIBUSB_SUCCESS)
      continue;
    still_image_t si;
    bool camera = usb_match_still_image(config, &si);
    libusb_free_config_descriptor(config);
    if (!camera) continue;
    usb_identity_t id;
    id.vendor_id = dd.idVendor;
    id.product_id = dd.idProduct;
    id.bus = libusb_get_bus_number(d);
    id.port_path = port_path_of(d);
    id.packet_size = si.packet_size;
    std::string key = std::to_string(id.bus) + "-" + id.port_path;
    // Marked before the attached check, so that a camera already known is skipped without being
    // opened again and yet survives the detach loop below.
    present[key] = true;
    if (s.attached.count(key)) continue;
    libusb_device_handle* h = nullptr;
    int r = libusb_open(d, &h);
    // Opened just to read the strings, then closed; the pipe opens its own handle later. A refused
    // camera is attached all the same, with a name made from its ids, so that its open() can
    // report the lack of permission.
    if (r == LIBUSB_SUCCESS) {
      id.manufacturer = string_descriptor(h, dd.iManufacturer);
      id.product = string_descriptor(h, dd.iProduct);
      id.serial = string_descriptor(h, dd.iSerialNumber);
      libusb_close(h);
    } else if (r == LIBUSB_ERROR_ACCESS && !s.refused[key]) {
      s.refused[key] = true;
      log_permission(id);
    }
    if (id.product.empty()) {
      char name[40];
      std::snprintf(name, sizeof name, "USB camera %04x:%04x", id.vendor_id, id.product_id);
      id.product = name;
    }
    uint32_t handle = attach_pipe(std::make_shared<usb_pipe_t>(d, si, id), id);
    // A handle of 0 means it was not attached: the key stays out of the map and the next listing
    // tries again.
    if (handle) {
      s.attached[key] = handle;
      vekt::log_print(vekt::LOG_LEVEL_INFO, vekt::LOG_CAT_CAMERA, "USB camera found: %s", describe(id).c_str());
    }
  }
  // The 1 drops the list's reference on each device; the pipes keep the ones they took.
  libusb_free_device_list(list, 1);
  for (auto it = s.attached.begin(); it != s.attached.end();) {
    if (present.count(it->first)) {
      ++it;
      continue;
    }
    detach_pipe(it->second);
    s.refused.erase(it->first);
    it = s.attached.erase(it);
  }
}

int hotplug_event(libusb_context*, libusb_device*, libusb_hotplug_event, void*) {
  // Opening devices inside the callback is not allowed: the thread rescans.
  usb().rescan = true;
  // 0 keeps the callback registered; 1 would make libusb remove it.
  return 0;
}

void run() {
  usb_state_t& s = usb();
  int waited = 0;
  while (!s.stop) {
    if (s.hotplug) {
      // The wait ends after 250 ms even without events, so a stop request is noticed soon.
      timeval tv{0, 250000};
      libusb_handle_events_timeout_completed(s.context, &tv, nullptr);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      waited += 250;
      if (waited >= k_scan_interval_ms) {
        waited = 0;
        s.rescan = true;
      }
    }
    // The flag is cleared before the listing, not after, so that a change arriving during scan()
    // sets it again and gets a listing of its own.
    if (s.rescan.exchange(false)) scan();
  }
}

}  // namespace

std::string usb_udev_rule_advice(const udev_places_t& places) {
  const std::string grants = "(it gives the user logged in at the seat access to still-image cameras)";
  const std::string apply =
      "unplug the camera and plug it in again, or run: sudo udevadm control --reload-rules && sudo udevadm trigger";
  const std::string& local_rules_folder = places.local_rules;
  const std::string prefix = parent_folder(places.program_folder);
  const std::string installed = prefix + "/" + k_udev_rule_destination + "/" + k_udev_rule_name;
  // An empty folder must be ruled out first: its empty prefix would make the path point below the
  // root, as if installed there.
  if (!places.program_folder.empty() && rule_present(installed)) {
    // A rule below the prefix helps only if udev looks there. With the program in /usr/bin, the
    // prefix /usr must be among read_prefixes; otherwise the advice is to copy the file.
    for (const std::string& read : places.read_prefixes)
      if (prefix == read)
        return "the udev rule " + installed + " installed with the program " + grants + " applies to a camera once udev " +
               "sees it again: " + apply;
    return "udev does not read the rule installed with the program at " + installed + ": copy it into " +
           local_rules_folder + "/ " + grants + ", then " + apply;
  }
  const std::string local = local_rules_folder + "/" + k_udev_rule_name;
  if (rule_present(local))
    return "the udev rule " + local + " " + grants + " applies to a camera once udev sees it again: " + apply;
  // For a program run from its build tree: nothing is installed, but the source file can be named.
  // Failing that, the last advice gives the rule's bare name.
  if (rule_present(k_udev_rule_source))
    return "install the udev rule " + std::string(k_udev_rule_source) + " into " + local_rules_folder + "/ " + grants +
           ", then " + apply;
  return "install the program's udev rule " + std::string(k_udev_rule_name) + " into " + local_rules_folder + "/ " +
         grants + ", then " + apply;
}

// Picks the first alternate setting of the still-image class that has bulk endpoints both ways, an
// interrupt IN endpoint and a packet size. *out is written only on a match.
bool usb_match_still_image(const libusb_config_descriptor* config, still_image_t* out) {
  if (!config) return false;
  for (uint8_t i = 0; i < config->bNumInterfaces; ++i) {
    const libusb_interface& in = config->interface[i];
    for (int a = 0; a < in.num_altsetting; ++a) {
      const libusb_interface_descriptor& d = in.altsetting[a];
      if (d.bInterfaceClass != LIBUSB_CLASS_IMAGE || d.bInterfaceSubClass != 1 || d.bInterfaceProtocol != 1) continue;
      still_image_t si;
      si.interface_number = d.bInterfaceNumber;
      si.alt_setting = d.bAlternateSetting;
      for (uint8_t e = 0; e < d.bNumEndpoints; ++e) {
        const libusb_endpoint_descriptor& ep = d.endpoint[e];
        int type = ep.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK;
        bool in_dir = (ep.bEndpointAddress & LIBUSB_ENDPOINT_DIR_MASK) == LIBUSB_ENDPOINT_IN;
        // The first endpoint of each kind wins. 0 can stand for "none yet" because endpoint 0 is
        // the control endpoint and is never listed here.
        if (type == LIBUSB_TRANSFER_TYPE_BULK && !in_dir && !si.bulk_out) si.bulk_out = ep.bEndpointAddress;
        if (type == LIBUSB_TRANSFER_TYPE_BULK && in_dir && !si.bulk_in) {
          si.bulk_in = ep.bEndpointAddress;
          // The low 11 bits are the packet size; the bits above carry other information. 0x0200
          // gives 512.
          si.packet_size = ep.wMaxPacketSize & 0x7FF;
        }
        if (type == LIBUSB_TRANSFER_TYPE_INTERRUPT && in_dir && !si.interrupt_in) si.interrupt_in = ep.bEndpointAddress;
      }
      if (si.bulk_out && si.bulk_in && si.interrupt_in && si.packet_size) {
        *out = si;
        return true;
      }
    }
  }
  return false;
}

// Read only by usb_start, so switching off does not stop a host already running.
void usb_set_enabled(bool on) {
  std::lock_guard<std::mutex> g(usb().lock);
  usb().enabled = on;
}

void usb_start() {
  usb_state_t& s = usb();
  std::lock_guard<std::mutex> g(s.lock);
  if (s.started || !s.enabled) return;
  // Set before libusb_init, so that after a failure further calls return at once instead of trying
  // and logging again.
  s.started = true;
  if (libusb_init(&s.context) != LIBUSB_SUCCESS) {
    vekt::log_print(vekt::LOG_LEVEL_WARNING, vekt::LOG_CAT_CAMERA, "USB cameras are not available: libusb did not start");
    s.context = nullptr;
    return;
  }
  if (libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG)) {
    int r = libusb_hotplug_register_callback(
        s.context, (libusb_hotplug_event)(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
        (libusb_hotplug_flag)0, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
        hotplug_event, nullptr, &s.callback);
    // If registration fails, hotplug stays off and run() falls back to its timer.
    s.hotplug = r == LIBUSB_SUCCESS;
  }
  scan();  // the first listing sees the cameras already there
  // The flag starts out true; without this the thread would repeat the listing just made.
  s.rescan = false;
  s.thread = std::thread(run);
  std::atexit(usb_stop);
}

// Does nothing unless started, so a call by hand and the one at exit can both happen.
void usb_stop() {
  usb_state_t& s = usb();
  std::lock_guard<std::mutex> g(s.lock);
  if (!s.started) return;
  s.stop = true;
  if (s.hotplug) libusb_hotplug_deregister_callback(s.context, s.callback);  // wakes the event wait
  // The thread never takes this lock, so joining while holding it cannot deadlock. It must end
  // before the maps are emptied, since scan() uses them without the lock.
  if (s.thread.joinable()) s.thread.join();
  // Its cameras leave the bus with it.
  for (const auto& a : s.attached) detach_pipe(a.second);
  s.attached.clear();
  s.refused.clear();
  s.started = false;
  // Left true, it would end the thread of a later start at once.
  s.stop = false;
}

}  // namespace wpd
