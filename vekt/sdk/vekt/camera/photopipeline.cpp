#include "vekt/camera/photopipeline.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>

#include "vekt/camera/cameramodel.h"
#include "vekt/camera/cameraprocessor.h"
#include "vekt/camera/camerarequest.h"
#include "vekt/camera/cameratext.h"
#include "vekt/camera/filenameexpression.h"
#include "vekt/core/file.h"
#include "vekt/core/log.h"
#include "vekt/core/sha1.h"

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

// Moves without replacing; false with errno set (EEXIST when taken).
bool move_exclusive(strview_t source, const filename_t* target) {
  if (file_rename_noreplace(source, target->full, true)) return true;
  if (errno != EXDEV) return false;
  // Another file system: a check just before the copying move is the best
  // that is left.
  if (file_exists(target->full) || dir_exists(target->full)) {
    errno = EEXIST;
    return false;
  }
  if (file_rename(source, target)) return true;
  errno = EIO;
  return false;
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

// How a reshoot's new bytes met the file they replace.
enum class replace_t { not_in_place, replaced, failed };

// A reshoot's swap: when `name` in `folder` still leads to `replaced`,
// `swap` puts the new bytes at that path (true when it did), and the name
// and path become the photo's; otherwise nothing changes.
template <typename Swap>
replace_t swap_into_replaced(strview_t folder, strview_t extension, string_t* name, filename_t* path,
                             strview_t replaced, Swap swap) {
  if (!replaced.length || !file_exists(replaced)) return replace_t::not_in_place;
  string_t same;
  string_init(&same);
  string_assign(&same, *name);
  filename_t target;
  filename_init(&target);
  replace_t result = replace_t::not_in_place;
  if (filename_join_unique(folder, extension, false, &same, &target) && strview_equal(target.full, replaced))
    result = swap(&target) ? replace_t::replaced : replace_t::failed;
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

enum class placed_t {
  done,
  taken,   // the name was lost to something that appeared meanwhile
  failed,  // errno set, already logged where it was understood
};

// Picks a free name and hands it to `place` until one sticks. False with
// errno set on failure.
template <typename Place>
bool place_at_free_name(strview_t folder, strview_t extension, string_t* name, filename_t* path, Place place) {
  string_t candidate;
  string_init(&candidate);
  filename_t chosen;
  filename_init(&chosen);
  bool ok = false;
  int error = EEXIST;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    // A name lost to something the existence check cannot see (a file that
    // appeared meanwhile, a link to nowhere) is not offered again.
    if (attempt == 0)
      string_assign(&candidate, *name);
    else
      suffixed(&candidate, *name, attempt);
    if (!filename_join_unique(folder, extension, true, &candidate, &chosen)) {
      error = EINVAL;
      break;
    }
    if (!dir_exists(chosen.directory)) dir_create(chosen.directory);
    placed_t result = place(&chosen);
    error = errno;
    if (result == placed_t::done) {
      ok = true;
      break;
    }
    if (result == placed_t::failed) break;
  }
  if (ok) {
    string_assign(name, candidate);
    filename_free(path);
    *path = chosen;
  } else {
    filename_free(&chosen);
  }
  string_free(&candidate);
  errno = error;
  return ok;
}

// A move or rename result as place_at_free_name reads it; a failure other
// than a lost name is logged here.
placed_t placed_by(bool ok, const filename_t* target) {
  if (ok) return placed_t::done;
  int error = errno;
  if (error == EEXIST) return placed_t::taken;
  log_print(LOG_LEVEL_ERROR, LOG_CAT_GENERAL, "Failed to use file name: %s - %s", camera_escaped_t(target->full).text(),
            std::strerror(error));
  errno = error;
  return placed_t::failed;
}

}  // namespace

namespace {

// Bytes the last component of `name` gains (or loses) when its extension
// is replaced by `extension`, as the file layer does it: the extension is
// the leaf's text from its last '.', "." and ".." have none, and a new one
// without its dot gets one.
int64_t extension_change(strview_t name, strview_t extension) {
  if (extension.length == 0) return 0;
  uint64_t leaf = 0;
  for (uint64_t i = 0; i < name.length; ++i)
    if (name.text[i] == '/') leaf = i + 1;
  strview_t last{name.text + leaf, name.length - leaf};
  uint64_t old = 0;
  bool dots = (last.length == 1 && last.text[0] == '.') ||
              (last.length == 2 && last.text[0] == '.' && last.text[1] == '.');
  for (uint64_t i = last.length; !dots && i-- > 0;)
    if (last.text[i] == '.') {
      old = last.length - i;
      break;
    }
  uint64_t added = extension.length + (extension.text[0] == '.' ? 0 : 1);
  return (int64_t)added - (int64_t)old;
}

}  // namespace

