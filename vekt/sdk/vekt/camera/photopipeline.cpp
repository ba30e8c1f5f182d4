#include "vekt/camera/photopipeline.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "vekt/camera/cameramodel.h"
#include "vekt/camera/cameraprocessor.h"
#include "vekt/camera/camerarequest.h"
#include "vekt/camera/filenameexpression.h"
#include "vekt/core/file.h"
#include "vekt/core/log.h"

namespace vekt {

namespace {

// Each lost race for a name moves on to the next suffix; this many lost
// races in a row means something else is wrong.
constexpr int kNameAttempts = 64;

// No "..", no absolute path, not empty: the name alone cannot climb out.
bool name_is_plain(strview_t name) {
  if (name.length == 0 || name.text[0] == '/') return false;
  uint64_t start = 0;
  for (uint64_t i = 0; i <= name.length; ++i) {
    if (i < name.length && name.text[i] != '/') continue;
    if (i - start == 2 && name.text[start] == '.' && name.text[start + 1] == '.') return false;
    start = i + 1;
  }
  return true;
}

// Reserves `path` by creating it empty; false with errno set when it is taken.
bool create_exclusive(strview_t path) {
  string_t text;  // open needs the NUL a view may lack
  string_init(&text);
  string_assign(&text, path);
  int fd = ::open(text.text, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  int error = errno;
  string_free(&text);
  if (fd < 0) {
    errno = error;
    return false;
  }
  ::close(fd);
  return true;
}

// Moves without replacing; false with errno set (EEXIST when taken).
bool move_exclusive(strview_t source, const filename_t* target) {
  string_t from;
  string_init(&from);
  string_assign(&from, source);
  bool moved = ::renameat2(AT_FDCWD, from.text, AT_FDCWD, target->full.text, RENAME_NOREPLACE) == 0;
  int error = errno;
  string_free(&from);
  if (!moved && (error == EINVAL || error == ENOSYS || error == EXDEV)) {
    // A file system without no-replace moves, or another file system: a
    // check just before the move is the best that is left.
    if (file_exists(target->full) || dir_exists(target->full)) {
      error = EEXIST;
    } else {
      moved = file_rename(source, target);
      error = EIO;
    }
  }
  errno = error;
  return moved;
}

// `name` with "_n" after its base name (before the extension of its last
// component), the way filename_join_unique numbers names.
void suffixed(string_t* out, strview_t name, int n) {
  uint64_t leaf = 0;
  for (uint64_t i = 0; i < name.length; ++i)
    if (name.text[i] == '/') leaf = i + 1;
  uint64_t dot = name.length;
  for (uint64_t i = name.length; i > leaf + 1; --i)
    if (name.text[i - 1] == '.') {
      dot = i - 1;
      break;
    }
  string_format(out, "%.*s_%d%.*s", (int)dot, name.text, n, (int)(name.length - dot), name.text + dot);
}

// Picks a free name and hands it to `place` (create or move) until one
// sticks; `place` returns false with EEXIST when it lost the name to a file
// that appeared meanwhile.
template <typename Place>
bool place_at_free_name(strview_t folder, strview_t extension, string_t* name, filename_t* path, Place place) {
  string_t candidate;
  string_init(&candidate);
  filename_t chosen;
  filename_init(&chosen);
  bool ok = false;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    // A name lost to something the existence check cannot see (a file that
    // appeared meanwhile, a link to nowhere) is not offered again.
    if (attempt == 0)
      string_assign(&candidate, *name);
    else
      suffixed(&candidate, *name, attempt);
    if (!filename_join_unique(folder, extension, true, &candidate, &chosen)) break;
    if (!dir_exists(chosen.directory)) dir_create(chosen.directory);
    if (place(&chosen)) {
      ok = true;
      break;
    }
    // EIO: the write itself failed and file_save has said why.
    if (errno == EIO) break;
    if (errno != EEXIST) {
      log_print(LOG_LEVEL_ERROR, LOG_CAT_GENERAL, "Failed to use file name: %s - %s", chosen.full.text,
                std::strerror(errno));
      break;
    }
  }
  if (ok) {
    string_assign(name, candidate);
    filename_free(path);
    *path = chosen;
  } else {
    filename_free(&chosen);
  }
  string_free(&candidate);
  return ok;
}

}  // namespace

bool photo_name_is_safe(strview_t folder, strview_t name) {
  if (!name_is_plain(name)) return false;
  if (folder.length == 0) return true;
  filename_t joined;
  filename_init(&joined);
  filename_join(&joined, folder, name);
  bool safe = joined.full.length > 0 && filename_is_under(folder, joined.full);
  filename_free(&joined);
  return safe;
}

bool photo_write_new_file(strview_t folder, strview_t extension, string_t* name, filename_t* path, strview_t bytes) {
  return place_at_free_name(folder, extension, name, path, [bytes](const filename_t* target) {
    if (!create_exclusive(target->full)) return false;
    // The name is ours now; a failed write must not leave a stub behind.
    if (file_save(target->full, bytes, false)) return true;
    ::unlink(target->full.text);
    errno = EIO;
    return false;
  });
}

bool photo_move_to_new_name(strview_t folder, strview_t extension, string_t* name, filename_t* path, strview_t source) {
  if (!file_exists(source)) return false;
  return place_at_free_name(folder, extension, name, path,
                            [source](const filename_t* target) { return move_exclusive(source, target); });
}

bool photo_delete_file(strview_t path) {
  if (path.length == 0 || !file_exists(path)) return true;
  if (!file_delete(path)) {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_GENERAL, "Failed to delete file: %.*s - %s", (int)path.length, path.text,
              std::strerror(errno));
    return false;
  }
  log_print(LOG_LEVEL_INFO, LOG_CAT_GENERAL, "File deleted: %.*s", (int)path.length, path.text);
  return true;
}

