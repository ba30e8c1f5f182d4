// PTP operations through the pass-through commands, to a simulated camera
// behind the portable-device stand-in: the byte counts of every data
// phase, and every mismatch the driver side can show.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/wpd/wpd_fixture.h"
#include "vekt/camera/mtp/mtpdeviceinfo.h"
#include "vekt/camera/wpd/wpdtransport.h"

namespace {

// Sends PTP operations through the transport's command, read and write calls to one simulated
// camera, and checks the response code, the bytes received, the driver commands sent and the log.
// SetUp plugs in the camera, opens it and stores a 3000-byte object whose handle get_object()
// reads into the shared buffer. Tests inject a fault, look at how the call ends, and mostly repeat
// the operation to show that the session survived. The transport t borrows the device and its id
// from open() and close(), so after an unplug the order is close, plug, open.
class WpdTransport : public wpd_test::WpdTest {
 protected:
  void SetUp() override {
    WpdTest::SetUp();
    ASSERT_EQ(1, wpd_sim_camera_add(nullptr));
    open();
    vekt::string_init(&serial);
    // The log lines the tests look for name the camera by this serial.
    vekt::string_assign_cstr(&serial, "SIM000001");
    t.serial = &serial;
    t.mismatch_reads = &mismatches;
    // Bytes run 3, 10, 17 and so on, repeating only after 256, so a piece that is lost or copied
    // to the wrong place shows up in the comparison.
    for (size_t i = 0; i < object.size(); ++i) object[i] = (uint8_t)(i * 7 + 3);
    handle = wpd_sim_camera_add_file(1, "A.JPG", 0x3801, object.data(), object.size());
    ASSERT_NE(0u, handle);
    // This also sets the command counts back to zero, so wpd_sim_commands() in a test counts only
    // what came after.
    wpd_sim_command_faults_clear();
  }
  void TearDown() override {
    close();
    vekt::mtpbuffer_free(&buffer);
    vekt::string_free(&serial);
    WpdTest::TearDown();
  }
  // Expects exactly one camera plugged in. A failed ASSERT leaves only this helper, not the test
  // that called it.
  void open() {
    IPortableDeviceManager* m = nullptr;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_PortableDeviceManager, nullptr, CLSCTX_INPROC_SERVER, IPortableDeviceManager::iid(), (void**)&m));
    LPWSTR id = nullptr;
    DWORD n = 1;
    ASSERT_EQ(S_OK, m->GetDevices(&id, &n));
    ASSERT_EQ(1u, n);
    m->Release();
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_PortableDevice, nullptr, CLSCTX_INPROC_SERVER, IPortableDevice::iid(), (void**)&device));
    ASSERT_EQ(S_OK, device->Open(id, nullptr));
    t.device = device;
    // The id string was allocated by GetDevices; t holds it from here until close() frees it.
    t.pnp_device_id = id;
  }
  // Can be called twice, since both pointers are cleared and CoTaskMemFree accepts null: TearDown
  // calls it again after tests that closed the device themselves. Only open() gives t a new
  // device, so call that before the next operation.
  void close() {
    if (device) device->Release();
    device = nullptr;
    CoTaskMemFree(const_cast<char16_t*>(t.pnp_device_id));
    t.pnp_device_id = nullptr;
  }
  // The optimal transfer size the driver announces for a data phase read:
  // a GetDeviceInfo begun and ended by hand.
  uint32_t optimal_transfer_size() {
    IPortableDeviceValues* v = nullptr;
    IPortableDeviceValues* r = nullptr;
    if (CoCreateInstance(CLSID_PortableDeviceValues, nullptr, CLSCTX_INPROC_SERVER, IPortableDeviceValues::iid(), (void**)&v) != S_OK)
      return 0;
    // Category and command id are overwritten in the same value set, so the parameters set
    // beforehand go along with the command.
    auto command = [&](const PROPERTYKEY& id) {
      v->SetGuidValue(WPD_PROPERTY_COMMON_COMMAND_CATEGORY, WPD_CATEGORY_MTP_EXT_VENDOR_OPERATIONS);
      v->SetUnsignedIntegerValue(WPD_PROPERTY_COMMON_COMMAND_ID, id.pid);
      return device->SendCommand(0, v, &r) == S_OK;
    };
    ULONG optimal = 0;
    LPWSTR context = nullptr;
    v->SetUnsignedIntegerValue(WPD_PROPERTY_MTP_EXT_OPERATION_CODE, 0x1001);
    if (command(WPD_COMMAND_MTP_EXT_EXECUTE_COMMAND_WITH_DATA_TO_READ)) {
      r->GetUnsignedIntegerValue(WPD_PROPERTY_MTP_EXT_OPTIMAL_TRANSFER_BUFFER_SIZE, &optimal);
      r->GetStringValue(WPD_PROPERTY_MTP_EXT_TRANSFER_CONTEXT, &context);
      r->Release();
      // The end command takes only the transfer context from the first step, so the operation code
      // is cleared away. Ending the transfer without reading any data closes the operation before
      // the test sends its own.
      v->Clear();
      v->SetStringValue(WPD_PROPERTY_MTP_EXT_TRANSFER_CONTEXT, context);
      if (command(WPD_COMMAND_MTP_EXT_END_DATA_TRANSFER)) r->Release();
    }
    CoTaskMemFree(context);
    v->Release();
    return optimal;
  }
  // Reads whichever object handle names at the time, so a test that stores another file only has
  // to replace handle.
  uint32_t get_object() { return vekt::wpd_mtp_command_read(0, 0x1009, &handle, 1, &buffer, &t); }
  // Called with buffer.length itself, it checks the content alone: that what arrived is an
  // unbroken start of the object.
  bool buffer_is_object_start(uint64_t n) {
    if (buffer.length != n) return false;
    for (uint64_t i = 0; i < n; ++i)
      if (buffer.data[i] != object[i]) return false;
    return true;
  }

  IPortableDevice* device = nullptr;
  vekt::wpdtransport_t t;
  vekt::string_t serial;
  // Raised once for a transfer given up after repeated mismatches, not for each short piece: a
  // single short read that is made good leaves it at 0.
  int32_t mismatches = 0;
  std::vector<uint8_t> object = std::vector<uint8_t>(3000);
  uint32_t handle = 0;
  vekt::mtpbuffer_t buffer;
};

