#pragma once
// The real-GL context of a test program, shared by its tests.

#include <gtest/gtest.h>

#include "graphics/realgl/glcontext.h"

namespace realgl {

// The one context of a test program and its host calls, made before the
// first test (a failure fails every test) and destroyed after the last:
// register with ::testing::AddGlobalTestEnvironment(new realgl::Environment).
class Environment : public ::testing::Environment {
 public:
  void SetUp() override;
  void TearDown() override;
};
Context* context();
Host& host();

}  // namespace realgl
