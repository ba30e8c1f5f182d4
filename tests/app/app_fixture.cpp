/*
 * Creates the one test application on first use and has a googletest environment delete it after
 * the last test, before static destruction begins.
 */
#include "app_fixture.h"

#include <cstdlib>
#include <memory>

#include "tethra/logic/appoptions.h"

namespace app_test {

namespace {

TestApp* g_app = nullptr;
// Qt keeps referring to argc and argv, so they must outlive the application.
int g_argc = 1;
char g_name[] = "app_tests";
char* g_argv[] = {g_name, nullptr};

class AppEnvironment : public ::testing::Environment {
 public:
  void TearDown() override {
    delete g_app;
    g_app = nullptr;
  }
};

const bool g_registered = (::testing::AddGlobalTestEnvironment(new AppEnvironment), true);

}  // namespace

TestApp& test_app() {
  if (!g_app) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    g_app = new TestApp(g_argc, g_argv, std::make_unique<vekt::tethra::ProductOptions>());
  }
  return *g_app;
}

}  // namespace app_test
