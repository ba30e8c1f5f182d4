// The process-wide barcode scanners installed from outside, and which
// liveview frames have been offered to the scan already, for every display.

#include "tethra/display/cameradisplayparts.h"

#include "vekt/core/heap.h"
#include "vekt/core/vector.h"
#include "vekt/weft/weftcamera.h"
#include "vekt/weft/weftliveview.h"

namespace vekt {
namespace tethra {

namespace {

display_liveview_scanner_fn g_liveview_scanner = nullptr;
display_image_scanner_fn g_image_scanner = nullptr;
display_liveview_scan_wanted_fn g_liveview_scan_wanted = nullptr;
vector_t<weftframe_id_t> g_scanned;  // by camera list index: the frame last offered to the scan

}  // namespace

namespace camera_display {

bool liveview_scanned(const weftcamera_t* camera) {
  return g_liveview_scanner && (!g_liveview_scan_wanted || g_liveview_scan_wanted(camera->name));
}

}  // namespace camera_display

void display_set_scanners(display_liveview_scanner_fn liveview, display_image_scanner_fn image,
                          display_liveview_scan_wanted_fn wanted) {
  g_liveview_scanner = liveview;
  g_image_scanner = image;
  g_liveview_scan_wanted = wanted;
}
display_liveview_scanner_fn display_liveview_scanner() { return g_liveview_scanner; }
display_image_scanner_fn display_image_scanner() { return g_image_scanner; }

bool display_liveview_scan_claim(const weftcamera_t* camera, weftframe_id_t id) {
  if (!camera || camera->header.index < 0) return false;
  const uint64_t index = (uint64_t)camera->header.index;
  while (g_scanned.count <= index)
    if (!detail::vector_push(&g_scanned, weftframe_id_t{}, VEKT_HEAP_TAG)) return false;
  if (weft_frame_id_equal(g_scanned.data[index], id)) return false;
  g_scanned.data[index] = id;
  return true;
}

}  // namespace tethra
}  // namespace vekt
