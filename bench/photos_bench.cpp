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
// with the allocations made ("allocs_per_tick"), and at the end beside what
// each is judged by: the shot's tick with the views hidden and with the
// views painting every row as Qt does; the table proxy's turn of the order
// against a plain std::sort of the same keys, QSortFilterProxyModel doing
// the same, and its own sort from scratch. --photos=N for another day's
// count (CI runs a smaller one once).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QHeaderView>
#include <QListView>
#include <QSortFilterProxyModel>
#include <QTableView>

#include <algorithm>
#include <cstring>
#include <memory>
#include <cstdio>
#include <string>
#include <vector>

#include "apprig.h"
#include "bench_options.h"
#include "lazyrig.h"
#include "ratio_reporter.h"
#include "tick_report.h"
#include "common/src/iconset.h"
#include "tethra/ui/panels/photolist.h"
#include "tethra/ui/tables/phototable.h"
#include "tethra/models/photoweftmodel.h"
#include "tethra/ui/tables/recordtable.h"
#include "tethra/ui/tables/rowpaintcache.h"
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

// Counters as name=value, as Google Benchmark's own reporter prints them
// (and CI reads them), coloured on a terminal only.
struct Reporter : vekt_bench::RatioReporter {
  Reporter() { output_options_ = isatty(fileno(stdout)) ? OO_Color : OO_None; }
};

vekt_bench::lazy_rig_t<Rig> g_rig;

// The rig, or none with the case skipped.
Rig* rig(benchmark::State& state) {
  Rig* r = g_rig.get();
  if (!r) state.SkipWithError(("no photo views: " + g_rig.error()).c_str());
  return r;
}

// A proxy as the table's, over the day's photos.
std::unique_ptr<WeftProxyModel> table_proxy(Rig* r) {
  std::unique_ptr<WeftProxyModel> proxy(tethra::record_table_proxy(r->model, nullptr));
  tethra::record_table_filter(proxy.get(), QString::fromLatin1(tethra::PHOTO_SHOWN_FILTER));
  return proxy;
}

void report(benchmark::State& state, Rig* r, double seconds, uint64_t allocations) {
  vekt_bench::tick_report(state, seconds, allocations);
  state.counters["photos"] = (double)r->model->rowCount();
  state.counters["table_rows"] = (double)r->table->proxy()->rowCount();
  state.counters["list_rows"] = (double)r->list->proxy()->rowCount();
}

// Each iteration a shot, timed as a tick.
void time_shots(benchmark::State& state, Rig* r) {
  double seconds = 0;
  uint64_t allocations = 0;
  bool ok = true;
  for (auto _ : state) vekt_bench::tick_timed([&] { ok = r->shot() && ok; }, &seconds, &allocations);
  if (!ok) state.SkipWithError("a photo record could not be made");
  report(state, r, seconds, allocations);
}

void BM_PhotoViewsShotTick(benchmark::State& state) {
  Rig* r = rig(state);
  if (!r) return;
  time_shots(state, r);
}
// Eight shots, however fast they are, so the cases after it find the same
// day's count of photos.
BENCHMARK(BM_PhotoViewsShotTick)->Iterations(8)->Unit(benchmark::kMillisecond);

// The same shots with both views hidden: the records, the model and the
// proxies alone, the part of a tick that is not the views'.
void BM_PhotoShotTickViewsHidden(benchmark::State& state) {
  Rig* r = rig(state);
  if (!r) return;
  r->table->hide();
  r->list->hide();
  r->settle();
  time_shots(state, r);
  r->table->show();
  r->list->show();
  r->settle();
}
BENCHMARK(BM_PhotoShotTickViewsHidden)->Iterations(8)->Unit(benchmark::kMillisecond);

// The same shots with both views painting every row themselves, as Qt
// does: what painting only what changed is judged by.
void BM_PhotoViewsShotTickPaintingAll(benchmark::State& state) {
  Rig* r = rig(state);
  if (!r) return;
  QAbstractItemView* views[] = {r->table->table(), r->list->list()};
  for (QAbstractItemView* view : views) delete view->findChild<tethra::RowPaintCache*>();
  r->settle();
  time_shots(state, r);
  for (QAbstractItemView* view : views) new tethra::RowPaintCache(view);
  r->settle();
}
BENCHMARK(BM_PhotoViewsShotTickPaintingAll)->Iterations(8)->Unit(benchmark::kMillisecond);

