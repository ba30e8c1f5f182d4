#pragma once
// Real cameras' recorded sessions, the test data that lives beside the
// repository (shared/data/real-cameras/, never in it): where they are. Tests
// that use them skip with a message where they are absent.

#include <cstdlib>
#include <filesystem>
#include <string>

namespace vekt_test {

// TETHRA_REAL_CAMERAS, else shared/data/real-cameras beside the repository
// or beside a folder above it (a worktree sits deeper).
inline std::string real_cameras_folder() {
  namespace fs = std::filesystem;
  if (const char* env = std::getenv("TETHRA_REAL_CAMERAS")) return env;
  std::error_code e;
  // This file is tests/support/ of the repository.
  fs::path source = fs::weakly_canonical(fs::path(__FILE__).parent_path() / ".." / "..", e);
  for (fs::path p = source.parent_path(); !p.empty(); p = p.parent_path()) {
    fs::path candidate = p / "shared" / "data" / "real-cameras";
    if (fs::is_directory(candidate, e)) return candidate.string();
    if (p == p.parent_path()) break;
  }
  return (source.parent_path() / "shared" / "data" / "real-cameras").string();
}

}  // namespace vekt_test
