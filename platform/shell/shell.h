#pragma once
// Hands paths to the desktop: open with the user's default program, edit, or
// open with a chosen program. Every command is started as an argument list,
// never through a shell, so a path with spaces or quotes stays one argument
// and cannot become part of a command.

#include <string>
#include <vector>

namespace vekt {

struct shellcommand_t {
  std::string program;                 // looked up on PATH when it has no '/'
  std::vector<std::string> arguments;  // after the program name
};

// What each call runs. Open: "xdg-open" with the path. Edit: $VISUAL, else
// $EDITOR (split at white space, so "emacs -nw" keeps its option), else what
// open runs. Open with: the program with the file as its one argument.
shellcommand_t shell_command_open(const char* path);
shellcommand_t shell_command_edit(const char* path);
shellcommand_t shell_command_open_with(const char* file, const char* program);

// Start the command detached from this process and return at once. A
// program that cannot be started is logged (Warning, App); nothing else is
// reported, as the desktop shows its own errors.
void shell_open(const char* path);
void shell_edit(const char* path);
void shell_open_with(const char* file, const char* program);

// Test seam: the runner that starts commands; null restores the real one.
// The runner returns whether the program started.
using shell_runner_fn = bool (*)(const shellcommand_t& command, void* user);
void shell_set_runner(shell_runner_fn fn, void* user);

}  // namespace vekt
