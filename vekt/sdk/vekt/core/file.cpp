/*
 * Wraps the POSIX and Boost calls for folders, status, loading, saving and renaming, copying each
 * path view into a std::string so that system calls get terminated text. An atomic save writes a
 * uniquely named temporary file in the target's folder, syncs and closes it, then renames it over
 * the target; staying in one folder keeps the rename on one file system. The filetemp_t functions
 * spread the same work over many writes: open, write, close, with discard to give up. Descriptor
 * writes pass through write_all, where the failures requested in g_fail_next_write take effect.
 */
#include "vekt/core/file.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <boost/filesystem.hpp>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "vekt/core/heap.h"
#include "vekt/core/log.h"

namespace vekt {

namespace fs = boost::filesystem;

namespace {

// Number of coming write_all calls that are made to fail, shared by all threads.
std::atomic<int> g_fail_next_write{0};

std::string to_std(strview_t view) { return std::string(view.text, view.length); }

// Takes one failure from the counter. A failed exchange reloads `pending`, so threads racing for
// the last one cannot push the counter below 0.
bool consume_write_failure() {
  int pending = g_fail_next_write.load(std::memory_order_relaxed);
  while (pending > 0)
    if (g_fail_next_write.compare_exchange_weak(pending, pending - 1)) return true;
  return false;
}

// Every byte or false with errno set; short writes and interrupts go on.
// `written` (when given) counts the bytes that reached the file.
bool write_all(int fd, const void* bytes, uint64_t size, uint64_t* written = nullptr) {
  if (written) *written = 0;
  // A requested failure looks like a full disk and costs the whole call, before any byte is
  // written.
  if (consume_write_failure()) {
    errno = ENOSPC;
    return false;
  }
  const char* p = static_cast<const char*>(bytes);
  while (size > 0) {
    // One write call on Linux moves at most a little under 2 GiB, so large blocks go out in steps
    // of up to 1 GiB.
    ssize_t n = ::write(fd, p, size > (1u << 30) ? (1u << 30) : (size_t)size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= (uint64_t)n;
    if (written) *written += (uint64_t)n;
  }
  return true;
}

// A failed close can be the first report of a write that did not land.
bool close_checked(int fd) {
  // Linux has released the descriptor even when close reports EINTR. Calling it again could close
  // a file another thread has just opened, so EINTR counts as closed.
  int rc = ::close(fd);
  return rc == 0 || errno == EINTR;
}

// Folder for the temporary file and for the sync. Without a stored directory it comes from the
// full path: "x/a.txt" gives "x", and plain "a.txt" gives ".".
std::string folder_of(const filename_t* target) {
  if (target->directory.length) return to_std(target->directory);
  fs::path parent = fs::path(to_std(target->full)).parent_path();
  return parent.empty() ? std::string(".") : parent.string();
}

// A temporary name keeps at most this much of the leaf it stands for, so a
// leaf near the system's limit still leaves room for the rest of the name.
constexpr size_t kTempLeafBytes = 200;

// Exclusive create of a fresh temporary file in `folder`; -1 when none.
int create_temp_beside(const std::string& folder, const std::string& leaf, std::string* temp) {
  static const char digits[] = "0123456789abcdef";
  // Each thread has its own generator, so no lock is needed.
  thread_local std::mt19937_64 rng{std::random_device{}()};
  // With the two dots, 12 digits and ".tmp" the name is at most 218 bytes, below the usual limit
  // of 255.
  std::string kept = leaf.substr(0, kTempLeafBytes);
  for (int attempt = 0; attempt < 32; ++attempt) {
    uint64_t r = rng();
    // Twelve hex digits use the low 48 bits of the random number, four at a time.
    std::string suffix(12, '0');
    for (char& c : suffix) {
      c = digits[r & 15];
      r >>= 4;
    }
    *temp = folder + "/." + kept + "." + suffix + ".tmp";
    // O_EXCL makes the create fail if the name exists, so no other file is opened or overwritten.
    // The mode 0666 is narrowed by the process's umask.
    int fd = ::open(temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // Only a name collision is worth another try; other errors, such as a missing folder, would
    // come back each time.
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// A rename changes the folder, not the file, so the folder needs its own sync for the new name to
// survive a power loss. It is best effort and reports nothing.
void sync_folder(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  // Some file systems cannot sync a folder; the rename itself has happened.
  ::fsync(fd);
  ::close(fd);
}

// Writes `bytes` into a new temporary file in `folder`, synced (with
// `sync`) and closed. `created` tells whether the file could be made at all,
// `error` the errno of the failure; a failed file is removed again.
bool write_temp(const std::string& folder, const std::string& leaf, strview_t bytes, const struct stat* keep,
                bool sync, std::string* temp, bool* created, int* error) {
  int fd = create_temp_beside(folder, leaf, temp);
  *created = fd >= 0;
  *error = errno;
  if (fd < 0) return false;
  // Replacing a file keeps its permissions; a new file gets the usual ones.
  if (keep) ::fchmod(fd, keep->st_mode & 07777);
  // The sync comes before the close, and so before any rename by the caller. Otherwise a crash
  // could leave the new name on a file whose bytes never reached the disk.
  bool ok = write_all(fd, bytes.text, bytes.length) && (!sync || ::fsync(fd) == 0);
  if (!ok) *error = errno;
  // The close stands first so that it runs even after a failed write, while the errno of the first
  // failure is kept.
  if (!close_checked(fd) && ok) {
    *error = errno;
    ok = false;
  }
  if (!ok) ::unlink(temp->c_str());
  return ok;
}

// Stands in for a rename between file systems. The data goes to a temporary file in the target's
// folder, is synced and renamed into place, and the source is removed last, so a failure before
// the rename leaves the source and any old target intact.
bool copy_across(const std::string& source, const filename_t* target) {
  FILE* in = std::fopen(source.c_str(), "rbe");
  if (!in) return false;
  std::string temp;
  std::string folder = folder_of(target);
  int fd = create_temp_beside(folder, to_std(target->name), &temp);
  if (fd < 0) {
    std::fclose(in);
    return false;
  }
  struct stat st;
  // A rename would have kept the source's permissions, so the copy takes them over.
  if (::fstat(fileno(in), &st) == 0) ::fchmod(fd, st.st_mode & 07777);
  const uint64_t chunk = 1 << 20;
  char* block = static_cast<char*>(heap_alloc(chunk, 16, VEKT_HEAP_TAG));
  bool ok = block != nullptr;
  while (ok) {
    size_t n = std::fread(block, 1, chunk, in);
    if (n > 0) ok = write_all(fd, block, n);
    // A short read means the end of the file or an error, and ferror tells them apart. A file of
    // exactly 1 MiB takes a second read that returns 0.
    if (n < chunk) {
      ok = ok && !std::ferror(in);
      break;
    }
  }
  heap_free(block, VEKT_HEAP_TAG);
  std::fclose(in);
  ok = ok && ::fsync(fd) == 0;
  // The close stands before `ok` so that the descriptor is released after a failure too.
  ok = close_checked(fd) && ok;
  ok = ok && ::rename(temp.c_str(), to_std(target->full).c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  // The target's new name is synced before the source goes, so a crash does not lose both.
  sync_folder(folder);
  // A source that has already vanished counts as removed. Any other failure returns false although
  // the target is in place.
  return ::unlink(source.c_str()) == 0 || errno == ENOENT;
}

// HOME wins when it is set and not empty; otherwise the user database is asked. An empty result
// means that neither gave a folder.
std::string home_folder() {
  const char* home = std::getenv("HOME");
  if (home && *home) return home;
  struct passwd pw, *found = nullptr;
  char text[4096];
  if (getpwuid_r(getuid(), &pw, text, sizeof text, &found) == 0 && found && found->pw_dir) return found->pw_dir;
  return std::string();
}

// An absolute folder from the environment, else `fallback` under home.
void special_folder(string_t* out, const char* variable, const char* fallback) {
  string_clear(out);
  const char* value = variable ? std::getenv(variable) : nullptr;
  std::string folder;
  // A relative value is ignored in favour of the fallback, since its meaning would change with the
  // current folder.
  if (value && value[0] == '/') {
    folder = value;
  } else {
    std::string home = home_folder();
    if (home.empty()) return;
    folder = home + "/" + fallback;
  }
  dir_normalise(out, strview_make(folder.data(), folder.size()));
}

// Follows symbolic links, so the result describes what a link points to and a dangling link counts
// as missing.
bool stat_path(strview_t path, struct stat* st) {
  if (path.length == 0) return false;
  return ::stat(to_std(path).c_str(), st) == 0;
}

}  // namespace

// Sets the counter rather than adding to it: 2 makes the next two write_all calls fail, and 0
// cancels what is pending.
void file_fail_next_write(int count) { g_fail_next_write.store(count); }

bool dir_create(strview_t path) {
  if (path.length == 0) return false;
  boost::system::error_code ec;
  // create_directories also makes missing parents. It returns true only when it made a folder, so
  // one that already exists gives false.
  return fs::create_directories(fs::path(to_std(path)), ec) && !ec;
}

bool dir_exists(strview_t path) {
  struct stat st;
  return stat_path(path, &st) && S_ISDIR(st.st_mode);
}

// A missing folder, or one that cannot be opened for listing, counts as empty.
bool dir_is_empty(strview_t path) {
  if (!dir_exists(path)) return true;
  boost::system::error_code ec;
  fs::directory_iterator it(fs::path(to_std(path)), ec);
  return ec || it == fs::directory_iterator();
}

// Adds the entries that are not folders, without descending into subfolders. The result looks at
// the whole list, so records already in `files` count as well.
bool dir_list_files(vector_t<filename_t>* files, strview_t path) {
  if (!dir_exists(path)) return false;
  boost::system::error_code ec;
  // The error_code forms keep Boost from throwing; an error while stepping ends the listing with
  // what was found so far.
  for (fs::directory_iterator it(fs::path(to_std(path)), ec), end; !ec && it != end; it.increment(ec)) {
    boost::system::error_code sec;
    if (fs::is_directory(it->path(), sec)) continue;
    std::string entry = it->path().string();
    filename_t f;
    filename_init(&f);
    filename_set(&f, strview_make(entry.data(), entry.size()));
    // A name without a stem (".hidden") makes no usable record.
    if (f.full.length == 0 || !vector_add_filename(files, f)) filename_free(&f);
  }
  return files->count > 0;
}

void dir_set_current(strview_t path) {
  boost::system::error_code ec;
  fs::current_path(fs::path(to_std(path)), ec);
}

void dir_get_current(string_t* out) {
  boost::system::error_code ec;
  fs::path p = fs::current_path(ec);
  std::string text = ec ? std::string() : p.string();
  dir_normalise(out, strview_make(text.data(), text.size()));
}

void dir_get_program_files(string_t* out) { dir_normalise(out, strview_make("/usr/bin")); }
void dir_get_appdata(string_t* out) { special_folder(out, "XDG_DATA_HOME", ".local/share"); }
void dir_get_documents(string_t* out) { special_folder(out, "XDG_DOCUMENTS_DIR", "Documents"); }

void dir_get_executable(string_t* out) {
  filename_t exe;
  filename_init(&exe);
  filename_from_executable(&exe);
  string_clear(out);
  if (exe.directory.length) string_assign(out, exe.directory);
  filename_free(&exe);
}

void dir_get_application(string_t* out) { dir_get_executable(out); }

void file_status(strview_t path, filestatus_t* out) {
  *out = filestatus_t{};
  struct stat st;
  if (!stat_path(path, &st)) return;
  out->exists = true;
  out->is_directory = S_ISDIR(st.st_mode);
  out->size = out->is_directory ? 0 : (uint64_t)st.st_size;
  out->last_write = (int64_t)st.st_mtime;
}

// Anything that is not a folder counts, including devices and pipes.
bool file_exists(strview_t path) {
  struct stat st;
  return stat_path(path, &st) && !S_ISDIR(st.st_mode);
}

bool file_delete(strview_t path) {
  if (!file_exists(path)) return false;
  return ::unlink(to_std(path).c_str()) == 0;
}

FILE* file_open(strview_t path, const char* mode) {
  if (path.length == 0 || !mode) return nullptr;
  return std::fopen(to_std(path).c_str(), mode);
}

// Replaces an existing target, as rename does. EXDEV means the two names lie on different file
// systems, where the contents have to be copied.
bool file_rename(strview_t source, const filename_t* target) {
  if (!file_exists(source) || target->full.length == 0) return false;
  std::string from = to_std(source);
  if (::rename(from.c_str(), target->full.text) == 0) return true;
  if (errno != EXDEV) return false;
  return copy_across(from, target);
}

// Writes straight into the named file. Without `append` the old contents are gone as soon as it is
// opened, so a later failure leaves a partial file. Nothing is synced.
bool file_save(strview_t path, strview_t bytes, bool append) {
  std::string p = to_std(path);
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
  int fd = path.length ? ::open(p.c_str(), flags, 0666) : -1;
  if (fd < 0) {
    if (path.length == 0) errno = ENOENT;
    log_print(LOG_LEVEL_ERROR, LOG_CAT_GENERAL, "Failed to create file: %s", std::strerror(errno));
  } else {
    uint64_t written = 0;
    if (!write_all(fd, bytes.text, bytes.length, &written)) {
      // errno is saved first because the close may overwrite it.
      int error = errno;
      ::close(fd);
      log_print(LOG_LEVEL_ERROR, LOG_CAT_GENERAL, "File size write mismatch: %llu (expected %llu) - %s",
                (unsigned long long)written, (unsigned long long)bytes.length, std::strerror(error));
    } else if (!close_checked(fd)) {
      log_print(LOG_LEVEL_ERROR, LOG_CAT_GENERAL, "Failed to close file: %s", std::strerror(errno));
    } else {
      return true;
    }
  }
  log_print(LOG_LEVEL_ERROR, LOG_CAT_GENERAL, "Failed to save file: %s", p.c_str());
  return false;
}

// Falls back to a direct save when no temporary file can be made, for instance in a folder without
// write permission, or when the rename fails. The fallback gives up the atomic replacement but can
// still store the bytes.
bool file_save_atomic(const filename_t* target, strview_t bytes) {
  if (target->full.length == 0) {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_GENERAL, "Failed to save file: %s", "(no name)");
    return false;
  }
  std::string full = to_std(target->full);
  std::string folder = folder_of(target);
  struct stat st;
  // Only a regular file passes on its permissions; otherwise the temporary file keeps those it was
  // created with.
  bool replacing = ::stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  std::string temp;
  bool created = false;
  int error = 0;
  std::string leaf = target->name.length ? to_std(target->name) : fs::path(full).filename().string();
  if (write_temp(folder, leaf, bytes, replacing ? &st : nullptr, true, &temp, &created, &error)) {
    if (::rename(temp.c_str(), full.c_str()) == 0) {
      sync_folder(folder);
      return true;
    }
    log_print(LOG_LEVEL_WARNING, LOG_CAT_GENERAL, "Failed to rename from temp filename, fallback to direct save: %s",
              full.c_str());
    ::unlink(temp.c_str());
  } else if (!created) {
    log_print(LOG_LEVEL_WARNING, LOG_CAT_GENERAL, "Failed to get temp filename, fallback to direct save: %s",
              full.c_str());
  } else {
    // The disk refused the bytes; a direct save would truncate the old file
    // and fail the same way, so the old contents are kept instead.
    log_print(LOG_LEVEL_ERROR, LOG_CAT_GENERAL, "Failed to save to temp filename: %s - %s", full.c_str(),
              std::strerror(error));
    return false;
  }
  return file_save(target->full, bytes, false);
}

// On success the file is closed and the caller has to rename or delete the path in `temp`. On
// failure `temp` is empty, no file remains and errno tells why.
bool file_write_temp(strview_t folder, strview_t leaf, strview_t bytes, bool sync, string_t* temp) {
  string_clear(temp);
  std::string dir = folder.length ? to_std(folder) : std::string(".");
  std::string made;
  bool created = false;
  int error = 0;
  if (!write_temp(dir, to_std(leaf), bytes, nullptr, sync, &made, &created, &error)) {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_GENERAL, "Failed to %s temporary file in: %s - %s",
              created ? "write" : "create", dir.c_str(), std::strerror(error));
    errno = error;
    return false;
  }
  if (!string_assign(temp, strview_make(made.data(), made.size()))) {
    ::unlink(made.c_str());
    errno = ENOMEM;
    return false;
  }
  return true;
}

namespace {

// Writing out is asked for in steps of this size.
constexpr uint64_t kTempFlushStep = 8u << 20;

}  // namespace

bool file_temp_open(filetemp_t* temp, strview_t folder, strview_t leaf) {
  // Reuse starts clean: a file still open here is closed, and one still named in `path` is
  // deleted.
  file_temp_discard(temp);
  std::string dir = folder.length ? to_std(folder) : std::string(".");
  std::string made;
  temp->fd = create_temp_beside(dir, to_std(leaf), &made);
  if (temp->fd < 0) {
    int error = errno;
    log_print(LOG_LEVEL_ERROR, LOG_CAT_GENERAL, "Failed to create temporary file in: %s - %s", dir.c_str(),
              std::strerror(error));
    // Logging may change errno, so the saved value is put back for the caller.
    errno = error;
    return false;
  }
  // Without a stored path nobody could rename or delete the file later, so it is removed at once.
  if (!string_assign(&temp->path, strview_make(made.data(), made.size()))) {
    ::close(temp->fd);
    ::unlink(made.c_str());
    temp->fd = -1;
    errno = ENOMEM;
    return false;
  }
  return true;
}

// A failed write leaves the file open and `written` counting the bytes that did arrive; the caller
// ends it with a discard.
bool file_temp_write(filetemp_t* temp, const void* bytes, uint64_t length) {
  if (temp->fd < 0) {
    errno = EBADF;
    return false;
  }
  uint64_t written = 0;
  bool ok = write_all(temp->fd, bytes, length, &written);
  temp->written += written;
  // With writes of 3 MiB the third brings the total to 9 MiB, which passes the 8 MiB step and
  // starts writing out all 9. The next start comes at 17 MiB or more.
  if (ok && temp->written - temp->flushedTo >= kTempFlushStep) {
    // Started now, the writing out overlaps what comes next instead of
    // all of it waiting for the sync at the end.
    ::sync_file_range(temp->fd, (off64_t)temp->flushedTo, (off64_t)(temp->written - temp->flushedTo),
                      SYNC_FILE_RANGE_WRITE);
    temp->flushedTo = temp->written;
  }
  return ok;
}

// After success `path` still names the finished file, ready to be renamed. After failure the file
// is deleted and the path emptied. The descriptor is gone either way.
bool file_temp_close(filetemp_t* temp, bool sync) {
  if (temp->fd < 0) {
    errno = EBADF;
    return false;
  }
  bool ok = !sync || ::fsync(temp->fd) == 0;
  int error = errno;
  if (!close_checked(temp->fd) && ok) {
    ok = false;
    error = errno;
  }
  temp->fd = -1;
  if (!ok) {
    ::unlink(temp->path.text);
    string_free(&temp->path);
    errno = error;
  }
  return ok;
}

// Deletes whatever `path` names, even after a successful close. It can be called repeatedly,
// because the state it leaves has no descriptor and no path.
void file_temp_discard(filetemp_t* temp) {
  if (temp->fd >= 0) ::close(temp->fd);
  temp->fd = -1;
  if (temp->path.length) ::unlink(temp->path.text);
  string_free(&temp->path);
  temp->written = 0;
  temp->flushedTo = 0;
}

// Moves a file without replacing an existing target, trying three methods in turn. A taken name
// gives false with errno EEXIST, and methods further down are tried only when the one before is
// not supported.
bool file_rename_noreplace(strview_t source, strview_t target, bool sync) {
  if (source.length == 0 || target.length == 0) {
    errno = ENOENT;
    return false;
  }
  std::string from = to_std(source);
  std::string to = to_std(target);
  bool moved = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
  // ENOSYS comes from a kernel without the call, EINVAL from a file system that does not know the
  // flag.
  if (!moved && (errno == EINVAL || errno == ENOSYS)) {
    // No no-replace renames here: a hard link fails just the same when the
    // name is taken, and the source name is dropped afterwards.
    moved = ::link(from.c_str(), to.c_str()) == 0;
    if (moved) {
      ::unlink(from.c_str());
    } else if (errno == EPERM || errno == EOPNOTSUPP || errno == ENOSYS || errno == EMLINK) {
      // Nor hard links: a check just before the rename is all that is left.
      struct stat st;
      // lstat does not follow links, so a dangling symbolic link also counts as a taken name.
      if (::lstat(to.c_str(), &st) == 0) {
        errno = EEXIST;
      } else {
        moved = ::rename(from.c_str(), to.c_str()) == 0;
      }
    }
  }
  if (!moved) return false;
  if (sync) {
    fs::path parent = fs::path(to).parent_path();
    sync_folder(parent.empty() ? std::string(".") : parent.string());
  }
  return true;
}

// Checks existence first, since a missing file also has size 0 in the status. Null means that the
// status gives no reason against loading.
const char* file_unreadable_reason(const filestatus_t* status) {
  if (!status->exists) return "File does not exist";
  if (status->is_directory) return "File is actually a directory";
  if (status->size == 0) return "File is zero sized";
  return nullptr;
}

bool file_load(filedata_t* out, strview_t path) { return file_load_ex(out, path, true); }
bool file_load_quiet(filedata_t* out, strview_t path) { return file_load_ex(out, path, false); }

// Reads as many bytes as the status reported before the open. A file that has grown since is cut
// at that size; one that has shrunk gives false, with the bytes read left in the buffer.
// `last_write` changes only on success.
bool file_load_ex(filedata_t* out, strview_t path, bool log) {
  std::string p = to_std(path);
  filestatus_t status;
  file_status(path, &status);
  const char* reason = file_unreadable_reason(&status);
  if (reason) {
    if (log) {
      log_print(LOG_LEVEL_ERROR, LOG_CAT_GENERAL, "%s", reason);
      log_print(LOG_LEVEL_ERROR, LOG_CAT_GENERAL, "Failed to load file: %s", p.c_str());
    }
    return false;
  }
  void* data = nullptr;
  // The buffer's block is reused when it is large enough, so one record can load several files in
  // turn.
  if (!buffer_reserve(&out->buffer, status.size, &data)) {
    if (log) log_print(LOG_LEVEL_ERROR, LOG_CAT_GENERAL, "Failed to load file: %s", p.c_str());
    return false;
  }
  FILE* file = file_open(path, "rbe");
  if (!file) {
    int error = errno;
    // The reserve kept the earlier contents, so they are emptied here and cannot pass for this
    // file's.
    out->buffer.length = 0;
    static_cast<char*>(out->buffer.allocation)[0] = 0;
    if (log) {
      log_print(LOG_LEVEL_ERROR, LOG_CAT_GENERAL, "Failed to open file: %s", std::strerror(error));
      log_print(LOG_LEVEL_ERROR, LOG_CAT_GENERAL, "Failed to load file: %s", p.c_str());
    }
    return false;
  }
  uint64_t got = 0;
  while (got < status.size) {
    // fread may return less than asked, so reading goes on until the size is reached or nothing
    // more comes.
    size_t n = std::fread(static_cast<char*>(data) + got, 1, status.size - got, file);
    if (n == 0) break;
    got += n;
  }
  int error = std::ferror(file) ? errno : 0;
  std::fclose(file);
  out->buffer.length = got;
  static_cast<char*>(out->buffer.allocation)[got] = 0;
  if (got == status.size) {
    out->last_write = status.last_write;
    return true;
  }
  if (log) {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_GENERAL, "File size read mismatch: %llu (expected %llu) - %s",
              (unsigned long long)got, (unsigned long long)status.size, std::strerror(error));
    log_print(LOG_LEVEL_ERROR, LOG_CAT_GENERAL, "Failed to load file: %s", p.c_str());
  }
  return false;
}

void filedata_free(filedata_t* data) {
  buffer_free(&data->buffer);
  *data = filedata_t{};
}

}  // namespace vekt
