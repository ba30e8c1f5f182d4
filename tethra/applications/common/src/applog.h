#pragma once
// The application's log file and the log's hand-over to the user interface.
// The Log keeps the previous run's log, writes every piece the SDK log
// produces to the log file (unbuffered, so a crash loses no line) and hands
// every piece to the GUI thread as logMessage, in the order logged. The log
// file is bounded: past its limit it goes where the previous log goes.
//
// Locks: the SDK log holds its own lock while it calls the sink; the sink
// then takes the Log's lock for the file write and the queue push, and
// nothing else. Nothing waits under either lock: the queue is bounded and
// counts the pieces it has to drop. logMessage is emitted on the GUI thread
// outside both locks, from a drain that pops each piece before emitting it,
// so a slot may log (its pieces come in a later drain) and other threads
// never wait for the slots.

#include <QObject>

#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>

#include "vekt/core/path.h"
#include "vekt/core/string.h"
#include "vekt/core/strview.h"

namespace vekt {

class Log : public QObject {
  Q_OBJECT

 public:
  // Pieces waiting for the GUI thread: at most this many bytes.
  static constexpr uint64_t QUEUE_LIMIT = 1048576;
  // A previous log above this size is replaced instead of appended to.
  static constexpr uint64_t PREVIOUS_LOG_LIMIT = 8388608;
  // A log file that grows past this size is moved into the previous log, as
  // at start, and a fresh one goes on: a flood of lines cannot fill the disk.
  static constexpr uint64_t RUNNING_LOG_LIMIT = 33554432;

  // Keeps the previous run's log, opens the log file, becomes the SDK log's
  // sink and writes the opening lines. When `parent` is the application, its
  // tick drains the queue.
  Log(QObject* parent, strview_t data_folder, const filename_t& log_file, const filename_t& previous_log_file);
  ~Log() override;

  // The SDK log's sink: standard output (and the debugger output), then write.
  static void sink(strview_t text, void* user);
  // The file, then the queue for logMessage.
  void write(strview_t text);
  // Closes the log file and opens it again for appending.
  void reopen();
  // From now on pieces go to the file only; no more logMessage.
  void releaseQueue();

  bool isOpen() const;

 signals:
  // One piece of log text, UTF-8 and NUL-terminated, valid only during the emission.
  void logMessage(const char* str);

 public slots:
  // On the GUI thread: emits the pieces queued so far, oldest first.
  void handleUpdate();

 private:
  void openFile(bool append);
  // Under the lock: the file past its limit moves into the previous log and
  // a fresh one is opened, which says so.
  void rotateFull();

  uint32_t m_thread = 0;  // the GUI thread, which alone emits logMessage
  mutable std::mutex m_lock;
  std::deque<std::string> m_queue;
  uint64_t m_queueBytes = 0;
  uint64_t m_dropped = 0;     // pieces that found the queue full since the last drain
  bool m_queueOpen = false;
  bool m_drainPosted = false;  // a drain is already on its way to the GUI thread
  bool m_skipMark = false;     // appending: the byte-order mark stays at the file's start only
  FILE* m_file = nullptr;
  uint64_t m_fileBytes = 0;  // the log file's size
  uint64_t m_rotateAt = RUNNING_LOG_LIMIT;
  filename_t m_logFile, m_previousFile;
};

}  // namespace vekt
