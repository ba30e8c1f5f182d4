// The portable-device contract over simulated cameras: what a driver
// relies on from the manager, a device, its content and its events.

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "platform/wpd/wpdinternal.h"
#include "support/wait.h"
#include "wpd_fixture.h"

using namespace wpd_test;

namespace {

// One event as plain values, copied out of its value set so that a test can look at it after
// OnEvent has returned. The strings stay empty and the two numbers stay 0 when the event does not
// carry them.
struct event_t {
  GUID id;
  std::string object;
  std::string name;
  GUID content{};
  GUID category{};
  uint32_t code = 0;            // a vendor-extended event's PTP code
  uint32_t transaction_id = 0;  // the event container's
};

// Collects events on the thread that delivers them and lets the test thread wait for a number of
// them. It is reference-counted, so tests create it with new and let go of it with Release instead
// of keeping it on the stack.
class Sink : public com_object<IPortableDeviceEventCallback> {
 public:
  HRESULT OnEvent(IPortableDeviceValues* p) override {
    event_t e{};
    p->GetGuidValue(WPD_EVENT_PARAMETER_EVENT_ID, &e.id);
    LPWSTR text = nullptr;
    if (p->GetStringValue(WPD_OBJECT_ID, &text) == S_OK) e.object = narrow(text);
    CoTaskMemFree(text);
    // Set back to null so that, if the next property is missing, the free below gets null, which
    // CoTaskMemFree accepts, and not the string already freed.
    text = nullptr;
    if (p->GetStringValue(WPD_OBJECT_ORIGINAL_FILE_NAME, &text) == S_OK) e.name = narrow(text);
    CoTaskMemFree(text);
    p->GetGuidValue(WPD_OBJECT_CONTENT_TYPE, &e.content);
    p->GetGuidValue(WPD_FUNCTIONAL_OBJECT_CATEGORY, &e.category);
    ULONG n = 0;
    if (p->GetUnsignedIntegerValue(WPD_PROPERTY_MTP_EXT_OPERATION_CODE, &n) == S_OK) e.code = n;
    if (p->GetUnsignedIntegerValue(WPD_PROPERTY_MTP_EXT_TRANSACTION_ID, &n) == S_OK) e.transaction_id = n;
    // Taken only once the event has been read in full, so a waiting test thread is not held up by
    // the property calls.
    std::lock_guard<std::mutex> g(lock);
    events.push_back(e);
    wake.notify_all();
    return S_OK;
  }
  // Waits (in real time: the events come from the device's own thread).
  bool wait_for(size_t count) {
    std::unique_lock<std::mutex> g(lock);
    // The count is the total since the sink was made, not the number of new events: a test that
    // has seen 10 and expects 2 more waits for 12. It returns at once if they are already there,
    // and gives false when the ceiling passes first.
    return wake.wait_for(g, vekt_test::kWaitCeiling, [&] { return events.size() >= count; });
  }
  // A copy made under the lock, because further events may be added while the test walks the list.
  std::vector<event_t> copy() {
    std::lock_guard<std::mutex> g(lock);
    return events;
  }
  std::mutex lock;
  std::condition_variable wake;
  std::vector<event_t> events;
};

// Goes from the device through its content to the properties of one object. A failure at any step
// gives null, which tests use as the sign that an object is not known; otherwise the caller owns
// the returned reference.
IPortableDeviceValues* values_of(IPortableDevice* d, const std::u16string& object) {
  Ref<IPortableDeviceContent> content;
  Ref<IPortableDeviceProperties> props;
  IPortableDeviceValues* v = nullptr;
  if (d->Content(content.out()) != S_OK || content->Properties(props.out()) != S_OK) return nullptr;
  if (props->GetValues(object.c_str(), nullptr, &v) != S_OK) return nullptr;
  return v;
}

// Reads an object's default resource to its end. *last holds the result of the first call that did
// not give S_OK, or S_OK after a whole download, and what had arrived before a failure is still
// returned.
std::vector<uint8_t> download(IPortableDevice* d, const std::u16string& object, HRESULT* last) {
  std::vector<uint8_t> out;
  Ref<IPortableDeviceContent> content;
  Ref<IPortableDeviceResources> res;
  Ref<IStream> stream;
  DWORD optimal = 0;
  *last = d->Content(content.out());
  if (*last == S_OK) *last = content->Transfer(res.out());
  if (*last == S_OK) *last = res->GetStream(object.c_str(), WPD_RESOURCE_DEFAULT, STGM_READ, &optimal, stream.out());
  if (*last != S_OK) return out;
  // The device suggests the chunk size; 4096 stands in when it suggests none, as an empty chunk
  // could never bring a byte.
  std::vector<uint8_t> chunk(optimal ? optimal : 4096);
  for (;;) {
    ULONG got = 0;
    *last = stream->Read(chunk.data(), (ULONG)chunk.size(), &got);
    // Added before the result is looked at, so bytes delivered along with a failing read are kept
    // too. The loop ends on zero bytes or on any result other than S_OK, S_FALSE included.
    out.insert(out.end(), chunk.data(), chunk.data() + got);
    if (*last != S_OK || got == 0) break;
  }
  return out;
}

class WpdDevice : public WpdTest {};

}  // namespace

