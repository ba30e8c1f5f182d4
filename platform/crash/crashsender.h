#pragma once
// Stand-in for the crash-reporter library: the sender, its callback and its
// attached files. Constructing the sender installs handlers for the fatal
// signals, running on an alternate stack of the constructing thread so that
// a stack overflow there is caught too. On a crash the handler calls the
// callback with CRASH_CALLBACK_REPORTING, so the application can attach its
// files, then writes a report folder "crash-<unix time>-<pid>" holding
// "backtrace.txt" (what crashed, and where) and a copy of each attached
// file. Reports go to a "crashes" folder beside the first attached file, or
// to the temp folder when none is attached. Nothing is ever uploaded.
//
// Everything the handler does is async-signal-safe: fixed buffers, no
// allocation, no locks, only open/read/write/mkdir and backtrace_symbols_fd.

#include <cstdint>

namespace vekt {

// The callback's code while a crash is being reported.
constexpr uint32_t CRASH_CALLBACK_REPORTING = 80;
// Files a report can carry, and the longest path kept.
constexpr int CRASH_MAX_ATTACHMENTS = 8;
constexpr int CRASH_MAX_PATH = 1024;

// code, then the signal's siginfo_t* and ucontext_t* during a crash.
using MiniDmpSenderCallback = bool (*)(uint32_t code, void* info, void* context);

// One sender at a time: a second one replaces the first's handlers, and
// destroying the newest puts the previous handlers back.
class MiniDmpSender {
 public:
  // The texts are copied (cut to fit); they head every report. `flags` is
  // kept and has no effect here.
  MiniDmpSender(const char* database, const char* application, const char* version, const char* identifier,
                uint32_t flags);
  ~MiniDmpSender();
  MiniDmpSender(const MiniDmpSender&) = delete;
  MiniDmpSender& operator=(const MiniDmpSender&) = delete;

  void setCallback(MiniDmpSenderCallback callback);
  // Adds a file to every report (once; a path already attached is not added
  // again). Safe inside the callback. False when the path is empty, too long
  // or the list is full.
  bool sendAdditionalFile(const char* path);

  int attachedFileCount() const;
  const char* attachedFile(int index) const;
};

}  // namespace vekt
