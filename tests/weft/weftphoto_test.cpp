/*
 * Checks how photo entries of the camera layer are mirrored into weft photo records. sendCameras
 * and sendPhoto change only the entries; a record follows when weft_update picks up new ones, when
 * weft_update_local_photo refreshes a single one, or when weft_update_local refreshes them all.
 * The tests depend on calling these in the right order, and cameras are sent before the photos
 * that name them.
 */
#include "weft_fixture.h"

using namespace weft_test;

namespace {

constexpr const char* kUuid = "6f1c2a9e-0000-4000-8000-000000000001";

}  // namespace

TEST_F(WeftTest, LocalPhotoFollowsItsEntryThroughTheLocations) {
  camera_t cam = entry(1, 0, "Canon", "EOS R5", "0001", "Left");
  sendCameras({cam});
  photo_t p = photoEntry(0, kUuid, cam);
  sendPhoto(p);
  weft_update();
  ASSERT_EQ(weft_photo_count(), 1);
  weftphoto_t* photo = weft_photo_at(0);
  EXPECT_EQ(photo->location, WEFT_PHOTO_Camera);
  EXPECT_EQ(photo->camera, weft_camera_at(0));
  EXPECT_EQ(photo->node, weft_local_node());
  EXPECT_EQ(photo->local_entry, 0);
  EXPECT_EQ(text_of(photo->computed_name), "ORB_0001.jpg");
  EXPECT_EQ(photo->created.length, 21u);
  EXPECT_EQ(ear.count(std::string("photo_added ") + kUuid), 1);

  // Flags set on the entry, and the location and local copy the record must show afterwards.
  struct Step {
    const char* what;
    bool downloaded, orphaned, deleted;
    weftphoto_location_t location;
    bool localCopy;
  };
  // The rows run in order on one record, each starting from the state the last one left. Deleted
  // outranks downloaded, and downloaded outranks orphaned: a saved photo missing from the card is
  // still on the local disk. The last row shows that Orphaned is not final.
  const Step steps[] = {
      {"saved", true, false, false, WEFT_PHOTO_LocalDisk, true},
      {"saved, then gone from the card", true, true, false, WEFT_PHOTO_LocalDisk, true},
      {"deleted", true, true, true, WEFT_PHOTO_Deleted, false},
      {"never saved, gone from the card", false, true, false, WEFT_PHOTO_Orphaned, false},
      {"on the card again", false, false, false, WEFT_PHOTO_Camera, false},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    ear.clear();
    p.isDownloaded = s.downloaded;
    p.isOrphaned = s.orphaned;
    p.isDeleted = s.deleted;
    p.filePath = s.downloaded ? hold("/photos/ORB_0001.jpg") : stringid_t{};
    sendPhoto(p);
    // Needed after sendPhoto, since a known entry is not refreshed by sending alone.
    weft_update_local_photo(surface->photoAt(0));
    EXPECT_EQ(photo->location, s.location);
    EXPECT_EQ(photo->is_local_copy, s.localCopy);
    // The event marks the arrival on disk. The second row is on the local disk as well, but was
    // there already, so it raises none.
    bool reachedDisk = s.location == WEFT_PHOTO_LocalDisk && std::string(s.what) == "saved";
    EXPECT_EQ(ear.count(std::string("photo_saved ") + kUuid), reachedDisk ? 1 : 0);
  }
  // The UUID stayed the same, so all the changes went to one record.
  EXPECT_EQ(weft_photo_count(), 1);
}

TEST_F(WeftTest, HiddenLastsUntilTheEntrysFlagsChange) {
  camera_t cam = entry(1, 0, "Canon", "EOS R5", "0001", "Left");
  sendCameras({cam});
  photo_t p = photoEntry(0, kUuid, cam);
  sendPhoto(p);
  weft_update();
  weftphoto_t* photo = weft_photo_at(0);
  photo->location = WEFT_PHOTO_Hidden;  // what the hide action does
  weft_update_local();                  // a synchronisation refreshes every entry
  EXPECT_EQ(photo->location, WEFT_PHOTO_Hidden);
  // The first change of a flag since the photo was hidden; from here the location is worked out
  // from the entry again.
  p.isDownloaded = true;
  p.filePath = hold("/photos/ORB_0001.jpg");
  sendPhoto(p);
  weft_update_local_photo(surface->photoAt(0));
  EXPECT_EQ(photo->location, WEFT_PHOTO_LocalDisk);
}