TEST_F(WpdDevice, ManagerListsCamerasWithNamesByTheTwoCallLengthProtocol) {
  wpd_sim_camera_desc_t a;
  a.manufacturer = "Acme";
  a.model = "Model A";
  a.serial = "0042";
  a.vendor_id = 0x04A9;
  a.product_id = 0x3218;
  ASSERT_EQ(1, wpd_sim_camera_add(&a));
  wpd_sim_camera_desc_t b;
  b.serial = "";  // no serial: the id uses the bus and port
  b.bus = 3;
  ASSERT_EQ(2, wpd_sim_camera_add(&b));

  Ref<IPortableDeviceManager> m(manager());
  std::vector<std::u16string> ids = device_ids(m.p);
  ASSERT_EQ(2u, ids.size());
  // The id carries the vendor and product as four uppercase hex digits each, so 0x04A9 becomes
  // 04A9, and then the serial as text with its leading zeros.
  EXPECT_EQ("usb#vid_04A9&pid_3218#0042#{6ac27878-a6fa-4155-ba85-f98f491d4f33}", narrow(ids[0].c_str()));
  EXPECT_EQ("usb#vid_1209&pid_0001#3&2#{6ac27878-a6fa-4155-ba85-f98f491d4f33}", narrow(ids[1].c_str()));

  DWORD length = 0;
  ASSERT_EQ(S_OK, m->GetDeviceManufacturer(ids[0].c_str(), nullptr, &length));
  EXPECT_EQ(5u, length);  // "Acme" and the NUL
  std::vector<WCHAR> text(length + 1, 0);
  // Room for 2 of the 5 characters: the call fails but writes the needed 5 back into the length,
  // so a caller can allocate and ask again.
  DWORD small = 2;
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER), m->GetDeviceManufacturer(ids[0].c_str(), text.data(), &small));
  EXPECT_EQ(5u, small);
  ASSERT_EQ(S_OK, m->GetDeviceManufacturer(ids[0].c_str(), text.data(), &length));
  EXPECT_EQ("Acme", narrow(text.data()));
  length = 0;
  ASSERT_EQ(S_OK, m->GetDeviceFriendlyName(ids[0].c_str(), nullptr, &length));
  text.assign(length + 1, 0);
  ASSERT_EQ(S_OK, m->GetDeviceFriendlyName(ids[0].c_str(), text.data(), &length));
  EXPECT_EQ("Model A", narrow(text.data()));
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_NOT_FOUND), m->GetDeviceDescription(u"usb#none", nullptr, &length));

  // A capacity smaller than the count hands out only that many ids.
  LPWSTR one[1] = {nullptr};
  // On the way in this is the room in the array, on the way out the number of ids written. With
  // two cameras and room for one the call still succeeds, unlike the name calls above.
  DWORD cap = 1;
  ASSERT_EQ(S_OK, m->GetDevices(one, &cap));
  EXPECT_EQ(1u, cap);
  CoTaskMemFree(one[0]);

  char controller[32];
  ASSERT_TRUE(wpd_controller_of(ids[1].c_str(), controller, sizeof controller));
  EXPECT_STREQ("sim3", controller);
  // The size is had first, as for the names; a room too small is refused.
  size_t needed = 0;
  // "sim3" takes four characters and the NUL, so 5 are needed and the room of 4 below is one
  // short. An id that is not known reports 0, which tells it apart from a room that is too small.
  EXPECT_FALSE(wpd_controller_of(ids[1].c_str(), nullptr, 0, &needed));
  EXPECT_EQ(5u, needed);
  EXPECT_FALSE(wpd_controller_of(ids[1].c_str(), controller, 4, &needed));
  EXPECT_FALSE(wpd_controller_of(u"usb#gone", controller, sizeof controller, &needed));
  EXPECT_EQ(0u, needed);
}

