// The progress line.
#include "progress.h"

#include <unistd.h>

#include <cstdio>

#include "system.h"

namespace gatewayctl {
namespace {

// Keeps one line on stderr up to date by returning to its start, writing the new text and erasing
// what is left of the old. update() limits the redraws and passes the elapsed time to line(),
// which builds the text from amount() and duration(). finish() wipes the line, and drawn_ tells it
// whether there is one to wipe.
constexpr auto kRedraw = std::chrono::milliseconds(200);

std::string amount(double n, Progress::Unit unit) {
  char text[64];
  if (unit == Progress::kBytes) {
    std::snprintf(text, sizeof text, "%.1f MiB", n / (1024.0 * 1024.0));
  } else {
    std::snprintf(text, sizeof text, "%.0f", n);
  }
  return text;
}

std::string duration(double seconds) {
  char text[32];
  // Rounded before it is split, so 59.6 seconds becomes 1:00 and not 0:60.
  long s = static_cast<long>(seconds + 0.5);
  if (s >= 3600) {
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  } else {
    std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
  }
  return text;
}

}  // namespace

Progress::Progress(const Context& ctx, std::string what, uint64_t total, Unit unit)
    : shown_(!ctx.quiet() && is_terminal(STDERR_FILENO)),
      what_(std::move(what)),
      total_(total),
      unit_(unit),
      start_(Clock::now()),
      last_(start_) {}

std::string Progress::line(const std::string& what, uint64_t done, uint64_t total, Unit unit,
                           double seconds) {
  std::string text = what + ": " + amount(static_cast<double>(done), unit) + " of " +
                     amount(static_cast<double>(total), unit) +
                     (unit == kConfigurations ? " configurations" : "");
  if (seconds > 0 && done > 0) {
    // The average since the start: 50 of 200 after 10 seconds is 5/s, which leaves 150 / 5 =
    // "0:30". Requiring done > 0 keeps the rate from being a zero divisor.
    double rate = static_cast<double>(done) / seconds;
    text += ", " + amount(rate, unit) + "/s";
    if (done < total) text += ", " + duration(static_cast<double>(total - done) / rate) + " left";
  }
  return text;
}

void Progress::update(uint64_t done) {
  if (!shown_) return;
  Clock::time_point now = Clock::now();
  // The first call draws at once because drawn_ is still false.
  if (drawn_ && now - last_ < kRedraw) return;
  last_ = now;
  double seconds = std::chrono::duration<double>(now - start_).count();
  std::string text = "\r" + line(what_, done, total_, unit_, seconds) + "\x1b[K";
  write_all(STDERR_FILENO, text.data(), text.size());
  drawn_ = true;
}

void Progress::finish() {
  if (!drawn_) return;
  static constexpr char kClear[] = "\r\x1b[K";
  write_all(STDERR_FILENO, kClear, sizeof kClear - 1);
  drawn_ = false;
}

}  // namespace gatewayctl
