// Several Windows processes writing and reading one configuration file: the
// lock files exclude each other across processes, a replaced file is never
// seen in part, and a reader that holds the file open only delays a writer.
//
// The processes are this test program again, started with
// --gtest_filter=WindowsConcurrencyChild.Run and --vader-child=ROLE:FILE.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/text.h"
#include "platform/platform.h"
#include "platform/whole_files.h"
#include "store/files.h"
#include "store/lock.h"
#include "store/lock_holder.h"
#include "store/records.h"
#include "support/fixtures.h"
#include "testing/fault_env.h"
#include "vaderavovoririz/tdconfig.h"

namespace vader {
namespace {

using testing::ScratchDir;

// Two writers make 120 writes and two locked readers 240 reads, while one raw reader makes 400
// with a pause after each.
constexpr int kWritesEach = 60;
constexpr int kLockedReadsEach = 120;
constexpr int kRawReadsEach = 400;
constexpr char kChildFlag[] = "--vader-child=";

// The two versions that the writers alternate: without drives, and with
// three long ones.
void make_config(bool large, transferdrive_config* c) {
  // The caller may pass an uninitialised structure. Zeroing it also gives the small version its
  // empty drive list and a tdlist of 0. Whoever calls this for the large version must pass drives
  // to free_tdlist.
  std::memset(c, 0, sizeof *c);
  copy_text(c->stype, large ? "large" : "small");
  copy_text(c->sserver, "srv");
  copy_text(c->LSU, "lsu");
  if (!large) return;
  // Holds the address of the pointer to fill next, so the drives are appended in order and the
  // first needs no special case.
  transferdrive** link = &c->drives;
  for (int i = 0; i < 3; ++i) {
    transferdrive* d = store::new_transferdrive();
    copy_text(d->id, "{" + std::to_string(i) + "}");
    copy_text(d->path, "C:\\drives\\" + std::string(600, static_cast<char>('a' + i)));
    copy_text(d->description, std::string(900, static_cast<char>('A' + i)));
    d->sequence = 100 + i;
    *link = d;
    link = &d->next;
  }
  c->tdlist = 3;
}

// Tells whether a configuration is exactly one of the two versions that make_config builds. A
// mixture, such as "small" with drives or "large" with a drive missing, fails.
bool whole(const transferdrive_config& c) {
  if (std::strcmp(c.stype, "small") == 0) return c.tdlist == 0 && c.drives == nullptr;
  if (std::strcmp(c.stype, "large") != 0 || c.tdlist != 3) return false;
  int i = 0;
  for (const transferdrive* d = c.drives; d != nullptr; d = d->next, ++i) {
    // The path is the 10 characters of "C:\drives\" and 600 letters, so a text cut short anywhere
    // is noticed by its length.
    if (d->sequence != 100 + i || std::strlen(d->path) != 10 + 600 ||
        std::strlen(d->description) != 900) {
      return false;
    }
  }
  return i == 3;
}

// The text that a reader of each version sees, from a file of the child's own.
std::vector<std::string> version_texts(const std::string& path) {
  std::vector<std::string> texts;
  for (bool large : {false, true}) {
    transferdrive_config c;
    make_config(large, &c);
    const std::string own = path + "_" + std::to_string(GetCurrentProcessId());
    tderrmsg err{};
    write_td_config_file_from_var(own.c_str(), &c, &err);
    free_tdlist(c.drives);
    std::string text;
    platform::read_file(own, &text, platform::default_env());
    platform::remove_file(own, platform::default_env());
    texts.push_back(text);
  }
  return texts;
}

// What a child does; "" when it saw nothing wrong.
std::string run_child(const std::string& role, const std::string& path) {
  if (role == "writer0" || role == "writer1") {
    transferdrive_config versions[2];
    make_config(false, &versions[0]);
    make_config(true, &versions[1]);
    std::string failure;
    for (int i = 0; i < kWritesEach && failure.empty(); ++i) {
      tderrmsg err{};
      int32_t status =
          write_td_config_file_from_var(path.c_str(), &versions[(i + role.back()) % 2], &err);
      if (status != 0) failure = "write " + std::to_string(status) + " " + err.message;
    }
    free_tdlist(versions[1].drives);
    return failure;
  }
  if (role == "locked") {
    for (int i = 0; i < kLockedReadsEach; ++i) {
      transferdrive_config back{};
      tderrmsg err{};
      int32_t status = read_td_config_file_to_var(path.c_str(), &back, &err);
      bool ok = status == 0 && whole(back);
      free_tdlist(back.drives);
      if (!ok) return "locked read " + std::to_string(status) + " " + err.message;
    }
    return "";
  }
  if (role == "raw") {
    const std::vector<std::string> texts = version_texts(path);
    for (int i = 0; i < kRawReadsEach; ++i) {
      std::string text;
      int err = platform::read_file(path, &text, platform::default_env());
      if (err != 0) return "raw read " + std::to_string(err);
      if (text != texts[0] && text != texts[1])
        return "partial file of " + std::to_string(text.size());
      Sleep(1);
    }
    return "";
  }
  if (role == "holder") {
    // Takes the lock of path and keeps it until it is ended.
    store::DirFile place(path);
    store::FileLock lock(place.dir.get(), place.path, place.name, place.dir_error);
    if (!lock.held()) return "the lock was not taken";
    Sleep(INFINITE);
  }
  return "unknown role " + role;
}

// ROLE:FILE from this process's command line, or false.
bool child_arguments(std::string* role, std::string* path) {
  // Works on the raw command line. For "--vader-child=raw:C:\t\td_srv_lsu" in quotes, the value is
  // cut at the closing quote and split at the first colon, which leaves the drive letter's colon
  // in the path.
  const std::string line = GetCommandLineA();
  size_t at = line.find(kChildFlag);
  if (at == std::string::npos) return false;
  std::string value = line.substr(at + std::strlen(kChildFlag));
  if (!value.empty() && value.front() == '"') value.erase(0, 1);
  size_t end = value.find('"');
  if (end != std::string::npos) value.resize(end);
  size_t colon = value.find(':');
  if (colon == std::string::npos) return false;
  *role = value.substr(0, colon);
  *path = value.substr(colon + 1);
  return true;
}

// In an ordinary run there is no child flag and the test is skipped. In a child, a failed
// expectation turns into a non-zero exit code, which is how the parent learns of it.
TEST(WindowsConcurrencyChild, Run) {
  std::string role, path;
  if (!child_arguments(&role, &path)) GTEST_SKIP() << "runs only as a child of the test below";
  EXPECT_EQ(run_child(role, path), "") << role;
}

HANDLE start_child(const std::string& role, const std::string& path) {
  char program[MAX_PATH];
  GetModuleFileNameA(nullptr, program, sizeof program);
  std::string command = std::string("\"") + program +
                        "\" --gtest_filter=WindowsConcurrencyChild.Run --gtest_brief=1 \"" +
                        kChildFlag + role + ":" + path + "\"";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // CreateProcessA takes the command line as a writable buffer, hence data() and not c_str().
  if (!CreateProcessA(program, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &startup, &process)) {
    return nullptr;
  }
  CloseHandle(process.hThread);
  // The caller owns this handle and must close it; null means that the process did not start.
  return process.hProcess;
}

TEST(WindowsConcurrency, ProcessesNeverSeeAPartialFile) {
  ScratchDir dir;
  const std::string path = dir.file("td_srv_lsu");
  // Written before any child starts, so that no reader can find the file missing.
  transferdrive_config first;
  make_config(true, &first);
  tderrmsg err{};
  ASSERT_EQ(write_td_config_file_from_var(path.c_str(), &first, &err), 0);
  free_tdlist(first.drives);

  const std::vector<std::string> roles = {"writer0", "writer1", "locked", "locked", "raw"};
  std::vector<HANDLE> children;
  for (const std::string& role : roles) {
    HANDLE child = start_child(role, path);
    ASSERT_NE(child, nullptr) << "CreateProcess failed: " << GetLastError();
    children.push_back(child);
  }
  for (size_t i = 0; i < children.size(); ++i) {
    WaitForSingleObject(children[i], INFINITE);
    // Starts as a failure, so a call that cannot get the exit code does not pass for success.
    DWORD code = 1;
    GetExitCodeProcess(children[i], &code);
    CloseHandle(children[i]);
    EXPECT_EQ(code, 0u) << roles[i];
  }
  // The last writer's version is in place, and nothing else is left.
  transferdrive_config back{};
  EXPECT_EQ(read_td_config_file_to_var(path.c_str(), &back, &err), 0);
  EXPECT_TRUE(whole(back));
  free_tdlist(back.drives);
  EXPECT_EQ(dir.list(), std::vector<std::string>{"td_srv_lsu"});
}

// A holder ended by TerminateProcess: while it ran, its lock file could not
// be deleted (it holds it open without delete sharing); once it has ended,
// its lock, which names it, is taken over at once.
TEST(WindowsConcurrency, AnEndedHoldersLockIsTakenOverAtOnce) {
  ScratchDir dir;
  const std::string path = dir.file("td_srv_lsu");
  const std::string lock = path + "_tdlock";
  HANDLE holder = start_child("holder", path);
  ASSERT_NE(holder, nullptr) << "CreateProcess failed: " << GetLastError();
  platform::ProcessIdentity named;
  for (int i = 0; i < 10000; ++i) {
    std::string text;
    if (platform::read_file(lock, &text, platform::default_env()) == 0 &&
        store::parse_lock_record(text, &named)) {
      break;
    }
    Sleep(1);
  }
  EXPECT_EQ(named.pid, static_cast<int64_t>(GetProcessId(holder)));
  EXPECT_EQ(platform::default_env().process_state(named), platform::ProcessState::kRunning);
  EXPECT_NE(platform::remove_file(lock, platform::default_env()), 0);
  TerminateProcess(holder, 9);
  WaitForSingleObject(holder, INFINITE);
  CloseHandle(holder);
  EXPECT_EQ(platform::default_env().process_state(named), platform::ProcessState::kGone);

  testing::FaultEnv env;
  env.timing = {20000, 2};
  transferdrive_config c;
  make_config(false, &c);
  tderrmsg err{};
  {
    platform::ScopedEnv scoped(&env);
    ASSERT_EQ(write_td_config_file_from_var(path.c_str(), &c, &err), 0) << err.message;
  }
  EXPECT_EQ(env.sleeps, 0);
  EXPECT_STREQ(err.message, "");
  EXPECT_EQ(dir.list(), std::vector<std::string>{"td_srv_lsu"});
}

}  // namespace
}  // namespace vader
