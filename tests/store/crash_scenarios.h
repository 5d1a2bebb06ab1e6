// The writing operations of the store, each with the files that are there
// before it, for the tests that interrupt them (crash_recovery_test.cpp,
// crash_exit_test.cpp): after an interruption at any point, the same
// operation run again must end exactly where one uninterrupted run ends,
// with nothing else left (no temporaries, locks or intent records).
#ifndef VADER_TESTS_STORE_CRASH_SCENARIOS_H_
#define VADER_TESTS_STORE_CRASH_SCENARIOS_H_

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "store/drive_helpers.h"
#include "store/multiprocess_helpers.h"
#include "store/store_helpers.h"
#include "store/untrusted_helpers.h"
#include "support/fixtures.h"
#include "support/power_cut.h"
#include "testing/fault_env.h"
#include "vaderavovoririz/tdconfig.h"

namespace vader::testing {

// Every file under the scene by full path (generic form), with its bytes;
// a file with more than one link is marked, and so is anything that is
// not a regular file or a directory.
struct Tree {
  std::map<std::string, std::string> files;
  std::set<std::string> dirs;
  bool operator==(const Tree& o) const { return files == o.files && dirs == o.dirs; }
};

inline std::ostream& operator<<(std::ostream& os, const Tree& t) {
  for (const auto& [name, bytes] : t.files) os << "\n  " << name << ": [" << bytes << "]";
  return os;
}

// The configuration directory and the drives' directories, at the same
// paths for every run, so that file bytes (which hold paths) compare.
class CrashScene {
 public:
  CrashScene() : conf_(base_.file("conf")), drives_(base_.file("drives")) { reset(); }
  void reset() const {
    for (const std::string& d : {conf_, drives_}) {
      std::filesystem::remove_all(d);
      std::filesystem::create_directories(d);
    }
  }
  const std::string& conf() const { return conf_; }
  std::string drive(const std::string& name) const {
    const std::string p = join_path(drives_, name);
    std::filesystem::create_directories(p);
    return p;
  }
  Tree tree() const {
    namespace fs = std::filesystem;
    Tree t;
    for (const std::string& root : {conf_, drives_}) {
      for (const auto& e : fs::recursive_directory_iterator(root)) {
        const std::string name = e.path().generic_string();
        if (e.is_symlink()) {
          t.files[name] = "(symlink)";
        } else if (e.is_directory()) {
          t.dirs.insert(name);
        } else if (e.is_regular_file()) {
          std::string bytes = read_whole(e.path().string());
          if (fs::hard_link_count(e.path()) > 1) bytes += "(more than one link)";
          t.files[name] = bytes;
        } else {
          t.files[name] = "(not a regular file)";
        }
      }
    }
    return t;
  }
  // Lays out what a power cut left: the directories of dirs, then the files.
  void lay_out(const std::set<std::string>& dirs, const CutState& state) const {
    namespace fs = std::filesystem;
    reset();
    for (const std::string& d : dirs) fs::create_directories(d);
    for (const CutFile& f : state) {
      if (f.names.empty()) continue;
      write_whole(fs::path(f.names[0]).string(), f.bytes);
      for (size_t i = 1; i < f.names.size(); ++i) {
        fs::create_hard_link(fs::path(f.names[0]), fs::path(f.names[i]));
      }
    }
  }

