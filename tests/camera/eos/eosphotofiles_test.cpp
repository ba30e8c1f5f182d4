// Canon photos whose files cannot be saved: the bytes a camera delivered are
// kept within the processor's bound, a file that would pass it is left on
// the camera (never fetched and dropped), shots stop past it, a transfer
// offer is completed only for a file in place, cancelled only for one that
// is not, and ended by time only once its bytes are safe in memory. And a
// liveview rate of 0 stops the frame fetches.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "eos_fixture.h"
#include "vekt/camera/eos/eosdevice.h"
#include "vekt/camera/photosaver.h"
#include "vekt/core/heap.h"

using namespace vekt;
using namespace camera_test;

namespace {

class EosPhotoFiles : public EosTest {
 protected:

  void shoot() {
    size_t before = processor->photos.count;
    ASSERT_TRUE(to<TakePhotoRequest>(0).send(0.0f));
    ASSERT_TRUE(cycleUntil([&] { return processor->photos.count == before + 1; }));
    settle();
  }

  EosPhoto* photo(int index) { return static_cast<EosPhoto*>(processor->photos.data[index]); }

  // Runs the camera thread for about `ms` milliseconds of the driven clock,
  // a cycle (34 ms) each second.
  void runFor(uint32_t ms) {
    for (uint32_t done = 0; done < ms; done += 1000) {
      clock_drive(1000 - 34, TIMEUNIT_MILLISECONDS);
      cycle();
    }
  }
};

// Past the bound the photo is not fetched at all: the camera hands a file
// over once, and bytes that could be neither saved nor kept would be lost.
// The offer stays open however long it takes (with the camera storing to
// the computer only, a Cancel would lose it too), shots are refused, and a
// DownloadAll once there is room saves it.
TEST_F(EosPhotoFiles, PastTheBoundNothingIsKeptTheOfferStaysOpenAndShotsAreRefused) {
  start();
  connectAll();
  blockFolder();
  processor->keptBytesLimit = 1;  // no photo fits
  eds_sim_trace_clear();
  shoot();
  EosPhoto* p = photo(0);
  EXPECT_FALSE(p->isDownloaded);
  EXPECT_EQ(p->keptLength(), 0u);
  EXPECT_EQ(processor->keptBytesTotal, 0u);
  EXPECT_EQ(p->offer, OFFER_Left) << "bytes neither on disk nor held keep the offer open";
  EXPECT_TRUE(sim_calls("EdsDownload").empty()) << "not fetched: it could only have been dropped";
  EXPECT_TRUE(sim_calls("EdsDownloadComplete").empty()) << "never reported as downloaded";
  EXPECT_TRUE(sim_calls("EdsDownloadCancel").empty());
  EXPECT_TRUE(log.contains("Photo left on the camera while photos cannot be saved: " + std::string(p->computedName.text)));
  EXPECT_FALSE(log.contains("Photo bytes not kept"));

  size_t commands = sim_calls("EdsSendCommand").size();
  heard.statuses.clear();
  ASSERT_TRUE(to<TakePhotoRequest>(0).send(0.0f));
  settle();
  EXPECT_TRUE(heard.heardStatus("ERROR: Photo folder cannot be written: " + folder + "/blocked"));
  EXPECT_EQ(answersOf(CAMERA_REQUEST_TakePhoto, false), 1u);
  EXPECT_EQ(sim_calls("EdsSendCommand").size(), commands) << "the camera was not fired";
  EXPECT_EQ(processor->photos.count, 1u);

  runFor(EOS_TRANSFER_OFFER_MS + 2000);
  EXPECT_EQ(p->offer, OFFER_Left) << "a file on the camera alone is not ended by time";
  EXPECT_TRUE(sim_calls("EdsDownloadCancel").empty());
  EXPECT_TRUE(sim_calls("EdsDownloadComplete").empty());

  processor->keptBytesLimit = CAMERA_KEPT_BYTES_LIMIT;
  ASSERT_TRUE(setOptions(options()));
  ASSERT_TRUE(DownloadAllRequest(requester).send());
  settle();
  EXPECT_TRUE(p->isDownloaded);
  ASSERT_TRUE(std::filesystem::exists(p->filePath.text));
  EXPECT_EQ(std::filesystem::file_size(p->filePath.text), (uint64_t)p->fileSize);
  EXPECT_EQ(sha1_of_file(p->filePath.text), std::string(p->sha1.text));
  EXPECT_EQ(p->offer, OFFER_Ended);
  EXPECT_EQ(sim_calls("EdsDownloadComplete").size(), 1u);
  EXPECT_TRUE(sim_calls("EdsDownloadCancel").empty());
}

// An offer whose bytes the camera could not hand over is cancelled, never
// completed: the camera keeps its file.
TEST_F(EosPhotoFiles, AnOfferTheCameraCouldNotDeliverIsCancelled) {
  start();
  connectAll();
  eds_sim_trace_clear();
  eds_sim_fail("EdsDownload", EDS_ERR_COMM_DISCONNECTED, 1);
  shoot();
  EosPhoto* p = photo(0);
  EXPECT_FALSE(p->isDownloaded);
  EXPECT_EQ(p->offer, OFFER_Ended);
  EXPECT_EQ(sim_calls("EdsDownloadCancel").size(), 1u);
  EXPECT_TRUE(sim_calls("EdsDownloadComplete").empty());
  EXPECT_TRUE(heard.heardStatus(std::string("ERROR: Failed to download: ") + p->computedName.text));
}

// The camera stops answering half-way through a photo: what arrived is not
// saved under any name, the offer is cancelled (never completed), so the
// camera keeps its card's file, and the photo is reported as not downloaded.
TEST_F(EosPhotoFiles, AnErrorInTheMiddleOfADownloadLosesNothing) {
  eds_sim_camera_desc_t desc;
  desc.minFileSize = 5u * 1048576u;
  start(1, desc);
  connectAll();
  ASSERT_TRUE(to<SetPropertyRequest>(0).send(CAMERA_PROPERTY_Storage, "Both"));
  settle();
  eds_sim_trace_clear();
  eds_sim_fail_after("EdsDownload", EDS_ERR_COMM_DISCONNECTED, 2, 1);
  shoot();
  EosPhoto* p = photo(0);
  EXPECT_FALSE(p->isDownloaded);
  EXPECT_EQ(p->offer, OFFER_Ended);
  EXPECT_EQ(sim_calls("EdsDownload").size(), 3u) << "two parts came, the third failed";
  EXPECT_EQ(sim_calls("EdsDownloadCancel").size(), 1u);
  EXPECT_TRUE(sim_calls("EdsDownloadComplete").empty());
  EXPECT_GE(eds_sim_file_bytes(), desc.minFileSize) << "the camera still holds the file";
  EXPECT_TRUE(std::filesystem::is_empty(folder)) << "no photo, and no temporary file, is left";
  EXPECT_EQ(device()->numDownloadsFailed, 1);
  EXPECT_TRUE(heard.heardStatus(std::string("ERROR: Failed to download: ") + p->computedName.text));
}

// A photo renamed or deleted while its bytes are still being saved: its
// file follows, as if the save had ended first.
TEST_F(EosPhotoFiles, APhotoRenamedOrDeletedWhileItIsSavedHasItsFileFollow) {
  eds_sim_camera_desc_t desc;
  desc.minFileSize = 2u * 1048576u;
  start(1, desc);
  connectAll();
  // On the card: the photos wait for a download, which the test starts.
  ASSERT_TRUE(to<SetPropertyRequest>(0).send(CAMERA_PROPERTY_Storage, "Card"));
  settle();
  shoot();
  shoot();
  ASSERT_EQ(processor->photos.count, 2u);
  for (int i = 0; i < 2; ++i) {
    ASSERT_FALSE(photo(i)->isDownloaded);
    ASSERT_EQ(device()->startDownload(photo(i)), EosDevice::fetch_t::saving);
    ASSERT_TRUE(photo(i)->isSaving());
  }
  ASSERT_TRUE(photo(0)->rename(strview_make("RENAMED")));
  ASSERT_TRUE(photo(1)->remove());
  EosDriver* eos = static_cast<EosDriver*>(device()->driver);
  ASSERT_TRUE(photosaver_wait_idle(eos->saver, 20000));
  eos->takeUpSaves();

  EXPECT_TRUE(photo(0)->isDownloaded);
  EXPECT_STREQ(photo(0)->computedName.text, "RENAMED.jpg");
  EXPECT_EQ(std::filesystem::path(photo(0)->filePath.text), std::filesystem::path(folder) / "RENAMED.jpg");
  EXPECT_EQ(sha1_of_file(photo(0)->filePath.text), std::string(photo(0)->sha1.text));
  EXPECT_EQ(std::filesystem::file_size(photo(0)->filePath.text), desc.minFileSize);
  EXPECT_TRUE(photo(1)->isDeleted);
  EXPECT_FALSE(std::filesystem::exists(photo(1)->filePath.text)) << "a deleted photo keeps no file";
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(folder)) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"RENAMED.jpg"});
  EXPECT_EQ(device()->numPhotosDownloaded, 2);
}

