#include "tethra/logic/keptfile.h"

#include "vekt/core/file.h"
#include "vekt/core/log.h"
#include "vekt/core/string.h"

namespace vekt {
namespace tethra {

bool keep_unreadable_file(const filename_t& file, const char* what) {
  filestatus_t status;
  file_status(file.full, &status);
  // A folder in its place is no data of the user's, and no save can replace it.
  if (!status.exists || status.is_directory || status.size == 0) return true;
  string_t path;
  string_init(&path);
  string_format(&path, "%s.bak", file.full.text);
  filename_t backup;
  filename_init(&backup);
  filename_set(&backup, path);
  const bool moved = backup.full.length && file_rename(file.full, &backup);
  if (moved)
    log_print(LOG_LEVEL_WARNING, LOG_CAT_APP, "%s could not be read and was kept as: %s", what, backup.full.text);
  else
    log_print(LOG_LEVEL_ERROR, LOG_CAT_APP, "%s could not be read or kept aside; it will not be saved over: %s", what,
              file.full.text);
  filename_free(&backup);
  string_free(&path);
  return moved;
}

}  // namespace tethra
}  // namespace vekt
