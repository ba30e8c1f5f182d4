#pragma once
// A real camera's recorded USB traffic played back as the camera: the
// umockdev-record files of a device (its sysfs record and its usbdevfs
// ioctl log), read into the host's sessions, and a bulk pipe that answers
// one of them. The pipe holds the host to the recording: each bulk-out
// transfer must be the next recorded one, byte for byte, or the replay
// stops with both byte strings in its mismatch text; bulk-in reads get the
// recorded answers by USB's rules (a read ends at the end of a transfer),
// whatever their sizes.

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/wpd/bulkpipe.h"

namespace usbreplay {

using bytes_t = std::vector<uint8_t>;

// One host container sent on bulk-out and what the device sent back on
// bulk-in before the next one: transfers, each ending at a short or
// zero-length packet.
struct exchange_t {
  size_t line = 0;  // where the recording has it
  bytes_t out;
  std::vector<bytes_t> in;
};

// The device as its sysfs record shows it.
struct recorded_device_t {
  std::string syspath;  // "/sys/devices/..."
  std::string devnode;  // "/dev/bus/usb/001/011"
  uint16_t vendor_id = 0, product_id = 0;
  std::string manufacturer, product, serial;
  bytes_t descriptors;
  uint8_t bulk_out = 0, bulk_in = 0, interrupt_in = 0;  // of its still-image interface
  uint16_t packet_size = 0;
};

// The first USB device of a umockdev-record file.
bool read_device(const std::string& path, recorded_device_t* out, std::string* error);

// The exchanges of an ioctl log: its bulk-out URBs in the recording's order,
// each with the first line of bulk-in answers the log gives under it.
bool read_exchanges(const std::string& path, uint32_t packet_size, std::vector<exchange_t>* out, std::string* error);

// The recording cut into the host's sessions, each from its OpenSession to
// its CloseSession.
std::vector<std::vector<exchange_t>> sessions_of(const std::vector<exchange_t>& exchanges);

// Hexadecimal, four bytes a group.
std::string hex_of(const bytes_t& bytes);

class replay_pipe_t : public wpd::bulk_pipe_t {
 public:
  replay_pipe_t(std::vector<exchange_t> session, uint32_t packet_size);
  int write(const uint8_t* data, size_t size, size_t* done, uint32_t timeout_ms) override;
  int read(uint8_t* data, size_t size, size_t* done, uint32_t timeout_ms) override;
  int read_interrupt(uint8_t* data, size_t size, size_t* done, uint32_t timeout_ms) override;
  int clear_halt(int endpoint) override;
  int cancel(uint32_t transaction_id, uint32_t timeout_ms) override;
  int device_status(uint16_t* code, uint32_t timeout_ms) override;

  // Empty while the host has sent only what the recording holds.
  std::string mismatch() const;
  // Exchanges the host has gone through, of all.
  size_t played() const;
  size_t total() const { return session_.size(); }

 private:
  void refuse(const std::string& text);

  mutable std::mutex lock_;
  std::vector<exchange_t> session_;
  uint32_t packet_;
  size_t next_ = 0;              // the exchange whose bulk-out comes next
  std::deque<bytes_t> answer_;   // bulk-in transfers not read yet
  size_t answer_at_ = 0;         // bytes of the first already read
  std::string mismatch_;
};

}  // namespace usbreplay
