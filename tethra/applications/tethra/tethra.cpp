#include "tethra/tethra.h"

#include <memory>
#include <new>

#include "tethra/display/cameradisplay.h"
#include "tethra/display/display.h"
#include "tethra/logic/actions.h"
#include "tethra/logic/appoptions.h"
#include "tethra/logic/arguments.h"
#include "tethra/logic/barcode.h"
#include "tethra/logic/camerapresets.h"
#include "tethra/logic/cameradrivers.h"
#include "tethra/logic/logic.h"
#include "tethra/models/cameraweftmodel.h"
#include "tethra/ui/dialogwindows.h"
#include "tethra/ui/dialogs/errordialog.h"
#include "tethra/ui/mainwindow.h"
#include "tethra/models/nodeweftmodel.h"
#include "tethra/models/photoweftmodel.h"
#include "common/src/applog.h"
#include "vekt/core/log.h"
#include "vekt/weft/weft.h"
#include "vekt/weft/weftnetwork.h"

namespace vekt {
namespace tethra {

namespace {

int32_t g_failingStep = -1;

// The logic's windows while a program runs; they hold no state of their own.
DialogWindows g_windows;

// The object of a start step, or null when it cannot be made.
template <typename Object, typename Parent>
Object* make(tethra_start_step_t step, Parent* parent, const char* failure) {
  Object* made = step == g_failingStep ? nullptr : new (std::nothrow) Object(parent);
  if (!made) log_text(LOG_LEVEL_ERROR, LOG_CAT_APP, failure);
  return made;
}

template <typename Object>
void release(Object** object) {
  delete *object;
  *object = nullptr;
}

}  // namespace

void tethra_fail_start_step(int32_t step) { g_failingStep = step; }

Tethra::Tethra(int& argc, char** argv) : Application(argc, argv, std::make_unique<ProductOptions>()) {
  setErrorDialog(&ErrorDialog::showModal);
  logic_windows_set(&g_windows);
}

Tethra::~Tethra() {
  Tethra::shutdown();
  if (logic_windows() == &g_windows) logic_windows_set(nullptr);
}

Tethra* Tethra::instance() { return qobject_cast<Tethra*>(QCoreApplication::instance()); }

bool Tethra::answerBeforeStart(int argc, char** argv, int* exit_code) {
  return Arguments::answerBeforeStart(argc, argv, exit_code);
}

bool Tethra::initialise(int argc, char** argv) {
  release(&m_arguments);
  m_arguments = new (std::nothrow) Arguments(this);
  if (!m_arguments) {
    log_text(LOG_LEVEL_ERROR, LOG_CAT_APP, "Failed to create arguments");
    showErrorDialog();
    return false;
  }
  if (!m_arguments->parse(argc, argv)) {
    // Help asked for is no failure of the program.
    setFailureExitCode(m_arguments->helpShown() ? 0 : 1);
    return false;
  }
  if (!Application::initialise(argc, argv)) return false;
  // Once, at start, with the log open: every node connection costs files.
  network_raise_descriptor_limit();
  weft_init();
  camerapreset_init();
  barcode_init();
  // Before any thread starts. "-d" switches the drivers off for this run
  // only: the options keep the user's choice and are saved with it.
  logic_select_camera_drivers(*app_options(), m_arguments->disableCameras());
  return true;
}

namespace {

// The displays offer liveview frames and shown images to the barcode scanner.
void install_display_scanners() {
  display_set_scanners([](const pixelbuffer_t* frame, strview_t camera) { barcode_scan_liveview(frame, camera); },
                       [](const pixelbuffer_t* image) { barcode_scan_display(image); }, barcode_auto_scan_allowed);
}

}  // namespace

bool Tethra::start() {
  install_display_scanners();
  if (!(m_actions = make<Actions>(TETHRA_START_Actions, this, "Failed to create application actions"))) return false;
  if (!(m_logic = make<Logic>(TETHRA_START_Logic, this, "Failed to create application logic"))) return false;
  // A logic that cannot start has said so.
  if (!m_logic->start()) return false;
  if (!(m_cameraModel = make<CameraWeftModel>(TETHRA_START_CameraModel, (QObject*)nullptr,
                                              "Failed to create camera weft model")))
    return false;
  if (!(m_nodeModel = make<NodeWeftModel>(TETHRA_START_NodeModel, (QObject*)nullptr, "Failed to create node weft model")))
    return false;
  if (!(m_photoModel = make<PhotoWeftModel>(TETHRA_START_PhotoModel, (QObject*)nullptr,
                                            "Failed to create photo weft model")))
    return false;
  if (!(m_mainWindow = make<MainWindow>(TETHRA_START_MainWindow, (QWidget*)nullptr,
                                        "Failed to create application window")))
    return false;
  m_mainWindow->show();
  return true;
}

void Tethra::shutdown() {
  // From here on log lines go to the log file only.
  if (Log* l = log()) l->releaseQueue();
  // The views (the display tab, display windows, the overview's tiles) give
  // their images back together, in one wait instead of one each.
  if (m_mainWindow) Display::handBackAll();
  release(&m_mainWindow);
  release(&m_photoModel);
  release(&m_nodeModel);
  release(&m_cameraModel);
  release(&m_logic);
  release(&m_actions);
  barcode_release();
  camerapreset_release();
  weft_shutdown();
  release(&m_arguments);
  Application::shutdown();
}

}  // namespace tethra
}  // namespace vekt
