#pragma once
// The operating system, for the log and for features tied to a Windows version.

namespace vekt {

// One Info line in category App: "Identified OS: %s - v%d.%d (build %d) %s"
// with the kernel's name, its release numbers and its version text, as
// uname reports them. Cannot fail: an unreadable uname gives "Linux" 0.0.0.
void platform_log_os_version();

// The Windows major version; 0 here, as this is not Windows, so no
// Windows-version-only feature is offered.
int platform_windows_major_version();

// The leading numbers of a release text such as "6.1.0-18-amd64"; missing
// numbers are 0.
void platform_parse_release(const char* release, int* major, int* minor, int* build);

}  // namespace vekt
