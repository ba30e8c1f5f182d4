#pragma once
// The product's options record as the application object holds it: the
// shell owns it and runs its life through ApplicationOptions, and the rest
// of the program reads and writes the running application's record through
// app_options.

#include "common/src/application.h"
#include "tethra/logic/options.h"

namespace vekt {
namespace tethra {

class ProductOptions final : public ApplicationOptions {
 public:
  ProductOptions();

  bool live() const override;
  void init() override;
  void setDefaults(strview_t dataFolder) override;
  bool load(const filename_t& file) override;
  bool save(const filename_t& file) override;
  void release() override;
  changecounter_t changes() const override;
  string_t* lastVersion() override;
  void setFeedbackCounter(int32_t count) override;

  options_t record;  // released by the application's shutdown
};

// The running application's options; null when there is no application.
options_t* app_options();

}  // namespace tethra
}  // namespace vekt
