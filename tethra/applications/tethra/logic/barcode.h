#pragma once
// Barcode scanning: codes of every symbology zbar knows, read from saved
// photos (loaded by the image server on the "LOAD" thread), from the photos
// of the "Scan for barcode" action, from liveview frames shown in a display
// and from the display's own scan request. A code found becomes the
// "barcode" option, which the weft options carry to the cameras and nodes
// and the file-name expression puts in place of [Z]. One state per
// process; every function runs on the GUI thread.
//
// A code is outside input: anyone can hold one in front of a lens. Its text
// is taken with the length zbar gives, refused when it is not UTF-8 or
// holds a NUL, cut to BARCODE_MAX_BYTES and cleaned of separators, control
// characters and runs of dots before anything else sees it.

#include <cstdint>

#include "vekt/colour/pixelbuffer.h"
#include "vekt/core/string.h"
#include "vekt/core/strview.h"

namespace vekt {

struct image_t;
struct weftphoto_t;

namespace tethra {

// Longest code text kept, in bytes (cut at a character boundary).
constexpr uint64_t BARCODE_MAX_BYTES = 256;
// Cameras whose last liveview code is remembered, at most.
constexpr uint64_t BARCODE_MAX_LIVEVIEW_CAMERAS = 4096;
// Photo loads asked of the image server at once: each is a full decoded
// image until its scan is done, so the photos queued beyond these wait
// their turn (the server serves other clients in between).
constexpr uint64_t BARCODE_MAX_LOADS = 2;

// An image load waiting for its reply.
struct barcode_job_t {
  int32_t reference;   // of the load request
  weftphoto_t* photo;  // scanned when the image arrives
};

// The image client on the GUI thread's hub, an empty grey buffer and job
// list. Called by the product's application class at start.
void barcode_init();
// Frees the grey buffer, the filter, the jobs and the image client (which
// waits for the replies still owed to it).
void barcode_release();
// Drops the scans still waiting and gives the image server up to two
// seconds to answer what it was asked, handing back every image it sends:
// before the "LOAD" thread stops, so no image stays held and the release
// has nothing left to wait for.
void barcode_drain();

// The photo-saved hook: the photo is queued when it has a camera whose name
// the automatic scan allows.
void barcode_photo_saved(weftphoto_t* photo);
// "autoScanBarcode" on, and "filterBarcodeScanning" off or the filter
// accepts the name.
bool barcode_auto_scan_allowed(strview_t camera_name);
// The "barcodeCameraFilter" expression (PCRE, recompiled when the option
// changes) does not match the name; one that does not compile rejects
// every name and is logged once.
bool barcode_camera_filter_rejects(strview_t camera_name);
// Asks the image server for the photo's file, or queues the photo while
// BARCODE_MAX_LOADS loads are out; the scan runs when it arrives. A photo
// with no file on this disk is not queued.
void barcode_queue_photo(weftphoto_t* photo);
// The image client's reply: the waiting photo is scanned, the image handed
// back, and the next queued photo asked for.
void barcode_job_done(void* user, int32_t reference, image_t* image);
// Thumbnails, smallest first, then the full image, up to the first code;
// the photo takes the result (a found code restarts the numbers at 2 per
// the reset options: the photo itself is number 1).
void barcode_apply_result(weftphoto_t* photo, const image_t* image);
// The scan of barcode_apply_result: the level that held the code (thumbnail
// 0 to 2, or the thumbnail count for the full image), or -1 for none.
int32_t barcode_scan_image(const image_t* image);

// A liveview frame of a camera in a display, when the automatic scan
// allows the camera. Only a code that differs both from the camera's last
// one and from the option counts as new: it becomes the option, restarts
// the numbers at 1 per the reset options and is published, once. True
// when the frame holds a code.
bool barcode_scan_liveview(const pixelbuffer_t* frame, strview_t camera_name);
// The image a display shows, at the user's request. A code that differs
// from the option restarts the numbers at 1 per the reset options.
bool barcode_scan_display(const pixelbuffer_t* image);
// The scan: a code found is logged and, when it differs from the option,
// stored there and published.
bool barcode_scan_pixelbuffer(const pixelbuffer_t* image);

// The text of the first usable code in the pixels, cleaned; nothing else is
// touched but the grey buffer. 8-bit grey, RGB and RGBA; false for any other
// format, for an empty buffer or when the grey buffer cannot be had.
bool barcode_read(const pixelbuffer_t* image, string_t* text);
// zbar's data as a name part: false, and `out` empty, when it is not UTF-8,
// holds a NUL or cleans to nothing.
bool barcode_clean_text(string_t* out, const char* data, uint64_t length);
// 3-byte pixels (red, green, blue) into the grey buffer, sized to the
// source with rows packed: (3 r + 5 g + 2 b) / 10. False when it cannot be had.
bool barcode_convert_rgb_to_grey(pixelbuffer_t* grey, const pixelbuffer_t* source);
// The same from 4-byte pixels, the fourth byte ignored.
bool barcode_convert_rgba_to_grey(pixelbuffer_t* grey, const pixelbuffer_t* source);

// The state's grey buffer, its photos not scanned yet (loading or queued)
// and its loads out at the image server, for tests and benchmarks.
const pixelbuffer_t* barcode_grey_buffer();
uint64_t barcode_jobs_pending();
uint64_t barcode_loads_in_flight();

}  // namespace tethra
}  // namespace vekt
