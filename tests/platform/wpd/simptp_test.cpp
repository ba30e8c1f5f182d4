// The simulated PTP cameras as a host meets them: the answers real bodies
// give (late replies, values that show a few polls after a write, captures
// that make no file, a full card, a busy camera, GeneralError for what a
// body does not know, OpenSession only as transaction 0), and the real-body
// personalities, whose DeviceInfo must be what the published device
// summaries of their models show.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/wpd/ptpusb.h"
#include "platform/wpd/wpd_sim_canon.h"
#include "vekt/camera/mtp/mtpdeviceinfo.h"
#include "vekt/camera/wpd/wpdtransport.h"
#include "vekt/core/sha1.h"
#include "wpd_fixture.h"

using namespace wpd_test;

namespace {

using Codes = std::vector<uint16_t>;
using Bytes = std::vector<uint8_t>;

// Copies the codes, so the result outlives mtpdeviceinfo_free, which tests may call before they
// compare.
Codes codes_of(const vekt::vector_t<uint16_t>& v) { return Codes(v.data, v.data + v.count); }

// Joins the bytes one by one as little-endian, so it works at any offset of a dataset, aligned or
// not, and on any host. The caller must make sure that four bytes are there.
uint32_t load32(const uint8_t* p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24; }
uint16_t load16(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }

// The events a device's sink hears: the portable-device event, and the PTP
// code of those passed on as vendor-extended events.
class PtpEventSink : public com_object<IPortableDeviceEventCallback> {
 public:
  struct event_t {
    GUID id;
    // Stays 0 for an event that brings no PTP code, so such an event still takes its place in the
    // list.
    uint32_t code;
  };
  // Reduces both kinds of event to one PTP code. A new object arrives as a portable-device event
  // of its own and is given 0x4002 here; the others carry their code in the operation code
  // property.
  HRESULT OnEvent(IPortableDeviceValues* p) override {
    event_t e{};
    p->GetGuidValue(WPD_EVENT_PARAMETER_EVENT_ID, &e.id);
    ULONG code = 0;
    if (p->GetUnsignedIntegerValue(WPD_PROPERTY_MTP_EXT_OPERATION_CODE, &code) == S_OK) e.code = code;
    if (e.id == WPD_EVENT_OBJECT_ADDED) e.code = 0x4002;
    // Taken after the values have been read, so the lock covers just the list. notify_all follows
    // the push, and a waiter woken by it counts the new event too.
    std::lock_guard<std::mutex> g(lock);
    events.push_back(e);
    wake.notify_all();
    return S_OK;
  }
  // The PTP codes heard, once `code` has been heard `times` times (in real
  // time: events come from the device's own thread); empty when it never was.
  Codes wait_for(uint32_t code, size_t times = 1) {
    std::unique_lock<std::mutex> g(lock);
    auto heard = [&] {
      // Counts over the whole list each time, so an event heard before the wait began counts as
      // well. clear() is what separates one case from the next.
      return (size_t)std::count_if(events.begin(), events.end(), [&](const event_t& e) { return e.code == code; }) >= times;
    };
    // The predicate form rides out spurious wake-ups. After 60 seconds the empty result makes the
    // caller's comparison fail and keeps the test from hanging.
    if (!wake.wait_for(g, std::chrono::seconds(60), heard)) return {};
    // Returns every code heard so far in order, not just the one waited for, so that callers can
    // also check the order and what is absent.
    Codes out;
    for (const event_t& e : events) out.push_back((uint16_t)e.code);
    return out;
  }
  // Call it only when no event of an earlier step is still on its way, or that event lands in the
  // next case's list.
  void clear() {
    std::lock_guard<std::mutex> g(lock);
    events.clear();
  }
  // Guards `events`, which the device's thread fills while the test's thread reads it.
  std::mutex lock;
  std::condition_variable wake;
  std::vector<event_t> events;
};

// A simulated camera opened through the portable-device layer, spoken to
// with the pass-through commands.
class SimCamera : public WpdTest {
 protected:
  // Expects to add camera number 1, so a test that calls it again runs wpd_sim_reset first. A
  // failed ASSERT here leaves only this helper, not the test that called it.
  void open(const wpd_sim_camera_desc_t& desc) {
    ASSERT_EQ(1, wpd_sim_camera_add(&desc));
    // The pointer is put into the Ref directly, so `device` must be empty at this point; loops
    // that open again reset it first.
    device.p = open_camera(1);
    ASSERT_TRUE(device);
    // The transport holds a plain pointer, which has to be set again whenever a new device is
    // opened.
    t.device = device.p;
  }
  // The order matters: Unadvise needs both the device and the cookie, so it comes first, then the
  // cookie is freed and the sink released, and only then does the device go. A test that has done
  // this itself sets `sink` to null, which skips the block.
  void TearDown() override {
    if (sink) {
      device->Unadvise(cookie);
      CoTaskMemFree(cookie);
      sink->Release();
    }
    device.reset();
    vekt::mtpbuffer_free(&buffer);
    WpdTest::TearDown();
  }
  void listen() {
    sink = new PtpEventSink;
    // The cookie is allocated by Advise and belongs to the fixture, which hands it to Unadvise and
    // then frees it with CoTaskMemFree.
    ASSERT_EQ(S_OK, device->Advise(0, sink, nullptr, &cookie));
  }
  // Returns the PTP response code, so tests compare it directly with values such as 0x2001.
  // Session 0 is passed as the first argument in this and the two helpers below.
  uint32_t command(uint16_t code, std::vector<uint32_t> params = {}) {
    return vekt::wpd_mtp_command(0, code, params.data(), (uint32_t)params.size(), &t);
  }
  // The reply lands in the shared `buffer`, which the next read overwrites. Take a copy with
  // data() to keep it.
  uint32_t read(uint16_t code, std::vector<uint32_t> params = {}) {
    return vekt::wpd_mtp_command_read(0, code, params.data(), (uint32_t)params.size(), &buffer, &t);
  }
  // Lends the bytes of `data` to an mtpbuffer_t without copying them. The const_cast holds only as
  // long as the write does not change its input.
  uint32_t write(uint16_t code, std::vector<uint32_t> params, const Bytes& data) {
    vekt::mtpbuffer_t out;
    out.data = const_cast<uint8_t*>(data.data());
    out.length = out.capacity = data.size();
    // Marks the bytes as not belonging to `out`; they belong to the vector, and nothing here frees
    // them.
    out.owned = 0;
    return vekt::wpd_mtp_command_write(0, code, params.data(), (uint32_t)params.size(), &out, &t);
  }
  Bytes data() const { return Bytes(buffer.data, buffer.data + buffer.length); }
  // A uint32 array dataset (count, then the elements).
  std::vector<uint32_t> u32_array() const {
    std::vector<uint32_t> out;
    // The count comes from the camera, so each element is also checked against the bytes received.
    // A 12-byte reply that claims five elements gives two: 8 and 12 fit, the third would need 16.
    // A reply shorter than the count field gives an empty list.
    for (uint64_t i = 0; buffer.length >= 4 && i < load32(buffer.data) && 4 + 4 * i + 4 <= buffer.length; ++i)
      out.push_back(load32(buffer.data + 4 + 4 * i));
    return out;
  }
  Codes u16_array() const {
    Codes out;
    // The same check with two bytes per element: three elements need a reply of 4 + 6 = 10 bytes.
    for (uint64_t i = 0; buffer.length >= 4 && i < load32(buffer.data) && 4 + 2 * i + 2 <= buffer.length; ++i)
      out.push_back(load16(buffer.data + 4 + 2 * i));
    return out;
  }
  // The current value of a UINT16 property, by GetDevicePropValue.
  uint32_t u16_value(uint16_t property) {
    // A refusal or a reply that is not two bytes long gives 0xFFFFFFFF, which no 16-bit value can
    // equal, so it cannot pass for a reading.
    if (read(0x1015, {property}) != 0x2001 || buffer.length != 2) return 0xFFFFFFFFu;
    return load16(buffer.data);
  }

