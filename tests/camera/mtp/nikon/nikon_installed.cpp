// Identification runs the Nikon setup in every test of this area, as it does
// in the program once the portable-device driver is installed.

#include <gtest/gtest.h>

#include "vekt/camera/mtp/nikon/mtpnikon.h"

namespace {

class NikonInstalled : public ::testing::Environment {
 public:
  void SetUp() override { vekt::mtp_nikon_install(); }
};

::testing::Environment* const kNikonInstalled = ::testing::AddGlobalTestEnvironment(new NikonInstalled);

}  // namespace