TEST_F(WpdTransport, OperationsWithoutDataPhaseSendTheirParametersAndReturnTheResponse) {
  EXPECT_EQ(0x2001u, vekt::wpd_mtp_command(0, 0x100E, nullptr, 0, &t));  // no parameters: an empty collection
  uint32_t bad = 0x777;
  EXPECT_EQ(0x2009u, vekt::wpd_mtp_command(0, 0x100B, &bad, 1, &t));
  bool seen_capture = false;
  for (uint32_t i = 0; i < wpd_sim_trace_count(); ++i) {
    wpd_sim_op_t op;
    ASSERT_TRUE(wpd_sim_trace_at(i, &op));
    if (op.code == 0x100E) {
      seen_capture = true;
      EXPECT_EQ(0u, op.param_count);
    }
  }
  // Without this the test would pass even if the operation never reached the camera, as the loop
  // would have nothing to check.
  EXPECT_TRUE(seen_capture);
  EXPECT_EQ(t.pnp_device_id, vekt::wpd_device_path(&t));
  EXPECT_EQ(0x2002u, vekt::wpd_mtp_command(0, 0x1001, nullptr, 0, nullptr));
}

TEST_F(WpdTransport, ReadGivesTheWholeDataPhase) {
  ASSERT_EQ(0x2001u, vekt::wpd_mtp_command_read(0, 0x1001, nullptr, 0, &buffer, &t));
  vekt::mtpdeviceinfo_t info;
  vekt::mtpdeviceinfo_init(&info);
  uint64_t position = 0;
  EXPECT_TRUE(vekt::mtpdeviceinfo_read(&info, &buffer, &position));
  EXPECT_EQ("Simulated PTP Camera", std::string(info.model.text, info.model.length));
  vekt::mtpdeviceinfo_free(&info);

  // Reuses the buffer that held the device information; the exact length of 3000 shows that the
  // new data replaced the old.
  ASSERT_EQ(0x2001u, get_object());
  EXPECT_TRUE(buffer_is_object_start(object.size()));
  EXPECT_EQ(0, mismatches);
}