// The camera hears Complete only once its photo's file is in place, and
// never Cancel while the file is still being written: a save that takes
// long (a large photo, several cameras at once) outlasts the once-a-second
// check of open offers.
TEST_F(EosPhotoFiles, AnOfferIsNotEndedWhileItsPhotoIsBeingSaved) {
  start();
  connectAll();
  // The saver gets one worker, held by a save whose bytes never come: the
  // camera's photo waits behind it, as behind a slow disk.
  EosDriver* eos = static_cast<EosDriver*>(device()->driver);
  photosaver_free(eos->saver);
  eos->saver = photosaver_create(1);
  photosave_t* blocker =
      photosaver_begin(eos->saver, photosaveplace_t{strview_make(folder.c_str()), strview_make(".bin"),
                                                    strview_make("blocker"), strview_empty},
                       16, LOCATION_ID_INVALID, 0);
  ASSERT_NE(blocker, nullptr);
  eds_sim_trace_clear();
  ASSERT_TRUE(to<TakePhotoRequest>(0).send(0.0f));
  // Cycles that do not wait for the saves, each a second of the clock.
  auto seconds = [this](int n) {
    for (int i = 0; i < n; ++i) {
      processThreadMessages();
      processor->update();
      clock_drive(1000, TIMEUNIT_MILLISECONDS);
    }
    processThreadMessages();
  };
  seconds(5);
  ASSERT_EQ(processor->photos.count, 1u);
  EosPhoto* p = photo(0);
  ASSERT_TRUE(p->isSaving()) << "the photo's save waits behind the other";
  seconds(10);
  EXPECT_EQ(p->offer, OFFER_Saving);
  EXPECT_TRUE(sim_calls("EdsDownloadCancel").empty()) << "the photo is being saved";
  EXPECT_TRUE(sim_calls("EdsDownloadComplete").empty()) << "its file is not in place yet";
  EXPECT_FALSE(log.contains("Canon transfer offer ended unsaved"));

  photosave_release(blocker);  // ends it: nothing of it is written
  settle();
  EXPECT_TRUE(p->isDownloaded);
  EXPECT_EQ(p->offer, OFFER_Ended);
  ASSERT_TRUE(std::filesystem::exists(p->filePath.text));
  EXPECT_EQ(sha1_of_file(p->filePath.text), std::string(p->sha1.text));
  EXPECT_EQ(sim_calls("EdsDownloadComplete").size(), 1u);
  EXPECT_TRUE(sim_calls("EdsDownloadCancel").empty());
}

