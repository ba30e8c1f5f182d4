// The Display on the fake GL: the layout of every mode for a number of
// cameras, zoom and pan across mode, camera and grid changes, cameras that
// leave and come back, photos that load only for cells on screen, fade and
// review on the driven clock, texture levels, the overlay's sources, and
// teardown.

#include <QSignalSpy>
#include <QStandardItemModel>

#include <functional>

#include "display/display_fixture.h"
#include "display/solid_jpeg.h"
#include "support/wait.h"
#include "tethra/display/displayoverlay.h"
#include "tethra/logic/actions.h"
#include "tethra/models/weftproxymodel.h"
#include "vekt/core/heap.h"
#include "vekt/msg/hub.h"
#include "vekt/weft/weftliveview.h"
#include "vekt/weft/weftnode.h"
#include "vekt/weft/weftproperty.h"

namespace display_test {
namespace {

const float W = (float)kViewWidth, H = (float)kViewHeight;

// Where a cell's centre lands on the screen.
Mapped cell_centre(CameraDisplay* d) { return map_point(d->cameraNode.world, 0, 0); }

struct LayoutCase {
  displaymode_t mode;
  int cameras;
  int current;  // the camera the single-camera modes centre on
  int32_t columns, rows;
  float zoom, minZoom;
  bool photos;
};

// One table for every mode: the grid, the zoom that fits it, and where the
// cells land. The single-camera modes put the current camera's cell at the
// view's centre; the multiple modes fit the whole grid into the view.
TEST_F(DisplayTest, LayoutOfEachModeAndCameraCount) {
  const LayoutCase cases[] = {
      {DISPLAYMODE_RecentPhoto, 1, 0, 1, 1, 1.0f, 0.2f, true},
      {DISPLAYMODE_RecentPhoto, 5, 3, 3, 2, 1.0f, 0.2f, true},
      {DISPLAYMODE_ActiveCamera, 2, 1, 2, 1, 1.0f, 0.2f, true},
      {DISPLAYMODE_FixedCamera, 4, 2, 2, 2, 1.0f, 0.2f, true},
      {DISPLAYMODE_FixedCamera, 10, 9, 4, 3, 1.0f, 0.2f, true},
      {DISPLAYMODE_MultipleCameras, 1, 0, 1, 1, 1.0f, 0.2f, true},
      {DISPLAYMODE_MultipleCameras, 5, 0, 3, 2, 1.0f / 3, 1.0f / 15, true},
      {DISPLAYMODE_MultipleCameras, 9, 0, 3, 3, 1.0f / 3, 1.0f / 15, true},
      {DISPLAYMODE_MultipleLiveview, 10, 0, 4, 3, 0.25f, 0.05f, false},
      {DISPLAYMODE_MultipleLiveview, 32, 0, 6, 6, 1.0f / 6, 1.0f / 30, false},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(testing::Message() << displaymode_name(c.mode).text << ", " << c.cameras << " cameras");
    dropDisplays();
    std::vector<weftcamera_t*> cams = listCameras(c.cameras);
    Display* d = makeDisplay();
    d->displayMode = c.mode;
    weftcamera_t* current = cams[c.current];
    if (c.mode == DISPLAYMODE_FixedCamera) d->currentCamera = current;
    if (c.mode == DISPLAYMODE_ActiveCamera) actions->setCamera(current);
    if (c.mode == DISPLAYMODE_RecentPhoto) d->viewPhoto = photoOf(current, "view-" + std::to_string(c.cameras));
    frame(d);

    EXPECT_EQ(d->columns, c.columns);
    EXPECT_EQ(d->rows, c.rows);
    EXPECT_FLOAT_EQ(d->zoom, c.zoom);
    EXPECT_FLOAT_EQ(d->baseZoom, c.zoom);
    EXPECT_FLOAT_EQ(d->minZoom, c.minZoom);
    EXPECT_EQ(d->showPhotos, c.photos);
    EXPECT_TRUE(d->root.enabled);
    for (int i = 0; i < c.cameras; ++i) ASSERT_NE(cell(d, cams[i]), nullptr) << i;

    if (c.mode <= DISPLAYMODE_FixedCamera) {
      EXPECT_EQ(d->currentCamera, current);
      EXPECT_EQ(d->currentRow, c.current);
      const Mapped centre = cell_centre(cell(d, current));
      EXPECT_FLOAT_EQ(centre.x, W / 2);
      EXPECT_FLOAT_EQ(centre.y, H / 2);
    } else {
      // The grid's first cell at the top left, the whole grid in the view.
      const Mapped first = cell_centre(cell(d, cams[0]));
      EXPECT_NEAR(first.x, W / (2.0f * (float)c.columns), 1e-3);
      EXPECT_NEAR(first.y, H - H / (2.0f * (float)c.columns) - (float)(c.columns - c.rows) * H / (2.0f * c.columns),
                  1e-3);
      for (int i = 0; i < c.cameras; ++i) {
        const rect_t& b = cell(d, cams[i])->cameraNode.world_bounds;
        EXPECT_TRUE(b.x0 >= -1e-3 && b.x1 <= W + 1e-3 && b.y0 >= -1e-3 && b.y1 <= H + 1e-3) << i;
      }
    }
  }
}

TEST_F(DisplayTest, DisabledModeDrawsOnlyTheBackgroundColourAndNoCameraAtAllAOneByOneGrid) {
  listCameras(3);
  Display* d = makeDisplay();
  d->displayMode = DISPLAYMODE_Disabled;
  d->backgroundColour = colour_t{0.25f, 0.5f, 0.75f, 1};
  fakegl::fake().logging = true;
  fakegl::clear_calls();
  frame(d);
  EXPECT_FALSE(d->root.enabled);
  EXPECT_TRUE(fakegl::fake().has("glClearColor(0.25, 0.5, 0.75, 1)")) << fakegl::fake().joined();
  EXPECT_EQ(device->drawCount, 0u);  // nothing in the tree; no histogram without a photo or liveview

  QStandardItemModel empty;
  displaycontext_t none;
  none.cameraModel = &empty;
  Display* nothing = makeDisplay(none);
  nothing->displayMode = DISPLAYMODE_MultipleCameras;
  frame(nothing);
  EXPECT_EQ(nothing->columns, 1);
  EXPECT_EQ(nothing->rows, 1);
  EXPECT_FLOAT_EQ(nothing->zoom, 1.0f);
  EXPECT_EQ(nothing->cameraDisplayCount(), 0);
  dropDisplays();  // before the model it follows
}

TEST_F(DisplayTest, ModeChangesResetPanAndZoomAndANewCameraKeepsTheUsersRelativeZoom) {
  std::vector<weftcamera_t*> cams = listCameras(4);
  Display* d = makeDisplay();
  d->displayMode = DISPLAYMODE_FixedCamera;
  d->currentCamera = cams[1];
  frame(d);
  d->pan[0] = 30;
  d->zoom = 3;
  frame(d);
  EXPECT_FLOAT_EQ(d->zoom, 3);  // the user's view stays while nothing changes
  EXPECT_FLOAT_EQ(d->pan[0], 30);

  d->currentCamera = cams[2];  // another camera: the pan goes, the zoom stays
  frame(d);
  EXPECT_FLOAT_EQ(d->pan[0], 0);
  EXPECT_FLOAT_EQ(d->zoom, 3);

  d->displayMode = DISPLAYMODE_MultipleCameras;
  d->pan[1] = 12;
  frame(d);
  EXPECT_FLOAT_EQ(d->zoom, 0.5f);
  EXPECT_FLOAT_EQ(d->baseZoom, 0.5f);
  EXPECT_FLOAT_EQ(d->minZoom, 0.1f);
  EXPECT_FLOAT_EQ(d->maxZoom, 40);
  EXPECT_FLOAT_EQ(d->pan[1], 0);

  // Twice the fit, then a fifth camera: 3 columns, twice the new fit.
  d->zoom = 1.0f;
  d->pan[0] = 7;
  listCameras(5);
  frame(d);
  EXPECT_EQ(d->columns, 3);
  EXPECT_FLOAT_EQ(d->zoom, 2.0f / 3);
  EXPECT_FLOAT_EQ(d->baseZoom, 1.0f / 3);
  EXPECT_FLOAT_EQ(d->pan[0], 7);
}

// A camera turning absent leaves the proxy: its cell switches off and the
// current row no longer points at it; coming back, the same cell returns.
TEST_F(DisplayTest, AbsentCamerasSwitchTheirCellOffAndTheCurrentRowResets) {
  std::vector<weftcamera_t*> cams = listCameras(3);
  Display* d = makeDisplay();
  d->displayMode = DISPLAYMODE_FixedCamera;
  d->currentCamera = cams[2];
  frame(d);
  EXPECT_EQ(d->currentRow, 2);
  CameraDisplay* gone = cell(d, cams[2]);
  TestImage* shown = image(400, 300);
  gone->imageLoaded(shown->get());

  cams[2]->status = WEFT_CAMERA_Absent;
  weft_camera_updated(cams[2]);
  EXPECT_FALSE(gone->isEnabled());
  frame(d);
  EXPECT_EQ(d->currentRow, 0);
  EXPECT_EQ(d->columns, 2);  // two cameras left

  cams[2]->status = WEFT_CAMERA_Ready;
  weft_camera_updated(cams[2]);
  EXPECT_EQ(cell(d, cams[2]), gone);
  EXPECT_TRUE(gone->isEnabled());
  EXPECT_EQ(gone->photoNode.image, shown->get());  // its last photo with it
  frame(d);
  EXPECT_EQ(d->currentRow, 2);

  // A reset of the model brings the display up to date as well.
  cams[1]->status = WEFT_CAMERA_Absent;
  model->reset();
  EXPECT_FALSE(cell(d, cams[1])->isEnabled());
  EXPECT_TRUE(cell(d, cams[0])->isEnabled());
}

struct SkipCase {
  const char* name;
  int cameras;
  int skipped;  // the camera that comes back while no memory is left
  bool reset;   // it comes back with a reset of the model, else as a new row
};

// A camera whose cell cannot be made, for want of room in the list of cells
// or for the cell itself, is left out: the others stay on screen, those after
// it in the same pass included, and a later resync shows it once memory is
// there again.
TEST_F(DisplayTest, ACameraWhoseCellCannotBeMadeIsSkippedAndTheOthersShown) {
  holdClock();  // no allocation on the "LOAD" thread while the heap fails
  auto failures = [this] {
    const std::string text = logText(), line = "FATAL ERROR failed to allocate";
    size_t n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
  };
  const SkipCase cases[] = {
      {"the list cannot grow", 5, 4, false},  // the four places it starts with are taken
      {"the cell cannot be built", 4, 3, false},
      {"a resync past a cell that cannot be built", 4, 2, true},
  };
  for (const SkipCase& c : cases) {
    SCOPED_TRACE(c.name);
    dropDisplays();
    std::vector<weftcamera_t*> cams = listCameras(c.cameras);
    weftcamera_t* skipped = cams[c.skipped];
    ASSERT_EQ(skipped->header.index, c.skipped);
    skipped->status = WEFT_CAMERA_Absent;
    weft_camera_updated(skipped);
    Display* d = makeDisplay();
    d->displayMode = DISPLAYMODE_MultipleCameras;
    ASSERT_EQ(cell(d, skipped), nullptr);
    const size_t failed = failures();
    // Every heap allocation fails while the display takes the camera in.
    WeftProxyModel* proxy = d->cameraProxy();
    auto fail = [] { heap_fail_next(1 << 20); };
    auto mend = [] { heap_fail_next(0); };
    // Connected after the display's own: the heap mends once it has run.
    const QMetaObject::Connection hooks[] = {
        QObject::connect(proxy, &QAbstractItemModel::rowsAboutToBeInserted, d, fail),
        QObject::connect(proxy, &QAbstractItemModel::rowsInserted, d, mend),
        QObject::connect(proxy, &QAbstractItemModel::modelAboutToBeReset, d, fail),
        QObject::connect(proxy, &QAbstractItemModel::modelReset, d, mend),
    };
    skipped->status = WEFT_CAMERA_Ready;
    if (c.reset)
      model->reset();
    else
      weft_camera_updated(skipped);
    for (const QMetaObject::Connection& hook : hooks) QObject::disconnect(hook);
    EXPECT_EQ(proxy->rowCount(), c.cameras);
    EXPECT_EQ(cell(d, skipped), nullptr);
    EXPECT_GT(failures(), failed);  // the allocator said why
    frame(d);
    for (weftcamera_t* camera : cams) {
      if (camera == skipped) continue;
      ASSERT_NE(cell(d, camera), nullptr) << camera->header.index;
      EXPECT_TRUE(cell(d, camera)->isEnabled()) << camera->header.index;
    }
    // With memory again, a reset of the model brings it in.
    model->reset();
    ASSERT_NE(cell(d, skipped), nullptr);
    EXPECT_TRUE(cell(d, skipped)->isEnabled());
    frame(d);
  }
}

// The shown photo fades while the next one is on its way (in the steps an
// 8-bit target holds) and is alone on screen for the review time once it
// arrives.
TEST_F(DisplayTest, PhotoFadesWhileTheNextLoadsAndIsReviewedAlone) {
  constexpr float kLevel = 1.0f / 255;
  weftcamera_t* cam = listCameras(1)[0];
  cam->liveview_enabled = true;
  holdClock();  // before the display asks "LOAD" for its font: nothing is loaded
  Display* d = makeDisplay();
  TestImage* background = image(320, 240, ORIENTATION_NONE, "/photos/background.jpg");
  d->backgroundImage = background->get();
  d->showBackground = true;
  frame(d);
  CameraDisplay* c = cell(d, cam);
  EXPECT_TRUE(c->backgroundNode.enabled);
  EXPECT_TRUE(c->liveviewNode.enabled);

  c->imageLoaded(image(400, 300)->get());
  const float* tint = c->photoNode.shape.colours[SHAPE_COLOUR_TINT];
  frame(d);
  EXPECT_TRUE(c->photoNode.enabled);
  EXPECT_FLOAT_EQ(tint[3], 1.0f);
  EXPECT_FALSE(c->backgroundNode.enabled);  // review: the photo alone
  EXPECT_FALSE(c->liveviewNode.enabled);

  advance(1.0);
  c->photoTaken(photoOf(cam, "taken.jpg"));  // on its way from the camera
  advance(0.25);
  frame(d);
  EXPECT_NEAR(tint[3], 0.5f, kLevel);
  advance(0.75);
  frame(d);
  EXPECT_NEAR(tint[3], 0.2f, kLevel);
  EXPECT_FALSE(c->liveviewNode.enabled);  // exactly the 2 s of review
  advance(0.01);
  frame(d);
  EXPECT_FALSE(c->liveviewNode.enabled);  // past them: shown again from the next frame
  frame(d);
  EXPECT_TRUE(c->liveviewNode.enabled);
  EXPECT_TRUE(c->backgroundNode.enabled);

  // A second shot restarts the fade; a view request meanwhile keeps it.
  c->photoTaken(photoOf(cam, "second.jpg"));
  frame(d);
  EXPECT_FLOAT_EQ(tint[3], 1.0f);
  advance(0.25);
  const uint64_t started = c->photoNode.loadStart;
  c->viewPhoto(photoOf(cam, "next.jpg"));
  EXPECT_EQ(c->photoNode.loadStart, started);
  frame(d);
  EXPECT_NEAR(tint[3], 0.5f, kLevel);

  d->fadeBetweenLoads = false;
  frame(d);
  EXPECT_FLOAT_EQ(tint[3], 1.0f);

  // The arrival restarts the review, for the review time read then.
  d->reviewTime = 5;
  c->imageLoaded(image(400, 300, ORIENTATION_UNKNOWN, "/photos/next.jpg")->get());
  EXPECT_EQ(c->photoNode.loadStart, 0u);
  advance(4.9);
  frame(d);
  EXPECT_FALSE(c->liveviewNode.enabled);
  advance(0.2);
  frame(d);
  frame(d);
  EXPECT_TRUE(c->liveviewNode.enabled);
}

// Review times from the options file are held to their range, so an
// absurd one cannot overflow the timer and hide the liveview for ever.
TEST_F(DisplayTest, ReviewTimeIsHeldToItsRange) {
  weftcamera_t* cam = listCameras(1)[0];
  cam->liveview_enabled = true;
  Display* d = makeDisplay();
  d->reviewTime = 2000000000;
  frame(d);
  CameraDisplay* c = cell(d, cam);
  c->imageLoaded(image(40, 30)->get());
  EXPECT_EQ(c->reviewDuration, ticks_from_time(100, TIMEUNIT_SECONDS));
  d->reviewTime = -4;
  c->imageLoaded(image(40, 30, ORIENTATION_UNKNOWN, "/photos/b.jpg")->get());
  EXPECT_EQ(c->reviewDuration, 0u);
  advance(0.001);
  frame(d);
  frame(d);
  EXPECT_TRUE(c->liveviewNode.enabled);
}

TEST_F(DisplayTest, PhotosLoadOnlyForCellsOnScreen) {
  std::vector<weftcamera_t*> cams = listCameras(2);
  Display* d = makeDisplay();
  d->displayMode = DISPLAYMODE_FixedCamera;
  d->currentCamera = cams[0];
  frame(d);
  CameraDisplay* shown = cell(d, cams[0]);
  CameraDisplay* aside = cell(d, cams[1]);
  EXPECT_TRUE(shown->cameraNode.visible);
  EXPECT_FALSE(aside->cameraNode.visible);

  d->handleViewPhoto(photoOf(cams[1], "aside.jpg"));
  d->handleViewPhoto(photoOf(cams[0], "shown.jpg"));
  EXPECT_EQ(d->viewPhoto->camera, cams[0]);
  // Neither cell shows a photo yet, so both keep the path for the layout.
  EXPECT_NE(aside->pendingPath.length, 0u);
  EXPECT_NE(shown->pendingPath.length, 0u);
  frame(d);
  EXPECT_EQ(shown->pendingPath.length, 0u);
  EXPECT_NE(shown->photoNode.loadStart, 0u);  // requested
  EXPECT_NE(aside->pendingPath.length, 0u);   // still waiting
  EXPECT_EQ(aside->photoNode.loadStart, 0u);

  d->currentCamera = cams[1];
  frame(d);  // the cell comes on screen in this frame's render
  frame(d);
  EXPECT_EQ(aside->pendingPath.length, 0u);
  EXPECT_NE(aside->photoNode.loadStart, 0u);

  // A cell that already shows the pending file loads nothing again.
  TestImage* same = image(64, 48, ORIENTATION_UNKNOWN, (photoFolder + "/shown.jpg").c_str());
  shown->imageLoaded(same->get());
  frame(d);  // cams[1] is current: the first cell is off screen
  shown->viewPhoto(photoOf(cams[0], "shown.jpg"));
  EXPECT_NE(shown->pendingPath.length, 0u);
  d->currentCamera = cams[0];
  frame(d);
  frame(d);
  EXPECT_EQ(shown->pendingPath.length, 0u);
  EXPECT_EQ(shown->photoNode.loadStart, 0u);
}

// What a cell shows stays when the next photo has no file here or fails
// to load; a photo whose camera index lies outside the cells is ignored.
TEST_F(DisplayTest, MissingOrFailedPhotosKeepTheCellAsItWas) {
  weftcamera_t* cam = listCameras(1)[0];
  Display* d = makeDisplay();
  frame(d);
  CameraDisplay* c = cell(d, cam);
  weftphoto_t* first = photoOf(cam, "first.jpg");
  c->viewPhoto(first);
  TestImage* shown = image(400, 300);
  c->imageLoaded(shown->get());
  frame(d);  // loads the file the view asked for
  const uint64_t loading = c->photoNode.loadStart;

  c->viewPhoto(photoOf(cam, "remote.jpg", false));
  EXPECT_EQ(c->photoNode.photo, first);
  EXPECT_EQ(c->pendingPath.length, 0u);
  EXPECT_EQ(c->photoNode.loadStart, loading);

  c->photoTaken(photoOf(cam, "failed.jpg"));
  c->imageLoaded(nullptr);
  EXPECT_EQ(c->photoNode.image, shown->get());
  EXPECT_EQ(c->photoNode.loadStart, 0u);
  frame(d);
  EXPECT_EQ(c->photoNode.shape.grid, &shown->image.image);

  weftphoto_t* stray = loosePhoto("stray.jpg");
  d->handleViewPhoto(stray);  // no camera
  EXPECT_NE(d->viewPhoto, stray);
}

// The GUI thread's replies, until the condition holds.
template <typename Condition>
bool pump_until(Condition done) {
  return vekt_test::wait_for(done, [] { msg_process(nullptr); }, std::chrono::milliseconds(2));
}

std::string write_jpeg(const std::string& path, uint8_t red) {
  std::vector<uint8_t> jpeg = solid_jpeg(64, 48, red, 10, 10);
  app_test::write_file(path, std::string(jpeg.begin(), jpeg.end()));
  return path;
}

// At the program's close every view (the display tab, display windows, the
// overview's tiles) hands back what it holds in one sweep and the close waits
// once for all the servers' replies, saying so: the views then go without a
// round trip each, and every image and font is back with its server.
TEST_F(DisplayTest, ViewsClosingTogetherHandEverythingBackInOneWait) {
  log_enable(LOG_LEVEL_VERBOSE, LOG_CAT_IMAGE, true);
  std::vector<weftcamera_t*> cams = listCameras(3);
  constexpr int kViews = 8;
  std::vector<Display*> views;
  for (int v = 0; v < kViews; ++v) {
    views.push_back(makeDisplay());
    views.back()->displayMode = DISPLAYMODE_MultipleCameras;
    frame(views.back());
  }
  std::vector<std::string> files;
  for (weftcamera_t* cam : cams) {
    files.push_back(write_jpeg(photoFolder + "/" + cam->name.text + ".jpg", 120));
    weftphoto_t* photo = photoOf(cam, std::string(cam->name.text) + ".jpg");
    photo->location = WEFT_PHOTO_LocalDisk;
    for (Display* d : views) d->handleViewPhoto(photo);
  }
  auto everything_held = [&] {
    for (Display* d : views) {
      if (!d->labelFont || !d->overlay()->font()) return false;
      for (weftcamera_t* cam : cams)
        if (!cell(d, cam)->photoNode.image) return false;
    }
    return true;
  };
  // The cells on screen load their photos at the next frames.
  ASSERT_TRUE(vekt_test::wait_for(everything_held, [&] {
    msg_process(nullptr);
    for (Display* d : views) frame(d);
  }));

  // In real time, as the program closes: the wait is for the "LOAD" thread.
  const uint64_t now = time_counter();
  clock_drive_stop();
  Display::handBackAll();
  auto count = [this](const std::string& line) {
    const std::string text = logText();
    int n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
  };
  EXPECT_LE(count("Closing " + std::to_string(kViews) + " display views: waiting for "), 1);
  for (Display* d : views) {
    EXPECT_EQ(d->labelFont, nullptr);
    EXPECT_EQ(d->overlay()->font(), nullptr);
    for (weftcamera_t* cam : cams) {
      EXPECT_EQ(cell(d, cam)->photoNode.image, nullptr);
      EXPECT_EQ(cell(d, cam)->client.pending, 0) << "nothing left for its release to wait for";
    }
  }
  for (const std::string& file : files) EXPECT_EQ(count("Image removed from cache: " + file), 1) << file;
  displays.clear();
  clock_drive_start(now, time_wall_us());
  EXPECT_EQ(count("Forcing client termination"), 0);
}

// A view made after photos were saved (a new display window) shows each
// camera's latest photo on this node's disk at once, not an empty cell until
// the camera's next photo: not a newer one still on the camera, nor a video.
TEST_F(DisplayTest, ANewViewShowsEachCamerasLatestSavedPhotoAtOnce) {
  std::vector<weftcamera_t*> cams = listCameras(3);
  auto saved = [&](weftcamera_t* cam, const std::string& name) {
    write_jpeg(photoFolder + "/" + name, 90);
    weftphoto_t* photo = photoOf(cam, name);
    photo->location = WEFT_PHOTO_LocalDisk;
    return photo;
  };
  saved(cams[0], "first-older.jpg");
  weftphoto_t* firstLatest = saved(cams[0], "first-latest.jpg");
  weftphoto_t* secondLatest = saved(cams[1], "second-latest.jpg");
  photoOf(cams[1], "second-on-camera.jpg", false);  // taken, not downloaded
  weftphoto_t* video = saved(cams[1], "second-video.jpg");
  video->is_image = false;
  // The third camera has taken nothing.

  Display* d = makeDisplay();
  d->displayMode = DISPLAYMODE_MultipleCameras;
  EXPECT_EQ(cell(d, cams[0])->photoNode.photo, firstLatest);
  EXPECT_EQ(cell(d, cams[1])->photoNode.photo, secondLatest);
  EXPECT_EQ(cell(d, cams[2])->photoNode.photo, nullptr);
  EXPECT_EQ(d->viewPhoto, secondLatest) << "the latest of all, for the mode that shows one photo";
  auto shows = [&](weftcamera_t* cam, weftphoto_t* photo) {
    const image_t* image = cell(d, cam)->photoNode.image;
    return image && strview_equal(image->path, photo->local_path.full);
  };
  ASSERT_TRUE(vekt_test::wait_for([&] { return shows(cams[0], firstLatest) && shows(cams[1], secondLatest); }, [&] {
    msg_process(nullptr);
    frame(d);
  }));
  EXPECT_EQ(cell(d, cams[2])->photoNode.image, nullptr);
}

// Backgrounds load through the image server; one that fails to load keeps
// the background shown, and each new one gives the last back.
TEST_F(DisplayTest, BackgroundLoadsThroughTheServerAndAFailedOneKeepsTheLast) {
  log_enable(LOG_LEVEL_VERBOSE, LOG_CAT_IMAGE, true);
  listCameras(1);
  Display* d = makeDisplay();
  const std::string first = write_jpeg(photoFolder + "/first.jpg", 200);
  const std::string second = write_jpeg(photoFolder + "/second.jpg", 90);
  d->handleSetBackground(strview_make(first.c_str()));
  ASSERT_TRUE(pump_until([&] { return d->backgroundImage != nullptr; }));
  image_t* shown = d->backgroundImage;
  EXPECT_EQ(std::string(shown->path.text), first);

  const std::string missing = photoFolder + "/missing.jpg";
  d->handleSetBackground(strview_make(missing.c_str()));
  d->handleSetBackground(strview_make(second.c_str()));
  bool blanked = false;
  ASSERT_TRUE(pump_until([&] {
    blanked |= d->backgroundImage == nullptr;
    return d->backgroundImage != shown;
  }));
  EXPECT_FALSE(blanked);
  EXPECT_EQ(std::string(d->backgroundImage->path.text), second);
  EXPECT_TRUE(pump_until([&] { return logText().find("Image removed from cache: " + first) != std::string::npos; }));
  EXPECT_NE(logText().find("Setting background image: " + missing), std::string::npos);
  EXPECT_NE(logText().find("Failed to load background image"), std::string::npos);
}

// After a shot the shown photo fades while the new one is on its way; when
// that photo can no longer reach this disk the fade ends and the old photo
// shows whole again, instead of staying near black.
TEST_F(DisplayTest, FadeEndsWhenTheTakenPhotoCanNoLongerArrive) {
  weftcamera_t* cam = listCameras(1)[0];
  weftnode_t* other = weft_node_find_or_create(hold("127.0.0.7"));
  auto set_storage = [cam](const char* value) {
    weftproperty_t& slot = cam->properties[WEFT_PROPERTY_Storage];
    stringlist_free(&slot.range);
    stringlist_init(&slot.range);
    const char* const storages[] = {"Card", "Disk", "Both", "JPEG"};
    for (const char* v : storages) stringlist_append(&slot.range, strview_make(v));
    slot.value_index = 0;
    for (int i = 0; i < 4; ++i)
      if (std::string(value) == storages[i]) slot.value_index = i;
    weft_property_refresh_value(&slot);
  };
  const auto nothing = [](weftphoto_t*) {};
  int32_t entries = 0;  // the camera layer's photo list, for the photos it reports
  struct Case {
    const char* what;
    const char* storage;
    std::function<void(weftphoto_t*)> after;  // what happens to the photo after the shot
    bool fading;                              // a load can still come
    image_format_t format = IMAGE_FORMAT_JPEG;
    // RAW+JPEG: the shot's JPEG was taken and had loaded before this photo's event.
    bool afterItsJpeg = false;
    // A photo of the camera layer's list, whose name failed validation (so it
    // is not downloaded) or passed.
    bool reported = false;
    bool nameRefused = false;
  } cases[] = {
      {"on its way from the camera", "Disk", nothing, true},
      {"kept on the card", "Card", nothing, false},
      {"a JPEG on its way, JPEGs only", "JPEG", nothing, true},
      {"a RAW kept on the card, JPEGs only", "JPEG", nothing, false, IMAGE_FORMAT_RAW},
      {"the RAW of RAW+JPEG after its JPEG loaded, JPEGs only", "JPEG", nothing, false, IMAGE_FORMAT_RAW, true},
      {"the RAW of RAW+JPEG after its JPEG loaded, both downloaded", "Disk", nothing, true, IMAGE_FORMAT_RAW, true},
      {"its name failed validation", "Disk", nothing, false, IMAGE_FORMAT_JPEG, false, true, true},
      {"its name passed validation", "Disk", nothing, true, IMAGE_FORMAT_JPEG, false, true, false},
      {"its download failed", "Disk", [cam](weftphoto_t*) { ++cam->num_downloads_failed; }, false},
      {"gone from the camera", "Disk", [](weftphoto_t* p) { p->location = WEFT_PHOTO_Orphaned; }, false},
      {"deleted", "Disk", [](weftphoto_t* p) { p->location = WEFT_PHOTO_Deleted; }, false},
      {"camera lost", "Disk", [cam](weftphoto_t*) { cam->status = WEFT_CAMERA_Lost; }, false},
      {"on another node's disk",
       "Disk",
       [other](weftphoto_t* p) {
         weft_photo_set_node(other, p);
         p->location = WEFT_PHOTO_LocalDisk;
       },
       false},
      {"on its way from another node",
       "Disk",
       [other](weftphoto_t* p) {
         weft_photo_set_node(other, p);
         p->location = WEFT_PHOTO_LocalDisk;
         p->transfer_state = 2;
       },
       true},
  };
  int shot = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "shot" + std::to_string(++shot) + (c.format == IMAGE_FORMAT_RAW ? ".cr2" : ".jpg");
    // Reported first: the report refreshes the camera from the camera layer too.
    weftphoto_t* taken =
        c.reported ? tickPhoto(entries++, left, name, false, !c.nameRefused) : photoOf(cam, name, false);
    ASSERT_NE(taken, nullptr);
    ASSERT_EQ(taken->camera, cam);
    taken->format = c.format;
    cam->status = WEFT_CAMERA_Ready;
    set_storage(c.storage);
    Display* d = makeDisplay();
    frame(d);
    CameraDisplay* cell = d->cameraDisplay(cam->header.index);
    ASSERT_NE(cell, nullptr);
    cell->imageLoaded(image(400, 300)->get());
    frame(d);
    const float* tint = cell->photoNode.shape.colours[SHAPE_COLOUR_TINT];
    ASSERT_FLOAT_EQ(tint[3], 1.0f);

    if (c.afterItsJpeg) {
      d->handlePhotoTaken(photoOf(cam, name + ".jpg", false));
      frame(d);
      cell->imageLoaded(image(400, 300)->get());
      frame(d);
      ASSERT_FLOAT_EQ(tint[3], 1.0f) << "its JPEG shown";
    }
    d->handlePhotoTaken(taken);
    c.after(taken);
    advance(0.25);
    frame(d);
    if (c.fading)
      EXPECT_LT(tint[3], 1.0f) << "the old photo fades while the new one may come";
    else
      EXPECT_FLOAT_EQ(tint[3], 1.0f) << "no load can come: the old photo shows whole";
    advance(30);
    frame(d);
    EXPECT_EQ(tint[3] < 1.0f, c.fading) << "and stays so";
    dropDisplays();
  }
}

// A cell off screen when its camera's next photo is saved under the name
// of the file it shows loads it once it comes on screen: the file is
// another one (another write time and size), not the image it holds.
TEST_F(DisplayTest, ACellOffScreenLoadsAFileRewrittenUnderTheNameItShows) {
  std::vector<weftcamera_t*> cams = listCameras(2);
  Display* d = makeDisplay();
  d->displayMode = DISPLAYMODE_FixedCamera;
  d->currentCamera = cams[1];
  frame(d);
  CameraDisplay* c = cell(d, cams[1]);
  const std::string path = write_jpeg(photoFolder + "/same.jpg", 200);
  weftphoto_t* photo = photoOf(cams[1], "same.jpg");
  c->viewPhoto(photo);
  frame(d);  // asked for once the layout sees the cell on screen
  ASSERT_TRUE(pump_until([&] { return c->photoNode.image != nullptr; }));
  image_t* first = c->photoNode.image;

  auto bring_back = [&] {
    d->currentCamera = cams[0];
    frame(d);  // off screen now
    c->viewPhoto(photo);
    EXPECT_NE(c->pendingPath.length, 0u);
    d->currentCamera = cams[1];
    frame(d);  // on screen in this frame's render
    frame(d);  // the pending path is looked at
  };
  // The same file again: nothing to load.
  bring_back();
  EXPECT_EQ(c->pendingPath.length, 0u);
  EXPECT_EQ(c->photoNode.loadStart, 0u);
  EXPECT_EQ(c->photoNode.image, first);

  // The next shot saved over it, larger: a new image comes.
  std::vector<uint8_t> larger = solid_jpeg(96, 64, 20, 220, 20);
  app_test::write_file(path, std::string(larger.begin(), larger.end()));
  bring_back();
  EXPECT_NE(c->photoNode.loadStart, 0u) << "the rewritten file is asked for";
  ASSERT_TRUE(pump_until([&] { return c->photoNode.image != first && c->photoNode.image != nullptr; }));
  EXPECT_EQ(c->photoNode.image->image.view.width, 96);
}

// A display taken down while its photo is on its way hands the image back
// when it arrives: nothing reaches the display, nothing stays cached.
TEST_F(DisplayTest, TakenDownWithALoadInFlightTheImageIsGivenBack) {
  log_enable(LOG_LEVEL_VERBOSE, LOG_CAT_IMAGE, true);
  weftcamera_t* cam = listCameras(1)[0];
  Display* d = makeDisplay();
  frame(d);
  const std::string path = write_jpeg(photoFolder + "/inflight.jpg", 120);
  weftphoto_t* photo = photoOf(cam, "inflight.jpg");
  d->handleViewPhoto(photo);
  frame(d);  // requested now
  ASSERT_NE(cell(d, cam)->photoNode.loadStart, 0u);
  dropDisplays();
  EXPECT_TRUE(pump_until([&] { return logText().find("Image removed from cache: " + path) != std::string::npos; }))
      << logText();
  EXPECT_EQ(logText().find("Image still held"), std::string::npos);
}

// The bins of an image's decoded pixels, counted here one pixel at a time.
std::vector<std::vector<float>> count_bins(const image_t* image) {
  std::vector<std::vector<float>> bins(3, std::vector<float>(256, 0.0f));
  const pixelbuffer_t& view = image->image.view;
  const int bytes = pixelformat_bytes_per_pixel(view.format);
  for (int y = 0; y < view.height; ++y)
    for (int x = 0; x < view.width; ++x) {
      const uint8_t* p = view.data + (size_t)bytes * ((size_t)y * (size_t)view.stride + (size_t)x);
      for (int c = 0; c < 3; ++c) bins[(size_t)c][p[c]] += 1.0f;
    }
  return bins;
}

// A photo's histogram is counted only when it will be shown. Loaded while
// the histogram is off, it counts none; turned on, the overlay has it
// counted on the "LOAD" thread and draws no photo histogram until it is
// there (neither a stale one nor another photo's), then this photo's own
// bins. A photo loaded while it is on has it counted by its load.
TEST_F(DisplayTest, APhotosHistogramIsCountedOnlyWhenItIsShown) {
  weftcamera_t* cam = listCameras(1)[0];
  Display* d = makeDisplay();
  CameraDisplay* c = cell(d, cam);
  const auto show = [&](const std::string& name) {
    const std::vector<uint8_t> jpeg = graded_jpeg(160, 120);
    app_test::write_file(photoFolder + "/" + name, std::string(jpeg.begin(), jpeg.end()));
    weftphoto_t* photo = photoOf(cam, name);
    photo->location = WEFT_PHOTO_LocalDisk;
    image_t* before = c->photoNode.image;
    d->handleViewPhoto(photo);
    frame(d);  // asked for once the cell is on screen
    EXPECT_TRUE(pump_until([&] { return c->photoNode.image && c->photoNode.image != before; }));
    return c->photoNode.image;
  };
  const auto draws = [&] {
    const uint64_t before = device->drawCount;
    frame(d);
    return device->drawCount - before;
  };

  // On: the first photo's load counts it, and the overlay draws it.
  frame(d);
  const uint32_t asked = d->overlay()->histogramsArrived();
  image_t* first = show("first.jpg");
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(image_histogram_counted(first)) << "counted by the load, with no frame between";
  EXPECT_EQ(first->histogram.version, 2);
  const int32_t firstId = first->histogram.id;  // the image goes when the next photo comes
  const uint64_t withHistogram = draws();
  EXPECT_EQ(d->overlay()->photoHistogram().stamp.id, firstId);
  EXPECT_EQ(d->overlay()->histogramsArrived(), asked) << "nothing asked of the server";

  // Off: the next photo's load counts none, however many frames it is drawn.
  d->showHistogram = false;
  image_t* second = show("second.jpg");
  ASSERT_NE(second, nullptr);
  ASSERT_NE(second->histogram.id, firstId);
  const uint64_t withoutHistogram = draws();
  EXPECT_LT(withoutHistogram, withHistogram);
  for (int i = 0; i < 3; ++i) frame(d);
  EXPECT_FALSE(image_histogram_counted(second));
  EXPECT_EQ(second->histogram.version, 1) << "none counted";

  // On again: asked for, nothing drawn in its place until it comes, not the
  // first photo's that the view still holds.
  d->showHistogram = true;
  EXPECT_TRUE(d->needsRender(*device));
  EXPECT_EQ(draws(), withoutHistogram);
  EXPECT_EQ(d->overlay()->photoHistogram().stamp.id, firstId) << "not rebuilt, and not drawn";
  ASSERT_TRUE(pump_until([&] { return d->overlay()->histogramsArrived() > asked; }));
  EXPECT_TRUE(image_histogram_counted(second));
  EXPECT_TRUE(d->needsRender(*device)) << "the histogram came";
  EXPECT_EQ(draws(), withHistogram);
  EXPECT_FALSE(d->needsRender(*device));
  const histogram_view_t& view = d->overlay()->photoHistogram();
  EXPECT_EQ(view.stamp.id, second->histogram.id);
  EXPECT_EQ(view.stamp.version, 2);

  // Its curves are the photo's bins, counted here from its pixels.
  const std::vector<std::vector<float>> bins = count_bins(second);
  float max = 0;
  for (const std::vector<float>& channel : bins) max = std::max(max, *std::max_element(channel.begin(), channel.end()));
  ASSERT_GT(max, 0.0f);
  int filled = 0;
  for (int j = 0; j < 3; ++j) {
    ASSERT_TRUE(view.curves[j]) << j;
    const auto* line = reinterpret_cast<const histogram_vertex_t*>(view.lines[j].data);
    for (int k = 0; k < 256; ++k) {
      const float bin = bins[(size_t)j][(size_t)k];
      filled += bin > 0;
      ASSERT_NEAR(line[k].y, 100.0f * std::sqrt(bin / max) + 0.625f, 1e-3f) << "channel " << j << " value " << k;
    }
  }
  EXPECT_GT(filled, 200) << "a graded photo fills many bins";
  dropDisplays();
}

// The texture level is the smallest thumbnail that covers the image's size
// on screen in both of the image's own directions.
TEST_F(DisplayTest, TextureLevelCoversTheScreenSizeInTheImagesOwnAxes) {
  weftcamera_t* cam = listCameras(1)[0];
  Display* d = makeDisplay();
  frame(d);
  CameraDisplay* c = cell(d, cam);
  // 2000 x 1000 turned a quarter: on screen 450 x 900 at zoom 1, so in
  // its own axes 900 x 450. At zoom 0.5 the 256 x 128 thumbnail is as wide
  // as the image is on screen, but not as long.
  TestImage* tall = image(2000, 1000, ORIENTATION_ROTATE90);
  tall->thumbnail(64, 32);
  tall->thumbnail(256, 128);
  tall->thumbnail(1024, 512);
  c->imageLoaded(tall->get());
  struct Case {
    float zoom;
    int level;  // -1 the full image
  } cases[] = {{2.0f, -1}, {1.0f, 2}, {0.5f, 2}, {0.25f, 1}, {0.06f, 0}};
  for (const Case& k : cases) {
    d->zoom = k.zoom;
    frame(d);
    const TextureGrid* want = k.level < 0 ? &tall->image.image : &tall->image.thumbnails[k.level];
    const rect_t& b = c->photoNode.world_bounds;
    EXPECT_EQ(c->photoNode.shape.grid, want) << "zoom " << k.zoom << ": " << b.x1 - b.x0 << " x " << b.y1 - b.y0;
  }
  // The photo is drawn turned a quarter clockwise, fitted by the cell's height.
  EXPECT_NEAR(c->photoNode.world_bounds.y1 - c->photoNode.world_bounds.y0, 2000 * 0.5f * 0.9f * 0.06f, 1e-2);
}

TEST_F(DisplayTest, ViewOrientationTurnsPhotosWithoutATagOnly) {
  std::vector<weftcamera_t*> cams = listCameras(2);
  Display* d = makeDisplay();
  d->displayMode = DISPLAYMODE_MultipleCameras;
  d->orientation = ORIENTATION_ROTATE90;
  frame(d);
  CameraDisplay* untagged = cell(d, cams[0]);
  CameraDisplay* upright = cell(d, cams[1]);
  untagged->imageLoaded(image(600, 400, ORIENTATION_UNKNOWN)->get());
  upright->imageLoaded(image(600, 400, ORIENTATION_NONE, "/photos/b.jpg")->get());
  frame(d);
  const rect_t& a = untagged->photoNode.world_bounds;
  const rect_t& b = upright->photoNode.world_bounds;
  EXPECT_GT(a.y1 - a.y0, a.x1 - a.x0);  // turned: taller than wide
  EXPECT_GT(b.x1 - b.x0, b.y1 - b.y0);
  EXPECT_EQ(untagged->photoNode.drawOrientation, ORIENTATION_ROTATE90);
  d->flip = true;
  frame(d);
  EXPECT_EQ(upright->photoNode.drawOrientation, ORIENTATION_FLIPX);
}

TEST_F(DisplayTest, GridLiesOverTheImageOnTop) {
  weftcamera_t* cam = listCameras(1)[0];
  Display* d = makeDisplay();
  d->showGrid = true;
  d->gridRows = 3;
  d->gridColumns = 5000;  // held to the range where it is used
  frame(d);
  CameraDisplay* c = cell(d, cam);
  c->imageLoaded(image(400, 300)->get());
  frame(d);
  EXPECT_EQ(c->gridNode.parent, &c->photoNode);
  EXPECT_EQ(c->gridNode.shape.rows, 3);
  EXPECT_EQ(c->gridNode.shape.columns, DISPLAY_GRID_MAX);
  EXPECT_FLOAT_EQ(c->gridNode.shape.width, 400);

  cam->liveview_enabled = true;
  advance(3);  // past the review
  frame(d);
  frame(d);
  EXPECT_EQ(c->gridNode.parent, &c->liveviewNode);
  EXPECT_EQ(c->gridNode.shape.primitives, 0u);  // no frame yet: nothing to lie over
}

// The overlay's histograms come from what is on screen, not from the last
// cell updated.
TEST_F(DisplayTest, OverlaySourcesAreTheNodesOnScreen) {
  std::vector<weftcamera_t*> cams = listCameras(2);
  Display* d = makeDisplay();
  d->displayMode = DISPLAYMODE_FixedCamera;
  d->currentCamera = cams[0];
  frame(d);
  TestImage* onScreen = image(400, 300);
  cell(d, cams[0])->imageLoaded(onScreen->get());
  cell(d, cams[1])->imageLoaded(image(400, 300, ORIENTATION_UNKNOWN, "/photos/b.jpg")->get());
  frame(d);
  EXPECT_EQ(d->lastPhotoImage, onScreen->get());
  d->currentCamera = cams[1];
  frame(d);
  EXPECT_NE(d->lastPhotoImage, onScreen->get());
  d->displayMode = DISPLAYMODE_Disabled;
  frame(d);
  EXPECT_EQ(d->lastPhotoImage, nullptr);
}

TEST_F(DisplayTest, ProgramsFollowHighlightsAndBrightness) {
  weftcamera_t* cam = listCameras(1)[0];
  Display* d = makeDisplay();
  frame(d);
  EXPECT_EQ(d->photoProgram, nullptr);
  EXPECT_EQ(d->liveviewProgram, nullptr);  // brightness exactly 1
  d->liveviewBrightness = 2.5f;
  frame(d);
  ASSERT_NE(d->liveviewProgram, nullptr);
  EXPECT_NE(std::string(d->liveviewProgram->fragmentText.text).find("Tethra_Brightness"), std::string::npos);
  EXPECT_EQ(std::string(d->liveviewProgram->fragmentText.text).find("Tethra_Timer"), std::string::npos);
  ScopeParameter* brightness = device->scope.get(strview_make("Tethra_Brightness"), 4, 4);
  EXPECT_FLOAT_EQ(*static_cast<float*>(brightness->data), 2.5f);
  d->showHighlights = true;
  advance(1.5);
  frame(d);
  ASSERT_NE(d->photoProgram, nullptr);
  EXPECT_NE(std::string(d->photoProgram->fragmentText.text).find("Tethra_Timer"), std::string::npos);
  EXPECT_NE(std::string(d->liveviewProgram->fragmentText.text).find("Tethra_Brightness"), std::string::npos);
  ScopeParameter* timer = device->scope.get(strview_make("Tethra_Timer"), 4, 4);
  EXPECT_GE(*static_cast<float*>(timer->data), 1.5f);
  (void)cam;

  // Below OpenGL 2 there are no programs at all.
  fakegl::fake().version = "1.4 Fake";
  GraphicsDevice old;
  old.setWindowSize(kViewWidth, kViewHeight);
  ASSERT_TRUE(old.start(fakegl::load, nullptr));
  ASSERT_TRUE(old.beginFrame());
  d->render(old);
  old.endFrame();
  EXPECT_EQ(d->photoProgram, nullptr);
  EXPECT_EQ(d->liveviewProgram, nullptr);
  old.stop();
}

// A tick draws only when the frame would differ from the one on screen:
// nothing changed is nothing drawn; a photo, a fade step, a setting, a
// status text and a new size each bring one frame.
TEST_F(DisplayTest, OnlyAChangeOfWhatIsShownAsksForAFrame) {
  weftcamera_t* cam = listCameras(2)[0];
  holdClock();
  Display* d = makeDisplay();
  TestFont font;
  d->labelFont = &font.font;
  d->displayMode = DISPLAYMODE_RecentPhoto;
  EXPECT_TRUE(d->needsRender(*device)) << "nothing drawn yet";
  frame(d);
  EXPECT_FALSE(d->needsRender(*device));
  advance(5.0);
  EXPECT_FALSE(d->needsRender(*device)) << "time alone changes nothing shown";

  CameraDisplay* c = cell(d, cam);
  c->imageLoaded(image(400, 300)->get());
  EXPECT_TRUE(d->needsRender(*device)) << "a photo arrived";
  frame(d);
  EXPECT_FALSE(d->needsRender(*device));

  // A fade draws every step until it is over.
  c->photoTaken(photoOf(cam, "taken.jpg"));  // on its way from the camera
  frame(d);
  for (int step = 0; step < 3; ++step) {
    advance(0.1);
    EXPECT_TRUE(d->needsRender(*device)) << "fade step " << step;
    frame(d);
  }
  d->fadeBetweenLoads = false;
  EXPECT_TRUE(d->needsRender(*device));
  frame(d);
  EXPECT_FALSE(d->needsRender(*device));

  d->showGrid = !d->showGrid;
  EXPECT_TRUE(d->needsRender(*device)) << "a setting changed";
  frame(d);
  EXPECT_FALSE(d->needsRender(*device));

  d->overlay()->handleStatus("Saved");
  EXPECT_TRUE(d->needsRender(*device)) << "a status text came";
  frame(d);
  EXPECT_FALSE(d->needsRender(*device)) << "it stands still until its fade";
  advance((DisplayOverlay::STATUS_MS - DisplayOverlay::STATUS_FADE_MS / 2) / 1000.0);
  EXPECT_TRUE(d->needsRender(*device)) << "its fade";
  frame(d);

  device->setWindowSize(kViewWidth / 2, kViewHeight);
  EXPECT_TRUE(d->needsRender(*device)) << "a new size";
  frame(d);
  EXPECT_FALSE(d->needsRender(*device));

  // The highlights blink: every frame they are on is new.
  d->showHighlights = true;
  frame(d);
  EXPECT_TRUE(d->needsRender(*device));
}

// Shots with every camera in Recent Photo: each saved photo of a camera
// whose cell is off screen waits as a kept path, which is no load; once the
// shown cell's photo is in, the view stands still and draws nothing more,
// however long it is left alone.
TEST_F(DisplayTest, AfterShotsTheViewAtRestAsksForNoFrame) {
  std::vector<weftcamera_t*> cams = listCameras(3);
  Display* d = makeDisplay();
  d->displayMode = DISPLAYMODE_RecentPhoto;
  frame(d);
  for (weftcamera_t* cam : cams) cell(d, cam)->imageLoaded(image(400, 300)->get());
  frame(d);

  int drawn = 0;
  auto tick = [&] {
    msg_process(nullptr);
    if (d->needsRender(*device)) {
      ++drawn;
      frame(d);
    }
    advance(0.03);
  };
  for (int shot = 0; shot < 3; ++shot) {
    SCOPED_TRACE(shot);
    std::vector<weftphoto_t*> taken;
    for (weftcamera_t* cam : cams) {
      const std::string name = "shot" + std::to_string(shot) + "-" + cam->name.text + ".jpg";
      write_jpeg(photoFolder + "/" + name, (uint8_t)(60 + 40 * shot));
      taken.push_back(photoOf(cam, name));
      d->handlePhotoTaken(taken.back());  // still on the camera
    }
    tick();
    // Saved in one tick, as a shot's downloads come in together.
    for (weftphoto_t* photo : taken) {
      photo->location = WEFT_PHOTO_LocalDisk;
      d->handleViewPhoto(photo);
    }
    tick();
    // The view is on the last camera saved and loads its photo; the other
    // cells (off screen once the first photo was shown) keep their paths
    // until they show.
    CameraDisplay* shown = cell(d, cams.back());
    for (size_t i = 0; shot > 0 && i + 1 < cams.size(); ++i)
      EXPECT_NE(cell(d, cams[i])->pendingPath.length, 0u) << i;
    const strview_t last = taken.back()->local_path.full;
    ASSERT_TRUE(vekt_test::wait_for([&] {
      tick();
      return shown->photoNode.image && strview_equal(shown->photoNode.image->path, last);
    }));
    tick();
    for (weftcamera_t* cam : cams) EXPECT_EQ(cell(d, cam)->photoNode.loadStart, 0u) << cam->name.text;
  }
  drawn = 0;
  for (int i = 0; i < 500; ++i) tick();  // 15 s alone
  EXPECT_EQ(drawn, 0) << "frames drawn at rest";
}

// A fade whose photo may still come runs as long as it may, but once it has
// slowed below one step of the 8-bit target a frame, a frame draws only when
// its step shows: a minute of a download that never ends draws a few
// hundred frames, not one a tick.
TEST_F(DisplayTest, ALongFadeDrawsOnlyTheStepsItShows) {
  weftcamera_t* cam = listCameras(1)[0];
  holdClock();
  Display* d = makeDisplay();
  frame(d);
  CameraDisplay* c = cell(d, cam);
  c->imageLoaded(image(400, 300)->get());
  frame(d);
  d->handlePhotoTaken(photoOf(cam, "slow.jpg"));  // on its way from the camera, for ever
  constexpr int kTicks = 2000;  // a minute of 30 ms ticks
  int drawn = 0;
  float last = 1;
  for (int i = 0; i < kTicks; ++i) {
    advance(0.03);
    if (!d->needsRender(*device)) continue;
    ++drawn;
    frame(d);
    const float alpha = c->photoNode.shape.colours[SHAPE_COLOUR_TINT][3];
    EXPECT_LT(alpha, last) << "a frame drawn is a step down, at tick " << i;
    last = alpha;
  }
  EXPECT_GT(c->photoNode.loadStart, 0u) << "the photo may still come: the fade runs";
  EXPECT_LE(drawn, 255) << "one frame per step at most";
  EXPECT_GE(drawn, 50) << "the fade is drawn";
}

// A liveview frame that comes is drawn once; the same frame is not drawn again.
TEST_F(DisplayTest, ANewLiveviewFrameAsksForAFrameOnce) {
  weftcamera_t* cam = listCameras(1)[0];
  // The tick refreshes the record from the camera layer, which knows
  // nothing of this liveview: it is set again after each.
  auto deliver = [&](uint8_t red) {
    std::vector<uint8_t> jpeg = solid_jpeg(64, 48, red, 10, 30);
    weft_camera_set_liveview_frame(cam, jpeg.data(), jpeg.size());
    weft_update();
    cam->liveview_enabled = true;
    cam->sensor_width = cam->sensor_right = 6000;
    cam->sensor_height = cam->sensor_top = 4000;
  };
  holdClock();
  Display* d = makeDisplay();
  d->displayMode = DISPLAYMODE_MultipleLiveview;
  deliver(10);
  frame(d);
  ASSERT_NE(cell(d, cam)->liveviewNode.shape.primitives, 0u) << "the frame is shown";
  EXPECT_FALSE(d->needsRender(*device));
  deliver(200);
  EXPECT_TRUE(d->needsRender(*device)) << "new pixels in the same texture";
  frame(d);
  EXPECT_FALSE(d->needsRender(*device));
}

}  // namespace
}  // namespace display_test