TEST_F(WpdDevice, OpenedCameraGivesItsIdCategoriesAndDeviceProperties) {
  wpd_sim_camera_desc_t desc;
  desc.serial = "000123";
  ASSERT_EQ(1, wpd_sim_camera_add(&desc));
  Ref<IPortableDevice> d(open_camera(1));
  ASSERT_TRUE(d);
  LPWSTR id = nullptr;
  ASSERT_EQ(S_OK, d->GetPnPDeviceID(&id));
  EXPECT_EQ("usb#vid_1209&pid_0001#000123#{6ac27878-a6fa-4155-ba85-f98f491d4f33}", narrow(id));
  CoTaskMemFree(id);
  // "x" names no device, yet the error is about the open state: a device that is already open
  // refuses before the id matters.
  EXPECT_EQ(E_WPD_DEVICE_ALREADY_OPENED, d->Open(u"x", nullptr));

  Ref<IPortableDeviceCapabilities> caps;
  ASSERT_EQ(S_OK, d->Capabilities(caps.out()));
  Ref<IPortableDevicePropVariantCollection> cats;
  ASSERT_EQ(S_OK, caps->GetFunctionalCategories(cats.out()));
  bool still = false;
  DWORD n = 0;
  cats->GetCount(&n);
  for (DWORD i = 0; i < n; ++i) {
    PROPVARIANT v;
    ASSERT_EQ(S_OK, cats->GetAt(i, &v));
    ASSERT_EQ(VT_CLSID, v.vt);
    // Compared before the clear below, which frees the GUID that puuid points to.
    still = still || *v.puuid == WPD_FUNCTIONAL_CATEGORY_STILL_IMAGE_CAPTURE;
    PropVariantClear(&v);
  }
  EXPECT_TRUE(still);

  Ref<IPortableDeviceValues> v(values_of(d.p, u"DEVICE"));
  ASSERT_TRUE(v);
  EXPECT_EQ("Simulated PTP Camera", string_value(v.p, WPD_DEVICE_FRIENDLY_NAME));
  EXPECT_EQ("Tethra", string_value(v.p, WPD_DEVICE_MANUFACTURER));
  EXPECT_EQ("Simulated PTP Camera", string_value(v.p, WPD_DEVICE_MODEL));
  EXPECT_EQ("000123", string_value(v.p, WPD_DEVICE_SERIAL_NUMBER));

  Ref<IPortableDeviceContent> content;
  Ref<IPortableDeviceProperties> props;
  ASSERT_EQ(S_OK, d->Content(content.out()));
  ASSERT_EQ(S_OK, content->Properties(props.out()));
  Ref<IPortableDeviceKeyCollection> keys;
  ASSERT_EQ(S_OK, props->GetSupportedProperties(u"DEVICE", keys.out()));
  DWORD count = 0;
  keys->GetCount(&count);
  EXPECT_GE(count, 4u);
  // out() first drops the DEVICE values read above, so v is empty again for this call.
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_NOT_FOUND), props->GetValues(u"o00000099", nullptr, v.out()));

  EXPECT_EQ(S_OK, d->Close());
  // The content object got while the device was open is released by out(); after Close the device
  // refuses to give another.
  EXPECT_EQ(E_WPD_DEVICE_NOT_OPEN, d->Content(content.out()));
}

