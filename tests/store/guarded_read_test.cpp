// Reads without the lock: a file at rest is read without touching its
// directory; whatever validation cannot vouch for is read under the lock as
// before; a reader that may not write the directory reads validated or
// reports the file busy; held and stale locks behave as they did.
#include "store/guarded_read.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "store/config_file.h"
#include "store/read_helpers.h"
#include "store/store_helpers.h"
#include "support/fixtures.h"
#include "vaderavovoririz/status.h"
#include "vaderavovoririz/tdconfig.h"

namespace vader::testing {
namespace {

using platform::ScopedEnv;

std::unique_ptr<Config> stored_config(const std::string& stype = "amazon_raw") {
  return std::make_unique<Config>(stype, "srv", "lsu",
                                  std::vector<DriveSpec>{{"{A}", "/drives/a", "first", 1, 2},
                                                         {"{B}", "/drives/b", "second", 3, 4}});
}

std::string blob_of(transferdrive_config* c) {
  std::vector<char> text(10240, '\0');
  uint64_t room = text.size();
  EXPECT_EQ(write_td_var_to_buf(text.data(), room, c), 0);
  return text.data();
}

// The cases' lambdas reach the fixture, so its members are public.
class GuardedReadTest : public ::testing::Test {
 public:
  void SetUp() override {
    tderrmsg msg{};
    ASSERT_EQ(write_td_config_file_from_var(path().c_str(), stored_config()->get(), &msg), 0);
  }
  std::string path() const { return dir.file("td_srv_lsu"); }
  std::string lock() const { return path() + "_tdlock"; }
  // Reads the configuration through env; the record's blob, or "" when
  // the read failed.
  std::string read_with(ReadEnv& env, int32_t* status) {
    ScopedEnv scoped(&env);
    Config back;
    *status = read_td_config_file_to_var(path().c_str(), back.get(), &err);
    return *status == 0 ? blob_of(back.get()) : std::string();
  }
  std::string expected() { return blob_of(stored_config()->get()); }
  // Gathers the directory's configurations through env; their text.
  std::string gather_with(ReadEnv& env, int32_t* status) {
    ScopedEnv scoped(&env);
    std::vector<char> text(10240, '\0');
    *status = read_td_config_files_to_buf(text.data(), text.size(), "", dir.path().c_str(), &err);
    return text.data();
  }

