#pragma once
// The whole program in this test process: one product application object
// for the process (Qt allows one), started and shut down again by each
// test in a fresh home, with simulated cameras when a test asks for them.
// Error dialogs are counted and closed; other boxes go through a scripted
// prompter, or, once a test puts the Qt one back, are closed as they open.

// First: the simulator's header names a field "slots", which Qt defines as a keyword.
#include "platform/edsdk/edsdk_sim.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QSettings>
#include <QTimer>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/app_fixture.h"
#include "common/src/prompter_fake.h"
#include "tethra/logic/options.h"
#include "tethra/tethra.h"
#include "vekt/weft/weft.h"

namespace program_test {

// The program's application object, made once with the arguments it is
// first given; each run passes its own arguments to initialise.
vekt::tethra::Tethra& program();

// Weft cameras of a status, and photos saved on this node's disk with their checksum.
inline int cameras_with(vekt::weftcamera_status_t status) {
  int n = 0;
  for (int64_t i = 0; i < vekt::weft_camera_count(); ++i) n += vekt::weft_camera_at(i)->status == status;
  return n;
}
inline std::vector<const vekt::weftphoto_t*> saved_photos() {
  std::vector<const vekt::weftphoto_t*> out;
  for (int64_t i = 0; i < vekt::weft_photo_count(); ++i) {
    const vekt::weftphoto_t* p = vekt::weft_photo_at(i);
    if (p->location == vekt::WEFT_PHOTO_LocalDisk && p->local_sha1.length == 40) out.push_back(p);
  }
  return out;
}

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Initialises the program with `args` (the program name first), runs it
  // and calls `body` once it has started, inside its event loop; the program
  // quits when `body` returns. The result of run, or the failure exit code
  // when initialise failed.
  int runProgram(const std::vector<std::string>& args, const std::function<void()>& body);
  // Lets the event loop and the program's tick run until `done`; false at
  // the wait ceiling.
  bool waitUntil(const std::function<bool()>& done);
  std::string logText() const { return app_test::read_file(home.dataFolder() + "/tethra3_log.txt"); }
  std::string optionsText() const { return app_test::read_file(home.dataFolder() + "/tethra3_options.json"); }
  std::string settingsPath() const { return home.path() + "/.config/Zentrik/Tethra3.conf"; }
  // Options for the run, applied once the program has read its file.
  std::function<void(vekt::tethra::options_t&)> configure;

  app_test::TempHome home;
  vekt::tethra::Tethra* app = nullptr;
  vekt::ScriptedPrompter prompter;
  int errorDialogs = 0;
  std::vector<std::string> messageBoxes;  // texts of the message boxes closed
  // Called with each modal box, error dialog or text prompt just before it is closed.
  std::function<void(QWidget*)> beforeClose;
  std::string photoFolder;

 private:
  QTimer m_closer;
};

}  // namespace program_test