TEST_F(WpdDevice, CaptureReportsNewObjectsThatDownloadByteForByteAndDelete) {
  ASSERT_EQ(1, wpd_sim_camera_add(nullptr));
  Ref<IPortableDevice> d(open_camera(1));
  ASSERT_TRUE(d);
  Sink* sink = new Sink;
  LPWSTR cookie = nullptr;
  ASSERT_EQ(S_OK, d->Advise(0, sink, nullptr, &cookie));
  ASSERT_TRUE(wpd_sim_camera_set_property(1, 0x5004, 3));  // RAW + JPEG: two files

  // InitiateCapture through the pass-through command.
  Ref<IPortableDeviceValues> p(new_values_for_test());
  ASSERT_TRUE(p);
  p->SetGuidValue(WPD_PROPERTY_COMMON_COMMAND_CATEGORY, WPD_CATEGORY_MTP_EXT_VENDOR_OPERATIONS);
  p->SetUnsignedIntegerValue(WPD_PROPERTY_COMMON_COMMAND_ID, 12);
  p->SetUnsignedIntegerValue(WPD_PROPERTY_MTP_EXT_OPERATION_CODE, 0x100E);
  Ref<IPortableDeviceValues> r;
  ASSERT_EQ(S_OK, d->SendCommand(0, p.p, r.out()));
  ULONG code = 0;
  ASSERT_EQ(S_OK, r->GetUnsignedIntegerValue(WPD_PROPERTY_MTP_EXT_RESPONSE_CODE, &code));
  // 0x2001 is PTP's OK. The S_OK of SendCommand only says that the command was carried out as a
  // command; the camera's own answer is this response code.
  EXPECT_EQ(0x2001u, code);
  ULONG capture_id = 0;
  ASSERT_EQ(S_OK, r->GetUnsignedIntegerValue(WPD_PROPERTY_MTP_EXT_TRANSACTION_ID, &capture_id));
  EXPECT_NE(0u, capture_id);

  // One DevicePropChanged (from the property set), then two objects and
  // CaptureComplete, which carries the InitiateCapture's transaction id.
  ASSERT_TRUE(sink->wait_for(4));
  std::vector<event_t> events = sink->copy();
  std::vector<event_t> added;
  int completes = 0;
  for (const event_t& e : events) {
    if (e.id == WPD_EVENT_OBJECT_ADDED) added.push_back(e);
    // Vendor-extended events share one id and are told apart by the PTP code; 0x400D is
    // CaptureComplete, so the DevicePropChanged is not counted.
    if (e.id == WPD_EVENT_MTP_VENDOR_EXTENDED_EVENTS && e.code == 0x400D) {
      ++completes;
      EXPECT_EQ(capture_id, e.transaction_id);
    }
  }
  EXPECT_EQ(1, completes);
  ASSERT_EQ(2u, added.size());
  EXPECT_EQ("IMG_0001.TIF", added[0].name);
  EXPECT_EQ("IMG_0001.JPG", added[1].name);
  EXPECT_TRUE(added[1].content == WPD_CONTENT_TYPE_IMAGE);

  // The second file of the shot, the JPEG, is the one whose properties and bytes are checked.
  Ref<IPortableDeviceValues> info(values_of(d.p, wide(added[1].object)));
  ASSERT_TRUE(info);
  uint64_t size = 0;
  ASSERT_EQ(S_OK, info->GetUnsignedLargeIntegerValue(WPD_OBJECT_SIZE, &size));
  PROPVARIANT date;
  ASSERT_EQ(S_OK, info->GetValue(WPD_OBJECT_DATE_CREATED, &date));
  EXPECT_EQ(VT_DATE, date.vt);
  ULONG width = 0;
  ASSERT_EQ(S_OK, info->GetUnsignedIntegerValue(WPD_MEDIA_WIDTH, &width));
  EXPECT_EQ(1024u, width);

  HRESULT hr;
  std::vector<uint8_t> jpeg = download(d.p, wide(added[1].object), &hr);
  EXPECT_EQ(S_OK, hr);
  ASSERT_EQ(size, jpeg.size());
  ASSERT_GE(jpeg.size(), 4u);
  // A JPEG starts with FF D8 and ends with FF D9, so the last byte shows that the tail arrived as
  // well as the head.
  EXPECT_EQ(0xFF, jpeg[0]);
  EXPECT_EQ(0xD8, jpeg[1]);
  EXPECT_EQ(0xD9, jpeg[jpeg.size() - 1]);

  Ref<IPortableDeviceContent> content;
  ASSERT_EQ(S_OK, d->Content(content.out()));
  Ref<IPortableDevicePropVariantCollection> ids(new_collection_for_test());
  PROPVARIANT id;
  id.vt = VT_LPWSTR;
  // The variant points at a string literal, so it must not go to PropVariantClear, which would try
  // to free it.
  id.pwszVal = const_cast<char16_t*>(u"o00000002");
  ids->Add(&id);
  id.pwszVal = const_cast<char16_t*>(u"o00000777");
  ids->Add(&id);
  Ref<IPortableDevicePropVariantCollection> results;
  // One of the two ids exists and the other does not, so the call reports partial success with
  // S_FALSE. The capture made two files, and one is left.
  EXPECT_EQ(S_FALSE, content->Delete(PORTABLE_DEVICE_DELETE_NO_RECURSION, ids.p, results.out()));
  EXPECT_EQ(1, wpd_sim_camera_files(1));
  // What was known of the deleted object goes with it.
  Ref<IPortableDeviceValues> gone(values_of(d.p, u"o00000002"));
  EXPECT_FALSE(gone);

  EXPECT_EQ(S_OK, d->Unadvise(cookie));
  // A cookie is good for one Unadvise; the second finds no registration.
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_NOT_FOUND), d->Unadvise(cookie));
  CoTaskMemFree(cookie);
  sink->Release();
}

