// Input from other people, planted: a blob's drive paths and names that
// would make root create a file in the system's own directories (directly,
// or through a symbolic link in a parent that a user controls), ID files
// that another configuration's name begins, a blob made to cost quadratic
// time, and a configuration file whose names collide with the asked ones.
// Each row shows that nothing outside the operation's own files is created,
// changed or deleted, and that the call does not hang.
//
// The system-directory rows run in a child process with a mount namespace
// of its own, in which a scratch directory is bound over /etc: the real
// /etc is never written, whatever the store does.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "store/drive_helpers.h"
#include "vaderavovoririz/status.h"

namespace vader::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Only a guard against a hang: the quadratic scan took over twenty seconds.
constexpr auto kBound = std::chrono::seconds(10);
constexpr int kNoNamespace = 77;

// Every file below dir, as paths relative to it (directories end in "/").
std::vector<std::string> tree_of(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    std::string name = fs::relative(e.path(), dir).string();
    if (e.is_directory() && !e.is_symlink()) name += "/";
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The blob of one configuration with one new drive at path.
std::string new_drive_blob(const std::string& sserver, const std::string& lsu,
                           const std::string& path) {
  Config c("t", sserver, lsu, {unassigned(path)});
  std::vector<char> blob(1 << 14, '\0');
  uint64_t room = blob.size();
  EXPECT_EQ(write_td_var_to_buf(blob.data(), room, c.get()), 0);
  return blob.data();
}

// Runs work in a child process whose /etc is bound to etc; its exit code,
// or kNoNamespace when the namespace cannot be made here.
int with_etc_bound_to(const std::string& etc, const std::function<int()>& work) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(etc.c_str(), "/etc", nullptr, MS_BIND, nullptr) != 0) {
      ::_exit(kNoNamespace);
    }
    ::_exit(work());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A blob names drives in /etc (where a file of shell commands or of a
// package tool's settings would run as root), directly and through a
// symbolic link in a parent that a user controls: nothing is made there.
TEST(PlantedInputs, BlobCannotMakeRootCreateAFileInTheSystemsDirectories) {
  ScratchDir etc;
  ScratchDir users;
  ScratchDir conf;
  fs::create_directories(etc.file("bash_completion.d"));
  fs::create_directories(etc.file("apt/apt.conf.d"));
  fs::create_directory_symlink("/etc", users.file("link"));
  const std::vector<std::string> before = tree_of(etc.path());
  struct Row {
    std::string path;
    std::string sserver;
  };
  const std::vector<Row> rows = {
      {"/etc/bash_completion.d", "srv"},
      {"/etc/apt/apt.conf.d", "srv"},
      {"/etc", "srv"},
      {users.file("link") + "/bash_completion.d", "srv"},
      {users.file("link") + "/apt/apt.conf.d/", "srv"},
      {"/etc/../etc/bash_completion.d", "srv"},
  };
  const int code = with_etc_bound_to(etc.path(), [&]() -> int {
    // Inside: /etc is the scratch directory.
    if (!fs::exists("/etc/bash_completion.d")) return 2;
    int row = 10;
    for (const Row& r : rows) {
      ++row;
      const std::string blob = new_drive_blob(r.sserver, "lsu", r.path);
      tderrmsg err{};
      const auto start = Clock::now();
      const int32_t status =
          write_td_config_from_buf(blob.c_str(), conf.path().c_str(), nullptr, nullptr, &err);
      if (Clock::now() - start > kBound) return row + 100;
      if (status != 2060001) return row;
      if (std::string(err.message).find("lies in the system's directory [/etc]") ==
          std::string::npos) {
        return row + 50;
      }
    }
    return 0;
  });
  if (code == kNoNamespace) GTEST_SKIP() << "no mount namespace here (needs root)";
  EXPECT_EQ(code, 0) << "the row that failed (see the code)";
  EXPECT_EQ(tree_of(etc.path()), before);
  EXPECT_TRUE(conf.list().empty());
}

// Names that a shell or a package tool would read as more than text are
// refused before any ID file is made.
TEST(PlantedInputs, NamesWithShellTextMakeNoIdFile) {
  ScratchDir drives;
  ScratchDir conf;
  const std::string drive = make_drive_dir(drives, "d");
  for (const char* name : {"$(touch /tmp/x)", "a;reboot", "a>b", "`id`", "a b"}) {
    SCOPED_TRACE(name);
    for (bool as_server : {true, false}) {
      const std::string blob =
          new_drive_blob(as_server ? name : "srv", as_server ? "lsu" : name, drive);
      tderrmsg err{};
      const auto start = Clock::now();
      EXPECT_EQ(write_td_config_from_buf(blob.c_str(), conf.path().c_str(), nullptr, nullptr, &err),
                2060031);
      EXPECT_LT(Clock::now() - start, kBound);
      EXPECT_EQ(tree_of(drives.path()), std::vector<std::string>{"d/"});
      EXPECT_TRUE(conf.list().empty());
    }
  }
}

// An ID file of srv2 / lsu1 (or of a longer ID) is not srv / lsu's: a
// removal does not delete it, and a configuration does not take the drive
// over by naming its ID.
TEST(PlantedInputs, ForeignIdFilesAreNeitherDeletedNorTakenOver) {
  ScratchDir drives;
  ScratchDir conf;
  const std::string drive = make_drive_dir(drives, "d");
  const std::string theirs = "{K}\nsrv2\nlsu1\n";
  write_whole(id_file_of(drive), theirs);
  struct Row {
    const char* what;
    std::function<int32_t()> run;
  };
  const Row rows[] = {
      {"drive removal",
       [&] {
         const std::string blob = entry("TDC:TDremove", "t|srv|lsu|{K}|" + drive);
         tderrmsg err{};
         return remove_transfer_drive_config(blob.c_str(), conf.path().c_str(), &err);
       }},
      {"drive removal by a prefix of the ID",
       [&] {
         const std::string blob = entry("TDC:TDremove", "t|srv2|lsu1|{|" + drive);
         tderrmsg err{};
         return remove_transfer_drive_config(blob.c_str(), conf.path().c_str(), &err);
       }},
      {"configuration claiming the drive by its ID",
       [&] {
         Config c("t", "srv", "lsu", {assigned("{K}", drive)});
         std::vector<char> blob(1 << 14, '\0');
         uint64_t room = blob.size();
         write_td_var_to_buf(blob.data(), room, c.get());
         tderrmsg err{};
         return write_td_config_from_buf(blob.data(), conf.path().c_str(), nullptr, nullptr, &err);
       }},
      {"configuration claiming the drive by a prefix of its ID",
       [&] {
         Config c("t", "srv2", "lsu1", {assigned("{", drive)});
         char message[256];
         return validate_transfer_drives(c.get(), message, sizeof message);
       }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const auto start = Clock::now();
    EXPECT_EQ(r.run(), 2060001);
    EXPECT_LT(Clock::now() - start, kBound);
    EXPECT_EQ(read_whole(id_file_of(drive)), theirs);
    EXPECT_TRUE(conf.list().empty());
  }
}

// A MiB of broken entries cost the scan quadratic time (21.7 s of CPU).
TEST(PlantedInputs, MebibyteBlobOfBrokenEntriesReturnsAtOnce) {
  ScratchDir conf;
  for (const std::string unit :
       {"name=TDC:x ", "name=TDC:TDremove,description=x;", "name=TDC:a,value=1"}) {
    SCOPED_TRACE(unit);
    std::string blob;
    while (blob.size() < (1u << 20)) blob += unit;
    tderrmsg err{};
    const auto start = Clock::now();
    write_td_config_from_buf(blob.c_str(), conf.path().c_str(), nullptr, nullptr, &err);
    remove_transfer_drive_config(blob.c_str(), conf.path().c_str(), &err);
    transferdrive_config record{};
    std::strcpy(record.sserver, "srv");
    fill_td_var_from_buf(blob.c_str(), &record);
    EXPECT_LT(Clock::now() - start, kBound);
    EXPECT_TRUE(conf.list().empty());
  }
}

// Asked for a / b_c, the reader returned a_b / c's file.
TEST(PlantedInputs, CollidingConfigurationIsNotRevealed) {
  ScratchDir conf;
  const std::string secret =
      "TDC:stype=t\nTDC:sserver=a_b\nTDC:LSU=c\nTDC:mode=1\nTDC:tdlist=1\n"
      "TDC:id={S}\nTDC:path=/secret/drive\nTDC:tdstate=0\nTDC:sequence=0\n"
      "TDC:description=secret\n";
  conf.write("td_a_b_c", secret);
  Config back;
  tderrmsg err{};
  const auto start = Clock::now();
  EXPECT_EQ(read_td_config_file_to_var("t", "a", "b_c", conf.path().c_str(), back.get(), &err),
            2060001);
  EXPECT_LT(Clock::now() - start, kBound);
  EXPECT_EQ(back->drives, nullptr);
  EXPECT_STREQ(back->sserver, "");
  EXPECT_EQ(conf.read("td_a_b_c"), secret);
  EXPECT_EQ(conf.list(), std::vector<std::string>{"td_a_b_c"});
}

// Where a directory lies is told by its handle: through a link, after a
// rename, and not at all once it is gone.
TEST(PlantedInputs, RealPathIsTheHandlesNotThePathsText) {
  ScratchDir root;
  const std::string a = root.file("a");
  fs::create_directory(a);
  fs::create_directory_symlink(a, root.file("link"));
  platform::ScopedDir dir;
  ASSERT_EQ(dir.open(root.file("link")), 0);
  std::string real;
  ASSERT_EQ(platform::env().real_path_of(dir.get(), &real), 0);
  EXPECT_EQ(real, fs::canonical(a).string());
  fs::rename(a, root.file("b"));
  ASSERT_EQ(platform::env().real_path_of(dir.get(), &real), 0);
  EXPECT_EQ(real, fs::canonical(root.file("b")).string());
  fs::remove(root.file("b"));
  EXPECT_EQ(platform::env().real_path_of(dir.get(), &real), EAGAIN);
}

}  // namespace
}  // namespace vader::testing
