// Durable replacement, as the platform calls show it: the new text is
// written to a temporary file, the file is flushed, renamed over the
// target, and then the directory is flushed, in this order. A failure on
// the way removes the temporary; a temporary name that is taken is drawn
// again.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "store/drive_helpers.h"
#include "store/store_helpers.h"
#include "support/fixtures.h"
#include "testing/fault_env.h"
#include "vaderavovoririz/tdconfig.h"

namespace vader::testing {
namespace {

bool is_temporary(const std::string& path) {
  return file_kind(path) == store::FileKind::kTemporary;
}

// The calls that make a file durable, in order, with their files; the
// temporary's name is shown as "<tmp>" (it is random) after checking that
// it lies in dir.
std::vector<std::string> durable_steps(const FaultEnv& env, const std::string& dir) {
  std::vector<std::string> steps;
  auto shown = [&](const std::string& name) {
    if (!is_temporary(name)) return name;
    EXPECT_EQ(std::filesystem::path(name).parent_path(), std::filesystem::path(dir)) << name;
    return std::string("<tmp>");
  };
  for (const EnvCall& c : env.record()) {
    switch (c.op) {
      case Op::kWrite:
        steps.push_back("write " + shown(c.name));
        break;
      case Op::kSyncFile:
        steps.push_back("sync_file " + shown(c.name));
        break;
      case Op::kRenameAt:
        steps.push_back("rename " + shown(c.name) + " " + shown(c.to));
        break;
      case Op::kLinkNewAt:
        steps.push_back("place " + shown(c.name) + " " + shown(c.to));
        break;
      case Op::kSyncDir:
        steps.push_back("sync_dir " + c.name);
        break;
      default:
        break;
    }
  }
  return steps;
}

// The directory as opened: with its separator at the end.
std::string opened(const ScratchDir& dir) { return join_path(dir.path(), ""); }

class DurableReplaceTest : public ::testing::Test {
 protected:
  std::string path() const { return dir.file("td_srv_lsu"); }
  int32_t write_config(const std::string& description) {
    Config c("t", "srv", "lsu", {{"{A}", "/a", description, 1, 2}});
    return write_td_config_file_from_var("t", "srv", "lsu", dir.path().c_str(), c.get(), &err);
  }
  std::vector<std::string> temporaries() const {
    std::vector<std::string> out;
    for (const std::string& name : dir.list()) {
      if (is_temporary(name)) out.push_back(name);
    }
    return out;
  }

  ScratchDir dir;
  tderrmsg err{};
};

TEST_F(DurableReplaceTest, WriteFlushRenameFlushOfTheDirectoryInOrder) {
  const std::vector<std::string> replace = {"write <tmp>", "sync_file <tmp>",
                                            "rename <tmp> " + path(), "sync_dir " + opened(dir)};
  {
    FaultEnv env;
    platform::ScopedEnv scoped(&env);
    ASSERT_EQ(write_config("first"), 0) << err.message;   // a new file
    ASSERT_EQ(write_config("second"), 0) << err.message;  // a file replaced
    EXPECT_EQ(durable_steps(env, dir.path()),
              std::vector<std::string>({replace[0], replace[1], replace[2], replace[3], replace[0],
                                        replace[1], replace[2], replace[3]}));
  }
  {
    FaultEnv env;
    platform::ScopedEnv scoped(&env);
    Config c("t", "srv", "lsu");
    ASSERT_EQ(write_td_config_file_from_var(path().c_str(), c.get(), &err), 0) << err.message;
    EXPECT_EQ(durable_steps(env, dir.path()), replace);
  }
  {
    FaultEnv env;
    platform::ScopedEnv scoped(&env);
    auto* node = static_cast<localcachedrive*>(std::calloc(1, sizeof(localcachedrive)));
    std::strcpy(node->ldrive, "/c");
    ASSERT_EQ(write_local_cache_drives_from_var(node, dir.path().c_str(), &err), 0);
    free_localcache_list(node);
    EXPECT_EQ(durable_steps(env, dir.path()),
              std::vector<std::string>({replace[0], replace[1],
                                        "rename <tmp> " + dir.file("td_local_cache_drives"),
                                        replace[3]}));
  }
}

// A new ID file is written whole to a temporary and flushed, then placed
// at its name without replacing anything (which claims the drive), and the
// drive's directory is flushed: it is never seen empty or partial.
TEST_F(DurableReplaceTest, NewIdFileIsWrittenFlushedAndItsDirectoryFlushed) {
  const std::string drive = make_drive_dir(dir, "d");
  FaultEnv env;
  platform::ScopedEnv scoped(&env);
  Config c("t", "srv", "lsu", {unassigned(drive)});
  char message[256] = "";
  ASSERT_EQ(validate_transfer_drives(c.get(), message, sizeof message), 0) << message;
  EXPECT_EQ(durable_steps(env, drive),
            std::vector<std::string>({"write <tmp>", "sync_file <tmp>",
                                      "place <tmp> " + id_file_of(drive), "sync_dir " + drive}));
}

TEST_F(DurableReplaceTest, FailedWriteRemovesItsTemporary) {
  ASSERT_EQ(write_config("old"), 0);
  const std::string before = dir.read("td_srv_lsu");
  for (Op op : {Op::kWrite, Op::kSyncFile, Op::kRenameAt}) {
    SCOPED_TRACE(op_name(op));
    FaultEnv env;
    env.fail(op, 1, EIO);
    {
      platform::ScopedEnv scoped(&env);
      EXPECT_EQ(write_config("new"), 2060017);
    }
    std::vector<std::string> made;
    for (const EnvCall& c : env.record()) {
      if (c.op == Op::kCreateAt && c.result == 0 && is_temporary(c.name)) made.push_back(c.name);
    }
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(removed_files(env), (std::vector<std::string>{made[0], path() + "_tdlock"}));
    EXPECT_EQ(temporaries(), std::vector<std::string>{});
    EXPECT_EQ(dir.read("td_srv_lsu"), before);
  }
}

// A temporary name can be taken (one of another writer's that the store
// could not remove): after the file's own temporary, another random name
// is drawn, up to eight in all.
TEST_F(DurableReplaceTest, TakenTemporaryNameIsDrawnAgain) {
  ASSERT_EQ(write_config("old"), 0);
  const std::string before = dir.read("td_srv_lsu");
  {
    FaultEnv env;
    env.answer_exists(7, is_temporary);
    {
      platform::ScopedEnv scoped(&env);
      ASSERT_EQ(write_config("new"), 0) << err.message;
    }
    std::set<std::string> tried;
    for (const EnvCall& c : env.record()) {
      if (c.op == Op::kCreateAt && is_temporary(c.name)) tried.insert(c.name);
    }
    EXPECT_EQ(tried.size(), 8u);  // each attempt under a name of its own
    EXPECT_NE(dir.read("td_srv_lsu"), before);
  }
  ASSERT_EQ(write_config("old"), 0);
  {
    // The file's own temporary, then eight drawn names.
    FaultEnv env;
    env.answer_exists(9, is_temporary);
    platform::ScopedEnv scoped(&env);
    std::memset(&err, 0, sizeof err);
    EXPECT_EQ(write_config("new"), 2060017);
    EXPECT_EQ(std::string(err.message), "write_config_file_from_var: Write to file [" + path() +
                                            "] failed with error [" + std::to_string(EEXIST) +
                                            " : " + std::strerror(EEXIST) + "].");
  }
  EXPECT_EQ(dir.read("td_srv_lsu"), before);
  EXPECT_EQ(dir.list(), std::vector<std::string>{"td_srv_lsu"});
}

}  // namespace
}  // namespace vader::testing
