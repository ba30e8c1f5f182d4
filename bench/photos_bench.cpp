// The photos tab and the photo list of a day at a booth: 100,000 photo
// records of 250 cameras (one in twenty hidden or deleted), the one photo
// model and both views shown offscreen at a window's size, each through its
// own proxy. Three things a user does or sees, each timed with the Qt
// events that follow it (the views' layouts and paints):
// - a tick of the booth: one shot's 250 photos arrive (each added, then
//   reported on its camera) and the last shot's 250 reach the disk;
// - a re-sort of the table by Name, Camera or Added, as a click on the
//   header does (each iteration turns the order round);
// - a filter change: "Show hidden photos" ticked or unticked.
// Reported per operation as a fraction of the 30 ms tick ("tick_fraction")
// with the allocations made ("allocs_per_tick"); --photos=N for another
// day's count (CI runs a smaller one once).

#include <benchmark/benchmark.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QHeaderView>
#include <QListView>
#include <QTableView>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "apprig.h"
#include "bench_options.h"
#include "lazyrig.h"
#include "tick_report.h"
#include "common/src/iconset.h"
#include "tethra/ui/photolist.h"
#include "tethra/ui/phototable.h"
#include "tethra/ui/photoweftmodel.h"
#include "tethra/models/weftproxymodel.h"
#include "vekt/core/log.h"
#include "vekt/core/stringid.h"
#include "vekt/weft/weft.h"

namespace {

using namespace vekt;

constexpr int kCameras = 250;
constexpr int kShot = kCameras;  // photos of one shot of the booth
constexpr int kHiddenEvery = 20;

int g_photos = 100000;

int g_argc = 1;
char g_name[] = "photos_bench";
char* g_argv[] = {g_name, nullptr};

void discard(strview_t, void*) {}

// The record of that key, found or made.
template <typename Record>
Record* with_key(const char* text, Record* (*find_or_create)(stringid_t)) {
  stringid_t key;
  stringid_create(&key, strview_make(text));
  Record* record = find_or_create(key);
  stringid_release(&key);
  return record;
}

// Built once: the application object with its icons, the weft layer with
// the cameras and the day's photos, the photo model and both views.
struct Rig {
  vekt_bench::AppHome appHome;
  std::vector<weftcamera_t*> cameras;
  PhotoWeftModel* model = nullptr;
  tethra::PhotoDBWidget* table = nullptr;
  tethra::PhotoList* list = nullptr;
  int made = 0;                      // photo records so far
  std::vector<weftphoto_t*> landing;  // the last shot's, still on their cameras
  std::string error;

  ~Rig() {
    delete list;
    delete table;
    delete model;
    weft_shutdown();
    appHome.close();
  }

  bool build() {
    if (!appHome.open("photosbench", g_argc, g_argv)) return fail("no application");
    log_set_sink(discard, nullptr);
    iconset_load(&appHome.app->iconSet());
    weft_init();
    for (int i = 0; i < kCameras; ++i) {
      char text[48];
      std::snprintf(text, sizeof text, "Canon|EOS R5|%04d", i);
      weftcamera_t* camera = with_key(text, weft_camera_find_or_create);
      if (!camera) return fail("no camera record");
      std::snprintf(text, sizeof text, "Booth %03d", i);
      string_assign_cstr(&camera->name, text);
      cameras.push_back(camera);
    }
    // The day so far, before the views: they start with every row.
    while (made < g_photos) {
      weftphoto_t* photo = newPhoto();
      if (!photo) return fail("no photo record");
      photo->location = made % kHiddenEvery == 0 ? (made % (2 * kHiddenEvery) ? WEFT_PHOTO_Hidden : WEFT_PHOTO_Deleted)
                                                 : WEFT_PHOTO_LocalDisk;
      photo->is_local_copy = true;
    }
    model = new PhotoWeftModel(nullptr);
    table = new tethra::PhotoDBWidget(model, nullptr);
    list = new tethra::PhotoList(model, nullptr);
    table->resize(1600, 900);
    list->resize(320, 900);
    table->show();
    list->show();
    settle();
    return model->rowCount() == g_photos || fail("the model does not hold every photo");
  }

  bool fail(const char* why) {
    error = why;
    return false;
  }