  ScratchDir dir;
  tderrmsg err{};
};

// At rest, a read and a gather neither create, rename nor delete anything,
// and give what the file holds.
TEST_F(GuardedReadTest, ReadAtRestChangesNothingInTheDirectory) {
  ReadEnv env;
  int32_t status = -1;
  EXPECT_EQ(read_with(env, &status), expected());
  EXPECT_EQ(status, 0);
  EXPECT_EQ(gather_with(env, &status), expected());
  EXPECT_EQ(status, 0);
  EXPECT_EQ(env.directory_changes(), 0);
  EXPECT_STREQ(err.message, "");
  EXPECT_EQ(dir.list(), std::vector<std::string>{"td_srv_lsu"});
}

// At rest, a read takes one status of the file it opened and asks that
// file's file system (the read in five calls), and a gather takes the
// directory's status before its listing and after its reads and reads each
// file in three calls, with no status of the file: neither looks a second
// time, as the validated read does, nor takes a lock. Every call gets the
// kind of handle it is made for.
TEST_F(GuardedReadTest, AtRestReadAndGatherMakeOnlyTheirFewCalls) {
  ReadEnv env;
  int32_t status = -1;
  EXPECT_EQ(read_with(env, &status), expected());
  EXPECT_EQ(status, 0);
  EXPECT_EQ(env.count(Op::kStatFile), 1);
  EXPECT_EQ(env.names(Op::kFileSystemOfFile), std::vector<std::string>{path()});
  EXPECT_EQ(env.count(Op::kStatDir), 0);

  env.clear_record();
  EXPECT_EQ(gather_with(env, &status), expected());
  EXPECT_EQ(status, 0);
  EXPECT_EQ(env.count(Op::kStatDir), 2);
  EXPECT_EQ(env.count(Op::kStatFile), 0);
  EXPECT_EQ(env.names(Op::kOpenReadAt), std::vector<std::string>{path()});
  EXPECT_EQ(env.lock_creations(), 0);
  EXPECT_TRUE(env.unopened().empty()) << op_name(env.unopened().front().op);
}

// A file changed a moment ago, or one on a file system whose times do not
// tell a change, is read under its lock.
TEST_F(GuardedReadTest, TimesThatDoNotTellAChangeTakeTheLock) {
  struct Case {
    const char* what;
    int64_t clock_ahead_ns;
    platform::FileSystemKind kind;
    bool whole_seconds;
  };
  const Case cases[] = {
      {"changed a moment ago", 0, platform::FileSystemKind::kUnknown, false},
      {"network file system", ReadEnv::kAtRest, platform::FileSystemKind::kNetwork, false},
      {"coarse times", ReadEnv::kAtRest, platform::FileSystemKind::kCoarseTimes, false},
      {"times in whole seconds", ReadEnv::kAtRest, platform::FileSystemKind::kUnknown, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReadEnv env;
    env.clock_ahead_ns = c.clock_ahead_ns;
    env.kind = c.kind;
    env.whole_seconds = c.whole_seconds;
    int32_t status = -1;
    EXPECT_EQ(read_with(env, &status), expected());
    EXPECT_EQ(status, 0);
    EXPECT_EQ(env.lock_creations(), 1);
    EXPECT_EQ(env.lock_deletions(), 1);
    EXPECT_FALSE(dir.exists("td_srv_lsu_tdlock"));
  }
}

// Whatever happens to the file or its lock during a read without the lock
// makes the reader read again under the lock, and what it returns is the
// file as it is then.
TEST_F(GuardedReadTest, ChangeDuringTheReadFallsBackToTheLock) {
  auto changed = stored_config("changed");
  tderrmsg msg{};
  const std::string other = dir.file("other");
  ASSERT_EQ(write_td_config_file_from_var(other.c_str(), changed->get(), &msg), 0);
  const std::string changed_text = dir.read("other");
  std::filesystem::remove(other);
  struct Case {
    const char* what;
    std::function<void(GuardedReadTest&, ReadEnv&)> act;
    std::string result;  // "" for the file as it was
    bool act_renames = false;
    bool changes_file = true;
  };
  const Case cases[] = {
      {"replaced by a writer",
       [&](GuardedReadTest& t, ReadEnv&) {
         ScopedEnv real(&platform::default_env());  // the writer is another program
         tderrmsg m{};
         EXPECT_EQ(write_td_config_file_from_var(t.path().c_str(), changed->get(), &m), 0);
       },
       blob_of(changed->get()), true},
      {"rewritten in place",
       [&](GuardedReadTest& t, ReadEnv&) { t.dir.write("td_srv_lsu", changed_text); },
       blob_of(changed->get())},
      {"grown",
       [&](GuardedReadTest& t, ReadEnv&) {
         t.dir.write("td_srv_lsu", t.dir.read("td_srv_lsu") + "TDC:unknown=1\n");
       },
       ""},
      // A change of the file's status alone (its mode, its times set back)
      // moves its ctime to now.
      {"mode changed",
       [](GuardedReadTest& t, ReadEnv&) {
         std::filesystem::permissions(t.path(), std::filesystem::perms::owner_read,
                                      std::filesystem::perm_options::add);
       },
       ""},
      {"times set back",
       [](GuardedReadTest& t, ReadEnv&) {
         std::filesystem::last_write_time(
             t.path(), std::filesystem::last_write_time(t.path()) - std::chrono::hours(1));
       },
       ""},
      {"locked and released",
       [](GuardedReadTest& t, ReadEnv&) { t.dir.write("td_srv_lsu_tdlock", ""); }, "", false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Windows renames nothing over a file that is open, and here the reader
    // holding it waits for the writer on its own thread; a writer of its own
    // retries until the reader's few microseconds are over.
    if (platform::default_env().separator() == '\\' && c.act_renames) continue;
    tderrmsg m{};
    ASSERT_EQ(write_td_config_file_from_var(path().c_str(), stored_config()->get(), &m), 0);
    ReadEnv env;
    bool acted = false;
    env.before = [&](int, const EnvCall& call) {
      if (call.op == Op::kRead && !acted) {
        acted = true;
        c.act(*this, env);
        // The change set the file's ctime to the system's clock now, which
        // is what the reader's clock (ahead, so that the file was at rest)
        // shows as well.
        if (c.changes_file) env.ctime_shift_ns = ReadEnv::kAtRest;
      }
      return 0;
    };
    // A lock made by the case is another holder's, gone after one wait.
    env.on_sleep = [&](int) { std::filesystem::remove(lock()); };
    int32_t status = -1;
    err = tderrmsg{};
    EXPECT_EQ(read_with(env, &status), c.result.empty() ? expected() : c.result);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(env.lock_creations(), 1);
    EXPECT_STREQ(err.message, "");
    EXPECT_FALSE(dir.exists("td_srv_lsu_tdlock"));
  }
}

// A writer in place that stopped in the middle of its text, with its lock
// held, long enough ago that the file's times are those of a file at rest:
// only the lock shows it. The reader waits for the writer, which then
// finishes, and reads the new text whole, never the half of it.
TEST_F(GuardedReadTest, WriterStalledInTheMiddleOfItsTextIsWaitedFor) {
  auto changed = stored_config("changed");
  tderrmsg msg{};
  const std::string other = dir.file("other");
  ASSERT_EQ(write_td_config_file_from_var(other.c_str(), changed->get(), &msg), 0);
  const std::string whole = dir.read("other");
  std::filesystem::remove(other);
  // The writer's lock, then half its text in place.
  dir.write("td_srv_lsu_tdlock", "");
  dir.write("td_srv_lsu", whole.substr(0, whole.size() / 2));
  ReadEnv env;  // its clock ahead: the half-written file looks at rest
  env.on_sleep = [&](int) {
    if (!dir.exists("td_srv_lsu_tdlock")) return;
    dir.write("td_srv_lsu", whole);
    std::filesystem::remove(lock());
  };
  int32_t status = -1;
  EXPECT_EQ(read_with(env, &status), blob_of(changed->get()));
  EXPECT_EQ(status, 0);
  EXPECT_GE(env.sleeps, 1);
  EXPECT_STREQ(err.message, "");
  EXPECT_FALSE(dir.exists("td_srv_lsu_tdlock"));
}

// On a file system mounted read-only nothing changes a file in place: a
// reader reads at once, whatever lock file is there, and deletes nothing.
TEST_F(GuardedReadTest, ReadOnlyMountIsReadAtOnceWhateverTheLock) {
  class ReadOnlyEnv : public ReadEnv {
   public:
    int mounted_read_only(platform::DirHandle, bool* read_only) override {
      *read_only = true;
      return 0;
    }
    int file_mounted_read_only(platform::FileHandle, bool* read_only) override {
      *read_only = true;
      return 0;
    }
  };
  dir.write("td_srv_lsu_tdlock", "");  // left behind
  for (bool recent : {false, true}) {
    SCOPED_TRACE(recent ? "changed a moment ago" : "at rest");
    ReadOnlyEnv env;
    env.refuse_locks(EROFS);
    if (recent) env.clock_ahead_ns = 0;
    err = tderrmsg{};
    int32_t status = -1;
    EXPECT_EQ(read_with(env, &status), expected());
    EXPECT_EQ(status, 0);
    EXPECT_EQ(gather_with(env, &status), expected());
    EXPECT_EQ(status, 0);
    EXPECT_EQ(env.sleeps, 0);
    EXPECT_EQ(env.directory_changes(), 0);
    EXPECT_STREQ(err.message, "");
    EXPECT_TRUE(dir.exists("td_srv_lsu_tdlock"));
  }
}

// A lock file that is there when the read starts, held or left behind,
// sends every reader under the lock: a held one is waited for and then
// taken, a stale one is taken over after the budget (deleted and created
// anew, so that it is held and no lock message is left), and either is
// gone afterwards.
TEST_F(GuardedReadTest, LockFilePresentSendsTheReadUnderTheLock) {
  struct Reader {
    const char* what;
    const char* label;
    std::function<int32_t(GuardedReadTest&)> run;
  };
  localcachedrive cache{};
  std::strcpy(cache.ldrive, "/cache/a");
  tderrmsg m{};
  ASSERT_EQ(write_local_cache_drives_from_var(&cache, dir.path().c_str(), &m), 0);
  const Reader readers[] = {
      {"configuration", "read_config_file_to_var",
       [](GuardedReadTest& t) {
         Config back;
         int32_t s = read_td_config_file_to_var(t.path().c_str(), back.get(), &t.err);
         return s == 0 && back->tdlist == 2 ? 0 : 1;
       }},
      {"gather", "read_config_file_to_var",
       [](GuardedReadTest& t) {
         std::vector<char> text(10240, '\0');
         int32_t s = read_td_config_files_to_buf(text.data(), text.size(), "srv",
                                                 t.dir.path().c_str(), &t.err);
         return s == 0 && std::string(text.data()) == t.expected() ? 0 : 1;
       }},
  };
  for (const Reader& r : readers) {
    for (bool stale : {false, true}) {
      SCOPED_TRACE(std::string(r.what) + (stale ? ", stale lock" : ", held lock"));
      dir.write("td_srv_lsu_tdlock", "");
      ReadEnv env;
      env.on_sleep = [&](int n) {
        if (!stale && n == 3) std::filesystem::remove(lock());
      };
      err = tderrmsg{};
      {
        ScopedEnv scoped(&env);
        EXPECT_EQ(r.run(*this), 0);
      }
      if (stale) {
        EXPECT_EQ(env.sleeps, env.timing.budget_ms / env.timing.interval_ms - 1);
        EXPECT_EQ(env.lock_deletions(), 2);  // the stale one, then its own
      } else {
        EXPECT_EQ(env.sleeps, 3);
        EXPECT_EQ(env.lock_deletions(), 1);
      }
      EXPECT_EQ(env.lock_creations(), 1);
      EXPECT_STREQ(err.message, "");
      EXPECT_FALSE(dir.exists("td_srv_lsu_tdlock"));
    }
  }
  // The local cache drive list: the same, with its own file and lock.
  const std::string cache_lock = dir.file("td_local_cache_drives_tdlock");
  for (bool stale : {false, true}) {
    SCOPED_TRACE(stale ? "local cache, stale lock" : "local cache, held lock");
    dir.write("td_local_cache_drives_tdlock", "");
    ReadEnv env;
    env.on_sleep = [&](int n) {
      if (!stale && n == 3) std::filesystem::remove(cache_lock);
    };
    localcachedrive* list = nullptr;
    tderrmsg e{};
    {
      ScopedEnv scoped(&env);
      EXPECT_EQ(read_local_cache_drives_into_var(&list, dir.path().c_str(), &e), 0);
    }
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(list->ldrive, "/cache/a");
    free_localcache_list(list);
    EXPECT_EQ(env.lock_creations(), 1);
    EXPECT_STREQ(e.message, "");  // a list is handed out without the lock message
    EXPECT_FALSE(dir.exists("td_local_cache_drives_tdlock"));
  }
}

// When the lock cannot be created because the directory may not be
// written, the reader reads validated, deletes nothing, and leaves no
// message; a file changed a moment ago is read once it is at rest.
TEST_F(GuardedReadTest, ReaderWithoutWriteAccessReadsValidated) {
  for (int error : {EACCES, EROFS, ENOSPC, platform::kErrorQuota}) {
    for (bool recent : {false, true}) {
      SCOPED_TRACE(std::to_string(error) + (recent ? ", changed a moment ago" : ", at rest"));
      ReadEnv env;
      env.refuse_locks(error);
      if (recent) {
        // The clock moves on while the reader waits.
        env.clock_ahead_ns = 0;
        env.on_sleep = [&](int) { env.clock_ahead_ns = ReadEnv::kAtRest; };
      }
      err = tderrmsg{};
      int32_t status = -1;
      EXPECT_EQ(read_with(env, &status), expected());
      EXPECT_EQ(status, 0);
      EXPECT_EQ(env.lock_deletions(), 0);
      EXPECT_EQ(env.sleeps, recent ? 1 : 0);
      EXPECT_STREQ(err.message, "");
    }
  }
}

// ... and a missing file is missing, as for a locked read.
TEST_F(GuardedReadTest, ReaderWithoutWriteAccessFindsAMissingFileMissing) {
  ReadEnv env;
  env.clock_ahead_ns = 0;
  env.refuse_locks(EACCES);
  Config back;
  {
    ScopedEnv scoped(&env);
    EXPECT_EQ(read_td_config_file_to_var(dir.file("td_none_lsu").c_str(), back.get(), &err),
              store::kStatusNoMoreEntries);
  }
  EXPECT_EQ(std::string(err.message), "read_config_file_to_var: File open for file [" +
                                          dir.file("td_none_lsu") + "] failed.");
  EXPECT_EQ(env.lock_deletions(), 0);
}

// A file that keeps changing, or stays locked by someone who may write the
// directory, is reported busy after the whole budget; the record stays as
// it was.
TEST_F(GuardedReadTest, ReaderWithoutWriteAccessReportsAFileThatKeepsChangingBusy) {
  struct Case {
    const char* what;
    std::function<void(ReadEnv&)> each_read;
  };
  const Case cases[] = {
      // Each read finds the file just changed.
      {"changing", [](ReadEnv& env) { env.ctime_shift_ns += ReadEnv::kAtRest; }},
      // Made after this reader could not create it, by someone who may
      // write the directory, and held.
      {"locked", [this](ReadEnv&) { dir.write("td_srv_lsu_tdlock", ""); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReadEnv env;
    env.refuse_locks(EACCES);
    env.before = [&](int, const EnvCall& call) {
      if (call.op == Op::kRead) c.each_read(env);
      return 0;
    };
    Config back;
    std::strcpy(back->stype, "untouched");
    err = tderrmsg{};
    {
      ScopedEnv scoped(&env);
      EXPECT_EQ(read_td_config_file_to_var(path().c_str(), back.get(), &err),
                store::kStatusFileBusy);
    }
    EXPECT_STREQ(back->stype, "untouched");
    EXPECT_EQ(back->drives, nullptr);
    EXPECT_EQ(env.sleeps, env.timing.budget_ms / env.timing.interval_ms - 1);
    EXPECT_EQ(std::string(err.message),
              "read_config_file_to_var: File [" + path() + "] is busy: its lock [" + lock() +
                  "] cannot be created, and it kept changing while read without it");
    EXPECT_EQ(env.lock_deletions(), 0);
    std::filesystem::remove(lock());
  }
}

// The gather at rest gives byte for byte what it gives under the locks, for
// every filter, beside everything in the directory that is no configuration.
// A gather at rest reads each file in three calls and checks the directory
// at the end: a writer in place that came and went after a file was read
// (its lock made and deleted) changed the directory, and the file is read
// again, so the gather gives the new text, not the one it read first.
TEST(GuardedGather, FileChangedInPlaceAfterItWasReadIsReadAgain) {
  ScratchDir dir;
  tderrmsg msg{};
  Config first("amazon_raw", "srv", "lsu", {{"{A}", "/d/a", "first", 1, 2}});
  Config changed("changed", "srv", "lsu", {{"{A}", "/d/a", "later", 1, 2}});
  ASSERT_EQ(write_td_config_file_from_var(dir.file("td_srv_lsu").c_str(), changed.get(), &msg), 0);
  const std::string changed_text = dir.read("td_srv_lsu");
  ASSERT_EQ(write_td_config_file_from_var(dir.file("td_srv_lsu").c_str(), first.get(), &msg), 0);
  ReadEnv env;
  {
    // Where the directory's times cannot vouch for it, every file is read
    // with its own checks, and a change after the read is a change after it.
    ScopedEnv scoped(&env);
    platform::ScopedDir d;
    platform::FileInfo info;
    ASSERT_EQ(d.open(dir.path()), 0);
    if (!store::directory_at_rest(d.get(), store::file_system_kind(d.get()), &info)) {
      GTEST_SKIP() << "the directory's times do not tell a change here";
    }
  }
  env.clear_record();
  bool written = false;
  env.before = [&](int, const EnvCall& call) {
    if (call.op == Op::kCloseFile && !written && call.name == dir.file("td_srv_lsu")) {
      written = true;
      dir.write("td_srv_lsu_tdlock", "");
      dir.write("td_srv_lsu", changed_text);
      std::filesystem::remove(dir.file("td_srv_lsu_tdlock"));
    }
    return 0;
  };
  std::vector<char> text(20000, '\0');
  tderrmsg err{};
  {
    ScopedEnv scoped(&env);
    EXPECT_EQ(read_td_config_files_to_buf(text.data(), text.size(), "", dir.path().c_str(), &err),
              0);
  }
  EXPECT_TRUE(written);
  EXPECT_EQ(std::string(text.data()), blob_of(changed.get()));
  EXPECT_EQ(env.count(Op::kStatDir), 2);   // before the listing and after the reads
  EXPECT_EQ(env.count(Op::kStatFile), 2);  // the file read again, validated
}

// A file that the gather cannot read is left out and named; when no other
// file was gathered, the gather says so with that file's status instead of
// an empty blob and 0.
TEST(GuardedGather, FileThatCannotBeReadIsNamedAndNeverAnEmptySuccess) {
  for (bool with_good : {true, false}) {
    SCOPED_TRACE(with_good ? "beside a good file" : "alone");
    ScratchDir dir;
    tderrmsg msg{};
    Config good("amazon_raw", "srv", "lsu", {});
    Config bad("amazon_raw", "bad", "lsu", {});
    if (with_good) {
      ASSERT_EQ(write_td_config_file_from_var(dir.file("td_srv_lsu").c_str(), good.get(), &msg), 0);
    }
    ASSERT_EQ(write_td_config_file_from_var(dir.file("td_bad_lsu").c_str(), bad.get(), &msg), 0);
    for (bool at_rest : {true, false}) {
      SCOPED_TRACE(at_rest ? "at rest" : "changed a moment ago");
      ReadEnv env;
      if (!at_rest) env.clock_ahead_ns = 0;
      env.fail(Op::kOpenReadAt, 1, EIO, true,
               [&](const std::string& n) { return n == dir.file("td_bad_lsu"); });
      std::vector<char> text(20000, '\0');
      tderrmsg err{};
      int32_t status = -1;
      {
        ScopedEnv scoped(&env);
        status =
            read_td_config_files_to_buf(text.data(), text.size(), "", dir.path().c_str(), &err);
      }
      EXPECT_EQ(status, with_good ? 0 : int32_t{kStatusNoMoreEntries});
      EXPECT_EQ(std::string(text.data()), with_good ? blob_of(good.get()) : std::string());
      EXPECT_EQ(std::string(err.message), "read_config_file_to_var: File open for file [" +
                                              dir.file("td_bad_lsu") + "] failed.");
      EXPECT_FALSE(dir.exists("td_bad_lsu_tdlock"));
    }
  }
}

TEST(GuardedGather, GivesWhatTheLockedGatherGives) {
  ScratchDir dir;
  tderrmsg msg{};
  for (const char* sserver : {"srv", "mysrv2", "other", "srv_x"}) {
    Config c("amazon_raw", sserver, "lsu",
             {{"{X}", std::string("/d/") + sserver, "desc", 1, 2}, {"NULL", "/e", "", 0, 0}});
    ASSERT_EQ(write_td_config_file_from_var("t", sserver, "lsu", dir.path().c_str(), c.get(), &msg),
              0);
  }
  localcachedrive cache{};
  std::strcpy(cache.ldrive, "/cache");
  ASSERT_EQ(write_local_cache_drives_from_var(&cache, dir.path().c_str(), &msg), 0);
  dir.write("td_srv_gone_tdlock", "TDC:stype=lock\n");
  dir.write("td_bad_lsu", "TDC:tdlist=1\nTDC:id=1\n\nTDC:path=p\nTDC:x=1\nTDC:y=2\nTDC:z=3\n");
  std::filesystem::create_directory(dir.file("td_srv_subdir"));
  std::error_code no_links;
  std::filesystem::create_symlink(dir.file("td_srv_lsu"), dir.file("td_srv_link"), no_links);
  for (const char* filter : {"", "srv", "srv_", "other", "SRV", "nothing"}) {
    SCOPED_TRACE(filter);
    std::string blobs[2];
    std::string messages[2];
    for (int at_rest = 0; at_rest < 2; ++at_rest) {
      ReadEnv env;
      env.clock_ahead_ns = at_rest ? ReadEnv::kAtRest : 0;
      std::vector<char> text(20000, '\0');
      tderrmsg err{};
      {
        ScopedEnv scoped(&env);
        EXPECT_EQ(
            read_td_config_files_to_buf(text.data(), text.size(), filter, dir.path().c_str(), &err),
            0);
      }
      blobs[at_rest] = text.data();
      messages[at_rest] = err.message;
      if (at_rest) {
        EXPECT_EQ(env.directory_changes(), 0);
      }
    }
    EXPECT_EQ(blobs[1], blobs[0]);
    EXPECT_EQ(messages[1], messages[0]);
  }
}

// An inspection reads without the lock and never falls back to it: a file
// rewritten in place during one read is read again, and one that changes at
// every read is reported busy, with no lock made either way.
TEST_F(GuardedReadTest, InspectionReadsAgainOrReportsBusyWithoutTheLock) {
  auto changed = stored_config("changed");
  tderrmsg msg{};
  const std::string other = dir.file("other");
  ASSERT_EQ(write_td_config_file_from_var(other.c_str(), changed->get(), &msg), 0);
  const std::string changed_text = dir.read("other");
  std::filesystem::remove(other);
  const std::string original_text = dir.read("td_srv_lsu");
  // Once, and at every read call.
  for (int rewrites : {1, 1000}) {
    SCOPED_TRACE(rewrites);
    dir.write("td_srv_lsu", original_text);
    ReadEnv env;
    int done = 0;
    env.before = [&](int, const EnvCall& call) {
      if (call.op == Op::kRead && done < rewrites) {
        dir.write("td_srv_lsu", ++done % 2 == 1 ? changed_text : original_text + "\n");
      }
      return 0;
    };
    Config back;
    tderrmsg m{};
    int open_error = -1;
    int32_t status;
    {
      ScopedEnv scoped(&env);
      platform::ScopedDir d;
      ASSERT_EQ(d.open(dir.path()), 0);
      status = store::read_config_without_lock(d.get(), path(), "td_srv_lsu", 1 << 20, back.get(),
                                               &m, &open_error, nullptr);
    }
    if (rewrites == 1) {
      EXPECT_EQ(status, 0) << m.message;
      EXPECT_EQ(blob_of(back.get()), blob_of(changed->get()));
    } else {
      EXPECT_EQ(status, store::kStatusFileBusy);
      EXPECT_EQ(open_error, store::kStatusFileBusy);
      EXPECT_NE(std::string(m.message).find("kept changing"), std::string::npos) << m.message;
    }
    EXPECT_EQ(env.lock_creations(), 0);
    EXPECT_FALSE(dir.exists("td_srv_lsu_tdlock"));
  }
}

}  // namespace
}  // namespace vader::testing
