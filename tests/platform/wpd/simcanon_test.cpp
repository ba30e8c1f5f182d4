// The Canon personality of the simulated PTP camera, spoken to through the
// pass-through commands as a Canon body would be: its operation answers,
// the GetEvent stream after event mode, a value asked for arriving in a
// later reply, and the refusals the extension's failure filter expects.

#include <cstring>
#include <string>
#include <vector>

#include "platform/wpd/wpd_sim_canon.h"
#include "vekt/camera/wpd/wpdtransport.h"
#include "wpd_fixture.h"

using namespace wpd_test;

namespace {

// The (size, type) headers of a record stream, as "type:size" words.
std::string record_types(const vekt::mtpbuffer_t& b) {
  std::string out;
  uint64_t p = 0;
  while (p + 8 <= b.length) {
    uint32_t size = 0, type = 0;
    std::memcpy(&size, b.data + p, 4);
    std::memcpy(&type, b.data + p + 4, 4);
    char word[32];
    std::snprintf(word, sizeof word, "%s%X:%u", out.empty() ? "" : " ", type, size);
    out += word;
    if (size < 8) break;
    p += size;
  }
  return out;
}

TEST_F(WpdTest, SimulatedCanonBodyAnswersItsVendorOperations) {
  wpd_sim_camera_desc_t desc;
  desc.manufacturer = "Canon Inc.";
  desc.model = "Canon EOS 80D";
  desc.personality = WPD_SIM_CANON;
  ASSERT_EQ(1, wpd_sim_camera_add(&desc));
  Ref<IPortableDevice> d(open_camera(1));
  ASSERT_TRUE(d);
  vekt::wpdtransport_t t;
  t.device = d.p;
  vekt::mtpbuffer_t b;
  const uint32_t on = 1, battery_select = 0xD112, unknown = 0xD1FF, frame = 0x100000;

  // Before event mode only the end record; after it every list and value.
  ASSERT_EQ(0x2001u, vekt::wpd_mtp_command_read(1, 0x9116, nullptr, 0, &b, &t));
  EXPECT_EQ("0:8", record_types(b));
  ASSERT_EQ(0x2001u, vekt::wpd_mtp_command(1, 0x9115, &on, 1, &t));
  ASSERT_EQ(0x2001u, vekt::wpd_mtp_command_read(1, 0x9116, nullptr, 0, &b, &t));
  std::string all = record_types(b);
  EXPECT_NE(std::string::npos, all.find("C18A:32 "));  // a list of three values
  EXPECT_NE(std::string::npos, all.find("C189:16 "));
  EXPECT_EQ(all.size() - 3, all.rfind("0:8"));

  // A value asked for comes in the next reply.
  ASSERT_EQ(0x2001u, vekt::wpd_mtp_command(1, 0x9127, &battery_select, 1, &t));
  ASSERT_EQ(0x2001u, vekt::wpd_mtp_command_read(1, 0x9116, nullptr, 0, &b, &t));
  EXPECT_EQ("C189:16 0:8", record_types(b));

  // The refusals: an unknown property, viewfinder data while liveview is off,
  // a release out of order.
  EXPECT_EQ(0x2002u, vekt::wpd_mtp_command(1, 0x9127, &unknown, 1, &t));
  EXPECT_EQ(0xA102u, vekt::wpd_mtp_command_read(1, 0x9153, &frame, 1, &b, &t));
  const uint32_t full[] = {2, 1};
  EXPECT_EQ(0x2019u, vekt::wpd_mtp_command(1, 0x9128, full, 2, &t));
  EXPECT_EQ(0, wpd_sim_canon_shutter(1));

  // A property write is decoded and reported back.
  vekt::mtpbuffer_t w;
  uint64_t p = 0;
  for (uint32_t x : {12u, 0xD1B0u, 2u}) vekt::mtpbuffer_write_u32(&w, &p, x);
  ASSERT_EQ(0x2001u, vekt::wpd_mtp_command_write(1, 0x9110, nullptr, 0, &w, &t));
  uint32_t value = 0;
  ASSERT_TRUE(wpd_sim_canon_property(1, 0xD1B0, &value));
  EXPECT_EQ(2u, value);
  ASSERT_EQ(0x2001u, vekt::wpd_mtp_command_read(1, 0x9153, &frame, 1, &b, &t));
  EXPECT_EQ(0u, record_types(b).find("1:"));
  vekt::mtpbuffer_free(&w);
  vekt::mtpbuffer_free(&b);

  // Without a session, every Canon operation is refused as such.
  ASSERT_EQ(0x2001u, vekt::wpd_mtp_command(0, 0x1003, nullptr, 0, &t));
  EXPECT_EQ(0x2003u, vekt::wpd_mtp_command(1, 0x9114, &on, 1, &t));
}

}  // namespace