  Ref<IPortableDevice> device;
  vekt::wpdtransport_t t;
  vekt::mtpbuffer_t buffer;
  // Null until listen() is called; TearDown uses it to tell whether there is a registration to
  // undo.
  PtpEventSink* sink = nullptr;
  LPWSTR cookie = nullptr;
};

// ObjectInfo's fields a test looks at.
struct object_t {
  uint32_t storage = 0, parent = 0;
  uint16_t format = 0, association = 0;
  std::string name;
};

// Reads the fields at their fixed offsets in the ObjectInfo dataset. A reply too short to reach
// the name's length byte at offset 52 gives an empty object_t, which fails the caller's
// comparisons without reading past the end.
object_t object_of(const Bytes& d) {
  object_t o;
  if (d.size() < 53) return o;
  o.storage = load32(&d[0]);
  o.format = load16(&d[4]);
  o.parent = load32(&d[38]);
  o.association = load16(&d[42]);
  uint8_t count = d[52];
  // The count includes the closing zero character, hence i + 1 < count. Only the low byte of each
  // UTF-16 unit is taken, which is enough for the ASCII names used here: "DCIM" has count 5 and
  // its letters at offsets 53, 55, 57 and 59.
  for (uint8_t i = 0; i + 1 < count && 53 + 2 * i + 1 < d.size(); ++i) o.name += (char)d[53 + 2 * i];
  return o;
}

TEST_F(SimCamera, OpenSessionIsTakenOnlyAsTransactionZero) {
  vekt::clock_drive_start(1, 1700000000000000);  // time-outs pass at once
  ASSERT_EQ(1, wpd_sim_camera_add(nullptr));
  wpd_sim_camera_unplug(1);  // the pipe alone, not through the manager
  ASSERT_TRUE(wpd_sim_camera_plug(1));
  wpd::pipe_ptr pipe = wpd_sim_camera_pipe(1);
  struct Case {
    uint32_t tid;
    // The rows depend on their order: ids 1 and 7 are refused and leave the session closed, the
    // first 0 opens it, and the second 0 gets 0x201E because it is open by then.
    uint16_t response;
  } cases[] = {{1, 0x2004}, {7, 0x2004}, {0, 0x2001}, {0, 0x201E}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tid);
    const uint32_t session = 1;
    uint8_t command[16];
    // The container is written to the pipe by hand, because ptp_session_t numbers OpenSession
    // itself and could not send a wrong id. 16 bytes are the 12 of the header and one parameter.
    ASSERT_EQ(16u, wpd::ptp_container_write(command, sizeof command, wpd::PTP_CONTAINER_COMMAND, 0x1002, c.tid, &session, 1));
    size_t done = 0;
    ASSERT_EQ(wpd::PIPE_OK, pipe->write(command, sizeof command, &done, 1000));
    uint8_t answer[512];
    ASSERT_EQ(wpd::PIPE_OK, pipe->read(answer, sizeof answer, &done, 1000));
    wpd::ptp_container_t r;
    ASSERT_EQ(wpd::PTP_PARSE_OK, wpd::ptp_container_parse(answer, done, &r));
    EXPECT_EQ(c.response, r.code);
    // A refusal, too, carries the id of the command it answers.
    EXPECT_EQ(c.tid, r.transaction_id);
  }
}

TEST_F(SimCamera, AnswersComeAfterTheReplyLatency) {
  vekt::clock_drive_start(1, 1700000000000000);
  struct Case {
    uint32_t latency_ms;
    // The last row answers one second after the host's transfer time-out, so the host must give up
    // first.
    HRESULT result;
  } cases[] = {{0, S_OK}, {250, S_OK}, {wpd::PTP_TRANSFER_TIMEOUT_MS + 1000, HRESULT_FROM_WIN32(ERROR_SEM_TIMEOUT)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.latency_ms);
    // Removes the camera of the row before, so that the new one is number 1 again.
    wpd_sim_reset();
    wpd_sim_camera_desc_t desc;
    desc.attach = false;
    ASSERT_EQ(1, wpd_sim_camera_add(&desc));
    wpd::ptp_session_t s(wpd_sim_camera_pipe(1), wpd::usb_identity_t(), "sim");
    ASSERT_EQ(S_OK, s.open());
    // Set after open(), so the latency falls on the transaction measured and cannot make
    // OpenSession time out.
    ASSERT_TRUE(wpd_sim_camera_set_latency(1, c.latency_ms));
    uint64_t before = vekt::time_counter();
    std::vector<uint8_t> info;
    wpd::ptp_container_t r;
    EXPECT_EQ(c.result, s.transact(0x1001, nullptr, 0, nullptr, 0, &info, &r));
    uint64_t waited_ms = vekt::ticks_to_time(vekt::time_counter() - before, vekt::TIMEUNIT_MILLISECONDS);
    // Time is read from the driven clock. The wait lasts at least the latency, or the time-out
    // where that is shorter, as in the last row, where no answer came in time.
    EXPECT_GE(waited_ms, std::min(c.latency_ms, wpd::PTP_TRANSFER_TIMEOUT_MS));
    if (c.result == S_OK) EXPECT_GT(info.size(), 100u);
  }
}

