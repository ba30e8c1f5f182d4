// Barcode scanning: drawn Code 128, EAN-13 and EAN-8 symbols read from grey,
// RGB and RGBA pixels and from the thumbnails of a loaded image; outside
// text made safe for file names; the camera filter; and the rule that a
// code in view counts once, not on every frame.

// Before Qt: the graphics headers name a field "slots", which Qt defines as a keyword.
#include "vekt/image/image.h"
#include "vekt/image/imageserver.h"

#include "presets_fixture.h"

#include <QStandardItemModel>

#include <algorithm>
#include <cstring>

#include "tethra/logic/options.h"
#include "vekt/msg/hub.h"
#include "vekt/msg/msgthread.h"
#include "vekt/weft/weftaction.h"

using namespace vekt;
using presets_test::Drawn;
using presets_test::PresetsTest;
using presets_test::read_code;
using presets_test::Widths;

namespace {

struct Symbol {
  const char* name;
  Widths widths;
  std::string text;  // as zbar reads it
};

std::vector<Symbol> symbols() {
  std::vector<Symbol> out;
  out.push_back({"Code 128", presets_test::code128("ORB-42"), "ORB-42"});
  std::string ean13, ean8;
  Widths w13 = presets_test::ean13("590123412345", &ean13);
  Widths w8 = presets_test::ean8("9638507", &ean8);
  out.push_back({"EAN-13", w13, ean13});
  out.push_back({"EAN-8", w8, ean8});
  return out;
}

}  // namespace

TEST(BarcodeGrey, ConversionWeighsTheChannelsAndIgnoresAlpha) {
  struct Case {
    uint8_t r, g, b, grey;
  } cases[] = {{255, 255, 255, 255}, {0, 255, 0, 127}, {0, 0, 0, 0},
               {255, 0, 0, 76},      {0, 0, 255, 51},  {10, 20, 30, 19}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (int)c.r << "," << (int)c.g << "," << (int)c.b);
    pixelbuffer_t rgb, rgba, grey;
    ASSERT_TRUE(pixelbuffer_allocate(&rgb, PIXELFORMAT_RGB8, 2, 1, 3));
    ASSERT_TRUE(pixelbuffer_allocate(&rgba, PIXELFORMAT_RGBA8, 2, 1, 2));
    for (int x = 0; x < 3; ++x) rgb.data[x * 3] = c.r, rgb.data[x * 3 + 1] = c.g, rgb.data[x * 3 + 2] = c.b;
    for (int x = 0; x < 2; ++x)
      rgba.data[x * 4] = c.r, rgba.data[x * 4 + 1] = c.g, rgba.data[x * 4 + 2] = c.b, rgba.data[x * 4 + 3] = x * 200;
    ASSERT_TRUE(tethra::barcode_convert_rgb_to_grey(&grey, &rgb));
    EXPECT_EQ(grey.stride, 2) << "rows packed, the source's padding pixel dropped";
    EXPECT_EQ(grey.data[0], c.grey);
    EXPECT_EQ(grey.data[1], c.grey);
    ASSERT_TRUE(tethra::barcode_convert_rgba_to_grey(&grey, &rgba));
    EXPECT_EQ(grey.data[0], c.grey);
    EXPECT_EQ(grey.data[1], c.grey);
    pixelbuffer_free(&rgb);
    pixelbuffer_free(&rgba);
    pixelbuffer_free(&grey);
  }
}

// Each symbology from every pixel format the scan takes.
TEST(BarcodeRead, EverySymbologyFromGreyRgbAndRgba) {
  for (const Symbol& s : symbols()) {
    for (pixelformat_t format : {PIXELFORMAT_L8, PIXELFORMAT_RGB8, PIXELFORMAT_RGBA8}) {
      SCOPED_TRACE(testing::Message() << s.name << " format " << std::hex << format);
      Drawn d(format, presets_test::modules_of(s.widths) * 3 + 60, 40, s.widths, 3);
      EXPECT_EQ(read_code(&d.buffer), s.text);
    }
  }
}

