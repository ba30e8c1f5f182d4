// Which USB devices count as PTP cameras, on descriptors as cameras and
// other devices give them; and the device ids made from their identity.

#include "platform/wpd/usbhost.h"
#include "wpd_fixture.h"

namespace {

// A test row's shorthand for one interface setting. The case tables fill it by position, so the
// field order is part of every row: {1, 0, 6, 1, 1, {...}} is interface 1, alternate 0, class 6,
// subclass 1, protocol 1.
struct Interface {
  uint8_t number, alt, cls, sub, proto;
  std::vector<libusb_endpoint_descriptor> endpoints;
};

// Bit 7 of the address gives the direction, as USB defines it: 0x82 is endpoint 2 towards the
// host, 0x02 is endpoint 2 towards the device. Fields not set here stay zero.
libusb_endpoint_descriptor ep(uint8_t address, uint8_t type, uint16_t size) {
  libusb_endpoint_descriptor e{};
  e.bLength = 7;
  e.bDescriptorType = LIBUSB_DT_ENDPOINT;
  e.bEndpointAddress = address;
  e.bmAttributes = type;
  e.wMaxPacketSize = size;
  return e;
}

// A configuration descriptor in libusb's parsed form, one alternate setting per interface.
struct Config {
  // The libusb structs below hold raw pointers into these vectors, so the descriptor is valid only
  // while its Config lives. A copied Config would still point into the vectors of the one it was
  // copied from.
  std::vector<libusb_interface_descriptor> settings;
  std::vector<libusb_interface> interfaces;
  std::vector<Interface> source;
  libusb_config_descriptor config{};
  explicit Config(std::vector<Interface> in) : source(std::move(in)) {
    // Both vectors get their full size before the loop takes addresses of their elements; growing
    // them inside it could move the elements and leave dangling pointers.
    settings.resize(source.size());
    interfaces.resize(source.size());
    for (size_t i = 0; i < source.size(); ++i) {
      libusb_interface_descriptor& d = settings[i];
      d = libusb_interface_descriptor{};
      d.bInterfaceNumber = source[i].number;
      d.bAlternateSetting = source[i].alt;
      d.bInterfaceClass = source[i].cls;
      d.bInterfaceSubClass = source[i].sub;
      d.bInterfaceProtocol = source[i].proto;
      d.bNumEndpoints = (uint8_t)source[i].endpoints.size();
      // Points into source, which is why the constructor keeps the rows as a member.
      d.endpoint = source[i].endpoints.data();
      interfaces[i].altsetting = &settings[i];
      interfaces[i].num_altsetting = 1;
    }
    config.bNumInterfaces = (uint8_t)interfaces.size();
    config.interface = interfaces.data();
  }
};

const auto bulk = LIBUSB_TRANSFER_TYPE_BULK;
const auto intr = LIBUSB_TRANSFER_TYPE_INTERRUPT;

TEST(UsbMatch, StillImageInterfacesWithTheirThreeEndpointsAreCameras) {
  struct Case {
    const char* name;
    std::vector<Interface> interfaces;
    bool camera;
    // Expected values for a match; rows with camera false fill them with zeros that are not
    // compared.
    uint8_t number, out, in, interrupt;
    // The size of the bulk endpoints, not the interrupt one: 64 in the full speed row, whose
    // interrupt endpoint has 8.
    uint16_t packet;
  } cases[] = {
      {"camera, high speed", {{0, 0, 6, 1, 1, {ep(0x01, bulk, 512), ep(0x82, bulk, 512), ep(0x83, intr, 8)}}}, true, 0, 0x01, 0x82, 0x83, 512},
      {"camera, full speed, endpoints in another order",
       {{0, 0, 6, 1, 1, {ep(0x83, intr, 8), ep(0x81, bulk, 64), ep(0x02, bulk, 64)}}}, true, 0, 0x02, 0x81, 0x83, 64},
      {"phone: storage first, still image second",
       {{0, 0, 8, 6, 0x50, {ep(0x01, bulk, 512), ep(0x81, bulk, 512)}},
        {1, 0, 6, 1, 1, {ep(0x02, bulk, 512), ep(0x84, bulk, 512), ep(0x85, intr, 28)}}},
       true, 1, 0x02, 0x84, 0x85, 512},
      {"mass storage only", {{0, 0, 8, 6, 0x50, {ep(0x01, bulk, 512), ep(0x81, bulk, 512)}}}, false, 0, 0, 0, 0, 0},
      {"still image without its interrupt pipe", {{0, 0, 6, 1, 1, {ep(0x01, bulk, 512), ep(0x82, bulk, 512)}}}, false, 0, 0, 0, 0, 0},
      {"image class of another protocol", {{0, 0, 6, 1, 2, {ep(0x01, bulk, 512), ep(0x82, bulk, 512), ep(0x83, intr, 8)}}}, false, 0, 0, 0, 0, 0},
      {"vendor class", {{0, 0, 0xFF, 0xFF, 0xFF, {ep(0x01, bulk, 512), ep(0x82, bulk, 512), ep(0x83, intr, 8)}}}, false, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    Config config(c.interfaces);
    wpd::still_image_t si;
    // An ASSERT, because the fields of si mean nothing to compare once the match result itself is
    // wrong.
    ASSERT_EQ(c.camera, wpd::usb_match_still_image(&config.config, &si)) << c.name;
    if (!c.camera) continue;
    EXPECT_EQ(c.number, si.interface_number) << c.name;
    EXPECT_EQ(c.out, si.bulk_out) << c.name;
    EXPECT_EQ(c.in, si.bulk_in) << c.name;
    EXPECT_EQ(c.interrupt, si.interrupt_in) << c.name;
    EXPECT_EQ(c.packet, si.packet_size) << c.name;
  }
  // A null configuration is no camera, and the call must return false with a null result pointer
  // too.
  EXPECT_FALSE(wpd::usb_match_still_image(nullptr, nullptr));
}

// With a serial, the id leaves out bus and port; without one, bus 1 and port "2" give "1&2" in its
// place. In the last row '#', the backslash and the control byte 0x01 each turn into '_', so '#'
// remains a separator only.
TEST(UsbMatch, DeviceIdsFollowTheUsbInterfacePathForm) {
  struct Case {
    uint16_t vid, pid;
    std::string serial, port;
    uint32_t bus;
    std::string id;
  } cases[] = {
      {0x04A9, 0x3218, "0123456789", "1.4", 3, "usb#vid_04A9&pid_3218#0123456789#{6ac27878-a6fa-4155-ba85-f98f491d4f33}"},
      {0x04B0, 0x0428, "", "2", 1, "usb#vid_04B0&pid_0428#1&2#{6ac27878-a6fa-4155-ba85-f98f491d4f33}"},
      {0x1209, 0x0001, "A#B\\C\x01", "1", 1, "usb#vid_1209&pid_0001#A_B_C_#{6ac27878-a6fa-4155-ba85-f98f491d4f33}"},
  };
  for (const Case& c : cases) {
    wpd::usb_identity_t id;
    id.vendor_id = c.vid;
    id.product_id = c.pid;
    id.serial = c.serial;
    id.port_path = c.port;
    id.bus = c.bus;
    EXPECT_EQ(c.id, wpd::device_id_for(id));
  }
}

}  // namespace
