// What gatewayctl prints, and how.
//
// Standard output carries what was asked for (tables, blobs, JSON, the
// summary of a change); it is line-buffered and written through
// StdoutBuffer, which keeps the first write error so that the program can
// exit with 4 when its output was lost (the way coreutils checks and closes
// stdout). Standard error carries errors, warnings, notes and progress.
//
//   -q/--quiet     nothing but the output asked for, warnings and errors
//   -v/--verbose   also the store's messages of calls that succeeded
//
// Names from the store or the command line are shown through shown(): text
// that is not UTF-8, control characters and "\" are escaped ("\xFF",
// "\x0A", "\\"), in tables and in JSON alike.
#ifndef VADER_TOOLS_GATEWAYCTL_OUTPUT_H_
#define VADER_TOOLS_GATEWAYCTL_OUTPUT_H_

#include <cstddef>
#include <cstdint>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"

namespace gatewayctl {

enum class Verbosity { kQuiet, kNormal, kVerbose };

// Settings of one run, made by main and handed to every command.
struct Context {
  Verbosity verbosity = Verbosity::kNormal;
  bool quiet() const { return verbosity == Verbosity::kQuiet; }
  bool verbose() const { return verbosity == Verbosity::kVerbose; }
};

// A line-buffered stream buffer over a file descriptor that remembers the
// first failed write (later output is dropped).
class StdoutBuffer : public std::streambuf {
 public:
  explicit StdoutBuffer(int fd) : fd_(fd) {}
  ~StdoutBuffer() override { sync(); }
  // 0, or the error number of the first write that failed.
  int error() const { return error_; }

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  void flush_pending();
  int fd_;
  int error_ = 0;
  std::string pending_;
};

// "<status> <wording>": the host's wording for the statuses the plug-in and
// the store make, the system's text for a C runtime error number, else the
// number alone.
std::string status_string(uint32_t status);

// Prints "<status> <wording>[: detail]" to stderr; returns the exit code 1.
int fail(uint32_t status, const std::string& detail = std::string());
// Prints "<what> <status>: <detail>" to stderr, for a status of a numbering
// of its own (neither the store's nor the system's), and records what as
// its words; returns the exit code 1.
int fail_numbered(const std::string& what, uint32_t status, const std::string& detail);
// Prints a usage error to stderr, "<command path>: <what is wrong>", and
// returns the exit code 2.
int usage_error(const std::string& text);
// The run's failure record, which --json repeats: every command with --json
// prints one document, and when it fails before it has printed its own,
// run_command() prints {"command", "error", "exit_code"} with the last
// failure printed by fail() or usage_error(). One record for the process,
// as the process has one standard output; main's run is its only user.
struct FailureRecord {
  bool any = false;
  bool usage = false;  // a usage error: no status
  uint32_t status = 0;
  std::string wording;  // the status's words where they are not status_string's
  std::string detail;
  int documents = 0;  // JSON documents printed so far
};
FailureRecord& failure_record();

// "warning: <text>" on stderr, also when quiet.
void warn(const std::string& text);
// "note: <text>" on stderr, unless quiet.
void note(const Context& ctx, const std::string& text);

// The text with everything that is not printable UTF-8 escaped.
std::string shown(std::string_view text);

// A fixed-size text field of a host or store record, up to its zero byte.
template <size_t N>
std::string field(const char (&text)[N]) {
  return std::string(text, vader::bounded_length(text, N));
}

// The store's message of a call, "" when it wrote none.
template <typename Err>
std::string message_of(const Err& err) {
  return field(err.message);
}

}  // namespace gatewayctl

#endif  // VADER_TOOLS_GATEWAYCTL_OUTPUT_H_
