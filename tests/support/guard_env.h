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
#include "support/path_env.h"

namespace vader::testing {

class GuardEnv : public PathEnv {
 public:
  explicit GuardEnv(std::string dir, platform::Env* target = &platform::default_env())
      : PathEnv(target), dir_(std::filesystem::path(dir).lexically_normal()) {}

  int create_at(platform::DirHandle d, const std::string& n, platform::FileHandle* f) override {
    return allowed(path_of(d, n)) ? PathEnv::create_at(d, n, f) : EACCES;
  }
  int rename_at(platform::DirHandle d, const std::string& f, const std::string& t) override {
    return allowed(path_of(d, f)) && allowed(path_of(d, t)) ? PathEnv::rename_at(d, f, t)
                                                            : EACCES;
  }
  int remove_at(platform::DirHandle d, const std::string& n) override {
    return allowed(path_of(d, n)) ? PathEnv::remove_at(d, n) : EACCES;
  }
  int write_new_file(const std::string& p, std::string_view d, bool s) override {
    return allowed(p) ? PathEnv::write_new_file(p, d, s) : EACCES;
  }
  int remove_file(const std::string& p) override {
    return allowed(p) ? PathEnv::remove_file(p) : EACCES;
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
