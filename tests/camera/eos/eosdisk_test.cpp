// Canon photos on a disk that fails or stalls: beside a PTP camera on the
// portable-device driver, no Canon photo that was fetched is dropped, in
// either road (the first shot after a fault, a save that works while bytes
// still wait); and on the real camera thread, a stalled disk holds no
// request: it is answered while the saves are stuck, which end once the
// disk answers again.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "camera/wpd/wpd_camera_fixture.h"
#include "support/wait.h"
#include "vekt/camera/eos/eosdevice.h"
#include "vekt/camera/eos/eosdriver.h"
#include "vekt/camera/photosaver.h"
#include "vekt/core/file.h"

using namespace vekt;
using namespace camera_test;

namespace {

constexpr uint64_t kDiskPhotoBytes = 1048576;  // a Canon photo

// Canon cameras storing to the computer only, and one PTP camera whose
// photos stay on its card, on one processor driven by the test.
class EosBesidePtp : public wpd_camera_test::WpdCameraTest {
 protected:
  void TearDown() override {
    photosaver_stall_writes(false);
    file_fail_next_write(0);
    WpdCameraTest::TearDown();
  }

  void rig(int eosCameras, uint64_t eosBytes) {
    eds_sim_camera_desc_t eos;
    eos.minFileSize = eosBytes;
    for (int i = 0; i < eosCameras; ++i) ASSERT_GT(eds_sim_camera_add(&eos), 0);
    wpd_sim_camera_desc_t ptp;
    ptp.photo_width = 160;
    ptp.photo_height = 120;
    storage = "Disk";
    startWpd(1, ptp, true);
    ASSERT_EQ(processor->cameras.count, (uint64_t)eosCameras + 1);
    ASSERT_TRUE(toAll<ConnectRequest>().send());
    ASSERT_TRUE(cycleUntil([&] {
      for (uint64_t i = 0; i < processor->cameras.count; ++i)
        if (!processor->cameras.data[i]->isConnected) return false;
      return true;
    }));
  }

  int ptpIndex() {
    for (uint64_t i = 0; i < processor->cameras.count; ++i)
      if (processor->cameras.data[i]->driver == wpdDriver()) return (int)i;
    return -1;
  }
  bool isCanon(const CameraPhoto* p) const { return std::string(p->extension.text) == ".jpg"; }

  // Cycles that do not wait for the Canon saves, pausing in real time for
  // what the devices' threads deliver, until `done`.
  bool spinUntil(const std::function<bool()>& done) {
    return vekt_test::wait_for(done, [this] {
      processThreadMessages();
      processor->update();
      clock_drive(34, TIMEUNIT_MILLISECONDS);
      processThreadMessages();
    });
  }
  // Every photo of the shot listed and every answer in.
  void fire(int index, uint64_t photos) {
    uint64_t before = processor->photos.count;
    size_t answers = requester->answers.size();
    if (index < 0)
      ASSERT_TRUE(toAll<TakePhotoRequest>().send(0.0f));
    else
      ASSERT_TRUE(to<TakePhotoRequest>(index).send(0.0f));
    ASSERT_TRUE(spinUntil([&] { return processor->photos.count >= before + photos && requester->answers.size() > answers; }));
  }
  // The saves ended and every end taken up.
  void drain() {
    ASSERT_TRUE(cycleUntil([&] {
      for (uint64_t i = 0; i < processor->drivers.count; ++i)
        if (auto* eos = dynamic_cast<EosDriver*>(processor->drivers.data[i]))
          if (eos->savesUnderWay() || photosaver_busy(eos->saver)) return false;
      return true;
    }));
    cycle(4);
  }


