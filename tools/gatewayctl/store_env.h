// The platform backend under every store call that gatewayctl makes.
//
// The store waits silently for a lock file that another process holds (or
// that a stopped process left behind): a lock whose recorded holder is gone
// is taken over at once, any other after the store's budget of about a
// minute. ToolEnv forwards every call to the platform's own backend and
// makes such a wait visible and endable:
//
//   - once a store call has waited about a second for one lock file, it
//     says so on stderr, once per lock file, with the budget and what
//     happens after it;
//   - each pause of the wait lets the stop signals through (they are held
//     for the rest of the store call, see signals.h); a stop signal ends
//     the pause, and the pause answers EINTR, on which the store gives up:
//     it returns that status, has read and written nothing, and deletes no
//     lock file. The command then ends with 128 + the signal;
//   - --lock-timeout SECONDS bounds the wait for one lock file: once it has
//     lasted that long, the pause answers EAGAIN, on which the store gives
//     up the same way, and the command fails. A timeout longer than the
//     store's budget changes nothing: the lock is taken over first.
//
// Sleeps of the store that are no lock wait keep the signals held.
//
// Lock timing is the store's. For tests only, GATEWAYCTL_TEST_LOCK_TIMING
// ("BUDGET,INTERVAL,NOTICE", milliseconds) replaces the budget, the pause
// between attempts and the wait before the notice, so that a test of a held
// lock takes milliseconds.
//
// Store calls are made through store_call(), which holds the stop signals
// for the call's length (see signals.h).
#ifndef VADER_TOOLS_GATEWAYCTL_STORE_ENV_H_
#define VADER_TOOLS_GATEWAYCTL_STORE_ENV_H_

#include <CLI/CLI.hpp>
#include <cstdint>
#include <set>
#include <string>
#include <utility>

#include "changes.h"
#include "platform/platform.h"
#include "signals.h"

namespace gatewayctl {

// What a pause of a lock wait answers when --lock-timeout has run out.
inline constexpr int kLockTimedOut = EAGAIN;

// A lock file is told by its directory's path and its name (DirPathEnv);
// the store says when a wait for one begins and ends.
class ToolEnv : public DirPathEnv {
 public:
  explicit ToolEnv(vader::platform::Env* target);

  void begin_lock_wait(vader::platform::DirHandle dir, const std::string& name) override;
  void end_lock_wait() override { waiting_for_.clear(); }
  int sleep_ms(int ms) override;
  vader::platform::LockTiming lock_timing() const override { return timing_; }

  // The longest wait for one lock file, in milliseconds; negative: none
  // but the store's budget.
  void set_lock_timeout_ms(int64_t ms) { timeout_ms_ = ms; }

  // The notice of a wait for lock (exposed for tests): the budget and
  // the timeout in milliseconds (negative: none), and the process that the
  // lock names as its holder (0: none).
  static std::string notice(const std::string& lock, int64_t budget_ms, int64_t timeout_ms,
                            int64_t holder);

 private:
  int64_t waited_ms() const;

  vader::platform::LockTiming timing_;
  int notice_after_ms_ = 1000;
  int64_t timeout_ms_ = -1;
  std::string waiting_for_;  // the lock file of the current wait
  int64_t wait_start_ns_ = 0;
  int64_t holder_ = 0;  // the process the lock names, 0 when none
  std::set<std::string> told_;
  std::set<std::string> timed_out_;  // the locks that --lock-timeout gave up on
  bool told_stop_ = false;
};

// Adds the global option --lock-timeout SECONDS, which sets env's timeout.
void add_lock_timeout_option(CLI::App& app, ToolEnv* env);

// Runs one store call with the stop signals held.
template <typename Call>
auto store_call(Call&& call) {
  HeldSignals held;
  return std::forward<Call>(call)();
}

// Runs body with env as the platform backend of the store calls it makes
// (a dry run's backend, one that notes the failed call), and the backend
// before it again afterwards.
template <typename Body>
auto with_env(vader::platform::Env* env, Body&& body) {
  vader::platform::ScopedEnv scope(env);
  return std::forward<Body>(body)();
}

// Runs one store call with env as its backend and the stop signals held.
template <typename Call>
auto store_call_in(vader::platform::Env* env, Call&& call) {
  return with_env(env, [&] { return store_call(std::forward<Call>(call)); });
}

}  // namespace gatewayctl

#endif  // VADER_TOOLS_GATEWAYCTL_STORE_ENV_H_