TEST_F(WpdTransport, ReadOfNoBytesGoesStraightToTheEnd) {
  wpd_sim_fault(1, 0x1009, WPD_SIM_DATA_EMPTY, 0, 1);
  EXPECT_EQ(0x2001u, get_object());
  EXPECT_EQ(0u, buffer.length);
  // With a total of zero there is nothing to ask for, so no read command (15) is sent. The end
  // command (17) still is, because it brings the response code.
  EXPECT_EQ(0u, wpd_sim_commands(15));
  EXPECT_EQ(1u, wpd_sim_commands(17));
}

struct ReadCase {
  const char* name;
  uint32_t command;
  wpd_sim_command_fault_t fault;
  int64_t value;
  // A value of -1 keeps the fault in force until the faults are cleared.
  int times;
  uint32_t result;
  uint64_t length;  // of the buffer afterwards (the bytes of the object that arrived)
  uint32_t ends;    // end commands sent
  int mismatch_reads;
  const char* line;  // a log line the case must write
};

TEST_F(WpdTransport, ReadWithEveryDriverMismatchEndsAsTheBytesThatArrivedSay) {
  // An end command is due as soon as a transfer context exists: "execute refused" and "no context"
  // send none, while "no total" sends one. Bytes already copied stay in the buffer when the call
  // fails, so "short always" keeps 3 x 700 = 2100. If only the response code is missing, the
  // result is 0 although all 3000 bytes came.
  const ReadCase cases[] = {
      // 1000 of 3000, then the other 2000: a warning, no interruption.
      {"short once", 15, WPD_SIM_READ_LIMIT, 1000, 1, 0x2001, 3000, 1, 0, "MTP transfer read size mismatch: 1000 (expected 3000)"},
      // Three short reads end the transfer with what came.
      {"short always", 15, WPD_SIM_READ_LIMIT, 700, -1, 0x2002, 2100, 1, 1, "Interrupted WPD transfer due to 3 read failures: SIM000001 - GetObject"},
      // A count above the data: only the bytes copied count.
      {"count above data", 15, WPD_SIM_NUM_BYTES, 5000, 1, 0x2001, 3000, 1, 0, "WPD transfer data size mismatch: 3000 (expected 5000)"},
      {"data cut", 15, WPD_SIM_DATA_CUT, 10, 1, 0x2002, 10, 1, 0, "WPD transfer data is invalid"},
      {"driver error", 15, WPD_SIM_RESULT_FAILS, (int64_t)E_FAIL, 1, 0x2002, 0, 1, 0, "MTP command failed"},
      {"no data", 15, WPD_SIM_DROP_RESULT, WPD_SIM_KEY_DATA, 1, 0x2002, 0, 1, 0, "Failed to get WPD transfer buffer results"},
      {"execute refused", 13, WPD_SIM_SEND_FAILS, (int64_t)E_FAIL, 1, 0x2002, 0, 0, 0, "Failed to send MTP command to device"},
      {"no context", 13, WPD_SIM_DROP_RESULT, WPD_SIM_KEY_CONTEXT, 1, 0x2002, 0, 0, 0, "Failed to get MTP transfer context"},
      {"no total", 13, WPD_SIM_DROP_RESULT, WPD_SIM_KEY_TOTAL_SIZE, 1, 0x2002, 0, 1, 0, "Failed to get MTP transfer data size"},
      {"no response code", 17, WPD_SIM_DROP_RESULT, WPD_SIM_KEY_RESPONSE_CODE, 1, 0, 3000, 1, 0, "Failed to get MTP response code"},
      {"end refused", 17, WPD_SIM_RESULT_FAILS, (int64_t)E_FAIL, 1, 0x2002, 3000, 1, 0, "MTP command failed"},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    mismatches = 0;
    wpd_sim_command_faults_clear();
    wpd_sim_command_fault(c.command, c.fault, c.value, c.times);
    // The read that closed the previous round left 3000 bytes here, which would spoil the cases
    // that expect none.
    buffer.length = 0;
    EXPECT_EQ(c.result, get_object());
    EXPECT_TRUE(buffer_is_object_start(c.length)) << buffer.length;
    EXPECT_EQ(c.ends, wpd_sim_commands(17));
    EXPECT_EQ(c.mismatch_reads, mismatches);
    EXPECT_TRUE(log.contains(c.line)) << log.get();
    // Needed for the fault that never runs out, which would otherwise break the follow-up read
    // too.
    wpd_sim_command_faults_clear();
    // The next operation of the session is not disturbed.
    EXPECT_EQ(0x2001u, get_object());
    EXPECT_TRUE(buffer_is_object_start(object.size()));
  }
}