const char* photo_name_too_long(strview_t folder, strview_t name, strview_t extension) {
  const int64_t change = extension_change(name, extension);
  uint64_t start = 0;
  for (uint64_t i = 0; i <= name.length; ++i) {
    if (i < name.length && name.text[i] != '/') continue;
    int64_t leaf = (int64_t)(i - start) + (i == name.length ? change : 0);
    if (leaf > (int64_t)PHOTO_NAME_MAX_LEAF) return "a folder or file name is over 255 bytes";
    start = i + 1;
  }
  if ((int64_t)(folder.length + 1 + name.length) + change > (int64_t)PHOTO_PATH_MAX) return "the path is over 4095 bytes";
  return nullptr;
}

bool photo_name_clean(string_t* out, strview_t name) {
  string_clear(out);
  return camera_text_append_without_controls(out, name);
}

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

bool photo_write_new_file(strview_t folder, strview_t extension, string_t* name, filename_t* path, strview_t bytes,
                          bool sync) {
  // The bytes go to a temporary file beside the final name first: a reader
  // never sees a growing photo, and a crash leaves no truncated one under a
  // name that looks valid.
  string_t temp;
  string_init(&temp);
  bool ok = place_at_free_name(folder, extension, name, path, [&](const filename_t* target) {
    if (!temp.length && !file_write_temp(target->directory, target->name, bytes, sync, &temp))
      return placed_t::failed;
    return placed_by(file_rename_noreplace(temp, target->full, sync), target);
  });
  int error = errno;
  if (!ok && temp.length) ::unlink(temp.text);
  string_free(&temp);
  errno = error;
  return ok;
}

bool photo_prepare_new_file(strview_t folder, strview_t extension, strview_t name, filename_t* target) {
  string_t candidate;
  string_init(&candidate);
  string_assign(&candidate, name);
  bool ok = filename_join_unique(folder, extension, true, &candidate, target);
  string_free(&candidate);
  if (!ok) {
    errno = EINVAL;
    return false;
  }
  if (!dir_exists(target->directory)) dir_create(target->directory);
  return true;
}

