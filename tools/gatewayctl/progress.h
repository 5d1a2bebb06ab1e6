// A progress line on stderr for long work (session's write and read, td
// apply of many configurations): done and total, rate, time left. It is
// drawn only when stderr is a terminal and the run is not quiet, redrawn at
// most five times a second, and cleared when the work ends.
#ifndef VADER_TOOLS_GATEWAYCTL_PROGRESS_H_
#define VADER_TOOLS_GATEWAYCTL_PROGRESS_H_

#include <chrono>
#include <cstdint>
#include <string>

#include "output.h"

namespace gatewayctl {

class Progress {
 public:
  enum Unit { kBytes, kConfigurations };
  Progress(const Context& ctx, std::string what, uint64_t total, Unit unit);
  ~Progress() { finish(); }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void update(uint64_t done);
  void finish();

  // The line for done of total after seconds (exposed for tests).
  static std::string line(const std::string& what, uint64_t done, uint64_t total, Unit unit,
                          double seconds);

 private:
  using Clock = std::chrono::steady_clock;
  bool shown_;
  bool drawn_ = false;
  std::string what_;
  uint64_t total_;
  Unit unit_;
  Clock::time_point start_;
  Clock::time_point last_;
};

}  // namespace gatewayctl

#endif  // VADER_TOOLS_GATEWAYCTL_PROGRESS_H_
