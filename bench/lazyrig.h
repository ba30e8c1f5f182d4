#pragma once
// A bench's one rig, built at its first use: null when it could not be
// built, and `error()` says why (the rig's `error`). The bench's main
// deletes it.

#include <string>

namespace vekt_bench {

template <class R>
struct lazy_rig_t {
  R* rig = nullptr;
  bool built = false;
  R* get() {
    if (!rig) {
      rig = new R();
      built = rig->build();
    }
    return built ? rig : nullptr;
  }
  std::string error() const { return rig ? rig->error : std::string(); }
};

}  // namespace vekt_bench
