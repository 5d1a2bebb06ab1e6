// Stop signals: SIGINT, SIGTERM and SIGHUP.
//
// gatewayctl never dies in the middle of a store call or a session step.
// install_stop_handlers() (once, at start) turns the three signals into a
// flag: the first one received is kept, and stop_signal() tells it. Commands
// look at it between their steps, finish or undo what is in progress, say
// what was done, and exit with 128 + the signal. Every store call runs with
// the signals held (HeldSignals), so that a signal arriving during the call
// takes effect when the call has ended: no lock file or temporary file of
// the store is left behind. An interrupted read of standard input ends.
//
// A store call that waits for a lock file lets the signals through for each
// pause of the wait only (OpenSignals, in ToolEnv): a stop then ends the
// wait, and the store gives up before it has read or written anything (see
// store_env.h). A second stop signal, once the first has reached its
// handler, ends gatewayctl at once, with the first one's exit code: a person
// who asks twice gets the prompt back whatever is in progress.
#ifndef VADER_TOOLS_GATEWAYCTL_SIGNALS_H_
#define VADER_TOOLS_GATEWAYCTL_SIGNALS_H_

#include <signal.h>

namespace gatewayctl {

void install_stop_handlers();
// The first stop signal received, or 0.
int stop_signal();
// "SIGINT", "SIGTERM", "SIGHUP", or "signal <n>".
const char* signal_name(int signo);

// Holds the stop signals for the object's lifetime.
class HeldSignals {
 public:
  HeldSignals();
  ~HeldSignals();
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;

 private:
  sigset_t previous_;
};

// Lets the stop signals through for the object's lifetime, inside a
// section that holds them (a lock wait's pause within a store call).
class OpenSignals {
 public:
  OpenSignals();
  ~OpenSignals();
  OpenSignals(const OpenSignals&) = delete;
  OpenSignals& operator=(const OpenSignals&) = delete;

 private:
  sigset_t previous_;
};

// A stop signal that waits, held, for the end of the current section; 0
// when none does. Called with the stop signals held; the signal it reports
// is kept as stop_signal(), whatever else arrives before the section ends.
int held_stop_signal();

// For the signal tests only: when GATEWAYCTL_TEST_HOLD names point, prints
// "gatewayctl: held at <point>" to stderr and waits for a stop signal, so
// that a test can send one at a known point.
void hold_here_for_tests(const char* point);

}  // namespace gatewayctl

#endif  // VADER_TOOLS_GATEWAYCTL_SIGNALS_H_
