// A camera display's photo from asked for to shown: the path kept while the
// cell is off screen, the load with the shown photo fading, the arrival
// that starts the review, and the fade that ends when nothing can come.

#include "tethra/display/cameradisplay.h"

#include <strings.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "tethra/display/displayoptions.h"
#include "vekt/camera/cameradatasurface.h"
#include "vekt/core/time.h"
#include "vekt/image/image.h"
#include "vekt/weft/weft.h"
#include "vekt/weft/weftcamera.h"
#include "vekt/weft/weftphoto.h"

namespace vekt {
namespace tethra {

namespace {

bool storage_is(const weftcamera_t* camera, const char* choice) {
  const strview_t value = camera->properties[WEFT_PROPERTY_Storage].value;
  const size_t n = std::strlen(choice);
  return value.length == n && strncasecmp(value.text, choice, n) == 0;
}

// Whether the camera layer downloads this photo of the camera without being
// asked: not when the camera keeps its photos on its card, nor, when it
// downloads only JPEGs, a photo of another format (the RAW of a shot stays
// on the card), nor a photo whose name failed validation.
bool camera_downloads(const weftcamera_t* camera, const weftphoto_t* photo) {
  if (storage_is(camera, "Card")) return false;
  if (storage_is(camera, "JPEG") && photo->format != IMAGE_FORMAT_JPEG) return false;
  CameraDataSurface* surface = photo->local_entry >= 0 ? weft_camera_surface() : nullptr;
  if (surface && (uint64_t)photo->local_entry < surface->photoCount() &&
      !surface->photoAt(photo->local_entry)->isFilenameValid)
    return false;
  return true;
}

// Whether the file at `path` is no longer what the image was loaded from:
// rewritten under the same name (another write time or size, which the
// image server's key holds as "<path>:<write ns>:<size>"). A key of another
// form only costs one more load, answered from the cache; a file that is
// gone has nothing newer to show.
bool image_is_older_than_file(const image_t* image, stringid_t path) {
  struct stat st;
  if (::stat(path.text, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  char stamp[64];
  const int n = std::snprintf(stamp, sizeof stamp, ":%lld:%llu",
                              (long long)st.st_mtim.tv_sec * 1000000000ll + (long long)st.st_mtim.tv_nsec,
                              (unsigned long long)st.st_size);
  const strview_t key = image->key;
  return n <= 0 || key.length != path.length + (uint64_t)n || std::memcmp(key.text, path.text, path.length) != 0 ||
         std::memcmp(key.text + path.length, stamp, (size_t)n) != 0;
}

}  // namespace

void CameraDisplay::requestLoad(stringid_t path) {
  if (clientOpen && image_client_load(&client, path, display_histogram_shown(photoNode.options)) >= 0)
    ++loadsInFlight;
}

void CameraDisplay::photoTaken(weftphoto_t* photo) {
  if (!cameraNode.enabled || !photoNode.enabled) return;
  photoNode.loadStart = time_counter();
  awaitedPhoto = photo;
  awaitedFailures = m_camera ? m_camera->num_downloads_failed : 0;
}

bool CameraDisplay::awaitedPhotoMayArrive() const {
  const weftphoto_t* photo = awaitedPhoto;
  if (!photo) return false;
  switch (photo->location) {
    case WEFT_PHOTO_Camera:
      // Still on the camera: its download comes unless the camera layer
      // leaves it there, or the download already failed.
      return weft_camera_is_connected(m_camera) && m_camera->num_downloads_failed == awaitedFailures &&
             camera_downloads(m_camera, photo);
    case WEFT_PHOTO_LocalDisk:
      // Saved here, its load was asked for when it was saved; on another
      // node's disk only a transfer on its way can bring it.
      return !photo->is_local_copy && (photo->transfer_state == 1 || photo->transfer_state == 2);
    default:
      return false;  // orphaned, deleted or hidden
  }
}

void CameraDisplay::settleFade() {
  // A path kept for when the cell comes on screen is not a load: the photo
  // has arrived, and nothing is on its way until the cell shows.
  if (!photoNode.loadStart || loadsInFlight > 0) return;
  if (awaitedPhotoMayArrive()) return;
  photoNode.loadStart = 0;
  awaitedPhoto = nullptr;
}

void CameraDisplay::viewPhoto(weftphoto_t* photo) {
  if (!photo || photo->local_path.full.length == 0) return;
  photoNode.photo = photo;
  stringid_t path;
  stringid_create(&path, photo->local_path.full);
  if (cameraNode.enabled && cameraNode.visible && photoNode.enabled && photoNode.visible) {
    if (!photoNode.loadStart) photoNode.loadStart = time_counter();
    requestLoad(path);
    stringid_release(&path);
  } else {
    stringid_release(&pendingPath);
    pendingPath = path;
  }
}

void CameraDisplay::requestPending() {
  if (!cameraNode.enabled || !cameraNode.visible || !photoNode.visible || pendingPath.length == 0) return;
  if (!photoNode.image || photoNode.image->path.text != pendingPath.text ||
      image_is_older_than_file(photoNode.image, pendingPath)) {
    photoNode.loadStart = time_counter();
    requestLoad(pendingPath);
  }
  stringid_clear(&pendingPath);
}

void CameraDisplay::imageLoaded(image_t* image) {
  if (loadsInFlight > 0) --loadsInFlight;
  photoNode.loadStart = 0;
  awaitedPhoto = nullptr;
  // A file that could not be loaded (the server logged why) leaves the
  // cell showing what it showed.
  if (!image) return;
  if (photoNode.image && clientOpen) image_client_unload(&client, photoNode.image);
  photoNode.image = image;
  reviewStarted = time_counter();
  reviewDuration = ticks_from_time((uint64_t)display_clamp_review_time(photoNode.options->reviewTime),
                                   TIMEUNIT_SECONDS);
}

}  // namespace tethra
}  // namespace vekt
