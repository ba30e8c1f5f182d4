#pragma once
// Runs the benchmarks with the usual console output and keeps each run's
// time, so a program can print our time as a ratio of the plain library's.

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace vekt_bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) times[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  // Time of `ours` over time of `base` (full benchmark names), or 0 when either is missing.
  double ratio(const std::string& ours, const std::string& base) {
    double a = times[ours], b = times[base];
    return (a > 0 && b > 0) ? a / b : 0;
  }
  std::map<std::string, double> times;
};

}  // namespace vekt_bench