  // Every photo saved whole: its file holds its size and digest.
  void expectEverySaved(uint64_t photos) {
    ASSERT_EQ(processor->photos.count, photos);
    for (uint64_t i = 0; i < photos; ++i) {
      const CameraPhoto* p = processor->photos.data[i];
      SCOPED_TRACE(p->computedName.text);
      ASSERT_TRUE(p->isDownloaded);
      ASSERT_TRUE(std::filesystem::exists(p->filePath.text));
      EXPECT_EQ(std::filesystem::file_size(p->filePath.text), (uint64_t)p->fileSize);
      EXPECT_EQ(sha1_of_file(p->filePath.text), std::string(p->sha1.text));
    }
    EXPECT_EQ(eds_sim_file_bytes(), 0u) << "every Canon camera handed its files over";
    EXPECT_FALSE(log.contains("Canon download ended early"));
    EXPECT_FALSE(log.contains("Photo bytes not kept"));
  }
};

// The first shot after a fault: every camera fires at once while the disk
// stalls, then the saves fail (the PTP camera's at once: its card keeps the
// photo). One byte under the bound the Canon photo that would pass it is
// not fetched; at it and one over all are. A DownloadAll saves them all.
class EosBesidePtpFirstShot : public EosBesidePtp, public ::testing::WithParamInterface<int> {};

TEST_P(EosBesidePtpFirstShot, NoCanonPhotoFetchedIsDroppedAndDownloadAllSavesEveryOne) {
  const int delta = GetParam();
  constexpr int kCanon = 3;
  rig(kCanon, kDiskPhotoBytes);
  blockFolder();
  processor->keptBytesLimit = (uint64_t)((int64_t)kCanon * (int64_t)kDiskPhotoBytes + delta);
  eds_sim_trace_clear();
  photosaver_stall_writes(true);
  fire(-1, kCanon + 1);
  std::vector<int> fetched;
  for (const eds_sim_call_t& call : sim_calls("EdsDownload"))
    if (std::find(fetched.begin(), fetched.end(), call.camera) == fetched.end()) fetched.push_back(call.camera);
  EXPECT_EQ((int)fetched.size(), delta < 0 ? kCanon - 1 : kCanon);
  photosaver_stall_writes(false);
  drain();
  EXPECT_TRUE(sim_calls("EdsDownloadCancel").empty());
  EXPECT_TRUE(sim_calls("EdsDownloadComplete").empty());

  ASSERT_TRUE(setOptions(options()));
  ASSERT_TRUE(DownloadAllRequest(requester).send());
  drain();
  expectEverySaved(kCanon + 1);
}

INSTANTIATE_TEST_SUITE_P(Bounds, EosBesidePtpFirstShot, ::testing::Values(-1, 0, 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param < 0 ? std::string("OneByteUnder")
                                                 : info.param == 0 ? std::string("AtTheBound")
                                                                   : std::string("OneByteOver");
                         });

// On a full disk three Canon photos are kept; the PTP camera's small photo
// saves, which lets shots be taken again, but the next Canon photo would
// not fit beside the bytes still kept: it stays on the camera, and a
// DownloadAll saves all five.
TEST_F(EosBesidePtp, APtpPhotoThatSavesLeavesTheNextCanonPhotoOnTheCamera) {
  rig(1, 3 * kDiskPhotoBytes);
  const int ptp = ptpIndex();
  const int canon = ptp == 0 ? 1 : 0;
  processor->keptBytesLimit = 10 * kDiskPhotoBytes + kDiskPhotoBytes / 2;  // three fit, not four
  file_fail_next_write(1 << 30);  // the disk is full
  for (int i = 0; i < 3; ++i) {
    fire(canon, 1);
    drain();
  }
  ASSERT_EQ(processor->keptBytesTotal, 9 * kDiskPhotoBytes);
  file_fail_next_write(0);  // room for the small photo
  fire(ptp, 1);
  ASSERT_TRUE(cycleUntil([&] { return processor->photos.data[3]->isDownloaded; })) << log.get();
  EXPECT_FALSE(processor->photoFolderBlocked()) << "a save worked: shots are taken again";
  file_fail_next_write(1 << 30);
  eds_sim_trace_clear();
  fire(canon, 1);
  drain();
  EXPECT_TRUE(sim_calls("EdsDownload").empty()) << "not fetched: it could not have been kept";
  EXPECT_TRUE(log.contains("Photo left on the camera while photos cannot be saved"));
  EXPECT_TRUE(processor->photoFolderBlocked());

  file_fail_next_write(0);
  ASSERT_TRUE(DownloadAllRequest(requester).send());
  drain();
  expectEverySaved(5);
  int canonPhotos = 0;
  for (uint64_t i = 0; i < processor->photos.count; ++i) canonPhotos += isCanon(processor->photos.data[i]);
  EXPECT_EQ(canonPhotos, 4);
}

// ---- the real camera thread on a stalled disk ------------------------------------

class EosStalledDisk : public CameraThreadTest {
 protected:
  static constexpr int kCameras = 4;

