// Counting system calls by tracing a forked copy of this process.
//
// The child asks to be traced, stops itself, runs the code and exits; the
// parent resumes it from one system call to the next (PTRACE_SYSCALL) and
// reads each call's number and arguments at its entry
// (PTRACE_GET_SYSCALL_INFO, the same on every architecture). What the
// child does before its stop (the fork's return, the stop itself) and its
// final exit_group are not counted.
#include "syscall_count.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace vader::bench {
namespace {

// Turns a piece of code into a tally of its system calls, and two tallies into benchmark counters.
// count_syscalls forks, steps the child from stop to stop and looks each call's number up in
// kNames, which supplies its name and whether it changes a directory. A call missing from the
// table still counts, under its number. add_syscall_counters does this for the case and the
// baseline, and publishes figures only when both tallies are ok.
struct SyscallName {
  long nr;
  const char* name;
  bool changes_directory;  // always (creating opens are told by their flags)
};

#define VADER_SYSCALL(n, changes) \
  { SYS_##n, #n, changes }
// Architectures without the older path calls, such as arm64, do not define SYS_open; that one test
// stands for the whole last group.
constexpr SyscallName kNames[] = {
    VADER_SYSCALL(read, false),          VADER_SYSCALL(write, false),
    VADER_SYSCALL(pread64, false),       VADER_SYSCALL(close, false),
    VADER_SYSCALL(openat, false),        VADER_SYSCALL(fstat, false),
    VADER_SYSCALL(newfstatat, false),    VADER_SYSCALL(statx, false),
    VADER_SYSCALL(fstatfs, false),       VADER_SYSCALL(getdents64, false),
    VADER_SYSCALL(lseek, false),         VADER_SYSCALL(fcntl, false),
    VADER_SYSCALL(fsync, false),         VADER_SYSCALL(fdatasync, false),
    VADER_SYSCALL(faccessat, false),     VADER_SYSCALL(faccessat2, false),
    VADER_SYSCALL(mmap, false),          VADER_SYSCALL(munmap, false),
    VADER_SYSCALL(brk, false),           VADER_SYSCALL(getrandom, false),
    VADER_SYSCALL(clock_gettime, false), VADER_SYSCALL(nanosleep, false),
    VADER_SYSCALL(ftruncate, false),     VADER_SYSCALL(unlinkat, true),
    VADER_SYSCALL(renameat, true),       VADER_SYSCALL(renameat2, true),
    VADER_SYSCALL(mkdirat, true),        VADER_SYSCALL(linkat, true),
    VADER_SYSCALL(symlinkat, true),      VADER_SYSCALL(mknodat, true),
#ifdef SYS_open
    VADER_SYSCALL(open, false),          VADER_SYSCALL(stat, false),
    VADER_SYSCALL(lstat, false),         VADER_SYSCALL(access, false),
    VADER_SYSCALL(creat, true),          VADER_SYSCALL(unlink, true),
    VADER_SYSCALL(rename, true),         VADER_SYSCALL(mkdir, true),
    VADER_SYSCALL(rmdir, true),          VADER_SYSCALL(link, true),
    VADER_SYSCALL(symlink, true),        VADER_SYSCALL(mknod, true),
#endif
};
#undef VADER_SYSCALL

const SyscallName* find_name(long nr) {
  for (const SyscallName& n : kNames) {
    if (n.nr == nr) return &n;
  }
  return nullptr;
}

// An open that may create the name it opens changes the directory.
bool creating_open(long nr, const __ptrace_syscall_info& info) {
  // The flags are openat's third argument, after the directory descriptor and the path. O_CREAT
  // counts even if the file already exists.
  if (nr == SYS_openat) return (info.entry.args[2] & O_CREAT) != 0;
#ifdef SYS_open
  if (nr == SYS_open) return (info.entry.args[1] & O_CREAT) != 0;
#endif
  return false;
}

}  // namespace

// ok becomes true only when the child exits with 0; any other way out returns it false, possibly
// with partial counts.
SyscallTally count_syscalls(const std::function<void()>& fn, int runs) {
  SyscallTally tally;
  std::fflush(nullptr);  // nothing buffered is written twice
  pid_t pid = ::fork();
  if (pid < 0) return tally;
  if (pid == 0) {
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(2);
    ::raise(SIGSTOP);
    for (int i = 0; i < runs; ++i) fn();
    // _exit skips the exit handlers and stream flushes of the copied process, whose calls would
    // otherwise be counted.
    _exit(0);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) return tally;
  ::ptrace(PTRACE_SETOPTIONS, pid, nullptr,
           reinterpret_cast<void*>(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL));
  // Starts at 0, so the first resume drops the child's own SIGSTOP instead of delivering it again.
  int pending_signal = 0;
  for (;;) {
    if (::ptrace(PTRACE_SYSCALL, pid, nullptr,
                 reinterpret_cast<void*>(static_cast<long>(pending_signal))) != 0) {
      break;
    }
    pending_signal = 0;
    if (::waitpid(pid, &status, 0) != pid) break;
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      tally.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
      return tally;
    }
    if (!WIFSTOPPED(status)) continue;
    // PTRACE_O_TRACESYSGOOD sets bit 0x80 in system call stops: SIGTRAP is 5, so they show 0x85,
    // while a plain 5 is a genuine trap signal.
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      pending_signal = WSTOPSIG(status);  // a real signal: hand it on
      continue;
    }
    __ptrace_syscall_info info{};
    if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid, reinterpret_cast<void*>(sizeof info), &info) <= 0) {
      continue;
    }
    // Each call normally stops the child twice, at entry and at exit; taking entries alone counts
    // it once, whether or not it then succeeds.
    if (info.op != PTRACE_SYSCALL_INFO_ENTRY) continue;
    const long nr = static_cast<long>(info.entry.nr);
    if (nr == SYS_exit_group) continue;
    const SyscallName* name = find_name(nr);
    ++tally.total;
    ++tally.by_name[name != nullptr ? name->name : "nr " + std::to_string(nr)];
    if ((name != nullptr && name->changes_directory) || creating_open(nr, info)) {
      ++tally.dir_changes;
      ++tally.changing_by_name[name != nullptr ? name->name : "nr " + std::to_string(nr)];
    }
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  // Reached only after a failed resume or wait, with the child killed and reaped and ok still
  // false.
  return tally;
}

