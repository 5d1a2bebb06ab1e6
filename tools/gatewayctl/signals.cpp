// Stop signals, POSIX.
#include "signals.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "exit_codes.h"
#include "system.h"

namespace gatewayctl {
namespace {

// The handler stores a stop signal in g_stop; the other functions read that flag or the kernel's
// set of pending signals. stop_signal() sees a signal once it is delivered, while
// held_stop_signal() also finds one still blocked. HeldSignals puts back the mask it saved, so
// nested holds release the signals when the outermost one ends.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

volatile sig_atomic_t g_stop = 0;
// Whether a stop handler has run: the flag alone may have been set for a
// signal still held (held_stop_signal), whose handler is then the first.
volatile sig_atomic_t g_handled = 0;

constexpr char kForced[] = "gatewayctl: a second stop signal: exiting at once\n";

void on_stop(int signo) {
  // The other stop signals are held while this runs (sa_mask).
  if (g_handled == 0) {
    g_handled = 1;
    if (g_stop == 0) g_stop = signo;
    return;
  }
  // A second one: out at once, with the first one's code. Only
  // async-signal-safe calls here.
  ssize_t unused = ::write(STDERR_FILENO, kForced, sizeof kForced - 1);
  (void)unused;
  ::_exit(kExitSignalBase + g_stop);
}

sigset_t stop_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kStopSignals) sigaddset(&set, s);
  return set;
}

}  // namespace

void install_stop_handlers() {
  struct sigaction sa {};
  sa.sa_handler = &on_stop;
  // Each handler runs with the other stop signals held, so that a second
  // signal cannot run its handler between the first one's test of the flag
  // and its setting of it.
  sa.sa_mask = stop_set();
  // No SA_RESTART: a blocking read of standard input ends, so that a stop
  // reaches a command that waits for its input.
  sa.sa_flags = 0;
  for (int s : kStopSignals) sigaction(s, &sa, nullptr);
}

int stop_signal() { return g_stop; }

const char* signal_name(int signo) {
  switch (signo) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default: {
      static thread_local char text[32];
      std::snprintf(text, sizeof text, "signal %d", signo);
      return text;
    }
  }
}

HeldSignals::HeldSignals() {
  sigset_t set = stop_set();
  sigprocmask(SIG_BLOCK, &set, &previous_);
}

HeldSignals::~HeldSignals() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }

OpenSignals::OpenSignals() {
  sigset_t set = stop_set();
  sigprocmask(SIG_UNBLOCK, &set, &previous_);
}

OpenSignals::~OpenSignals() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }

int held_stop_signal() {
  if (g_stop != 0) return g_stop;
  sigset_t pending;
  sigemptyset(&pending);
  if (sigpending(&pending) != 0) return 0;
  for (int s : kStopSignals) {
    if (sigismember(&pending, s) == 1) {
      // The signal reported is the one kept: a later one, pending beside it
      // when the section ends, finds the flag set. (The stop signals are
      // held here, so no handler writes the flag meanwhile.)
      g_stop = s;
      return s;
    }
  }
  return 0;
}

void hold_here_for_tests(const char* point) {
  const char* wanted = std::getenv("GATEWAYCTL_TEST_HOLD");
  if (wanted == nullptr || std::strcmp(wanted, point) != 0) return;
  sigset_t set = stop_set();
  sigset_t previous;
  // Blocked before g_stop is tested: a signal arriving between the test and sigsuspend() stays
  // pending and ends the wait instead of being missed.
  sigprocmask(SIG_BLOCK, &set, &previous);
  std::string line = std::string("gatewayctl: held at ") + point + "\n";
  write_all(STDERR_FILENO, line.data(), line.size());
  sigset_t waiting = previous;
  for (int s : kStopSignals) sigdelset(&waiting, s);
  while (g_stop == 0) sigsuspend(&waiting);
  sigprocmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace gatewayctl
