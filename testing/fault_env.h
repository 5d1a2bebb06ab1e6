// The one platform wrapper of the tests and the fuzz targets: it forwards
// every call to another backend (the platform's own unless told otherwise),
// records the calls, and breaks the ones a test asks it to (SQLite's test
// VFS, leveldb's ErrorEnv).
//
//   FaultEnv env;
//   env.fail(Op::kWrite, 2, ENOSPC);         // the second write fails, once
//   env.fail(Op::kAny, n, EIO, true);        // call n and every later one fail
//   env.answer_exists(3);                    // create_at says EEXIST 3 times
//   env.timing = {4, 2};                     // short lock waits
//   platform::ScopedEnv scoped(&env);
//   ... run the store ...
//   env.record()                             // every call, with its file
//
// Calls relative to a directory handle are seen with the full name of their
// file ("<directory><sep><name>"), as the directory was opened; a call on a
// handle that this wrapper did not see opened as the kind of handle the
// call takes (one whose opening failed, one closed before, a file's handle
// given for a directory's or the other way round) is seen with the bare
// name and listed in unopened().
// Sleeps are counted and return at once unless real_sleep is set.
//
// Whole files by path (platform/whole_files.h) are seen as the calls they
// are made of.
//
// Countdown (fail call N for N = 1, 2, ... until the operation succeeds):
// Op::kAny counts every call that can fail, that is every call that returns
// an error number.
#ifndef VADER_TESTING_FAULT_ENV_H_
#define VADER_TESTING_FAULT_ENV_H_

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace vader::testing {

enum class Op : uint8_t {
  kOpenDir,
  kCloseDir,
  kSyncDir,
  kListDir,
  kFileSystemOf,
  kStatAt,
  kOpenReadAt,
  kCreateAt,
  kRenameAt,
  kRemoveAt,
  kStatFile,
  kRead,
  kWrite,
  kSyncFile,
  kCloseFile,
  kSleep,
  kRandom,
  kLinkNewAt,  // placing a new file without replacing
  kStatDir,
  kFileSystemOfFile,
  kAny,  // in a fault: any call that can fail
};

inline const char* op_name(Op op) {
  static constexpr const char* kNames[] = {
      "open_dir",  "close_dir",    "sync_dir",    "list_dir",  "file_system_of",
      "stat_at",   "open_read_at", "create_at",   "rename_at", "remove_at",
      "stat_file", "read",         "write",       "sync_file", "close_file",
      "sleep_ms",  "random_bytes", "link_new_at", "stat_dir",  "file_system_of_file",
      "any"};
  return kNames[static_cast<size_t>(op)];
}

// Whether a call of op can be made to fail (void calls cannot).
inline bool can_fail(Op op) {
  return op != Op::kCloseDir && op != Op::kCloseFile && op != Op::kSleep && op != Op::kAny;
}

struct EnvCall {
  EnvCall(Op o, std::string n, std::string t = std::string())
      : op(o), name(std::move(n)), to(std::move(t)) {}
  Op op;
  std::string name;       // the file or directory, full name; "" when none
  std::string to;         // rename_at: the new full name
  int result = 0;         // 0, or the error number the caller got
  bool injected = false;  // the error was this wrapper's, not the backend's
  std::string data;       // write: what was written, with record_data set
};

class FaultEnv : public platform::EnvWrapper {
 public:
  explicit FaultEnv(platform::Env* target = &platform::default_env()) : EnvWrapper(target) {}

  // --- Faults ---------------------------------------------------------------
  // The nth call of op from now on (1 is the next one; Op::kAny counts every
  // call that can fail) answers error, and with persistent every later call
  // of op as well. Only calls whose full name passes names count, when it
  // is given.
  void fail(Op op, int nth, int error, bool persistent = false,
            std::function<bool(const std::string&)> names = {}) {
    faults_.push_back(Fault{op, nth, persistent ? -1 : 1, error, std::move(names), 0});
  }
  // The next k calls of create_at (for names that pass names, when given)
  // answer EEXIST, as if another process had just made the file.
  void answer_exists(int k, std::function<bool(const std::string&)> names = {}) {
    if (k > 0) faults_.push_back(Fault{Op::kCreateAt, 1, k, EEXIST, std::move(names), 0});
  }
  // Forgets the faults (what has been recorded stays).
  void clear_faults() { faults_.clear(); }
  // Changes outside dir (creations, renames, new names, deletions) are
  // refused with EACCES and listed in outside().
  void confine(const std::string& dir) {
    confined_ = true;
    jail_ = std::filesystem::path(dir).lexically_normal();
  }
  // Called before every call, with the call's number (1 for the first
  // call this wrapper sees) and the call; a non-zero answer fails it.
  std::function<int(int index, const EnvCall& call)> before;
  // Called after a successful listing; may change what it lists.
  std::function<void(std::vector<platform::DirEntry>*)> on_list;
  // Replaces the random source when given.
  std::function<int(void*, size_t)> random;
  // True: flushes (sync_file, sync_dir) succeed without reaching the disk.
  bool skip_sync = false;
  // False: calls are counted but not kept (long runs of many processes).
  bool keep_record = true;
  // True: a write's record keeps what it wrote, so that the record holds
  // every change to files and every sync (the power-cut model replays it).
  bool record_data = false;

  // --- Time -----------------------------------------------------------------
  // The lock timing in force (none: the store's own).
  platform::LockTiming timing;
  // False: sleeps are counted and return at once, and the monotonic clock
  // moves by what they were asked to sleep (so that a lock wait's budget
  // passes as it would, without the time).
  bool real_sleep = false;
  int sleeps = 0;
  int slept_ms = 0;
  std::function<void(int sleeps)> on_sleep;
  // What the n-th sleep answers when given (0: it slept; EINTR: the
  // program asked the wait to end).
  std::function<int(int sleeps)> sleep_answer;

  // --- What happened ------------------------------------------------------
  const std::vector<EnvCall>& record() const { return record_; }
  // Calls seen so far, kept or not.
  int call_count() const { return calls_; }
  // Calls of op made so far (with Op::kAny: those that can fail).
  int count(Op op) const {
    return static_cast<int>(std::count_if(record_.begin(), record_.end(), [op](const EnvCall& c) {
      return op == Op::kAny ? can_fail(c.op) : c.op == op;
    }));
  }
  // The full names of the successful calls of op, in order.
  std::vector<std::string> names(Op op) const {
    std::vector<std::string> out;
    for (const EnvCall& c : record_) {
      if (c.op == op && c.result == 0) {
        out.push_back(op == Op::kRenameAt || op == Op::kLinkNewAt ? c.to : c.name);
      }
    }
    return out;
  }
  // The calls this wrapper failed, in order.
  std::vector<EnvCall> injected() const {
    std::vector<EnvCall> out;
    for (const EnvCall& c : record_) {
      if (c.injected) out.push_back(c);
    }
    return out;
  }
  // The full names of the changes refused by confine(), in order.
  const std::vector<std::string>& outside() const { return outside_; }
  void clear_outside() { outside_.clear(); }
  // The calls made on a directory handle that this wrapper did not see
  // opened as a directory, or on a file handle that it did not see opened
  // as a file, in order (passed on all the same), with their bare names.
  const std::vector<EnvCall>& unopened() const { return unopened_; }
  void clear_unopened() { unopened_.clear(); }
  // Forgets the record (the count of calls goes on).
  void clear_record() { record_.clear(); }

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

  // --- The calls --------------------------------------------------------------
  int open_dir(const std::string& p, platform::DirHandle* d) override {
    return run({Op::kOpenDir, p}, [&] {
      int e = EnvWrapper::open_dir(p, d);
      if (e == 0) dirs_[*d] = p;
      return e;
    });
  }
  void close_dir(platform::DirHandle d) override {
    note_handle(Op::kCloseDir, d);
    run({Op::kCloseDir, dir_path(d)}, [&] {
      dirs_.erase(d);
      EnvWrapper::close_dir(d);
      return 0;
    });
  }
  int sync_dir(platform::DirHandle d) override {
    note_handle(Op::kSyncDir, d);
    return run({Op::kSyncDir, dir_path(d)},
               [&] { return skip_sync ? 0 : EnvWrapper::sync_dir(d); });
  }
  int list_dir(platform::DirHandle d, std::vector<platform::DirEntry>* e) override {
    note_handle(Op::kListDir, d);
    return run({Op::kListDir, dir_path(d)}, [&] {
      int err = EnvWrapper::list_dir(d, e);
      if (err == 0 && on_list) on_list(e);
      return err;
    });
  }
  int file_system_of(platform::DirHandle d, platform::FileSystemKind* k) override {
    note_handle(Op::kFileSystemOf, d);
    return run({Op::kFileSystemOf, dir_path(d)}, [&] { return EnvWrapper::file_system_of(d, k); });
  }
  int stat_dir(platform::DirHandle d, platform::FileInfo* i) override {
    note_handle(Op::kStatDir, d);
    return run({Op::kStatDir, dir_path(d)}, [&] { return EnvWrapper::stat_dir(d, i); });
  }
  int stat_at(platform::DirHandle d, const std::string& n, platform::FileInfo* i) override {
    note_handle(Op::kStatAt, d, n);
    return run({Op::kStatAt, path_of(d, n)}, [&] { return EnvWrapper::stat_at(d, n, i); });
  }
  int open_read_at(platform::DirHandle d, const std::string& n, platform::FileHandle* f) override {
    note_handle(Op::kOpenReadAt, d, n);
    const std::string name = path_of(d, n);
    return run({Op::kOpenReadAt, name}, [&] {
      int e = EnvWrapper::open_read_at(d, n, f);
      if (e == 0) files_[*f] = name;
      return e;
    });
  }
  int create_at(platform::DirHandle d, const std::string& n, platform::FileHandle* f) override {
    note_handle(Op::kCreateAt, d, n);
    const std::string name = path_of(d, n);
    return run({Op::kCreateAt, name}, [&] {
      int e = EnvWrapper::create_at(d, n, f);
      if (e == 0) files_[*f] = name;
      return e;
    });
  }
  int rename_at(platform::DirHandle d, const std::string& f, const std::string& t) override {
    note_handle(Op::kRenameAt, d, f);
    return run({Op::kRenameAt, path_of(d, f), path_of(d, t)},
               [&] { return EnvWrapper::rename_at(d, f, t); });
  }
  int remove_at(platform::DirHandle d, const std::string& n) override {
    note_handle(Op::kRemoveAt, d, n);
    return run({Op::kRemoveAt, path_of(d, n)}, [&] { return EnvWrapper::remove_at(d, n); });
  }
  // Placing a new file without replacing: seen with both full names, as a
  // rename is.
  int link_new_at(platform::DirHandle d, const std::string& f, const std::string& t) override {
    note_handle(Op::kLinkNewAt, d, f);
    return run({Op::kLinkNewAt, path_of(d, f), path_of(d, t)},
               [&] { return EnvWrapper::link_new_at(d, f, t); });
  }
  int stat_file(platform::FileHandle f, platform::FileInfo* i) override {
    note_file(Op::kStatFile, f);
    return run({Op::kStatFile, file_name(f)}, [&] { return EnvWrapper::stat_file(f, i); });
  }
  int file_system_of_file(platform::FileHandle f, platform::FileSystemKind* k) override {
    note_file(Op::kFileSystemOfFile, f);
    return run({Op::kFileSystemOfFile, file_name(f)},
               [&] { return EnvWrapper::file_system_of_file(f, k); });
  }
  int read(platform::FileHandle f, char* b, size_t n, size_t* g) override {
    note_file(Op::kRead, f);
    return run({Op::kRead, file_name(f)}, [&] { return EnvWrapper::read(f, b, n, g); });
  }
  int write(platform::FileHandle f, std::string_view d) override {
    note_file(Op::kWrite, f);
    EnvCall call{Op::kWrite, file_name(f)};
    if (record_data) call.data = std::string(d);
    return run(std::move(call), [&] { return EnvWrapper::write(f, d); });
  }
  int sync_file(platform::FileHandle f) override {
    note_file(Op::kSyncFile, f);
    return run({Op::kSyncFile, file_name(f)},
               [&] { return skip_sync ? 0 : EnvWrapper::sync_file(f); });
  }
  // A hint that changes nothing durable: passed on, not counted.
  int start_sync(platform::FileHandle f) override {
    return skip_sync ? 0 : EnvWrapper::start_sync(f);
  }
  void close_file(platform::FileHandle f) override {
    note_file(Op::kCloseFile, f);
    run({Op::kCloseFile, file_name(f)}, [&] {
      files_.erase(f);
      EnvWrapper::close_file(f);
      return 0;
    });
  }
  int sleep_ms(int ms) override {
    int answer = 0;
    run({Op::kSleep, ""}, [&] {
      ++sleeps;
      slept_ms += ms;
      if (real_sleep) EnvWrapper::sleep_ms(ms);
      if (on_sleep) on_sleep(sleeps);
      if (sleep_answer) answer = sleep_answer(sleeps);
      return 0;
    });
    return answer;
  }
  int64_t monotonic_ns() const override {
    if (real_sleep) return EnvWrapper::monotonic_ns();
    return clock_start_ns_ + static_cast<int64_t>(slept_ms) * 1000000;
  }
  platform::LockTiming lock_timing() const override {
    return timing.given() ? timing : EnvWrapper::lock_timing();
  }
  int random_bytes(void* b, size_t n) override {
    return run({Op::kRandom, ""},
               [&] { return random ? random(b, n) : EnvWrapper::random_bytes(b, n); });
  }

 private:
  struct Fault {
    Op op;
    int nth;    // the first matching call that fails
    int times;  // how many fail from there (-1: all)
    int error;
    std::function<bool(const std::string&)> names;
    int seen;  // matching calls so far
  };

  void note_handle(Op op, platform::DirHandle d, const std::string& name = std::string()) {
    if (dirs_.count(d) == 0) unopened_.emplace_back(op, name);
  }
  void note_file(Op op, platform::FileHandle f) {
    if (files_.count(f) == 0) unopened_.emplace_back(op, std::string());
  }

  std::string file_name(platform::FileHandle f) const {
    auto it = files_.find(f);
    return it != files_.end() ? it->second : std::string();
  }

  // The error this wrapper gives the call, or 0 to let it through.
  int injected_error(const EnvCall& call) {
    if (!can_fail(call.op)) return 0;
    int error = 0;
    for (Fault& f : faults_) {
      if (f.op != Op::kAny && f.op != call.op) continue;
      if (f.names && !f.names(call.name)) continue;
      ++f.seen;
      const bool hit = f.seen >= f.nth && (f.times < 0 || f.seen < f.nth + f.times);
      if (error == 0 && hit) error = f.error;
    }
    return error;
  }

  bool changes(Op op) const {
    return op == Op::kCreateAt || op == Op::kRenameAt || op == Op::kRemoveAt ||
           op == Op::kLinkNewAt;
  }
  bool inside_jail(const std::string& p) const {
    const std::filesystem::path path = std::filesystem::path(p).lexically_normal();
    const auto [end, unused] = std::mismatch(jail_.begin(), jail_.end(), path.begin(), path.end());
    return path.is_absolute() && (end == jail_.end() || end->empty()) &&
           path.native().size() > jail_.native().size();
  }

  template <typename Body>
  int run(EnvCall call, Body&& body) {
    const int index = ++calls_;
    int e = 0;
    if (confined_ && changes(call.op)) {
      for (const std::string* p : {&call.name, &call.to}) {
        if (p->empty() || inside_jail(*p)) continue;
        outside_.push_back(*p);
        e = EACCES;
      }
    }
    if (e == 0 && before) {
      const int refused = before(index, call);
      if (can_fail(call.op)) e = refused;
    }
    if (e == 0) e = injected_error(call);
    call.injected = e != 0;
    if (e == 0) e = body();
    call.result = e;
    if (keep_record) record_.push_back(std::move(call));
    return e;
  }

  std::vector<Fault> faults_;
  std::vector<EnvCall> record_;
  int calls_ = 0;
  int64_t clock_start_ns_ = platform::default_env().monotonic_ns();
  std::vector<std::string> outside_;
  std::vector<EnvCall> unopened_;
  std::map<platform::DirHandle, std::string> dirs_;
  std::map<platform::FileHandle, std::string> files_;
  bool confined_ = false;
  std::filesystem::path jail_;
};

}  // namespace vader::testing

#endif  // VADER_TESTING_FAULT_ENV_H_
