#pragma once
// Images as the image server loads them: the decoded pixels in a texture
// grid, up to three thumbnails, the orientation and an RGB histogram. The
// pixels are written only on the "LOAD" thread before the load's reply;
// after it the requesting thread reads them until it unloads the image.
//
// The histogram is counted only when it is asked for, by the load or later,
// and once: the "LOAD" thread alone writes it, then sets histogram_counted
// (release), and nothing writes it again while the image lives. Another
// thread reads the histogram only after it has read histogram_counted true
// (image_histogram_counted, acquire).

#include <atomic>
#include <cstdint>

#include "vekt/colour/histogram.h"
#include "vekt/core/stringid.h"
#include "vekt/core/vector.h"
#include "vekt/graphics/texturegrid.h"
#include "vekt/image/format.h"
#include "vekt/image/imagecodec.h"
#include "vekt/image/orientation.h"

namespace vekt {

static constexpr int32_t IMAGE_THUMBNAIL_COUNT = 3;
// Longest side of each thumbnail, in order.
extern const int32_t image_thumbnail_sizes[IMAGE_THUMBNAIL_COUNT];  // 64, 256, 1024

struct image_t {
  stringid_t key;   // cache key: path, write time in nanoseconds and size
  stringid_t name;  // file name with extension
  stringid_t path;  // as requested
  int64_t write_time = 0;  // the file's last write, nanoseconds since 1970; set by the load
  image_format_t format = IMAGE_FORMAT_UNKNOWN;
  orientation_t orientation = ORIENTATION_UNKNOWN;  // until the load sets it
  TextureGrid image;  // its view holds the decoded pixels
  TextureGrid thumbnails[IMAGE_THUMBNAIL_COUNT];
  int32_t thumbnail_count = 0;
  histogram_t histogram;  // id from the instance counter, version 1 when made; see above
  std::atomic<bool> histogram_counted{false};  // `histogram` holds the pixels' counts
};

// Whether the image's histogram has been counted; its bins may be read from
// then on, on any thread.
inline bool image_histogram_counted(const image_t* image) {
  return image->histogram_counted.load(std::memory_order_acquire);
}

// A registry entry: the codec and the factory that made it.
struct imagecodec_entry_t {
  int32_t refcount;
  imagecodec_t* codec;
  imagecodec_factory_fn factory;
};

// Constructs the record in place: empty ids and grids, format unknown,
// orientation unknown, no thumbnails.
void image_construct(image_t* image);
// A new image for that path (key, name, path set, a fresh histogram id);
// null after "Failed to create image: %s" when it cannot be allocated.
image_t* image_create(strview_t path, stringid_t key);
// Releases its string ids and its four grids.
void image_release(image_t* image);
// image_release, then the record's memory.
void image_free(image_t* image);

// Reads the whole file and decodes it with the first of the codecs (in
// order) that reads its header and decodes it into the image's grid; then
// the orientation (from EXIF when the codec does not know it) and the
// thumbnails, and with `histogram` the histogram, counted from the rows as
// they are decoded. `write_time` is stored on success. False after the log
// lines of what failed.
bool image_load_file(image_t* image, const vector_t<imagecodec_entry_t>* codecs, int64_t write_time,
                     bool histogram);
// On the "LOAD" thread: counts the histogram of a loaded image's pixels
// unless it is counted already. Only 8-bit RGB and RGBA pixels are counted;
// an image of another format keeps an empty histogram, counted as such.
// True when it counted now.
bool image_count_histogram(image_t* image);

// Up to three thumbnails of 64, 256 and 1024 pixels on the longer side, as
// long as both sides of the image are at least that size.
void image_make_thumbnails(image_t* image);

}  // namespace vekt
