// System calls of a piece of code, counted by tracing a forked copy of this
// process (ptrace, no seccomp, nothing preloaded): every system call counts,
// those that the C library makes on its own (inside opendir, readdir,
// malloc) included.
//
// Counters written by add_syscall_counters (read back by the table in
// main.cpp):
//   sys_per_unit     system calls per unit of work (a file, a call)
//   base_sys_per_unit   the same for the baseline
//   dir_changes      system calls that change a directory (create, link,
//                    rename, delete, make or remove a directory), per run
//                    of the case; their target is none at all
// and the case's calls by name as the benchmark's label.
#ifndef VADER_BENCH_SYSCALL_COUNT_H_
#define VADER_BENCH_SYSCALL_COUNT_H_

#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <string>

namespace vader::bench {

struct SyscallTally {
  bool ok = false;  // false: tracing is not possible here (no ptrace)
  long total = 0;
  long dir_changes = 0;
  std::map<std::string, long> by_name;
  std::map<std::string, long> changing_by_name;  // those of dir_changes
};

// Runs fn runs times in a forked child that this process traces, and
// counts the system calls made from the first run's start to the last
// run's end.
SyscallTally count_syscalls(const std::function<void()>& fn, int runs);

// Counts the case and the baseline (runs times each) and writes the
// counters above; units is the units of work of one run (files of a
// gather, 1 for one read). want_no_dir_changes sets the target of none.
void add_syscall_counters(benchmark::State& state, const std::function<void()>& run_case,
                          const std::function<void()>& run_base, int runs, double units,
                          bool want_no_dir_changes);

}  // namespace vader::bench

#endif  // VADER_BENCH_SYSCALL_COUNT_H_
