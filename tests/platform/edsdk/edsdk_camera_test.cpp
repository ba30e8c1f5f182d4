// What a simulated camera does: shots and their files, downloads, liveview,
// focus, bulb and cards.

#include "simfixture.h"

#include <ctime>
#include <functional>

#include "platform/edsdk/testcard.h"

#ifdef TETHRA_TEST_LIBRAW
#include <libraw/libraw.h>
#endif

namespace {

// A shot at the first quality makes one JPEG; at the second it makes a CR2 and a JPEG, two files
// in one group.
constexpr uint32_t kJpegFine = 0x13FF0F;
constexpr uint32_t kRawJpegFine = 0x640013;

// Fetches an item in parts of at most chunk bytes and measures progress by the stream's position,
// not by what was asked for. Each advance goes into steps unless that is null. The result has the
// full size even when a part failed, with zeros where nothing arrived, so callers check the
// content.
std::vector<uint8_t> download_whole(eds_ref_t item, uint64_t size, uint64_t chunk, std::vector<uint64_t>* steps) {
  std::vector<uint8_t> buffer(size);
  eds_ref_t stream = nullptr;
  EXPECT_EQ(EdsCreateMemoryStreamFromPointer(buffer.data(), size, &stream), EDS_ERR_OK);
  uint64_t done = 0;
  while (done < size) {
    // The last part is cut to what is left: with 1234 bytes to go and a chunk of 1048576, it asks
    // for 1234.
    uint64_t ask = size - done < chunk ? size - done : chunk;
    EXPECT_EQ(EdsDownload(item, ask, stream), EDS_ERR_OK);
    uint64_t position = 0;
    EXPECT_EQ(EdsGetPosition(stream, &position), EDS_ERR_OK);
    if (steps) steps->push_back(position - done);
    // A download that moves nothing would otherwise repeat forever, since EXPECT_EQ does not leave
    // the loop.
    if (position == done) break;
    done = position;
  }
  // Tells the camera the transfer is over. For a file shot to the computer alone, this is the
  // point after which the camera no longer has it.
  EXPECT_EQ(EdsDownloadComplete(item), EDS_ERR_OK);
  EdsRelease(stream);
  return buffer;
}

}  // namespace

TEST_F(SimulatedSdk, ShotReportsOneItemPerImageAsSaveToAsks) {
  struct Case {
    uint32_t saveTo;
    uint32_t quality;
    std::vector<std::pair<uint32_t, std::string>> expected;  // event and file name
    // Files expected in the first slot after the shot. It counts files, not reports: RAW plus JPEG
    // saved to both places gives four reports but two card files.
    int cardFiles;
  };
  const uint32_t created = EDS_OBJECT_EVENT_DIR_ITEM_CREATED;
  const uint32_t transfer = EDS_OBJECT_EVENT_DIR_ITEM_REQUEST_TRANSFER;
  // Order matters in these lists. The CR2 comes before the JPEG, and for each file the offer to
  // the computer comes before the report of its card copy.
  const Case cases[] = {
      {EDS_SAVE_TO_CAMERA, kJpegFine, {{created, "IMG_0001.JPG"}}, 1},
      {EDS_SAVE_TO_HOST, kJpegFine, {{transfer, "IMG_0001.JPG"}}, 0},
      {EDS_SAVE_TO_BOTH, kJpegFine, {{transfer, "IMG_0001.JPG"}, {created, "IMG_0001.JPG"}}, 1},
      {EDS_SAVE_TO_CAMERA, kRawJpegFine, {{created, "IMG_0001.CR2"}, {created, "IMG_0001.JPG"}}, 2},
      {EDS_SAVE_TO_HOST, kRawJpegFine, {{transfer, "IMG_0001.CR2"}, {transfer, "IMG_0001.JPG"}}, 0},
      {EDS_SAVE_TO_BOTH,
       kRawJpegFine,
       {{transfer, "IMG_0001.CR2"}, {created, "IMG_0001.CR2"}, {transfer, "IMG_0001.JPG"}, {created, "IMG_0001.JPG"}},
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "SaveTo " << c.saveTo << " quality " << std::hex << c.quality);
    int n;
    eds_ref_t camera = open_camera(nullptr, &n);
    // Declares room on the computer. Without it a shot saved to the host fails with
    // EDS_ERR_DEVICE_MEMORY_FULL.
    allow_host(camera);
    ASSERT_EQ(set_u32(camera, EDS_PROP_SAVE_TO, c.saveTo), EDS_ERR_OK);
    ASSERT_EQ(set_u32(camera, EDS_PROP_IMAGE_QUALITY, c.quality), EDS_ERR_OK);
    // Setting properties can queue reports of its own. They are delivered and dropped here so that
    // the size check below counts the shot's events alone.
    pump_all();
    recorder.events.clear();

    ASSERT_EQ(EdsSendCommand(camera, EDS_CMD_TAKE_PICTURE, 0), EDS_ERR_OK);
    EXPECT_TRUE(recorder.events.empty()) << "reported through the pump, not inside the command";
    pump_all();
    // An assertion, not an expectation, because the loop below indexes the recorded events by the
    // expected count.
    ASSERT_EQ(recorder.events.size(), c.expected.size());
    for (size_t i = 0; i < c.expected.size(); ++i) {
      const recorded_event_t& e = recorder.events[i];
      EXPECT_EQ(e.event, c.expected[i].first) << i;
      EXPECT_EQ(e.itemResult, (eds_error_t)EDS_ERR_OK);
      EXPECT_STREQ(e.item.name, c.expected[i].second.c_str()) << i;
      EXPECT_EQ(e.item.groupId, recorder.events[0].item.groupId) << "one group per shot";
      // The last character tells the two kinds apart: \"CR2\" ends in 2 and \"JPG\" in G.
      EXPECT_EQ(e.item.format, c.expected[i].second.back() == '2' ? (uint32_t)EDS_FORMAT_CR2 : (uint32_t)EDS_FORMAT_JPEG);
      EXPECT_GT(e.item.size, 1000u);
      EXPECT_EQ(e.item.isFolder, 0u);
    }
    EXPECT_EQ(eds_sim_camera_card_files(n, 0), c.cardFiles);
    EXPECT_EQ(eds_sim_references_out(), 1u) << "every item was given back; only the camera is held";
    EdsRelease(camera);
    // Starts the next row from a reset simulator with the SDK initialised again, so that names
    // begin at IMG_0001 and the card count at zero.
    eds_sim_reset();
    ASSERT_EQ(EdsInitializeSDK(), EDS_ERR_OK);
  }
}