// While saves fail, the photo whose bytes would pass the bound on kept
// bytes is not fetched (the camera gives a file once): its offer stays open,
// further shots are refused, and a DownloadAll once the folder takes photos
// again saves every photo, that one fetched from the camera then.
TEST_F(EosPhotoFiles, APhotoPastTheBoundWhileSavesFailStaysWithTheCameraForDownloadAll) {
  eds_sim_camera_desc_t desc;
  desc.minFileSize = 1048576u;  // every photo about this size
  start(1, desc);
  connectAll();
  blockFolder();
  processor->keptBytesLimit = 5u * desc.minFileSize / 2;  // two photos fit
  shoot();
  shoot();
  ASSERT_GT(photo(0)->keptLength(), 0u);
  ASSERT_GT(photo(1)->keptLength(), 0u);
  ASSERT_FALSE(processor->photoFolderBlocked()) << "a third shot is still taken";
  eds_sim_trace_clear();
  log.clear();
  shoot();
  EosPhoto* third = photo(2);
  EXPECT_TRUE(sim_calls("EdsDownload").empty()) << "not fetched: the camera would not give it again";
  EXPECT_EQ(third->offer, OFFER_Left);
  EXPECT_EQ(third->keptLength(), 0u);
  EXPECT_FALSE(third->isDownloaded);
  EXPECT_TRUE(sim_calls("EdsDownloadCancel").empty());
  EXPECT_TRUE(sim_calls("EdsDownloadComplete").empty());
  EXPECT_TRUE(log.contains("Photo left on the camera while photos cannot be saved: " +
                           std::string(third->computedName.text)))
      << log.get();
  EXPECT_FALSE(log.contains("Photo bytes not kept"));
  EXPECT_TRUE(processor->photoFolderBlocked()) << "the next shot could not be kept either";

  ASSERT_TRUE(setOptions(options()));
  ASSERT_TRUE(DownloadAllRequest(requester).send());
  settle();
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(photo(i)->isDownloaded);
    ASSERT_TRUE(std::filesystem::exists(photo(i)->filePath.text));
    EXPECT_EQ(std::filesystem::file_size(photo(i)->filePath.text), (uint64_t)photo(i)->fileSize);
    EXPECT_EQ(photo(i)->offer, OFFER_Ended);
  }
  EXPECT_EQ(sim_calls("EdsDownloadComplete").size(), 3u);
  EXPECT_TRUE(sim_calls("EdsDownloadCancel").empty());
  EXPECT_EQ(processor->keptBytesTotal, 0u);
  EXPECT_EQ(processor->keptBytesUnderWay, 0u);
  EXPECT_FALSE(processor->photoFolderBlocked());
}

