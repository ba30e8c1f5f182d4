// Objects on a portable-device camera: photos the MTP layer reports and
// downloads on its USB threads, reshoots, and events from other threads.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "camera/mtp/mtp_rig.h"
#include "wpd_camera_fixture.h"

using namespace vekt;
using namespace wpd_camera_test;

namespace {

class WpdEventsTest : public WpdCameraTest {
 protected:
  // A file on camera `index` (simulator number index + 1) that the MTP
  // layer reports, as a vendor layer would: its photo, with its handle.
  WPDPhoto* reportedPhoto(int index, const std::string& name, size_t size, std::string* sha1 = nullptr) {
    WPDDevice* d = wpd(index);
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = (uint8_t)(i * 7 + i / 509);
    if (sha1) *sha1 = mtp_test::sha1_of(bytes.data(), bytes.size());
    uint32_t handle = wpd_sim_camera_add_file(index + 1, name.c_str(), 0x3801, bytes.data(), bytes.size());
    if (!handle) return nullptr;
    mtpbuffer_t buffer;
    mtpobjectinfo_t info;
    mtpobjectinfo_init(&info);
    uint64_t position = 0;
    bool read = mtp_device_read(d->mtp, &buffer, 0x1008, &handle, 1) && mtpobjectinfo_read(&info, &buffer, &position);
    mtpbuffer_free(&buffer);
    info.handle = handle;
    CameraPhoto* photo = read ? d->mtp->photo_added(&info, d->mtp->user) : nullptr;
    mtpobjectinfo_free(&info);
    return static_cast<WPDPhoto*>(photo);
  }
};

// The image events of the files added here are left to the "vendor".
void vendor_reports_photos(WPDDevice* d) { d->mtp->object_source = 1; }

TEST_F(WpdEventsTest, APhotoTheMtpLayerReportsIsDownloadedOnAUsbThreadAndSaved) {
  startWpd(2);  // two cameras connected: downloads go to the USB threads
  connectAll();
  WPDDevice* d = wpd(0);
  vendor_reports_photos(d);
  std::string sha1;
  WPDPhoto* photo = reportedPhoto(0, "A.JPG", 400000, &sha1);
  ASSERT_NE(photo, nullptr);
  EXPECT_NE(photo->handle(), 0u);
  EXPECT_FALSE(photo->isDownloaded);  // reported, not downloaded yet
  EXPECT_TRUE(heard.heardStatus("Photo taken: ORB_00_001.JPG"));

  mtp_test::DownloadGate gate;
  mtp_test::current_gate() = &gate;
  d->mtp->download_object = mtp_test::gated_download;
  d->downloadNoReply(photo);
  ASSERT_TRUE(gate.wait_for_waiting(1));
  EXPECT_EQ(d->mtp->pending_downloads, 1);
  // The update stops early while a download runs, but the camera shows busy.
  cycle();
  EXPECT_TRUE(d->isBusy);
  EXPECT_TRUE(surface->cameraAt(0)->isBusy);
  gate.release();
  ASSERT_TRUE(cycleUntil([&] { return photo->isDownloaded; })) << log.get();
  cycle();
  EXPECT_FALSE(d->isBusy);
  EXPECT_STREQ(photo->sha1.text, sha1.c_str());
  EXPECT_EQ(sha1_of_file(photo->filePath.text), sha1);
  EXPECT_TRUE(heard.heardStatus("Photo downloaded: ORB_00_001.JPG"));
  mtp_test::current_gate() = nullptr;

  // A Download request of another reported photo completes when its job is delivered.
  d->mtp->download_object = mtp_generic_download_object;
  WPDPhoto* second = reportedPhoto(0, "B.JPG", 30000);
  ASSERT_NE(second, nullptr);
  size_t answers = requester->answers.size();
  DownloadRequest request(requester);
  request.photoIndex = second->index;
  ASSERT_TRUE(request.send());
  ASSERT_TRUE(cycleUntil([&] { return requester->answers.size() > answers && second->isDownloaded; })) << log.get();
  EXPECT_EQ(requester->answers.back().type, CAMERA_REQUEST_Download);
  EXPECT_TRUE(requester->answers.back().success);
}

TEST_F(WpdEventsTest, AFinishedDownloadCountsOnlyWhenItsPhotoWasSaved) {
  startWpd(1);
  connectAll();
  WPDDevice* d = wpd(0);
  vendor_reports_photos(d);
  uint8_t bytes[] = {0xFF, 0xD8, 0xFF, 0xD9};
  struct Case {
    const char* name;
    bool success, withPhoto, validName, withBuffer;
    uint64_t length;
    bool saved;
  } cases[] = {
      {"saved", true, true, true, true, sizeof bytes, true},
      {"job failed", false, true, true, true, sizeof bytes, false},
      {"no photo", true, false, true, true, sizeof bytes, false},
      {"name not valid", true, true, false, true, sizeof bytes, false},
      {"no buffer", true, true, true, false, 0, false},
      {"no bytes", true, true, true, true, 0, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WPDPhoto* photo = reportedPhoto(0, "F" + std::to_string(++n) + ".JPG", 10);
    ASSERT_NE(photo, nullptr);
    photo->isFilenameValid = c.validName;
    mtpbuffer_t buffer;
    buffer.data = bytes;
    buffer.length = c.length;
    buffer.capacity = sizeof bytes;
    buffer.owned = 0;
    mtpdownload_t job;
    job.success = c.success;
    job.photo = c.withPhoto ? photo : nullptr;
    job.buffer = c.withBuffer ? &buffer : nullptr;
    job.device = d->mtp;
    mtpobjectinfo_init(&job.object);
    EXPECT_EQ(d->handleObjectDownloaded(&job), c.saved);
    EXPECT_EQ(photo->isDownloaded, c.saved);
    EXPECT_EQ(std::filesystem::exists(std::filesystem::path(folder) / photo->computedName.text), c.saved);
    mtpobjectinfo_free(&job.object);
  }
}

TEST_F(WpdEventsTest, AReshotPhotoKeepsItsPlaceAndTakesTheNewFile) {
  startWpd(1);
  connectAll();
  ASSERT_TRUE(to<TakePhotoRequest>(0).send(0.0f));
  ASSERT_TRUE(cycleUntil([&] { return surface->photoCount() == 1 && surface->photoAt(0)->isDownloaded; }));
  std::string first = surface->photoAt(0)->sha1.text;

  ReshootRequest reshoot = to<ReshootRequest>(0);
  reshoot.photoIndex = 0;
  size_t answers = requester->answers.size();
  ASSERT_TRUE(reshoot.send(0.0f));
  // As with the EOS driver, the reshot photo takes the camera's name of the new file.
  ASSERT_TRUE(cycleUntil([&] {
    return requester->answers.size() > answers && heard.heardStatus("Photo reshot: IMG_0002.JPG") &&
           surface->photoAt(0)->isDownloaded;
  })) << log.get();
  EXPECT_TRUE(requester->answers.back().success);
  EXPECT_EQ(surface->photoCount(), 1u);
  const photo_t* p = surface->photoAt(0);
  char simulated[41];
  ASSERT_TRUE(wpd_sim_camera_file_sha1(1, "IMG_0002.JPG", simulated, sizeof simulated));
  EXPECT_STREQ(p->sha1.text, simulated);
  EXPECT_NE(first, simulated);
  EXPECT_STREQ(p->originalName.text, "IMG_0002.JPG");
  EXPECT_EQ(savedFiles(), std::vector<std::string>{"IMG_0002.JPG"});  // the first file went once the new one was saved
}

// Sinks called from several threads while the camera thread drains the
// queue, unregisters and finally deletes the camera.
TEST_F(WpdEventsTest, EventsFromOtherThreadsStress) {
  startWpd(1);
  connectAll();
  WPDDevice* d = wpd(0);
  WPDDeviceCallback* sink = d->callback;
  ASSERT_NE(sink, nullptr);
  sink->AddRef();
  wpd_test::Ref<IPortableDeviceValues> event(wpd_test::new_values_for_test());
  event->SetGuidValue(WPD_EVENT_PARAMETER_EVENT_ID, WPD_EVENT_DEVICE_CAPABILITIES_UPDATED);
  std::atomic<bool> stop{false};
  std::atomic<int> sent{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      while (!stop.load()) {
        sink->OnEvent(event.p);
        sent.fetch_add(1);
      }
    });
  while (sent.load() < 600) cycle();
  ASSERT_TRUE(to<DisconnectRequest>(0).send());
  while (sent.load() < 1200) vekt::time_pause_ms(1);
  EXPECT_EQ(d->queuedEvents() <= WPD_EVENT_QUEUE_MAX, true);
  stopProcessor();  // the camera goes while the sink is still being called
  while (sent.load() < 1800) vekt::time_pause_ms(1);
  stop = true;
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(sink->Release(), 0u);
}

}  // namespace
