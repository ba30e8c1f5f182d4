/*
 * Keeps the process's one crash reporter and its log path in two file-level variables, because the
 * callback reads them from there instead of from its arguments.
 */
#include "common/src/crashhook.h"

#include <cstring>

#include "platform/crash/crashsender.h"

namespace vekt {

namespace {

MiniDmpSender* g_reporter = nullptr;
char g_log_path[CRASH_LOG_PATH_MAX + 1] = "vekt_log.txt";

}  // namespace

void crash_reporter_create(const char* database, const char* application, const char* version,
                           const char* identifier, const char* log_path) {
  crash_reporter_destroy();
  g_reporter = new MiniDmpSender(database, application, version, identifier, 4);
  g_reporter->setCallback(crash_reporter_callback);
  // Clearing all 1024 bytes and then copying at most 1023 keeps the last one NUL: a longer path is
  // cut short, and a null path leaves the empty text.
  std::memset(g_log_path, 0, sizeof g_log_path);
  if (log_path) std::strncpy(g_log_path, log_path, CRASH_LOG_PATH_MAX);
}

bool crash_reporter_callback(uint32_t code, void* info, void* context) {
  if (code == CRASH_CALLBACK_REPORTING && g_reporter) g_reporter->sendAdditionalFile(g_log_path);
  return false;
}

void crash_reporter_destroy() {
  delete g_reporter;
  g_reporter = nullptr;
}

const char* crash_reporter_log_path() { return g_log_path; }

int crash_reporter_attached_count() { return g_reporter ? g_reporter->attachedFileCount() : 0; }

}  // namespace vekt
