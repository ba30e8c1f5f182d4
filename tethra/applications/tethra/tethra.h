#pragma once
// The product's application class. initialise reads the command line, runs
// the application shell's initialisation and starts the product's services
// (the weft layer and this run's camera drivers); start builds the
// long-lived objects in a fixed order and shows the main window; shutdown
// releases them in the reverse order before the shell's own shutdown, and
// runs again from the destructors, then finding everything released. The
// windows reach these objects through ProgramObjects, the rest of the
// program through instance().

#include <cstdint>

#include "common/src/application.h"
#include "tethra/ui/programobjects.h"

namespace vekt {
namespace tethra {

// What start makes, in its order.
enum tethra_start_step_t : int32_t {
  TETHRA_START_Actions = 0,
  TETHRA_START_Logic = 1,
  TETHRA_START_CameraModel = 2,
  TETHRA_START_NodeModel = 3,
  TETHRA_START_PhotoModel = 4,
  TETHRA_START_MainWindow = 5,
  TETHRA_START_COUNT = 6,
};

// Test seam: every later start makes nothing at this step, as when memory
// runs out there; -1 ends it.
void tethra_fail_start_step(int32_t step);

class Tethra : public Application, public ProgramObjects {
  Q_OBJECT

 public:
  Tethra(int& argc, char** argv);
  ~Tethra() override;

  // The running product, or null when the application object is none.
  static Tethra* instance();
  // Help, the version and command-line errors, answered before the
  // application object exists (Arguments::answerBeforeStart).
  static bool answerBeforeStart(int argc, char** argv, int* exit_code);

  bool initialise(int argc, char** argv) override;
  void shutdown() override;
  bool start() override;

  Actions* actions() const override { return m_actions; }
  Arguments* arguments() const override { return m_arguments; }
  Logic* logic() const override { return m_logic; }
  CameraWeftModel* cameraModel() const override { return m_cameraModel; }
  NodeWeftModel* nodeModel() const override { return m_nodeModel; }
  PhotoWeftModel* photoModel() const override { return m_photoModel; }
  MainWindow* mainWindow() const override { return m_mainWindow; }

 private:
  Actions* m_actions = nullptr;
  Arguments* m_arguments = nullptr;
  Logic* m_logic = nullptr;
  CameraWeftModel* m_cameraModel = nullptr;
  NodeWeftModel* m_nodeModel = nullptr;
  PhotoWeftModel* m_photoModel = nullptr;
  MainWindow* m_mainWindow = nullptr;
};

}  // namespace tethra
}  // namespace vekt
