#pragma once
// A recording screen wake for tests: while it lives, Logic asks it instead
// of the desktop. `active` is what it answers; it counts what was asked.

#include "tethra/logic/screenwake.h"

namespace vekt {
namespace tethra {

class ScreenWakeRecorder : public ScreenWake {
 public:
  ScreenWakeRecorder() { screenwake_set(this); }
  ~ScreenWakeRecorder() override { screenwake_set(nullptr); }
  ScreenWakeRecorder(const ScreenWakeRecorder&) = delete;
  ScreenWakeRecorder& operator=(const ScreenWakeRecorder&) = delete;

  void askActive(std::function<void(bool active)> answer) override {
    ++queries;
    answer(active);
  }
  void simulateUserActivity() override {
    ++wakes;
    active = false;
  }

  bool active = false;
  int queries = 0;
  int wakes = 0;
};

}  // namespace tethra
}  // namespace vekt