// A camera's file-name setting makes the stem of its files' names, whatever
// bytes it holds: the driver must cope with the names a camera gives.
TEST_F(SimulatedSdk, FilesAreNamedWithTheCamerasPrefix) {
  eds_sim_camera_desc_t desc;
  desc.filePrefix = "A\nB";
  eds_ref_t camera = open_camera(&desc);
  pump_all();
  recorder.events.clear();
  ASSERT_EQ(EdsSendCommand(camera, EDS_CMD_TAKE_PICTURE, 0), EDS_ERR_OK);
  pump_all();
  ASSERT_EQ(recorder.events.size(), 1u);
  // The name is the prefix, an underscore, a four-digit number and the extension. The line break
  // passes through unescaped.
  EXPECT_STREQ(recorder.events[0].item.name, "A\nB_0001.JPG");
  EdsRelease(camera);
}

// Takes the same impossible shot by two routes. The take-picture command returns the error itself,
// while the shutter button returns success and the same code arrives later in a state event.
TEST_F(SimulatedSdk, ShotThatCannotBeStoredFailsTheCommandOrReportsACaptureError) {
  struct Case {
    const char* what;
    uint32_t saveTo;
    eds_sim_card_t card;
    // Whether room on the computer is declared before the shot.
    bool capacity;
    eds_error_t expected;
  };
  // The full card fails a shot saved to both places even though the computer has room, so one
  // destination that cannot store is enough. The last row is the counterpart that succeeds with no
  // card.
  const Case cases[] = {
      {"no card", EDS_SAVE_TO_CAMERA, EDS_SIM_CARD_ABSENT, false, EDS_ERR_TAKE_PICTURE_NO_CARD_NG},
      {"card full", EDS_SAVE_TO_BOTH, EDS_SIM_CARD_FULL, true, EDS_ERR_TAKE_PICTURE_CARD_NG},
      {"no room set on the computer", EDS_SAVE_TO_HOST, EDS_SIM_CARD_ABSENT, false, EDS_ERR_DEVICE_MEMORY_FULL},
      {"computer only needs no card", EDS_SAVE_TO_HOST, EDS_SIM_CARD_ABSENT, true, EDS_ERR_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int n;
    eds_ref_t camera = open_camera(nullptr, &n);
    ASSERT_TRUE(eds_sim_camera_set_card(n, 0, c.card));
    if (c.capacity) allow_host(camera);
    ASSERT_EQ(set_u32(camera, EDS_PROP_SAVE_TO, c.saveTo), EDS_ERR_OK);
    EXPECT_EQ(EdsSendCommand(camera, EDS_CMD_TAKE_PICTURE, 0), c.expected);
    // Clears away the card change and, in the row that succeeds, the first shot's report, so that
    // exactly one event is left for the button press.
    pump_all();
    recorder.events.clear();
    // Through the shutter button the press is taken and the failure reported.
    EXPECT_EQ(EdsSendCommand(camera, EDS_CMD_PRESS_SHUTTER_BUTTON, EDS_SHUTTER_COMPLETELY_NON_AF), EDS_ERR_OK);
    // The release adds no event of its own: after press and release together a single one is
    // expected.
    EXPECT_EQ(EdsSendCommand(camera, EDS_CMD_PRESS_SHUTTER_BUTTON, EDS_SHUTTER_OFF), EDS_ERR_OK);
    pump_all();
    ASSERT_EQ(recorder.events.size(), 1u);
    if (c.expected == EDS_ERR_OK) {
      EXPECT_EQ(recorder.events[0].event, (uint32_t)EDS_OBJECT_EVENT_DIR_ITEM_REQUEST_TRANSFER);
    } else {
      // Kind 's' marks a state event, and its first value, a, carries the error code the command
      // route returned directly.
      EXPECT_EQ(recorder.events[0].kind, 's');
      EXPECT_EQ(recorder.events[0].event, (uint32_t)EDS_STATE_EVENT_CAPTURE_ERROR);
      EXPECT_EQ(recorder.events[0].a, c.expected);
    }
    recorder.events.clear();
    EdsRelease(camera);
  }
}

// Covers the limits on a download: the size of each part, the end of the stream's memory, and a
// camera that goes away before the file is complete.
TEST_F(SimulatedSdk, DownloadCopiesAtMostTheRequestedBytesAndStaysInsideTheStream) {
  eds_sim_camera_desc_t desc;
  // Three full parts of 1048576 bytes and a rest of 1234, so the chunked download must take four
  // steps with a short last one.
  desc.minFileSize = 3 * 1048576 + 1234;
  eds_ref_t camera = open_camera(&desc);
  // The recorder has to hold on to the item references here, because the download happens after
  // the pump has delivered the event.
  recorder.keepItems = true;
  ASSERT_EQ(EdsSendCommand(camera, EDS_CMD_TAKE_PICTURE, 0), EDS_ERR_OK);
  pump_all();
  ASSERT_EQ(recorder.events.size(), 1u);
  eds_ref_t item = recorder.events[0].ref;
  uint64_t size = recorder.events[0].item.size;
  ASSERT_EQ(size, desc.minFileSize);

  std::vector<uint64_t> steps;
  std::vector<uint8_t> file = download_whole(item, size, 1048576, &steps);
  EXPECT_EQ(steps, std::vector<uint64_t>({1048576, 1048576, 1048576, 1234}));
  EXPECT_TRUE(decode_jpeg(file.data(), file.size()).ok) << "a real JPEG, padded after its end";
  // The padding comes as zeros after the image's end marker, in whatever
  // parts it is asked for.
  size_t end = file.size();
  while (end > 0 && file[end - 1] == 0) --end;
  // Guards the two reads below: for a file of nothing but zeros end would reach 0, and end - 2
  // would wrap around.
  ASSERT_GE(end, 2u);
  EXPECT_EQ(file[end - 2], 0xFF);
  EXPECT_EQ(file[end - 1], 0xD9) << "the JPEG's end, then nothing but zeros";
  // The image ends inside the first part, so the three later parts consist of padding alone. This
  // shows the padding is produced correctly across part borders.
  EXPECT_LT(end, (size_t)1048576) << "a small image with a big padding";

  // A stream too small for the part asked for gets nothing written.
  std::vector<uint8_t> small(100 + 16, 0xAB);
  eds_ref_t item2 = nullptr;
  // A second shot gives an item of which nothing has been fetched yet, since the first was read to
  // its end.
  ASSERT_EQ(EdsSendCommand(camera, EDS_CMD_TAKE_PICTURE, 0), EDS_ERR_OK);
  pump_all();
  item2 = recorder.events.back().ref;
  eds_ref_t stream = nullptr;
  // The stream is told of 100 bytes while small holds 116. The 16 bytes behind it keep the value
  // 0xAB unless a download runs over.
  ASSERT_EQ(EdsCreateMemoryStreamFromPointer(small.data(), 100, &stream), EDS_ERR_OK);
  // Asking for 200 bytes with room for 100 is refused as a whole; the first 100 are not written
  // either.
  EXPECT_EQ(EdsDownload(item2, 200, stream), EDS_ERR_STREAM_WRITE_ERROR);
  for (uint8_t byte : small) EXPECT_EQ(byte, 0xAB);
  // The refused request used up nothing of the file: this one still begins with FF D8, the marker
  // that starts a JPEG.
  EXPECT_EQ(EdsDownload(item2, 100, stream), EDS_ERR_OK);
  EXPECT_EQ(small[0], 0xFF);
  EXPECT_EQ(small[1], 0xD8);
  EXPECT_EQ(small[100], 0xAB) << "never past the stream";
  EdsRelease(stream);

  // Unplugged halfway through, the rest cannot be fetched.
  ASSERT_EQ(EdsCreateMemoryStreamFromPointer(small.data(), 100, &stream), EDS_ERR_OK);
  // Only 100 bytes of the second file have been fetched at this point. The item and stream
  // references are still released afterwards although the camera is gone.
  ASSERT_TRUE(eds_sim_camera_unplug(1));
  EXPECT_EQ(EdsDownload(item2, 50, stream), EDS_ERR_COMM_DISCONNECTED);
  EdsRelease(stream);
  EdsRelease(camera);
}

// The program keeps the items of its photos for as long as it runs: what a
// held item leaves behind is what a long session costs. A file shot to the
// computer alone is gone from the camera once handed over, and once its
// transfer is refused (Cancel: the camera has nowhere to keep it); a card's
// file stays until its card is formatted.
TEST_F(SimulatedSdk, AFileFreesItsBytesOnceItLeavesTheCamera) {
  struct Case {
    const char* what;
    uint32_t saveTo;
    // Decides two expectations after the transfer: whether the file's bytes remain in the
    // simulator, and whether its item can still be queried.
    bool staysOnCard;
    bool refused;  // the computer cancels the transfer instead of taking the file
  };
  // Refusing a transfer takes away only the copy meant for the computer. In the last row the
  // card's copy remains, while in the row before it the file disappears.
  const Case cases[] = {
      {"computer only", EDS_SAVE_TO_HOST, false, false},
      {"card only", EDS_SAVE_TO_CAMERA, true, false},
      {"card and computer", EDS_SAVE_TO_BOTH, true, false},
      {"computer only, refused", EDS_SAVE_TO_HOST, false, true},
      {"card and computer, refused", EDS_SAVE_TO_BOTH, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    eds_ref_t camera = open_camera();
    allow_host(camera);
    ASSERT_EQ(set_u32(camera, EDS_PROP_SAVE_TO, c.saveTo), EDS_ERR_OK);
    pump_all();
    recorder.events.clear();
    recorder.keepItems = true;
    ASSERT_EQ(EdsSendCommand(camera, EDS_CMD_TAKE_PICTURE, 0), EDS_ERR_OK);
    pump_all();
    ASSERT_FALSE(recorder.events.empty());
    // The first report is the offer to the computer when there is one.
    eds_ref_t item = recorder.events[0].ref;
    const uint64_t size = recorder.events[0].item.size;
    ASSERT_GT(size, 1000u);
    // With both destinations the shot reports two items, the offer and the card copy, yet the
    // bytes are counted once because both name the same file.
    EXPECT_EQ(eds_sim_file_bytes(), size) << "one file, however many items name it";

    // Sized before the branch, because the refused rows download nothing and still need a buffer
    // for the stream used after formatting.
    std::vector<uint8_t> file(size);
    if (c.refused) {
      EXPECT_EQ(EdsDownloadCancel(item), EDS_ERR_OK);
    } else {
      file = download_whole(item, size, 1048576, nullptr);
      EXPECT_TRUE(decode_jpeg(file.data(), file.size()).ok);
    }
    EXPECT_EQ(eds_sim_file_bytes(), c.staysOnCard ? size : 0u);
    eds_dir_item_info_t info;
    // The item is still held, so its reference remains valid even where the file has gone. The
    // answer is then an error code, not stale information.
    EXPECT_EQ(EdsGetDirectoryItemInfo(item, &info), c.staysOnCard ? EDS_ERR_OK : EDS_ERR_DIR_ENTRY_NOT_FOUND);

    // Formatted, the card's files are gone too, though their items are held.
    eds_ref_t volume = nullptr;
    // Child 0 of the camera is the volume in its first slot.
    ASSERT_EQ(EdsGetChildAtIndex(camera, 0, &volume), EDS_ERR_OK);
    ASSERT_EQ(EdsFormatVolume(volume), EDS_ERR_OK);
    EdsRelease(volume);
    EXPECT_EQ(eds_sim_file_bytes(), 0u);
    eds_ref_t stream = nullptr;
    ASSERT_EQ(EdsCreateMemoryStreamFromPointer(file.data(), file.size(), &stream), EDS_ERR_OK);
    // Every row ends alike here. Files shot to the computer alone were gone before the format, and
    // the card's files went with it.
    EXPECT_EQ(EdsDownload(item, size, stream), EDS_ERR_DIR_ENTRY_NOT_FOUND);
    EdsRelease(stream);

    // The references sit in the recorded events, so they are given back before the events are
    // cleared and before the simulator is reset.
    recorder.release_items();
    recorder.events.clear();
    recorder.keepItems = false;
    EdsRelease(camera);
    eds_sim_reset();
    ASSERT_EQ(EdsInitializeSDK(), EDS_ERR_OK);
  }
}

TEST_F(SimulatedSdk, RawFileCarriesTheJpegPreview) {
  eds_ref_t camera = open_camera();
  recorder.keepItems = true;
  ASSERT_EQ(set_u32(camera, EDS_PROP_IMAGE_QUALITY, 0x64FF0F), EDS_ERR_OK);  // RAW only
  ASSERT_EQ(EdsSendCommand(camera, EDS_CMD_TAKE_PICTURE, 0), EDS_ERR_OK);
  pump_all();
  // Points into the recorder's list, so nothing may be pumped while it is in use. The loop looks
  // for an object event, kind 'o', because the quality change may have put a property event in
  // front of it.
  const recorded_event_t* raw = nullptr;
  for (auto& e : recorder.events)
    if (e.kind == 'o') raw = &e;
  ASSERT_NE(raw, nullptr);
  EXPECT_STREQ(raw->item.name, "IMG_0001.CR2");
  std::vector<uint8_t> file = download_whole(raw->ref, raw->item.size, 1048576, nullptr);
  // A CR2 is built on TIFF: 'I' stands for little-endian byte order, and 42 is the low byte of the
  // TIFF magic number.
  ASSERT_EQ(file[0], 'I');
  ASSERT_EQ(file[2], 42);
#ifdef TETHRA_TEST_LIBRAW
  // LibRaw is an independent reader: it must accept the file, find the embedded thumbnail and
  // report it as a JPEG that decodes.
  libraw_data_t* lr = libraw_init(0);
  ASSERT_EQ(libraw_open_buffer(lr, file.data(), file.size()), LIBRAW_SUCCESS);
  ASSERT_EQ(libraw_unpack_thumb(lr), LIBRAW_SUCCESS);
  EXPECT_EQ(lr->thumbnail.tformat, LIBRAW_THUMBNAIL_JPEG);
  jpeg_size_t preview = decode_jpeg(reinterpret_cast<const uint8_t*>(lr->thumbnail.thumb), lr->thumbnail.tlength);
  EXPECT_TRUE(preview.ok);
  EXPECT_EQ(preview.width, 1024);
  libraw_close(lr);
#endif
  EdsRelease(camera);
}

TEST_F(SimulatedSdk, LiveviewIsNotReadyAtFirstThenGivesJpegFrames) {
  eds_sim_camera_desc_t desc;
  desc.evfWidth = 320;
  desc.evfHeight = 212;
  int n;
  eds_ref_t camera = open_camera(&desc, &n);
  // The first three downloads after liveview is switched on are to answer that no frame is ready.
  ASSERT_TRUE(eds_sim_camera_set_evf_not_ready(n, 3));
  std::vector<uint8_t> buffer(1 << 20);
  // Fetches one frame into buffer through a new stream, so the position afterwards is the frame's
  // length, or 0 when none came. The image reference is built on the stream and is released before
  // it.
  auto fetch = [&](uint64_t* size) {
    eds_ref_t stream = nullptr, evf = nullptr;
    EXPECT_EQ(EdsCreateMemoryStreamFromPointer(buffer.data(), buffer.size(), &stream), EDS_ERR_OK);
    EXPECT_EQ(EdsCreateEvfImageRef(stream, &evf), EDS_ERR_OK);
    eds_error_t e = EdsDownloadEvfImage(camera, evf);
    EdsGetPosition(stream, size);
    eds_size_t coordinates{};
    if (e == EDS_ERR_OK) {
      EXPECT_EQ(EdsGetPropertyData(evf, EDS_PROP_EVF_COORDINATE_SYSTEM, 0, 8, &coordinates), EDS_ERR_OK);
      // Coordinates are given in the sensor's pixels, not in those of the 320 by 212 frame.
      EXPECT_EQ(coordinates.width, desc.sensorWidth);
    }
    EdsRelease(evf);
    EdsRelease(stream);
    return e;
  };
  uint64_t size = 0;
  // This refusal does not use up the warm-up: three more follow after liveview is switched on.
  EXPECT_EQ(fetch(&size), EDS_ERR_OBJECT_NOTREADY) << "liveview is off";

  ASSERT_EQ(set_u32(camera, EDS_PROP_EVF_OUTPUT_DEVICE, EDS_EVF_OUTPUT_PC), EDS_ERR_OK);
  pump_all();
  ASSERT_FALSE(recorder.events.empty());
  EXPECT_EQ(recorder.events.back().a, (uint32_t)EDS_PROP_EVF_OUTPUT_DEVICE) << "the camera reports the switch";
  for (int i = 0; i < 3; ++i) EXPECT_EQ(fetch(&size), EDS_ERR_OBJECT_NOTREADY) << i;
  EXPECT_EQ(size, 0u);
  for (int i = 0; i < 2; ++i) {
    // The frame is written at the start of buffer, and the size from fetch limits the decoder to
    // this frame's bytes.
    ASSERT_EQ(fetch(&size), EDS_ERR_OK);
    std::vector<uint8_t> rgb;
    jpeg_size_t frame = decode_jpeg(buffer.data(), size, &rgb);
    ASSERT_TRUE(frame.ok);
    EXPECT_EQ(frame.width, 320);
    EXPECT_EQ(frame.height, 212);
  }

  // Zoomed, the camera reports the zoom rectangle in sensor pixels.
  ASSERT_EQ(set_u32(camera, EDS_PROP_EVF_ZOOM, 5), EDS_ERR_OK);
  // At zoom 5 the rectangle is 1152 by 768, so its left edge can be at most 5760 - 1152 = 4608.
  // The 5000 asked for is pulled back to that, while 100 fits and is kept.
  eds_point_t at{5000, 100};
  ASSERT_EQ(EdsSetPropertyData(camera, EDS_PROP_EVF_ZOOM_POSITION, 0, sizeof at, &at), EDS_ERR_OK);
  eds_ref_t stream = nullptr, evf = nullptr;
  ASSERT_EQ(EdsCreateMemoryStreamFromPointer(buffer.data(), buffer.size(), &stream), EDS_ERR_OK);
  ASSERT_EQ(EdsCreateEvfImageRef(stream, &evf), EDS_ERR_OK);
  ASSERT_EQ(EdsDownloadEvfImage(camera, evf), EDS_ERR_OK);
  eds_rect_t rect{};
  ASSERT_EQ(EdsGetPropertyData(evf, EDS_PROP_EVF_ZOOM_RECT, 0, sizeof rect, &rect), EDS_ERR_OK);
  EXPECT_EQ(rect.width, 5760 / 5);
  EXPECT_EQ(rect.height, 3840 / 5);
  EXPECT_EQ(rect.x, 5760 - 5760 / 5) << "kept inside the sensor";
  EXPECT_EQ(rect.y, 100);
  EdsRelease(evf);

  // A frame larger than the stream is refused.
  ASSERT_EQ(EdsCreateMemoryStreamFromPointer(buffer.data(), 64, &stream), EDS_ERR_OK);
  // The stream offers 64 bytes, too few for a JPEG frame, so the download has to fail rather than
  // give part of one.
  ASSERT_EQ(EdsCreateEvfImageRef(stream, &evf), EDS_ERR_OK);
  EXPECT_EQ(EdsDownloadEvfImage(camera, evf), EDS_ERR_STREAM_WRITE_ERROR);
  EdsRelease(evf);
  EdsRelease(stream);

  // Switched off and on again, the camera needs its warm-up once more.
  ASSERT_EQ(set_u32(camera, EDS_PROP_EVF_OUTPUT_DEVICE, 0), EDS_ERR_OK);
  ASSERT_EQ(set_u32(camera, EDS_PROP_EVF_OUTPUT_DEVICE, EDS_EVF_OUTPUT_PC), EDS_ERR_OK);
  EXPECT_EQ(fetch(&size), EDS_ERR_OBJECT_NOTREADY);
  EdsRelease(camera);
}

// Goes through the remaining commands on one camera, then on a model with fewer abilities. Shots
// are counted by the simulator inside the call, so the bulb checks need no pumping.
TEST_F(SimulatedSdk, CommandsFocusBulbAndLensAsTheCameraWould) {
  int n;
  eds_ref_t camera = open_camera(nullptr, &n);
  // Delivers what is waiting, counts the focus reports and clears the record, so each call covers
  // only what happened since the last one.
  auto focus_events = [&] {
    pump_all();
    int count = 0;
    for (auto& e : recorder.events)
      if (e.kind == 'p' && e.a == EDS_PROP_FOCUS_INFO) ++count;
    recorder.events.clear();
    return count;
  };

  EXPECT_EQ(EdsSendCommand(camera, EDS_CMD_PRESS_SHUTTER_BUTTON, EDS_SHUTTER_HALFWAY), EDS_ERR_OK);
  EXPECT_EQ(focus_events(), 1);
  eds_focus_info_t info;
  ASSERT_EQ(EdsGetPropertyData(camera, EDS_PROP_FOCUS_INFO, 0, sizeof info, &info), EDS_ERR_OK);
  // After the half press the focus information must show that focusing was carried out.
  EXPECT_NE(info.executeMode, 0u);
  // With reports off the half press still succeeds, so a successful command does not promise that
  // a focus event will follow.
  ASSERT_TRUE(eds_sim_camera_set_focus_report(n, false));
  EXPECT_EQ(EdsSendCommand(camera, EDS_CMD_PRESS_SHUTTER_BUTTON, EDS_SHUTTER_HALFWAY), EDS_ERR_OK);
  EXPECT_EQ(focus_events(), 0) << "a camera that never reports focus";
  // A button state the camera does not know is refused as a bad parameter.
  EXPECT_EQ(EdsSendCommand(camera, EDS_CMD_PRESS_SHUTTER_BUTTON, 7), EDS_ERR_INVALID_PARAMETER);

  // Liveview commands need liveview.
  EXPECT_EQ(EdsSendCommand(camera, EDS_CMD_EVF_AUTOFOCUS, 1), EDS_ERR_OPERATION_REFUSED);
  ASSERT_EQ(set_u32(camera, EDS_PROP_EVF_OUTPUT_DEVICE, EDS_EVF_OUTPUT_PC), EDS_ERR_OK);
  ASSERT_TRUE(eds_sim_camera_set_focus_report(n, true));
  EXPECT_EQ(EdsSendCommand(camera, EDS_CMD_EVF_AUTOFOCUS, 1), EDS_ERR_OK);
  EXPECT_EQ(focus_events(), 1);
  EXPECT_EQ(EdsSendCommand(camera, EDS_CMD_EVF_AUTOFOCUS, 0), EDS_ERR_OK);
  EXPECT_EQ(EdsSendCommand(camera, EDS_CMD_DRIVE_LENS_EVF, EDS_LENS_FAR2), EDS_ERR_OK);
  EXPECT_EQ(EdsSendCommand(camera, EDS_CMD_DRIVE_LENS_EVF, 4), EDS_ERR_INVALID_PARAMETER);

  // Bulb by command: one shot when it ends, none while it is open.
  ASSERT_EQ(EdsSendCommand(camera, EDS_CMD_BULB_START, 0), EDS_ERR_OK);
  // An open bulb keeps the camera busy. The refused picture is not counted, so the total goes from
  // 0 to 1 only when the bulb ends.
  EXPECT_EQ(EdsSendCommand(camera, EDS_CMD_TAKE_PICTURE, 0), EDS_ERR_DEVICE_BUSY);
  EXPECT_EQ(eds_sim_camera_shots(n), 0u);
  ASSERT_EQ(EdsSendCommand(camera, EDS_CMD_BULB_END, 0), EDS_ERR_OK);
  EXPECT_EQ(eds_sim_camera_shots(n), 1u);

  // Bulb by the shutter button in bulb mode: the shot comes on release.
  ASSERT_TRUE(eds_sim_camera_set_value(n, EDS_PROP_AE_MODE, 0, 4));
  ASSERT_EQ(EdsSendCommand(camera, EDS_CMD_PRESS_SHUTTER_BUTTON, EDS_SHUTTER_COMPLETELY), EDS_ERR_OK);
  // Still 1 while the button is held; the release then brings the total to 2.
  EXPECT_EQ(eds_sim_camera_shots(n), 1u);
  ASSERT_EQ(EdsSendCommand(camera, EDS_CMD_PRESS_SHUTTER_BUTTON, EDS_SHUTTER_OFF), EDS_ERR_OK);
  EXPECT_EQ(eds_sim_camera_shots(n), 2u);
  pump_all();
  recorder.events.clear();
  EXPECT_EQ(EdsSendStatusCommand(camera, EDS_STATUS_UI_LOCK, 0), EDS_ERR_OK);
  EXPECT_EQ(EdsSendStatusCommand(camera, EDS_STATUS_UI_UNLOCK, 0), EDS_ERR_OK);
  EdsRelease(camera);

  // A model without the shutter-button command and without liveview.
  eds_sim_camera_desc_t old;
  old.description = "Canon EOS 5D";
  old.liveview = false;
  old.shutterButton = false;
  eds_ref_t five = open_camera(&old);
  EXPECT_EQ(EdsSendCommand(five, EDS_CMD_PRESS_SHUTTER_BUTTON, EDS_SHUTTER_HALFWAY), EDS_ERR_NOT_SUPPORTED);
  EXPECT_EQ(EdsSendCommand(five, EDS_CMD_EVF_AUTOFOCUS, 1), EDS_ERR_NOT_SUPPORTED);
  uint32_t value;
  EXPECT_EQ(EdsGetPropertyData(five, EDS_PROP_EVF_OUTPUT_DEVICE, 0, 4, &value), EDS_ERR_PROPERTIES_UNAVAILABLE);
  // The plain command still takes a picture on this model, which leaves it as the way to shoot
  // where the shutter button is not supported.
  EXPECT_EQ(EdsSendCommand(five, EDS_CMD_TAKE_PICTURE, 0), EDS_ERR_OK);
  pump_all();
  EdsRelease(five);
}

// Follows two slots, one with a card and one emptied, through counting, formatting and a full
// card, and checks at the end that no reference is left.
TEST_F(SimulatedSdk, CardsCanBeCountedFormattedAndChangedWhileConnected) {
  eds_sim_camera_desc_t desc;
  desc.cardSlots = 2;
  int n;
  eds_ref_t camera = open_camera(&desc, &n);
  // Empties the second slot while the camera is connected, which must be reported as one volume
  // update.
  ASSERT_TRUE(eds_sim_camera_set_card(n, 1, EDS_SIM_CARD_ABSENT));
  pump_all();
  ASSERT_EQ(recorder.events.size(), 1u);
  EXPECT_EQ(recorder.events[0].event, (uint32_t)EDS_OBJECT_EVENT_VOLUME_UPDATE_ITEMS);
  recorder.events.clear();
  // Puts a file on the first card so that the format below has something to delete.
  ASSERT_EQ(EdsSendCommand(camera, EDS_CMD_TAKE_PICTURE, 0), EDS_ERR_OK);
  pump_all();
  recorder.events.clear();

  int32_t count = 0;
  ASSERT_EQ(EdsGetChildCount(camera, &count), EDS_ERR_OK);
  // The emptied slot still counts as a volume. It shows up with no storage type and no capacity.
  ASSERT_EQ(count, 2);
  struct Expected {
    uint32_t storage;
    bool capacity;
  };
  const Expected expected[2] = {{EDS_STORAGE_CF, true}, {EDS_STORAGE_NONE, false}};
  for (int i = 0; i < 2; ++i) {
    eds_ref_t volume = nullptr;
    ASSERT_EQ(EdsGetChildAtIndex(camera, i, &volume), EDS_ERR_OK);
    eds_volume_info_t info;
    ASSERT_EQ(EdsGetVolumeInfo(volume, &info), EDS_ERR_OK);
    EXPECT_EQ(info.storageType, expected[i].storage) << i;
    EXPECT_EQ(info.maxCapacity > 0, expected[i].capacity) << i;
    // Read as a signed number, so an access value with its top bit set would fail here.
    EXPECT_GE((int32_t)info.access, 0);
    // Formatting the empty slot fails, which is why one format is counted below and a single
    // volume update is reported.
    EXPECT_EQ(EdsFormatVolume(volume), i == 0 ? EDS_ERR_OK : EDS_ERR_DEVICE_NO_DISK);
    EdsRelease(volume);
  }
  EXPECT_EQ(eds_sim_camera_card_files(n, 0), 0) << "formatting deletes the files";
  EXPECT_EQ(eds_sim_camera_card_formats(n, 0), 1);
  pump_all();
  ASSERT_EQ(recorder.events.size(), 1u);
  EXPECT_EQ(recorder.events[0].event, (uint32_t)EDS_OBJECT_EVENT_VOLUME_UPDATE_ITEMS);

  // A full card has no room until it is formatted.
  ASSERT_TRUE(eds_sim_camera_set_card(n, 0, EDS_SIM_CARD_FULL));
  EXPECT_EQ(EdsSendCommand(camera, EDS_CMD_TAKE_PICTURE, 0), EDS_ERR_TAKE_PICTURE_CARD_NG);
  eds_ref_t volume = nullptr;
  ASSERT_EQ(EdsGetChildAtIndex(camera, 0, &volume), EDS_ERR_OK);
  ASSERT_EQ(EdsFormatVolume(volume), EDS_ERR_OK);
  EdsRelease(volume);
  // The same command failed on the full card just above, so the format is what made the room.
  EXPECT_EQ(EdsSendCommand(camera, EDS_CMD_TAKE_PICTURE, 0), EDS_ERR_OK);
  pump_all();
  EdsRelease(camera);
  EXPECT_EQ(eds_sim_references_out(), 0u);
}

TEST_F(SimulatedSdk, BarcodeHookPutsACode128SymbolOnThePhotos) {
  int n;
  eds_ref_t camera = open_camera(nullptr, &n);
  recorder.keepItems = true;
  // Takes a photo and counts the changes between light and dark along one row at 80 percent of its
  // height. The count starts as light, so a row that begins dark adds a change at its first pixel.
  auto transitions_low_on_photo = [&] {
    EXPECT_EQ(EdsSendCommand(camera, EDS_CMD_TAKE_PICTURE, 0), EDS_ERR_OK);
    pump_all();
    const recorded_event_t& e = recorder.events.back();
    std::vector<uint8_t> file = download_whole(e.ref, e.item.size, 1048576, nullptr);
    std::vector<uint8_t> rgb;
    jpeg_size_t photo = decode_jpeg(file.data(), file.size(), &rgb);
    EXPECT_TRUE(photo.ok);
    int y = photo.height * 80 / 100, changes = 0;
    bool dark = false;
    for (int x = 0; x < photo.width; ++x) {
      // Index of the green value of pixel x in row y, with three bytes to a pixel.
      int g = rgb[((size_t)y * photo.width + x) * 3 + 1];
      // Dark starts below 60 and light above 200. Values between leave the state alone, so blurred
      // edges in the JPEG are not counted twice.
      if (g < 60 && !dark) ++changes, dark = true;
      if (g > 200 && dark) ++changes, dark = false;
    }
    return changes;
  };
  // Taken before the barcode is set, as the measure of how many changes the picture has by itself.
  int plain = transitions_low_on_photo();
  ASSERT_TRUE(eds_sim_camera_set_barcode(n, "ORB-0042"));
  int barred = transitions_low_on_photo();
  // Start, eight characters and check of three bars each, and the stop's
  // four; the card on either side of the white plate adds a few edges. That
  // a reader decodes it is the barcode tests' to show.
  const int bars = 3 + 8 * 3 + 3 + 4;
  // There are 3 + 24 + 3 + 4 = 34 bars, so at least 68 changes are expected and at most 72.
  EXPECT_GE(barred, 2 * bars) << "two edges per bar";
  EXPECT_LE(barred, 2 * bars + 4);
  EXPECT_GT(barred, 2 * plain);
  EdsRelease(camera);
}

// A camera answers its shutter once the shot is taken and makes the image
// afterwards: the call does not wait for it, and the file is reported only
// when it is made, showing the moment of the shot.
TEST_F(SimulatedSdk, ShotIsAnsweredAtOnceAndItsFileReportedOnceTheImageIsMade) {
  const int64_t shotUs = 1772366400ll * 1000000;
  // From here the test moves the clock itself, so the moment of the shot is known exactly.
  vekt::clock_drive_start(1, shotUs);
  eds_sim_camera_desc_t desc;
  desc.photoWidth = 160;
  desc.photoHeight = 120;
  int n;
  eds_ref_t camera = open_camera(&desc, &n);
  recorder.keepItems = true;
  pump_all();
  recorder.events.clear();

  // Holds back the making of images, which lets the test look at the state between the shot and
  // its file.
  eds_sim_hold_captures(true);
  ASSERT_EQ(EdsSendCommand(camera, EDS_CMD_TAKE_PICTURE, 0), EDS_ERR_OK);
  EXPECT_EQ(eds_sim_camera_shots(n), 1u) << "the shot is taken inside the call";
  EXPECT_EQ(eds_sim_captures_pending(), 1u) << "its image is not made yet";
  EXPECT_EQ(platform::pump_count(platform::pump_current()), 1u) << "its report waits in the pump";
  // 61 seconds alter both the minute and the second on the clock face, so an image drawn with the
  // later time cannot match.
  vekt::clock_drive(61, vekt::TIMEUNIT_SECONDS);  // the image is made a minute later
  // The hold is lifted before pumping, because the waiting report needs its image to be made.
  eds_sim_hold_captures(false);
  pump_all();
  EXPECT_EQ(eds_sim_captures_pending(), 0u);
  ASSERT_EQ(recorder.events.size(), 1u);
  const recorded_event_t& e = recorder.events[0];
  EXPECT_EQ(e.event, (uint32_t)EDS_OBJECT_EVENT_DIR_ITEM_CREATED);
  ASSERT_EQ(e.itemResult, (eds_error_t)EDS_ERR_OK);
  std::vector<uint8_t> file = download_whole(e.ref, e.item.size, 1048576, nullptr);

  // Draws the picture the camera should have made at the given time and encodes it at quality 90.
  // The download is compared byte for byte, so size, camera number and shot count must agree as
  // well as the time.
  auto card_at = [&](int64_t us) {
    time_t seconds = (time_t)(us / 1000000);
    struct tm tm;
    // The picture shows local time, so the expected hour depends on the time zone of the machine
    // running the test.
    localtime_r(&seconds, &tm);
    testcard_t card;
    card.width = desc.photoWidth;
    card.height = desc.photoHeight;
    card.camera = n;
    card.count = 1;
    card.hour = tm.tm_hour, card.minute = tm.tm_min, card.second = tm.tm_sec;
    std::vector<uint8_t> jpeg;
    EXPECT_TRUE(testcard_jpeg(card, 90, &jpeg));
    return jpeg;
  };
  EXPECT_EQ(file, card_at(shotUs)) << "the image shows the camera's clock at the shot";
  // Proves that the time really shows in the bytes; without this, a picture that ignored the clock
  // would pass the check above.
  EXPECT_NE(file, card_at(shotUs + 61 * 1000000ll));
  EXPECT_EQ(eds_sim_camera_card_files(n, 0), 1);
  EdsRelease(camera);
}

TEST_F(SimulatedSdk, ShotsHeldAtAResetAreDroppedWithTheirReports) {
  eds_ref_t camera = open_camera();
  eds_sim_hold_captures(true);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(EdsSendCommand(camera, EDS_CMD_TAKE_PICTURE, 0), EDS_ERR_OK);
  EXPECT_EQ(eds_sim_captures_pending(), 3u);
  EdsRelease(camera);
  // Reset while the three images are still held back. Their captures are dropped, but the reports
  // are still queued in the pump.
  eds_sim_reset();
  EXPECT_EQ(eds_sim_captures_pending(), 0u);
  // Three entries are handled and none reaches the recorder, so a report whose shot was dropped
  // ends quietly.
  EXPECT_EQ(pump_all(), 3) << "the pump lets the reports go without waiting";
  EXPECT_TRUE(recorder.events.empty());
  ASSERT_EQ(EdsInitializeSDK(), EDS_ERR_OK);
}

// Every command to a camera takes its latency, as a USB round trip does,
// on the project's clock; other calls and other cameras do not.
TEST_F(SimulatedSdk, CommandsTakeTheCamerasLatency) {
  // On a driven clock the latency passes as simulated time, so the differences below can be
  // compared for equality.
  vekt::clock_drive_start(1, 1772366400ll * 1000000);
  eds_sim_camera_desc_t slow;
  // 2000 microseconds for this camera alone; the other keeps the default description and is
  // expected to add nothing.
  slow.commandLatencyUs = 2000;
  eds_ref_t usb = open_camera(&slow);
  eds_ref_t quick = open_camera();
  struct Case {
    const char* what;
    std::function<eds_error_t()> call;
    // The exact time the call may take on the project's clock, with 0 for calls that must not
    // wait.
    uint64_t microseconds;
  };
  uint32_t value = 0;
  // The rows run in order on the same cameras, so the release follows the press. The property read
  // goes to the slow camera and still costs nothing.
  const Case cases[] = {
      {"take picture", [&] { return EdsSendCommand(usb, EDS_CMD_TAKE_PICTURE, 0); }, 2000},
      {"shutter button",
       [&] { return EdsSendCommand(usb, EDS_CMD_PRESS_SHUTTER_BUTTON, EDS_SHUTTER_COMPLETELY_NON_AF); }, 2000},
      {"shutter released", [&] { return EdsSendCommand(usb, EDS_CMD_PRESS_SHUTTER_BUTTON, EDS_SHUTTER_OFF); }, 2000},
      {"property read", [&] { return EdsGetPropertyData(usb, EDS_PROP_AV, 0, 4, &value); }, 0},
      {"another camera", [&] { return EdsSendCommand(quick, EDS_CMD_TAKE_PICTURE, 0); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint64_t before = vekt::time_counter();
    EXPECT_EQ(c.call(), EDS_ERR_OK);
    // The counter runs in ticks, so the difference is converted before it is compared with the
    // microseconds in the table.
    EXPECT_EQ(vekt::ticks_to_time(vekt::time_counter() - before, vekt::TIMEUNIT_MICROSECONDS), c.microseconds);
  }
  // Delivers the reports of the shots taken above before their cameras are released.
  pump_all();
  EdsRelease(usb);
  EdsRelease(quick);
}
