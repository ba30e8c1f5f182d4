#pragma once
// Runs the benchmarks with the usual console output and keeps each run's
// time and counters, so a program can print our time as a ratio of the plain
// library's, or a budget's share beside its reference's.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

namespace vekt_bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Counters as name=value, as the library's own reporter prints them (the
  // CI runs match them so), in colour on a terminal only.
  RatioReporter() : ConsoleReporter(::isatty(1) ? OO_Color : OO_None) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      times[run.benchmark_name()] = run.GetAdjustedRealTime();
      for (const auto& [key, value] : run.counters) counters[run.benchmark_name()][key] = value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // Time of `ours` over time of `base` (full benchmark names), or 0 when either is missing.
  double ratio(const std::string& ours, const std::string& base) {
    double a = times[ours], b = times[base];
    return (a > 0 && b > 0) ? a / b : 0;
  }
  // A counter of a run (full benchmark name), or 0 when either is missing.
  double counter(const std::string& run, const std::string& key) {
    auto found = counters.find(run);
    if (found == counters.end()) return 0;
    auto value = found->second.find(key);
    return value == found->second.end() ? 0 : (double)value->second;
  }
  std::map<std::string, double> times;
  std::map<std::string, std::map<std::string, double>> counters;
};

}  // namespace vekt_bench