// Two clients of one camera share its session: each hears every event, in
// order, and one that closes leaves the other hearing them.
TEST_F(WpdDevice, EveryClientOfADeviceHearsEveryEvent) {
  ASSERT_EQ(1, wpd_sim_camera_add(nullptr));
  Ref<IPortableDevice> first(open_camera(1));
  Ref<IPortableDevice> second(open_camera(1));
  ASSERT_TRUE(first && second);
  Sink* a = new Sink;
  Sink* b = new Sink;
  LPWSTR cookie_a = nullptr, cookie_b = nullptr;
  ASSERT_EQ(S_OK, first->Advise(0, a, nullptr, &cookie_a));
  ASSERT_EQ(S_OK, second->Advise(0, b, nullptr, &cookie_b));
  // Sends InitiateCapture through the given client and reports whether the command was carried;
  // the camera's response code is not looked at.
  auto fire = [](IPortableDevice* d) {
    Ref<IPortableDeviceValues> p(new_values_for_test());
    p->SetGuidValue(WPD_PROPERTY_COMMON_COMMAND_CATEGORY, WPD_CATEGORY_MTP_EXT_VENDOR_OPERATIONS);
    p->SetUnsignedIntegerValue(WPD_PROPERTY_COMMON_COMMAND_ID, 12);
    p->SetUnsignedIntegerValue(WPD_PROPERTY_MTP_EXT_OPERATION_CODE, 0x100E);
    Ref<IPortableDeviceValues> r;
    return d->SendCommand(0, p.p, r.out()) == S_OK;
  };
  // Each shot here makes one file and so two events, which comes to ten for each client after five
  // shots.
  const int kShots = 5;
  for (int i = 0; i < kShots; ++i) ASSERT_TRUE(fire(first.p));
  // ObjectAdded and CaptureComplete of each shot, to both.
  ASSERT_TRUE(a->wait_for(2 * kShots));
  ASSERT_TRUE(b->wait_for(2 * kShots));
  auto names = [](Sink* s) {
    std::vector<std::string> out;
    for (const event_t& e : s->copy())
      if (e.id == WPD_EVENT_OBJECT_ADDED) out.push_back(e.name);
    return out;
  };
  // The vectors are compared element by element, so the order of the names counts as well as the
  // names.
  EXPECT_EQ(names(a), names(b));
  EXPECT_EQ((size_t)kShots, names(a).size());

  // The first closes; the second still hears the camera.
  EXPECT_EQ(S_OK, first->Close());
  ASSERT_TRUE(fire(second.p));
  // The total goes on from before: 10 events of the first five shots and 2 of the sixth make 12.
  ASSERT_TRUE(b->wait_for(2 * kShots + 2));
  EXPECT_EQ((size_t)kShots + 1, names(b).size());
  // Looked at after the other client has the whole sixth shot; the closed one still has its five
  // names.
  EXPECT_EQ((size_t)kShots, names(a).size());
  EXPECT_EQ(S_OK, second->Unadvise(cookie_b));
  CoTaskMemFree(cookie_a);
  CoTaskMemFree(cookie_b);
  a->Release();
  b->Release();
}