// A photo several times the driver's optimal transfer size, broken off.
struct LargeReadCase {
  const char* name;
  // Strikes in the camera during a PTP operation, whereas the faults of ReadCase strike in a
  // single driver command.
  wpd_sim_fault_t fault;
  uint64_t value;       // in optimal transfer sizes, plus `extra`
  uint64_t extra;
  uint64_t most_bytes;  // of the photo that may arrive, in optimal sizes plus `most_extra`
  uint64_t most_extra;
};

TEST_F(WpdTransport, LargeReadComesInPiecesOfTheOptimalSizeAndABreakInOneFailsTheRead) {
  const uint32_t optimal = optimal_transfer_size();
  ASSERT_GT(optimal, 0u);
  // Three whole pieces and an odd end that is not a whole USB packet.
  object.resize(3 * (size_t)optimal + 1234);
  // The i / 251 term keeps the pattern from repeating every 256 bytes: byte 0 is 0 but byte 256 is
  // 1. Pieces swapped or read twice would otherwise look alike.
  for (size_t i = 0; i < object.size(); ++i) object[i] = (uint8_t)(i * 13 + i / 251);
  handle = wpd_sim_camera_add_file(1, "BIG.JPG", 0x3801, object.data(), object.size());
  ASSERT_NE(0u, handle);

  wpd_sim_command_faults_clear();
  log.clear();
  ASSERT_EQ(0x2001u, get_object());
  EXPECT_TRUE(buffer_is_object_start(object.size()));
  // Three full pieces and one of 1234 bytes.
  EXPECT_EQ(4u, wpd_sim_commands(15));
  EXPECT_EQ(0, mismatches);
  EXPECT_FALSE(log.contains("mismatch")) << log.get();

  const uint64_t whole = object.size();
  const LargeReadCase cases[] = {
      // The data phase ends in its last piece, short of the size announced.
      {"camera announces more than it sends", WPD_SIM_COUNT_MISMATCH, 1, 0, 3, 1234},
      {"camera unplugged in the third piece", WPD_SIM_UNPLUG_IN_DATA, 2, 5000, 2, 5000},
  };
  for (const LargeReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // For the unplug case this is two whole pieces and 5000 bytes, which falls inside the third.
    wpd_sim_fault(1, 0x1009, c.fault, (int64_t)(c.value * optimal + c.extra), 1);
    EXPECT_EQ(0x2002u, get_object());
    // What arrived is the photo's start, never more than was sent.
    EXPECT_LE(buffer.length, c.most_bytes * optimal + c.most_extra);
    EXPECT_LE(buffer.length, whole);
    EXPECT_TRUE(buffer_is_object_start(buffer.length));
    if (c.fault == WPD_SIM_UNPLUG_IN_DATA) {
      // The open device belongs to the camera that went away. Plugging in comes before open(),
      // which expects to find one camera listed.
      close();
      ASSERT_TRUE(wpd_sim_camera_plug(1));
      open();
    }
    // The next read of the same photo is whole again.
    EXPECT_EQ(0x2001u, get_object());
    EXPECT_TRUE(buffer_is_object_start(object.size()));
  }
}

