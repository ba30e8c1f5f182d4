// Parse of a generated ~5 MB document by the SDK reader and by nlohmann::json
// on the same text; the ratio of their times is printed at the end.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "ratio_reporter.h"
#include "vekt/core/json.h"

namespace {

// Camera and photo records much like the database file, with escapes,
// unicode, integers, fractions and nesting.
const std::string& document() {
  static const std::string text = [] {
    std::string s = "\xEF\xBB\xBF{\"cameras\": [";
    char line[512];
    for (int i = 0; s.size() < 5 * 1024 * 1024; ++i) {
      std::snprintf(line, sizeof line,
                    "%s\n  {\"serial\": \"%08d\", \"name\": \"Camera \\\"%d\\\" caf\\u00e9\", \"index\": %d,"
                    " \"exposure\": %d.%03d, \"scale\": -%d.5e-3, \"enabled\": %s, \"owner\": null,"
                    " \"path\": \"C:\\\\photos\\\\set_%d\", \"tags\": [\"a\", \"b\", %d, [%d, %d]],"
                    " \"settings\": {\"iso\": %d, \"shutter\": \"1/%d\", \"aperture\": %d.%d}}",
                    i ? "," : "", i, i, i, i % 100, i % 1000, i % 7, i % 2 ? "true" : "false", i, i, i, -i,
                    100 << (i % 6), 1 << (i % 12), i % 22, i % 10);
      s += line;
    }
    s += "\n]}";
    return s;
  }();
  return text;
}

void BM_VektParse(benchmark::State& state) {
  const std::string& text = document();
  vekt::json_t doc;
  vekt::json_init(&doc);
  // A document is reused from parse to parse, as the options and API readers
  // do; the first parse also pays for first touching its node block.
  vekt::json_parse(&doc, vekt::strview_make(text.data(), text.size()));
  for (auto _ : state) {
    bool ok = vekt::json_parse(&doc, vekt::strview_make(text.data(), text.size()));
    if (!ok) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(doc.nodes.count);
  }
  vekt::json_free(&doc);
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}

void BM_NlohmannParse(benchmark::State& state) {
  const std::string& text = document();
  benchmark::DoNotOptimize(nlohmann::json::parse(text).size());
  for (auto _ : state) {
    nlohmann::json j = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(j.size());
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}

BENCHMARK(BM_VektParse)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond)->MinTime(0.5);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  vekt_bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double ratio = reporter.ratio("BM_VektParse/min_time:0.500", "BM_NlohmannParse/min_time:0.500");
  if (ratio > 0)
    std::printf("document %.1f MB: json_parse takes %.2f x the time of nlohmann::json::parse\n",
                document().size() / 1048576.0, ratio);
  benchmark::Shutdown();
  return 0;
}