TEST_F(WpdDevice, UnplugMidDownloadFailsTheReadReportsRemovalAndThePlugInAgainIsUsable) {
  wpd_sim_camera_desc_t desc;
  desc.min_file_size = 3 << 20;
  ASSERT_EQ(1, wpd_sim_camera_add(&desc));
  Ref<IPortableDevice> d(open_camera(1));
  ASSERT_TRUE(d);
  Sink* sink = new Sink;
  LPWSTR cookie = nullptr;
  ASSERT_EQ(S_OK, d->Advise(0, sink, nullptr, &cookie));
  uint8_t bytes[100] = {1, 2, 3};
  // The camera's first file, fetched below as o00000001. Adding it raises an event of its own, and
  // the wait that follows makes sure the removal comes second.
  uint32_t handle = wpd_sim_camera_add_file(1, "A.JPG", 0x3801, bytes, sizeof bytes);
  ASSERT_NE(0u, handle);
  ASSERT_TRUE(sink->wait_for(1));

  // Set for GetObject (0x1009) and for one use. With 40 as the point of the unplug, at most 40 of
  // the file's 100 bytes may reach the caller.
  wpd_sim_fault(1, 0x1009, WPD_SIM_UNPLUG_IN_DATA, 40, 1);
  HRESULT hr;
  std::vector<uint8_t> got = download(d.p, u"o00000001", &hr);
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED), hr);
  EXPECT_LE(got.size(), 40u);
  // Two in total: the added file and then the removal, which must be the last in the list.
  ASSERT_TRUE(sink->wait_for(2));
  EXPECT_TRUE(sink->copy().back().id == WPD_EVENT_DEVICE_REMOVED);
  EXPECT_TRUE(log.contains("Camera unplugged during GetObject"));

  // Gone from the list; back after plugging in, with a fresh session.
  Ref<IPortableDeviceManager> m(manager());
  EXPECT_TRUE(device_ids(m.p).empty());
  ASSERT_TRUE(wpd_sim_camera_plug(1));
  // The first device object is still held at this point, so what remains of the lost session must
  // not keep a new one from opening.
  Ref<IPortableDevice> again(open_camera(1));
  ASSERT_TRUE(again);
  got = download(again.p, u"o00000001", &hr);
  EXPECT_EQ(S_OK, hr);
  // The fault was used up by the first download, so all 100 bytes come through, the three set ones
  // and the zeros after them.
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + sizeof bytes), got);
  d->Unadvise(cookie);
  CoTaskMemFree(cookie);
  sink->Release();
}

TEST_F(WpdDevice, AStreamThatEndsShortOfItsAnnouncedSizeFailsItsRead) {
  wpd_sim_camera_desc_t desc;
  desc.packet_size = 64;
  ASSERT_EQ(1, wpd_sim_camera_add(&desc));
  Ref<IPortableDevice> d(open_camera(1));
  ASSERT_TRUE(d);
  std::vector<uint8_t> bytes(1000);
  // i * 7 cut to a byte goes through all 256 values before it repeats (byte 37 is 259 - 256 = 3),
  // so a lost or shifted packet of 64 bytes shows in the comparison.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = (uint8_t)(i * 7);
  ASSERT_NE(0u, wpd_sim_camera_add_file(1, "A.JPG", 0x3801, bytes.data(), bytes.size()));
  // The data phase announces more than the camera sends: by a byte, by a
  // whole packet (its end falls on a packet's), by more than a read asks.
  for (int64_t beyond : {1, 64, 5000}) {
    SCOPED_TRACE(beyond);
    // Used up by one GetObject, so the second download of the same round runs without it. The
    // announced sizes are 1001, 1064 and 6000 for the 1000 bytes that exist.
    wpd_sim_fault(1, 0x1009, WPD_SIM_COUNT_MISMATCH, beyond, 1);
    HRESULT hr = S_OK;
    std::vector<uint8_t> got = download(d.p, u"o00000001", &hr);
    // The exact code is left open; what counts is that a stream cut short is not taken for one
    // that ended normally.
    EXPECT_TRUE(FAILED(hr)) << std::hex << hr << " after " << std::dec << got.size() << " bytes";
    EXPECT_LE(got.size(), bytes.size());
    // The session goes on: the next read is whole.
    got = download(d.p, u"o00000001", &hr);
    EXPECT_EQ(S_OK, hr);
    EXPECT_EQ(bytes, got);
  }
}

