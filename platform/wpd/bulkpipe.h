#pragma once
// The seam under the PTP-over-USB framing: the three pipes of a still-image
// interface and its two class requests. libusb sits behind it for real
// cameras, a simulated camera for tests and TETHRA_SIMULATED_PTP, and any
// responder a test writes; the framing code above is the same for all.
//
// Reads behave as USB bulk reads do: one read returns up to the asked bytes
// and ends early at a short packet, so it may return part of a container,
// or the end of one and the start of the next when a container that fills
// whole packets is not followed by a zero-length packet; a zero-length
// packet reads as 0 bytes with PIPE_OK. Every call has a time-out.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace wpd {

enum pipe_result_t : int {
  PIPE_OK = 0,
  PIPE_TIMEOUT = 1,  // nothing (more) came in time; `done` says what did
  PIPE_STALL = 2,    // the endpoint is halted until clear_halt
  PIPE_GONE = 3,     // the device was unplugged
  PIPE_ERROR = 4,    // any other failure of the transfer
};
const char* pipe_result_name(int result);

enum pipe_endpoint_t : int {
  PIPE_BULK_OUT = 0,
  PIPE_BULK_IN = 1,
  PIPE_INTERRUPT = 2,
};

// How a device presents itself on the bus, as its descriptors say.
struct usb_identity_t {
  uint16_t vendor_id = 0;
  uint16_t product_id = 0;
  std::string manufacturer;  // string descriptors; empty when unreadable
  std::string product;
  std::string serial;
  uint32_t packet_size = 512;  // bulk endpoints' wMaxPacketSize
  uint32_t bus = 1;            // the host controller's bus number
  std::string port_path;       // "1.4": the ports from the root hub
  bool simulated = false;      // controllers of simulated devices are named "sim<bus>"
};

class bulk_pipe_t {
 public:
  virtual ~bulk_pipe_t() = default;
  // Makes the pipes usable before a session (opens the device and claims
  // its interface); an HRESULT, 0 on success. Pipes that need nothing keep these.
  virtual int32_t open() { return 0; }
  virtual void close() {}
  virtual int write(const uint8_t* data, size_t size, size_t* done, uint32_t timeout_ms) = 0;
  virtual int read(uint8_t* data, size_t size, size_t* done, uint32_t timeout_ms) = 0;
  // One event container (or a part of it) from the interrupt pipe.
  virtual int read_interrupt(uint8_t* data, size_t size, size_t* done, uint32_t timeout_ms) = 0;
  virtual int clear_halt(int endpoint) = 0;
  // Class requests of the still-image interface: Cancel (with the
  // transaction it abandons) and Get Device Status (its response code).
  virtual int cancel(uint32_t transaction_id, uint32_t timeout_ms) = 0;
  virtual int device_status(uint16_t* code, uint32_t timeout_ms) = 0;
};

using pipe_ptr = std::shared_ptr<bulk_pipe_t>;

// Puts a device on the bus of the portable-device manager: it is listed at
// the next RefreshDeviceList, and open locators hear of its arrival. The
// device id follows from the identity (see device_id_for). Returns a handle
// for detach_pipe, 0 when the identity's id is already attached.
uint32_t attach_pipe(pipe_ptr pipe, const usb_identity_t& identity);
// Takes it off again (an unplug): open devices on it report removal.
bool detach_pipe(uint32_t handle);

// "usb#vid_04A9&pid_3218#SERIAL#{6ac27878-...}": the serial, or, for a
// device without one, "<bus>&<port path>", made safe for the id ('#', '\'
// and control characters become '_').
std::string device_id_for(const usb_identity_t& identity);

}  // namespace wpd
