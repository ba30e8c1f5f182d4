#pragma once
// Plain dialogs for the logic's windows: while it lives, the logic and the
// actions make these and show them on the same signals as the user
// interface's own; the script parameters are whatever the test sets.

#include <QDialog>

#include "tethra/logic/actions.h"
#include "tethra/logic/logic.h"
#include "tethra/logic/logicwindows.h"

namespace logic_test {

class PlainWindows : public vekt::tethra::LogicWindows {
 public:
  PlainWindows() { vekt::tethra::logic_windows_set(this); }
  ~PlainWindows() override { vekt::tethra::logic_windows_set(nullptr); }
  PlainWindows(const PlainWindows&) = delete;
  PlainWindows& operator=(const PlainWindows&) = delete;

  QDialog* makeCameraLostWarning(vekt::tethra::Logic* logic) override {
    QDialog* warning = new QDialog(nullptr);
    QObject::connect(logic, &vekt::tethra::Logic::cameraLostWarning, warning, &QDialog::show);
    return warning;
  }
  QDialog* makeDeleteAllConfirmation(vekt::tethra::Actions* actions) override {
    QDialog* confirmation = new QDialog(nullptr);
    QObject::connect(actions, &vekt::tethra::Actions::deleteAllAsked, confirmation, &QDialog::show);
    return confirmation;
  }
  void connectViewPhoto(vekt::tethra::Actions*) override {}
  QList<vekt::tethra::scriptparameter_t> scriptParameters() const override { return parameters; }

  QList<vekt::tethra::scriptparameter_t> parameters;
};

}  // namespace logic_test
