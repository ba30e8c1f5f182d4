/*
 * Turns a fatal signal into a report folder on disk. The sender object holds no data: its calls
 * fill the one process-wide g_state ahead of time, and g_state.owner decides whose calls count.
 * The constructor stores the texts and the temp folder, then installs crash_handler. On a signal
 * the handler runs the callback, which may still attach files, then write_report picks the folder,
 * writes the backtrace and copies the attachments, working only in buffers set aside in g_state.
 * Raising the signal again then ends the process.
 */
#include "platform/crash/crashsender.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vekt {

namespace {

// The order matters: previous[i] holds the old action of kSignals[i], both when saved and when put
// back.
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kSignalCount = (int)(sizeof kSignals / sizeof kSignals[0]);
constexpr size_t kAltStackSize = 256 * 1024;
constexpr int kMaxFrames = 128;

struct crashstate_t {
  MiniDmpSender* owner = nullptr;
  MiniDmpSenderCallback callback = nullptr;
  char database[128] = {};
  char application[128] = {};
  char version[64] = {};
  char identifier[256] = {};
  uint32_t flags = 0;
  char temp_folder[CRASH_MAX_PATH] = {};
  char attached[CRASH_MAX_ATTACHMENTS][CRASH_MAX_PATH] = {};
  // Read by the handler, which may interrupt the code that changes it, hence volatile
  // sig_atomic_t.
  volatile sig_atomic_t attached_count = 0;
  // Filled only by the first install, so a second sender does not save our own handler as the one
  // to restore.
  struct sigaction previous[kSignalCount];
  bool installed = false;
  stack_t previous_stack;
  bool stack_set = false;
  volatile sig_atomic_t handling = 0;
  // Scratch for the handler: no allocation is allowed there.
  char folder[CRASH_MAX_PATH];
  char path[CRASH_MAX_PATH];
  // Shared by the copy_file calls; at 64 KiB it would take a quarter of the alternate stack if it
  // were a local.
  char buffer[64 * 1024];
  void* frames[kMaxFrames];
};

crashstate_t g_state;
alignas(16) char g_alt_stack[kAltStackSize];

// Cuts to size - 1 characters and ends with a NUL, so size must be at least 1; null gives an empty
// text. With size 4, "hello" becomes "hel".
void copy_text(char* to, size_t size, const char* from) {
  size_t i = 0;
  if (from)
    for (; from[i] && i + 1 < size; ++i) to[i] = from[i];
  to[i] = 0;
}

// Appends `text` at the end of the NUL-terminated `to`; false when cut.
bool append_text(char* to, size_t size, const char* text) {
  size_t n = std::strlen(to);
  for (size_t i = 0; text[i]; ++i) {
    // One byte is kept for the NUL. With size 8, "abc" plus "defgh" stops at "abcdefg" and gives
    // false.
    if (n + 1 >= size) {
      to[n] = 0;
      return false;
    }
    to[n++] = text[i];
  }
  to[n] = 0;
  return true;
}

// Digits come out lowest first and are then copied backwards: 255 in base 16 yields f, f and gives
// "ff". The do loop runs once even for 0, which gives "0".
void format_number(char* out, size_t size, unsigned long long value, unsigned base) {
  char digits[32];
  int n = 0;
  do {
    unsigned d = (unsigned)(value % base);
    digits[n++] = (char)(d < 10 ? '0' + d : 'a' + d - 10);
    value /= base;
  } while (value && n < (int)sizeof digits);
  size_t i = 0;
  while (n > 0 && i + 1 < size) out[i++] = digits[--n];
  out[i] = 0;
}

void write_all(int fd, const char* bytes, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, bytes, size);
    // An interrupted write is tried again and a short one goes on from where it stopped; another
    // error drops the rest, as the handler has nobody to tell.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes += n;
    size -= (size_t)n;
  }
}

void write_text(int fd, const char* text) { write_all(fd, text, std::strlen(text)); }

// The 32 bytes hold a 64-bit value in the bases used here: at most 20 digits in base 10 and 16 in
// base 16.
void write_number(int fd, unsigned long long value, unsigned base) {
  char text[32];
  format_number(text, sizeof text, value, base);
  write_text(fd, text);
}

const char* signal_name(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
  }
}

// Points into `path` itself: "/a/b.txt" gives "b.txt", and a path without a slash comes back
// whole.
const char* base_name(const char* path) {
  const char* base = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/') base = p + 1;
  return base;
}