TEST_F(WeftTest, NewLocalPhotosAreMirroredAlthoughRemotePhotosCameFirst) {
  weftnode_t* node = readyNode("10.0.0.2");
  // These take record indices 0 to 2. With three entries to follow, comparing the number of
  // entries with the number of records would find nothing new.
  for (const char* key : {"remote-1", "remote-2", "remote-3"}) weft_photo_set_node(node, photo(key));
  camera_t cam = entry(1, 0, "Canon", "EOS R5", "0001", "Left");
  sendCameras({cam});
  photo_t first = photoEntry(0, "local-1", cam);
  photo_t second = photoEntry(1, "local-2", cam);
  photo_t empty = photoEntry(2, "", cam);
  sendPhoto(first);
  sendPhoto(second);
  sendPhoto(empty);
  weft_update();
  EXPECT_EQ(weft_photo_count(), 5) << "an entry without UUID gives no photo";
  EXPECT_EQ(weft_photo_at(3)->node, weft_local_node());
  // Record index and entry index differ: the record at 4 mirrors entry 1.
  EXPECT_EQ(weft_photo_at(4)->local_entry, 1);

  // Entries already mirrored change through events; a synchronisation
  // refreshes them all.
  first.isDeleted = true;
  sendPhoto(first);
  weft_update();
  // weft_update looks for new entries only, so the deletion is not seen until the full refresh
  // below.
  EXPECT_EQ(weft_photo_at(3)->location, WEFT_PHOTO_Camera);
  weft_update_local();
  EXPECT_EQ(weft_photo_at(3)->location, WEFT_PHOTO_Deleted);
}

TEST_F(WeftTest, PhotoFollowsItsCameraWhenEntriesAreRenumbered) {
  camera_t a = entry(1, 0, "Canon", "EOS R5", "0001", "A");
  camera_t b = entry(2, 1, "Canon", "EOS R5", "0002", "B");
  sendCameras({a, b});
  weft_update();
  // A detection puts b first; the photo still names b by number.
  b.index = 0;
  a.index = 1;
  sendCameras({b, a});
  photo_t p = photoEntry(0, kUuid, b);
  // Index 1 now belongs to A, so following the index would give the wrong camera. The entry still
  // carries the number of B, 2, and that decides.
  p.cameraIndex = 1;  // stale index from before the detection
  sendPhoto(p);
  weft_update();
  ASSERT_EQ(weft_photo_count(), 1);
  EXPECT_EQ(text_of(weft_photo_at(0)->camera->name), "B");
}

TEST_F(WeftTest, RecomputedNameIsSentToTheCameraLayerOnlyWhenItChanges) {
  // [C] gives the camera name and [S4] the sequence number in four digits, so "Left" and 12 become
  // "Left_0012", with the extension .jpg added.
  string_assign_cstr(&weft_options()->filename_expression, "[C]_[S4]");
  camera_t cam = entry(1, 0, "Canon", "EOS R5", "0001", "Left");
  sendCameras({cam});
  photo_t p = photoEntry(5, kUuid, cam);
  p.sequenceNum = 12;
  p.filePath = hold("/photos/ORB_0001.jpg");
  sendPhoto(p);
  weft_update();
  weftphoto_t* photo = weft_photo_at(0);
  // Leaves the rename as the first request, which the checks below read at position 0.
  processor.requests.clear();
  weft_photo_recompute_name(photo);
  EXPECT_EQ(text_of(photo->computed_name), "Left_0012.jpg");
  ASSERT_EQ(processor.count(CAMERA_REQUEST_Rename), 1);
  // The request names the entry, 5, and not the record, which is at index 0.
  EXPECT_EQ(processor.requests[0].photoIndex, 5);
  EXPECT_EQ(processor.requests[0].photoName, "Left_0012.jpg");
  EXPECT_TRUE(log.contains("Renaming photo to: Left_0012.jpg"));

  int32_t updates = photo->update_count;
  // The name comes out the same, so there is neither a second request nor an update.
  weft_photo_recompute_name(photo);
  EXPECT_EQ(processor.count(CAMERA_REQUEST_Rename), 1);
  EXPECT_EQ(photo->update_count, updates);

  // A barcode found again on a scanned photo changes nothing.
  weft_photo_set_barcode(photo, true, strview_make("ABC"), false, false);
  updates = photo->update_count;
  weft_photo_set_barcode(photo, true, strview_make("ABC"), false, false);
  EXPECT_EQ(photo->update_count, updates);
  // Withdrawing the scan is a real change: it empties the barcode and raises the update count.
  weft_photo_set_barcode(photo, false, strview_empty, false, false);
  EXPECT_EQ(photo->barcode.length, 0u);
  EXPECT_GT(photo->update_count, updates);
}
