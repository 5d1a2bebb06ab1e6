// A platform backend that keeps a test's changes to the file system inside
// one directory: creating, writing, renaming or deleting anything outside it
// is refused (EACCES) and recorded, so that a test can show that no input
// made the code touch another place. It is a FaultEnv, confined.
#ifndef VADER_TESTING_GUARD_ENV_H_
#define VADER_TESTING_GUARD_ENV_H_

#include <string>

#include "platform/platform.h"
#include "testing/fault_env.h"

namespace vader::testing {

class GuardEnv : public FaultEnv {
 public:
  explicit GuardEnv(const std::string& dir, platform::Env* target = &platform::default_env())
      : FaultEnv(target) {
    confine(dir);
  }
};

}  // namespace vader::testing

#endif  // VADER_TESTING_GUARD_ENV_H_
