#include "common/src/applog.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "common/src/application.h"
#include "common/src/osversion.h"
#include "common/src/product.h"
#include "vekt/core/file.h"
#include "vekt/core/log.h"
#include "vekt/core/thread.h"
#include "vekt/core/time.h"

namespace vekt {

namespace {

const char kMark[] = "\xEF\xBB\xBF";

// Appends the whole of `source` to `target` a piece at a time: an old log of
// any size costs no more memory than one piece. False on any read or write
// error (the source is left as it was).
bool append_file(strview_t source, strview_t target) {
  FILE* in = file_open(source, "rbe");
  if (!in) return false;
  FILE* out = file_open(target, "abe");
  if (!out) {
    std::fclose(in);
    return false;
  }
  char piece[65536];
  bool ok = true;
  size_t n;
  while (ok && (n = std::fread(piece, 1, sizeof piece, in)) > 0) ok = std::fwrite(piece, 1, n, out) == n;
  ok = ok && !std::ferror(in);
  std::fclose(in);
  return std::fclose(out) == 0 && ok;
}

// Moves the old log into the previous log: appended when the previous log is
// small enough, else in its place. False when the old log is still where it
// was with content that went nowhere.
bool rotate(const filename_t& log_file, const filename_t& previous_log_file) {
  filestatus_t old;
  file_status(log_file.full, &old);
  if (!old.exists || old.is_directory) return true;
  if (old.size == 0) return true;
  filestatus_t previous;
  file_status(previous_log_file.full, &previous);
  if (previous.exists && !previous.is_directory && previous.size <= Log::PREVIOUS_LOG_LIMIT)
    return append_file(log_file.full, previous_log_file.full);
  return file_rename(log_file.full, &previous_log_file);
}

// The size of a file opened for appending, which is where its writes go; 0
// when it cannot be told.
uint64_t end_offset(FILE* file) {
  long at = std::fseek(file, 0, SEEK_END) == 0 ? std::ftell(file) : 0;
  return at > 0 ? (uint64_t)at : 0;
}

}  // namespace

Log::Log(QObject* parent, strview_t data_folder, const filename_t& log_file, const filename_t& previous_log_file)
    : QObject(parent) {
  m_thread = (uint32_t)thread_os_id();
  filename_init(&m_logFile);
  filename_init(&m_previousFile);
  filename_set(&m_logFile, log_file.full);
  filename_set(&m_previousFile, previous_log_file.full);
  dir_create(data_folder);
  // A log that could not be moved is the previous run's only record (often
  // of a crash): this run appends to it rather than emptying it.
  bool kept = !rotate(log_file, previous_log_file);
  openFile(kept);
  int open_error = errno;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_queueOpen = true;
  }
  log_set_sink(sink, this);
  if (auto* app = qobject_cast<Application*>(parent)) connect(app, &Application::tick, this, &Log::handleUpdate);
  if (!m_file) {
    log_print(LOG_LEVEL_ERROR, LOG_CAT_APP, "Failed to open log file \"%s\": %s", m_logFile.full.text,
              std::strerror(open_error));
    return;
  }
  date_t now;
  date_now(&now);
  log_print(LOG_LEVEL_INFO, LOG_CAT_APP, "Log file opened: %s", m_logFile.full.text);
  log_print(LOG_LEVEL_INFO, LOG_CAT_APP, "Date: %02d/%02d/%04d %02d:%02d:%02d.%03d", now.day, now.month, now.year,
            now.hour, now.minute, now.second, now.microsecond / 1000);
  if (log_enabled(LOG_LEVEL_INFO, LOG_CAT_APP)) log_text(LOG_LEVEL_INFO, LOG_CAT_APP, PRODUCT_BANNER);
  platform_log_os_version();
  if (kept)
    log_print(LOG_LEVEL_WARNING, LOG_CAT_APP, "Previous log could not be moved to %s; this log continues it",
              previous_log_file.full.text);
}

Log::~Log() {
  if (log_enabled(LOG_LEVEL_INFO, LOG_CAT_APP)) log_text(LOG_LEVEL_INFO, LOG_CAT_APP, "Log file closed");
  // Under the SDK log's lock: once it returns, no thread is inside our sink.
  log_set_sink(nullptr, nullptr);
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_file) std::fclose(m_file);
  m_file = nullptr;
  m_queueOpen = false;
  m_queue.clear();
  filename_free(&m_logFile);
  filename_free(&m_previousFile);
}

