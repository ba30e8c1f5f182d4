#pragma once
// Benchmarks of the application's 30 ms tick: each timed tick adds its wall
// time and the allocations the calling thread made in it, and the run
// reports them per tick, the time as a fraction of the tick
// ("tick_fraction") and the allocations ("allocs_per_tick"); a bench that
// draws also gives the OpenGL driver's share of those allocations
// ("gl_allocs_per_tick").

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>

#include "alloc_counter.h"

namespace vekt_bench {

constexpr double TICK_SECONDS = 0.030;

template <typename Tick>
void tick_timed(Tick tick, double* seconds, uint64_t* allocations, uint64_t* driverAllocations = nullptr) {
  auto start = std::chrono::steady_clock::now();
  alloc_count_start();
  tick();
  uint64_t driver = 0;
  *allocations += alloc_count_stop(&driver);
  if (driverAllocations) *driverAllocations += driver;
  *seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline void tick_report(benchmark::State& state, double seconds, uint64_t allocations) {
  double ticks = (double)state.iterations();
  state.counters["tick_fraction"] = ticks > 0 ? seconds / ticks / TICK_SECONDS : 0;
  state.counters["allocs_per_tick"] = ticks > 0 ? (double)allocations / ticks : 0;
}

inline void tick_report(benchmark::State& state, double seconds, uint64_t allocations, uint64_t driverAllocations) {
  tick_report(state, seconds, allocations);
  double ticks = (double)state.iterations();
  state.counters["gl_allocs_per_tick"] = ticks > 0 ? (double)driverAllocations / ticks : 0;
}

// One line of a run's summary: a share of a period (the 30 ms tick unless
// told) beside its reference's, both as fractions of it.
inline void print_tick_beside(const char* what, double ours, const char* reference, double plain,
                              double periodSeconds = TICK_SECONDS, const char* period = "the 30 ms tick") {
  if (ours <= 0 || plain <= 0) return;
  std::printf("%s: %.1f us, %.3g of %s; %s %.1f us (%.1f x)\n", what, ours * periodSeconds * 1e6, ours, period,
              reference, plain * periodSeconds * 1e6, ours / plain);
}

}  // namespace vekt_bench
