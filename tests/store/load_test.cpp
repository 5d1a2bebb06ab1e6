// Several processes doing hundreds of mixed operations each on one
// configuration file and on the local cache drive file: writes, reads under
// the lock and straight from the disk, gathers, blob applications, removals.
// No reader ever sees a torn file: every read is one of the versions
// written (or no file, after a removal), and at the end no lock file and no
// temporary file is left.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/whole_files.h"
#include "store/multiprocess_helpers.h"
#include "store/store_helpers.h"
#include "support/fixtures.h"
#include "testing/guard_env.h"
#include "vaderavovoririz/status.h"
#include "vaderavovoririz/tdconfig.h"

namespace vader::testing {
namespace {

constexpr int kProcesses = 8;
constexpr int kOperationsEach = 500;
constexpr int kVersions = 5;

// The operations, in the order of their exit codes (a child that finds a
// fault exits with kFirstFault + the operation).
enum Operation {
  kWrite,
  kRead,
  kRawRead,
  kGather,
  kApply,
  kApplyThenRemove,
  kRemove,
  kCacheWrite,
  kCacheRead,
  kCacheReadToText,
  kCacheApply,
  kCacheReplace,
  kCacheRemove,
  kOperationCount
};
constexpr int kFirstFault = 20;

const char* const kOperationNames[kOperationCount] = {"write",       "read",
                                                      "raw read",    "gather",
                                                      "apply",       "apply then remove",
                                                      "remove",      "cache write",
                                                      "cache read",  "cache read to text",
                                                      "cache apply", "cache replace",
                                                      "cache remove"};

constexpr char kRemoveConfig[] =
    "name=TDC:TDconfigremove,description=r,type=string,value=t|srv|lsu,fixed=n;";
constexpr char kRemoveCache[] = "name=TDC:LDconfigremove,";

int32_t accept_all(transferdrive_config*, char*, int32_t) { return 0; }

// What every process knows: the versions and their forms on disk and in blobs.
struct Versions {
  std::vector<std::unique_ptr<Config>> configs;
  std::vector<std::string> blobs;
  std::vector<std::vector<std::string>> caches;
  std::vector<std::string> cache_blobs;

  Versions() {
    for (int v = 0; v < kVersions; ++v) {
      configs.push_back(config_version(v));
      blobs.push_back(blob_of(*configs.back()));
      caches.push_back(cache_version(v));
      localcachedrive* list = make_cache_list(caches.back());
      std::vector<char> area(kBlobArea, '\0');
      fill_local_cache_drives_var_to_buf(area.data(), area.size(), list);
      free_localcache_list(list);
      cache_blobs.push_back(area.data());
    }
  }

  bool is_config(Config& c) const {
    for (const auto& known : configs) {
      if (same_config(c, *known)) return true;
    }
    return false;
  }
  bool is_cache(const std::vector<std::string>& paths) const {
    for (const auto& known : caches) {
      if (paths == known) return true;
    }
    return false;
  }
  bool is_blob(const std::string& blob) const {
    for (const auto& known : blobs) {
      if (blob == known) return true;
    }
    return false;
  }
  bool is_cache_blob(const std::string& blob) const {
    for (const auto& known : cache_blobs) {
      if (blob == known) return true;
    }
    return false;
  }
};

class LoadTest : public ::testing::Test {
 protected:
  std::string path() const { return dir.file("td_srv_lsu"); }
  const char* d() const { return dir.path().c_str(); }

  // One operation; false when what it saw or did is wrong.
  bool run(Operation op, int v, const std::vector<std::string>& texts) {
    tderrmsg err{};
    const bool ok = run(op, v, texts, &err);
    if (!ok) std::fprintf(stderr, "%s of version %d: %s\n", kOperationNames[op], v, err.message);
    return ok;
  }

