// The platform backend under gatewayctl's store calls.
#include "store_env.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "output.h"

namespace gatewayctl {
namespace {

// The store's lock attempts pass through create_at(), which notes the file that already exists,
// and its pauses through sleep_ms(), which adds up the time spent on that file. The two share
// waiting_for_ and waited_ms_. Messages are written from sleep_ms(), before the pause itself.
constexpr char kTestTiming[] = "GATEWAYCTL_TEST_LOCK_TIMING";

std::string about(int ms) {
  // Rounded to the nearest second: 1499 gives 1 s, 1500 gives 2 s.
  if (ms >= 1000) return "about " + std::to_string((ms + 500) / 1000) + " s";
  return "about " + std::to_string(ms) + " ms";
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

int ToolEnv::create_at(vader::platform::DirHandle dir, const std::string& name,
                       vader::platform::FileHandle* file) {
  int err = DirPathEnv::create_at(dir, name, file);
  if (err == EEXIST) {
    const std::string path = key_at(dir, name);
    // A repeated attempt on the same file keeps its total; another file starts again at 0.
    if (path != waiting_for_) {
      waiting_for_ = path;
      waited_ms_ = 0;
    }
  } else {
    waiting_for_.clear();
    waited_ms_ = 0;
  }
  return err;
}

void ToolEnv::sleep_ms(int ms) {
  if (!waiting_for_.empty()) {
    // The path enters told_ once the time is reached, so an early pause does not use up the
    // notice.
    if (waited_ms_ >= notice_after_ms_ && told_.insert(waiting_for_).second) {
      std::cerr << "waiting for lock " << shown(waiting_for_)
                << ": another process holds it, or one left it behind; it is taken over after "
                << about(timing_.budget_ms) << '\n';
    }
    waited_ms_ += ms;
  }
  if (!told_stop_) {
    if (int s = held_stop_signal()) {
      told_stop_ = true;
      std::cerr << "gatewayctl: " << signal_name(s)
                << ": stopping once the store call in progress has ended\n";
    }
  }
  DirPathEnv::sleep_ms(ms);
}

}  // namespace gatewayctl