TEST_F(SimCamera, AWrittenValueShowsAfterTheReadsItWasToldToWait) {
  for (uint32_t delay : {0u, 1u, 2u}) {
    SCOPED_TRACE(delay);
    wpd_sim_reset();
    wpd_sim_camera_desc_t desc;
    desc.value_delay_polls = delay;
    open(desc);
    listen();
    ASSERT_EQ(0x2001u, write(0x1016, {0x500F}, {0x90, 0x01}));  // ExposureIndex 400
    // Each u16_value is one GetDevicePropValue and uses up one poll of the delay. With a delay of
    // 2 the reads give 100, 100 and then 400; with 0 the first read already gives 400.
    for (uint32_t i = 0; i < delay; ++i) EXPECT_EQ(100u, u16_value(0x500F)) << i;
    EXPECT_EQ(400u, u16_value(0x500F));
    if (delay > 0) EXPECT_FALSE(sink->wait_for(0x4006).empty());  // the camera tells of the change
    EXPECT_EQ(400u, u16_value(0x500F));
    // The same steps in the same order as TearDown, done here because the next turn resets the
    // simulator and opens another device. Without the null below, TearDown would release this sink
    // a second time.
    device->Unadvise(cookie);
    CoTaskMemFree(cookie);
    sink->Release();
    sink = nullptr;
    device.reset();
  }
}

// Canon's GetEvent records, as (type, property code) for value records.
std::vector<uint32_t> value_records_of(const Bytes& b) {
  std::vector<uint32_t> out;
  // Walks the records by their own size field, which counts the 8 bytes of size and type as well.
  for (size_t p = 0; p + 8 <= b.size();) {
    uint32_t size = load32(&b[p]), type = load32(&b[p + 4]);
    // A size below 8 would not carry the walk past its own header, and 0 would loop for ever. A
    // record that reaches past the end of the reply also stops the walk.
    if (size < 8 || p + size > b.size()) break;
    // Value records hold the property code at offset 8, so they need at least 12 bytes. Other
    // records, such as the end record of type 0, are passed over.
    if (type == 0xC189 && size >= 12) out.push_back(load32(&b[p + 8]));
    p += size;
  }
  return out;
}

TEST_F(SimCamera, ACanonBodyReportsAWrittenValueInALaterEvent) {
  wpd_sim_camera_desc_t desc;
  desc.manufacturer = "Canon Inc.";
  desc.model = "Canon EOS 80D";
  desc.personality = WPD_SIM_CANON;
  desc.value_delay_polls = 2;
  open(desc);
  ASSERT_EQ(0x2001u, command(0x9115, {1}));
  // Empties the first full report, so any value record in the later polls comes from the write.
  ASSERT_EQ(0x2001u, read(0x9116));  // every value once
  // The block is its own length 12, the property 0xD103 and the value 0x58, each as four
  // little-endian bytes.
  const Bytes iso = {12, 0, 0, 0, 0x03, 0xD1, 0, 0, 0x58, 0, 0, 0};
  ASSERT_EQ(0x2001u, write(0x9110, {}, iso));
  for (int poll = 0; poll < 2; ++poll) {
    ASSERT_EQ(0x2001u, read(0x9116));
    EXPECT_EQ(std::vector<uint32_t>{}, value_records_of(data())) << poll;
  }
  ASSERT_EQ(0x2001u, read(0x9116));
  // With a delay of 2 the third poll is the first to name the property, and it names only that
  // one.
  EXPECT_EQ(std::vector<uint32_t>{0xD103}, value_records_of(data()));
  uint32_t value = 0;
  // Asks the simulator directly, which shows that the value was taken over and not just reported.
  ASSERT_TRUE(wpd_sim_canon_property(1, 0xD103, &value));
  EXPECT_EQ(0x58u, value);
}

TEST_F(SimCamera, APowerShotHasNoCanonDeviceInfoAndTellsItsSettingsOnlyInEvents) {
  wpd_sim_camera_desc_t desc;
  desc.personality = WPD_SIM_CANON_POWERSHOT_G5X;
  open(desc);
  // 25 properties, none of them Canon's D1xx settings, and no Canon_GetDeviceInfoEx.
  ASSERT_EQ(0x2001u, read(0x1001));
  vekt::mtpdeviceinfo_t info;
  vekt::mtpdeviceinfo_init(&info);
  uint64_t position = 0;
  ASSERT_TRUE(vekt::mtpdeviceinfo_read(&info, &buffer, &position));
  // Both lists are copied out before mtpdeviceinfo_free, because the checks below still need them.
  Codes properties = codes_of(info.supported_properties), operations = codes_of(info.supported_operations);
  vekt::mtpdeviceinfo_free(&info);
  EXPECT_EQ(25u, properties.size());
  for (uint16_t code : properties)
    EXPECT_TRUE(code >> 8 == 0xD0 || code >> 8 == 0xD3 || code >> 8 == 0xD4) << std::hex << code;
  EXPECT_EQ(std::find(operations.begin(), operations.end(), 0x9108), operations.end());
  EXPECT_NE(std::find(operations.begin(), operations.end(), 0x9116), operations.end());
  EXPECT_EQ(0x2005u, read(0x9108));
  // The request for a value is refused for the same property that the event stream reports below,
  // so a host has to rely on the events.
  EXPECT_EQ(0x2005u, command(0x9127, {0xD103}));  // it tells its values unasked
  EXPECT_EQ(0x2002u, read(0x1014, {0xD101}));  // its aperture is no DeviceInfo property
  ASSERT_EQ(0x2001u, command(0x9114, {1}));
  ASSERT_EQ(0x2001u, command(0x9115, {1}));
  ASSERT_EQ(0x2001u, read(0x9116));
  // These codes are absent from the DeviceInfo checked above, whose properties lie in D0xx, D3xx
  // and D4xx only.
  std::vector<uint32_t> told = value_records_of(data());
  for (uint32_t code : {0xD101u, 0xD102u, 0xD103u, 0xD11Cu, 0xD120u})
    EXPECT_NE(std::find(told.begin(), told.end(), code), told.end()) << std::hex << code;
  const Bytes iso = {12, 0, 0, 0, 0x03, 0xD1, 0, 0, 0x58, 0, 0, 0};
  // A property the DeviceInfo does not list can still be written once it has been told in an
  // event.
  ASSERT_EQ(0x2001u, write(0x9110, {}, iso));
  uint32_t value = 0;
  ASSERT_TRUE(wpd_sim_canon_property(1, 0xD103, &value));
  EXPECT_EQ(0x58u, value);
}

