#pragma once
// Ending a test's message thread. A stop that times out leaves the thread
// running (detached) inside a processor, and it still uses the thread
// object, the queues, the log and whatever its processors reach: a fixture
// frees none of that while it runs.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "support/wait.h"
#include "vekt/msg/messagethread.h"

namespace vekt_test {

// Stops `thread` and deletes it once it has ended (null then). A thread
// slow to end on a loaded machine is waited for up to the ceiling; one that
// never ends is a hang, and the test program ends there rather than free
// what the thread still uses.
inline void end_message_thread(vekt::MessageThread*& thread) {
  if (!thread) return;
  thread->stop(nullptr, nullptr);
  if (thread->isStarted() && !wait_for([&] { return thread->hasEnded(); })) {
    std::fprintf(stderr, "%s: the message thread did not end after its stop\n",
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::fflush(stderr);
    std::_Exit(EXIT_FAILURE);
  }
  delete thread;
  thread = nullptr;
}

}  // namespace vekt_test
