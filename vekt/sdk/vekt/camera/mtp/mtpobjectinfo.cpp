/*
 * Reads a PTP ObjectInfo dataset from a transfer buffer into a record, and copies, prints and
 * frees such records. The reader takes the fields in their order in the dataset, moving the
 * caller's position along, and stops at the first one that cannot be read, logging its name. A
 * record has to go through init before it is read into or copied to, and through free at the end,
 * because it owns its filename.
 */
#include "vekt/camera/mtp/mtpobjectinfo.h"

#include "vekt/camera/mtp/mtpvalue.h"
#include "vekt/camera/mtp/ptpvocabulary.h"
#include "vekt/core/log.h"

namespace vekt {

namespace {

// Filename follows ParentObject, AssociationType, AssociationDesc and
// SequenceNumber, which are not kept.
constexpr uint64_t kFilenameOffset = 52;

// Returns false in every case, so that a reader can log and give up in one statement.
bool failed(const char* field) {
  log_print(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "Failed to extract MTP objectinfo: %s", field);
  return false;
}

}  // namespace

// Overwrites the record without freeing it, so one that already holds a filename must be freed
// first.
void mtpobjectinfo_init(mtpobjectinfo_t* record) {
  *record = mtpobjectinfo_t{};
  string_init(&record->filename);
}

void mtpobjectinfo_free(mtpobjectinfo_t* record) { string_free(&record->filename); }

bool mtpobjectinfo_read(mtpobjectinfo_t* record, const mtpbuffer_t* buffer, uint64_t* position) {
  // Kept because the filename's offset counts from the start of the dataset, which need not be the
  // start of the buffer.
  uint64_t start = *position;
  // The handle is not part of the dataset and is left as the caller set it.
  record->format = kMtpFormatUndefined;
  record->storage_id = 0;
  struct u16_field_t {
    uint16_t* out;
    const char* field;
  };
  struct u32_field_t {
    uint32_t* out;
    const char* field;
  };
  if (!mtpbuffer_read_u32(buffer, position, &record->storage_id)) return failed("storage_id");
  const u16_field_t head[] = {{&record->format, "format"}, {&record->protection, "protection"}};
  for (const u16_field_t& f : head)
    if (!mtpbuffer_read_u16(buffer, position, f.out)) return failed(f.field);
  if (!mtpbuffer_read_u32(buffer, position, &record->num_bytes)) return failed("num_bytes");
  if (!mtpbuffer_read_u16(buffer, position, &record->thumb_format)) return failed("thumb_format");
  const u32_field_t sizes[] = {
      {&record->thumb_num_bytes, "thumb_num_bytes"}, {&record->thumb_width, "thumb_width"},
      {&record->thumb_height, "thumb_height"},       {&record->width, "width"},
      {&record->height, "height"},                   {&record->depth, "depth"},
  };
  // These six end at byte 38: 14 bytes before them and 24 of their own. The skipped fields take 4,
  // 2, 4 and 4 more, which gives the 52 of kFilenameOffset.
  for (const u32_field_t& f : sizes)
    if (!mtpbuffer_read_u32(buffer, position, f.out)) return failed(f.field);

  // The position is set directly rather than by reading, so the length has to be checked before
  // the jump.
  if (mtpbuffer_remaining(buffer, start) < kFilenameOffset) return failed("filename");
  *position = start + kFilenameOffset;
  if (!mtpbuffer_read_string(buffer, position, &record->filename)) return failed("filename");

  // PTP lets a camera leave the capture date empty; a photo without one must
  // still be taken, so only a string cut short fails the dataset.
  mtpvalue_t date;
  mtpvalue_init(&date, MTP_TYPE_STR);
  bool read = mtpvalue_read(&date, buffer, position);
  // A string that was read but holds no usable date clears the field, so no date from an earlier
  // read stays in the record.
  if (read && !mtpvalue_get_date(&date, &record->date_created)) record->date_created = date_t{};
  // Freed before the result is looked at, so the failing path does not leak it.
  mtpvalue_free(&date);
  if (!read) return failed("date_created");
  return true;
}

bool mtpobjectinfo_copy(mtpobjectinfo_t* target, const mtpobjectinfo_t* source) {
  if (target == source) return true;
  target->handle = source->handle;
  target->storage_id = source->storage_id;
  target->format = source->format;
  target->protection = source->protection;
  target->num_bytes = source->num_bytes;
  target->thumb_format = source->thumb_format;
  target->thumb_num_bytes = source->thumb_num_bytes;
  target->thumb_width = source->thumb_width;
  target->thumb_height = source->thumb_height;
  target->width = source->width;
  target->height = source->height;
  target->depth = source->depth;
  target->date_created = source->date_created;
  // A null result counts as failure only when there was text to copy. By then the other fields
  // have already been replaced, so a failed copy leaves the target mixed.
  return string_assign(&target->filename, source->filename) != nullptr || source->filename.length == 0;
}

// Each line starts with its newline, so the output does not end in one; the empty string padded to
// `indent` makes the margin.
void mtpobjectinfo_print(const mtpobjectinfo_t* record, int indent) {
  log_format("\n%*sHandle:       %u", indent, "", (unsigned)record->handle);
  log_format("\n%*sStorage ID:   %u", indent, "", (unsigned)record->storage_id);
  log_format("\n%*sFormat:       %s", indent, "", mtp_format_name(record->extension, record->format));
  log_format("\n%*sProtection:   %x", indent, "", (unsigned)record->protection);
  log_format("\n%*sNum bytes:    %u", indent, "", (unsigned)record->num_bytes);
  log_format("\n%*sWidth:        %u", indent, "", (unsigned)record->width);
  log_format("\n%*sHeight:       %u", indent, "", (unsigned)record->height);
  log_format("\n%*sFilename:     %s", indent, "", record->filename.text);
}

}  // namespace vekt