TEST_F(SimCamera, CapturesThatMakeNoFileRefuseOrFillTheCardSaySoAsRealBodiesDo) {
  struct Case {
    const char* name;
    wpd_sim_shot_t shot;
    // A full card still answers 0x2001 and tells of the failure by event 0x400A. Only the busy
    // camera refuses the command itself.
    uint32_t response;
    Codes events;  // before those of the normal capture that follows
    int files;
  } cases[] = {
      {"a shot with its file", WPD_SIM_SHOT_FILES, 0x2001, {0x4002, 0x400D}, 1},
      {"a shot that makes no file", WPD_SIM_SHOT_NO_FILE, 0x2001, {0x400D}, 0},
      {"a full card", WPD_SIM_SHOT_STORE_FULL, 0x2001, {0x400A}, 0},
      {"a busy camera", WPD_SIM_SHOT_BUSY, 0x2019, {}, 0},
  };
  wpd_sim_camera_desc_t desc;
  desc.photo_width = 64;
  desc.photo_height = 48;
  open(desc);
  listen();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every event of the case before has arrived by now, since that case ended by waiting for its
    // last CaptureComplete.
    sink->clear();
    int files = wpd_sim_camera_files(1);
    // Applies to one capture only; the normal capture further down proves that the setting has
    // worn off.
    wpd_sim_camera_next_shots(1, c.shot, 1);
    EXPECT_EQ(c.response, command(0x100E, {0, 0}));
    EXPECT_EQ(files + c.files, wpd_sim_camera_files(1));
    // Its last event is out before the next capture's first.
    if (!c.events.empty()) EXPECT_EQ(c.events, sink->wait_for(c.events.back()));
    // How many CaptureCompletes end the case: those of the odd shot and one of the normal capture.
    // For the shot with its file that is 2; waiting for just 1 would return with the first shot's
    // and miss the events that follow. For the busy camera it is 1.
    size_t completes = std::count(c.events.begin(), c.events.end(), 0x400D) + 1;
    ASSERT_EQ(0x2001u, command(0x100E, {0, 0}));  // back to normal after one
    Codes expected = c.events;
    for (uint16_t e : {0x4002, 0x400D}) expected.push_back(e);
    // Compares the full list, so an extra event fails the case just as a missing or swapped one
    // does.
    EXPECT_EQ(expected, sink->wait_for(0x400D, completes));
  }
}

// Two captures sent back to back, their events read once the camera is
// done: each order and omission a body may show, as the host sees it on
// the interrupt pipe.
TEST_F(SimCamera, BackToBackCapturesSendTheirEventsInEachOrderABodyMay) {
  vekt::clock_drive_start(1, 1700000000000000);
  // The bit by which a foreign id differs from the capture's own: transaction 2 is reported as
  // 0x40000002. It is applied with XOR, and the small ids of this test never have it set.
  constexpr uint32_t kForeign = 0x40000000;
  struct Event {
    uint16_t code;
    uint32_t tid;
    bool operator==(const Event& o) const { return code == o.code && tid == o.tid; }
  };
  struct Case {
    const char* name;
    wpd_sim_capture_events_t order;
    // The events of captures t1 and t2.
    std::vector<Event> (*expected)(uint32_t t1, uint32_t t2);
    // Whether the answer takes time on the driven clock, as it does for a body that sends its
    // objects first.
    bool answered_after_objects;
  };
  using E = std::vector<Event>;
  // The order settings are given by position, and the rows show their meaning: when
  // CaptureComplete comes, which id it carries, whether objects come before the answer, whether
  // they carry the capture's id, and how often a CaptureComplete is lost. Settings left out keep
  // their defaults. The lambdas capture nothing, so they convert to the plain function pointer.
  const Case cases[] = {
      // The second capture's object overtakes the first's CaptureComplete,
      // which follows its files by the camera's delay.
      {"in order", {},
       [](uint32_t t1, uint32_t t2) { return E{{0x4002, 0}, {0x4002, 0}, {0x400D, t1}, {0x400D, t2}}; }, false},
      {"never completed", {WPD_SIM_COMPLETE_NEVER},
       [](uint32_t, uint32_t) { return E{{0x4002, 0}, {0x4002, 0}}; }, false},
      // The first's comes only after the second's objects; the second's
      // waits for a third capture.
      {"completed late", {WPD_SIM_COMPLETE_LATE},
       [](uint32_t t1, uint32_t) { return E{{0x4002, 0}, {0x4002, 0}, {0x400D, t1}}; }, false},
      {"completed with a foreign id", {WPD_SIM_COMPLETE_IN_ORDER, WPD_SIM_COMPLETE_FOREIGN_ID},
       [](uint32_t t1, uint32_t t2) {
         return E{{0x4002, 0}, {0x4002, 0}, {0x400D, t1 ^ kForeign}, {0x400D, t2 ^ kForeign}};
       }, false},
      {"completed late with no id", {WPD_SIM_COMPLETE_LATE, WPD_SIM_COMPLETE_NO_ID},
       [](uint32_t, uint32_t) { return E{{0x4002, 0}, {0x4002, 0}, {0x400D, 0}}; }, false},
      {"objects with the capture's id", {WPD_SIM_COMPLETE_IN_ORDER, WPD_SIM_COMPLETE_OWN_ID, false, true},
       [](uint32_t t1, uint32_t t2) { return E{{0x4002, t1}, {0x4002, t2}, {0x400D, t1}, {0x400D, t2}}; }, false},
      {"every second CaptureComplete lost", {WPD_SIM_COMPLETE_IN_ORDER, WPD_SIM_COMPLETE_OWN_ID, false, false, 2},
       [](uint32_t t1, uint32_t) { return E{{0x4002, 0}, {0x4002, 0}, {0x400D, t1}}; }, false},
      {"objects before the answer", {WPD_SIM_COMPLETE_IN_ORDER, WPD_SIM_COMPLETE_OWN_ID, true},
       [](uint32_t t1, uint32_t t2) { return E{{0x4002, 0}, {0x400D, t1}, {0x4002, 0}, {0x400D, t2}}; }, true},
  };
  // The simulator is not reset between the cases, so each one adds a further camera and uses its
  // number.
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wpd_sim_camera_desc_t desc;
    desc.photo_width = 64;
    desc.photo_height = 48;
    ASSERT_EQ(++number, wpd_sim_camera_add(&desc));
    ASSERT_TRUE(wpd_sim_camera_set_capture_events(number, &c.order));
    wpd_sim_camera_unplug(number);  // the pipe alone, not through the manager
    ASSERT_TRUE(wpd_sim_camera_plug(number));
    wpd::ptp_session_t s(wpd_sim_camera_pipe(number), wpd::usb_identity_t(), "sim");
    ASSERT_EQ(S_OK, s.open());
    uint32_t tids[2] = {0, 0};
    bool answered_after_objects = false;
    E events;
    for (int shot = 0; shot < 2; ++shot) {
      const uint32_t params[2] = {0, 0};
      uint32_t context = 0;
      uint64_t in_total = 0;
      ASSERT_EQ(S_OK, s.begin(0x100E, params, 2, wpd::PTP_NO_DATA, 0, &in_total, &context));
      // Read between the command and the answer, so the difference below is the time spent in
      // end(). It would show nothing if it were taken after end().
      const uint64_t sent = vekt::time_counter();
      wpd::ptp_container_t e, r;
      ASSERT_EQ(S_OK, s.end(context, &r));
      ASSERT_EQ(0x2001, r.code);
      // The expected events are built from the ids really used, so the cases do not depend on how
      // the session counts.
      tids[shot] = r.transaction_id;
      // The answer comes once the capture's files are made, their events
      // out; a body that reports them first holds its answer back longer.
      answered_after_objects = vekt::time_counter() > sent;
      // The events due by now.
      while (s.read_event(&e, 0) == wpd::PIPE_OK) events.push_back({e.code, e.transaction_id});
      // Checked after each shot: one object event after the first and two after the second. So the
      // object's event has always arrived by the time of the answer, in every order tested.
      EXPECT_EQ(shot + 1, std::count_if(events.begin(), events.end(), [](const Event& v) { return v.code == 0x4002; }));
    }
    EXPECT_EQ(c.answered_after_objects, answered_after_objects);
    // Moves the driven clock on far enough for delayed CaptureCompletes to fall due. Without it
    // the loop above has seen only what was due at the time of each answer.
    vekt::clock_drive(1, vekt::TIMEUNIT_SECONDS);
    wpd::ptp_container_t e;
    while (s.read_event(&e, 0) == wpd::PIPE_OK) events.push_back({e.code, e.transaction_id});
    const E expected = c.expected(tids[0], tids[1]);
    // Compared apart from the contents, because this prints both counts on a failure while the
    // comparison below prints only the ids.
    EXPECT_EQ(expected.size(), events.size());
    EXPECT_TRUE(expected == events) << "tids " << tids[0] << " " << tids[1];
  }
}

