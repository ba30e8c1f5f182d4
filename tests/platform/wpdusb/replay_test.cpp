// A real camera's recorded USB session, played back through the real libusb
// path under umockdev: the recorded body (a Canon PowerShot SX200 IS) is
// found and claimed, and the host goes through the recorded session with
// the portable-device layer's calls, its bytes held to the recording's:
// OpenSession at transaction 0, DeviceInfo, the storage, the handles, the
// ObjectInfo of folders and photos, and both photos, which must come out
// byte for byte as the card images of the recording. The recordings are
// test data beside the repository (../shared/data/real-cameras/); the test
// is skipped where they are absent. Runs under umockdev-wrapper as its own
// CTest entry.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "platform/wpd/ptpusb.h"
#include "platform/wpd/usbhost.h"
#include "platform/wpd/wpd.h"
#include "platform/wpd/wpd_fixture.h"
#include "support/logcapture.h"
#include "support/realcameras.h"
#include "usbmock.h"
#include "usbreplay.h"
#include "vekt/camera/wpd/wpdtransport.h"
#include "vekt/core/log.h"

namespace {

using usbreplay::bytes_t;
using wpd_test::narrow;
using wpd_test::string_value;
using wpd_test::wide;
namespace fs = std::filesystem;

// PTP sends its numbers low byte first: 01 00 01 00 gives 0x00010001. Each byte is widened before
// its shift, so a high byte of 0x80 or more does not run into the sign bit of an int. p must have
// four bytes.
uint32_t load32(const uint8_t* p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24; }

// The regular files of a tar archive, by name without a leading "./".
std::map<std::string, bytes_t> tar_files(const std::string& path) {
  std::map<std::string, bytes_t> out;
  std::ifstream f(path, std::ios::binary);
  // A file that cannot be opened reads as empty and gives an empty map, which the test then
  // notices as missing photos.
  bytes_t all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // Each entry is a header block of 512 bytes followed by its contents. The walk ends when no
  // whole header is left or at a block whose name is empty, as in the zero blocks that close an
  // archive.
  for (size_t at = 0; at + 512 <= all.size();) {
    const uint8_t* h = &all[at];
    if (h[0] == 0) break;
    // A name that fills its 100 bytes has no NUL after it, so the length is bounded; the same goes
    // for the 155 bytes of the prefix, which holds the front part of a long path.
    std::string name((const char*)h, strnlen((const char*)h, 100));
    std::string prefix((const char*)h + 345, strnlen((const char*)h + 345, 155));
    if (!prefix.empty()) name = prefix + "/" + name;
    if (name.rfind("./", 0) == 0) name = name.substr(2);
    // The size is written as octal text: "00000001750" is 1000.
    size_t size = std::strtoull(std::string((const char*)h + 124, 12).c_str(), nullptr, 8);
    char type = (char)h[156];
    at += 512;
    // Type '0', or NUL in older archives, is a regular file. Folders and other entries are passed
    // over, and so is a file that the end of the archive cuts off.
    if ((type == '0' || type == 0) && at + size <= all.size()) out[name] = bytes_t(all.begin() + (long)at, all.begin() + (long)(at + size));
    // Contents are padded to whole blocks, so a file of 1000 bytes moves the position on by 1024.
    at += (size + 511) / 512 * 512;
  }
  return out;
}

struct container_t {
  uint16_t code = 0;
  uint32_t tid = 0;
  std::vector<uint32_t> params;
};

// Reads a PTP command as it goes over USB: a header of 12 bytes with the code at 6 and the
// transaction id at 8, then parameters of 4 bytes each up to the end of the data. Fewer than 12
// bytes give code 0, which matches none of the operations looked for.
container_t command_of(const bytes_t& b) {
  container_t c;
  if (b.size() < 12) return c;
  c.code = (uint16_t)(b[6] | b[7] << 8);
  c.tid = load32(&b[8]);
  for (size_t at = 12; at + 4 <= b.size(); at += 4) c.params.push_back(load32(&b[at]));
  return c;
}

class WpdUsbReplay : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* preload = std::getenv("LD_PRELOAD");
    if (!preload || !std::strstr(preload, "umockdev")) GTEST_SKIP() << "needs umockdev-wrapper";
    folder = vekt_test::real_cameras_folder() + "/canon-powershot-sx200";
    if (!fs::exists(folder + "/canon-powershot-sx200.ioctl"))
      GTEST_SKIP() << "the recorded camera is not here (" << folder << "): the test data lives beside the repository";
    ASSERT_TRUE(vekt::log_open());
    vekt::log_set_sink(vekt_test::LogCapture::sink, &log);
    wpd::ptp_set_transfer_timeout_ms(2000);
    wpd_register_classes();
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    started = true;
  }
  void TearDown() override {
    if (!started) return;
    // The USB back end lets go of the device before the mocked bus under it is taken away.
    wpd::usb_stop();
    bus.reset();
    CoUninitialize();
    wpd::ptp_set_transfer_timeout_ms(0);
    vekt::log_set_sink(nullptr, nullptr);
    vekt::log_close();
  }

  std::string folder;
  // gtest runs TearDown after a skipped SetUp too, and then there is no bus, apartment or log to
  // take down.
  bool started = false;
  vekt_test::LogCapture log;
  std::unique_ptr<usbmock::bus_t> bus;
};

