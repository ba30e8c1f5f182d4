#pragma once
// The application's crash hook: one crash reporter for the process, which
// attaches the current log file to every crash report.

#include <cstdint>

namespace vekt {

// The log path kept for the reports: at most this many characters (Linux
// paths run longer than Windows' 260, up to what a report can attach).
constexpr int CRASH_LOG_PATH_MAX = 1023;

// Creates the reporter (replacing one created before), installs
// crash_reporter_callback and remembers the log path.
void crash_reporter_create(const char* database, const char* application, const char* version,
                           const char* identifier, const char* log_path);
// On CRASH_CALLBACK_REPORTING attaches the remembered log path; false for
// every code. Runs inside the crash handler, so it only copies text.
bool crash_reporter_callback(uint32_t code, void* info, void* context);
// Deletes the reporter, if any.
void crash_reporter_destroy();

// The log path a report would attach ("vekt_log.txt" before the first create).
const char* crash_reporter_log_path();
// The files the current reporter attaches; 0 without a reporter.
int crash_reporter_attached_count();

}  // namespace vekt
