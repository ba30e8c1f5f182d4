#pragma once
// Writing and moving photo and liveview files. Their names come from outside
// (cameras, barcodes, scripts, renames, other nodes), so every path is
// checked to stay inside its folder, and a file is only ever created or
// moved to a free name: one that appears between choosing the name and
// writing it is never overwritten. The operations of CameraPhoto
// (cameramodel.h) are built on these.

#include <cstdint>

#include "vekt/core/path.h"
#include "vekt/core/string.h"
#include "vekt/core/strview.h"

namespace vekt {

// The system's limits on a photo's name: every folder and file name of it
// at most PHOTO_NAME_MAX_LEAF bytes, the whole path at most PHOTO_PATH_MAX.
constexpr uint64_t PHOTO_NAME_MAX_LEAF = 255;
constexpr uint64_t PHOTO_PATH_MAX = 4095;

// Why `name` joined onto `folder` cannot be a file name because of its
// length ("a folder or file name is over 255 bytes", "the path is over 4095
// bytes"), or null when it can. The name is measured as it will be written:
// with its extension replaced by `extension` when that is not empty, as
// filename_join_unique does.
const char* photo_name_too_long(strview_t folder, strview_t name, strview_t extension);

// The one cleaning every photo name passes through, wherever it comes from
// (the camera's own file name, the expression, a reshoot, a rename):
// control characters are dropped, so no name can break a line of the log or
// put one into a file name. `out` receives the clean name; false only when
// it could not grow.
bool photo_name_clean(string_t* out, strview_t name);

// True when `name` (relative, sub-folders allowed) joined onto `folder`
// stays strictly inside it after normalisation. Without a folder the name is
// judged on its own: no "..", no absolute path, not empty.
bool photo_name_is_safe(strview_t folder, strview_t name);

// Writes `bytes` as a new file named `name` in `folder` (its extension
// replaced by `extension` when that is not empty), with "_1", "_2", ...
// after the base name while the name is held by a file or a folder; missing
// sub-folders are created. The bytes are written to a temporary file in the
// same folder, flushed and (with `sync`) synced, and only then given the
// name, never over anything that holds it: the name shows the whole file or
// nothing. On return `name` is the chosen relative name and `path`
// (initialised) the full path. False (logged, errno set) when the name
// leaves the folder or the file cannot be written; nothing is left then.
bool photo_write_new_file(strview_t folder, strview_t extension, string_t* name, filename_t* path, strview_t bytes,
                          bool sync = true);

// For a file whose bytes are written while they arrive: `target`
// (initialised) receives the path a new file named `name` would take now,
// as photo_write_new_file chooses it, and its folder is made when missing,
// so the temporary file can be made beside it. False (errno set) when the
// name leaves the folder.
bool photo_prepare_new_file(strview_t folder, strview_t extension, strview_t name, filename_t* target);

// Gives the finished temporary file `temp`, made in the folder that
// photo_prepare_new_file chose, its name: over `replaced` when the name
// still leads to that file (a reshoot's earlier file, swapped in one
// rename, keeping its permissions), otherwise a free name as
// photo_write_new_file chooses it. Same results as photo_write_new_file;
// on failure the temporary file is removed.
bool photo_place_temp_file(strview_t folder, strview_t extension, string_t* name, filename_t* path, strview_t temp,
                           strview_t replaced, bool sync = true);

// Moves the file `source` to a free name in `folder`, chosen as above, never
// replacing a file that is there. Same results as photo_write_new_file; the
// source stays where it was on failure.
bool photo_move_to_new_name(strview_t folder, strview_t extension, string_t* name, filename_t* path, strview_t source);

// Whether a file name (the leaf alone) is one of the temporary files that
// the atomic saves make beside their target (file_write_temp):
// ".<name>.<12 hex digits>.tmp". None of them is ever a photo.
bool photo_is_temp_name(strview_t leaf);

// Removes the temporary files of saves that never finished (the program was
// killed during one) from `folder` and its sub-folders: regular files named
// as photo_is_temp_name says whose last write lies before `beforeNs`
// (nanoseconds since 1970, the system's real clock). Links are never
// followed. Each removal is logged ("Removed stale temporary file: %s"), as
// is each one that fails. How many were removed.
uint32_t photo_folder_remove_stale_temps(strview_t folder, int64_t beforeNs);

// Whether a folder holds no photo: it is missing, empty, or holds nothing
// but temporary files. A sub-folder counts as content.
bool photo_folder_is_empty(strview_t folder);

// Deletes a saved photo or frame file. True when it is gone (also when it
// was not there); logs "File deleted: %s" or why it could not be deleted.
bool photo_delete_file(strview_t path);

}  // namespace vekt