TEST_F(WpdUsbReplay, ARecordedCanonBodyOpensListsItsCardAndGivesBothPhotosByteForByte) {
  usbreplay::recorded_device_t rec;
  std::string error;
  ASSERT_TRUE(usbreplay::read_device(folder + "/canon-powershot-sx200.umockdev", &rec, &error)) << error;
  std::vector<usbreplay::exchange_t> exchanges;
  ASSERT_TRUE(usbreplay::read_exchanges(folder + "/canon-powershot-sx200.ioctl", rec.packet_size, &exchanges, &error))
      << error;
  std::map<std::string, bytes_t> photos = tar_files(folder + "/test-photos.tar");
  // Asked for up front, because photos[...] at the end of the test would make an empty entry for a
  // missing name.
  ASSERT_EQ(1u, photos.count("DCIM/100CANON/IMG_0001.JPG"));
  ASSERT_EQ(1u, photos.count("DCIM/100CANON/IMG_0002.JPG"));

  // The recorded host's session that downloads the photos.
  std::vector<usbreplay::exchange_t> session;
  for (const auto& s : usbreplay::sessions_of(exchanges)) {
    int downloads = 0;
    // The comparison adds 1 for each GetObject (0x1009). The session wanted has exactly two and
    // begins with OpenSession (0x1002); the first that fits is taken.
    for (const auto& x : s) downloads += command_of(x.out).code == 0x1009;
    if (downloads == 2 && command_of(s.front().out).code == 0x1002) {
      session = s;
      break;
    }
  }
  ASSERT_GE(session.size(), 4u) << "no session of the recording downloads both photos (" << exchanges.size()
                                 << " exchanges, " << usbreplay::sessions_of(exchanges).size() << " sessions)";
  // Shared with the mocked bus, so the test can ask the pipe about mismatches and progress while
  // the bus uses it.
  auto replay = std::make_shared<usbreplay::replay_pipe_t>(session, rec.packet_size);

  usbmock::device_t dev;
  dev.vendor_id = rec.vendor_id;
  dev.product_id = rec.product_id;
  dev.manufacturer = rec.manufacturer;
  dev.product = rec.product;
  dev.serial = rec.serial;
  dev.packet_size = rec.packet_size;
  dev.bulk_out = rec.bulk_out;
  dev.bulk_in = rec.bulk_in;
  dev.interrupt_in = rec.interrupt_in;
  dev.recorded_descriptors = rec.descriptors;
  bus = std::make_unique<usbmock::bus_t>();
  ASSERT_TRUE(bus->add_recorded(folder + "/canon-powershot-sx200.umockdev", rec.syspath, rec.devnode, dev, replay));
  // Turned on once the device is on the bus, so the listing below can find it.
  wpd::usb_set_enabled(true);

  // Found on the USB bus by its descriptors and strings.
  IPortableDeviceManager* m = nullptr;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_PortableDeviceManager, nullptr, CLSCTX_INPROC_SERVER, IPortableDeviceManager::iid(), (void**)&m));
  std::vector<std::u16string> ids = wpd_test::listed_ids(m);
  ASSERT_EQ(1u, ids.size()) << log.get();
  const char16_t* id = ids[0].c_str();
  EXPECT_EQ("usb#vid_04A9&pid_31C0#C767F1C714174C309255F70E4A7B2EE2#{6ac27878-a6fa-4155-ba85-f98f491d4f33}", narrow(id));
  WCHAR text[64];
  DWORD length = 64;
  ASSERT_EQ(S_OK, m->GetDeviceDescription(id, text, &length));
  EXPECT_EQ("Canon Digital Camera", narrow(text));  // the model is only in DeviceInfo
  m->Release();

  // Claimed, the session opened and DeviceInfo read: the recording's first two exchanges.
  IPortableDevice* d = nullptr;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_PortableDevice, nullptr, CLSCTX_INPROC_SERVER, IPortableDevice::iid(), (void**)&d));
  HRESULT hr = d->Open(id, nullptr);
  // Asked before the HRESULT, so that a departure from the recording is reported by what differed
  // and not just by the failure it led to.
  ASSERT_EQ("", replay->mismatch());
  ASSERT_EQ(S_OK, hr) << log.get();
  ASSERT_EQ(2u, replay->played());
  IPortableDeviceContent* content = nullptr;
  IPortableDeviceProperties* props = nullptr;
  ASSERT_EQ(S_OK, d->Content(&content));
  ASSERT_EQ(S_OK, content->Properties(&props));
  IPortableDeviceValues* v = nullptr;
  ASSERT_EQ(S_OK, props->GetValues(u"DEVICE", nullptr, &v));
  EXPECT_EQ("Canon Inc.", string_value(v, WPD_DEVICE_MANUFACTURER));
  EXPECT_EQ("Canon PowerShot SX200 IS", string_value(v, WPD_DEVICE_MODEL));
  EXPECT_EQ("MTP: 1.00", string_value(v, WPD_DEVICE_PROTOCOL));  // VendorExtensionID 6
  v->Release();

  // The rest of the recorded session, call by call, as the recorded host
  // made it: storage and handles and the vendor's requests through the
  // pass-through commands, ObjectInfo and the photos through the content.
  vekt::wpdtransport_t t;
  t.device = d;
  // Used again by each command that reads data, and freed once at the end.
  vekt::mtpbuffer_t buffer;
  std::map<uint32_t, std::string> names;
  std::vector<uint32_t> storages;
  std::map<std::string, bytes_t> downloaded;
  bool closed = false;
  // Starts at 2 because Open has already played exchanges 0 and 1.
  for (size_t i = 2; i < session.size(); ++i) {
    container_t c = command_of(session[i].out);
    SCOPED_TRACE(testing::Message() << "transaction " << c.tid << ", operation 0x" << std::hex << c.code);
    ASSERT_EQ(i, c.tid);  // OpenSession was 0, and the session counts on from 1
    // A recorded answer that begins with a data container, type 2 in the low byte at offset 4,
    // marks a command that reads data; otherwise the camera sent only a response.
    bool data_in = !session[i].in.empty() && session[i].in.front().size() >= 6 && session[i].in.front()[4] == 2;
    // GetObjectInfo (0x1008) is brought about by asking for the object's values. The object id is
    // "o" and the handle as eight hex digits, so handle 1 is o00000001.
    if (c.code == 0x1008) {
      char object[16];
      std::snprintf(object, sizeof object, "o%08X", c.params.at(0));
      ASSERT_EQ(S_OK, props->GetValues(wide(object).c_str(), nullptr, &v)) << replay->mismatch();
      // Kept by handle because GetObject carries only the handle; the download below finds its
      // file name here, so the info must come first in the session.
      names[c.params[0]] = string_value(v, WPD_OBJECT_ORIGINAL_FILE_NAME);
      uint64_t size = 0;
      v->GetUnsignedLargeIntegerValue(WPD_OBJECT_SIZE, &size);
      // A folder's name matches none of the photos, so only the photos have their size compared.
      for (const auto& photo : photos)
        if (fs::path(photo.first).filename() == names[c.params[0]]) EXPECT_EQ(photo.second.size(), size);
      v->Release();
    } else if (c.code == 0x1009) {
      char object[16];
      std::snprintf(object, sizeof object, "o%08X", c.params.at(0));
      IPortableDeviceResources* res = nullptr;
      ASSERT_EQ(S_OK, content->Transfer(&res));
      IStream* stream = nullptr;
      DWORD optimal = 0;
      ASSERT_EQ(S_OK, res->GetStream(wide(object).c_str(), WPD_RESOURCE_DEFAULT, STGM_READ, &optimal, &stream))
          << replay->mismatch();
      bytes_t bytes;
      std::vector<uint8_t> chunk(optimal ? optimal : 65536);
      // However many reads this takes, the whole object must cost one recorded exchange, as the
      // count at the end of the round checks.
      for (;;) {
        ULONG got = 0;
        ASSERT_EQ(S_OK, stream->Read(chunk.data(), (ULONG)chunk.size(), &got)) << replay->mismatch();
        if (got == 0) break;
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + got);
      }
      stream->Release();
      res->Release();
      downloaded[names[c.params[0]]] = bytes;
    } else if (c.code == 0x1003) {
      // The session ends with the device.
      props->Release();
      content->Release();
      // Set to null so that the releases at the end of the test do not drop the same reference
      // twice.
      props = nullptr;
      content = nullptr;
      EXPECT_EQ(S_OK, d->Close());
      d->Release();
      d = nullptr;
      closed = true;
    } else if (data_in) {
      ASSERT_EQ(0x2001u, vekt::wpd_mtp_command_read(0, c.code, c.params.data(), (uint32_t)c.params.size(), &buffer, &t))
          << replay->mismatch();
      if (c.code == 0x1004) {
        // GetStorageIDs (0x1004) answers with a count and then ids of 4 bytes each. The length
        // check keeps a count that is too large from reading past the data: the first id needs 8
        // bytes, the second 12.
        storages.clear();
        for (uint32_t k = 0; k < load32(buffer.data) && 8 + 4 * k <= buffer.length; ++k)
          storages.push_back(load32(buffer.data + 4 + 4 * k));
      }
    } else {
      ASSERT_EQ(0x2001u, vekt::wpd_mtp_command(0, c.code, c.params.data(), (uint32_t)c.params.size(), &t))
          << replay->mismatch();
    }
    ASSERT_EQ("", replay->mismatch());
    // Each round must use up exactly one exchange, so an additional or a missing request is
    // noticed at the step that caused it.
    ASSERT_EQ(i + 1, replay->played());
  }
  EXPECT_TRUE(closed);
  EXPECT_EQ(session.size(), replay->played());
  EXPECT_EQ(std::vector<uint32_t>{0x00010001}, storages);
  EXPECT_EQ(2u, downloaded.size());
  for (const char* name : {"IMG_0001.JPG", "IMG_0002.JPG"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(1u, downloaded.count(name));
    const bytes_t& card = photos["DCIM/100CANON/" + std::string(name)];
    EXPECT_EQ(card.size(), downloaded[name].size());
    EXPECT_TRUE(card == downloaded[name]) << "the downloaded photo differs from the card image";
  }
  bool folders = false;
  // The recorded session asks for the info of folders too, and the card's 100CANON must be among
  // the names.
  for (const auto& e : names) folders = folders || e.second == "100CANON";
  EXPECT_TRUE(folders);
  // These are null already once CloseSession was played; only a session without one leaves them to
  // be released here.
  if (props) props->Release();
  if (content) content->Release();
  if (d) d->Release();
  vekt::mtpbuffer_free(&buffer);
}

}  // namespace
