// Exchanging a directory with another one while an operation runs, as a
// user who may write the parent directory can do at any moment
// (renameat2 with RENAME_EXCHANGE on Linux).
//
// SwapEnv makes the moment deterministic: it counts the calls that reach the
// platform layer and exchanges the two directories just before call number
// at_call. A test runs the same operation once for every at_call from 1
// until the operation no longer makes that many calls, and checks after each
// run that the victim directory is as it was.
#ifndef VADER_TESTS_SUPPORT_SWAP_ENV_H_
#define VADER_TESTS_SUPPORT_SWAP_ENV_H_

#include <string>
#include <vector>

#include "platform/platform.h"

namespace vader::testing {

// Exchanges the directories a and b in one step: afterwards a names what b
// named and b what a named. 0 or the error number. (support/posix/.)
int exchange_directories(const std::string& a, const std::string& b);

class SwapEnv : public platform::EnvWrapper {
 public:
  SwapEnv(std::string a, std::string b, int at_call,
          platform::Env* target = &platform::default_env())
      : EnvWrapper(target), a_(std::move(a)), b_(std::move(b)), at_call_(at_call) {}

  int calls() const { return calls_; }
  bool swapped() const { return swapped_; }
  // 0, or the error of the exchange when it failed.
  int swap_error() const { return swap_error_; }

  int open_dir(const std::string& p, platform::DirHandle* d) override {
    tick();
    return EnvWrapper::open_dir(p, d);
  }
  void close_dir(platform::DirHandle d) override {
    tick();
    EnvWrapper::close_dir(d);
  }
  int sync_dir(platform::DirHandle d) override {
    tick();
    return EnvWrapper::sync_dir(d);
  }
  int list_dir(platform::DirHandle d, std::vector<platform::DirEntry>* e) override {
    tick();
    return EnvWrapper::list_dir(d, e);
  }
  int file_system_of(platform::DirHandle d, platform::FileSystemKind* k) override {
    tick();
    return EnvWrapper::file_system_of(d, k);
  }
  int stat_at(platform::DirHandle d, const std::string& n, platform::FileInfo* i) override {
    tick();
    return EnvWrapper::stat_at(d, n, i);
  }
  int open_read_at(platform::DirHandle d, const std::string& n, platform::FileHandle* f) override {
    tick();
    return EnvWrapper::open_read_at(d, n, f);
  }
  int create_at(platform::DirHandle d, const std::string& n, platform::FileHandle* f) override {
    tick();
    return EnvWrapper::create_at(d, n, f);
  }
  int rename_at(platform::DirHandle d, const std::string& f, const std::string& t) override {
    tick();
    return EnvWrapper::rename_at(d, f, t);
  }
  int remove_at(platform::DirHandle d, const std::string& n) override {
    tick();
    return EnvWrapper::remove_at(d, n);
  }
  int stat_file(platform::FileHandle f, platform::FileInfo* i) override {
    tick();
    return EnvWrapper::stat_file(f, i);
  }
  int read(platform::FileHandle f, char* b, size_t n, size_t* g) override {
    tick();
    return EnvWrapper::read(f, b, n, g);
  }
  int write(platform::FileHandle f, std::string_view d) override {
    tick();
    return EnvWrapper::write(f, d);
  }
  int sync_file(platform::FileHandle f) override {
    tick();
    return EnvWrapper::sync_file(f);
  }
  void close_file(platform::FileHandle f) override {
    tick();
    EnvWrapper::close_file(f);
  }
  int write_new_file(const std::string& p, std::string_view d, bool s) override {
    tick();
    return EnvWrapper::write_new_file(p, d, s);
  }
  int read_file(const std::string& p, std::string* d) override {
    tick();
    return EnvWrapper::read_file(p, d);
  }
  int remove_file(const std::string& p) override {
    tick();
    return EnvWrapper::remove_file(p);
  }
  bool exists(const std::string& p) override {
    tick();
    return EnvWrapper::exists(p);
  }
  void sleep_ms(int ms) override {
    tick();
    EnvWrapper::sleep_ms(ms);
  }
  int random_bytes(void* b, size_t n) override {
    tick();
    return EnvWrapper::random_bytes(b, n);
  }

 private:
  void tick() {
    if (++calls_ != at_call_) return;
    swap_error_ = exchange_directories(a_, b_);
    swapped_ = swap_error_ == 0;
  }

  std::string a_;
  std::string b_;
  int at_call_;
  int calls_ = 0;
  bool swapped_ = false;
  int swap_error_ = 0;
};

}  // namespace vader::testing

#endif  // VADER_TESTS_SUPPORT_SWAP_ENV_H_
