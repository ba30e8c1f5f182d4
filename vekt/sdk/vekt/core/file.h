#pragma once
// The file-system layer: status, whole-file load, save, atomic replace,
// folders and the special folders of the user and the program. Paths are
// UTF-8 text; nothing throws, failures are false plus a log line.

#include <cstdint>
#include <cstdio>

#include "vekt/core/buffer.h"
#include "vekt/core/path.h"
#include "vekt/core/string.h"
#include "vekt/core/strview.h"

namespace vekt {

struct filestatus_t {
  bool exists = false;
  bool is_directory = false;
  uint64_t size = 0;        // 0 for a folder, a missing path or an unreadable size
  int64_t last_write = 0;   // seconds since 1970-01-01 UTC; 0 when unreadable
};

// A whole file: its bytes followed by a 0 byte. A zeroed record is empty.
struct filedata_t {
  buffer_t buffer;
  int64_t last_write = 0;
};

// Folders.
// True only when a folder was created; an existing folder gives false.
bool dir_create(strview_t path);
bool dir_exists(strview_t path);
// Also true when the path is not a folder.
bool dir_is_empty(strview_t path);
// Adds every entry that is not a folder with vector_add_filename (the vector
// is not emptied first); false when the path is not a folder, otherwise
// whether the vector holds any element.
bool dir_list_files(vector_t<filename_t>* files, strview_t path);
void dir_set_current(strview_t path);
void dir_get_current(string_t* out);

// Special folders, in normal form; out is empty when there is none.
// Programs: /usr/bin. Data: $XDG_DATA_HOME or ~/.local/share. Documents:
// $XDG_DOCUMENTS_DIR or ~/Documents.
void dir_get_program_files(string_t* out);
void dir_get_appdata(string_t* out);
void dir_get_documents(string_t* out);
// The folder of the running executable.
void dir_get_executable(string_t* out);
void dir_get_application(string_t* out);

// Files.
void file_status(strview_t path, filestatus_t* out);
// Why a file with this status cannot be read whole ("File does not exist",
// "File is actually a directory", "File is zero sized"), or null when it can.
const char* file_unreadable_reason(const filestatus_t* status);
// Exists and is not a folder.
bool file_exists(strview_t path);
bool file_delete(strview_t path);
FILE* file_open(strview_t path, const char* mode);
// Replaces an existing target; moves across file systems by copying.
bool file_rename(strview_t source, const filename_t* target);
// True only when every byte was written and the file closed cleanly.
bool file_save(strview_t path, strview_t bytes, bool append);
// Writes a temporary file beside the target, syncs it and renames it over
// the target, so a reader sees the old or the complete new contents. A
// failed write leaves the old file as it was.
bool file_save_atomic(const filename_t* target, strview_t bytes);
// A new hidden temporary file in `folder` named after `leaf`, holding
// `bytes`, closed and, with `sync`, synced to the disk; `temp` receives its
// path. False (logged with the system's reason, errno kept) when it cannot
// be made or written; nothing is left behind then.
bool file_write_temp(strview_t folder, strview_t leaf, strview_t bytes, bool sync, string_t* temp);
// Gives the file `source` the name `target` only while no file, folder or
// link holds that name: never replaces one (renameat2 with RENAME_NOREPLACE,
// or a hard link and then the source name dropped where the file system has
// no such rename). False with errno set: EEXIST when the name is taken,
// EXDEV across file systems. With `sync` the target's folder is synced, so
// the name survives a crash.
bool file_rename_noreplace(strview_t source, strview_t target, bool sync);
// A temporary file written in parts, for bytes that arrive a piece at a
// time (a photo as it is downloaded): made hidden beside the name it will
// take, as file_write_temp makes it. Writes go on in order; every few
// mebibytes the system is asked to start writing them out, so the sync at
// the end waits for little. Only one thread uses a record at a time.
struct filetemp_t {
  int fd = -1;
  string_t path;            // the temporary file's path while it exists
  uint64_t written = 0;     // bytes written so far
  uint64_t flushedTo = 0;   // writing out was asked for up to here
};
// False (logged with the system's reason, errno kept) when it cannot be made.
bool file_temp_open(filetemp_t* temp, strview_t folder, strview_t leaf);
// Appends every byte or fails with errno set (the test seam of
// file_fail_next_write counts each call as one write).
bool file_temp_write(filetemp_t* temp, const void* bytes, uint64_t length);
// Syncs (with `sync`) and closes the file, which stays under its temporary
// name for the caller to rename; false (errno set) when either fails, and
// the file is removed then.
bool file_temp_close(filetemp_t* temp, bool sync);
// Closes and removes the file when it is still there, and frees the record.
void file_temp_discard(filetemp_t* temp);
bool file_load(filedata_t* out, strview_t path);
bool file_load_ex(filedata_t* out, strview_t path, bool log);
bool file_load_quiet(filedata_t* out, strview_t path);
void filedata_free(filedata_t* data);

// Test seam: the next `count` file writes fail as if the disk were full.
void file_fail_next_write(int count);

}  // namespace vekt
