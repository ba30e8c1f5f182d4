/*
 * Checks how opening and editing a path turn into a program and its arguments, and how such a
 * command is run. The first test compares built commands without running them, the second has a
 * recorder catch them, and the third starts real programs. VISUAL and EDITOR belong to the whole
 * process, so each test that depends on them sets them first and clears them at its end.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/shell/shell.h"
#include "platform/shell/shell_fake.h"
#include "support/wait.h"

using namespace vekt;

namespace {

// A null pointer means the variable is unset, which differs from a blank value.
struct EditorEnvironment {
  const char* visual;
  const char* editor;
};

void set_or_clear(const char* name, const char* value) {
  if (value)
    ::setenv(name, value, 1);
  else
    ::unsetenv(name);
}

}  // namespace

TEST(Shell, EveryCommandIsAnArgumentListWithThePathWhole) {
  // Spaces, quotes, a semicolon and a tilde would all mean something to a shell; the path must
  // arrive as one unchanged argument.
  const char* path = "/home/user/My Photos/IMG \"1\"; rm -rf ~.jpg";
  struct Case {
    const char* name;
    EditorEnvironment env;
    shellcommand_t expected;
  } cases[] = {
      {"open", {nullptr, nullptr}, {"xdg-open", {path}}},
      {"edit with VISUAL and its option", {"emacs -nw", "vi"}, {"emacs", {"-nw", path}}},
      {"edit with EDITOR", {nullptr, "  nano  "}, {"nano", {path}}},
      {"edit with a blank VISUAL", {" ", "vi"}, {"vi", {path}}},
      {"edit with no editor", {nullptr, nullptr}, {"xdg-open", {path}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_or_clear("VISUAL", c.env.visual);
    set_or_clear("EDITOR", c.env.editor);
    // VISUAL wins over EDITOR, and a blank one counts as missing. The value is split at spaces, so
    // "emacs -nw" gives the program emacs and puts -nw before the path.
    shellcommand_t got = std::string(c.name) == "open" ? shell_command_open(path) : shell_command_edit(path);
    EXPECT_EQ(got.program, c.expected.program);
    EXPECT_EQ(got.arguments, c.expected.arguments);
  }
  // A program named by the caller is not split, unlike the variables, so the space in its folder
  // survives.
  shellcommand_t with = shell_command_open_with(path, "/opt/My Editor/bin/edit");
  EXPECT_EQ(with.program, "/opt/My Editor/bin/edit");
  EXPECT_EQ(with.arguments, std::vector<std::string>{path});
  ::unsetenv("VISUAL");
  ::unsetenv("EDITOR");
}

TEST(Shell, RecorderTakesTheCommandsInsteadOfStartingThem) {
  ::unsetenv("VISUAL");
  ::setenv("EDITOR", "gedit", 1);
  {
    // Lives only inside this block, so the recording ends with it.
    ShellRecorder recorder;
    shell_open("/tmp/a folder");
    shell_edit("/tmp/photo 1.jpg");
    shell_open_with("/tmp/photo 1.jpg", "gimp");
    std::vector<shellcommand_t> got = recorder.commands();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].program, "xdg-open");
    EXPECT_EQ(got[0].arguments, std::vector<std::string>{"/tmp/a folder"});
    EXPECT_EQ(got[1].program, "gedit");
    EXPECT_EQ(got[1].arguments, std::vector<std::string>{"/tmp/photo 1.jpg"});
    EXPECT_EQ(got[2].program, "gimp");
    EXPECT_EQ(got[2].arguments, std::vector<std::string>{"/tmp/photo 1.jpg"});
  }
  ::unsetenv("EDITOR");
}

TEST(Shell, RealRunnerStartsTheProgramDetached) {
  // The process id keeps test runs side by side from sharing a marker.
  std::string marker = std::string(::testing::TempDir()) + "shell-started-" + std::to_string(::getpid());
  std::remove(marker.c_str());
  // "touch" with the marker as its one argument: started, and not our child.
  shell_open_with(marker.c_str(), "touch");
  // The program runs detached, so its effect can only be polled for, here every 10 ms.
  EXPECT_TRUE(vekt_test::wait_for([&] { return ::access(marker.c_str(), F_OK) == 0; }, [] {},
                                  std::chrono::milliseconds(10)));
  std::remove(marker.c_str());
  // A program that does not exist is only logged.
  shell_open_with(marker.c_str(), "/nonexistent/program");
  EXPECT_NE(::access(marker.c_str(), F_OK), 0);
}
