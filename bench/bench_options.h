#pragma once
// A benchmark program's own options, taken out of the command line before
// the benchmark library reads it (it refuses the options it does not know).

#include <cstdlib>
#include <cstring>

namespace vekt_bench {

// The value of `--name=N`, removed from the arguments; `fallback` without one.
inline int take_int_option(int* argc, char** argv, const char* name, int fallback) {
  const size_t length = std::strlen(name);
  int kept = 0;
  int value = fallback;
  for (int i = 0; i < *argc; ++i) {
    const char* a = argv[i];
    if (i > 0 && std::strncmp(a, "--", 2) == 0 && std::strncmp(a + 2, name, length) == 0 && a[2 + length] == '=')
      value = std::atoi(a + 3 + length);
    else
      argv[kept++] = argv[i];
  }
  *argc = kept;
  return value;
}

}  // namespace vekt_bench