TEST_F(WpdDevice, LocatorHearsArrivalAndRemovalOnItsOwnThread) {
  struct heard_t {
    std::vector<uint32_t> notices;
  } heard;
  // A lambda without captures turns into the plain function pointer that the locator takes, so the
  // state travels through the user pointer. heard must therefore live until the locator is closed.
  wpd_locator_t* locator = wpd_locator_open([](void* user, uint32_t n) { static_cast<heard_t*>(user)->notices.push_back(n); }, &heard);
  ASSERT_NE(nullptr, locator);
  ASSERT_EQ(1, wpd_sim_camera_add(nullptr));
  EXPECT_TRUE(heard.notices.empty());  // delivered by the pump, not inside the call
  // Runs until the queue is empty. The notice is delivered on this thread, so the vector needs no
  // lock.
  while (platform::pump_one()) {
  }
  ASSERT_TRUE(wpd_sim_camera_unplug(1));
  while (platform::pump_one()) {
  }
  EXPECT_EQ((std::vector<uint32_t>{WPD_NOTICE_ARRIVAL, WPD_NOTICE_REMOVAL}), heard.notices);
  wpd_locator_close(locator);
  ASSERT_TRUE(wpd_sim_camera_plug(1));
  while (platform::pump_one()) {
  }
  // The camera came back after the locator was closed, so this third change adds no notice.
  EXPECT_EQ(2u, heard.notices.size());
}

// A capture date is read as PTP writes it, and a camera's malformed date
// gives no date rather than fields that are out of range.
TEST(PtpObjectInfo, CaptureDateIsReadOnlyWhenItIsAPtpDateTime) {
  struct Case {
    const char* text;
    bool read;
    // Left at 0 in the rows that must be refused, where they are not compared.
    unsigned y, mo, d, h, mi, s;
  };
  const Case cases[] = {
      {"20240131T235959", true, 2024, 1, 31, 23, 59, 59},
      {"20240131T235959.3", true, 2024, 1, 31, 23, 59, 59},
      {"20240131T235959+0100", true, 2024, 1, 31, 23, 59, 59},
      {"2024-131T235959", false},   // a sign where a digit belongs
      {"20241301T000000", false},   // month 13
      {"20240100T000000", false},   // day 0
      {"20240131T245959", false},   // hour 24
      {"2024 131T235959", false},
      {"20240131 235959", false},
      {"20240131T2359", false},     // cut short
      {"", false},
  };
  // A fraction or a zone after the seconds does not stop the date from being read, and a zone does
  // not shift the time: with "+0100" the hour is still 23.
  for (const Case& c : cases) {
    wpd::ptp_object_info_t info;
    info.captured = c.text;
    SYSTEMTIME t{};
    ASSERT_EQ(c.read, info.date(&t)) << c.text;
    if (!c.read) continue;
    EXPECT_EQ(c.y, t.wYear) << c.text;
    EXPECT_EQ(c.mo, t.wMonth) << c.text;
    EXPECT_EQ(c.d, t.wDay) << c.text;
    EXPECT_EQ(c.h, t.wHour) << c.text;
    EXPECT_EQ(c.mi, t.wMinute) << c.text;
    EXPECT_EQ(c.s, t.wSecond) << c.text;
  }
}
