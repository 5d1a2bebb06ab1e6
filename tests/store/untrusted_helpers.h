// Helpers for the tests in which drive directories are not to be trusted:
// a drive and its owner in one place, blobs of configurations and removals,
// writers whose temporary names can be foreseen, and a snapshot of a
// directory tree that shows any change made in it.
#ifndef VADER_TESTS_STORE_UNTRUSTED_HELPERS_H_
#define VADER_TESTS_STORE_UNTRUSTED_HELPERS_H_

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "store/drive_helpers.h"
#include "testing/fault_env.h"
#include "vaderavovoririz/tdconfig.h"

namespace vader::testing {

inline constexpr char kDriveId[] = "{11111111-2222-3333-4444-555555555555}";
inline constexpr char kOtherId[] = "{99999999-8888-7777-6666-555555555555}";

// The text of an ID file.
inline std::string id_text(const std::string& id, const std::string& sserver = "srv",
                           const std::string& lsu = "lsu") {
  return id + "\n" + sserver + "\n" + lsu + "\n";
}

// The blob entries of a configuration of sserver / lsu with these drives.
inline std::string config_blob(const std::string& sserver, const std::string& lsu,
                               const std::vector<DriveSpec>& drives) {
  std::string blob = entry("TDC:stype", "t") + entry("TDC:sserver", sserver) +
                     entry("TDC:LSU", lsu) + entry("TDC:mode", "1", "int") +
                     entry("TDC:operation", "0", "int") + entry("TDC:state", "0", "int") +
                     entry("TDC:networkop", "0", "int") + entry("TDC:localcachemode", "0", "int") +
                     entry("TDC:tdlist", std::to_string(drives.size()), "int");
  for (const DriveSpec& d : drives) {
    blob += entry("TDC:id", d.id) + entry("TDC:path", d.path) +
            entry("TDC:description", d.description) +
            entry("TDC:tdstate", std::to_string(d.tdstate), "int") +
            entry("TDC:sequence", std::to_string(d.sequence), "int");
  }
  return blob;
}

inline std::string drive_removal(const std::string& id, const std::string& path,
                                 const std::string& sserver = "srv",
                                 const std::string& lsu = "lsu") {
  return entry("TDC:TDremove", "t|" + sserver + "|" + lsu + "|" + id + "|" + path);
}

inline std::string config_removal(const std::string& sserver = "srv",
                                  const std::string& lsu = "lsu") {
  return entry("TDC:TDconfigremove", "t|" + sserver + "|" + lsu);
}

// Writes the configuration file of sserver / lsu in dir with these drives.
inline void write_config(const std::string& dir, const std::string& sserver, const std::string& lsu,
                         const std::vector<DriveSpec>& drives) {
  Config c("t", sserver, lsu, drives);
  tderrmsg err{};
  ASSERT_EQ(
      write_td_config_file_from_var("t", sserver.c_str(), lsu.c_str(), dir.c_str(), c.get(), &err),
      0)
      << err.message;
}

// Lock waits without time, and a random source whose n-th call gives bytes
// of value n-1, so that the writers' temporary names can be foreseen
// (temporary_name).
inline void foreseeable(FaultEnv* env) {
  env->timing = {4, 2};
  env->random = [calls = 0](void* b, size_t n) mutable {
    std::memset(b, calls++, n);
    return 0;
  };
}

// The temporary name that the n-th random draw gives (8 bytes of value n).
inline std::string temporary_name(int n) {
  char hex[3];
  std::snprintf(hex, sizeof hex, "%02x", n);
  std::string name = ".tdwrite-";
  for (int i = 0; i < 8; ++i) name += hex;
  return name + ".tmp";
}

// Every name under root (root itself included), with what it is: a
// regular file's bytes and link count, a symlink's target, a directory, or
// another kind of file. Links are not followed.
inline std::map<std::string, std::string> snapshot(const std::string& root) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> out;
  std::error_code ec;
  auto describe = [&](const fs::path& p) {
    fs::file_status st = fs::symlink_status(p, ec);
    switch (st.type()) {
      case fs::file_type::symlink:
        return "link -> " + fs::read_symlink(p, ec).string();
      case fs::file_type::directory:
        return std::string("dir");
      case fs::file_type::regular:
        return "file(" + std::to_string(fs::hard_link_count(p, ec)) + ") " + read_whole(p.string());
      default:
        return std::string("other");
    }
  };
  out[root] = describe(root);
  for (auto it = fs::recursive_directory_iterator(root, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    out[it->path().string()] = describe(it->path());
  }
  return out;
}

}  // namespace vader::testing

#endif  // VADER_TESTS_STORE_UNTRUSTED_HELPERS_H_
