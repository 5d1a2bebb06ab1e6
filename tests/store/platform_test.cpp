// The platform's own backend where the store's tests do not reach it:
// the sleep that paces the lock waits (every other lock test replaces it,
// so a sleep that returns early, and a waiter that then goes on without the
// lock far too soon, would show nowhere else), and listing a directory
// handle more than once.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/fixtures.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace vader::testing {
namespace {

using Clock = std::chrono::steady_clock;

// How long the platform's sleep_ms(ms) took.
std::chrono::microseconds slept_for(int ms) {
  const Clock::time_point start = Clock::now();
  platform::default_env().sleep_ms(ms);
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
}

TEST(PlatformSleep, WaitsAtLeastWhatItIsAsked) {
  for (int ms : {1, 2, 10, 30, 1001}) {  // 1001: whole seconds and the rest
    SCOPED_TRACE(ms);
    EXPECT_GE(slept_for(ms), std::chrono::milliseconds(ms));
  }
}

#ifndef _WIN32
extern "C" void count_alarm(int) {}

// A signal that arrives while the lock waits sleeps (a host's timer) cuts
// the system's sleep short; the rest of the wait is still slept.
TEST(PlatformSleep, SignalsDoNotShortenTheWait) {
  struct sigaction action {};
  action.sa_handler = count_alarm;  // no SA_RESTART: the sleep is interrupted
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGALRM, &action, &previous), 0);
  struct itimerval every_ms {};
  every_ms.it_interval.tv_usec = 1000;
  every_ms.it_value.tv_usec = 1000;
  struct itimerval stopped {};
  ASSERT_EQ(setitimer(ITIMER_REAL, &every_ms, nullptr), 0);
  const std::chrono::microseconds took = slept_for(40);
  setitimer(ITIMER_REAL, &stopped, nullptr);
  sigaction(SIGALRM, &previous, nullptr);
  EXPECT_GE(took, std::chrono::milliseconds(40));
}

// The sleep of a program's own backend, which a signal ends.
TEST(PlatformSleep, ASignalEndsTheSleepThatASignalMayEnd) {
  struct sigaction action {};
  action.sa_handler = count_alarm;
  action.sa_flags = SA_RESTART;  // even so: the sleep is not taken up again
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGALRM, &action, &previous), 0);
  struct itimerval once {};
  once.it_value.tv_usec = 20000;
  ASSERT_EQ(setitimer(ITIMER_REAL, &once, nullptr), 0);
  const int answer = platform::default_env().sleep_until_signal_ms(20000);
  sigaction(SIGALRM, &previous, nullptr);
  EXPECT_EQ(answer, EINTR);
  EXPECT_EQ(platform::default_env().sleep_until_signal_ms(1), 0);
}

// Who this process is, and which processes are gone for certain: one that
// ended (reaped or not yet), one with this ID that started at another
// time, one of another boot; one of another ID space cannot be told.
TEST(PlatformProcesses, TellsARunningProcessFromOneThatIsGone) {
  platform::Env& env = platform::default_env();
  platform::ProcessIdentity self;
  ASSERT_EQ(env.own_process(&self), 0);
  EXPECT_EQ(self.pid, static_cast<int64_t>(getpid()));
  EXPECT_FALSE(self.boot.empty());
  EXPECT_FALSE(self.space.empty());
  EXPECT_EQ(env.process_state(self), platform::ProcessState::kRunning);

  const pid_t zombie = fork();
  if (zombie == 0) _exit(0);
  ASSERT_GT(zombie, 0);
  platform::ProcessIdentity child = self;
  child.pid = zombie;
  // Not reaped yet: it has ended all the same (its start is never read as
  // this process's, which it is not). WNOWAIT waits for its end and leaves
  // it unreaped.
  siginfo_t ended{};
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(zombie), &ended, WEXITED | WNOWAIT), 0);
  EXPECT_EQ(env.process_state(child), platform::ProcessState::kGone);
  ASSERT_EQ(waitpid(zombie, nullptr, 0), zombie);
  EXPECT_EQ(env.process_state(child), platform::ProcessState::kGone);

  struct Case {
    const char* what;
    void (*change)(platform::ProcessIdentity*);
    platform::ProcessState state;
  };
  const Case kCases[] = {
      {"started at another time", [](platform::ProcessIdentity* w) { ++w->start; },
       platform::ProcessState::kGone},
      {"another boot", [](platform::ProcessIdentity* w) { w->boot = "0-0"; },
       platform::ProcessState::kGone},
      {"another ID space", [](platform::ProcessIdentity* w) { w->space = "1"; },
       platform::ProcessState::kUnknown},
      {"no process ID", [](platform::ProcessIdentity* w) { w->pid = 0; },
       platform::ProcessState::kUnknown},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    platform::ProcessIdentity who = self;
    c.change(&who);
    EXPECT_EQ(env.process_state(who), c.state);
  }
}
#endif

TEST(PlatformClock, TheMonotonicClockMovesOnWithASleep) {
  platform::Env& env = platform::default_env();
  const int64_t before = env.monotonic_ns();
  env.sleep_ms(2);
  EXPECT_GE(env.monotonic_ns() - before, 2000000);
}

// Each listing of a handle starts at the directory's first entry, however
// many listings came before.
// The backend's reads by full name (one call each) answer what the same
// calls through the directory's handle answer: a regular file opens and is
// what it is, a symlink at the name is refused and seen as one, a missing
// name is missing.
TEST(PlatformByPath, AnswersAsTheCallsThroughTheDirectory) {
  ScratchDir dir;
  dir.write("file", "text");
  std::error_code no_links;
  std::filesystem::create_symlink(dir.file("file"), dir.file("link"), no_links);
  platform::Env& own = platform::default_env();
  platform::EnvWrapper through_directory(&own);  // the layer's default: open_dir, then *_at
  for (const char* name : {"file", "link", "absent"}) {
    SCOPED_TRACE(name);
    if (std::string(name) == "link" && no_links) continue;
    const std::string path = dir.file(name);
    platform::FileInfo a;
    platform::FileInfo b;
    const int stat_own = own.stat_path(path.c_str(), &a);
    EXPECT_EQ(stat_own, through_directory.stat_path(path.c_str(), &b));
    if (stat_own == 0) {
      EXPECT_EQ(a.type, b.type);
      EXPECT_EQ(a.inode, b.inode);
    }
    platform::FileHandle f = platform::kNoHandle;
    platform::FileHandle g = platform::kNoHandle;
    const int open_own = own.open_read(path.c_str(), &f);
    EXPECT_EQ(open_own, through_directory.open_read(path.c_str(), &g));
    if (open_own == 0) {
      own.close_file(f);
      own.close_file(g);
    }
  }
}

TEST(PlatformListing, EveryListingOfAHandleIsWhole) {
  ScratchDir dir;
  dir.write("a", "");
  dir.write("b", "");
  platform::Env& env = platform::default_env();
  platform::DirHandle handle;
  ASSERT_EQ(env.open_dir(dir.path(), &handle), 0);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::vector<platform::DirEntry> entries;
    ASSERT_EQ(env.list_dir(handle, &entries), 0);
    std::vector<std::string> names;
    for (const platform::DirEntry& e : entries) names.push_back(e.name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "a", "b"}));
  }
  env.close_dir(handle);
}

}  // namespace
}  // namespace vader::testing
