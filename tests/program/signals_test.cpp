// The built program in a process of its own, ended by the signals a logout,
// a service stop, Ctrl+C or a closed terminal send: it closes as when its
// window is closed (options, presets, camera database and window layout
// saved, exit code 0), and a second signal once the first has come ends it
// at once.

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <string>

#include "app/app_fixture.h"
#include "app/childprocess.h"

namespace {

namespace fs = std::filesystem;

// A fresh home for one run of the program, removed afterwards.
class ProgramHome {
 public:
  ProgramHome() {
    std::string pattern = fs::temp_directory_path().string() + "/tethra-signals-XXXXXX";
    const char* made = ::mkdtemp(pattern.data());
    m_path = made ? made : "";
    fs::create_directories(m_path + "/run");
    fs::permissions(m_path + "/run", fs::perms::owner_all);
    fs::create_directories(dataFolder());
  }
  ~ProgramHome() {
    std::error_code ec;
    if (!m_path.empty()) fs::remove_all(m_path, ec);
  }
  const std::string& path() const { return m_path; }
  std::string dataFolder() const { return m_path + "/.local/share/Tethra 3"; }
  std::string settings() const { return m_path + "/.config/Zentrik/Tethra3.conf"; }
  // The program's environment: this home, its own runtime folder, offscreen,
  // one simulated Canon camera.
  std::map<std::string, std::string> environment() const {
    return {{"HOME", m_path},
            {"XDG_RUNTIME_DIR", m_path + "/run"},
            {"XDG_DATA_HOME", ""},
            {"XDG_CONFIG_HOME", ""},
            {"QT_QPA_PLATFORM", "offscreen"},
            {"TETHRA_SIMULATED_EOS", "1"},
            {"TETHRA_SIMULATED_PTP", "0"}};
  }

 private:
  std::string m_path;
};

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The program up with its camera found: its log says so on standard output.
bool started(app_test::Child& program) {
  return program.waitForOutput("1 camera detected") && program.waitForOutput("Application logic started");
}

TEST(ProgramSignals, EachEndingSignalClosesAsTheWindowDoes) {
  const struct {
    int signo;
    const char* name;
  } cases[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramHome home;
    // A preset and a camera of an earlier session, which the close writes again.
    app_test::write_file(home.dataFolder() + "/tethra3_presets.json",
                         "{\"camerapresets\": [{\"name\": \"Studio\", \"iso\": \"100\"}]}");
    app_test::write_file(home.dataFolder() + "/tethra3_db.json",
                         "{\"cameras\": [{\"serial_number\": \"SN-EARLIER\", \"name\": \"Left\", \"make\": \"Canon Inc.\", "
                         "\"model\": \"Canon EOS R5\"}], \"nodes\": []}");
    app_test::Child program(TETHRA_PROGRAM_PATH, {}, home.environment());
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(started(program)) << program.output();
    ASSERT_EQ(::kill(program.pid(), c.signo), 0);
    const app_test::ChildResult result = program.finish();
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.signal, 0) << "ended by the signal itself";
    EXPECT_EQ(result.exit_code, 0);
    const std::string log = app_test::read_file(home.dataFolder() + "/tethra3_log.txt");
    EXPECT_TRUE(contains(log, std::string(c.name) + " received")) << log;
    for (const char* saved : {"Camera presets saved to: ", "Camera database saved to: ", "Options saved to: "})
      EXPECT_TRUE(contains(log, saved)) << saved;
    EXPECT_TRUE(contains(app_test::read_file(home.dataFolder() + "/tethra3_presets.json"), "\"Studio\""));
    EXPECT_TRUE(contains(app_test::read_file(home.dataFolder() + "/tethra3_db.json"), "\"SN-EARLIER\""));
    EXPECT_TRUE(fs::exists(home.dataFolder() + "/tethra3_options.json"));
    const std::string settings = app_test::read_file(home.settings());
    EXPECT_TRUE(contains(settings, "geometry=") && contains(settings, "windowState=")) << settings;
  }
}

// Two signals held up while the program is stopped reach it one after the
// other once it goes on: the first begins the close, the second ends the
// process there and then, by its own default action.
TEST(ProgramSignals, ASecondSignalEndsTheProcessAtOnce) {
  ProgramHome home;
  app_test::Child program(TETHRA_PROGRAM_PATH, {}, home.environment());
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(started(program)) << program.output();
  ASSERT_EQ(::kill(program.pid(), SIGSTOP), 0);
  ASSERT_EQ(::kill(program.pid(), SIGINT), 0);
  ASSERT_EQ(::kill(program.pid(), SIGTERM), 0);
  ASSERT_EQ(::kill(program.pid(), SIGCONT), 0);
  const app_test::ChildResult result = program.finish();
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_code, -1) << "no normal exit";
  EXPECT_TRUE(result.signal == SIGINT || result.signal == SIGTERM) << "ended by signal " << result.signal;
  EXPECT_FALSE(contains(app_test::read_file(home.dataFolder() + "/tethra3_log.txt"), "Options saved to: "));
}

}  // namespace
