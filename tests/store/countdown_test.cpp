// Countdown fault injection (SQLite's way): every store operation that
// writes or deletes runs once for N = 1, 2, ... with its N-th platform call
// failing, until it gets through without reaching call N. After each run:
//
//   - every file is byte for byte as it was before, or as a run without
//     faults leaves it (the new version, complete, or gone);
//   - no temporary file and no lock file is left (the one exception: the
//     failed call was the lock's deletion itself, and the message names the
//     lock);
//   - a status of 0 means the whole change was made; an operation that is
//     all or nothing leaves everything as before when it fails;
//   - no call was made on a directory handle whose opening failed.
//
// Each operation runs twice over: with call N failing once, and with call N
// and every later call failing (then the clean-up may fail too, and only
// what it failed to delete may stay).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "store/drive_helpers.h"
#include "store/multiprocess_helpers.h"
#include "store/store_helpers.h"
#include "store/untrusted_helpers.h"
#include "support/fixtures.h"
#include "testing/fault_env.h"
#include "vaderavovoririz/status.h"
#include "vaderavovoririz/tdconfig.h"

namespace vader::testing {
namespace {

namespace fs = std::filesystem;

// Every regular file under the scene, by full name, with its bytes.
using Snapshot = std::map<std::string, std::string>;

// The configuration directory and the drives' directories of one scenario,
// at the same paths for every run, so that a file's bytes (which hold
// paths) compare between runs.
class Scene {
 public:
  Scene() : conf_(base_.file("conf")), drives_(base_.file("drives")) { reset(); }
  void reset() {
    for (const std::string& d : {conf_, drives_}) {
      fs::remove_all(d);
      fs::create_directories(d);
    }
  }
  const std::string& conf() const { return conf_; }
  std::string conf_file(const std::string& name) const { return join_path(conf_, name); }
  // A drive directory, made when missing.
  std::string drive(const std::string& name) const {
    const std::string p = join_path(drives_, name);
    fs::create_directories(p);
    return p;
  }
  Snapshot snapshot() const {
    Snapshot s;
    for (const std::string& root : {conf_, drives_}) {
      for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (e.is_regular_file()) s[e.path().string()] = read_whole(e.path().string());
      }
    }
    return s;
  }

