// Pieces shared by the fuzz targets.
//
// Every target runs the product code on one input at a time, either under
// libFuzzer or, for the regression run of the corpora, under replay.cpp,
// which calls LLVMFuzzerTestOneInput once per corpus file. The targets check
// the store's promises as well as memory safety: a finding is a crash, a
// sanitizer report, a leak, or a broken promise (abort through FUZZ_CHECK).
#ifndef VADER_FUZZ_FUZZ_SUPPORT_H_
#define VADER_FUZZ_FUZZ_SUPPORT_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "testing/fault_env.h"
#include "vaderavovoririz/tdconfig.h"

// The entry points every target defines: libFuzzer (or replay.cpp) calls
// LLVMFuzzerInitialize once, then LLVMFuzzerTestOneInput per input.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// Aborts with the failed condition: libFuzzer records the input as a crash.
#define FUZZ_CHECK(cond) ((cond) ? (void)0 : ::vader::fuzz::check_failed(#cond, __FILE__, __LINE__))

namespace vader::fuzz {

[[noreturn]] void check_failed(const char* what, const char* file, int line);

// True when a fixed text field holds its terminating zero.
bool terminated(const char* field, size_t size);
// Every text field of the record and of its drives is terminated.
void check_record(const transferdrive_config& r);

// The fuzz input as text.
inline std::string_view as_text(const uint8_t* data, size_t size) {
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

// The text before the first line feed and the text after it; a text without
// one is all head (and the answer is false).
bool split_first_line(std::string_view text, std::string* head, std::string* tail);

// Every occurrence of "@@" replaced by dir: lets an input name paths inside
// the scratch directory, whose name it cannot know.
std::string with_directory(std::string_view text, const std::string& dir);

// A directory of the target's own under the system's temporary directory,
// made on first use and removed at exit. Paths end without a separator.
const std::string& scratch_dir();
// Removes everything inside the scratch directory.
void empty_scratch_dir();
// The names in the scratch directory, sorted.
std::vector<std::string> scratch_names();
// Writes a file of the scratch directory with exactly these bytes.
void write_scratch_file(const std::string& name, std::string_view content);

// True when path, taken lexically, lies inside dir (or, with or_equal, is
// dir itself).
bool inside(const std::string& path, const std::string& dir, bool or_equal = false);

// The backend in force while a target runs (a FaultEnv, confined):
// changes to the file system outside the scratch directory are refused
// (EACCES) and listed, so that an input can never touch the machine; files
// and directories are not flushed to disk; a lock that stays taken is given
// up on after a few milliseconds instead of a minute; calls are not kept.
class JailEnv : public testing::FaultEnv {
 public:
  JailEnv();
  // Changes refused since the last reset, and the paths they named.
  int refused() const { return static_cast<int>(outside().size()); }
  const std::vector<std::string>& refused_paths() const { return outside(); }
  void reset() { clear_outside(); }
  // The clock runs ahead of the system's by the window of a recent change
  // and a second, so that a file that an input wrote a moment ago is at
  // rest and its reads take the way without the lock, as reads of files
  // that nobody changed for a while do.
  int64_t now_ns() const override {
    return FaultEnv::now_ns() + store_recent_change_ns() + 1'000'000'000LL;
  }

 private:
  static int64_t store_recent_change_ns();
};

// Installs a JailEnv for the rest of the process (once).
JailEnv& jail();

// No lock file ("_tdlock") and no temporary file of the store is left in the
// scratch directory.
void check_no_leftovers();

}  // namespace vader::fuzz

#endif  // VADER_FUZZ_FUZZ_SUPPORT_H_
