#pragma once
// A folder for a benchmark's files on a disk, as the photos a user takes go
// to one: the first of $TETHRA_BENCH_DIR, the build tree (the benchmark's
// own folder) and $HOME whose file system keeps files on a device, never a
// memory-backed one (tmpfs, ramfs), which /tmp and /dev/shm often are.

#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace vekt_bench {

// The file system's name as statfs tells it, or its number.
inline std::string file_system_name(const std::filesystem::path& path) {
  struct statfs fs;
  if (::statfs(path.c_str(), &fs) != 0) return "unknown";
  switch ((unsigned long)fs.f_type) {
    case EXT4_SUPER_MAGIC: return "ext4";
    case XFS_SUPER_MAGIC: return "xfs";
    case BTRFS_SUPER_MAGIC: return "btrfs";
    case TMPFS_MAGIC: return "tmpfs";
    case RAMFS_MAGIC: return "ramfs";
    case OVERLAYFS_SUPER_MAGIC: return "overlay";
    default: {
      char text[32];
      std::snprintf(text, sizeof text, "0x%lx", (unsigned long)fs.f_type);
      return text;
    }
  }
}

inline bool on_a_disk(const std::filesystem::path& path) {
  struct statfs fs;
  return ::statfs(path.c_str(), &fs) == 0 && (unsigned long)fs.f_type != TMPFS_MAGIC &&
         (unsigned long)fs.f_type != RAMFS_MAGIC;
}

// A new folder named `name` and this process's id under the first place
// above on a disk, made empty; the temporary folder when none is (then the
// figures say so through file_system_name).
inline std::filesystem::path disk_folder(const std::string& name) {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::vector<fs::path> places;
  if (const char* dir = std::getenv("TETHRA_BENCH_DIR"); dir && *dir) places.emplace_back(dir);
  places.push_back(fs::read_symlink("/proc/self/exe", ec).parent_path());
  if (const char* home = std::getenv("HOME"); home && *home) places.emplace_back(home);
  fs::path base = fs::temp_directory_path(ec);
  for (const fs::path& place : places)
    if (!place.empty() && fs::is_directory(place, ec) && on_a_disk(place)) {
      base = place;
      break;
    }
  fs::path folder = base / (name + "_" + std::to_string(::getpid()));
  fs::remove_all(folder, ec);
  fs::create_directories(folder, ec);
  return folder;
}

}  // namespace vekt_bench
