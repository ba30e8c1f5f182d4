// Identification runs the Canon setup in every test of this area, as it does
// in the program once the portable-device driver is installed.

#include <gtest/gtest.h>

#include "vekt/camera/mtp/canon/mtpcanon.h"

namespace {

class CanonInstalled : public ::testing::Environment {
 public:
  void SetUp() override { vekt::mtp_canon_install(); }
};

::testing::Environment* const kCanonInstalled = ::testing::AddGlobalTestEnvironment(new CanonInstalled);

}  // namespace
