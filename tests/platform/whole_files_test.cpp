// Whole files by path (whole_files.h), over the platform's own backend (the
// POSIX one natively, the Windows one under Wine): what each call promises,
// and that it is made of handle calls that a wrapper sees and can break.
#include "platform/whole_files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/fixtures.h"
#include "testing/fault_env.h"

namespace vader::testing {
namespace {

platform::Env& backend() { return platform::default_env(); }

TEST(WholeFiles, CreateReadAndRemoveByPath) {
  ScratchDir scratch;
  const std::string path = scratch.file("whole");
  EXPECT_FALSE(platform::exists(path, backend()));
  ASSERT_EQ(platform::write_new_file(path, "first", false, backend()), 0);
  EXPECT_TRUE(platform::exists(path, backend()));
  EXPECT_EQ(platform::write_new_file(path, "second", false, backend()), EEXIST);
  std::string text;
  ASSERT_EQ(platform::read_file(path, &text, backend()), 0);
  EXPECT_EQ(text, "first");
  ASSERT_EQ(platform::remove_file(path, backend()), 0);
  EXPECT_FALSE(platform::exists(path, backend()));
  EXPECT_EQ(platform::remove_file(path, backend()), ENOENT);
  EXPECT_EQ(platform::read_file(path, &text, backend()), ENOENT);
  // The failed creation in a missing directory leaves nothing either.
  const std::string nowhere = scratch.file("no") + backend().separator() + "f";
  EXPECT_EQ(platform::write_new_file(nowhere, "x", true, backend()), ENOENT);
  EXPECT_EQ(scratch.list(), std::vector<std::string>{});
}

TEST(WholeFiles, ExistsForFilesDirectoriesAndPathsWithoutAName) {
  ScratchDir scratch;
  scratch.write("file", "x");
  std::filesystem::create_directory(scratch.file("sub"));
  const std::string sep(1, backend().separator());
  struct Case {
    std::string path;
    bool exists;
  };
  const Case cases[] = {
      {scratch.file("file"), true},
      {scratch.file("sub"), true},
      {scratch.file("sub") + sep, true},
      {scratch.path() + sep, true},
      {scratch.file("missing"), false},
      {scratch.file("missing") + sep, false},
      {scratch.file("file") + sep, false},
      {scratch.file("file") + sep + "x", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::exists(c.path, backend()), c.exists) << "[" << c.path << "]";
  }
}

// Each call opens the directory part, works through the handle and closes
// both again; a wrapper sees every one of those calls.
TEST(WholeFiles, EachIsMadeOfHandleCallsThatAWrapperSees) {
  ScratchDir scratch;
  const std::string path = scratch.file("f");
  struct Case {
    const char* what;
    std::function<int(platform::Env&)> call;
    std::vector<Op> calls;
  };
  const Case cases[] = {
      {"write_new_file",
       [&](platform::Env& e) { return platform::write_new_file(path, "text", true, e); },
       {Op::kOpenDir, Op::kCreateAt, Op::kWrite, Op::kSyncFile, Op::kCloseFile, Op::kCloseDir}},
      {"exists",
       [&](platform::Env& e) { return platform::exists(path, e) ? 0 : ENOENT; },
       {Op::kOpenDir, Op::kStatAt, Op::kCloseDir}},
      {"read_file",
       [&](platform::Env& e) {
         std::string text;
         const int err = platform::read_file(path, &text, e);
         return err == 0 && text != "text" ? EIO : err;
       },
       {Op::kOpenDir, Op::kOpenReadAt, Op::kCloseDir, Op::kRead, Op::kRead, Op::kCloseFile}},
      {"remove_file",
       [&](platform::Env& e) { return platform::remove_file(path, e); },
       {Op::kOpenDir, Op::kRemoveAt, Op::kCloseDir}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FaultEnv env;
    ASSERT_EQ(c.call(env), 0);
    std::vector<Op> seen;
    for (const EnvCall& call : env.record()) seen.push_back(call.op);
    EXPECT_EQ(seen, c.calls);
  }
}

// Countdown: each call of a creation fails in turn; its error is the
// answer, and nothing stays behind.
TEST(WholeFiles, FailedCreationLeavesNothingBehind) {
  ScratchDir scratch;
  const std::string path = scratch.file("f");
  int failures = 0;
  for (int n = 1;; ++n) {
    SCOPED_TRACE(n);
    FaultEnv env;
    env.fail(Op::kAny, n, EIO);
    const int err = platform::write_new_file(path, "text", true, env);
    if (err == 0) break;
    ++failures;
    EXPECT_EQ(err, EIO);
    EXPECT_EQ(scratch.list(), std::vector<std::string>{});
    ASSERT_LT(n, 20);
  }
  EXPECT_EQ(failures, 4);  // open_dir, create_at, write, sync_file
  EXPECT_EQ(scratch.read_text("f"), "text");
}

#ifndef _WIN32
// A symbolic link at the file's name: exists() follows it, the others take
// the link itself.
TEST(WholeFiles, SymbolicLinkAtTheName) {
  ScratchDir scratch;
  scratch.write("target", "text");
  std::filesystem::create_directory(scratch.file("sub"));
  std::filesystem::create_symlink(scratch.file("target"), scratch.file("to_file"));
  std::filesystem::create_symlink(scratch.file("sub"), scratch.file("to_dir"));
  std::filesystem::create_symlink(scratch.file("missing"), scratch.file("dangling"));
  EXPECT_TRUE(platform::exists(scratch.file("to_file"), backend()));
  EXPECT_TRUE(platform::exists(scratch.file("to_dir"), backend()));
  EXPECT_TRUE(platform::exists(scratch.file("to_dir") + "/", backend()));
  EXPECT_FALSE(platform::exists(scratch.file("dangling"), backend()));
  std::string text;
  EXPECT_EQ(platform::read_file(scratch.file("to_file"), &text, backend()), ELOOP);
  EXPECT_EQ(platform::write_new_file(scratch.file("dangling"), "x", false, backend()), EEXIST);
  EXPECT_FALSE(std::filesystem::exists(scratch.file("missing")));
  ASSERT_EQ(platform::remove_file(scratch.file("to_file"), backend()), 0);
  EXPECT_EQ(scratch.read("target"), "text");
  EXPECT_FALSE(scratch.exists("to_file"));
}
#endif

}  // namespace
}  // namespace vader::testing