// ---- CameraPhoto --------------------------------------------------------

namespace {

strview_t photo_folder_of(const CameraPhoto* photo) {
  return photo->processor ? strview_t(photo->processor->photoFolder) : strview_empty;
}

enum class replace_t { not_in_place, replaced, failed };

// A reshoot whose name still leads to the file it replaces swaps the new
// bytes in atomically: the old file stays whole until they are safe.
replace_t replace_in_place(CameraPhoto* photo, strview_t folder, string_t* name, filename_t* path, strview_t bytes) {
  if (!photo->replacedPath.length || !file_exists(photo->replacedPath)) return replace_t::not_in_place;
  string_t same;
  string_init(&same);
  string_assign(&same, *name);
  filename_t target;
  filename_init(&target);
  replace_t result = replace_t::not_in_place;
  if (filename_join_unique(folder, photo->extension, false, &same, &target) &&
      strview_equal(target.full, photo->replacedPath))
    result = file_save_atomic(&target, bytes) ? replace_t::replaced : replace_t::failed;
  if (result == replace_t::replaced) {
    string_assign(name, same);
    filename_free(path);
    *path = target;
  } else {
    filename_free(&target);
  }
  string_free(&same);
  return result;
}

}  // namespace

bool CameraPhoto::save(const void* bytes, uint64_t length) {
  if (isDownloaded) return true;
  strview_t folder = photo_folder_of(this);
  if (folder.length == 0) {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "Failed to save photo: %s (no photo folder)", computedName.text);
    return false;
  }
  if (!photo_name_is_safe(folder, computedName)) {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "Photo file name outside the photo folder: %s", computedName.text);
    // Like a name that fails validation: it waits for a Rename to a good one.
    isFilenameValid = false;
    log_print(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "Failed to save photo: %s", computedName.text);
    return false;
  }
  strview_t data{bytes ? static_cast<const char*>(bytes) : "", bytes ? length : 0};
  string_t name;
  string_init(&name);
  string_assign(&name, computedName);
  filename_t path;
  filename_init(&path);
  replace_t replaced = replace_in_place(this, folder, &name, &path, data);
  bool ok = replaced == replace_t::replaced ||
            (replaced == replace_t::not_in_place && photo_write_new_file(folder, extension, &name, &path, data));
  if (!ok) {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "Failed to save photo: %s",
              path.full.length ? path.full.text : name.text);
    filename_free(&path);
    string_free(&name);
    return false;
  }
  // The reshot file is safe: only now does the one it replaces go.
  if (replacedPath.length) {
    if (!strview_equal(replacedPath, path.full)) photo_delete_file(replacedPath);
    stringid_clear(&replacedPath);
  }
  isDownloaded = true;
  isFilenameValid = true;
  fileSize = (int64_t)data.length;
  stringid_create(&computedName, name);
  stringid_create(&filePath, path.full);
  string_t digest;
  string_init(&digest);
  photo_compute_sha1_data(&digest, name, data.text, data.length);
  stringid_create(&sha1, digest);
  string_free(&digest);
  log_print(LOG_LEVEL_INFO, LOG_CAT_CAMERA, "Photo saved to: %s", path.full.text);
  filename_free(&path);
  string_free(&name);
  return true;
}

bool CameraPhoto::rename(strview_t newName) {
  if (isDeleted) return false;
  strview_t folder = photo_folder_of(this);
  if (!photo_name_is_safe(folder, newName)) {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "Photo file name outside the photo folder: %.*s", (int)newName.length,
              newName.text);
    return false;
  }
  if (!isDownloaded) {
    isFilenameValid = true;
    stringid_create(&computedName, newName);
    return true;
  }
  if (strview_equal(computedName, newName)) return true;
  string_t name;
  string_init(&name);
  string_assign(&name, newName);
  filename_t path;
  filename_init(&path);
  bool ok = photo_move_to_new_name(folder, extension, &name, &path, filePath);
  if (ok) {
    isDownloaded = true;
    isFilenameValid = true;
    stringid_create(&computedName, name);
    stringid_create(&filePath, path.full);
  } else {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "Failed to move photo: %s", filePath.text);
  }
  filename_free(&path);
  string_free(&name);
  return ok;
}

bool CameraPhoto::remove() {
  if (isDeleted) return true;
  bool ok = !isDownloaded || photo_delete_file(filePath);
  if (ok && replacedPath.length) {
    ok = photo_delete_file(replacedPath);
    if (ok) stringid_clear(&replacedPath);
  }
  if (ok) isDeleted = true;
  return ok;
}

void CameraPhoto::prepareReshoot(CameraDevice* newDevice, CameraRequest* request) {
  // The saved file is kept until the new one is saved (or for good, when
  // the new one never comes).
  if (isDownloaded && filePath.length && !replacedPath.length) stringid_assign(&replacedPath, filePath);
  isDownloaded = false;
  isOrphaned = false;
  isVideo = false;
  device = newDevice;
  driver = newDevice ? newDevice->driver : nullptr;
  if (driver && driver->processor) processor = driver->processor;
  if (newDevice) {
    cameraNumber = newDevice->number;
    cameraIndex = newDevice->index;
  }
  if (request)
    stringid_assign(&requester, request->requesterName);
  else
    stringid_create(&requester, strview_make("manual"));
}

}  // namespace vekt