// A photo the processor cannot list (its list cannot grow) is deleted
// there: the device makes no use of it, the shot fails and the camera's
// offer is cancelled, so the camera keeps its file.
TEST_F(EosPhotoFiles, APhotoTheProcessorCannotListIsNotUsed) {
  start();
  connectAll();
  while (processor->photos.count < processor->photos.capacity) shoot();
  const uint64_t listed = processor->photos.count;
  const int32_t failed = device()->numPhotosFailed;
  // Every allocation fails from the moment the offer is taken up until the
  // device says it has no photo.
  struct Hook {
    LogCapture* log;
    static void sink(strview_t text, void* user) {
      Hook* h = static_cast<Hook*>(user);
      std::string piece(text.text, text.length);
      if (piece.find("Canon camera operation: ACTION_ProcessTransfer") != std::string::npos) heap_fail_next(1 << 20);
      if (piece.find("Failed to list photo: ") != std::string::npos) heap_fail_next(0);
      LogCapture::sink(text, h->log);
    }
  } hook{&log};
  log_enable(LOG_LEVEL_VERBOSE, LOG_CAT_CAMERA, true);
  log_set_sink(Hook::sink, &hook);
  eds_sim_trace_clear();
  ASSERT_TRUE(to<TakePhotoRequest>(0).send(0.0f));
  bool answered = cycleUntil([&] { return answersOf(CAMERA_REQUEST_TakePhoto, false) == 1; });
  heap_fail_next(0);
  log_set_sink(LogCapture::sink, &log);
  ASSERT_TRUE(answered) << log.get();
  settle();
  EXPECT_EQ(processor->photos.count, listed);
  EXPECT_EQ(device()->numPhotosFailed, failed + 1);
  EXPECT_TRUE(log.contains("Failed to list photo: "));
  EXPECT_EQ(sim_calls("EdsDownloadCancel").size(), 1u) << "the camera keeps its file";
  EXPECT_TRUE(sim_calls("EdsDownloadComplete").empty());
  EXPECT_TRUE(sim_calls("EdsDownload").empty());
  // With memory again the camera shoots and its photo is listed.
  shoot();
  EXPECT_EQ(processor->photos.count, listed + 1);
  EXPECT_TRUE(photo((int)listed)->isDownloaded);
}