TEST_F(SimCamera, APhotoPaddedToTheSmallestFileSizeIsSentWholeByEveryReadOfIt) {
  wpd_sim_camera_desc_t desc;
  desc.photo_width = 64;
  desc.photo_height = 48;
  desc.min_file_size = 700001;  // not a whole number of packets
  open(desc);
  ASSERT_EQ(0x2001u, command(0x100E, {0, 0}));
  // Asks for the handles in all storages (0xFFFFFFFF), of no particular format, and for no
  // particular folder.
  ASSERT_EQ(0x2001u, read(0x1007, {0xFFFFFFFFu, 0, 0}));
  std::vector<uint32_t> handles = u32_array();
  ASSERT_EQ(1u, handles.size());
  ASSERT_EQ(0x2001u, read(0x1008, {handles[0]}));
  ASSERT_GE(buffer.length, 12u);
  // The announced size must already include the padding, or a host that trusts it would stop
  // before the end of the file.
  EXPECT_EQ(desc.min_file_size, load32(buffer.data + 8));  // ObjectCompressedSize
  const std::string name = object_of(data()).name;

  ASSERT_EQ(0x2001u, read(0x1009, {handles[0]}));
  // A copy, because the partial reads below reuse the shared buffer and are compared with this
  // one.
  const Bytes photo = data();
  ASSERT_EQ(desc.min_file_size, photo.size());
  // The test card, its end of image, then nothing but zeros.
  ASSERT_EQ(0xFF, photo[0]);
  ASSERT_EQ(0xD8, photo[1]);
  // Becomes the offset just behind the first FF D9 marker. 0 means not found, which cannot be a
  // real result since the search starts at 2, behind the opening marker.
  size_t eoi = 0;
  for (size_t i = 2; i + 1 < photo.size() && !eoi; ++i)
    if (photo[i] == 0xFF && photo[i + 1] == 0xD9) eoi = i + 2;
  ASSERT_GT(eoi, 0u);
  // Shows that there is padding at all; otherwise the check for zeros would pass on an empty
  // range.
  ASSERT_LT(eoi, photo.size());
  EXPECT_TRUE(std::all_of(photo.begin() + (long)eoi, photo.end(), [](uint8_t b) { return b == 0; }));
  char sha1[41];
  ASSERT_TRUE(wpd_sim_camera_file_sha1(1, name.c_str(), sha1, sizeof sha1));
  vekt::string_t digest;
  vekt::string_init(&digest);
  vekt::sha1_hex(&digest, photo.data(), photo.size());
  // The simulator's own digest of the file must match that of the bytes read, so it has to cover
  // the padding as well. The 41 characters above are 40 hex digits and the closing zero.
  EXPECT_EQ(std::string(digest.text), std::string(sha1));
  vekt::string_free(&digest);

  // Pieces from inside the card, across its end and inside the padding.
  const struct {
    size_t offset, length;
  } pieces[] = {{0, eoi / 2}, {eoi / 2, eoi}, {eoi - 7, 7 + 5000}, {eoi + 3, 9000}, {photo.size() - 10, 100}};
  for (const auto& p : pieces) {
    SCOPED_TRACE(p.offset);
    ASSERT_EQ(0x2001u, read(0x101B, {handles[0], (uint32_t)p.offset, (uint32_t)p.length}));
    // The last piece asks for 100 bytes where only 10 are left and must get just those 10. The
    // other pieces may not be cut short, wherever they lie.
    size_t length = std::min(p.length, photo.size() - p.offset);
    EXPECT_EQ(Bytes(photo.begin() + (long)p.offset, photo.begin() + (long)(p.offset + length)), data());
  }
}

TEST_F(SimCamera, ACanonBodyRefusesOrEmptiesTheReleaseAsTold) {
  wpd_sim_camera_desc_t desc;
  desc.manufacturer = "Canon Inc.";
  desc.model = "Canon EOS 80D";
  desc.personality = WPD_SIM_CANON;
  desc.photo_width = 64;
  desc.photo_height = 48;
  open(desc);
  ASSERT_EQ(0x2001u, command(0x9114, {1}));
  ASSERT_EQ(0x2001u, command(0x9115, {1}));
  ASSERT_EQ(0x2001u, read(0x9116));
  struct Case {
    wpd_sim_shot_t shot;
    // The answer to the full press. A full card refuses it with 0x200C, unlike InitiateCapture in
    // the test above, which is accepted and followed by an event.
    uint32_t full_press;
    int files;
  } cases[] = {{WPD_SIM_SHOT_BUSY, 0x2019, 0}, {WPD_SIM_SHOT_STORE_FULL, 0x200C, 0}, {WPD_SIM_SHOT_NO_FILE, 0x2001, 0},
               {WPD_SIM_SHOT_FILES, 0x2001, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shot);
    int files = wpd_sim_camera_files(1);
    wpd_sim_camera_next_shots(1, c.shot, 1);
    // The half press {1, 0} must come first, because this body refuses a full press out of order.
    // The half press is accepted even when the shot to come will fail.
    ASSERT_EQ(0x2001u, command(0x9128, {1, 0}));
    EXPECT_EQ(c.full_press, command(0x9128, {2, 0}));
    // Only a full press that was accepted is released. The half press is released in every case,
    // which leaves the button up for the next one.
    if (c.full_press == 0x2001) ASSERT_EQ(0x2001u, command(0x9129, {2}));
    ASSERT_EQ(0x2001u, command(0x9129, {1}));
    EXPECT_EQ(files + c.files, wpd_sim_camera_files(1));
  }
}

