/*
 * Puts a simulated USB device on a umockdev test bed and answers its usbdevfs ioctls from a pipe
 * object. bus_t::add or add_recorded stores the device and pipe, puts the device in the test bed
 * and calls attach, which starts a thread running a GLib loop. From then on on_ioctl runs there: a
 * submitted URB joins the queue in state_t, advance hands it to the pipe or to control, finish
 * writes the result back to the client, and a reap removes it. Descriptor bytes for sysfs and for
 * control requests come from the same descriptors() function, so the two views agree.
 */
#include "usbmock.h"

#include <sys/ioctl.h>
#include <linux/usbdevice_fs.h>

#include <algorithm>
#include <umockdev.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>

namespace usbmock {

namespace {

// Builds a string descriptor: total length, type 3, then two bytes per character, so "ab" gives 6,
// 3, 'a', 0, 'b', 0. Each input byte becomes one UTF-16 unit, which is right for ASCII but not for
// multi-byte UTF-8. The length is a single byte, so a string may have at most 126 characters.
std::vector<uint8_t> utf16_descriptor(const std::string& s) {
  std::vector<uint8_t> d = {(uint8_t)(2 + 2 * s.size()), 3};
  for (char c : s) d.push_back((uint8_t)c), d.push_back(0);
  return d;
}

}  // namespace

// Fields the identity does not set here, such as the endpoint addresses and the still-image flag,
// keep the defaults of device_t.
device_t device_of(const wpd::usb_identity_t& identity) {
  device_t d;
  d.vendor_id = identity.vendor_id;
  d.product_id = identity.product_id;
  d.manufacturer = identity.manufacturer;
  d.product = identity.product;
  d.serial = identity.serial;
  d.packet_size = (uint16_t)identity.packet_size;
  return d;
}

std::vector<uint8_t> descriptors(const device_t& dev) {
  if (!dev.recorded_descriptors.empty()) return dev.recorded_descriptors;
  // The 18-byte device descriptor, with 16-bit values low byte first: vendor 0x1209 is stored as
  // 09 12. The 1, 2, 3 near the end are the string indexes for manufacturer, product and serial,
  // and control() must answer those same indexes.
  std::vector<uint8_t> d = {18, 1, 0x00, 0x02, 0, 0, 0, 64, (uint8_t)dev.vendor_id, (uint8_t)(dev.vendor_id >> 8),
                            (uint8_t)dev.product_id, (uint8_t)(dev.product_id >> 8), 0x00, 0x01, 1, 2, 3, 1};
  uint8_t cls = dev.still_image ? 6 : 8;  // mass storage for the other kind
  uint8_t sub = dev.still_image ? 1 : 6, proto = dev.still_image ? 1 : 0x50;
  // The total length 39 is 9 for the configuration, 9 for the interface and 3 times 7 for the
  // endpoints. Change it along with any descriptor added or removed here, or a parser will stop at
  // the wrong place.
  std::vector<uint8_t> config = {9, 2, 39, 0, 1, 1, 0, 0xC0, 1, 9, 4, 0, 0, 3, cls, sub, proto, 0,
                                 7, 5, dev.bulk_out, 2, (uint8_t)dev.packet_size, (uint8_t)(dev.packet_size >> 8), 0,
                                 7, 5, dev.bulk_in, 2, (uint8_t)dev.packet_size, (uint8_t)(dev.packet_size >> 8), 0,
                                 7, 5, dev.interrupt_in, 3, 0x40, 0x00, 8};
  d.insert(d.end(), config.begin(), config.end());
  return d;
}

// A queued transfer. The queue owns one reference to each non-null data block, dropped when the
// URB is reaped or when the bus is destroyed.
struct urb_t {
  UMockdevIoctlData* urb;
  UMockdevIoctlData* buffer;  // null for a zero-length transfer
  bool done = false;
};

// Shared between the thread that owns the bus and the handler thread. The flag gone is atomic
// because unplug() sets it while the handler may be reading it, and submitted points at the
// counter inside bus_t.
struct bus_t::state_t {
  device_t device;
  wpd::pipe_ptr pipe;
  std::atomic<bool> gone{false};
  std::deque<urb_t> urbs;  // submitted, oldest first (handler thread only)
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  std::atomic<int>* submitted = nullptr;
};

namespace {

usbdevfs_urb* urb_of(const urb_t& u) { return reinterpret_cast<usbdevfs_urb*>(u.urb->data); }
uint8_t* data_of(const urb_t& u) { return u.buffer ? u.buffer->data : nullptr; }

// Completes a URB in the client's memory but leaves it queued for a reap to collect. The data
// block goes back before the URB, and only when bytes were moved; the URB block carries the status
// and length the client will read.
void finish(urb_t& u, int status, int actual) {
  usbdevfs_urb* urb = urb_of(u);
  urb->status = status;
  urb->actual_length = actual;
  if (u.buffer && actual > 0) umockdev_ioctl_data_update(u.buffer, 0, u.buffer->data, u.buffer->data_len);
  umockdev_ioctl_data_update(u.urb, 0, u.urb->data, u.urb->data_len);
  u.done = true;
}

// Turns a pipe result into the negative errno a URB status carries. A timeout has no case of its
// own and becomes -EPROTO; advance() catches timeouts of reads before they get here, but a write
// that times out does end this way.
int status_of(int pipe_result) {
  switch (pipe_result) {
    case wpd::PIPE_OK: return 0;
    case wpd::PIPE_STALL: return -EPIPE;
    case wpd::PIPE_GONE: return -ENODEV;
    default: return -EPROTO;
  }
}

// Answers a control request: descriptors, and the two class requests.
void control(bus_t::state_t* s, urb_t& u) {
  uint8_t* b = data_of(u);
  usbdevfs_urb* urb = urb_of(u);
  // The buffer of a control URB starts with the 8-byte setup packet, so anything shorter cannot be
  // decoded and is stalled.
  if (!b || urb->buffer_length < 8) return finish(u, -EPIPE, 0);
  uint8_t type = b[0], request = b[1];
  // Setup fields are little-endian. For a string request with index 2, b[2] is 2 and b[3] is 3, so
  // value is 0x0302: the high byte picks the descriptor type and the low byte the index.
  uint16_t value = (uint16_t)(b[2] | b[3] << 8), length = (uint16_t)(b[6] | b[7] << 8);
  std::vector<uint8_t> answer;
  if (type == 0x80 && request == 6 && (value >> 8) == 3) {
    uint8_t index = (uint8_t)value;
    answer = index == 0 ? std::vector<uint8_t>{4, 3, 0x09, 0x04}
             : index == 1 ? utf16_descriptor(s->device.manufacturer)
             : index == 2 ? utf16_descriptor(s->device.product)
                          : utf16_descriptor(s->device.serial);
  } else if (type == 0x80 && request == 6 && (value >> 8) == 1) {
    std::vector<uint8_t> d = descriptors(s->device);
    // Only the leading device descriptor is sent, so recorded descriptors must hold at least 18
    // bytes.
    answer.assign(d.begin(), d.begin() + 18);
  } else if (type == 0x21 && request == 0x64 && length >= 6) {
    // The data stage begins at b[8] with a two-byte code, so the transaction id is the four bytes
    // from b[10], low byte first. That is why the request needs a length of at least 6.
    uint32_t tid = (uint32_t)(b[10] | b[11] << 8 | b[12] << 16 | (uint32_t)b[13] << 24);
    return finish(u, status_of(s->pipe->cancel(tid, 100)), 6);
  } else if (type == 0xA1 && request == 0x67) {
    uint16_t code = 0;
    int r = s->pipe->device_status(&code, 100);
    // The answer starts with its own length, 4, then the code: 0x2001 is sent as 04 00 01 20.
    answer = {4, 0, (uint8_t)code, (uint8_t)(code >> 8)};
    if (r != wpd::PIPE_OK) return finish(u, status_of(r), 0);
  } else if (type == 0x02 && request == 1) {  // CLEAR_FEATURE(ENDPOINT_HALT)
    return finish(u, 0, 0);
  } else {
    return finish(u, -EPIPE, 0);
  }
  // The answer is cut to what the host asked for and to the room behind the setup packet. A device
  // descriptor requested with length 8 yields 8 of its 18 bytes, and the actual length reported is
  // 8, without the setup bytes.
  size_t n = std::min(std::min(answer.size(), (size_t)length), (size_t)urb->buffer_length - 8);
  std::memcpy(b + 8, answer.data(), n);
  finish(u, 0, (int)n);
}

// Moves the URB if the camera can: bulk and interrupt reads that find
// nothing stay pending until the next reap or their discard.
void advance(bus_t::state_t* s, urb_t& u) {
  if (u.done) return;
  usbdevfs_urb* urb = urb_of(u);
  // Checked before the pipe is touched, so after unplug() each unfinished URB ends with -ENODEV on
  // its next advance.
  if (s->gone) return finish(u, -ENODEV, 0);
  size_t done = 0;
  if (urb->type == USBDEVFS_URB_TYPE_CONTROL) return control(s, u);
  if (urb->endpoint == s->device.bulk_out) {
    // Writes complete within the submit itself, so the pipe sees them in submission order and they
    // never stay pending.
    int r = s->pipe->write(data_of(u), (size_t)urb->buffer_length, &done, 100);
    return finish(u, status_of(r), (int)done);
  }
  // Reads poll with a timeout of 0 because this runs on the one handler thread: waiting here would
  // hold up the other ioctls, including the write or discard the client may send next.
  int r = urb->endpoint == s->device.bulk_in ? s->pipe->read(data_of(u), (size_t)urb->buffer_length, &done, 0)
                                     : s->pipe->read_interrupt(data_of(u), (size_t)urb->buffer_length, &done, 0);
  if (r == wpd::PIPE_TIMEOUT) return;
  finish(u, status_of(r), (int)done);
}

// Completes every request exactly once and returns TRUE to mark it handled, with result -1 and an
// errno for failures.
gboolean on_ioctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer user) {
  auto* s = static_cast<bus_t::state_t*>(user);
  gulong request = umockdev_ioctl_client_get_request(client);
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
  GError* error = nullptr;
  switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
      UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(uint32_t), &error);
      uint32_t caps = USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_ZERO_PACKET;
      if (d) umockdev_ioctl_data_update(d, 0, reinterpret_cast<guint8*>(&caps), sizeof caps);
      umockdev_ioctl_client_complete(client, 0, 0);
      return TRUE;
    }
    case USBDEVFS_CLAIMINTERFACE:
    case USBDEVFS_DISCONNECT_CLAIM:
      // Counts down refusals: with busy_claims at 2, the first two claims fail with EBUSY and the
      // third succeeds.
      if (s->device.busy_claims > 0) {
        --s->device.busy_claims;
        umockdev_ioctl_client_complete(client, -1, EBUSY);
        return TRUE;
      }
      umockdev_ioctl_client_complete(client, s->gone ? -1 : 0, s->gone ? ENODEV : 0);
      return TRUE;
    case USBDEVFS_RELEASEINTERFACE:
    case USBDEVFS_SETINTERFACE:
    case USBDEVFS_RESET:
    case USBDEVFS_IOCTL:
      umockdev_ioctl_client_complete(client, s->gone ? -1 : 0, s->gone ? ENODEV : 0);
      return TRUE;
    case USBDEVFS_CLEAR_HALT: {
      UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(unsigned int), &error);
      unsigned int ep = d ? *reinterpret_cast<unsigned int*>(d->data) : 0;
      // An endpoint that is neither of the two bulk addresses is taken to be the interrupt one.
      int r = s->pipe->clear_halt(ep == s->device.bulk_in    ? wpd::PIPE_BULK_IN
                                  : ep == s->device.bulk_out ? wpd::PIPE_BULK_OUT
                                                             : wpd::PIPE_INTERRUPT);
      umockdev_ioctl_client_complete(client, r == wpd::PIPE_OK ? 0 : -1, r == wpd::PIPE_OK ? 0 : ENODEV);
      return TRUE;
    }
    case USBDEVFS_SUBMITURB: {
      if (s->gone) {
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return TRUE;
      }
      UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), &error);
      if (!d) {
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return TRUE;
      }
      usbdevfs_urb* urb = reinterpret_cast<usbdevfs_urb*>(d->data);
      urb_t u;
      // The blocks are needed after this ioctl has been answered, so the queue takes its own
      // references.
      u.urb = umockdev_ioctl_data_ref(d);
      u.buffer = urb->buffer_length > 0
                     ? umockdev_ioctl_data_resolve(d, offsetof(usbdevfs_urb, buffer), (gsize)urb->buffer_length, &error)
                     : nullptr;
      if (u.buffer) umockdev_ioctl_data_ref(u.buffer);
      s->urbs.push_back(u);
      s->submitted->fetch_add(1);
      // The submit succeeds even if the transfer fails at once; the client learns of that from the
      // URB status when it reaps.
      advance(s, s->urbs.back());
      umockdev_ioctl_client_complete(client, 0, 0);
      return TRUE;
    }
    // The argument is the URB's address in the client, which identifies it in the queue. A
    // discarded URB gets -ENOENT and must still be reaped, while one already finished or unknown
    // gives EINVAL.
    case USBDEVFS_DISCARDURB: {
      gulong address = *reinterpret_cast<gulong*>(arg->data);
      for (urb_t& u : s->urbs)
        if (u.urb->client_addr == address && !u.done) {
          finish(u, -ENOENT, 0);
          umockdev_ioctl_client_complete(client, 0, 0);
          return TRUE;
        }
      umockdev_ioctl_client_complete(client, -1, EINVAL);
      return TRUE;
    }
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY: {
      // Retries pending reads, oldest first, so that the earliest submitted read has first claim
      // on new data.
      for (urb_t& u : s->urbs) advance(s, u);
      for (size_t i = 0; i < s->urbs.size(); ++i) {
        if (!s->urbs[i].done) continue;
        // Copied out because erase destroys the queue element; its references are released only
        // after the client has been given the URB's address.
        urb_t u = s->urbs[i];
        s->urbs.erase(s->urbs.begin() + (long)i);
        UMockdevIoctlData* out = umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), &error);
        if (out) umockdev_ioctl_data_set_ptr(out, 0, u.urb);
        umockdev_ioctl_client_complete(client, 0, 0);
        if (u.buffer) umockdev_ioctl_data_unref(u.buffer);
        umockdev_ioctl_data_unref(u.urb);
        return TRUE;
      }
      // Reached only when no URB is finished. After an unplug the queued URBs are therefore handed
      // back first, and ENODEV comes once the queue is empty.
      umockdev_ioctl_client_complete(client, -1, s->gone ? ENODEV : EAGAIN);
      return TRUE;
    }
    default:
      umockdev_ioctl_client_complete(client, -1, ENOTTY);
      return TRUE;
  }
}

}  // namespace