  void installDrivers() override {
    camera_driver_set_enabled(CAMERA_DRIVER_PortableDevice, false);
    camera_driver_set_enabled(CAMERA_DRIVER_CanonEos, true);
    eos_driver_install();
    // Two photos' saves fill the bound, so two wait for room.
    camera_set_kept_bytes_limit(5 * kDiskPhotoBytes / 2);
  }
  void TearDown() override {
    photosaver_stall_writes(false);
    CameraThreadTest::TearDown();
    camera_set_kept_bytes_limit(CAMERA_KEPT_BYTES_LIMIT);
  }
  uint32_t pending() { return surface->pendingRequests(surface->processorId); }
  int64_t downloaded() const {
    return std::count(heard.kinds.begin(), heard.kinds.end(), (int32_t)CAMERA_EVENT_PhotoDownloaded);
  }
};

TEST_F(EosStalledDisk, RequestsAreAnsweredWhileTheSavesAreStuckAndThePhotosSavedWhenItAnswers) {
  eds_sim_camera_desc_t desc;
  desc.minFileSize = kDiskPhotoBytes;
  desc.photoWidth = 160;
  desc.photoHeight = 120;
  for (int i = 0; i < kCameras; ++i) {
    ASSERT_GT(eds_sim_camera_add(&desc), 0);
    ASSERT_TRUE(waitUntil([this, i] { return surface->cameraCount() == (uint64_t)i + 1 && idle(); })) << i;
  }
  cameraoptions_t o;
  o.photoFolder = folder.c_str();
  o.filenameExpression = "ORB_[N2]_[S3]";
  o.generateFilename = true;
  ASSERT_TRUE(SetOptionsRequest(surface).send(o));
  ASSERT_TRUE(connectAll(kCameras));

  photosaver_stall_writes(true);
  surface->allCameras = true;
  ASSERT_TRUE(TakePhotoRequest(surface).send(0.0f));
  ASSERT_TRUE(waitUntil([this] { return surface->photoCount() == (uint64_t)kCameras && idle(); })) << log.get();
  EXPECT_EQ(downloaded(), 0) << "the disk answers nothing yet";

  // A download of a photo being saved waits for its save, not the thread:
  // a settings request after it is answered while the saves are stuck.
  surface->allCameras = false;
  surface->currentPhoto = 0;
  ASSERT_TRUE(DownloadRequest(surface).send());
  surface->currentCamera = camera_key(surface->cameraAt(1));
  ASSERT_TRUE(SetPropertyRequest(surface).send(CAMERA_PROPERTY_Storage, "Disk"));
  EXPECT_TRUE(waitUntil([this] { return pending() <= 1; })) << "the settings request was not answered";
  EXPECT_EQ(downloaded(), 0) << "still stuck";

  photosaver_stall_writes(false);
  ASSERT_TRUE(waitUntil([this] { return downloaded() >= kCameras && idle(); })) << log.get();
  for (int i = 0; i < kCameras; ++i) {
    const photo_t* p = surface->photoAt(i);
    SCOPED_TRACE(p->computedName.text);
    EXPECT_TRUE(p->isDownloaded);
    std::filesystem::path path = std::filesystem::path(folder) / p->computedName.text;
    ASSERT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(std::filesystem::file_size(path), kDiskPhotoBytes);
  }
  EXPECT_EQ(eds_sim_file_bytes(), 0u) << "every camera handed its file over";
}

}  // namespace
