// Helpers for the validation, removal and blob application tests, beside
// those of store_helpers.h: drive directories and ID files, blob entries and
// a platform backend that records and breaks calls.
#ifndef VADER_TESTS_STORE_DRIVE_HELPERS_H_
#define VADER_TESTS_STORE_DRIVE_HELPERS_H_

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/text.h"
#include "platform/platform.h"
#include "store/store_helpers.h"
#include "support/fixtures.h"
#include "support/path_env.h"
#include "vaderavovoririz/tdconfig.h"

namespace vader::testing {

// A drive that validation has not given an ID yet.
inline DriveSpec unassigned(const std::string& path, const std::string& description = "",
                            int32_t tdstate = 0, int32_t sequence = 0) {
  return DriveSpec{"NULL", path, description, tdstate, sequence};
}

// A drive known by its ID.
inline DriveSpec assigned(const std::string& id, const std::string& path) {
  return DriveSpec{id, path, "", 0, 0};
}

// The drive at index of a record's list, or nullptr.
inline transferdrive* nth_drive(const transferdrive_config* config, size_t index) {
  transferdrive* d = config->drives;
  while (d != nullptr && index-- > 0) d = d->next;
  return d;
}

// "<dir>/<name>" made as a directory; returns its path.
inline std::string make_drive_dir(const ScratchDir& dir, const std::string& name) {
  std::filesystem::create_directories(dir.file(name));
  return dir.file(name);
}

inline std::string id_file_of(const std::string& drive_path) {
  return join_path(drive_path, "td_id");
}

inline bool file_exists(const std::string& path) { return std::filesystem::exists(path); }

inline std::string read_whole(const std::string& path) {
  std::string text;
  platform::default_env().read_file(path, &text);
  return text;
}

inline void write_whole(const std::string& path, const std::string& text) {
  platform::default_env().remove_file(path);
  ASSERT_EQ(platform::default_env().write_new_file(path, text, false), 0) << path;
}

// One blob entry with the fields that the store reads.
inline std::string entry(const std::string& key, const std::string& value,
                         const std::string& type = "string") {
  return "name=" + key + ",description=d,type=" + type + ",value=" + value + ",fixed=n;";
}

// A backend that forwards to the platform's own and lets a test watch or
// break single calls. Calls relative to a directory handle are seen with the
// full name of their file.
class HookEnv : public PathEnv {
 public:
  HookEnv() : PathEnv(&platform::default_env()) {}

  std::function<int(const std::string&)> on_create;         // non-zero: fail create_at
  std::function<int(const std::string&)> on_write;          // non-zero: fail a write of a new file
  std::function<int(const std::string&)> on_remove;         // called before remove_at
  std::function<bool(const std::string&, bool)> on_exists;  // may change the answer
  std::function<int()> on_random;                           // non-zero: fail random_bytes
  std::vector<std::string> removed;                         // paths removed, in order
  std::vector<std::string> written;                         // final names written, in order
  std::vector<std::string> events;                          // "write <path>", "remove <path>"
  int sleeps = 0;

  int create_at(platform::DirHandle d, const std::string& n, platform::FileHandle* f) override {
    const std::string path = path_of(d, n);
    if (on_create) {
      if (int e = on_create(path)) return e;
    }
    int e = PathEnv::create_at(d, n, f);
    if (e == 0) created_[*f] = path;
    return e;
  }
  int write(platform::FileHandle f, std::string_view data) override {
    auto it = created_.find(f);
    if (on_write && it != created_.end()) {
      if (int e = on_write(it->second)) return e;
    }
    int e = PathEnv::write(f, data);
    // A file written in place (not a temporary renamed later) is final.
    if (e == 0 && it != created_.end() && !temporary(it->second)) {
      written.push_back(it->second);
      events.push_back("write " + it->second);
    }
    return e;
  }
  void close_file(platform::FileHandle f) override {
    created_.erase(f);
    PathEnv::close_file(f);
  }
  int rename_at(platform::DirHandle d, const std::string& f, const std::string& t) override {
    int e = PathEnv::rename_at(d, f, t);
    if (e == 0) {
      written.push_back(path_of(d, t));
      events.push_back("write " + path_of(d, t));
    }
    return e;
  }
  int remove_at(platform::DirHandle d, const std::string& n) override {
    const std::string path = path_of(d, n);
    if (on_remove) {
      if (int e = on_remove(path)) return e;
    }
    int e = PathEnv::remove_at(d, n);
    if (e == 0) {
      removed.push_back(path);
      events.push_back("remove " + path);
    }
    return e;
  }
  bool exists(const std::string& p) override {
    bool answer = PathEnv::exists(p);
    return on_exists ? on_exists(p, answer) : answer;
  }
  void sleep_ms(int ms) override {
    ++sleeps;
    PathEnv::sleep_ms(ms);
  }
  int random_bytes(void* b, size_t n) override {
    if (on_random) {
      if (int e = on_random()) return e;
    }
    return PathEnv::random_bytes(b, n);
  }

 private:
  bool temporary(const std::string& path) const {
    size_t slash = path.find_last_of(separator());
    return path.compare(slash == std::string::npos ? 0 : slash + 1, 1, ".") == 0;
  }
  std::map<platform::FileHandle, std::string> created_;  // files made here, by name
};

}  // namespace vader::testing

#endif  // VADER_TESTS_STORE_DRIVE_HELPERS_H_
