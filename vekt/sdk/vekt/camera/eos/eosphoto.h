#pragma once
// A photo taken by a Canon camera: the photo record plus the camera's
// directory item it was made from. The photo holds its own reference on the
// item (taken in eosphoto_set_item) and gives it back when it is destroyed,
// detached from its camera, or given a new item by a reshoot.
//
// Bytes that were downloaded but could not be saved yet (the save failed) are
// kept with the photo (CameraPhoto::keepBytes, bounded), so a later download
// saves them without asking the camera again; an offered transfer stays open
// on the camera until its bytes were saved, or for EOS_TRANSFER_OFFER_MS at
// most. A photo offered by the camera is saved while the camera thread goes
// on (photosaver.h); until its device takes up the end, the save is held
// here. Camera thread only.

#include <cstdint>

#include "platform/edsdk/edsdk_types.h"
#include "vekt/camera/cameramodel.h"
#include "vekt/camera/photosaver.h"
#include "vekt/core/buffer.h"
#include "vekt/core/time.h"

namespace vekt {

class CameraRequest;

class EosPhoto : public CameraPhoto {
 public:
  EosPhoto(CameraDevice* device, CameraRequest* request);
  // Gives back the item, frees the kept bytes; the base clears the record.
  ~EosPhoto() override;
  // The camera is gone: its item can no longer be fetched, so it is given
  // back with the kept bytes.
  void detachDevice() override;

  // Takes up an item: one reference on it, its information, original name,
  // size, extension, video flag and image format; the computed name starts
  // as the original name unless `alwaysGenerateName`. An item already held is
  // given back first.
  void setItem(eds_ref_t newItem, bool alwaysGenerateName);
  // Gives back the item (when held) and forgets it, with any kept bytes and
  // a save still held, which is waited for (its file stays; the photo does
  // not learn of it).
  void releaseItem();

  eds_ref_t item = nullptr;        // one reference held
  eds_dir_item_info_t itemInfo{};  // the item's size, name and format
  bool offered = false;            // the item came as a transfer offer
  bool transferOpen = false;       // the item came as a transfer offer not yet ended
  timeout_t offerTimer;            // runs while the offer stays open unsaved
  photosave_t* saving = nullptr;   // its bytes being saved; the device takes up the end
};

// The extension of a directory item format (".jpg", ".crw", ".raw", ".cr2",
// ".mov"); empty for any other format.
const char* eos_format_extension(uint32_t format);
// Formats 1, 2, 4 and 6.
bool eos_format_is_still(uint32_t format);
constexpr uint32_t EOS_FORMAT_VIDEO = EDS_FORMAT_MOV;

// Reads a directory item. The name is always terminated within its bound.
// Formats the camera leaves vague (0, 3, 5 or above 6) are taken from the
// file name's extension: J gives JPEG, R RAW, M MOV, otherwise the third
// letter W gives CRW and 2 gives CR2; a name matching none keeps its format.
bool eos_get_item_info(eds_ref_t item, eds_dir_item_info_t* info);
// The same inference on information already read.
void eos_item_infer_format(eds_dir_item_info_t* info);


}  // namespace vekt
