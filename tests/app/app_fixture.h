#pragma once
// The application tests' shared pieces: a temporary home (HOME and the XDG
// folders point into it), one test application for the whole test process,
// and a fixture with the application initialised in a fresh home.

#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/src/application.h"
#include "support/wait.h"
#include "vekt/core/file.h"
#include "vekt/msg/hub.h"

namespace app_test {

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write_file(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Delivers the GUI thread's msg_t replies (image and font loads, scripts)
// until `done`, within the shared ceiling only a hang reaches.
template <typename Condition>
bool pump_replies_until(Condition done) {
  return vekt_test::wait_for(done, [] { vekt::msg_process(nullptr); });
}

inline size_t count_of(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

// A folder of its own under the temp folder, removed at the end; while it
// lives, HOME and the XDG folders point into it.
class TempHome {
 public:
  TempHome() {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/tethra-app-XXXXXX";
    char* made = ::mkdtemp(pattern.data());
    m_path = made ? made : "";
    std::filesystem::create_directories(m_path + "/run");
    ::chmod((m_path + "/run").c_str(), 0700);
    ::setenv("HOME", m_path.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (m_path + "/.local/share").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (m_path + "/.config").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (m_path + "/run").c_str(), 1);
    ::unsetenv("XDG_DOCUMENTS_DIR");
  }
  ~TempHome() {
    std::error_code ec;
    if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
  }
  const std::string& path() const { return m_path; }
  // The application's data folder inside this home.
  std::string dataFolder() const { return m_path + "/.local/share/Tethra 3"; }

 private:
  std::string m_path;
};

// The base application with nothing of the product's: what these tests run.
class TestApp : public vekt::Application {
 public:
  using vekt::Application::Application;
  bool startResult = true;
  bool start() override { return startResult; }
};

// One application object for the whole test process (Qt allows one).
TestApp& test_app();

class AppFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    app = &test_app();
    ASSERT_TRUE(app->initialise(0, nullptr));
  }
  void TearDown() override { app->shutdown(); }
  std::string logText() { return read_file(app->logFile().full.text); }

  TempHome home;
  TestApp* app = nullptr;
};

}  // namespace app_test
