// The platform backend under gatewayctl's store calls.
#include "store_env.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "output.h"
#include "store/inspect.h"

namespace gatewayctl {
namespace {

constexpr char kTestTiming[] = "GATEWAYCTL_TEST_LOCK_TIMING";
constexpr int64_t kNsPerMs = 1000000;

// "60 s", "1.5 s", "300 ms".
std::string duration_text(int64_t ms) {
  if (ms < 1000) return std::to_string(ms) + " ms";
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(ms) / 1000.0);
  return text;
}

}  // namespace

ToolEnv::ToolEnv(vader::platform::Env* target)
    : DirPathEnv(target), timing_(target->lock_timing()) {
  if (const char* text = std::getenv(kTestTiming)) {
    int budget = 0;
    int interval = 0;
    int notice = 0;
    // All three numbers must be present and in range, or the platform's timing stays.
    if (std::sscanf(text, "%d,%d,%d", &budget, &interval, &notice) == 3 && budget > 0 &&
        interval > 0 && notice >= 0) {
      timing_ = vader::platform::LockTiming{budget, interval};
      notice_after_ms_ = notice;
    }
  }
}

std::string ToolEnv::notice(const std::string& lock, int64_t budget_ms, int64_t timeout_ms,
                            int64_t holder) {
  std::string text = "waiting for lock " + shown(lock) + ": ";
  text += holder != 0 ? "process " + std::to_string(holder) + " holds it; "
                      : "another process holds it, or one that stopped left it behind; ";
  if (timeout_ms >= 0 && timeout_ms < budget_ms) {
    text += "gatewayctl gives up after " + duration_text(timeout_ms) +
            " (--lock-timeout) without changing the file it guards";
  } else {
    text += "it is taken over if it is still there after " + duration_text(budget_ms);
  }
  return text + " (a stop signal, such as Ctrl-C, ends the wait and changes nothing)";
}

int64_t ToolEnv::waited_ms() const {
  return (target()->monotonic_ns() - wait_start_ns_) / kNsPerMs;
}

void ToolEnv::begin_lock_wait(vader::platform::DirHandle dir, const std::string& name) {
  waiting_for_ = key_at(dir, name);
  wait_start_ns_ = target()->monotonic_ns();
  // The holder that the lock names, when the store made it and the holder
  // still runs (one that has ended is taken over without a wait).
  const vader::store::inspect::LockHolderRead holder =
      vader::store::inspect::read_lock_holder(dir, name);
  holder_ = holder.recorded && !holder.gone ? holder.pid : 0;
}

int ToolEnv::sleep_ms(int ms) {
  if (waiting_for_.empty()) {
    // No lock wait: a pause of another kind, under the held signals.
    if (!told_stop_) {
      if (int s = held_stop_signal()) {
        told_stop_ = true;
        std::cerr << "gatewayctl: " << signal_name(s)
                  << ": stopping once the store call in progress has ended\n";
      }
    }
    return DirPathEnv::sleep_ms(ms);
  }
  const int64_t waited = waited_ms();
  if (waited >= notice_after_ms_ && told_.insert(waiting_for_).second) {
    const int64_t budget =
        timing_.given() ? timing_.budget_ms : vader::store::inspect::lock_budget_ms();
    std::cerr << notice(waiting_for_, budget, timeout_ms_, holder_) << '\n';
  }
  // A lock that a wait of this run has given up on is given up on at once
  // by the later calls of the command: the timeout bounds the command's
  // wait for it, not each call's.
  const bool given_up = timed_out_.count(waiting_for_) != 0;
  if (given_up || (timeout_ms_ >= 0 && waited >= timeout_ms_)) {
    if (timed_out_.insert(waiting_for_).second) {
      std::cerr << "gatewayctl: gave up waiting for lock " << shown(waiting_for_) << " after "
                << duration_text(timeout_ms_) << " (--lock-timeout)\n";
    }
    return kLockTimedOut;
  }
  int pause = ms;
  if (timeout_ms_ >= 0 && timeout_ms_ - waited < pause)
    pause = static_cast<int>(timeout_ms_ - waited);
  {
    // A stop signal held so far, or one that comes now, reaches its
    // handler and ends the pause.
    OpenSignals open;
    if (stop_signal() == 0) target()->sleep_until_signal_ms(pause);
  }
  if (int s = stop_signal()) {
    if (!told_stop_) {
      told_stop_ = true;
      std::cerr << "gatewayctl: " << signal_name(s) << ": stopped waiting for lock "
                << shown(waiting_for_) << "; the file it guards is not changed\n";
    }
    return EINTR;
  }
  return 0;
}

void add_lock_timeout_option(CLI::App& app, ToolEnv* env) {
  app.add_option_function<double>(
         "--lock-timeout",
         [env](double seconds) {
           env->set_lock_timeout_ms(static_cast<int64_t>(std::llround(seconds * 1000.0)));
         },
         "wait at most SECONDS for a lock file that another process holds, then fail without "
         "changing the file it guards (default: the store's budget of 60 s, after which a lock "
         "left behind is taken over)")
      ->type_name("SECONDS")
      ->check(CLI::Range(0.0, 86400.0).description(""));
}

}  // namespace gatewayctl
