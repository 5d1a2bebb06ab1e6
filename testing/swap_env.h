// Exchanging a directory with another one while an operation runs, as a
// user who may write the parent directory can do at any moment
// (renameat2 with RENAME_EXCHANGE on Linux).
//
// SwapEnv (a FaultEnv) makes the moment deterministic: it counts the calls
// that reach the platform layer and exchanges the two directories just
// before call number at_call. A test runs the same operation once for every at_call from 1
// until the operation no longer makes that many calls, and checks after each
// run that the victim directory is as it was.
#ifndef VADER_TESTING_SWAP_ENV_H_
#define VADER_TESTING_SWAP_ENV_H_

#include <string>
#include <vector>

#include "platform/platform.h"
#include "testing/fault_env.h"

namespace vader::testing {

// Exchanges the directories a and b in one step: afterwards a names what b
// named and b what a named. 0 or the error number. (testing/posix/,
// testing/win32/.)
int exchange_directories(const std::string& a, const std::string& b);

class SwapEnv : public FaultEnv {
 public:
  SwapEnv(std::string a, std::string b, int at_call,
          platform::Env* target = &platform::default_env())
      : FaultEnv(target), a_(std::move(a)), b_(std::move(b)) {
    before = [this, at_call](int index, const EnvCall&) {
      if (index == at_call) {
        swap_error_ = exchange_directories(a_, b_);
        swapped_ = swap_error_ == 0;
      }
      return 0;
    };
  }

  int calls() const { return call_count(); }
  bool swapped() const { return swapped_; }
  // 0, or the error of the exchange when it failed.
  int swap_error() const { return swap_error_; }

 private:
  std::string a_;
  std::string b_;
  bool swapped_ = false;
  int swap_error_ = 0;
};

}  // namespace vader::testing

#endif  // VADER_TESTING_SWAP_ENV_H_
