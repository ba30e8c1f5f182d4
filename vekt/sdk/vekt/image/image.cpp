/*
 * Loads an image file into pixels ready for drawing and builds what is derived from them.
 * image_load_file reads the file, lets decode_with try the codecs until one fills the texture
 * grid, settles the orientation, stores a histogram if asked and ends with the thumbnails. The
 * file's bytes must outlive the decode and the orientation lookup; the later steps no longer need
 * them. The histogram reaches other threads through one flag, set only after its contents are
 * written.
 */
#include "vekt/image/image.h"

#include <new>

#include "vekt/core/file.h"
#include "vekt/core/heap.h"
#include "vekt/core/log.h"
#include "vekt/core/object.h"
#include "vekt/core/path.h"
#include "vekt/core/time.h"
#include "vekt/image/jpegmarkers.h"

namespace vekt {

// Ascending order matters: image_make_thumbnails stops at the first size that does not fit.
const int32_t image_thumbnail_sizes[IMAGE_THUMBNAIL_COUNT] = {64, 256, 1024};

namespace {

using resample_fn = void (*)(pixelbuffer_t*, const pixelbuffer_t*);

// Chosen by pixel size alone; for a size without a case, the null result means that the image gets
// no thumbnails.
resample_fn resampler_of(pixelformat_t format) {
  switch (pixelformat_bytes_per_pixel(format)) {
    case 1: return pixelbuffer_resample_1;
    case 2: return pixelbuffer_resample_2;
    case 3: return pixelbuffer_resample_3;
    case 4: return pixelbuffer_resample_4;
    case 6: return pixelbuffer_resample_6;
    case 8: return pixelbuffer_resample_8;
    default: return nullptr;
  }
}

float milliseconds_since(uint64_t start) { return ticks_to_time_float(time_counter() - start, TIMEUNIT_MILLISECONDS); }

// Tries the codecs in order on the file's bytes; true when one decoded them.
// With a counter, the histogram is counted from the rows as the codec
// finishes them, when it tells of them.
bool decode_with(image_t* image, const vector_t<imagecodec_entry_t>* codecs, strview_t bytes,
                 imagecodec_header_t* header, imagecodec_t** used, histogram_counter_t* counter) {
  const imagecodec_rows_t rows = counter ? imagecodec_rows_counted(counter) : imagecodec_rows_t{};
  for (uint64_t i = 0; i < codecs->count; ++i) {
    imagecodec_t* codec = codecs->data[i].codec;
    *header = imagecodec_header_t{};
    if (!imagecodec_read_header(codec, bytes, header)) continue;
    if (!image->image.create(header->format, header->width, header->height) || !image->image.view.data) continue;
    // A codec that failed may have counted some rows already, and those must not add to the next
    // one's.
    if (counter) histogram_counter_reset(counter);
    const bool decoded = imagecodec_decode_rows(codec, &image->image.view, &rows);
    // Done even when decoding failed: create keeps a grid of the same format and size, whose
    // pixels may now be partly overwritten.
    image->image.invalidate();
    if (!decoded) continue;
    *used = codec;
    return true;
  }
  return false;
}

// The histogram from the rows counted during the decode when they were all
// counted, else from the decoded pixels; then published to other threads.
void store_histogram(image_t* image, const histogram_counter_t* counter) {
  const pixelbuffer_t* view = &image->image.view;
  // The row counts stand only if complete for this view; otherwise, or without a counter, the
  // finished pixels are counted instead.
  if (counter && histogram_counter_complete(counter, view))
    histogram_counter_store(counter, &image->histogram);
  else
    histogram_compute(&image->histogram, view);
  // The release store comes last, so a thread that sees the flag through image_histogram_counted
  // also sees the finished histogram.
  image->histogram_counted.store(true, std::memory_order_release);
}

}  // namespace

void image_construct(image_t* image) { new (image) image_t(); }

image_t* image_create(strview_t path, stringid_t key) {
  // Raw heap memory, so image_free has to run the destructor itself and give the block back under
  // the same tag.
  void* block = heap_alloc(sizeof(image_t), alignof(image_t), VEKT_HEAP_TAG);
  if (!block) {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_IMAGE, "Failed to create image: %.*s", (int)path.length, path.text);
    return nullptr;
  }
  image_t* image = static_cast<image_t*>(block);
  image_construct(image);
  stringid_assign(&image->key, key);
  stringid_create(&image->path, path);
  filename_t file;
  filename_init(&file);
  filename_set(&file, path);
  stringid_create(&image->name, file.name);
  filename_free(&file);
  image->histogram.id = instance_id_next();
  image->histogram.version = 1;
  return image;
}

void image_release(image_t* image) {
  stringid_clear(&image->key);
  stringid_clear(&image->name);
  stringid_clear(&image->path);
  image->image.release();
  for (TextureGrid& thumbnail : image->thumbnails) thumbnail.release();
  image->thumbnail_count = 0;
}