TEST(BarcodeRead, NothingInATinyBlankOrUnusableBuffer) {
  Drawn one(PIXELFORMAT_RGB8, 1, 1, Widths{}, 1);
  EXPECT_EQ(read_code(&one.buffer), "<none>");
  Drawn blank(PIXELFORMAT_L8, 300, 40, Widths{}, 1);
  EXPECT_EQ(read_code(&blank.buffer), "<none>");
  pixelbuffer_t empty;
  EXPECT_EQ(read_code(&empty), "<none>");
  // A format the scan has no conversion for.
  pixelbuffer_t wide;
  ASSERT_TRUE(pixelbuffer_allocate(&wide, PIXELFORMAT_RGB16, 300, 40, 300));
  EXPECT_EQ(read_code(&wide), "<none>");
  pixelbuffer_free(&wide);
}

// A grey buffer with padded rows is repacked: what lies past each row's
// width (here a whole symbol) never reaches the reader.
TEST(BarcodeRead, PaddingOfGreyRowsNeverReachesTheReader) {
  Widths w = presets_test::code128("PAD");
  const int symbol = presets_test::modules_of(w) * 2 + 40;
  Drawn d(PIXELFORMAT_L8, symbol, 40, w, 2, 2 * symbol);
  ASSERT_EQ(read_code(&d.buffer), "PAD");
  // The same rows read as the right half of each: blank.
  pixelbuffer_t right;
  ASSERT_TRUE(pixelbuffer_allocate(&right, PIXELFORMAT_L8, symbol, 40, 2 * symbol));
  for (int y = 0; y < 40; ++y) {
    std::memset(right.data + (size_t)y * 2 * symbol, 255, symbol);
    std::memcpy(right.data + (size_t)y * 2 * symbol + symbol, d.buffer.data + (size_t)y * 2 * symbol, symbol);
  }
  EXPECT_EQ(read_code(&right), "<none>");
  EXPECT_EQ(tethra::barcode_grey_buffer()->stride, symbol);
  pixelbuffer_free(&right);
}

TEST(BarcodeRead, RepeatedScansOfOneSizeReuseTheGreyBuffer) {
  Widths w = presets_test::code128("SAME");
  Drawn a(PIXELFORMAT_RGB8, 400, 60, w, 2);
  Drawn b(PIXELFORMAT_RGB8, 400, 60, presets_test::code128("OTHER"), 2);
  ASSERT_EQ(read_code(&a.buffer), "SAME");
  const uint8_t* block = tethra::barcode_grey_buffer()->data;
  EXPECT_EQ(read_code(&b.buffer), "OTHER");
  EXPECT_EQ(tethra::barcode_grey_buffer()->data, block);
}

// zbar's bytes become a name part only when they are UTF-8 without NUL,
// at most 256 bytes (cut at a character), and something is left once
// separators, control characters and runs of dots are gone.
TEST(BarcodeText, OutsideTextIsCheckedCutAndCleaned) {
  const std::string euro = "\xE2\x82\xAC";
  std::string cut(255, 'a');
  cut += euro;  // bytes 255 to 257: the character does not fit
  struct Case {
    std::string in;
    bool ok;
    std::string out;
  } cases[] = {
      {"ORB-0042", true, "ORB-0042"},
      {"../../etc/passwd", true, "etcpasswd"},
      {"a\\b/c", true, "abc"},
      {"tab\there", true, "tabhere"},
      {"...", false, ""},
      {"//", false, ""},
      {std::string("AB\0CD", 5), false, ""},
      {"\xC3\x28", false, ""},      // a lead byte without its continuation
      {"\xC0\xAF", false, ""},      // an overlong '/'
      {"\xED\xA0\x80", false, ""},  // a surrogate
      {"caf\xC3\xA9", true, "caf\xC3\xA9"},
      {std::string(4096, 'Z'), true, std::string(256, 'Z')},
      {cut, true, std::string(255, 'a')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in.substr(0, 40));
    string_t out;
    string_init(&out);
    EXPECT_EQ(tethra::barcode_clean_text(&out, c.in.data(), c.in.size()), c.ok);
    EXPECT_EQ(std::string(out.text, out.length), c.out);
    string_free(&out);
  }
}

