// The read without the lock, step by step: each thing that it must notice
// sends the read under the lock (or, for an inspection, makes it read again
// or report the file busy), and the read under the lock takes the file as
// it is, whole.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "store/config_file.h"
#include "store/guarded_read.h"
#include "store/read_helpers.h"
#include "store/store_helpers.h"
#include "support/fixtures.h"
#include "vaderavovoririz/status.h"
#include "vaderavovoririz/tdconfig.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace vader::testing {
namespace {

using platform::FileInfo;
using platform::ScopedEnv;

bool ends_with(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// ReadEnv, with a hook on the statuses taken of the configuration file:
// by handle (the read's steps 2 and 5) and by name.
class ProtocolEnv : public ReadEnv {
 public:
  std::function<void(int nth, FileInfo*)> on_stat_file;
  std::function<void(FileInfo*)> on_stat_of_config;

  int stat_file(platform::FileHandle f, FileInfo* i) override {
    int e = ReadEnv::stat_file(f, i);
    if (e == 0 && on_stat_file) on_stat_file(++stat_files_, i);
    return e;
  }
  int stat_at(platform::DirHandle d, const std::string& n, FileInfo* i) override {
    int e = ReadEnv::stat_at(d, n, i);
    if (e == 0 && on_stat_of_config && n == "td_srv_lsu") on_stat_of_config(i);
    return e;
  }

 private:
  int stat_files_ = 0;
};

std::unique_ptr<Config> stored(int drives = 2) {
  auto c = std::make_unique<Config>("amazon_raw", "srv", "lsu");
  for (int i = 0; i < drives; ++i) {
    (*c).add(DriveSpec{"{" + std::to_string(i) + "}", "/drives/" + std::to_string(i), "d", 1, 2});
  }
  return c;
}

std::string blob_of(transferdrive_config* c) {
  std::vector<char> text(10240, '\0');
  uint64_t room = text.size();
  EXPECT_EQ(write_td_var_to_buf(text.data(), room, c), 0);
  return text.data();
}

class ReadProtocolTest : public ::testing::Test {
 protected:
  void SetUp() override { write_config(stored()); }
  void write_config(std::unique_ptr<Config> c) {
    tderrmsg msg{};
    ASSERT_EQ(write_td_config_file_from_var(path().c_str(), c->get(), &msg), 0);
  }
  std::string path() const { return dir.file("td_srv_lsu"); }
  std::string lock() const { return path() + "_tdlock"; }
  // The configuration as read through env ("" when the read failed).
  std::string read_with(ProtocolEnv& env, int32_t* status) {
    ScopedEnv scoped(&env);
    Config back;
    *status = read_td_config_file_to_var(path().c_str(), back.get(), &err);
    return *status == 0 ? blob_of(back.get()) : std::string();
  }

  ScratchDir dir;
  tderrmsg err{};
};

// A status that gives the file fewer bytes than were read is a changed
// file, as is one whose mtime or ctime alone has no fraction of a second
// (a file system keeping whole seconds).
TEST_F(ReadProtocolTest, WhatTheStatusesShowSendsTheReadUnderTheLock) {
  constexpr int64_t kSecond = 1'000'000'000;
  struct Case {
    const char* what;
    std::function<void(int, FileInfo*)> change;
  };
  const std::vector<Case> cases = {
      // (No bytes at all: in Windows text mode a file's size counts each
      // line feed twice, so only less than the text read is a change.)
      {"fewer bytes than were read, times the same", [](int, FileInfo* i) { i->size = 0; }},
      {"mtime in whole seconds",
       [](int, FileInfo* i) {
         i->mtime_ns -= i->mtime_ns % kSecond;
         i->ctime_ns = i->ctime_ns - i->ctime_ns % kSecond + 1;
       }},
      {"ctime in whole seconds",
       [](int, FileInfo* i) {
         i->ctime_ns -= i->ctime_ns % kSecond;
         i->mtime_ns = i->mtime_ns - i->mtime_ns % kSecond + 1;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProtocolEnv env;
    env.on_stat_file = c.change;
    int32_t status = -1;
    EXPECT_EQ(read_with(env, &status), blob_of(stored()->get()));
    EXPECT_EQ(env.lock_creations(), 1);
    EXPECT_FALSE(dir.exists("td_srv_lsu_tdlock"));
  }
  // Neither change: no lock.
  ProtocolEnv env;
  int32_t status = -1;
  EXPECT_EQ(read_with(env, &status), blob_of(stored()->get()));
  EXPECT_EQ(env.lock_creations(), 0);
}

// A lock file there when the read begins, gone before the file is opened
// (its holder finished): the holder changed the file in place a moment ago,
// and that recent change sends the read under the lock (the lock is looked
// for after the read; a holder that let it go before had written its text,
// which the file's ctime shows).
TEST_F(ReadProtocolTest, AHolderThatFinishedAsTheReadBeganSendsItUnderTheLock) {
  dir.write("td_srv_lsu_tdlock", "");
  ProtocolEnv env;
  bool released = false;
  auto release = [&] {
    if (!released) {
      std::filesystem::remove(lock());
      // The holder's change, on the reader's clock: now.
      env.ctime_shift_ns = ReadEnv::kAtRest;
    }
    released = true;
  };
  env.before = [&](int, const EnvCall& c) {
    if (c.op == Op::kOpenReadAt && ends_with(c.name, "td_srv_lsu")) release();
    return 0;
  };
  env.on_sleep = [&](int) { release(); };
  int32_t status = -1;
  EXPECT_EQ(read_with(env, &status), blob_of(stored()->get()));
  EXPECT_EQ(status, 0) << err.message;
  EXPECT_EQ(env.lock_creations(), 1);
}

// The file is missing when the read opens it, and by then a writer holds
// its lock (it replaces the file): the read waits for the writer and reads
// what it wrote, instead of reporting no file.
TEST_F(ReadProtocolTest, AFileMissingWhileAWriterHoldsItsLockIsWaitedFor) {
  const std::string text = dir.read("td_srv_lsu");
  std::filesystem::remove(path());
  ProtocolEnv env;
  bool taken = false;
  env.before = [&](int, const EnvCall& c) {
    if (!taken && c.op == Op::kOpenReadAt && ends_with(c.name, "td_srv_lsu")) {
      taken = true;
      dir.write("td_srv_lsu_tdlock", "");
    }
    return 0;
  };
  env.on_sleep = [&](int) {
    if (dir.exists("td_srv_lsu_tdlock") && !dir.exists("td_srv_lsu")) {
      dir.write("td_srv_lsu", text);
      std::filesystem::remove(lock());
    }
  };
  int32_t status = -1;
  EXPECT_EQ(read_with(env, &status), blob_of(stored()->get()));
  EXPECT_EQ(status, 0) << err.message;
  EXPECT_TRUE(taken);
}

// Under the lock (here: a network file system, where times tell nothing),
// a file that an in-place writer makes longer while it is read is read to
// its end.
TEST_F(ReadProtocolTest, AFileThatGrowsWhileItIsReadUnderTheLockIsReadWhole) {
  const std::string longer_path = dir.file("longer");
  tderrmsg msg{};
  ASSERT_EQ(write_td_config_file_from_var(longer_path.c_str(), stored(12)->get(), &msg), 0);
  const std::string longer = dir.read("longer");
  ProtocolEnv env;
  env.kind = platform::FileSystemKind::kNetwork;
  bool grown = false;
  env.before = [&](int, const EnvCall& c) {
    if (!grown && c.op == Op::kRead) {
      grown = true;
      std::ofstream out(path(), std::ios::binary | std::ios::trunc);  // in place
      out << longer;
    }
    return 0;
  };
  int32_t status = -1;
  EXPECT_EQ(read_with(env, &status), blob_of(stored(12)->get()));
  EXPECT_EQ(status, 0) << err.message;
  EXPECT_TRUE(grown);
  EXPECT_EQ(env.lock_creations(), 1);
}

#ifndef _WIN32
// What is not a regular file is no configuration under the lock either.
TEST_F(ReadProtocolTest, AFifoIsNoConfigurationUnderTheLock) {
  std::filesystem::remove(path());
  ASSERT_EQ(::mkfifo(path().c_str(), 0600), 0);
  for (platform::FileSystemKind kind :
       {platform::FileSystemKind::kLocal, platform::FileSystemKind::kNetwork}) {
    SCOPED_TRACE(static_cast<int>(kind));
    ProtocolEnv env;
    env.kind = kind;
    int32_t status = -1;
    EXPECT_EQ(read_with(env, &status), "");
    EXPECT_EQ(status, store::kStatusNoMoreEntries);
  }
}
#endif

// An inspection (doctor's read, which never takes the lock) sees a size
// that changed with the same times as a change: the file kept changing.
TEST_F(ReadProtocolTest, InspectionSeesASizeChangeWithTheSameTimes) {
  ProtocolEnv env;
  env.on_stat_of_config = [](FileInfo* i) { i->size += 1; };
  ScopedEnv scoped(&env);
  platform::ScopedDir d;
  ASSERT_EQ(d.open(dir.path()), 0);
  Config back;
  tderrmsg m{};
  int open_error = -1;
  EXPECT_EQ(store::read_config_without_lock(d.get(), path(), "td_srv_lsu", 1 << 20, back.get(), &m,
                                            &open_error, nullptr),
            store::kStatusFileBusy);
}

}  // namespace
}  // namespace vader::testing