namespace {

void sync_folder_of(strview_t path) {
  std::string full(path.text, path.length);
  size_t slash = full.find_last_of('/');
  std::string folder = slash == std::string::npos ? std::string(".") : full.substr(0, slash ? slash : 1);
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// The reshoot's swap: true when the name still leads to `replaced` and the
// temporary file now holds that name.
replace_t place_over(strview_t folder, strview_t extension, string_t* name, filename_t* path, strview_t temp,
                     strview_t replaced, bool sync) {
  return swap_into_replaced(folder, extension, name, path, replaced, [&](filename_t* target) {
    std::string from(temp.text, temp.length), to(target->full.text, target->full.length);
    struct stat st;
    if (::stat(to.c_str(), &st) == 0) ::chmod(from.c_str(), st.st_mode & 07777);
    const bool renamed = ::rename(from.c_str(), to.c_str()) == 0;
    if (renamed && sync) sync_folder_of(target->full);
    return renamed;
  });
}

}  // namespace

bool photo_place_temp_file(strview_t folder, strview_t extension, string_t* name, filename_t* path, strview_t temp,
                           strview_t replaced, bool sync) {
  std::string own(temp.text, temp.length);
  string_t made;
  string_init(&made);
  string_assign(&made, temp);
  replace_t over = place_over(folder, extension, name, path, made, replaced, sync);
  bool ok = over == replace_t::replaced;
  if (over == replace_t::not_in_place)
    ok = place_at_free_name(folder, extension, name, path, [&](const filename_t* target) {
      return placed_by(file_rename_noreplace(made, target->full, sync), target);
    });
  int error = errno;
  if (!ok) ::unlink(own.c_str());
  string_free(&made);
  errno = error;
  return ok;
}

bool photo_move_to_new_name(strview_t folder, strview_t extension, string_t* name, filename_t* path, strview_t source) {
  if (!file_exists(source)) {
    errno = ENOENT;
    return false;
  }
  return place_at_free_name(folder, extension, name, path, [source](const filename_t* target) {
    return placed_by(move_exclusive(source, target), target);
  });
}

bool photo_is_temp_name(strview_t leaf) {
  // "." + name + "." + 12 hex digits + ".tmp"; the name may be empty.
  constexpr uint64_t kHex = 12;
  constexpr uint64_t kShortest = 1 + 1 + kHex + 4;
  if (leaf.length < kShortest || leaf.text[0] != '.') return false;
  const char* end = leaf.text + leaf.length;
  if (std::memcmp(end - 4, ".tmp", 4) != 0 || end[-5 - (int64_t)kHex] != '.') return false;
  for (const char* h = end - 4 - kHex; h < end - 4; ++h)
    if (!((*h >= '0' && *h <= '9') || (*h >= 'a' && *h <= 'f'))) return false;
  return true;
}

namespace {

// Deep enough for any expression's sub-folders; a bound all the same, so a
// folder nested without end cannot keep the sweep going.
constexpr int kSweepDepth = 32;

int64_t mtime_ns(const struct stat& st) { return (int64_t)st.st_mtim.tv_sec * 1000000000ll + st.st_mtim.tv_nsec; }

// Sweeps the open folder `fd` (taken over and closed); `path` names it in
// the log lines.
uint32_t sweep_folder(int fd, const std::string& path, int64_t beforeNs, int depth) {
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return 0;
  }
  uint32_t removed = 0;
  while (struct dirent* entry = ::readdir(dir)) {
    const char* leaf = entry->d_name;
    if (std::strcmp(leaf, ".") == 0 || std::strcmp(leaf, "..") == 0) continue;
    struct stat st;
    if (::fstatat(::dirfd(dir), leaf, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    std::string full = path + "/" + leaf;
    if (S_ISDIR(st.st_mode)) {
      if (depth >= kSweepDepth) continue;
      int sub = ::openat(::dirfd(dir), leaf, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0) removed += sweep_folder(sub, full, beforeNs, depth + 1);
      continue;
    }
    if (!S_ISREG(st.st_mode) || !photo_is_temp_name(strview_make(leaf)) || mtime_ns(st) >= beforeNs) continue;
    strview_t shown{full.data(), (uint64_t)full.size()};
    if (::unlinkat(::dirfd(dir), leaf, 0) == 0) {
      log_print(LOG_LEVEL_INFO, LOG_CAT_CAMERA, "Removed stale temporary file: %s", camera_escaped_t(shown).text());
      ++removed;
    } else {
      int error = errno;
      log_print(LOG_LEVEL_WARNING, LOG_CAT_CAMERA, "Failed to remove stale temporary file: %s - %s",
                camera_escaped_t(shown).text(), std::strerror(error));
    }
  }
  ::closedir(dir);
  return removed;
}

}  // namespace

uint32_t photo_folder_remove_stale_temps(strview_t folder, int64_t beforeNs) {
  if (folder.length == 0) return 0;
  std::string path(folder.text, folder.length);
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return 0;
  return sweep_folder(fd, path, beforeNs, 0);
}

bool photo_folder_is_empty(strview_t folder) {
  if (folder.length == 0) return true;
  std::string path(folder.text, folder.length);
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return true;
  bool empty = true;
  while (empty) {
    struct dirent* entry = ::readdir(dir);
    if (!entry) break;
    const char* leaf = entry->d_name;
    if (std::strcmp(leaf, ".") == 0 || std::strcmp(leaf, "..") == 0) continue;
    struct stat st;
    bool temp = photo_is_temp_name(strview_make(leaf)) &&
                ::fstatat(::dirfd(dir), leaf, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
    empty = temp;
  }
  ::closedir(dir);
  return empty;
}

bool photo_delete_file(strview_t path) {
  if (path.length == 0 || !file_exists(path)) return true;
  if (!file_delete(path)) {
    int error = errno;
    log_print(LOG_LEVEL_ERROR, LOG_CAT_GENERAL, "Failed to delete file: %s - %s", camera_escaped_t(path).text(),
              std::strerror(error));
    return false;
  }
  log_print(LOG_LEVEL_INFO, LOG_CAT_GENERAL, "File deleted: %s", camera_escaped_t(path).text());
  return true;
}

// ---- CameraPhoto --------------------------------------------------------

namespace {
std::atomic<uint64_t> g_keptBytesLimit{CAMERA_KEPT_BYTES_LIMIT};
}  // namespace

void camera_set_kept_bytes_limit(uint64_t bytes) { g_keptBytesLimit.store(bytes); }
uint64_t camera_kept_bytes_limit() { return g_keptBytesLimit.load(); }

namespace {

strview_t photo_folder_of(const CameraPhoto* photo) {
  return photo->processor ? strview_t(photo->processor->photoFolder) : strview_empty;
}

// A reshoot whose name still leads to the file it replaces swaps the new
// bytes in atomically: the old file stays whole until they are safe.
replace_t replace_in_place(CameraPhoto* photo, strview_t folder, string_t* name, filename_t* path, strview_t bytes) {
  return swap_into_replaced(folder, photo->extension, name, path, photo->replacedPath,
                            [&](filename_t* target) { return file_save_atomic(target, bytes); });
}

// From this size a photo's SHA-1 is made beside its write.
constexpr uint64_t kHashBesideWriteBytes = 4u << 20;

}  // namespace

bool CameraPhoto::canBeSaved() {
  strview_t folder = photo_folder_of(this);
  if (folder.length == 0) {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "Failed to save photo: %s (no photo folder)",
              camera_escaped_t(computedName).text());
    saveError = ENOENT;
    return false;
  }
  if (!photo_name_is_safe(folder, computedName)) {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "Photo file name outside the photo folder: %s",
              camera_escaped_t(computedName).text());
    // Like a name that fails validation: it waits for a Rename to a good one.
    isFilenameValid = false;
    log_print(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "Failed to save photo: %s", camera_escaped_t(computedName).text());
    return false;
  }
  return true;
}

bool CameraPhoto::save(const void* bytes, uint64_t length) {
  if (isDownloaded) return true;
  if (!canBeSaved()) return false;
  strview_t folder = photo_folder_of(this);
  strview_t data{bytes ? static_cast<const char*>(bytes) : "", bytes ? length : 0};
  string_t name;
  string_init(&name);
  string_assign(&name, computedName);
  filename_t path;
  filename_init(&path);
  // A large photo is hashed on a thread of its own while it is written: the
  // two take about as long each, and one after the other they paced a rig's
  // downloads through the camera thread. The bytes are only read by both.
  string_t digest;
  string_init(&digest);
  std::thread hasher;
  if (data.length >= kHashBesideWriteBytes) {
    try {
      hasher = std::thread([&digest, data] { sha1_hex(&digest, data.text, data.length); });
    } catch (const std::system_error&) {
      // No thread to be had: hashed after the write, as a small photo is.
    }
  }
  const bool hashing = hasher.joinable();
  replace_t replaced = replace_in_place(this, folder, &name, &path, data);
  bool ok = replaced == replace_t::replaced ||
            (replaced == replace_t::not_in_place && photo_write_new_file(folder, extension, &name, &path, data));
  const int error = errno ? errno : EIO;
  if (hashing) hasher.join();
  if (!ok) {
    // Kept for the download's status, which says why.
    recordSaveFailed(path.full.length ? strview_t(path.full) : strview_t(name), error);
    string_free(&digest);
    filename_free(&path);
    string_free(&name);
    return false;
  }
  if (!hashing) sha1_hex(&digest, data.text, data.length);
  // The bytes just saved may be the kept ones, which recordSaved frees.
  recordSaved(name, path.full, digest, data.length);
  string_free(&digest);
  filename_free(&path);
  string_free(&name);
  return true;
}

void CameraPhoto::recordSaved(strview_t name, strview_t path, strview_t digest, uint64_t length) {
  saveError = 0;
  // The folder takes photos again.
  if (processor) processor->keptBytesRefused = false;
  // The reshot file is safe: only now does the one it replaces go.
  if (replacedPath.length) {
    if (!strview_equal(replacedPath, path)) photo_delete_file(replacedPath);
    stringid_clear(&replacedPath);
  }
  isDownloaded = true;
  isFilenameValid = true;
  fileSize = (int64_t)length;
  stringid_create(&computedName, name);
  stringid_create(&filePath, path);
  string_t reported;
  string_init(&reported);
  string_assign(&reported, digest);
  photo_report_sha1(&reported, name);
  stringid_create(&sha1, reported);
  string_free(&reported);
  // What was kept for this photo is not needed any more.
  dropKeptBytes();
  log_print(LOG_LEVEL_INFO, LOG_CAT_CAMERA, "Photo saved to: %s", camera_escaped_t(path).text());
}

void CameraPhoto::recordSaveFailed(strview_t shownPath, int32_t error) {
  saveError = error ? error : EIO;
  log_print(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "Failed to save photo: %s - %s", camera_escaped_t(shownPath).text(),
            std::strerror(saveError));
}

bool CameraPhoto::rename(strview_t newName, const char** why) {
  const char* ignored = nullptr;
  const char*& reason = why ? *why : ignored;
  if (isDeleted) {
    reason = "the photo was deleted";
    return false;
  }
  strview_t folder = photo_folder_of(this);
  // Refused before it is kept: a rename text is never longer than a name can be.
  if (const char* tooLong = photo_name_too_long(folder, newName, extension)) {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "Photo file name too long (%s): %s", tooLong,
              camera_escaped_t(newName, CAMERA_SHOWN_NAME_BYTES).text());
    reason = tooLong;
    return false;
  }
  if (!photo_name_is_safe(folder, newName)) {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "Photo file name outside the photo folder: %s",
              camera_escaped_t(newName).text());
    reason = "the name leads outside the photo folder";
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
    int error = errno ? errno : EIO;
    log_print(LOG_LEVEL_ERROR, LOG_CAT_CAMERA, "Failed to move photo: %s - %s", camera_escaped_t(filePath).text(),
              std::strerror(error));
    reason = std::strerror(error);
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

namespace {

// Whether `length` more bytes fit beside those kept; past the bound further
// shots are refused until a save succeeds, and the refusal (`what`) is
// logged.
bool may_keep(CameraPhoto* photo, uint64_t length, const char* what) {
  CameraProcessor* processor = photo->processor;
  if (length <= processor->keptBytesLimit - std::min(processor->keptBytesTotal, processor->keptBytesLimit)) return true;
  processor->keptBytesRefused = true;
  log_print(LOG_LEVEL_ERROR, LOG_CAT_CAMERA,
            "%s: %s - %llu bytes already wait in memory for photos that could not be saved", what,
            camera_escaped_t(photo->computedName).text(), (unsigned long long)processor->keptBytesTotal);
  return false;
}

}  // namespace

bool CameraPhoto::keepBytes(const void* bytes, uint64_t length) {
  dropKeptBytes();
  if (!processor || !bytes || length == 0) return false;
  if (!may_keep(this, length, "Photo bytes not kept")) return false;
  if (!buffer_assign(&keptBytes, bytes, length)) {
    processor->keptBytesRefused = true;
    return false;
  }
  processor->keptBytesTotal += keptBytes.length;
  return true;
}

void CameraPhoto::leftOnCamera(uint64_t length) {
  if (!processor) return;
  uint64_t held = processor->keptBytesUnderWay;
  uint64_t wanted = length > UINT64_MAX - held ? UINT64_MAX : length + held;
  may_keep(this, wanted, "Photo left on the camera while photos cannot be saved");
}

void CameraPhoto::dropKeptBytes() {
  if (processor) processor->keptBytesTotal -= std::min(processor->keptBytesTotal, keptBytes.length);
  buffer_free(&keptBytes);
}

void CameraPhoto::prepareReshoot(CameraDevice* newDevice, CameraRequest* request) {
  // The saved file is kept until the new one is saved (or for good, when
  // the new one never comes).
  if (isDownloaded && filePath.length && !replacedPath.length) stringid_assign(&replacedPath, filePath);
  isDownloaded = false;
  isOrphaned = false;
  isVideo = false;
  // The new shot's name is validated afresh when it is announced: a name
  // refused for an earlier shot must not refuse every later one.
  isFilenameValid = true;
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
