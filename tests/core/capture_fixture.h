#pragma once
// Shared by the file, path, codec and object tests: the log captured into a
// string, and a fresh folder under the test's own temp dir.

#include "support/logcapture.h"
#include "support/text.h"
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <string>

#include "vekt/core/log.h"
#include "vekt/core/stringid.h"

namespace core_test {

using LogCapture = vekt_test::LogCapture;

// Log captured, string ids open, and `dir` an empty folder of its own whose
// path has its links resolved (so it compares with normal forms).
class CoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(vekt::log_open());
    vekt::log_set_sink(LogCapture::sink, &log);
    vekt::stringid_open();
    std::string pattern = ::testing::TempDir() + "coretest-XXXXXX";
    ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
    char* real = realpath(pattern.c_str(), nullptr);
    ASSERT_NE(real, nullptr);
    dir = real;
    free(real);
    log.clear();
  }
  void TearDown() override {
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    vekt::stringid_close();
    vekt::log_set_sink(nullptr, nullptr);
    vekt::log_close();
  }
  std::string path(const std::string& leaf) const { return dir + "/" + leaf; }
  LogCapture log;
  std::string dir;
};

using vekt_test::str;
using vekt_test::view;

}  // namespace core_test
