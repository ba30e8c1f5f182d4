#pragma once
// The libusb back end: PTP cameras on this machine's USB ports. A device
// counts as a camera when one of its interfaces is of class 6 (still
// image), subclass 1, protocol 1 with a bulk-out, a bulk-in and an
// interrupt-in endpoint. Arrival and removal come from libusb's hotplug
// events, or from a scan every two seconds where they are missing.

#include <libusb-1.0/libusb.h>

#include <cstdint>
#include <string>
#include <vector>

namespace wpd {

struct still_image_t {
  uint8_t interface_number = 0;
  uint8_t alt_setting = 0;
  uint8_t bulk_out = 0;  // endpoint addresses
  uint8_t bulk_in = 0;
  uint8_t interrupt_in = 0;
  uint16_t packet_size = 0;  // bulk-in wMaxPacketSize
};

// The first still-image interface of a configuration; false when it has none.
bool usb_match_still_image(const libusb_config_descriptor* config, still_image_t* out);

// Started by the first listing of devices; stopped at exit (or by a test),
// which takes its cameras off the bus.
void usb_start();
void usb_stop();

// The back end is on unless a test turns it off before the first listing
// of devices.
void usb_set_enabled(bool on);

// Where udev rules are looked for when a camera cannot be opened.
struct udev_places_t {
  std::string program_folder;                   // the running program's folder: an install's <prefix>/bin
  std::string local_rules = "/etc/udev/rules.d";  // where an administrator adds rules
  std::vector<std::string> read_prefixes = {"/usr", "/usr/local", ""};  // whose lib/udev/rules.d udev reads
};

// What the permission error says to do: the udev rule that grants the user
// at the seat access to still-image interfaces, where this program's
// install put it, else in the local rules, else the source tree's copy to
// install there; and how udev applies it to a camera already plugged in.
std::string usb_udev_rule_advice(const udev_places_t& places);

}  // namespace wpd