 private:
  ScratchDir base_;
  std::string conf_;
  std::string drives_;
};

struct CrashScenario {
  const char* what;
  std::function<void(const CrashScene&)> prepare;
  std::function<int32_t(const CrashScene&, tderrmsg*)> run;
};

// Random bytes that depend only on how many draws came before, so that an
// interrupted run, the run after it and a clean run draw the same IDs.
inline void repeatable_random(FaultEnv* env) {
  env->random = [draws = 0](void* buf, size_t n) mutable {
    auto* p = static_cast<unsigned char*>(buf);
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<unsigned char>(draws * 53 + i * 11 + 3);
    ++draws;
    return 0;
  };
  env->timing = {4, 2};  // a lock left by the interruption costs two short waits
}

// A drive of sserver / lsu with its ID file.
inline std::string owned(const CrashScene& s, const std::string& name, const std::string& id,
                         const std::string& sserver = "srv", const std::string& lsu = "lsu") {
  const std::string p = s.drive(name);
  write_whole(id_file_of(p), id_text(id, sserver, lsu));
  return p;
}

inline void stored_config(const CrashScene& s, const std::vector<DriveSpec>& drives) {
  Config c("t", "srv", "lsu", drives);
  tderrmsg err{};
  ASSERT_EQ(write_td_config_file_from_var("t", "srv", "lsu", s.conf().c_str(), c.get(), &err), 0)
      << err.message;
}

// A local cache list of one drive, /old.
inline void stored_cache_list(const CrashScene& s) {
  localcachedrive* old = make_cache_list({"/old"});
  tderrmsg err{};
  ASSERT_EQ(write_local_cache_drives_from_var(old, s.conf().c_str(), &err), 0);
  free_localcache_list(old);
}

inline int32_t apply_blob(const CrashScene& s, const std::string& blob, tderrmsg* err) {
  return write_td_config_from_buf(blob.c_str(), s.conf().c_str(), nullptr, nullptr, err);
}

inline const std::vector<CrashScenario>& crash_scenarios() {
  static const std::vector<CrashScenario> kScenarios = {
      {"configuration file replaced",
       [](const CrashScene& s) { stored_config(s, {assigned("{OLD}", owned(s, "old", "{OLD}"))}); },
       [](const CrashScene& s, tderrmsg* err) {
         Config c("t", "srv", "lsu", {{"{A}", "/a", "first", 1, 2}, {"{B}", "/b", "", 3, 4}});
         return write_td_config_file_from_var("t", "srv", "lsu", s.conf().c_str(), c.get(), err);
       }},
      {"local cache list written over an older one", stored_cache_list,
       [](const CrashScene& s, tderrmsg* err) {
         localcachedrive* list = make_cache_list({"/c1", "/c2"});
         const int32_t status = write_local_cache_drives_from_var(list, s.conf().c_str(), err);
         free_localcache_list(list);
         return status;
       }},
      {"blob application adding two drives",
       [](const CrashScene& s) {
         s.drive("d1");
         s.drive("d2");
       },
       [](const CrashScene& s, tderrmsg* err) {
         return apply_blob(
             s,
             config_blob("srv", "lsu",
                         {unassigned(s.drive("d1"), "one"), unassigned(s.drive("d2"), "two")}),
             err);
       }},
      {"drive replaced: the configuration names a new drive, the old one is removed",
       [](const CrashScene& s) {
         stored_config(s, {assigned("{OLD}", owned(s, "old", "{OLD}"))});
         s.drive("new");
       },
       [](const CrashScene& s, tderrmsg* err) {
         return apply_blob(s,
                           config_blob("srv", "lsu", {unassigned(s.drive("new"))}) +
                               entry("TDC:TDremove", "t|srv|lsu|{OLD}|" + s.drive("old")),
                           err);
       }},
      {"drive removals",
       [](const CrashScene& s) {
         owned(s, "k1", "{K1}");
         owned(s, "k2", "{K2}");
       },
       [](const CrashScene& s, tderrmsg* err) {
         const std::string blob = entry("TDC:TDremove", "t|srv|lsu|{K1}|" + s.drive("k1")) +
                                  entry("TDC:TDremove", "t|srv|lsu|{K2}|" + s.drive("k2"));
         return remove_transfer_drive_config(blob.c_str(), s.conf().c_str(), err);
       }},
      {"configuration removal",
       [](const CrashScene& s) {
         stored_config(s, {assigned("{A1}", owned(s, "a1", "{A1}")),
                           assigned("{A2}", owned(s, "a2", "{A2}"))});
       },
       [](const CrashScene& s, tderrmsg* err) {
         const std::string blob = entry("TDC:TDconfigremove", "t|srv|lsu");
         return remove_transfer_drive_config(blob.c_str(), s.conf().c_str(), err);
       }},
      {"local cache list replaced by a blob that removes it and gives a new one", stored_cache_list,
       [](const CrashScene& s, tderrmsg* err) {
         const std::string blob = entry("TDC:LDconfigremove", "1") +
                                  entry("TDC:ldlist", "2", "int") + entry("TDC:ldrive", "/c1") +
                                  entry("TDC:ldrive", "/c2");
         return write_local_cache_drives_from_buf(blob.c_str(), s.conf().c_str(), nullptr, err);
       }},
      {"local cache list removed", stored_cache_list,
       [](const CrashScene& s, tderrmsg* err) {
         const std::string blob = entry("TDC:LDconfigremove", "1");
         return write_local_cache_drives_from_buf(blob.c_str(), s.conf().c_str(), nullptr, err);
       }},
  };
  return kScenarios;
}

// Runs the scenario once, without faults, from its prepared files; the
// record of its calls (with written bytes) goes to record when given.
inline Tree clean_run(const CrashScenario& sc, const CrashScene& scene,
                      std::vector<EnvCall>* record = nullptr) {
  scene.reset();
  sc.prepare(scene);
  FaultEnv env;
  repeatable_random(&env);
  env.record_data = true;
  {
    platform::ScopedEnv scoped(&env);
    tderrmsg err{};
    EXPECT_EQ(sc.run(scene, &err), 0) << err.message;
  }
  if (record != nullptr) *record = env.record();
  return scene.tree();
}

// The operation run again after an interruption: it succeeds and leaves
// the tree of a clean run.
inline void run_again_and_compare(const CrashScenario& sc, const CrashScene& scene,
                                  const Tree& clean) {
  FaultEnv env;
  repeatable_random(&env);
  tderrmsg err{};
  int32_t status;
  {
    platform::ScopedEnv scoped(&env);
    status = sc.run(scene, &err);
  }
  EXPECT_EQ(status, 0) << err.message;
  EXPECT_EQ(scene.tree(), clean);
}

}  // namespace vader::testing

#endif  // VADER_TESTS_STORE_CRASH_SCENARIOS_H_