void image_free(image_t* image) {
  if (!image) return;
  image_release(image);
  image->~image_t();
  heap_free(image, VEKT_HEAP_TAG);
}

bool image_load_file(image_t* image, const vector_t<imagecodec_entry_t>* codecs, int64_t write_time,
                     bool histogram) {
  const uint64_t start = time_counter();
  const char* path = image->path.text;
  filedata_t file;
  if (!file_load(&file, image->path)) {
    filedata_free(&file);
    log_print(LOG_LEVEL_ERROR, LOG_CAT_IMAGE, "Failed to decode image: %s", path);
    return false;
  }
  // Borrows the file buffer, which therefore stays loaded until the orientation has been read.
  const strview_t bytes{static_cast<const char*>(file.buffer.data), file.buffer.length};
  // The sniffed format only steers log messages; each codec decides for itself whether it can read
  // the bytes.
  const image_format_t sniffed = image_format_sniff(bytes);
  if (sniffed == IMAGE_FORMAT_JPEG) {
    const uint64_t payload = jpeg_payload_length(bytes);
    if (payload && payload < bytes.length)
      log_print(LOG_LEVEL_VERBOSE, LOG_CAT_IMAGE, "Image file contains unused data after payload: %llu (expected %llu)",
                (unsigned long long)bytes.length, (unsigned long long)payload);
  }
  imagecodec_header_t header;
  imagecodec_t* used = nullptr;
  histogram_counter_t counter;
  if (!decode_with(image, codecs, bytes, &header, &used, histogram ? &counter : nullptr)) {
    // A codec may have failed after the grid was built, so its partial pixels are dropped.
    image->image.release();
    filedata_free(&file);
    // The sniffer knows TGA, but no codec reads it.
    if (sniffed == IMAGE_FORMAT_TGA)
      log_print(LOG_LEVEL_ERROR, LOG_CAT_IMAGE, "No decoder for TGA images: %s", path);
    log_print(LOG_LEVEL_ERROR, LOG_CAT_IMAGE, "Failed to decode image: %s", path);
    return false;
  }
  image->write_time = write_time;
  image->orientation = header.orientation != ORIENTATION_UNKNOWN ? header.orientation : image_read_orientation(bytes);
  const pixelbuffer_t* view = &image->image.view;
  if (histogram) store_histogram(image, &counter);
  filedata_free(&file);
  log_print(LOG_LEVEL_INFO, LOG_CAT_IMAGE, "Decoded %.*s %dx%d image in %.2fms: %s", (int)used->name.length,
            used->name.text, (int)view->width, (int)view->height, (double)milliseconds_since(start), path);
  // Runs after the log line, so the time logged there covers reading, decoding and histogram but
  // not the thumbnails.
  image_make_thumbnails(image);
  return true;
}

bool image_count_histogram(image_t* image) {
  // This thread alone writes the flag: its own last store is what it reads.
  if (image->histogram_counted.load(std::memory_order_relaxed)) return false;
  store_histogram(image, nullptr);
  return true;
}

void image_make_thumbnails(image_t* image) {
  const uint64_t start = time_counter();
  const pixelbuffer_t* source = &image->image.view;
  const int32_t width = source->width, height = source->height;
  const resample_fn resample = resampler_of(source->format);
  // Raised only once an entry is filled, so after a break the entries below this count are the
  // usable ones.
  image->thumbnail_count = 0;
  for (int32_t i = 0; i < IMAGE_THUMBNAIL_COUNT; ++i) {
    const int32_t size = image_thumbnail_sizes[i];
    TextureGrid* thumbnail = &image->thumbnails[i];
    // Both sides must reach the size, so nothing is enlarged: 800 x 600 gets the 64 and 256
    // thumbnails and stops before 1024.
    if (!source->data || width < size || height < size || !resample) {
      thumbnail->release();
      break;
    }
    const int32_t longer = width > height ? width : height, shorter = width > height ? height : width;
    // The fraction is cut off: 4000 x 3000 at size 64 gives 48, so 64 x 48. A strip of 10000 x 64
    // gives 0, which create refuses, so it gets no thumbnails.
    const int32_t other = (int32_t)((float)shorter * (float)size / (float)longer);
    const int32_t w = width >= height ? size : other, h = width >= height ? other : size;
    if (!thumbnail->create(source->format, w, h)) {
      thumbnail->release();
      break;
    }
    resample(&thumbnail->view, source);
    // create may have kept a grid of the same format and size with its old versions, so the new
    // pixels need this to be uploaded.
    thumbnail->invalidate();
    ++image->thumbnail_count;
  }
  if (image->thumbnail_count > 0)
    log_print(LOG_LEVEL_INFO, LOG_CAT_IMAGE, "Created %d thumbnails in %.2fms: %s", (int)image->thumbnail_count,
              (double)milliseconds_since(start), image->path.text);
}

}  // namespace vekt
