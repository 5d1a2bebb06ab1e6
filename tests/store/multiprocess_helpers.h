// Helpers for the tests in which several processes, or a writer killed at
// random moments, share one configuration file and the local cache drive
// file: the versions they write, and what a reader may see.
#ifndef VADER_TESTS_STORE_MULTIPROCESS_HELPERS_H_
#define VADER_TESTS_STORE_MULTIPROCESS_HELPERS_H_

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "store/store_helpers.h"
#include "testing/fault_env.h"
#include "vaderavovoririz/tdconfig.h"

namespace vader::testing {

inline constexpr char kServer[] = "srv";
inline constexpr char kLsu[] = "lsu";
inline constexpr size_t kBlobArea = 10240;

// Version v of the configuration of srv / lsu: versions differ in their
// settings and in the number and size of their drives (0 to 4 drives), so
// that a part of one never equals another. Every text fits a blob entry
// (255 characters).
inline std::unique_ptr<Config> config_version(int v) {
  std::vector<DriveSpec> drives;
  for (int i = 0; i < v % 5; ++i) {
    drives.push_back({"{" + std::to_string(v) + "-" + std::to_string(i) + "}",
                      "/drives/v" + std::to_string(v) + "/" +
                          std::string(100 + 40 * i, static_cast<char>('a' + i)),
                      std::string(50 * v, static_cast<char>('A' + i)), v, i});
  }
  return std::make_unique<Config>("type" + std::to_string(v), kServer, kLsu, drives, v, v + 1,
                                  v + 2, v + 3, v + 4);
}

// Version v of the local cache drive list: 1 to 6 paths.
inline std::vector<std::string> cache_version(int v) {
  std::vector<std::string> paths;
  for (int i = 0; i <= v % 6; ++i) {
    paths.push_back("/cache/v" + std::to_string(v) + "/" +
                    std::string(60 + 30 * i, static_cast<char>('a' + i)));
  }
  return paths;
}

// A list of nodes for the store, freed with free_localcache_list.
inline localcachedrive* make_cache_list(const std::vector<std::string>& paths) {
  localcachedrive* head = nullptr;
  localcachedrive** tail = &head;
  for (const std::string& p : paths) {
    auto* node = static_cast<localcachedrive*>(std::calloc(1, sizeof(localcachedrive)));
    std::strncpy(node->ldrive, p.c_str(), sizeof node->ldrive - 1);
    *tail = node;
    tail = &node->next;
  }
  return head;
}

inline std::vector<std::string> cache_paths(const localcachedrive* list) {
  std::vector<std::string> paths;
  for (; list != nullptr; list = list->next) paths.push_back(list->ldrive);
  return paths;
}

// The blob entries of a configuration.
inline std::string blob_of(Config& c) {
  std::vector<char> area(kBlobArea, '\0');
  uint64_t room = kBlobArea;
  if (write_td_var_to_buf(area.data(), room, c.get()) != 0) return "<does not fit>";
  return area.data();
}

inline bool same_config(Config& a, Config& b) {
  return std::strcmp(a->stype, b->stype) == 0 && std::strcmp(a->sserver, b->sserver) == 0 &&
         std::strcmp(a->LSU, b->LSU) == 0 && a->mode == b->mode && a->operation == b->operation &&
         a->state == b->state && a->networkop == b->networkop &&
         a->localcachemode == b->localcachemode && a->tdlist == b->tdlist &&
         a.drives() == b.drives();
}

// Names in the directory that only an operation in progress may leave: lock
// files and the writers' temporary files.
inline std::vector<std::string> leftovers(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const std::string& n : names) {
    if (n.find("_tdlock") != std::string::npos || (!n.empty() && n[0] == '.')) out.push_back(n);
  }
  return out;
}

// Sets env up for several processes: real waits with the given lock
// timing, counted; files are not flushed to disk (what a killed process
// wrote stays in the system's cache, so flushing plays no part in what
// other processes see, and leaving it out keeps the tests fast); calls are
// not kept.
inline void share_between_processes(FaultEnv* env, platform::LockTiming timing) {
  env->timing = timing;
  env->real_sleep = true;
  env->skip_sync = true;
  env->keep_record = false;
}

}  // namespace vader::testing

#endif  // VADER_TESTS_STORE_MULTIPROCESS_HELPERS_H_