  // The next photo record of the day, of the camera whose turn it is.
  weftphoto_t* newPhoto() {
    const int n = made++;
    weftcamera_t* camera = cameras[(size_t)(n % kCameras)];
    char text[64];
    std::snprintf(text, sizeof text, "bench-photo-%08d", n);
    weftphoto_t* photo = with_key(text, weft_photo_find_or_create);
    if (!photo) return nullptr;
    weft_photo_set_camera(camera, photo);
    // Named camera first, so the Name order is not the order of arrival.
    std::snprintf(text, sizeof text, "CAM%03d_%06d.JPG", n % kCameras, n / kCameras);
    string_assign_cstr(&photo->computed_name, text);
    std::snprintf(text, sizeof text, "IMG_%04d.JPG", (n / kCameras) % 10000);
    string_assign_cstr(&photo->original_name, text);
    std::snprintf(text, sizeof text, "2024:05:%02d %02d:%02d:%02d", 1 + n / 40000, 8 + (n / 3600) % 10, (n / 60) % 60,
                  n % 60);
    string_assign_cstr(&photo->date_captured, text);
    photo->format = IMAGE_FORMAT_JPEG;
    photo->width = 8192;
    photo->height = 5464;
    photo->file_size = 9000000 + (uint64_t)(n % 977) * 1111;
    photo->batch_num = 1;
    photo->sequence_num = n / kCameras + 1;
    return photo;
  }

  // What Qt does between ticks: the views lay out and paint.
  void settle() { QCoreApplication::processEvents(); }

  // One shot: its photos are reported on their cameras, the last shot's
  // reach the disk.
  bool shot() {
    for (weftphoto_t* photo : landing) {
      photo->location = WEFT_PHOTO_LocalDisk;
      photo->is_local_copy = true;
      weft_photo_updated(photo);
    }
    landing.clear();
    for (int i = 0; i < kShot; ++i) {
      weftphoto_t* photo = newPhoto();
      if (!photo) return false;
      weft_photo_updated(photo);
      landing.push_back(photo);
    }
    settle();
    return true;
  }
};

vekt_bench::lazy_rig_t<Rig> g_rig;

Rig* rig() { return g_rig.get(); }

void report(benchmark::State& state, Rig* r, double seconds, uint64_t allocations) {
  vekt_bench::tick_report(state, seconds, allocations);
  state.counters["photos"] = (double)r->model->rowCount();
  state.counters["table_rows"] = (double)r->table->proxy()->rowCount();
  state.counters["list_rows"] = (double)r->list->proxy()->rowCount();
}

void BM_PhotoViewsShotTick(benchmark::State& state) {
  Rig* r = rig();
  if (!r) {
    state.SkipWithError(("no photo views: " + g_rig.error()).c_str());
    return;
  }
  double seconds = 0;
  uint64_t allocations = 0;
  bool ok = true;
  for (auto _ : state) vekt_bench::tick_timed([&] { ok = r->shot() && ok; }, &seconds, &allocations);
  if (!ok) state.SkipWithError("a photo record could not be made");
  report(state, r, seconds, allocations);
}
// Eight shots, however fast they are, so the cases after it find the same
// day's count of photos.
BENCHMARK(BM_PhotoViewsShotTick)->Iterations(8)->Unit(benchmark::kMillisecond);

// Argument: the column, 1 Name, 3 Camera, 9 Added.
void BM_PhotoTableResort(benchmark::State& state) {
  Rig* r = rig();
  if (!r) {
    state.SkipWithError(("no photo views: " + g_rig.error()).c_str());
    return;
  }
  QTableView* view = r->table->table();
  const int column = (int)state.range(0);
  Qt::SortOrder order = Qt::AscendingOrder;
  view->sortByColumn(column, order);
  r->settle();
  double seconds = 0;
  uint64_t allocations = 0;
  for (auto _ : state) {
    order = order == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
    vekt_bench::tick_timed(
        [&] {
          view->sortByColumn(column, order);
          r->settle();
        },
        &seconds, &allocations);
  }
  report(state, r, seconds, allocations);
  // The table as it starts: the oldest photo first.
  view->sortByColumn(9, Qt::AscendingOrder);
  r->settle();
}
BENCHMARK(BM_PhotoTableResort)->Arg(1)->Arg(3)->Arg(9)->Unit(benchmark::kMillisecond);

void BM_PhotoTableFilterChange(benchmark::State& state) {
  Rig* r = rig();
  if (!r) {
    state.SkipWithError(("no photo views: " + g_rig.error()).c_str());
    return;
  }
  QCheckBox* box = r->table->findChild<QCheckBox*>("checkShowHiddenPhotos");
  if (!box) {
    state.SkipWithError("no \"Show hidden photos\" switch");
    return;
  }
  double seconds = 0;
  uint64_t allocations = 0;
  for (auto _ : state)
    vekt_bench::tick_timed(
        [&] {
          box->setChecked(!box->isChecked());
          r->settle();
        },
        &seconds, &allocations);
  report(state, r, seconds, allocations);
  box->setChecked(false);
  r->settle();
}
BENCHMARK(BM_PhotoTableFilterChange)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  g_photos = std::max(kShot, vekt_bench::take_int_option(&argc, argv, "photos", g_photos));
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  delete g_rig.rig;
  return 0;
}