bus_t::bus_t() : testbed_(umockdev_testbed_new()), state_(new state_t) { state_->submitted = &submitted_; }

// The loop is stopped and the thread joined before the queue is walked, since until then the
// handler thread may still be using it. The loop and context go last, as the thread runs on them.
bus_t::~bus_t() {
  if (state_->loop) g_main_loop_quit(state_->loop);
  if (thread_.joinable()) thread_.join();
  for (urb_t& u : state_->urbs) {
    if (u.buffer) umockdev_ioctl_data_unref(u.buffer);
    umockdev_ioctl_data_unref(u.urb);
  }
  if (state_->loop) g_main_loop_unref(state_->loop);
  if (state_->context) g_main_context_unref(state_->context);
  g_object_unref(testbed_);
}

// Call add or add_recorded once per bus: attach() assigns thread_, and assigning over a running
// std::thread ends the program.
bool bus_t::add(const device_t& device, wpd::pipe_ptr pipe) {
  state_->device = device;
  state_->pipe = std::move(pipe);
  std::string hex;
  char byte[3];
  for (uint8_t b : descriptors(device)) {
    std::snprintf(byte, sizeof byte, "%02X", b);
    hex += byte;
  }
  char vid[8], pid[8];
  std::snprintf(vid, sizeof vid, "%04x", device.vendor_id);
  std::snprintf(pid, sizeof pid, "%04x", device.product_id);
  std::string record = std::string("P: /devices/pci0000:00/0000:00:14.0/usb1/1-1\n") + "N: bus/usb/001/002\n" +
                       "E: DEVNAME=/dev/bus/usb/001/002\nE: DEVTYPE=usb_device\nE: SUBSYSTEM=usb\n" +
                       "E: BUSNUM=001\nE: DEVNUM=002\n" + "A: busnum=1\nA: devnum=2\nA: idVendor=" + vid +
                       "\nA: idProduct=" + pid + "\nA: speed=480\nA: bConfigurationValue=1\n" + "H: descriptors=" + hex + "\n";
  GError* error = nullptr;
  if (!umockdev_testbed_add_from_string(testbed_, record.c_str(), &error)) {
    std::fprintf(stderr, "umockdev: %s\n", error ? error->message : "?");
    return false;
  }
  // The record names the device without the /sys prefix, but unplug() needs the full path.
  syspath_ = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1";
  return attach("/dev/bus/usb/001/002");
}