// Argument: the column, 1 Name, 3 Camera, 9 Added.
void BM_PhotoTableResort(benchmark::State& state) {
  Rig* r = rig(state);
  if (!r) return;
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
  Rig* r = rig(state);
  if (!r) return;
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

// The table's proxy alone, without views: argument the column; each
// iteration turns the order round, as a second click on the header does.
void BM_PhotoProxyReverse(benchmark::State& state) {
  Rig* r = rig(state);
  if (!r) return;
  const int column = (int)state.range(0);
  std::unique_ptr<WeftProxyModel> proxy = table_proxy(r);
  Qt::SortOrder order = Qt::AscendingOrder;
  proxy->sort(column, order);
  for (auto _ : state) {
    order = order == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
    proxy->sort(column, order);
  }
  state.counters["rows"] = (double)proxy->rowCount();
}
BENCHMARK(BM_PhotoProxyReverse)->Arg(1)->Arg(3)->Arg(9)->Unit(benchmark::kMillisecond);

// The same proxy sorting from scratch: each iteration sorts by the column
// after another one.
void BM_PhotoProxySort(benchmark::State& state) {
  Rig* r = rig(state);
  if (!r) return;
  const int column = (int)state.range(0);
  std::unique_ptr<WeftProxyModel> proxy = table_proxy(r);
  for (auto _ : state) {
    state.PauseTiming();
    proxy->sort(-1);
    state.ResumeTiming();
    proxy->sort(column, Qt::AscendingOrder);
  }
}
BENCHMARK(BM_PhotoProxySort)->Arg(1)->Arg(3)->Arg(9)->Unit(benchmark::kMillisecond);

// Qt's proxy set up as the views had it, over the same model, turning the
// order round.
void BM_QtProxyReverse(benchmark::State& state) {
  Rig* r = rig(state);
  if (!r) return;
  const int column = (int)state.range(0);
  QSortFilterProxyModel proxy;
  proxy.setDynamicSortFilter(true);
  proxy.setSortCaseSensitivity(Qt::CaseSensitive);
  proxy.setSortRole(WEFT_SORT_ROLE);
  proxy.setFilterKeyColumn(0);
  proxy.setFilterRegularExpression(QRegularExpression(QString::fromLatin1(tethra::PHOTO_SHOWN_FILTER)));
  proxy.setSourceModel(r->model);
  Qt::SortOrder order = Qt::AscendingOrder;
  proxy.sort(column, order);
  for (auto _ : state) {
    order = order == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
    proxy.sort(column, order);
  }
}
BENCHMARK(BM_QtProxyReverse)->Arg(1)->Arg(3)->Arg(9)->Iterations(3)->Unit(benchmark::kMillisecond);

// The floor: the shown rows' keys, read from the records once, put in order
// by a plain std::sort (equal keys by row), turned round each iteration.
void BM_StdSortKeys(benchmark::State& state) {
  Rig* r = rig(state);
  if (!r) return;
  const int column = (int)state.range(0);
  struct entry_t {
    weftcellkey_t key;
    int row;
  };
  std::vector<entry_t> entries;
  for (int row = 0; row < r->model->rowCount(); ++row) {
    weftcellkey_t location;
    r->model->cellKey(row, 0, Qt::DisplayRole, &location);
    if (location.text.length && (location.text.text[0] == 'D' || location.text.text[0] == 'H')) continue;
    entry_t e;
    r->model->cellKey(row, column, WEFT_SORT_ROLE, &e.key);
    e.row = row;
    entries.push_back(e);
  }
  const auto less = [](const entry_t& a, const entry_t& b) {
    if (a.key.kind == weftcellkey_t::KEY_Text) {
      const int c = std::memcmp(a.key.text.text, b.key.text.text, std::min(a.key.text.length, b.key.text.length));
      if (c != 0) return c < 0;
      if (a.key.text.length != b.key.text.length) return a.key.text.length < b.key.text.length;
    } else if (a.key.number != b.key.number) {
      return a.key.number < b.key.number;
    }
    return a.row < b.row;
  };
  bool up = false;
  for (auto _ : state) {
    up = !up;
    if (up)
      std::sort(entries.begin(), entries.end(), less);
    else
      std::sort(entries.begin(), entries.end(), [&](const entry_t& a, const entry_t& b) { return less(b, a); });
    benchmark::DoNotOptimize(entries.data());
  }
}
BENCHMARK(BM_StdSortKeys)->Arg(1)->Arg(3)->Arg(9)->Unit(benchmark::kMillisecond);

// Turning the table proxy's order by Name round after each shot's tick (new
// photos among the others, changed ones): what the proxy keeps of equal
// keys follows the changes. Last, as it adds photos.
void BM_PhotoProxyReverseAfterShot(benchmark::State& state) {
  Rig* r = rig(state);
  if (!r) return;
  std::unique_ptr<WeftProxyModel> proxy = table_proxy(r);
  Qt::SortOrder order = Qt::AscendingOrder;
  proxy->sort(1, order);
  bool ok = true;
  for (auto _ : state) {
    state.PauseTiming();
    ok = r->shot() && ok;
    state.ResumeTiming();
    order = order == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
    proxy->sort(1, order);
  }
  if (!ok) state.SkipWithError("a photo record could not be made");
  state.counters["rows"] = (double)proxy->rowCount();
}
BENCHMARK(BM_PhotoProxyReverseAfterShot)->Iterations(8)->Unit(benchmark::kMillisecond);

// At rest after all that: a tick with nothing new, the views shown.
void BM_PhotoViewsAtRest(benchmark::State& state) {
  Rig* r = rig(state);
  if (!r) return;
  r->settle();
  double seconds = 0;
  uint64_t allocations = 0;
  for (auto _ : state) vekt_bench::tick_timed([&] { r->settle(); }, &seconds, &allocations);
  report(state, r, seconds, allocations);
}
BENCHMARK(BM_PhotoViewsAtRest)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  g_photos = std::max(kShot, vekt_bench::take_int_option(&argc, argv, "photos", g_photos));
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto time = [&](const std::string& name) { return reporter.times[name]; };
  const double tick = vekt_bench::TICK_SECONDS * 1000;
  std::printf("\n%d photos at the start; the tick's budget is %.0f ms\n", g_photos, tick);
  const double shot = time("BM_PhotoViewsShotTick/iterations:8");
  const double hidden = time("BM_PhotoShotTickViewsHidden/iterations:8");
  const double paintingAll = time("BM_PhotoViewsShotTickPaintingAll/iterations:8");
  if (shot > 0) std::printf("a shot's tick of both views: %.2f ms, %.3f ticks\n", shot, shot / tick);
  if (shot > 0 && hidden > 0)
    std::printf("  of which the views' own: %.2f ms (the same tick with the views hidden: %.2f ms)\n", shot - hidden,
                hidden);
  if (shot > 0 && paintingAll > 0)
    std::printf("  %.2f x the same tick with the views painting every row as Qt does (%.2f ms)\n", shot / paintingAll,
                paintingAll);
  for (auto [column, name] : {std::pair{1, "Name"}, {3, "Camera"}, {9, "Added"}}) {
    const std::string arg = "/" + std::to_string(column);
    const double table = time("BM_PhotoTableResort" + arg);
    if (table > 0)
      std::printf("turning the table's order by %s round, views included: %.2f ms, %.3f ticks\n", name, table,
                  table / tick);
    const double reverse = time("BM_PhotoProxyReverse" + arg);
    if (reverse <= 0) continue;
    std::printf("  the proxy alone: %.3f ms", reverse);
    const double plain = time("BM_StdSortKeys" + arg);
    if (plain > 0) std::printf(", %.3f x a plain std::sort of the same keys (%.2f ms)", reverse / plain, plain);
    const double qt = time("BM_QtProxyReverse" + arg + "/iterations:3");
    if (qt > 0) std::printf(", %.5f x QSortFilterProxyModel's (%.1f ms)", reverse / qt, qt);
    const double scratch = time("BM_PhotoProxySort" + arg);
    if (scratch > 0) std::printf(", %.3f x its own sort from scratch (%.2f ms)", reverse / scratch, scratch);
    std::printf("\n");
  }
  const double afterShot = time("BM_PhotoProxyReverseAfterShot/iterations:8");
  const double plainName = time("BM_StdSortKeys/1");
  if (afterShot > 0 && plainName > 0)
    std::printf("turning the proxy's order by Name round after a shot's tick: %.3f ms, %.3f x the plain std::sort\n",
                afterShot, afterShot / plainName);
  const double rest = time("BM_PhotoViewsAtRest");
  if (rest > 0) std::printf("at rest after all of it, a tick of both views: %.4f ms\n", rest);
  const double filter = time("BM_PhotoTableFilterChange");
  if (filter > 0) std::printf("a new filter in the table, views included: %.2f ms, %.3f ticks\n", filter, filter / tick);
  benchmark::Shutdown();
  delete g_rig.rig;
  return 0;
}
