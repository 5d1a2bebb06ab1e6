// A platform backend wrapper that knows the path each directory handle was
// opened with, so that tests can see every call relative to a handle as a
// full name ("<directory><sep><name>"), as they saw path calls before.
#ifndef VADER_TESTS_SUPPORT_PATH_ENV_H_
#define VADER_TESTS_SUPPORT_PATH_ENV_H_

#include <map>
#include <string>

#include "platform/platform.h"

namespace vader::testing {

class PathEnv : public platform::EnvWrapper {
 public:
  explicit PathEnv(platform::Env* target = &platform::default_env()) : EnvWrapper(target) {}

  int open_dir(const std::string& p, platform::DirHandle* d) override {
    int e = EnvWrapper::open_dir(p, d);
    if (e == 0) dirs_[*d] = p;
    return e;
  }
  void close_dir(platform::DirHandle d) override {
    dirs_.erase(d);
    EnvWrapper::close_dir(d);
  }

  // The path dir was opened with ("" for one this wrapper did not open).
  std::string dir_path(platform::DirHandle dir) const {
    auto it = dirs_.find(dir);
    return it != dirs_.end() ? it->second : std::string();
  }
  // The full name of name in dir, with one separator between them.
  std::string path_of(platform::DirHandle dir, const std::string& name) const {
    std::string d = dir_path(dir);
    if (d.empty()) return name;
    if (d.back() != separator()) d += separator();
    return d + name;
  }

 private:
  std::map<platform::DirHandle, std::string> dirs_;
};

}  // namespace vader::testing

#endif  // VADER_TESTS_SUPPORT_PATH_ENV_H_