bool bus_t::add_recorded(const std::string& umockdev_file, const std::string& syspath, const std::string& devnode,
                         const device_t& device, wpd::pipe_ptr pipe) {
  state_->device = device;
  state_->pipe = std::move(pipe);
  GError* error = nullptr;
  if (!umockdev_testbed_add_from_file(testbed_, umockdev_file.c_str(), &error)) {
    std::fprintf(stderr, "umockdev: %s\n", error ? error->message : "?");
    if (error) g_error_free(error);
    return false;
  }
  syspath_ = syspath;
  return attach(devnode);
}

// The ioctl handler of the device node, on a thread of its own.
bool bus_t::attach(const std::string& devnode) {
  state_->context = g_main_context_new();
  state_->loop = g_main_loop_new(state_->context, FALSE);
  std::atomic<int> attached{0};
  state_t* s = state_.get();
  _UMockdevTestbed* tb = testbed_;
  thread_ = std::thread([s, tb, devnode, &attached] {
    // Made the thread's default before the handler is attached, so that GLib sources created for
    // the default context are served by the loop below.
    g_main_context_push_thread_default(s->context);
    auto* handler = static_cast<UMockdevIoctlBase*>(g_object_new(UMOCKDEV_TYPE_IOCTL_BASE, nullptr));
    g_signal_connect(handler, "handle-ioctl", G_CALLBACK(on_ioctl), s);
    GError* e = nullptr;
    // 1 means attached, -1 failed. This store is the thread's last use of the caller's local
    // variable, which is gone once attach() returns. After a failure the loop still runs, until
    // the destructor quits it.
    attached = umockdev_testbed_attach_ioctl(tb, devnode.c_str(), handler, &e) ? 1 : -1;
    g_main_loop_run(s->loop);
    g_object_unref(handler);
    g_main_context_pop_thread_default(s->context);
  });
  while (attached == 0) std::this_thread::yield();
  return attached == 1;
}

void bus_t::unplug() {
  // Set before the remove event goes out, so a client that reacts to the event already finds its
  // ioctls failing.
  state_->gone = true;
  umockdev_testbed_uevent(testbed_, syspath_.c_str(), "remove");
  umockdev_testbed_remove_device(testbed_, syspath_.c_str());
}

}  // namespace usbmock