// --- Real bodies. The expected lists are the published summaries' own.

const Codes k_80d_operations = {
    0x1002, 0x1003, 0x1001, 0x1004, 0x9101, 0x1005, 0x9102, 0x1006, 0x1007, 0x1008, 0x9103, 0x9170, 0x1009, 0x9104,
    0x9171, 0x100a, 0x100f, 0x9106, 0x1014, 0x1016, 0x101b, 0x100c, 0x100d, 0x9107, 0x9172, 0x912c, 0x9174, 0x9114,
    0x9115, 0x9116, 0x9117, 0x9109, 0x9173, 0x910a, 0x9132, 0x9033, 0x9068, 0x9069, 0x906a, 0x906b, 0x911a, 0x911d,
    0x911e, 0x911f, 0x9122, 0x9123, 0x9124, 0x9131, 0x9133, 0x9134, 0x9135, 0x913c, 0x913e, 0x913f, 0x9140, 0x9154,
    0x9155, 0x9157, 0x9158, 0x9159, 0x915a, 0x915b, 0x9160, 0x91fe, 0x91ff, 0x906c, 0x906d, 0x906e, 0x906f, 0x9108,
    0x9110, 0x912b, 0x9130, 0x913d, 0x915c, 0x915d, 0x911b, 0x911c, 0x9153, 0x9128, 0x9129, 0x902f, 0x910c, 0x910e,
    0x91f0, 0x9127, 0x91f1, 0x91e1, 0x91e2, 0x91e3, 0x91e4, 0x91e6, 0x91e7, 0x91e8, 0x91e9, 0x91ea, 0x91eb, 0x91ec,
    0x91ed, 0x91ee, 0x91ef, 0x91f8, 0x91f9, 0x9144, 0x9145, 0x91d3, 0x91d4, 0x9136, 0x9137, 0x9146, 0x9147, 0x9148,
    0x9149, 0x91df, 0x91fb, 0x91fc, 0x914a, 0x910f, 0x914b, 0x9141, 0x9143, 0x100b, 0x9105, 0x912d, 0x912e, 0x912f,
    0x914c, 0x9139, 0x913a, 0x913b, 0x914e, 0x91d7, 0x91d8, 0x91d9, 0x91da, 0x91db, 0x91dc, 0x91dd, 0x91de, 0x91d5,
    0x9180, 0x9181, 0x9182, 0x9183, 0x9184, 0x9185, 0x9138, 0x9118, 0x91f5, 0x91f6, 0x917f, 0x914d, 0x914f, 0x9150,
    0x91f2, 0x91f3, 0x91f4, 0x91fd, 0x9050, 0x9051, 0x905c, 0x905d, 0x9052, 0x9053, 0x9057, 0x9058, 0x9059, 0x905a,
    0x905b, 0x905f};
// Holds no 0x4002, the code of ObjectAdded, so this body must stay silent when a file appears. It
// does hold 0xC1A1, which a test below uses as its marker.
const Codes k_80d_events = {0xc181, 0x4003, 0xc183, 0xc184, 0xc185, 0xc186, 0xc187, 0xc188, 0xc189, 0xc18a,
                            0xc18b, 0xc18d, 0xc18e, 0xc18f, 0xc190, 0xc191, 0xc1a0, 0xc1a1, 0x4009};
// 0x5011 is missing here, and a test below expects this body to refuse it; 0xD402 is listed and
// can be described.
const Codes k_80d_properties = {0xd402, 0xd407, 0xd406, 0xd303, 0x5001};

const Codes k_d750_operations = {
    0x1001, 0x1002, 0x1003, 0x1004, 0x1005, 0x1006, 0x1007, 0x1008, 0x1009, 0x100a, 0x100b, 0x100c, 0x100d, 0x100e, 0x100f,
    0x1014, 0x1015, 0x1016, 0x101b, 0x90c0, 0x90c1, 0x90c2, 0x90c3, 0x90c4, 0x90c7, 0x90c8, 0x90c9, 0x90ca, 0x90cb, 0x90cc,
    0x90cd, 0x90ce, 0x90cf, 0x9201, 0x9202, 0x9203, 0x9204, 0x9205, 0x9206, 0x9207, 0x9209, 0x920a, 0x920b, 0x920c, 0x9400,
    0x9402, 0x9403, 0x9404, 0x9405, 0x9406, 0x9407, 0x9408, 0x9409, 0x940a, 0x940b, 0x940c, 0x940d, 0x940e, 0x940f, 0x9410};
// The D750 does list 0x4002, 0x400A and 0x400D, the events its captures report below.
const Codes k_d750_events = {0x4001, 0x4002, 0x4003, 0x4004, 0x4005, 0x4006, 0x4007, 0x4008,
                             0x4009, 0x400a, 0x400c, 0x400d, 0xc101, 0xc102, 0xc105};
const Codes k_d750_properties = {0x5001, 0x5003, 0x5004, 0x5005, 0x5007, 0x5008, 0x500a, 0x500b,
                                 0x500c, 0x500d, 0x500e, 0x500f, 0x5010, 0x5011, 0x5013, 0x5018,
                                 0x501c, 0x501e, 0x501f, 0xd303, 0xd406, 0xd407};
