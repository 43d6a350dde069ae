#pragma once
// A benchmark main that, after every benchmark of the binary has run,
// prints the comparisons the file names as ratios beside their goals.
//
// A measure names a benchmark as printed: its time per item (the inverse of
// items_per_second) when it counts items, its real time per iteration
// otherwise; or "name#counter" for one of its counters. With
// --benchmark_repetitions the median of the repetitions is used. A ratio is
// numerator / denominator; "goal" is the largest ratio that meets the goal
// (0 for none), or with `atLeast` the smallest, where "aim" is a further
// ratio to reach beyond it (0 for none).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace KovoBench {

struct Ratio {
  std::string title;
  std::string numerator;    // a measure
  std::string denominator;  // a measure, or empty for `fixed`
  double goal = 0;
  // The denominator when `denominator` is empty: a limit in the measure's
  // own unit (seconds per item, seconds, or the counter's unit), so that the
  // ratio is the measure against an absolute goal.
  double fixed = 0;
  bool atLeast = false;  // the ratio is a lead: the goal is a lower bound
  double aim = 0;
};

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      const std::string name = run.run_name.str();
      for (const auto& [counter, value] : run.counters) samples_[name + "#" + counter].push_back(value.value);
      double seconds = run.real_accumulated_time / static_cast<double>(std::max<int64_t>(run.iterations, 1));
      auto items = run.counters.find("items_per_second");
      if (items != run.counters.end() && items->second.value > 0) seconds = 1.0 / items->second.value;
      samples_[name].push_back(seconds);
    }
  }

  // The median of a measure, or a negative value when it was not measured.
  double Median(const std::string& measure) const {
    auto it = samples_.find(measure);
    if (it == samples_.end() || it->second.empty()) return -1;
    std::vector<double> values = it->second;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  }

  void PrintRatios(const std::vector<Ratio>& ratios) const {
    std::printf("\n%-70s %10s %8s %s\n", "comparison", "ratio", "goal", "");
    for (const Ratio& ratio : ratios) {
      const double top = Median(ratio.numerator);
      const double bottom = ratio.denominator.empty() ? ratio.fixed : Median(ratio.denominator);
      if (top < 0 || bottom <= 0) {
        std::printf("%-70s %10s\n", ratio.title.c_str(), "n/a");
        continue;
      }
      const double value = top / bottom;
      if (ratio.goal <= 0) {
        std::printf("%-70s %10.3f\n", ratio.title.c_str(), value);
        continue;
      }
      const bool met = ratio.atLeast ? value >= ratio.goal : value <= ratio.goal;
      char goal[16];
      std::snprintf(goal, sizeof goal, "%s%.2f", ratio.atLeast ? ">=" : "", ratio.goal);
      std::printf("%-70s %10.3f %8s %s", ratio.title.c_str(), value, goal, met ? "met" : "NOT MET");
      if (ratio.aim > 0) {
        const bool reached = ratio.atLeast ? value >= ratio.aim : value <= ratio.aim;
        std::printf(" (aim %.2f %s)", ratio.aim, reached ? "reached" : "not reached");
      }
      std::printf("\n");
    }
    std::fflush(stdout);
  }

 private:
  std::map<std::string, std::vector<double>> samples_;
};

inline int RunWithRatios(int argc, char** argv, const std::vector<Ratio>& ratios) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios(ratios);
  benchmark::Shutdown();
  return 0;
}

}  // namespace KovoBench