void Log::openFile(bool append) {
  m_file = m_logFile.full.length ? file_open(m_logFile.full, append ? "ae" : "we") : nullptr;
  if (!m_file) return;
  std::setvbuf(m_file, nullptr, _IONBF, 0);
  m_fileBytes = append ? end_offset(m_file) : 0;
  m_skipMark = m_fileBytes > 0;
}

void Log::rotateFull() {
  std::fclose(m_file);
  m_file = nullptr;
  bool moved = rotate(m_logFile, m_previousFile);
  openFile(!moved);
  // One that cannot be moved grows on; it is tried again a limit later.
  m_rotateAt = moved ? RUNNING_LOG_LIMIT : m_fileBytes + RUNNING_LOG_LIMIT;
  if (!m_file) return;
  // Not through the SDK log, whose sink this is: the line is written as is.
  date_t now;
  date_now(&now);
  char prefix[64];
  log_prefix_format(prefix, sizeof prefix, now.hour, now.minute, now.second, now.microsecond / 1000,
                    moved ? LOG_LEVEL_INFO : LOG_LEVEL_WARNING, LOG_CAT_APP);
  char line[1024];
  int n = std::snprintf(line, sizeof line, "%s%sLog file past %llu bytes: %s %s\n", m_fileBytes ? "" : kMark, prefix,
                        (unsigned long long)RUNNING_LOG_LIMIT,
                        moved ? "what it held went to" : "it could not be moved to", m_previousFile.full.text);
  if (n > 0) m_fileBytes += std::fwrite(line, 1, std::min<size_t>((size_t)n, sizeof line - 1), m_file);
  m_skipMark = false;
}

void Log::sink(strview_t text, void* user) {
  log_default_sink(text, nullptr);
  static_cast<Log*>(user)->write(text);
}

void Log::write(strview_t text) {
  bool post = false;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_file) {
      if (m_skipMark && strview_equal(text, strview_make(kMark)))
        m_skipMark = false;
      else
        m_fileBytes += std::fwrite(text.text, 1, (size_t)text.length, m_file);
      // At the end of a line only, so that no entry is cut in two.
      if (m_fileBytes > m_rotateAt && text.length && text.text[text.length - 1] == '\n') rotateFull();
    }
    if (!m_queueOpen) return;
    if (m_queueBytes + text.length + 1 > QUEUE_LIMIT) {
      ++m_dropped;
    } else {
      try {
        m_queue.emplace_back(text.text, (size_t)text.length);
        m_queueBytes += text.length + 1;
      } catch (const std::bad_alloc&) {
        ++m_dropped;
      }
    }
    if ((uint32_t)thread_os_id() == m_thread && !m_drainPosted) {
      m_drainPosted = true;
      post = true;
    }
  }
  // The GUI thread's own pieces are emitted once it is back in its event
  // loop, outside the SDK log's lock that is held here.
  if (post) QMetaObject::invokeMethod(this, &Log::handleUpdate, Qt::QueuedConnection);
}

void Log::handleUpdate() {
  if ((uint32_t)thread_os_id() != m_thread) return;
  size_t budget;
  uint64_t dropped;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_drainPosted = false;
    // Only what is queued now: a slot that logs adds pieces for the next drain.
    budget = m_queue.size();
    dropped = m_dropped;
    m_dropped = 0;
  }
  if (dropped)
    log_print(LOG_LEVEL_WARNING, LOG_CAT_APP, "Log queue full: %llu log pieces were not shown",
              (unsigned long long)dropped);
  while (budget-- > 0) {
    std::string piece;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      if (!m_queueOpen || m_queue.empty()) return;
      piece.swap(m_queue.front());
      m_queue.pop_front();
      m_queueBytes -= piece.size() + 1;
    }
    emit logMessage(piece.c_str());
  }
}

void Log::reopen() {
  bool failed = false;
  int error = 0;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_file) return;
    std::fclose(m_file);
    m_file = file_open(m_logFile.full, "a+e");
    if (m_file) {
      std::setvbuf(m_file, nullptr, _IONBF, 0);
      m_fileBytes = end_offset(m_file);
    } else {
      failed = true;
      error = errno;
    }
  }
  if (failed)
    log_print(LOG_LEVEL_ERROR, LOG_CAT_APP, "Failed to open log file \"%s\": %s", m_logFile.full.text,
              std::strerror(error));
}

void Log::releaseQueue() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_queueOpen = false;
  m_queue.clear();
  m_queueBytes = 0;
  m_dropped = 0;
}

bool Log::isOpen() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_file != nullptr;
}

}  // namespace vekt