// These codes come from the vendor's own operation 0x90CA and are not part of the DeviceInfo list
// above. The comparison is element by element, so their order counts too. 0xD10B is among them and
// 0xD0FF is not; the Nikon test below uses both.
const Codes k_d750_vendor_properties = {
    0xd015, 0xd016, 0xd017, 0xd018, 0xd019, 0xd01a, 0xd01b, 0xd01c, 0xd01d, 0xd01e, 0xd01f, 0xd021, 0xd022, 0xd023,
    0xd024, 0xd026, 0xd027, 0xd028, 0xd029, 0xd02e, 0xd02f, 0xd030, 0xd031, 0xd032, 0xd033, 0xd034, 0xd037, 0xd038,
    0xd039, 0xd03a, 0xd03b, 0xd03c, 0xd03d, 0xd03e, 0xd03f, 0xd045, 0xd048, 0xd049, 0xd04f, 0xd051, 0xd053, 0xd054,
    0xd055, 0xd056, 0xd059, 0xd05a, 0xd05b, 0xd05c, 0xd05d, 0xd061, 0xd067, 0xd068, 0xd069, 0xd06a, 0xd06b, 0xd06c,
    0xd070, 0xd072, 0xd073, 0xd074, 0xd075, 0xd078, 0xd07a, 0xd07d, 0xd07e, 0xd087, 0xd08a, 0xd08d, 0xd08f, 0xd090,
    0xd091, 0xd092, 0xd093, 0xd09c, 0xd0a0, 0xd0a2, 0xd0a3, 0xd0a4, 0xd0a7, 0xd0a8, 0xd0aa, 0xd0ab, 0xd0ac, 0xd0ad,
    0xd0ae, 0xd0b5, 0xd0c0, 0xd0c1, 0xd0c2, 0xd0c3, 0xd0c4, 0xd0c5, 0xd0c6, 0xd0c7, 0xd0e0, 0xd0e1, 0xd0e2, 0xd0e3,
    0xd0e4, 0xd0e5, 0xd0e6, 0xd0f7, 0xd0f8, 0xd0f9, 0xd0fc, 0xd0fd, 0xd100, 0xd101, 0xd102, 0xd104, 0xd105, 0xd106,
    0xd108, 0xd109, 0xd10b, 0xd10e, 0xd120, 0xd121, 0xd122, 0xd124, 0xd125, 0xd126, 0xd12d, 0xd130, 0xd132, 0xd141,
    0xd148, 0xd149, 0xd14e, 0xd14f, 0xd150, 0xd152, 0xd153, 0xd154, 0xd155, 0xd158, 0xd159, 0xd15a, 0xd15b, 0xd15c,
    0xd15d, 0xd161, 0xd163, 0xd164, 0xd167, 0xd16a, 0xd183, 0xd197, 0xd1a2, 0xd1a3, 0xd1a4, 0xd1a5, 0xd1a6, 0xd1a8,
    0xd1a9, 0xd1aa, 0xd1ab, 0xd1ac, 0xd1af, 0xd1b0, 0xd1b1, 0xd1b2, 0xd1b3, 0xd1b4, 0xd1c0, 0xd1c1, 0xd1f0, 0xd1f1,
    0xd1f2, 0xd1f4, 0xd200, 0xd201, 0xd20e, 0xd20f, 0xd210, 0xd211, 0xd212, 0xd213, 0xd214, 0xd215, 0xd216, 0xd217,
    0xd218, 0xd219, 0xd21a, 0xd21b, 0xd21c, 0xd21d, 0xd21e, 0xd21f, 0xd220, 0xd221, 0xd222, 0xd223, 0xd224, 0xd225,
    0xd226, 0xd227, 0xd228, 0xd229, 0xd22a, 0xd22b, 0xd22c, 0xd22d, 0xd22e, 0xd22f, 0xd230, 0xd231, 0xd232, 0xd233,
    0xd234, 0xd235, 0xd236, 0xd237, 0xd238, 0xd239, 0xd23a};

struct BodyCase {
  const char* name;
  int personality;
  // What the portable-device manager shows before the camera is opened. The start of the id holds
  // the vendor number and is matched as a prefix, because the rest is not fixed here.
  std::string usb_id_start, usb_manufacturer, usb_product;
  // What DeviceInfo says once the camera is open, which can differ from the USB strings: "NIKON"
  // there and "Nikon Corporation" here.
  std::string manufacturer, model;
  // Compared as whole lists in the order the body reports them, so a change of order fails as
  // well.
  Codes operations, events, properties, capture, playback;
};

TEST_F(SimCamera, RealBodiesListWhatTheirPublishedSummariesShow) {
  const BodyCase cases[] = {
      {"Canon EOS 80D", WPD_SIM_CANON_EOS_80D, "usb#vid_04A9&", "Canon Inc.", "Canon Digital Camera", "Canon Inc.",
       "Canon EOS 80D", k_80d_operations, k_80d_events, k_80d_properties, {0x3801},
       {0x3001, 0x3002, 0x3006, 0x300a, 0x3008, 0x3801, 0xb101, 0xb103, 0xbf02, 0x3800, 0xb104, 0xb105}},
      {"Nikon D750", WPD_SIM_NIKON_D750, "usb#vid_04B0&", "NIKON", "NIKON DSC D750", "Nikon Corporation", "D750",
       k_d750_operations, k_d750_events, k_d750_properties, {0x3801, 0x3000},
       {0x3801, 0x3000, 0x3001, 0x3008, 0x380d, 0x3006, 0x3002, 0x300d}},
  };
  for (const BodyCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Makes the body of this turn the only camera, so that it is number 1 and the single id the
    // manager lists.
    wpd_sim_reset();
    wpd_sim_camera_desc_t desc;
    desc.personality = c.personality;
    desc.serial = "B0DY01";
    ASSERT_EQ(1, wpd_sim_camera_add(&desc));

    // On USB: the vendor's id and strings, not the model.
    Ref<IPortableDeviceManager> m(manager());
    std::vector<std::u16string> ids = device_ids(m.p);
    ASSERT_EQ(1u, ids.size());
    EXPECT_EQ(0u, narrow(ids[0].c_str()).find(c.usb_id_start));
    WCHAR text[64];
    DWORD length = 64;
    ASSERT_EQ(S_OK, m->GetDeviceManufacturer(ids[0].c_str(), text, &length));
    EXPECT_EQ(c.usb_manufacturer, narrow(text));
    // The length goes in as the size of the buffer and may come back changed, so it is set again
    // before the second call.
    length = 64;
    ASSERT_EQ(S_OK, m->GetDeviceDescription(ids[0].c_str(), text, &length));
    EXPECT_EQ(c.usb_product, narrow(text));

    device.p = open_camera(1);
    ASSERT_TRUE(device);
    t.device = device.p;
    ASSERT_EQ(0x2001u, read(0x1001));
    vekt::mtpdeviceinfo_t info;
    vekt::mtpdeviceinfo_init(&info);
    uint64_t position = 0;
    ASSERT_TRUE(vekt::mtpdeviceinfo_read(&info, &buffer, &position));
    EXPECT_EQ(6u, info.extension_id);  // what the bodies report, whatever their maker
    EXPECT_EQ(c.manufacturer, info.manufacturer.text);
    EXPECT_EQ(c.model, info.model.text);
    EXPECT_EQ("B0DY01", std::string(info.serial_number.text));
    EXPECT_EQ(c.operations, codes_of(info.supported_operations));
    EXPECT_EQ(c.events, codes_of(info.supported_events));
    EXPECT_EQ(c.properties, codes_of(info.supported_properties));
    EXPECT_EQ(c.capture, codes_of(info.capture_formats));
    EXPECT_EQ(c.playback, codes_of(info.playback_formats));
    // Freed only after the last comparison, since the texts above point into `info`.
    vekt::mtpdeviceinfo_free(&info);
    // Lets go of the device before the next turn resets the simulator and stores a new pointer in
    // `device`.
    device.reset();
  }
}

