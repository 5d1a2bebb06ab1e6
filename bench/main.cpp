// The benchmark program: Google Benchmark's console output, then one table
// with each case's figures, its ratio to its baseline and its target.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Holds copies, because the runs passed to ReportRuns are not kept until the table is printed.
struct Row {
  std::string name;
  benchmark::UserCounters counters;
  std::string label;  // the system calls by name, when counted
};

// The default of -1 marks a counter that was not written. It has to differ from 0, because 0 is a
// real limit for max_allocs and max_dir_changes.
double counter(const Row& row, const char* key, double fallback = -1) {
  auto it = row.counters.find(key);
  return it == row.counters.end() ? fallback : it->second.value;
}

// The unit is chosen before rounding: 1500 gives "1.50 us", while 999.96 still counts as
// nanoseconds and prints "1000.0 ns".
std::string format_time(double ns) {
  char buf[32];
  if (ns < 1e3) {
    std::snprintf(buf, sizeof buf, "%.1f ns", ns);
  } else if (ns < 1e6) {
    std::snprintf(buf, sizeof buf, "%.2f us", ns / 1e3);
  } else {
    std::snprintf(buf, sizeof buf, "%.2f ms", ns / 1e6);
  }
  return buf;
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Plain text: the output is meant to be kept in files as well.
  RatioReporter() : ConsoleReporter(OO_Tabular) {}

  // Can be called many times during a run, so rows are only gathered here. Failed runs are left
  // out, and so are aggregates such as the mean over repetitions, which would otherwise appear as
  // cases of their own.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      rows_.push_back(Row{run.benchmark_name(), run.counters, run.report_label});
    }
  }

  // Called once the benchmarks have run. Each row's verdict is worked out from its counters alone,
  // which is why the targets travel as counters too.
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::FILE* out = stdout;
    std::fflush(out);
    std::fprintf(out, "\n%-44s %12s %12s %8s %11s %9s %13s %7s  %-30s %s\n", "case", "time",
                 "baseline", "ratio", "over", "allocs", "sys/unit", "dirchg", "target", "verdict");
    int missed = 0;
    for (const Row& row : rows_) {
      double ns = counter(row, "ns");
      double base = counter(row, "base_ns");
      double ratio = counter(row, "ratio");
      double allocs = counter(row, "allocs");
      bool base_is_target = counter(row, "base_is_target", 0) > 0;
      std::string target;
      bool met = true;
      bool has_target = false;
      // A case can have several targets; their texts are joined with commas and the verdict is
      // "met" only if all of them hold.
      auto add = [&](const std::string& text, bool ok) {
        if (!target.empty()) target += ", ";
        target += text;
        met = met && ok;
        has_target = true;
      };
      char buf[64];
      double max_over = counter(row, "max_over_ns");
      if (max_over > 0) {
        std::snprintf(buf, sizeof buf, "+<=%.0f ns", max_over);
        // With a limit of 10 ns, 32 ns against a baseline of 25 ns is 7 ns over and passes.
        add(buf, ns - base <= max_over);
      }
      double max_ratio = counter(row, "max_ratio");
      if (max_ratio > 0) {
        std::snprintf(buf, sizeof buf, "<=%.2fx", max_ratio);
        add(buf, ratio <= max_ratio);
      }
      double max_ms = counter(row, "max_ms");
      if (max_ms > 0) {
        std::snprintf(buf, sizeof buf, "<%.0f ms", max_ms);
        add(buf, ns < max_ms * 1e6);
      }
      // Compared with 0 rather than tested for being positive, since 0 is the limit itself and a
      // missing counter gives -1. The average must be exactly 0: one allocation in 1,000,000 calls
      // prints as 0.00 but misses.
      if (counter(row, "max_allocs") == 0) add("0 allocs", allocs == 0);
      const double dir_changes = counter(row, "dir_changes");
      if (counter(row, "max_dir_changes") == 0) add("0 dir changes", dir_changes == 0);
      std::string sys = "-";
      std::string changes = "-";
      // Cases that did not count system calls show "-" in both columns.
      if (counter(row, "sys_per_unit") >= 0) {
        std::snprintf(buf, sizeof buf, "%.1f (%.1f)", counter(row, "sys_per_unit"),
                      counter(row, "base_sys_per_unit"));
        sys = buf;
        std::snprintf(buf, sizeof buf, "%.0f", dir_changes);
        changes = buf;
      }
      if (has_target && !met) ++missed;
      std::string base_text = format_time(base) + (base_is_target ? "*" : "");
      // A case faster than its baseline has its difference negated, formatted and given a minus
      // sign. Passed directly, -2500000 would fall into the nanosecond branch instead of printing
      // as "-2.50 ms".
      std::fprintf(out, "%-44s %12s %12s %7.3fx %11s %9.2f %13s %7s  %-30s %s\n", row.name.c_str(),
                   format_time(ns).c_str(), base_text.c_str(), ratio,
                   (ns - base < 0 ? "-" + format_time(base - ns) : format_time(ns - base)).c_str(),
                   allocs, sys.c_str(), changes.c_str(), target.empty() ? "-" : target.c_str(),
                   !has_target ? "-" : (met ? "met" : "MISSED"));
    }
    std::fprintf(
        out,
        "\ntime, baseline: median per call over the iterations (Google Benchmark's Time "
        "column above is per\niteration, a batch of calls). ratio = time / baseline. "
        "* the baseline is the target itself.\nsys/unit: system calls per file or "
        "call, of the case (of the baseline); dirchg: system calls of the case\nthat change a "
        "directory (create, rename, delete), per run.\n%d target(s) missed.\n",
        missed);
    // The heading waits for the first row with a label, so nothing is printed when there is none.
    bool heading = false;
    for (const Row& row : rows_) {
      if (row.label.empty()) continue;
      if (!heading) std::fprintf(out, "\nSystem calls of the case per file or call, by name:\n");
      heading = true;
      std::fprintf(out, "  %s: %s\n", row.name.c_str(), row.label.c_str());
    }
  }

 private:
  std::vector<Row> rows_;
};

}  // namespace

// Initialize takes the library's own flags out of argv, and anything left over ends the program
// with 1. Missed targets show only in the table; the exit status stays 0.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