// Codes drawn in front of a lens that try to leave the photo folder.
TEST(BarcodeRead, HostileCodesComeOutAsPlainNameParts) {
  struct Case {
    std::string code;
    std::string read;
  } cases[] = {
      {"../../../etc/x", "etcx"},
      {"..\\..\\boot", "boot"},
      {std::string("evil\0name", 9), "<none>"},
      {std::string("line\r\nbreak"), "linebreak"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.read);
    Widths w = presets_test::code128(c.code);
    Drawn d(PIXELFORMAT_L8, presets_test::modules_of(w) * 2 + 40, 30, w, 2);
    EXPECT_EQ(read_code(&d.buffer), c.read);
  }
  // Four kilobytes of "AB../" (zbar gives up on linear codes longer than
  // its own buffer): whatever comes out is a short plain name part.
  std::string big;
  while (big.size() < 4096) big += "AB../";
  Widths w = presets_test::code128(big);
  Drawn d(PIXELFORMAT_L8, presets_test::modules_of(w) + 40, 12, w, 1);
  std::string read = read_code(&d.buffer);
  if (read != "<none>") {
    EXPECT_LE(read.size(), tethra::BARCODE_MAX_BYTES);
    EXPECT_EQ(read.find('/'), std::string::npos);
    EXPECT_EQ(read.find(".."), std::string::npos);
  }
}

// A photo's image: the thumbnails are tried smallest first, then the full
// image. Each symbol is drawn so that it is first readable (two pixels a
// module) at one level and too fine (half a pixel) at the level below.
TEST(BarcodeImage, ScanStopsAtTheFirstLevelThatHoldsTheCode) {
  struct Case {
    const char* name;
    Widths widths;
    std::string text;
    int level;   // 0, 1, 2 thumbnails of 64, 256, 1024; 3 the full image
    int module;  // pixels a module at full size
  };
  std::vector<Case> cases = {{"Code 128 one character", presets_test::code128("7"), "7", 0, 64}};
  for (const Symbol& s : symbols()) {
    cases.push_back({s.name, s.widths, s.text, 1, 32});
    cases.push_back({s.name, s.widths, s.text, 2, 8});
    cases.push_back({s.name, s.widths, s.text, 3, 2});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << " level " << c.level);
    image_t image;
    image_construct(&image);
    ASSERT_TRUE(image.image.create(PIXELFORMAT_RGB8, 4096, 1024));
    presets_test::draw_symbol(&image.image.view, c.widths, c.module);
    image_make_thumbnails(&image);
    ASSERT_EQ(image.thumbnail_count, 3);
    EXPECT_EQ(tethra::barcode_scan_image(&image), c.level);
    image_release(&image);
  }
}

TEST_F(PresetsTest, FoundCodeBecomesTheOptionAndIsPublishedOnlyWhenNew) {
  Widths w = presets_test::code128("LOT-7");
  Drawn d(PIXELFORMAT_RGB8, 300, 40, w, 2);
  ASSERT_TRUE(tethra::barcode_scan_pixelbuffer(&d.buffer));
  EXPECT_STREQ(options().barcode.text, "LOT-7");
  EXPECT_STREQ(weft_options()->barcode.text, "LOT-7");
  EXPECT_EQ(processor.count(CAMERA_REQUEST_SetOptions), 1);
  const changecounter_t before = options().changes;
  ASSERT_TRUE(tethra::barcode_scan_pixelbuffer(&d.buffer));
  EXPECT_EQ(processor.count(CAMERA_REQUEST_SetOptions), 1) << "the same code is not published again";
  EXPECT_TRUE(changecounter_equal(options().changes, before));
}