TEST_F(SimCamera, AnEosBodyRefusesWhatItDoesNotListAndKeepsItsFilesInFolders) {
  wpd_sim_camera_desc_t desc;
  desc.personality = WPD_SIM_CANON_EOS_80D;
  open(desc);
  listen();
  EXPECT_EQ(0x2005u, command(0x100E, {0, 0}));  // no InitiateCapture
  EXPECT_EQ(0x2005u, read(0x1015, {0x5001}));   // no GetDevicePropValue
  ASSERT_EQ(0x2001u, read(0x1014, {0xD402}));
  EXPECT_EQ(0xD402, load16(buffer.data));
  // The type field follows the property code in the description, so it is read at offset 2.
  EXPECT_EQ(0xFFFF, load16(buffer.data + 2));                  // a text
  EXPECT_EQ(0x2002u, read(0x1014, {0x5011}));                  // no DateTime: GeneralError, as bodies answer
  EXPECT_EQ(0x2002u, write(0x1016, {0x5FFF}, {1, 0}));

  // A file added to the card says nothing on the interrupt pipe: the body
  // lists no ObjectAdded.
  const Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xD9};
  uint32_t handle = wpd_sim_camera_add_file(1, "IMG_0001.JPG", 0x3801, jpeg.data(), jpeg.size());
  ASSERT_TRUE(wpd_sim_camera_event(1, 0xC1A1, nullptr, 0));  // a marker after it
  // An event that does not come cannot be waited for, so the marker bounds the wait. The list must
  // hold the marker alone: an event for the added file would stand before it.
  EXPECT_EQ(Codes{0xC1A1}, sink->wait_for(0xC1A1));

  // DCIM at the card's root, 100CANON in it, the file in that.
  ASSERT_EQ(0x2001u, read(0x1004));
  ASSERT_EQ(std::vector<uint32_t>{0x00020001}, u32_array());
  // 0xFFFFFFFF as the parent asks only for the objects at the root of this storage.
  ASSERT_EQ(0x2001u, read(0x1007, {0x00020001, 0, 0xFFFFFFFF}));
  std::vector<uint32_t> root = u32_array();
  ASSERT_EQ(1u, root.size());
  ASSERT_EQ(0x2001u, read(0x1008, {root[0]}));
  object_t dcim = object_of(data());
  EXPECT_EQ("DCIM", dcim.name);
  // Format 0x3001 with association 1 is how PTP marks an ordinary folder.
  EXPECT_EQ(0x3001, dcim.format);
  EXPECT_EQ(1, dcim.association);
  ASSERT_EQ(0x2001u, read(0x1007, {0x00020001, 0, root[0]}));
  std::vector<uint32_t> in_dcim = u32_array();
  ASSERT_EQ(1u, in_dcim.size());
  ASSERT_EQ(0x2001u, read(0x1008, {handle}));
  object_t file = object_of(data());
  EXPECT_EQ("IMG_0001.JPG", file.name);
  // The file's parent must be the one folder found inside DCIM, so the path up from the file
  // agrees with the listing down from the root.
  EXPECT_EQ(in_dcim[0], file.parent);
  EXPECT_EQ(0x00020001u, file.storage);
  ASSERT_EQ(0x2001u, read(0x1007, {0x00020001, 0, in_dcim[0]}));
  EXPECT_EQ(std::vector<uint32_t>{handle}, u32_array());
}

TEST_F(SimCamera, ANikonBodyGivesRangesVendorPropertiesAndNefFilesOfFormatUndefined) {
  wpd_sim_camera_desc_t desc;
  desc.personality = WPD_SIM_NIKON_D750;
  desc.photo_width = 64;
  desc.photo_height = 48;
  open(desc);
  ASSERT_EQ(0x2001u, read(0x90CA));
  EXPECT_EQ(k_d750_vendor_properties, u16_array());

  // Recording media: a UINT8 range 0 to 2, as the body gives it.
  ASSERT_EQ(0x2001u, read(0x1014, {0xD10B}));
  // In order: code 0xD10B, type 2 (UINT8), writable, default 0, current 0, form 1 for a range,
  // then lowest 0, highest 2 and step 1. Comparing all 11 bytes also shows that nothing follows
  // the range.
  EXPECT_EQ((Bytes{0x0B, 0xD1, 0x02, 0x00, 0x01, 0x00, 0x00, 0x01, 0x00, 0x02, 0x01}), data());

  // NEF: a raw file of format Undefined in DCIM/100NCD750.
  ASSERT_TRUE(wpd_sim_camera_set_property(1, 0x5004, 4));
  // The refused command must not take a picture: the first file made below is still DSC_0001.
  EXPECT_EQ(0x2002u, command(0x100E));  // InitiateCapture wants its two parameters
  ASSERT_EQ(0x2001u, command(0x100E, {0, 0}));
  ASSERT_EQ(0x2001u, read(0x90C7));
  Bytes events = data();
  // The reply is a 16-bit count followed by six bytes per event, a 16-bit code and a 32-bit
  // parameter. One event must be there before its fields are read at offsets 2 and 4.
  ASSERT_GE(events.size(), 2u + 6u);
  ASSERT_EQ(0x4002, load16(&events[2]));
  // The parameter of the first event, 0x4002, is the handle of the new object, so the file is
  // found without listing the card.
  uint32_t handle = load32(&events[4]);
  ASSERT_EQ(0x2001u, read(0x1008, {handle}));
  object_t nef = object_of(data());
  EXPECT_EQ("DSC_0001.NEF", nef.name);
  EXPECT_EQ(0x3000, nef.format);
  // Follows the parent handles upwards, from the file to its folder and from there to DCIM.
  ASSERT_EQ(0x2001u, read(0x1008, {nef.parent}));
  object_t folder = object_of(data());
  EXPECT_EQ("100NCD750", folder.name);
  ASSERT_EQ(0x2001u, read(0x1008, {folder.parent}));
  EXPECT_EQ("DCIM", object_of(data()).name);
  EXPECT_EQ(0x2002u, read(0x1014, {0xD0FF}));  // a property it does not have

  // A shot without a file, and a full card, come as Nikon events too.
  const struct {
    wpd_sim_shot_t shot;
    // The second row reads as count 1, code 0x400A and parameter 0x00010001, all little-endian.
    Bytes events;  // count, then code and parameter per event
  } shots[] = {{WPD_SIM_SHOT_NO_FILE, {1, 0, 0x0D, 0x40, 0, 0, 0, 0}},
               {WPD_SIM_SHOT_STORE_FULL, {1, 0, 0x0A, 0x40, 0x01, 0x00, 0x01, 0x00}}};
  for (const auto& s : shots) {
    SCOPED_TRACE(s.shot);
    wpd_sim_camera_next_shots(1, s.shot, 1);
    ASSERT_EQ(0x2001u, command(0x100E, {0, 0}));
    ASSERT_EQ(0x2001u, read(0x90C7));
    // Exactly one event each time, so every read of 0x90C7 must have emptied the queue, including
    // whatever the NEF shot had left in it.
    EXPECT_EQ(s.events, data());
  }
  wpd_sim_camera_next_shots(1, WPD_SIM_SHOT_BUSY, 1);
  // The setting for the next shot holds for the vendor's capture operation too, not just for
  // InitiateCapture.
  EXPECT_EQ(0x2019u, command(0x9207, {0xFFFFFFFF, 0}));
}

}  // namespace