TEST_F(WpdTransport, AnnouncedSizeAboveTheDownloadCapIsRefused) {
  // The fault adds 2^30 to the real size: 1073741824 + 3000 gives the 1073744824 in the log line.
  wpd_sim_fault(1, 0x1009, WPD_SIM_COUNT_MISMATCH, (int64_t)(1ull << 30), 1);
  // The end step abandons the rest, so the camera's own answer is the cancel.
  EXPECT_EQ(0x201Fu, get_object());
  EXPECT_EQ(0u, buffer.length);
  // The capacity stays below 1 MiB, so the announced size was refused before memory was reserved
  // for it.
  EXPECT_LT(buffer.capacity, 1ull << 20);
  EXPECT_TRUE(log.contains("Refusing a data phase of 1073744824 bytes from camera SIM000001"));
  EXPECT_EQ(0x2001u, get_object());
}

TEST_F(WpdTransport, WriteSendsTheBufferAndCountsBrokenWrites) {
  // The "command results" lines checked below are looked for with verbose camera logging on.
  vekt::log_enable(vekt::LOG_LEVEL_VERBOSE, vekt::LOG_CAT_CAMERA, true);
  vekt::mtpbuffer_t value;
  uint64_t position = 0;
  // A 16-bit value makes a data phase of two bytes, the "expected 2" of the mismatch line below.
  ASSERT_TRUE(vekt::mtpbuffer_write_u16(&value, &position, 800));
  uint32_t code = 0x5007;
  EXPECT_EQ(0x2001u, vekt::wpd_mtp_command_write(0, 0x1016, &code, 1, &value, &t));
  uint32_t now = 0;
  ASSERT_TRUE(wpd_sim_camera_property(1, 0x5007, &now));
  EXPECT_EQ(800u, now);
  EXPECT_TRUE(log.contains("WPD command results: Write SetDevicePropValue"));
  EXPECT_FALSE(log.contains("WPD command results: Read SetDevicePropValue"));

  // Every write command now reports 0 bytes taken. The transport gives up after three tries and
  // counts one mismatch in the same counter that reads use.
  wpd_sim_command_fault(16, WPD_SIM_NUM_BYTES, 0, -1);
  EXPECT_NE(0x2001u, vekt::wpd_mtp_command_write(0, 0x1016, &code, 1, &value, &t));
  EXPECT_EQ(1, mismatches);
  EXPECT_TRUE(log.contains("MTP transfer write size mismatch: 0 (expected 2)"));
  EXPECT_TRUE(log.contains("Interrupted WPD transfer due to 3 write failures: SIM000001 - SetDevicePropValue"));
  wpd_sim_command_faults_clear();
  // The same buffer is sent again: a broken write leaves its content in place.
  EXPECT_EQ(0x2001u, vekt::wpd_mtp_command_write(0, 0x1016, &code, 1, &value, &t));
  vekt::mtpbuffer_free(&value);
}

TEST_F(WpdTransport, TimeOutAndUnplugEndTheCallAndLeaveTheNextSessionUsable) {
  // The camera's silence passes on the driven clock.
  vekt::clock_drive_start(1, 1700000000000000);
  wpd_sim_fault(1, 0x1009, WPD_SIM_TIMEOUT, 0, 1);
  EXPECT_EQ(0x2002u, get_object());
  EXPECT_TRUE(log.contains("timed out after"));
  EXPECT_EQ(0x2001u, get_object());
  EXPECT_TRUE(buffer_is_object_start(object.size()));

  wpd_sim_fault(1, 0x1009, WPD_SIM_STALL, 0, 1);
  EXPECT_EQ(0x2002u, get_object());
  EXPECT_TRUE(log.contains("stalled"));
  EXPECT_EQ(0x2001u, get_object());

  // The camera goes away after 1000 of the 3000 bytes, so no more than that may be in the buffer.
  wpd_sim_fault(1, 0x1009, WPD_SIM_UNPLUG_IN_DATA, 1000, 1);
  EXPECT_EQ(0x2002u, get_object());
  EXPECT_LE(buffer.length, 1000u);
  EXPECT_EQ(0x2002u, vekt::wpd_mtp_command(0, 0x100E, nullptr, 0, &t));  // no camera now
  close();
  ASSERT_TRUE(wpd_sim_camera_plug(1));
  open();
  EXPECT_EQ(0x2001u, get_object());
  EXPECT_TRUE(buffer_is_object_start(object.size()));
}

}  // namespace
