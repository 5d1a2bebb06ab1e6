// The one place where the code meets the operating system.
//
// Everything above this layer (name translation, store, plug-in) works in
// its own statuses and messages; OS errors come out of here as the C
// runtime's error numbers (on Windows, system error codes are mapped to them
// the way the runtime maps them). One backend per platform is compiled
// (posix.cpp, windows.cpp), chosen by CMake; no other file tests the OS.
// Files are text files: on Windows a line feed in memory is CR LF on disk.
//
// Tests replace the backend through the same interface (ScopedEnv), to make
// a write fail, a lock stay taken or sleeping instant, without root and
// without real waits.
#ifndef VADER_PLATFORM_PLATFORM_H_
#define VADER_PLATFORM_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vader::platform {

// File attributes of a directory entry, with the Windows bit values. The
// POSIX backend maps symbolic links to kReparsePoint, directories to
// kDirectory and anything else that is not a regular file to kDevice.
enum Attribute : uint32_t {
  kDirectory = 0x10,
  kDevice = 0x40,
  kTemporary = 0x100,
  kReparsePoint = 0x400,
  kOffline = 0x1000,
};

struct DirEntry {
  std::string name;
  uint32_t attributes = 0;
};

// How a writer waits for a lock file held by someone else.
struct LockTiming {
  int budget_ms;    // total wait before going on without the lock
  int interval_ms;  // pause between attempts
};

class Env {
 public:
  virtual ~Env() = default;

  // Path separator of this platform ("\\" on Windows, "/" on POSIX).
  virtual char separator() const = 0;
  // Drive and directory part of a path, ending in the separator when not
  // empty; "" when the path has no directory part.
  virtual std::string path_directory(const std::string& path) const = 0;
  // True when name, as a file name or the end of one, names exactly that
  // file of its directory: it holds no separator and no character that the
  // file system reads otherwise (on Windows ":" opens a data stream of
  // another file, "*?<>|\"" and control characters are not file names, and
  // a trailing "." or blank is dropped, so that two names meet in one file).
  virtual bool plain_name(std::string_view name) const = 0;

  // Creates path exclusively (fails with EEXIST when it exists), close on
  // exec. On success *handle identifies the open file for close_file.
  virtual int create_exclusive(const std::string& path, intptr_t* handle) = 0;
  virtual void close_file(intptr_t handle) = 0;
  // Creates path exclusively and writes data to it in text mode, flushed to
  // disk when sync is set. On failure nothing stays behind.
  virtual int write_new_file(const std::string& path, std::string_view data, bool sync) = 0;
  // Reads the whole file in text mode.
  virtual int read_file(const std::string& path, std::string* data) = 0;
  // Replaces to with from in one step.
  virtual int rename_replace(const std::string& from, const std::string& to) = 0;
  // Makes the directory entries of dir durable (no-op where not needed).
  virtual int sync_directory(const std::string& dir) = 0;
  virtual int remove_file(const std::string& path) = 0;
  virtual bool exists(const std::string& path) = 0;
  // Lists the entries that match pattern ("<dir><sep>*").
  virtual int list_directory(const std::string& pattern, std::vector<DirEntry>* entries) = 0;

  virtual void sleep_ms(int ms) = 0;
  virtual LockTiming lock_timing() const = 0;
  // Fills buf with bytes from the system's random source.
  virtual int random_bytes(void* buf, size_t len) = 0;
  // The C runtime's text for an error number.
  virtual std::string error_text(int err) const = 0;
};

// The backend in force: the platform's own unless a test replaced it.
Env& env();
// The platform's own backend.
Env& default_env();

// Replaces the backend for the lifetime of the object (tests only).
class ScopedEnv {
 public:
  explicit ScopedEnv(Env* replacement);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  Env* previous_;
};

// Forwards every call to another backend; tests derive from it and override
// the calls they want to break (leveldb's EnvWrapper).
class EnvWrapper : public Env {
 public:
  explicit EnvWrapper(Env* target) : target_(target) {}
  char separator() const override { return target_->separator(); }
  std::string path_directory(const std::string& p) const override {
    return target_->path_directory(p);
  }
  bool plain_name(std::string_view n) const override { return target_->plain_name(n); }
  int create_exclusive(const std::string& p, intptr_t* h) override {
    return target_->create_exclusive(p, h);
  }
  void close_file(intptr_t h) override { target_->close_file(h); }
  int write_new_file(const std::string& p, std::string_view d, bool s) override {
    return target_->write_new_file(p, d, s);
  }
  int read_file(const std::string& p, std::string* d) override { return target_->read_file(p, d); }
  int rename_replace(const std::string& f, const std::string& t) override {
    return target_->rename_replace(f, t);
  }
  int sync_directory(const std::string& d) override { return target_->sync_directory(d); }
  int remove_file(const std::string& p) override { return target_->remove_file(p); }
  bool exists(const std::string& p) override { return target_->exists(p); }
  int list_directory(const std::string& p, std::vector<DirEntry>* e) override {
    return target_->list_directory(p, e);
  }
  void sleep_ms(int ms) override { target_->sleep_ms(ms); }
  LockTiming lock_timing() const override { return target_->lock_timing(); }
  int random_bytes(void* b, size_t n) override { return target_->random_bytes(b, n); }
  std::string error_text(int e) const override { return target_->error_text(e); }

 protected:
  Env* target() const { return target_; }

 private:
  Env* target_;
};

}  // namespace vader::platform

#endif  // VADER_PLATFORM_PLATFORM_H_