 private:
  ScratchDir base_;
  std::string conf_;
  std::string drives_;
};

struct Scenario {
  const char* what;
  // Makes the files that are there before the operation.
  std::function<void(const Scene&)> prepare;
  std::function<int32_t(const Scene&, tderrmsg*)> run;
  // A failure leaves everything as it was.
  bool all_or_nothing;
};

bool is_lock(const std::string& path) { return file_kind(path) == store::FileKind::kLockOf; }
bool is_temporary(const std::string& path) {
  return file_kind(path) == store::FileKind::kTemporary;
}
bool is_id_file(const std::string& path) { return fs::path(path).filename() == store::kIdFile; }
// An intent record, which the next operation on its configuration finishes
// or rolls back (crash_recovery_test.cpp shows that).
bool is_intent(const std::string& path) { return file_kind(path) == store::FileKind::kIntent; }

std::optional<std::string> file_of(const Snapshot& s, const std::string& name) {
  auto it = s.find(name);
  if (it == s.end()) return std::nullopt;
  return it->second;
}

std::string show(const std::optional<std::string>& bytes) {
  return bytes ? "[" + *bytes + "]" : "(none)";
}

// Random bytes that depend only on how many draws came before: a run that
// fails and the run without faults draw the same IDs and temporary names.
void repeatable(FaultEnv* env) {
  env->random = [draws = 0](void* buf, size_t n) mutable {
    auto* p = static_cast<unsigned char*>(buf);
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<unsigned char>(draws * 41 + i * 7 + 1);
    ++draws;
    return 0;
  };
  env->timing = {4, 2};  // a lock left by a failed run costs two short waits
}

void check_run(const Scenario& sc, const Snapshot& before, const Snapshot& success, Snapshot after,
               int32_t status, const tderrmsg& err, const FaultEnv& env, bool persistent) {
  const std::vector<EnvCall> failed = env.injected();
  ASSERT_FALSE(failed.empty());
  const EnvCall& first = failed.front();
  SCOPED_TRACE(std::string("failed call: ") + op_name(first.op) + " " + first.name + ", status " +
               std::to_string(status) + ", message [" + err.message + "]");
  const std::string message = err.message;
  // A directory or file whose opening failed is asked nothing, and no
  // handle is given for the other kind.
  for (const EnvCall& c : env.unopened()) {
    ADD_FAILURE() << op_name(c.op) << " " << c.name << " on a handle never opened as that kind";
  }

  // Temporaries and locks.
  for (auto it = after.begin(); it != after.end();) {
    const std::string& f = it->first;
    if (before.count(f) != 0 || (!is_lock(f) && !is_temporary(f) && !is_intent(f))) {
      ++it;
      continue;
    }
    bool allowed = false;
    if (persistent) {
      // Its deletion, or what comes before it, was made to fail.
      for (const EnvCall& c : failed) allowed |= c.name == f;
    } else if (is_intent(f)) {
      allowed = first.op == Op::kRemoveAt && first.name == f;
    } else {
      allowed = first.op == Op::kRemoveAt && first.name == f && is_lock(f) &&
                message.find(f) != std::string::npos;
    }
    EXPECT_TRUE(allowed) << "left behind: " << f;
    it = after.erase(it);
  }

  // Each file as before, or as the run without faults leaves it.
  std::vector<std::string> names;
  for (const Snapshot* s : {&before, &success, static_cast<const Snapshot*>(&after)}) {
    for (const auto& [name, bytes] : *s) names.push_back(name);
  }
  // A failed call on the file or on its directory: its clean-up may have
  // been the call.
  auto cleanup_failed = [&](const std::string& f) {
    if (!persistent) return false;
    const fs::path dir = fs::path(f).parent_path();
    for (const EnvCall& c : failed) {
      if (c.name == f || fs::path(c.name).lexically_normal() == dir.lexically_normal() ||
          fs::path(c.name).parent_path().lexically_normal() == dir.lexically_normal()) {
        return true;
      }
    }
    return false;
  };
  for (const std::string& f : names) {
    const auto a = file_of(after, f);
    // With every call failing, a new file whose clean-up failed may stay.
    const bool stays = !file_of(before, f) && cleanup_failed(f);
    EXPECT_TRUE(a == file_of(before, f) || a == file_of(success, f) || stays)
        << f << ": " << show(a) << "\nbefore " << show(file_of(before, f)) << "\ncomplete "
        << show(file_of(success, f));
  }

  if (status == 0) {
    // The whole change was made; an ID file that a configuration removal
    // could not delete stays, named in the message.
    for (const std::string& f : names) {
      const auto a = file_of(after, f);
      if (a == file_of(success, f)) continue;
      const bool kept = is_id_file(f) && a == file_of(before, f) &&
                        (message.find("[" + f + "] kept") != std::string::npos ||
                         message.find("[" + f + "] could not be deleted") != std::string::npos);
      EXPECT_TRUE(kept) << "status 0, but " << f << " is " << show(a);
    }
  } else if (sc.all_or_nothing) {
    for (auto it = after.begin(); it != after.end();) {
      it = !file_of(before, it->first) && cleanup_failed(it->first) ? after.erase(it) : ++it;
    }
    EXPECT_EQ(after, before);
  }
}

void countdown(const Scenario& sc, bool persistent) {
  SCOPED_TRACE(std::string(sc.what) +
               (persistent ? ", failing from call N on" : ", call N failing once"));
  Scene scene;
  sc.prepare(scene);
  Snapshot success;
  {
    FaultEnv env;
    repeatable(&env);
    platform::ScopedEnv scoped(&env);
    tderrmsg err{};
    ASSERT_EQ(sc.run(scene, &err), 0) << err.message;
    success = scene.snapshot();
  }
  int failures = 0;
  for (int n = 1; n < 10000; ++n) {
    SCOPED_TRACE("N = " + std::to_string(n));
    scene.reset();
    sc.prepare(scene);
    const Snapshot before = scene.snapshot();
    FaultEnv env;
    repeatable(&env);
    env.fail(Op::kAny, n, EIO, persistent);
    tderrmsg err{};
    int32_t status;
    {
      platform::ScopedEnv scoped(&env);
      status = sc.run(scene, &err);
    }
    if (env.injected().empty()) {
      // The operation made fewer than n calls that can fail: done.
      EXPECT_EQ(status, 0) << err.message;
      EXPECT_EQ(scene.snapshot(), success);
      break;
    }
    ++failures;
    check_run(sc, before, success, scene.snapshot(), status, err, env, persistent);
    if (::testing::Test::HasFailure()) break;  // one broken run says enough
  }
  EXPECT_GE(failures, 2);
}

// --- The scenarios ----------------------------------------------------------------

// A local cache drive file with the list "/old", there before the operation.
void write_old_cache_list(const Scene& s) {
  localcachedrive* old = make_cache_list({"/old"});
  tderrmsg err{};
  ASSERT_EQ(write_local_cache_drives_from_var(old, s.conf().c_str(), &err), 0);
  free_localcache_list(old);
}

// A drive that belongs to sserver / lsu, with its ID file.
std::string owned_drive(const Scene& s, const std::string& name, const std::string& id,
                        const std::string& sserver, const std::string& lsu) {
  const std::string p = s.drive(name);
  write_whole(id_file_of(p), id + "\n" + sserver + "\n" + lsu + "\n");
  return p;
}

void write_config(const Scene& s, const std::string& sserver, const std::string& lsu,
                  const std::vector<DriveSpec>& drives) {
  Config c("t", sserver, lsu, drives);
  tderrmsg err{};
  ASSERT_EQ(write_td_config_file_from_var("t", sserver.c_str(), lsu.c_str(), s.conf().c_str(),
                                          c.get(), &err),
            0)
      << err.message;
}

const Scenario kFileWrites[] = {
    {"configuration file replaced",
     [](const Scene& s) {
       write_config(s, "srv", "lsu", {{"{OLD}", "/old", "d", 1, 2}});
     },
     [](const Scene& s, tderrmsg* err) {
       Config c("t", "srv", "lsu", {{"{A}", "/a", "first", 1, 2}, {"{B}", "/b", "", 3, 4}});
       return write_td_config_file_from_var("t", "srv", "lsu", s.conf().c_str(), c.get(), err);
     },
     true},
    {"configuration file made at a named path", [](const Scene&) {},
     [](const Scene& s, tderrmsg* err) {
       Config c("t", "srv", "lsu", {{"{A}", "/a", "first", 1, 2}});
       return write_td_config_file_from_var(s.conf_file("td_srv_lsu").c_str(), c.get(), err);
     },
     true},
};

const Scenario kBlobApplication[] = {
    {"write mode, one configuration of two new drives",
     [](const Scene& s) {
       s.drive("d1");
       s.drive("d2");
     },
     [](const Scene& s, tderrmsg* err) {
       const std::string blob = config_blob(
           "srv", "lsu", {unassigned(s.drive("d1"), "one"), unassigned(s.drive("d2"), "two")});
       return write_td_config_from_buf(blob.c_str(), s.conf().c_str(), nullptr, nullptr, err);
     },
     true},
    {"write mode, a new drive in the configuration and the old one removed",
     [](const Scene& s) {
       const std::string old = owned_drive(s, "old", "{OLD}", "srv", "lsu");
       write_config(s, "srv", "lsu", {{"{OLD}", old, "", 0, 0}});
       s.drive("new");
     },
     [](const Scene& s, tderrmsg* err) {
       const std::string blob = config_blob("srv", "lsu", {unassigned(s.drive("new"))}) +
                                entry("TDC:TDremove", "t|srv|lsu|{OLD}|" + s.drive("old"));
       return write_td_config_from_buf(blob.c_str(), s.conf().c_str(), nullptr, nullptr, err);
     },
     false},
};

const Scenario kRemovals[] = {
    {"drive removals",
     [](const Scene& s) {
       owned_drive(s, "k1", "{K1}", "srv", "lsu");
       owned_drive(s, "k2", "{K2}", "srv", "lsu");
     },
     [](const Scene& s, tderrmsg* err) {
       const std::string blob = entry("TDC:TDremove", "t|srv|lsu|{K1}|" + s.drive("k1")) +
                                entry("TDC:TDremove", "t|srv|lsu|{K2}|" + s.drive("k2"));
       return remove_transfer_drive_config(blob.c_str(), s.conf().c_str(), err);
     },
     false},
    {"configuration removal",
     [](const Scene& s) {
       const std::string a1 = owned_drive(s, "a1", "{A1}", "srv", "lsu");
       const std::string a2 = owned_drive(s, "a2", "{A2}", "srv", "lsu");
       write_config(s, "srv", "lsu", {{"{A1}", a1, "", 0, 0}, {"{A2}", a2, "", 0, 0}});
     },
     [](const Scene& s, tderrmsg* err) {
       const std::string blob = entry("TDC:TDconfigremove", "t|srv|lsu");
       return remove_transfer_drive_config(blob.c_str(), s.conf().c_str(), err);
     },
     false},
    {"both phases in one blob",
     [](const Scene& s) {
       owned_drive(s, "k", "{K}", "srv", "other");
       const std::string a = owned_drive(s, "a", "{A}", "srv", "lsu");
       write_config(s, "srv", "lsu", {{"{A}", a, "", 0, 0}});
     },
     [](const Scene& s, tderrmsg* err) {
       const std::string blob = entry("TDC:TDconfigremove", "t|srv|lsu") +
                                entry("TDC:TDremove", "t|srv|other|{K}|" + s.drive("k"));
       return remove_transfer_drive_config(blob.c_str(), s.conf().c_str(), err);
     },
     false},
};

const Scenario kLocalCacheWrites[] = {
    {"list written over an older one", write_old_cache_list,
     [](const Scene& s, tderrmsg* err) {
       localcachedrive* list = make_cache_list({"/c1", "/c2"});
       int32_t status = write_local_cache_drives_from_var(list, s.conf().c_str(), err);
       free_localcache_list(list);
       return status;
     },
     true},
    {"blob that removes the list and gives a new one", write_old_cache_list,
     [](const Scene& s, tderrmsg* err) {
       const std::string blob = entry("TDC:LDconfigremove", "1") + entry("TDC:ldlist", "2", "int") +
                                entry("TDC:ldrive", "/c1") + entry("TDC:ldrive", "/c2");
       return write_local_cache_drives_from_buf(blob.c_str(), s.conf().c_str(), nullptr, err);
     },
     true},
    {"blob that removes the list", write_old_cache_list,
     [](const Scene& s, tderrmsg* err) {
       const std::string blob = entry("TDC:LDconfigremove", "1");
       return write_local_cache_drives_from_buf(blob.c_str(), s.conf().c_str(), nullptr, err);
     },
     true},
};

class CountdownTest : public ::testing::TestWithParam<bool> {};

TEST_P(CountdownTest, FileWrites) {
  for (const Scenario& sc : kFileWrites) countdown(sc, GetParam());
}

TEST_P(CountdownTest, BlobApplicationInWriteMode) {
  for (const Scenario& sc : kBlobApplication) countdown(sc, GetParam());
}

TEST_P(CountdownTest, Removals) {
  for (const Scenario& sc : kRemovals) countdown(sc, GetParam());
}

TEST_P(CountdownTest, LocalCacheWrites) {
  for (const Scenario& sc : kLocalCacheWrites) countdown(sc, GetParam());
}

INSTANTIATE_TEST_SUITE_P(FailingOnceOrFromThenOn, CountdownTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& test) {
                           return test.param ? "FromThenOn" : "Once";
                         });

}  // namespace
}  // namespace vader::testing