// Liveview shows the code on every frame: the numbers restart and the
// options are published when the code is new, not on each frame.
TEST_F(PresetsTest, LiveviewCodeCountsOncePerChangeNotPerFrame) {
  options().autoScanBarcode = true;
  options().resetSequenceNumOnEdit = true;
  options().resetBatchNumOnEdit = true;
  Widths wa = presets_test::code128("SUBJECT-A"), wb = presets_test::code128("SUBJECT-B");
  Drawn a(PIXELFORMAT_RGB8, 400, 40, wa, 2), b(PIXELFORMAT_RGB8, 400, 40, wb, 2);
  auto frames = [&](const Drawn& d, const char* camera, int n) {
    for (int i = 0; i < n; ++i) EXPECT_TRUE(tethra::barcode_scan_liveview(&d.buffer, strview_make(camera)));
  };
  frames(a, "Left", 10);
  EXPECT_STREQ(options().barcode.text, "SUBJECT-A");
  EXPECT_EQ(sent(CAMERA_REQUEST_SetSequenceNum), std::vector<std::string>{"SetSequenceNum seq=1"});
  EXPECT_EQ(sent(CAMERA_REQUEST_SetBatchNum), std::vector<std::string>{"SetBatchNum batch=1"});
  EXPECT_EQ(processor.count(CAMERA_REQUEST_SetOptions), 1);

  // Two cameras showing two codes: each is news once, then the option rests.
  processor.requests.clear();
  for (int i = 0; i < 10; ++i) {
    frames(b, "Right", 1);
    frames(a, "Left", 1);
  }
  EXPECT_STREQ(options().barcode.text, "SUBJECT-B");
  EXPECT_EQ(processor.count(CAMERA_REQUEST_SetOptions), 1);
  EXPECT_EQ(processor.count(CAMERA_REQUEST_SetSequenceNum), 1);

  // A code a camera starts to show that the option already holds changes nothing.
  processor.requests.clear();
  frames(b, "Third", 3);
  EXPECT_TRUE(processor.requests.empty());

  // The user's own text stays while the same code is still in view.
  string_assign_cstr(&options().barcode, "TYPED");
  frames(a, "Left", 3);
  EXPECT_STREQ(options().barcode.text, "TYPED");
  // A new code in view is news again.
  Drawn c(PIXELFORMAT_RGB8, 400, 40, presets_test::code128("SUBJECT-C"), 2);
  frames(c, "Left", 2);
  EXPECT_STREQ(options().barcode.text, "SUBJECT-C");
  EXPECT_EQ(processor.count(CAMERA_REQUEST_SetSequenceNum), 1);
}

TEST_F(PresetsTest, LiveviewIsScannedOnlyForCamerasTheAutomaticScanAllows) {
  Drawn a(PIXELFORMAT_RGB8, 400, 40, presets_test::code128("NOPE"), 2);
  options().autoScanBarcode = false;
  EXPECT_FALSE(tethra::barcode_scan_liveview(&a.buffer, strview_make("Left")));
  options().autoScanBarcode = true;
  options().filterBarcodeScanning = true;
  string_assign_cstr(&options().barcodeCameraFilter, "^Right");
  EXPECT_FALSE(tethra::barcode_scan_liveview(&a.buffer, strview_make("Left")));
  EXPECT_EQ(options().barcode.length, 0u);
  EXPECT_TRUE(tethra::barcode_scan_liveview(&a.buffer, strview_make("Right 2")));
  EXPECT_STREQ(options().barcode.text, "NOPE");
}

TEST_F(PresetsTest, DisplayScanRestartsTheNumbersOnlyForANewCode) {
  options().resetSequenceNumOnEdit = true;
  Drawn a(PIXELFORMAT_RGBA8, 400, 40, presets_test::code128("SHOWN"), 2);
  EXPECT_TRUE(tethra::barcode_scan_display(&a.buffer));
  EXPECT_TRUE(tethra::barcode_scan_display(&a.buffer));
  EXPECT_STREQ(options().barcode.text, "SHOWN");
  EXPECT_EQ(sent(CAMERA_REQUEST_SetSequenceNum), std::vector<std::string>{"SetSequenceNum seq=1"});
  EXPECT_TRUE(sent(CAMERA_REQUEST_SetBatchNum).empty()) << "its reset option is off";
  Drawn blank(PIXELFORMAT_RGBA8, 400, 40, Widths{}, 2);
  EXPECT_FALSE(tethra::barcode_scan_display(&blank.buffer));
}

