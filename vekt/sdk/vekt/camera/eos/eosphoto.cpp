/*
 * Ties a photo record to the camera item it came from, and keeps the item's reference, the save of
 * its bytes and the offer in step. setItem lets the old item go before it reads the new one's
 * name, size and format. The destructor and detachDevice send the offer event while the item is
 * still held. Byte counts shared with the processor are lowered before a save is released, because
 * the length is read from the save.
 */
#include "vekt/camera/eos/eosphoto.h"

#include <algorithm>
#include <cstring>

#include "vekt/camera/cameraprocessor.h"
#include "vekt/camera/eos/edsdkcall.h"
#include "vekt/camera/eos/eosdriver.h"
#include "vekt/image/format.h"

namespace vekt {

EosPhoto::EosPhoto(CameraDevice* owner, CameraRequest* request) : CameraPhoto(owner, request) {}

EosPhoto::~EosPhoto() {
  offerEvent(OFFER_EVENT_Gone);
  releaseItem();
}

void EosPhoto::detachDevice() {
  offerEvent(OFFER_EVENT_Gone);
  // Nothing could save kept bytes of a photo without its camera again.
  dropKept();
  if (item) edsdk_release(item);
  item = nullptr;
  CameraPhoto::detachDevice();
}

bool EosPhoto::remove() {
  // When the base class refuses the removal, the offer and the kept bytes stay as they were.
  if (!CameraPhoto::remove()) return false;
  // The user let it go: the camera hears so, and nothing of it is kept.
  dropKept();
  offerEvent(OFFER_EVENT_Cancelled);
  return true;
}

void EosPhoto::dropKept() {
  if (!save || !kept) return;
  // The smaller of the two is subtracted, so the total stops at zero: with 10 counted and a save
  // of 12, only 10 is taken off.
  if (processor) processor->keptBytesTotal -= std::min(processor->keptBytesTotal, photosave_length(save));
  photosave_release(save);
  save = nullptr;
  kept = false;
}

void EosPhoto::releaseItem() {
  // The driver must forget the save first, or it could take up the end of one already released
  // here. These bytes are counted as under way, not as kept, so dropKept would pass them by.
  if (isSaving()) {
    if (saveDriver) saveDriver->forgetSave(this);
    if (processor) processor->keptBytesUnderWay -= std::min(processor->keptBytesUnderWay, photosave_length(save));
    photosave_release(save);
    save = nullptr;
  }
  dropKept();
  if (item) edsdk_release(item);
  item = nullptr;
}

void EosPhoto::setItem(eds_ref_t newItem, bool alwaysGenerateName) {
  releaseItem();
  // A new item, a new offer's life.
  offer = OFFER_None;
  item = newItem;
  if (item) edsdk_retain(item);
  // Zeroes give an empty name, size 0 and no extension when the read fills nothing in.
  std::memset(&itemInfo, 0, sizeof itemInfo);
  eos_get_item_info(item, &itemInfo);
  strview_t name = strview_make(itemInfo.name, strnlen(itemInfo.name, sizeof itemInfo.name));
  stringid_create(&originalName, name);
  if (!alwaysGenerateName)
    stringid_create(&computedName, name);
  else
    stringid_clear(&computedName);
  fileSize = (int64_t)itemInfo.size;
  strview_t ext = strview_make(eos_format_extension(itemInfo.format));
  stringid_create(&extension, ext);
  isVideo = itemInfo.format == EOS_FORMAT_VIDEO;
  format = image_format_from_extension(ext);
}

const char* eos_format_extension(uint32_t format) {
  switch (format) {
    case EDS_FORMAT_JPEG: return ".jpg";
    case EDS_FORMAT_CRW: return ".crw";
    case EDS_FORMAT_RAW: return ".raw";
    case EDS_FORMAT_CR2: return ".cr2";
    case EDS_FORMAT_MOV: return ".mov";
    default: return "";
  }
}

bool eos_format_is_still(uint32_t format) {
  return format == EDS_FORMAT_JPEG || format == EDS_FORMAT_CRW || format == EDS_FORMAT_RAW ||
         format == EDS_FORMAT_CR2;
}

void eos_item_infer_format(eds_dir_item_info_t* info) {
  info->name[sizeof info->name - 1] = 0;
  uint32_t f = info->format;
  if (!(f == 0 || f == 3 || f == 5 || f > 6)) return;
  const char* dot = std::strchr(info->name, '.');
  if (!dot) return;
  const char* ext = dot + 1;
  // With format 0, "IMG_1.JPG" is settled by its J, while "IMG_1.CR2" matches no case here and is
  // settled below by its third character.
  switch (ext[0]) {
    case 'J': case 'j': info->format = EDS_FORMAT_JPEG; return;
    case 'R': case 'r': info->format = EDS_FORMAT_RAW; return;
    case 'M': case 'm': info->format = EDS_FORMAT_MOV; return;
    default: break;
  }
  // The third character is read only when the name is long enough to hold it.
  if (!ext[0] || !ext[1] || !ext[2]) return;
  if (ext[2] == 'W' || ext[2] == 'w')
    info->format = EDS_FORMAT_CRW;
  else if (ext[2] == '2')
    info->format = EDS_FORMAT_CR2;
}

bool eos_get_item_info(eds_ref_t item, eds_dir_item_info_t* info) {
  if (!edsdk_get_directory_item_info(item, info)) return false;
  eos_item_infer_format(info);
  return true;
}

}  // namespace vekt
