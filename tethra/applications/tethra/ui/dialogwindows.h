#pragma once
// The logic's windows from this interface: the camera-lost warning, the
// delete-all confirmation, and the main window's central widget and script
// parameter panel.

#include "tethra/logic/logicwindows.h"

namespace vekt {
namespace tethra {

class DialogWindows : public LogicWindows {
 public:
  QDialog* makeCameraLostWarning(Logic* logic) override;
  QDialog* makeDeleteAllConfirmation(Actions* actions) override;
  void connectViewPhoto(Actions* actions) override;
  QList<scriptparameter_t> scriptParameters() const override;
};

}  // namespace tethra
}  // namespace vekt