TEST_F(PresetsTest, CameraFilterCompilesOnceAndRejectsAllWhileInvalid) {
  options().autoScanBarcode = true;
  options().filterBarcodeScanning = true;
  // An empty expression matches every name.
  EXPECT_TRUE(tethra::barcode_auto_scan_allowed(strview_make("Any Camera")));
  string_assign_cstr(&options().barcodeCameraFilter, "^Cam(era)? [0-9]+$");
  EXPECT_TRUE(tethra::barcode_auto_scan_allowed(strview_make("Cam 12")));
  EXPECT_TRUE(tethra::barcode_auto_scan_allowed(strview_make("Camera 3")));
  EXPECT_FALSE(tethra::barcode_auto_scan_allowed(strview_make("Left")));

  string_assign_cstr(&options().barcodeCameraFilter, "(");
  EXPECT_FALSE(tethra::barcode_auto_scan_allowed(strview_make("Cam 12")));
  EXPECT_FALSE(tethra::barcode_auto_scan_allowed(strview_make("Left")));
  EXPECT_EQ(app_test::count_of(logText(), "Failed to compile barcode filter expression"), 1u)
      << "logged once, not per camera";
  string_assign_cstr(&options().barcodeCameraFilter, "Left");
  EXPECT_TRUE(tethra::barcode_auto_scan_allowed(strview_make("Left")));
  options().filterBarcodeScanning = false;
  EXPECT_TRUE(tethra::barcode_auto_scan_allowed(strview_make("Cam 12")));
}

// The scanned photo takes the code, is named by it and numbered 1; the next
// photos go on from 2.
TEST_F(PresetsTest, ScannedPhotoIsRenamedByItsCodeAndTheNumbersGoOnFromTwo) {
  options().resetSequenceNumOnEdit = true;
  // Published with the code the scan finds.
  string_assign_cstr(&options().filenameExpression, "[Z]_[S3]");
  weftphoto_t* p = photo("IMG_1.JPG", WEFT_PHOTO_LocalDisk, 0);
  p->sequence_num = 17;
  image_t image;
  image_construct(&image);
  ASSERT_TRUE(image.image.create(PIXELFORMAT_RGB8, 640, 480));
  presets_test::draw_symbol(&image.image.view, presets_test::code128("../KIT 9"), 3);
  image_make_thumbnails(&image);
  processor.requests.clear();
  tethra::barcode_apply_result(p, &image);
  EXPECT_STREQ(p->barcode.text, "KIT 9");
  EXPECT_TRUE(p->is_scanned);
  EXPECT_EQ(p->sequence_num, 1);
  EXPECT_STREQ(p->computed_name.text, "KIT_9_001.JPG") << "blanks become '_' in names";
  EXPECT_EQ(sent(CAMERA_REQUEST_SetSequenceNum), std::vector<std::string>{"SetSequenceNum seq=2"});
  EXPECT_EQ(sent(CAMERA_REQUEST_Rename).size(), 1u);
  EXPECT_EQ(app_test::count_of(logText(), "Scanned barcode: KIT 9 - KIT_9_001.JPG"), 1u);

  // Nothing found: the photo's code goes, the numbers stay.
  processor.requests.clear();
  image_release(&image);
  image_t blank;
  image_construct(&blank);
  ASSERT_TRUE(blank.image.create(PIXELFORMAT_RGB8, 64, 64));
  std::memset(blank.image.view.data, 255, (size_t)blank.image.view.stride * 64 * 3);
  tethra::barcode_apply_result(p, &blank);
  EXPECT_EQ(p->barcode.length, 0u);
  EXPECT_TRUE(sent(CAMERA_REQUEST_SetSequenceNum).empty());
  EXPECT_EQ(app_test::count_of(logText(), "No barcode found: KIT_9_001.JPG"), 1u);
  image_release(&blank);
}

