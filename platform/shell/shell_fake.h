#pragma once
// A recording shell for tests: while it lives, shell_open, shell_edit and
// shell_open_with record their commands here instead of starting anything.

#include <mutex>
#include <vector>

#include "platform/shell/shell.h"

namespace vekt {

class ShellRecorder {
 public:
  ShellRecorder() { shell_set_runner(record, this); }
  ~ShellRecorder() { shell_set_runner(nullptr, nullptr); }
  ShellRecorder(const ShellRecorder&) = delete;
  ShellRecorder& operator=(const ShellRecorder&) = delete;

  std::vector<shellcommand_t> commands() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_commands;
  }

 private:
  static bool record(const shellcommand_t& command, void* user) {
    auto* self = static_cast<ShellRecorder*>(user);
    std::lock_guard<std::mutex> guard(self->m_lock);
    self->m_commands.push_back(command);
    return true;
  }

  std::mutex m_lock;
  std::vector<shellcommand_t> m_commands;
};

}  // namespace vekt
