#include "tethra/logic/barcode.h"

// Before any Qt header: the graphics headers name a field "slots", which Qt
// defines as a keyword.
#include "tethra/logic/appoptions.h"
#include "vekt/image/image.h"
#include "vekt/image/imageserver.h"

#include <pcreposix.h>
#include <zbar.h>

#include <QByteArray>
#include <QString>

#include <cstring>

#include "common/src/application.h"
#include "tethra/logic/options.h"
#include "vekt/core/log.h"
#include "vekt/core/time.h"
#include "vekt/core/vector.h"
#include "vekt/weft/weftaction.h"
#include "vekt/weft/weftcamera.h"
#include "vekt/weft/weftnames.h"
#include "vekt/weft/weftphoto.h"

namespace vekt {
namespace tethra {

namespace {

// The code a camera's liveview showed last.
struct seen_t {
  string_t camera;
  string_t text;
};

struct state_t {
  pixelbuffer_t grey;
  string_t filter_text;
  regex_t filter;
  bool filter_tried = false;  // something was compiled since the start
  bool filter_ok = false;     // and `filter` holds it
  image_client_t client;
  vector_t<barcode_job_t> jobs;  // by reference number
  vector_t<weftphoto_t*> waiting;  // queued behind the loads out, oldest first
  uint64_t next_waiting = 0;       // the first of `waiting` not asked for yet
  vector_t<seen_t> liveview;
  string_t scratch;
  bool initialised = false;
};

state_t g_state;

// Position of the first job whose reference is not below `reference`.
uint64_t job_position(int32_t reference) {
  uint64_t low = 0, high = g_state.jobs.count;
  while (low < high) {
    uint64_t mid = (low + high) / 2;
    if (g_state.jobs.data[mid].reference < reference)
      low = mid + 1;
    else
      high = mid;
  }
  return low;
}

template <int Bytes>
bool convert_to_grey(pixelbuffer_t* grey, const pixelbuffer_t* source) {
  const int32_t width = source->width, height = source->height;
  if (!pixelbuffer_allocate(grey, PIXELFORMAT_L8, width, height, width)) return false;
  const uint64_t pitch = (uint64_t)source->stride * Bytes;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* in = source->data + pitch * (uint64_t)y;
    uint8_t* out = grey->data + (uint64_t)width * (uint64_t)y;
    for (int32_t x = 0; x < width; ++x, in += Bytes) out[x] = (uint8_t)((3u * in[0] + 5u * in[1] + 2u * in[2]) / 10u);
  }
  return true;
}

// The grey pixels zbar reads, packed rows of `width` bytes: the source
// itself when it is already so, else the state's grey buffer.
const uint8_t* grey_pixels(const pixelbuffer_t* source, uint64_t* size) {
  const int32_t width = source->width, height = source->height;
  switch (source->format) {
    case PIXELFORMAT_L8:
      if (source->stride == width) {
        *size = (uint64_t)width * (uint64_t)height;
        return source->data;
      }
      if (!pixelbuffer_allocate(&g_state.grey, PIXELFORMAT_L8, width, height, width)) return nullptr;
      for (int32_t y = 0; y < height; ++y)
        std::memcpy(g_state.grey.data + (uint64_t)width * y, source->data + (uint64_t)source->stride * y,
                    (size_t)width);
      break;
    case PIXELFORMAT_RGB8:
      if (!barcode_convert_rgb_to_grey(&g_state.grey, source)) return nullptr;
      break;
    case PIXELFORMAT_RGBA8:
      if (!barcode_convert_rgba_to_grey(&g_state.grey, source)) return nullptr;
      break;
    default:
      return nullptr;
  }
  *size = (uint64_t)width * (uint64_t)height;
  return g_state.grey.data;
}

double elapsed_ms(uint64_t start) {
  return (double)ticks_to_time_float(time_counter() - start, TIMEUNIT_MICROSECONDS) / 1000.0;
}

// A code to the option, published when it differs from what the option holds.
void take_code(strview_t text) {
  options_t* o = app_options();
  if (!o || strview_equal(o->barcode, text)) return;
  string_assign(&o->barcode, text);
  options_publish_weftoptions(o);
}

// Both numbers to `number`, each only when its reset option is on.
void reset_numbers(int32_t number) {
  options_t* o = app_options();
  if (!o) return;
  if (o->resetSequenceNumOnEdit) weft_set_sequence_number(number);
  if (o->resetBatchNumOnEdit) weft_set_batch_number(number);
}

bool differs_from_option(strview_t text) {
  options_t* o = app_options();
  return !o || !strview_equal(o->barcode, text);
}

// The entry of the camera, made when it is new and there is room; null otherwise.
seen_t* liveview_entry(strview_t camera) {
  for (uint64_t i = 0; i < g_state.liveview.count; ++i)
    if (strview_equal(g_state.liveview.data[i].camera, camera)) return &g_state.liveview.data[i];
  if (g_state.liveview.count >= BARCODE_MAX_LIVEVIEW_CAMERAS) return nullptr;
  seen_t entry;
  string_init(&entry.camera);
  string_init(&entry.text);
  string_assign(&entry.camera, camera);
  if (!detail::vector_push(&g_state.liveview, entry)) {
    string_free(&entry.camera);
    return nullptr;
  }
  return &g_state.liveview.data[g_state.liveview.count - 1];
}

// A code found is logged and becomes the option; with `restart` the
// numbers restart at 1 when it is not the option's already.
bool scan_and_take(const pixelbuffer_t* image, bool restart) {
  const uint64_t start = time_counter();
  string_t text;
  string_init(&text);
  bool found = barcode_read(image, &text);
  if (found) {
    log_print(LOG_LEVEL_INFO, LOG_CAT_APP, "Scanned barcode in %.2fms: %s", elapsed_ms(start), text.text);
    if (restart && differs_from_option(text)) reset_numbers(1);
    take_code(text);
  }
  string_free(&text);
  return found;
}

// Asks the image server for the photo's file; false when nothing was sent.
bool request_load(weftphoto_t* photo) {
  int32_t reference = image_client_load(&g_state.client, photo->local_path.full);
  if (reference < 0) return false;
  detail::vector_insert(&g_state.jobs, barcode_job_t{reference, photo}, job_position(reference));
  return true;
}

// The queued photos in turn, while fewer than the cap are out.
void request_waiting() {
  while (g_state.jobs.count < BARCODE_MAX_LOADS && g_state.next_waiting < g_state.waiting.count) {
    weftphoto_t* photo = g_state.waiting.data[g_state.next_waiting++];
    request_load(photo);
  }
  if (g_state.next_waiting == g_state.waiting.count) g_state.waiting.count = g_state.next_waiting = 0;
}

void release_filter() {
  if (g_state.filter_ok) regfree(&g_state.filter);
  g_state.filter_ok = false;
  g_state.filter_tried = false;
  string_free(&g_state.filter_text);
}

}  // namespace

void barcode_init() {
  if (g_state.initialised) return;
  string_init(&g_state.filter_text);
  string_init(&g_state.scratch);
  detail::vector_init(&g_state.jobs, 4, true);
  detail::vector_init(&g_state.waiting, 0, false);
  g_state.next_waiting = 0;
  detail::vector_init(&g_state.liveview, 0, false);
  // A client released before may have been forced out with replies owed.
  g_state.client = image_client_t{};
  image_client_init(&g_state.client, nullptr, barcode_job_done, nullptr);
  g_state.initialised = true;
}

void barcode_release() {
  if (!g_state.initialised) return;
  g_state.initialised = false;
  pixelbuffer_free(&g_state.grey);
  release_filter();
  // Replies that still come in while the client waits scan nothing.
  g_state.jobs.count = 0;
  service_client_release(&g_state.client);
  vector_free(&g_state.jobs);
  vector_free(&g_state.waiting);
  g_state.next_waiting = 0;
  for (uint64_t i = 0; i < g_state.liveview.count; ++i) {
    string_free(&g_state.liveview.data[i].camera);
    string_free(&g_state.liveview.data[i].text);
  }
  vector_free(&g_state.liveview);
  string_free(&g_state.scratch);
}

void barcode_drain() {
  if (!g_state.initialised) return;
  g_state.jobs.count = 0;
  g_state.waiting.count = g_state.next_waiting = 0;
  // Real time: the image server's thread answers in real time whatever the clock.
  for (int round = 0; round < 200 && g_state.client.pending > 0; ++round) {
    msg_process(nullptr);
    if (g_state.client.pending > 0) time_pause_ms(10);
  }
}

void barcode_photo_saved(weftphoto_t* photo) {
  if (!photo || !photo->camera) return;
  if (barcode_auto_scan_allowed(photo->camera->name)) barcode_queue_photo(photo);
}

bool barcode_auto_scan_allowed(strview_t camera_name) {
  options_t* o = app_options();
  if (!o || !o->autoScanBarcode) return false;
  return !o->filterBarcodeScanning || !barcode_camera_filter_rejects(camera_name);
}

bool barcode_camera_filter_rejects(strview_t camera_name) {
  options_t* o = app_options();
  strview_t filter = o ? strview_t(o->barcodeCameraFilter) : strview_empty;
  if (!g_state.filter_tried || !strview_equal(g_state.filter_text, filter)) {
    if (g_state.filter_ok) regfree(&g_state.filter);
    g_state.filter_ok = false;
    g_state.filter_tried = true;
    string_assign(&g_state.filter_text, filter);
    int code = regcomp(&g_state.filter, g_state.filter_text.text, REG_NOSUB);
    if (code != 0) {
      log_print(LOG_LEVEL_ERROR, LOG_CAT_APP, "Failed to compile barcode filter expression (%d): %s", code,
                g_state.filter_text.text);
      return true;
    }
    g_state.filter_ok = true;
  }
  if (!g_state.filter_ok) return true;
  // The expression reads a NUL-terminated name.
  string_assign(&g_state.scratch, camera_name);
  return regexec(&g_state.filter, g_state.scratch.text, 0, nullptr, 0) != 0;
}

void barcode_queue_photo(weftphoto_t* photo) {
  if (!photo || !g_state.initialised || photo->local_path.full.length == 0) return;
  // Behind the ones already waiting, so the photos are scanned in order.
  if (g_state.jobs.count < BARCODE_MAX_LOADS && g_state.next_waiting == g_state.waiting.count) {
    request_load(photo);
    return;
  }
  detail::vector_push(&g_state.waiting, photo);
}

void barcode_job_done(void*, int32_t reference, image_t* image) {
  uint64_t at = job_position(reference);
  if (at < g_state.jobs.count && g_state.jobs.data[at].reference == reference) {
    weftphoto_t* photo = g_state.jobs.data[at].photo;
    detail::vector_erase_at(&g_state.jobs, at);
    barcode_apply_result(photo, image);
  }
  if (image && g_state.initialised) image_client_unload(&g_state.client, image);
  if (g_state.initialised) request_waiting();
}

int32_t barcode_scan_image(const image_t* image) {
  if (!image) return -1;
  const int32_t thumbnails =
      image->thumbnail_count < IMAGE_THUMBNAIL_COUNT ? image->thumbnail_count : IMAGE_THUMBNAIL_COUNT;
  for (int32_t i = 0; i < thumbnails; ++i)
    if (barcode_scan_pixelbuffer(&image->thumbnails[i].view)) return i;
  return barcode_scan_pixelbuffer(&image->image.view) ? thumbnails : -1;
}

void barcode_apply_result(weftphoto_t* photo, const image_t* image) {
  if (!photo || !image) return;
  options_t* o = app_options();
  if (!o) return;
  const bool found = barcode_scan_image(image) >= 0;
  if (found) reset_numbers(2);
  weft_photo_set_barcode(photo, found, o->barcode, o->resetSequenceNumOnEdit, o->resetBatchNumOnEdit);
  if (found)
    log_print(LOG_LEVEL_INFO, LOG_CAT_APP, "Scanned barcode: %s - %s", o->barcode.text, photo->computed_name.text);
  else
    log_print(LOG_LEVEL_INFO, LOG_CAT_APP, "No barcode found: %s", photo->computed_name.text);
}

bool barcode_scan_liveview(const pixelbuffer_t* frame, strview_t camera_name) {
  if (!barcode_auto_scan_allowed(camera_name)) return false;
  const uint64_t start = time_counter();
  string_t text;
  string_init(&text);
  bool found = barcode_read(frame, &text);
  if (found) {
    // A code in view shows on every frame: it counts once, when it is new
    // for this camera and not what the option already holds.
    seen_t* seen = liveview_entry(camera_name);
    bool fresh = !seen || !strview_equal(seen->text, text);
    if (seen) string_assign(&seen->text, text);
    if (fresh && differs_from_option(text)) {
      log_print(LOG_LEVEL_INFO, LOG_CAT_APP, "Scanned barcode in %.2fms: %s", elapsed_ms(start), text.text);
      reset_numbers(1);
      take_code(text);
    }
  }
  string_free(&text);
  return found;
}

bool barcode_scan_display(const pixelbuffer_t* image) { return scan_and_take(image, true); }

bool barcode_scan_pixelbuffer(const pixelbuffer_t* image) { return scan_and_take(image, false); }

bool barcode_read(const pixelbuffer_t* image, string_t* text) {
  using namespace zbar;
  string_clear(text);
  if (!image || !image->data || image->width <= 0 || image->height <= 0) return false;
  uint64_t size = 0;
  const uint8_t* grey = grey_pixels(image, &size);
  if (!grey) return false;
  zbar_image_scanner_t* scanner = zbar_image_scanner_create();
  zbar_image_t* zimage = scanner ? zbar_image_create() : nullptr;
  bool found = false;
  if (zimage) {
    zbar_image_scanner_set_config(scanner, ZBAR_NONE, ZBAR_CFG_ENABLE, 1);
    zbar_image_set_format(zimage, zbar_fourcc('Y', '8', '0', '0'));
    zbar_image_set_size(zimage, (unsigned)image->width, (unsigned)image->height);
    zbar_image_set_data(zimage, grey, (unsigned long)size, nullptr);
    zbar_scan_image(scanner, zimage);
    for (const zbar_symbol_t* s = zbar_image_first_symbol(zimage); s && !found; s = zbar_symbol_next(s)) {
      const char* data = zbar_symbol_get_data(s);
      if (data) found = barcode_clean_text(text, data, zbar_symbol_get_data_length(s));
    }
  }
  if (zimage) zbar_image_destroy(zimage);
  if (scanner) zbar_image_scanner_destroy(scanner);
  return found;
}

bool barcode_clean_text(string_t* out, const char* data, uint64_t length) {
  string_clear(out);
  if (!data || length == 0 || std::memchr(data, 0, length)) return false;
  // Qt's decoder replaces every ill-formed sequence, so only valid UTF-8
  // comes back unchanged.
  const QByteArray bytes = QByteArray::fromRawData(data, (int)(length > 0x7FFFFFFF ? 0x7FFFFFFF : length));
  if ((uint64_t)bytes.size() != length || QString::fromUtf8(bytes).toUtf8() != bytes) return false;
  uint64_t keep = length;
  if (keep > BARCODE_MAX_BYTES) {
    keep = BARCODE_MAX_BYTES;
    while (keep > 0 && ((unsigned char)data[keep] & 0xC0) == 0x80) --keep;
  }
  weft_clean_name(out, strview_t{data, keep});
  return out->length > 0;
}

bool barcode_convert_rgb_to_grey(pixelbuffer_t* grey, const pixelbuffer_t* source) {
  return convert_to_grey<3>(grey, source);
}

bool barcode_convert_rgba_to_grey(pixelbuffer_t* grey, const pixelbuffer_t* source) {
  return convert_to_grey<4>(grey, source);
}

const pixelbuffer_t* barcode_grey_buffer() { return &g_state.grey; }

uint64_t barcode_jobs_pending() { return g_state.jobs.count + (g_state.waiting.count - g_state.next_waiting); }

uint64_t barcode_loads_in_flight() { return g_state.jobs.count; }

}  // namespace tethra
}  // namespace vekt
