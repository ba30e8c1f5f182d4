#pragma once
// Waiting for what must happen. The ceiling is real time that only a hang
// reaches: a sanitizer build on two busy cores may take many times longer
// than a quiet machine, and a test must still pass there.

#include <chrono>
#include <thread>

namespace vekt_test {

constexpr std::chrono::milliseconds kWaitCeiling{120000};

// Runs `step`, then looks at `done`, pausing `pause` of real time between
// looks, until `done` holds; false when `ceiling` of real time passed first.
// Real time, whether or not the test drives the project's clock.
template <typename Done, typename Step>
bool wait_for(Done&& done, Step&& step, std::chrono::microseconds pause = std::chrono::milliseconds(1),
              std::chrono::milliseconds ceiling = kWaitCeiling) {
  auto until = std::chrono::steady_clock::now() + ceiling;
  for (;;) {
    step();
    if (done()) return true;
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(pause);
  }
}

template <typename Done>
bool wait_for(Done&& done) {
  return wait_for(done, [] {});
}

}  // namespace vekt_test
