// The platform backend under every store call that gatewayctl makes.
//
// The store waits silently for a lock file that another process holds (or
// that a stopped process left behind) and takes it over after its budget,
// about a minute. ToolEnv forwards every call to the platform's own backend
// and makes such a wait visible: once a store call has waited about a second
// for one lock file, it says so on stderr, once per lock file; and when a
// stop signal arrives during the wait it says that the command stops as
// soon as the call has ended. The store itself stays silent.
//
// Lock timing is the platform's. For tests only, GATEWAYCTL_TEST_LOCK_TIMING
// ("BUDGET,INTERVAL,NOTICE", milliseconds) replaces the budget, the pause
// between attempts and the wait before the notice, so that a test of a held
// lock takes milliseconds.
//
// Store calls are made through store_call(), which holds the stop signals
// for the call's length (see signals.h).
#ifndef VADER_TOOLS_GATEWAYCTL_STORE_ENV_H_
#define VADER_TOOLS_GATEWAYCTL_STORE_ENV_H_

#include <set>
#include <string>
#include <utility>

#include "changes.h"
#include "platform/platform.h"
#include "signals.h"

namespace gatewayctl {

// A lock file is told by its directory's path and its name (DirPathEnv).
class ToolEnv : public DirPathEnv {
 public:
  explicit ToolEnv(vader::platform::Env* target);

  int create_at(vader::platform::DirHandle dir, const std::string& name,
                vader::platform::FileHandle* file) override;
  void sleep_ms(int ms) override;
  vader::platform::LockTiming lock_timing() const override { return timing_; }

 private:
  vader::platform::LockTiming timing_;
  int notice_after_ms_ = 1000;
  std::string waiting_for_;  // the lock file of the current wait
  int waited_ms_ = 0;
  std::set<std::string> told_;
  bool told_stop_ = false;
};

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