// The "crashes" folder beside the first attached file, else in the temp folder.
void choose_folder(char* out, size_t size) {
  out[0] = 0;
  if (g_state.attached_count > 0) {
    copy_text(out, size, g_state.attached[0]);
    char* slash = std::strrchr(out, '/');
    // "/data/app.log" gives "/data". A slash in first place must stay, so "/app.log" gives "/",
    // and a bare "app.log" gives ".".
    if (slash && slash != out)
      *slash = 0;
    else
      copy_text(out, size, slash ? "/" : ".");
  } else {
    copy_text(out, size, g_state.temp_folder);
  }
  append_text(out, size, "/crashes");
}

// Copies as much as can be read; a source that does not open leaves no file behind. It overwrites
// g_state.buffer.
void copy_file(const char* from, const char* to) {
  int in = ::open(from, O_RDONLY | O_CLOEXEC);
  if (in < 0) return;
  int out = ::open(to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out >= 0) {
    for (;;) {
      ssize_t n = ::read(in, g_state.buffer, sizeof g_state.buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      write_all(out, g_state.buffer, (size_t)n);
    }
    ::fsync(out);
    ::close(out);
  }
  ::close(in);
}

void write_report(int sig, siginfo_t* info) {
  char number[32];
  choose_folder(g_state.folder, sizeof g_state.folder);
  ::mkdir(g_state.folder, 0700);
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  append_text(g_state.folder, sizeof g_state.folder, "/crash-");
  format_number(number, sizeof number, (unsigned long long)now.tv_sec, 10);
  append_text(g_state.folder, sizeof g_state.folder, number);
  append_text(g_state.folder, sizeof g_state.folder, "-");
  format_number(number, sizeof number, (unsigned long long)::getpid(), 10);
  // A cut append leaves the buffer full, so the ones after it fail too; this last check therefore
  // covers the earlier appends of the folder name.
  if (!append_text(g_state.folder, sizeof g_state.folder, number)) return;
  // An existing folder is accepted. If the "crashes" folder could not be made, this mkdir fails as
  // well and the report ends here.
  if (::mkdir(g_state.folder, 0700) != 0 && errno != EEXIST) return;

  copy_text(g_state.path, sizeof g_state.path, g_state.folder);
  if (!append_text(g_state.path, sizeof g_state.path, "/backtrace.txt")) return;
  int fd = ::open(g_state.path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // Without backtrace.txt the attached files are still copied below.
  if (fd >= 0) {
    write_text(fd, "Crash report: ");
    write_text(fd, g_state.identifier);
    write_text(fd, "\nApplication: ");
    write_text(fd, g_state.application);
    write_text(fd, "\nVersion: ");
    write_text(fd, g_state.version);
    write_text(fd, "\nDatabase: ");
    write_text(fd, g_state.database);
    write_text(fd, "\nSignal: ");
    write_number(fd, (unsigned long long)sig, 10);
    write_text(fd, " (");
    write_text(fd, signal_name(sig));
    write_text(fd, ")\nAddress: 0x");
    write_number(fd, (unsigned long long)(uintptr_t)(info ? info->si_addr : nullptr), 16);
    write_text(fd, "\nProcess: ");
    write_number(fd, (unsigned long long)::getpid(), 10);
    write_text(fd, "\nTime: ");
    write_number(fd, (unsigned long long)now.tv_sec, 10);
    write_text(fd, "\n\nBacktrace:\n");
    int frames = ::backtrace(g_state.frames, kMaxFrames);
    ::backtrace_symbols_fd(g_state.frames, frames, fd);
    write_text(fd, "\nAttached files:\n");
    for (int i = 0; i < g_state.attached_count; ++i) {
      write_text(fd, g_state.attached[i]);
      write_text(fd, "\n");
    }
    ::fsync(fd);
    ::close(fd);
  }
  // The path is rebuilt from the folder for each file; one whose name does not fit is skipped and
  // the others go on.
  for (int i = 0; i < g_state.attached_count; ++i) {
    copy_text(g_state.path, sizeof g_state.path, g_state.folder);
    append_text(g_state.path, sizeof g_state.path, "/");
    if (!append_text(g_state.path, sizeof g_state.path, base_name(g_state.attached[i]))) continue;
    copy_file(g_state.attached[i], g_state.path);
  }
  write_text(STDERR_FILENO, "Crash report written to ");
  write_text(STDERR_FILENO, g_state.folder);
  write_text(STDERR_FILENO, "\n");
}

void crash_handler(int sig, siginfo_t* info, void* context) {
  if (g_state.handling) {
    // Another thread is writing the report; its re-raise ends the process.
    for (;;) ::pause();
  }
  g_state.handling = 1;
  // Must come before write_report: a file attached here is still copied, and the first one decides
  // the folder.
  if (g_state.callback) g_state.callback(CRASH_CALLBACK_REPORTING, info, context);
  write_report(sig, info);
  // SA_RESETHAND put the default action back: the process ends of this
  // signal once the handler returns (a faulting instruction faults again).
  ::raise(sig);
}

void install_handlers() {
  stack_t stack;
  stack.ss_sp = g_alt_stack;
  stack.ss_size = sizeof g_alt_stack;
  stack.ss_flags = 0;
  // Set once, so a second sender does not save g_alt_stack as the previous stack. sigaltstack
  // concerns the calling thread alone.
  if (!g_state.stack_set) g_state.stack_set = ::sigaltstack(&stack, &g_state.previous_stack) == 0;
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_sigaction = crash_handler;
  // SA_ONSTACK makes the handler use the alternate stack, without which an overflowed stack leaves
  // it no room to run.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (int i = 0; i < kSignalCount; ++i)
    ::sigaction(kSignals[i], &action, g_state.installed ? nullptr : &g_state.previous[i]);
  g_state.installed = true;
}

// Does nothing for parts that were not installed. The old stack is put back for the calling
// thread, so this belongs on the thread that installed ours.
void remove_handlers() {
  if (g_state.installed)
    for (int i = 0; i < kSignalCount; ++i) ::sigaction(kSignals[i], &g_state.previous[i], nullptr);
  g_state.installed = false;
  if (g_state.stack_set) ::sigaltstack(&g_state.previous_stack, nullptr);
  g_state.stack_set = false;
}

}  // namespace

MiniDmpSender::MiniDmpSender(const char* database, const char* application, const char* version,
                             const char* identifier, uint32_t flags) {
  copy_text(g_state.database, sizeof g_state.database, database);
  copy_text(g_state.application, sizeof g_state.application, application);
  copy_text(g_state.version, sizeof g_state.version, version);
  copy_text(g_state.identifier, sizeof g_state.identifier, identifier);
  g_state.flags = flags;
  g_state.callback = nullptr;
  g_state.attached_count = 0;
  const char* temp = std::getenv("TMPDIR");
  // Read now because getenv has no place in a signal handler. Only an absolute TMPDIR counts:
  // "tmp" or an unset one gives "/tmp".
  copy_text(g_state.temp_folder, sizeof g_state.temp_folder, temp && temp[0] == '/' ? temp : "/tmp");
  // The first backtrace may load the unwinder, which allocates: do it now,
  // not inside the handler.
  void* frame[1];
  ::backtrace(frame, 1);
  install_handlers();
  g_state.owner = this;
}

MiniDmpSender::~MiniDmpSender() {
  // A sender that was replaced leaves the newer one's handlers alone when it goes.
  if (g_state.owner != this) return;
  remove_handlers();
  g_state.owner = nullptr;
  g_state.callback = nullptr;
  g_state.attached_count = 0;
}

void MiniDmpSender::setCallback(MiniDmpSenderCallback callback) {
  if (g_state.owner == this) g_state.callback = callback;
}

bool MiniDmpSender::sendAdditionalFile(const char* path) {
  // A path of CRASH_MAX_PATH characters or more is refused instead of cut, as a cut path would
  // name another file.
  if (g_state.owner != this || !path || !path[0] || std::strlen(path) >= (size_t)CRASH_MAX_PATH) return false;
  for (int i = 0; i < g_state.attached_count; ++i)
    if (std::strcmp(g_state.attached[i], path) == 0) return true;
  if (g_state.attached_count >= CRASH_MAX_ATTACHMENTS) return false;
  copy_text(g_state.attached[g_state.attached_count], CRASH_MAX_PATH, path);
  // Raised after the path is stored, so the count covers filled entries only.
  g_state.attached_count = g_state.attached_count + 1;
  return true;
}

int MiniDmpSender::attachedFileCount() const { return g_state.owner == this ? (int)g_state.attached_count : 0; }

// The text lives in g_state, not in the sender; an index out of range or a replaced sender gives
// "".
const char* MiniDmpSender::attachedFile(int index) const {
  if (g_state.owner != this || index < 0 || index >= g_state.attached_count) return "";
  return g_state.attached[index];
}

}  // namespace vekt