void add_syscall_counters(benchmark::State& state, const std::function<void()>& run_case,
                          const std::function<void()>& run_base, int runs, double units,
                          bool want_no_dir_changes) {
  SyscallTally c = count_syscalls(run_case, runs);
  SyscallTally b = count_syscalls(run_base, runs);
  if (!c.ok || !b.ok) {
    state.SetLabel("system calls: not counted (tracing failed)");
    return;
  }
  // With 10 runs of 100 units, 2500 calls give 2.5 per unit; dir_changes is divided by the runs
  // alone, so 20 changes give 2.
  const double per = runs * units;
  state.counters["sys_per_unit"] = static_cast<double>(c.total) / per;
  state.counters["base_sys_per_unit"] = static_cast<double>(b.total) / per;
  state.counters["dir_changes"] = static_cast<double>(c.dir_changes) / runs;
  if (want_no_dir_changes) state.counters["max_dir_changes"] = benchmark::Counter(0);
  auto list = [per](const std::map<std::string, long>& counts) {
    std::string text;
    for (const auto& [name, count] : counts) {
      char part[96];
      // Two decimals round a rare call away: 1 call in 1000 units prints as 0.00.
      std::snprintf(part, sizeof part, "%s%s %.2f", text.empty() ? "" : ", ", name.c_str(),
                    static_cast<double>(count) / per);
      text += part;
    }
    return text.empty() ? std::string("none") : text;
  };
  // Both lists are per unit, unlike the dir_changes counter, which is per run.
  state.SetLabel(list(c.by_name) + "; changing the directory: " + list(c.changing_by_name));
}

}  // namespace vader::bench