// An offer ends by time only once its bytes are safe in memory; one whose
// file is on the camera alone (waiting for a valid name here) stays open
// past the time, since the camera, storing to the computer only, would drop
// it on a Cancel.
TEST_F(EosPhotoFiles, AnOfferLeftOpenEndsAfterItsTimeOutOnlyWhenItsBytesAreKept) {
  start();
  connectAll();
  struct Case {
    const char* name;
    bool keptBytes;  // the folder cannot be written: the bytes wait in memory
    int32_t offer;   // before the time runs out
    bool ends;       // after it
  } cases[] = {
      {"name fails validation", false, OFFER_Waiting, false},
      {"folder cannot be written", true, OFFER_Kept, true},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.keptBytes) {
      blockFolder();
    } else {
      cameraoptions_t o = options();
      o.filenameValidation = "^NOPE";
      ASSERT_TRUE(setOptions(o));
    }
    eds_sim_trace_clear();
    shoot();
    EosPhoto* p = photo(index++);
    EXPECT_EQ(p->offer, c.offer);
    EXPECT_EQ(p->keptLength() > 0, c.keptBytes);
    runFor(EOS_TRANSFER_OFFER_MS - 5000);
    EXPECT_EQ(p->offer, c.offer) << "still within its time";
    EXPECT_TRUE(sim_calls("EdsDownloadCancel").empty());
    log.clear();
    runFor(6000);
    EXPECT_EQ(p->offer, c.ends ? OFFER_Ended : c.offer);
    EXPECT_EQ(sim_calls("EdsDownloadCancel").size(), c.ends ? 1u : 0u);
    EXPECT_EQ(log.contains("Canon transfer offer ended unsaved after 300 s (bytes kept in memory)"), c.ends);
    EXPECT_EQ(p->keptLength() > 0, c.keptBytes) << "kept bytes stay for a later download";
    EXPECT_TRUE(sim_calls("EdsDownloadComplete").empty());
    ASSERT_TRUE(setOptions(options()));
  }

  // The kept bytes are saved once the folder takes them.
  DownloadRequest download(requester);
  download.photoIndex = 1;
  ASSERT_TRUE(download.send());
  settle();
  EXPECT_TRUE(photo(1)->isDownloaded);
  EXPECT_TRUE(std::filesystem::exists(photo(1)->filePath.text));
  EXPECT_EQ(answersOf(CAMERA_REQUEST_Download, true), 1u);
  EXPECT_EQ(processor->keptBytesTotal, 0u);
  // The one waiting for its name, named again, is taken from the camera.
  RenameRequest rename(requester);
  rename.photoIndex = 0;
  ASSERT_TRUE(rename.sendMessage(rename.serialise("Fixed")));
  runFor(2000);
  settle();
  EXPECT_TRUE(photo(0)->isDownloaded);
  EXPECT_TRUE(std::filesystem::exists(photo(0)->filePath.text));
  EXPECT_EQ(sim_calls("EdsDownloadComplete").size(), 1u);
}

// A reshot photo whose offer is still open (its bytes wait in memory, its
// folder cannot be written) lets go of the camera's item: the camera hears
// Cancel for it, for its file is not in place, and never Complete.
TEST_F(EosPhotoFiles, AReshotPhotoWithAnOpenOfferTellsTheCameraItsFileIsNotInPlace) {
  start();
  connectAll();
  blockFolder();
  shoot();
  EosPhoto* p = photo(0);
  ASSERT_EQ(p->offer, OFFER_Kept);
  ASSERT_GT(p->keptLength(), 0u);
  ASSERT_TRUE(setOptions(options()));
  eds_sim_trace_clear();
  ASSERT_TRUE(reshoot(0));
  ASSERT_EQ(processor->photos.count, 1u);
  EXPECT_TRUE(p->isDownloaded) << "the new shot is saved";
  // One Cancel for the old item, before the new shot's Complete.
  std::vector<std::string> ends;
  for (uint32_t i = 0; i < eds_sim_trace_count(); ++i) {
    eds_sim_call_t c;
    if (!eds_sim_trace_at(i, &c)) continue;
    const std::string f = c.function;
    if (f == "EdsDownloadCancel" || f == "EdsDownloadComplete") ends.push_back(f);
  }
  EXPECT_EQ(ends, (std::vector<std::string>{"EdsDownloadCancel", "EdsDownloadComplete"}));
}

TEST_F(EosPhotoFiles, ALiveviewRateOfZeroStopsTheFetches) {
  start();
  connectAll();
  ASSERT_TRUE(to<EnableLiveviewRequest>(0).send(true));
  ASSERT_TRUE(cycleUntil([this] { return answersOf(CAMERA_REQUEST_EnableLiveview, true) == 1; }));
  ASSERT_TRUE(to<LiveviewFPSRequest>(0).send(0, -1));
  EXPECT_EQ(device()->camera_t::liveviewFPS, 0);
  settle();
  eds_sim_trace_clear();
  int32_t frames = device()->numLiveviewFrames;
  cycle(60);
  EXPECT_TRUE(sim_calls("EdsDownloadEvfImage").empty());
  EXPECT_EQ(device()->numLiveviewFrames, frames);
  ASSERT_TRUE(to<LiveviewFPSRequest>(0).send(10, -1));
  cycle(60);
  EXPECT_FALSE(sim_calls("EdsDownloadEvfImage").empty()) << "a rate again fetches again";
}

}  // namespace
