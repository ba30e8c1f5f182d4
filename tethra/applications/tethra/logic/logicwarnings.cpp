/*
 * Queues warnings by kind and shows them outside the tick, since a message box in the middle of an
 * update would run events there. Each kind has a pending and an open flag, so repeats of one kind
 * merge into a single box. The camera-lost warning goes out as a signal for its own dialog, the
 * others as a plain message box.
 */
#include "tethra/logic/logic.h"

#include <QApplication>
#include <QDialog>

#include "common/src/prompter.h"
#include "tethra/logic/options.h"

namespace vekt {
namespace tethra {

namespace {

// Indexed directly by the warning kind, so the texts must stand in the order of the enum's values.
const char* const kValidationTexts[] = {
    QT_TRANSLATE_NOOP("vekt::tethra::Logic", "The photo did not pass filename validation and has not been downloaded."),
    QT_TRANSLATE_NOOP("vekt::tethra::Logic", "The photo did not pass filename validation and has not been renamed."),
};

}  // namespace

QString logic_warning_title(const options_t* options) {
  QString product = options ? QString::fromUtf8(options->productName.text) : QString();
  return QCoreApplication::translate("vekt::tethra::Logic", "%1 Warning").arg(product);
}

void Logic::setBeep(beep_fn beep, void* user) {
  m_beep = beep;
  m_beepUser = user;
}

void Logic::beep() {
  if (m_beep)
    m_beep(m_beepUser);
  else
    QApplication::beep();
}

void Logic::queueWarning(logic_warning_t kind) {
  if (kind == LOGIC_WARNING_CameraLost && m_warningDialog && m_warningDialog->isVisible()) return;
  if (!m_warningOpen[kind]) m_warningPending[kind] = true;
}

void Logic::showQueuedWarnings() {
  if (m_updating) return;
  for (int32_t kind = 0; kind < LOGIC_WARNING_COUNT; ++kind) {
    // A nested call can come from inside an open box; the open flag keeps the same kind from
    // stacking a second one.
    if (!m_warningPending[kind] || m_warningOpen[kind]) continue;
    m_warningPending[kind] = false;
    if (kind == LOGIC_WARNING_CameraLost) {
      // Without a dialog the warning is dropped, as its pending flag is already cleared.
      if (m_warningDialog && !m_warningDialog->isVisible()) emit cameraLostWarning();
      continue;
    }
    showValidationWarning((logic_warning_t)kind);
  }
}

void Logic::showValidationWarning(logic_warning_t kind) {
  // The box runs its own event loop; ticks go on inside it and may queue
  // warnings of other kinds, or this kind again once it is closed.
  m_warningOpen[kind] = true;
  prompt_message(nullptr, QMessageBox::Critical, logic_warning_title(options()),
                 QCoreApplication::translate("vekt::tethra::Logic", kValidationTexts[kind]), QMessageBox::Ok,
                 QMessageBox::Ok);
  m_warningOpen[kind] = false;
}

}  // namespace tethra
}  // namespace vekt
