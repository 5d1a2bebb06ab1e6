// Runs a case beside its baseline in the same benchmark: every iteration
// times one batch of the baseline and one batch of the case, in alternating
// order, so that a machine that slows down or speeds up during the run moves
// both alike. The figures reported are the medians over the iterations.
//
// Counters written (read back by the ratio table in main.cpp):
//   ns, base_ns     median time per call of the case and of the baseline
//   ratio           ns / base_ns
//   over_ns         ns - base_ns
//   allocs, base_allocs   heap allocations per call
//   max_ratio, max_over_ns, max_ms, max_allocs   the case's targets, when it has them
#ifndef VADER_BENCH_PAIR_H_
#define VADER_BENCH_PAIR_H_

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include "alloc_count.h"

namespace vader::bench {

struct Targets {
  double max_ratio = 0;    // 0: none
  double max_over_ns = 0;  // 0: none
  double max_ms = 0;       // 0: none; median time of the case
  bool no_allocation = false;
};

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

inline void set_targets(benchmark::State& state, const Targets& t) {
  if (t.max_ratio > 0) state.counters["max_ratio"] = t.max_ratio;
  if (t.max_over_ns > 0) state.counters["max_over_ns"] = t.max_over_ns;
  if (t.max_ms > 0) state.counters["max_ms"] = t.max_ms;
  if (t.no_allocation) state.counters["max_allocs"] = benchmark::Counter(0);
}

// Writes the counters from per-iteration samples of nanoseconds per call.
inline void report(benchmark::State& state, const std::vector<double>& case_ns,
                   const std::vector<double>& base_ns, double case_allocs, double base_allocs,
                   const Targets& targets) {
  double c = median(case_ns);
  double b = median(base_ns);
  state.counters["ns"] = c;
  state.counters["base_ns"] = b;
  state.counters["ratio"] = b > 0 ? c / b : 0;
  state.counters["over_ns"] = c - b;
  state.counters["allocs"] = case_allocs;
  state.counters["base_allocs"] = base_allocs;
  set_targets(state, targets);
}

// Register with ->UseManualTime(): the benchmark's own time is the case's.
template <typename Case, typename Base>
void run_pair(benchmark::State& state, int batch, Case&& run_case, Base&& run_base,
              const Targets& targets) {
  using clock = std::chrono::steady_clock;
  std::vector<double> case_ns;
  std::vector<double> base_ns;
  uint64_t case_allocs = 0;
  uint64_t base_allocs = 0;
  uint64_t calls = 0;
  bool case_first = true;
  auto time_batch = [batch](auto& fn, uint64_t* allocs) {
    uint64_t a0 = allocation_count();
    auto t0 = clock::now();
    for (int i = 0; i < batch; ++i) fn();
    auto t1 = clock::now();
    *allocs += allocation_count() - a0;
    return std::chrono::duration<double, std::nano>(t1 - t0).count();
  };
  for (auto _ : state) {
    double c;
    double b;
    if (case_first) {
      c = time_batch(run_case, &case_allocs);
      b = time_batch(run_base, &base_allocs);
    } else {
      b = time_batch(run_base, &base_allocs);
      c = time_batch(run_case, &case_allocs);
    }
    case_first = !case_first;
    state.SetIterationTime(c * 1e-9);
    case_ns.push_back(c / batch);
    base_ns.push_back(b / batch);
    calls += static_cast<uint64_t>(batch);
  }
  report(state, case_ns, base_ns, calls ? double(case_allocs) / double(calls) : 0,
         calls ? double(base_allocs) / double(calls) : 0, targets);
}

// As run_pair with a batch of one call, for cases that change what they
// work on: prepare_case and prepare_base run before each call, outside the
// timing.
template <typename PrepareCase, typename Case, typename PrepareBase, typename Base>
void run_pair_prepared(benchmark::State& state, PrepareCase&& prepare_case, Case&& run_case,
                       PrepareBase&& prepare_base, Base&& run_base, const Targets& targets) {
  using clock = std::chrono::steady_clock;
  std::vector<double> case_ns;
  std::vector<double> base_ns;
  uint64_t case_allocs = 0;
  uint64_t base_allocs = 0;
  uint64_t calls = 0;
  bool case_first = true;
  auto time_one = [](auto& prepare, auto& fn, uint64_t* allocs) {
    prepare();
    uint64_t a0 = allocation_count();
    auto t0 = clock::now();
    fn();
    auto t1 = clock::now();
    *allocs += allocation_count() - a0;
    return std::chrono::duration<double, std::nano>(t1 - t0).count();
  };
  for (auto _ : state) {
    double c;
    double b;
    if (case_first) {
      c = time_one(prepare_case, run_case, &case_allocs);
      b = time_one(prepare_base, run_base, &base_allocs);
    } else {
      b = time_one(prepare_base, run_base, &base_allocs);
      c = time_one(prepare_case, run_case, &case_allocs);
    }
    case_first = !case_first;
    state.SetIterationTime(c * 1e-9);
    case_ns.push_back(c);
    base_ns.push_back(b);
    ++calls;
  }
  report(state, case_ns, base_ns, calls ? double(case_allocs) / double(calls) : 0,
         calls ? double(base_allocs) / double(calls) : 0, targets);
}

}  // namespace vader::bench

#endif  // VADER_BENCH_PAIR_H_
