#pragma once
// The application object of a benchmark that runs the application's logic
// or its windows: in a fresh home of its own (removed at the end), on the
// offscreen platform unless another is asked for, initialised as the
// program initialises it, and started with nothing.

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "common/src/application.h"
#include "tethra/logic/appoptions.h"

namespace vekt_bench {

class BenchApp : public vekt::Application {
 public:
  using vekt::Application::Application;
  bool start() override { return true; }
};

struct AppHome {
  std::string home;
  BenchApp* app = nullptr;

  // The home named after the bench (`stem`), then the application; false
  // when either cannot be had. The arguments must outlive the application.
  bool open(const char* stem, int& argc, char** argv) {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(stem) + "_XXXXXX")).string();
    if (!mkdtemp(pattern.data())) return false;
    home = pattern;
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    std::error_code ec;
    std::filesystem::create_directories(home + "/run", ec);
    std::filesystem::permissions(home + "/run", std::filesystem::perms::owner_all, ec);
    ::setenv("XDG_RUNTIME_DIR", (home + "/run").c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    app = new BenchApp(argc, argv, std::make_unique<vekt::tethra::ProductOptions>());
    return app->initialise(argc, argv);
  }

  // After everything that uses the application.
  void close() {
    if (app) app->shutdown();
    delete app;
    app = nullptr;
    std::error_code ec;
    if (!home.empty()) std::filesystem::remove_all(home, ec);
    home.clear();
  }
};

}  // namespace vekt_bench
