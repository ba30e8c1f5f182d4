// What the error for a USB camera without permission tells the user to do:
// the udev rule where the program's install put it, else the one an
// administrator added, else the source tree's to install, and always how
// udev applies it to a camera already plugged in.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/wpd/usbhost.h"

namespace {

namespace fs = std::filesystem;

class UdevRuleAdvice : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "udevrule-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root = pattern;
    fs::create_directories(root / "prefix/bin");
    fs::create_directories(root / "etc-rules");
  }
  void TearDown() override { fs::remove_all(root); }

  static void put(const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "TAG+=\"uaccess\"\n";
  }

  fs::path root;
};

}  // namespace

TEST_F(UdevRuleAdvice, NamesTheRuleThatAppliesAndHowToApplyIt) {
  const std::string prefix = (root / "prefix").string();
  const std::string installed = prefix + "/lib/udev/rules.d/70-tethra-ptp.rules";
  const std::string local = (root / "etc-rules").string();
  const std::string apply = "unplug the camera and plug it in again, or run: sudo udevadm control --reload-rules && "
                            "sudo udevadm trigger";
  struct Case {
    const char* what;
    bool installed_rule;       // the install put the rule below its prefix
    bool udev_reads_prefix;    // that prefix is one udev reads
    bool local_rule;           // an administrator added it to the local rules
    const char* folder_suffix; // how the program's folder is written
    std::vector<std::string> said;
    std::vector<std::string> not_said;
  } cases[] = {
      {"installed where udev reads it", true, true, false, "/bin", {"the udev rule " + installed + " installed", apply},
       {"copy", "install the udev rule"}},
      {"the program's folder with a slash", true, true, false, "/bin/", {"the udev rule " + installed + " installed", apply},
       {"copy"}},
      {"installed where udev does not read it", true, false, false, "/bin",
       {"udev does not read the rule installed with the program at " + installed, "copy it into " + local + "/", apply},
       {}},
      {"the installed rule before the local one", true, true, true, "/bin", {installed, apply}, {local + "/70"}},
      {"a build tree's program, the rule added by hand", false, false, true, "/bin",
       {"the udev rule " + local + "/70-tethra-ptp.rules ", apply}, {installed, "install the udev rule"}},
      {"a build tree's program", false, false, false, "/bin",
       {"install the udev rule /", "/platform/wpd/udev/70-tethra-ptp.rules into " + local + "/", apply},
       {installed}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(prefix + "/lib");
    fs::remove(local + "/70-tethra-ptp.rules");
    if (c.installed_rule) put(installed);
    if (c.local_rule) put(local + "/70-tethra-ptp.rules");
    wpd::udev_places_t places;
    places.program_folder = prefix + c.folder_suffix;
    places.local_rules = local;
    places.read_prefixes = c.udev_reads_prefix ? std::vector<std::string>{"/usr", prefix} : std::vector<std::string>{"/usr"};
    const std::string advice = wpd::usb_udev_rule_advice(places);
    for (const std::string& text : c.said) EXPECT_NE(advice.find(text), std::string::npos) << text << "\n in: " << advice;
    for (const std::string& text : c.not_said)
      EXPECT_EQ(advice.find(text), std::string::npos) << text << "\n in: " << advice;
    EXPECT_NE(advice.find("access to still-image cameras"), std::string::npos) << advice;
  }
}

TEST_F(UdevRuleAdvice, AProgramWhoseFolderIsUnknownNamesNoInstall) {
  wpd::udev_places_t places;
  places.local_rules = (root / "etc-rules").string();
  const std::string advice = wpd::usb_udev_rule_advice(places);
  EXPECT_EQ(advice.find("installed with the program"), std::string::npos) << advice;
  EXPECT_NE(advice.find("into " + places.local_rules + "/"), std::string::npos) << advice;
}