  bool run(Operation op, int v, const std::vector<std::string>& texts, tderrmsg* message) {
    tderrmsg& err = *message;
    switch (op) {
      case kWrite:
        return write_td_config_file_from_var(path().c_str(), versions.configs[v]->get(), &err) == 0;
      case kRead: {
        Config back;
        int32_t status = read_td_config_file_to_var(path().c_str(), back.get(), &err);
        return status == store::kStatusNoMoreEntries || (status == 0 && versions.is_config(back));
      }
      case kRawRead: {
        std::string raw;
        int e = platform::read_file(path(), &raw, platform::default_env());
        if (e == ENOENT) return true;
        for (const std::string& t : texts) {
          if (raw == t) return true;
        }
        return false;
      }
      case kGather: {
        std::vector<char> area(kBlobArea, '\0');
        if (read_td_config_files_to_buf(area.data(), area.size(), "srv", d(), &err) != 0)
          return false;
        const std::string blob = area.data();
        return blob.empty() || versions.is_blob(blob);
      }
      case kApply:
        return write_td_config_from_buf(versions.blobs[v].c_str(), d(), nullptr, &accept_all,
                                        &err) == 0;
      case kApplyThenRemove:
        return write_td_config_from_buf((versions.blobs[v] + kRemoveConfig).c_str(), d(), nullptr,
                                        &accept_all, &err) == 0;
      case kRemove:
        return remove_transfer_drive_config(kRemoveConfig, d(), &err) == 0;
      case kCacheWrite: {
        localcachedrive* list = make_cache_list(versions.caches[v]);
        int32_t status = write_local_cache_drives_from_var(list, d(), &err);
        free_localcache_list(list);
        return status == 0;
      }
      case kCacheRead: {
        localcachedrive* list = nullptr;
        int32_t status = read_local_cache_drives_into_var(&list, d(), &err);
        const std::vector<std::string> paths = cache_paths(list);
        free_localcache_list(list);
        return status == 0 && (paths.empty() || versions.is_cache(paths));
      }
      case kCacheReadToText: {
        std::vector<char> area(kBlobArea, '\0');
        if (read_local_cache_drives_into_buf(area.data(), area.size(), d(), &err) != 0)
          return false;
        const std::string blob = area.data();
        return blob.empty() || versions.is_cache_blob(blob);
      }
      case kCacheApply:
        return write_local_cache_drives_from_buf(versions.cache_blobs[v].c_str(), d(), nullptr,
                                                 &err) == 0;
      case kCacheReplace:
        return write_local_cache_drives_from_buf((kRemoveCache + versions.cache_blobs[v]).c_str(),
                                                 d(), nullptr, &err) == 0;
      case kCacheRemove:
        return remove_local_cache_drive_config(kRemoveCache, d(), &err) == 0;
      case kOperationCount:
        break;
    }
    return false;
  }

  [[noreturn]] void run_process(int index, const std::vector<std::string>& texts) {
    std::mt19937 random(1000 + index);
    for (int i = 0; i < kOperationsEach; ++i) {
      const auto op = static_cast<Operation>(random() % kOperationCount);
      const int v = static_cast<int>(random() % kVersions);
      if (!run(op, v, texts)) _exit(kFirstFault + op);
    }
    _exit(0);
  }

  ScratchDir dir;
  Versions versions;
};

TEST_F(LoadTest, MixedOperationsOfManyProcessesNeverSeeATornFile) {
  // The versions' texts on disk, as written by the store itself.
  std::vector<std::string> texts;
  for (int v = 0; v < kVersions; ++v) {
    tderrmsg err{};
    ASSERT_EQ(write_td_config_file_from_var(path().c_str(), versions.configs[v]->get(), &err), 0);
    texts.push_back(dir.read("td_srv_lsu"));
  }

  // Waits are real, with the normal budget, so that nobody ever goes on
  // without the lock; changes outside the directory (the ID files of the
  // removed configurations' drives) are refused.
  GuardEnv guard(dir.path());
  share_between_processes(&guard, {60000, 1});
  platform::ScopedEnv scoped(&guard);

  std::vector<pid_t> children;
  for (int i = 0; i < kProcesses; ++i) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) run_process(i, texts);
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int wstatus = 0;
    ASSERT_EQ(waitpid(pid, &wstatus, 0), pid);
    ASSERT_TRUE(WIFEXITED(wstatus)) << "process " << pid << " stopped: " << wstatus;
    const int code = WEXITSTATUS(wstatus);
    EXPECT_EQ(code, 0) << "process " << pid << " found a fault in "
                       << (code >= kFirstFault && code < kFirstFault + kOperationCount
                               ? kOperationNames[code - kFirstFault]
                               : "?");
  }

  EXPECT_EQ(leftovers(dir.list()), std::vector<std::string>{});
  for (const std::string& name : dir.list()) {
    EXPECT_TRUE(name == "td_srv_lsu" || name == "td_local_cache_drives") << name;
  }
  EXPECT_TRUE(run(kRead, 0, texts));
  EXPECT_TRUE(run(kRawRead, 0, texts));
  EXPECT_TRUE(run(kCacheRead, 0, texts));
  std::printf("%d processes, %d operations each, %d in all\n", kProcesses, kOperationsEach,
              kProcesses * kOperationsEach);
}

// The listing names a file that is deleted before the gather reads it (as
// a removal in another process does): it is left out, rather than turning
// into an empty configuration that nobody wrote.
TEST(GatherRaceTest, AFileDeletedAfterTheListingIsLeftOut) {
  ScratchDir dir;
  auto config = config_version(2);
  tderrmsg err{};
  ASSERT_EQ(
      write_td_config_file_from_var("t", kServer, kLsu, dir.path().c_str(), config->get(), &err),
      0);
  FaultEnv env;
  env.on_list = [](std::vector<platform::DirEntry>* entries) {
    entries->push_back({"td_gone_lsu", 0, platform::FileType::kRegular});
  };
  platform::ScopedEnv scoped(&env);
  std::vector<char> area(kBlobArea, '\0');
  ASSERT_EQ(read_td_config_files_to_buf(area.data(), area.size(), "", dir.path().c_str(), &err), 0);
  EXPECT_EQ(std::string(area.data()), blob_of(*config));
  EXPECT_EQ(dir.list(), std::vector<std::string>{"td_srv_lsu"});
}

}  // namespace
}  // namespace vader::testing
