// A platform backend that keeps a test's changes to the file system inside
// one directory: creating, writing, renaming or deleting anything outside it
// is refused (EACCES) and recorded, so that a test can show that no input
// made the code touch another place.
#ifndef VADER_TESTS_SUPPORT_GUARD_ENV_H_
#define VADER_TESTS_SUPPORT_GUARD_ENV_H_

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace vader::testing {

class GuardEnv : public platform::EnvWrapper {
 public:
  explicit GuardEnv(std::string dir, platform::Env* target = &platform::default_env())
      : EnvWrapper(target), dir_(std::filesystem::path(dir).lexically_normal()) {}

  int create_exclusive(const std::string& p, intptr_t* h) override {
    return allowed(p) ? EnvWrapper::create_exclusive(p, h) : EACCES;
  }
  int write_new_file(const std::string& p, std::string_view d, bool s) override {
    return allowed(p) ? EnvWrapper::write_new_file(p, d, s) : EACCES;
  }
  int rename_replace(const std::string& f, const std::string& t) override {
    return allowed(f) && allowed(t) ? EnvWrapper::rename_replace(f, t) : EACCES;
  }
  int remove_file(const std::string& p) override {
    return allowed(p) ? EnvWrapper::remove_file(p) : EACCES;
  }

  // Every path outside the directory that the code tried to change.
  const std::vector<std::string>& outside() const { return outside_; }

 private:
  bool allowed(const std::string& p) {
    const std::filesystem::path path = std::filesystem::path(p).lexically_normal();
    const auto [end, unused] = std::mismatch(dir_.begin(), dir_.end(), path.begin(), path.end());
    const bool inside = path.is_absolute() && (end == dir_.end() || end->empty()) &&
                        path.native().size() > dir_.native().size();
    if (!inside) outside_.push_back(p);
    return inside;
  }

  std::filesystem::path dir_;
  std::vector<std::string> outside_;
};

}  // namespace vader::testing

#endif  // VADER_TESTS_SUPPORT_GUARD_ENV_H_
