/*
 * Reads the kernel's name and release through uname, splits the release into three numbers and
 * logs them.
 */
#include "common/src/osversion.h"

#include <sys/utsname.h>

#include <cctype>
#include <cstring>

#include "vekt/core/log.h"

namespace vekt {

void platform_parse_release(const char* release, int* major, int* minor, int* build) {
  int* numbers[3] = {major, minor, build};
  for (int* n : numbers) *n = 0;
  const char* p = release ? release : "";
  for (int i = 0; i < 3; ++i) {
    if (!std::isdigit((unsigned char)*p)) return;
    long value = 0;
    while (std::isdigit((unsigned char)*p)) {
      // Further digits are skipped once the value reaches 100000000, so it ends at 999999999 at
      // most and fits an int.
      if (value < 100000000) value = value * 10 + (*p - '0');
      ++p;
    }
    *numbers[i] = (int)value;
    // Parsing ends at the first character that is not a dot: "6.1.0-18-amd64" gives 6, 1, 0 and
    // "5.10-rc1" gives 5, 10 and the preset 0.
    if (*p != '.') return;
    ++p;
  }
}

void platform_log_os_version() {
  struct utsname names;
  std::memset(&names, 0, sizeof names);
  if (uname(&names) != 0) std::strcpy(names.sysname, "Linux");
  int major, minor, build;
  platform_parse_release(names.release, &major, &minor, &build);
  log_print(LOG_LEVEL_INFO, LOG_CAT_APP, "Identified OS: %s - v%d.%d (build %d) %s", names.sysname, major, minor,
            build, names.version);
}

int platform_windows_major_version() { return 0; }

}  // namespace vekt