namespace {

// Scans of saved photos through the image server on a "LOAD" thread, as the
// logic runs it, with the JPEG decoder registered as the display does.
class BarcodeLoads : public PresetsTest {
 protected:
  void SetUp() override {
    PresetsTest::SetUp();
    ASSERT_TRUE(msgthread_init(&load, strview_make("LOAD")));
    ASSERT_TRUE(msgthread_add_server(&load, image_server_create()));
    ASSERT_TRUE(msgthread_start(&load));
    ASSERT_TRUE(image_client_init(&codecs, this, nullptr, nullptr));
    ASSERT_GE(image_client_register_codec(&codecs, imagecodec_jpeg_create), 0);
    ASSERT_TRUE(pumpUntil([this] { return codecs.pending == 0; }));
  }
  void TearDown() override {
    tethra::barcode_drain();
    service_client_release(&codecs);
    msgthread_stop(&load, nullptr, nullptr);
    msgthread_destroy(&load);
    PresetsTest::TearDown();
  }
  template <typename Condition>
  bool pumpUntil(Condition done) {
    return app_test::pump_replies_until(done);
  }
  // A photo saved here: a test card with the code, as the simulated cameras make them.
  weftphoto_t* card(const std::string& name, const std::string& code) {
    weftphoto_t* p = photo(name, WEFT_PHOTO_LocalDisk);
    testcard_t t;
    t.barcode = code;
    std::vector<uint8_t> jpeg;
    EXPECT_TRUE(testcard_jpeg(t, 90, &jpeg));
    app_test::write_file(p->local_path.full.text, std::string(jpeg.begin(), jpeg.end()));
    return p;
  }
  QModelIndexList rows(const std::vector<weftphoto_t*>& photos) { return presets_test::photo_rows(&model, photos); }

  msgthread_t load;
  image_client_t codecs;
  QStandardItemModel model;
};

}  // namespace

TEST_F(BarcodeLoads, ScanActionQueuesOnlyPhotosWithAFileHere) {
  weftphoto_t* local = card("A.JPG", "HERE-1");
  weftphoto_t* onCamera = photo("B.JPG", WEFT_PHOTO_Camera);
  weftphoto_t* elsewhere = photo("C.JPG", WEFT_PHOTO_Camera);
  elsewhere->location = WEFT_PHOTO_LocalDisk;  // on another node's disk: no file here
  actions->setPhoto(rows({onCamera, local, elsewhere}));
  actions->photoScanBarcode();
  EXPECT_EQ(tethra::barcode_jobs_pending(), 1u) << "only the photo whose file is here";
  ASSERT_TRUE(pumpUntil([] { return tethra::barcode_jobs_pending() == 0; }));
  EXPECT_TRUE(local->is_scanned);
  EXPECT_FALSE(onCamera->is_scanned);
  EXPECT_FALSE(elsewhere->is_scanned);
  EXPECT_EQ(app_test::count_of(logText(), "Scanned barcode: HERE-1 - "), 1u) << logText();
}

// "Scan for barcode" on many photos: each load is a full decoded image until
// its scan, so only a few are asked of the image server at a time, and every
// photo is still scanned, in order.
TEST_F(BarcodeLoads, ScanOfManyPhotosKeepsOnlyAFewDecodedImagesOut) {
  std::vector<weftphoto_t*> photos;
  for (int i = 0; i < 12; ++i) photos.push_back(card("P" + std::to_string(100 + i) + ".JPG", "CODE-" + std::to_string(i)));
  actions->setPhoto(rows(photos));
  actions->photoScanBarcode();
  EXPECT_EQ(tethra::barcode_jobs_pending(), photos.size());
  uint64_t most = tethra::barcode_loads_in_flight();
  ASSERT_TRUE(pumpUntil([&] {
    most = std::max(most, tethra::barcode_loads_in_flight());
    return tethra::barcode_jobs_pending() == 0;
  }));
  EXPECT_GE(most, 1u);
  EXPECT_LE(most, tethra::BARCODE_MAX_LOADS);
  for (weftphoto_t* p : photos) EXPECT_TRUE(p->is_scanned) << p->computed_name.text;
  // The last photo's code is the option: the scans ran in the order asked.
  EXPECT_STREQ(options().barcode.text, "CODE-11");
}
