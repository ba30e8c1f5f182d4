#pragma once
// One USB still-image device on a umockdev test bed: its sysfs entry with
// recorded descriptors, its /dev node, and a usbdevfs ioctl handler whose
// URBs the given pipe answers (control requests for descriptors and the
// class requests included). The handler runs on a thread of its own.

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/wpd/bulkpipe.h"

struct _UMockdevTestbed;

namespace usbmock {

struct device_t {
  uint16_t vendor_id = 0x1209, product_id = 0x0001;
  std::string manufacturer, product, serial;
  uint16_t packet_size = 512;
  uint8_t bulk_out = 0x01, bulk_in = 0x82, interrupt_in = 0x83;  // endpoint addresses
  bool still_image = true;  // false: a device without the still-image interface
  int busy_claims = 0;      // claims refused with EBUSY first, as when another program holds it
  // A recorded device's descriptors, given as they are; empty: made from the fields above.
  std::vector<uint8_t> recorded_descriptors;
};

class bus_t {
 public:
  bus_t();
  ~bus_t();
  // Adds the device as bus 1 device 2 (one at a time); its URBs go to the pipe.
  bool add(const device_t& device, wpd::pipe_ptr pipe);
  // Adds a recorded device (a umockdev-record file) instead, whose node
  // `devnode` ("/dev/bus/usb/001/011") the pipe answers; `device` gives the
  // string descriptors its control requests ask for.
  bool add_recorded(const std::string& umockdev_file, const std::string& syspath, const std::string& devnode,
                    const device_t& device, wpd::pipe_ptr pipe);
  // Unplugs it: URBs fail with ENODEV, the device leaves sysfs with a remove event.
  void unplug();
  int submitted() const { return submitted_.load(); }
  struct state_t;

 private:
  bool attach(const std::string& devnode);

  _UMockdevTestbed* testbed_;
  std::string syspath_;
  std::unique_ptr<state_t> state_;
  std::thread thread_;
  std::atomic<int> submitted_{0};
};

// A device that presents itself as the identity says (ids, strings, packet size).
device_t device_of(const wpd::usb_identity_t& identity);

// The recorded descriptors of such a device (device, configuration,
// interface, three endpoints), as sysfs gives them.
std::vector<uint8_t> descriptors(const device_t& device);

}  // namespace usbmock
