// Helpers for the validation, removal and blob application tests, beside
// those of store_helpers.h: drive directories and ID files, blob entries and
// what a FaultEnv saw being written and deleted.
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
#include "platform/whole_files.h"
#include "store/store_helpers.h"
#include "support/fixtures.h"
#include "testing/fault_env.h"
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
  platform::read_file(path, &text, platform::default_env());
  return text;
}

inline void write_whole(const std::string& path, const std::string& text) {
  platform::remove_file(path, platform::default_env());
  ASSERT_EQ(platform::write_new_file(path, text, false, platform::default_env()), 0) << path;
}

// One blob entry with the fields that the store reads.
inline std::string entry(const std::string& key, const std::string& value,
                         const std::string& type = "string") {
  return "name=" + key + ",description=d,type=" + type + ",value=" + value + ",fixed=n;";
}

// What a run under a FaultEnv did to files, read from its record. Calls
// relative to a directory handle are seen with the full name of their file.
//
// A final file written by the call: renamed into place, or written in place
// (not a temporary, whose name begins with "."); false for other calls.
inline bool final_write(const EnvCall& c, std::string* file) {
  if (c.result != 0) return false;
  if (c.op == Op::kRenameAt || c.op == Op::kLinkNewAt) {
    *file = c.to;
    return true;
  }
  if (c.op != Op::kWrite || c.name.empty()) return false;
  if (std::filesystem::path(c.name).filename().string().rfind('.', 0) == 0) return false;
  *file = c.name;
  return true;
}
// The final files written, in order.
inline std::vector<std::string> written_files(const FaultEnv& env) {
  std::vector<std::string> out;
  std::string file;
  for (const EnvCall& c : env.record()) {
    if (final_write(c, &file)) out.push_back(file);
  }
  return out;
}
// The files deleted, in order.
inline std::vector<std::string> removed_files(const FaultEnv& env) {
  return env.names(Op::kRemoveAt);
}
// Both in one order: "write <path>", "remove <path>".
inline std::vector<std::string> file_events(const FaultEnv& env) {
  std::vector<std::string> out;
  std::string file;
  for (const EnvCall& c : env.record()) {
    if (final_write(c, &file)) out.push_back("write " + file);
    if (c.op == Op::kRemoveAt && c.result == 0) out.push_back("remove " + c.name);
  }
  return out;
}

}  // namespace vader::testing

#endif  // VADER_TESTS_STORE_DRIVE_HELPERS_H_
