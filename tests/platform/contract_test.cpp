// The promises of platform.h, held against the platform's own backend (the
// POSIX one natively, the Windows one under Wine). Each test names the
// promise it holds; what only one platform can show (symbolic links and
// FIFOs that a test can make, fork and exec) is held where it can be.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/whole_files.h"
#include "support/fixtures.h"

#ifdef _WIN32
#include <windows.h>

#include <io.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace vader::testing {
namespace {

using platform::DirEntry;
using platform::DirHandle;
using platform::FileHandle;
using platform::FileInfo;
using platform::FileType;

platform::Env& backend() { return platform::default_env(); }

// A scratch directory opened as a handle of the backend.
class ContractTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(dir_.open(scratch_.path()), 0); }

  // name created through the backend with content.
  void create(const std::string& name, const std::string& content) {
    platform::ScopedFile file;
    ASSERT_EQ(file.create_at(dir_.get(), name), 0) << name;
    ASSERT_EQ(backend().write(file.get(), content), 0);
  }
  // The whole of name as the backend reads it, in reads of chunk bytes.
  std::string read_back(const std::string& name, size_t chunk = 4096) {
    platform::ScopedFile file;
    EXPECT_EQ(file.open_read_at(dir_.get(), name), 0) << name;
    std::string text;
    std::string buf(chunk, '\0');
    for (size_t got = 1; got != 0;) {
      if (backend().read(file.get(), &buf[0], chunk, &got) != 0) break;
      text.append(buf, 0, got);
    }
    return text;
  }
  std::map<std::string, DirEntry> listing() {
    std::vector<DirEntry> entries;
    EXPECT_EQ(backend().list_dir(dir_.get(), &entries), 0);
    std::map<std::string, DirEntry> by_name;
    for (DirEntry& e : entries) by_name[e.name] = e;
    return by_name;
  }

  ScratchDir scratch_;
  platform::ScopedDir dir_;
};

TEST(PlatformPaths, DirectoryPartAndPlainNames) {
  const std::string sep(1, backend().separator());
  EXPECT_TRUE(sep == "/" || sep == "\\");
  struct Split {
    std::string path;
    std::string directory;
  };
  const std::vector<Split> splits = {
      {"a" + sep + "b" + sep + "td_x", "a" + sep + "b" + sep},
      {sep + "td_x", sep},
      {"a" + sep, "a" + sep},
      {"td_x", ""},
      {"", ""},
  };
  for (const Split& s : splits) {
    SCOPED_TRACE(s.path);
    EXPECT_EQ(backend().path_directory(s.path), s.directory);
  }
  EXPECT_TRUE(backend().plain_name("td_srv_lsu"));
  EXPECT_TRUE(backend().plain_name("td_srv_lsu_tdlock"));
  EXPECT_FALSE(backend().plain_name("a" + sep + "b"));
  EXPECT_FALSE(backend().plain_name(sep));
}

TEST_F(ContractTest, OpenDirRefusesWhatIsNoDirectoryAndTakesEmptyAsTheCurrentOne) {
  create("file", "x");
  DirHandle h = platform::kNoHandle;
  EXPECT_EQ(backend().open_dir(scratch_.file("file"), &h), ENOTDIR);
  // As the directory part of a path: a file's name followed by a separator.
  EXPECT_EQ(backend().open_dir(scratch_.file("file") + backend().separator(), &h), ENOTDIR);
  EXPECT_EQ(backend().open_dir(scratch_.file("missing"), &h), ENOENT);

  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(scratch_.path());
  platform::ScopedDir here;
  const int err = here.open("");
  std::filesystem::current_path(previous);
  ASSERT_EQ(err, 0);
  FileInfo info;
  EXPECT_EQ(backend().stat_at(here.get(), "file", &info), 0);
  EXPECT_EQ(info.type, FileType::kRegular);
}

TEST_F(ContractTest, CreationIsExclusive) {
  create("taken", "first");
  std::filesystem::create_directory(scratch_.file("a directory"));
  for (const char* name : {"taken", "a directory"}) {
    SCOPED_TRACE(name);
    FileHandle f = platform::kNoHandle;
    EXPECT_EQ(backend().create_at(dir_.get(), name, &f), EEXIST);
  }
  EXPECT_EQ(read_back("taken"), "first");
}

// A read of a regular file gives all that is asked while the file has it,
// so a read that gives less than asked has reached the end; at the end it
// gives 0.
TEST_F(ContractTest, ReadsGiveAllAskedUntilTheEnd) {
  const std::string text = "0123456789abcdefghij";
  create("f", text);
  for (size_t len : {1u, 7u, 19u, 20u, 21u, 4096u}) {
    SCOPED_TRACE(len);
    platform::ScopedFile file;
    ASSERT_EQ(file.open_read_at(dir_.get(), "f"), 0);
    std::string buf(len, '\0');
    size_t got = 0;
    ASSERT_EQ(backend().read(file.get(), &buf[0], len, &got), 0);
    EXPECT_EQ(got, std::min(len, text.size()));
    EXPECT_EQ(buf.substr(0, got), text.substr(0, got));
    if (got < len) {
      ASSERT_EQ(backend().read(file.get(), &buf[0], len, &got), 0);
      EXPECT_EQ(got, 0u);
    }
  }
  EXPECT_EQ(read_back("f", 3), text);
}

// Files are text files: what is written is what is read back, line feeds
// included, whatever the bytes on disk.
TEST_F(ContractTest, TextWrittenIsTextRead) {
  const std::string text = "TDC:stype=st\nTDC:sserver=srv\n\nend";
  create("t", text);
  EXPECT_EQ(read_back("t"), text);
  ASSERT_EQ(platform::write_new_file(scratch_.file("w"), text, true, backend()), 0);
  std::string whole;
  ASSERT_EQ(platform::read_file(scratch_.file("w"), &whole, backend()), 0);
  EXPECT_EQ(whole, text);
  EXPECT_EQ(read_back("w"), text);
}

TEST_F(ContractTest, SizeIsTheNumberOfBytes) {
  for (const std::string& text :
       {std::string(), std::string("1"), std::string("12"), std::string(4097, 'x')}) {
    SCOPED_TRACE(text.size());
    const std::string name = "size" + std::to_string(text.size());
    create(name, text);
    FileInfo by_name;
    FileInfo by_handle;
    ASSERT_EQ(backend().stat_at(dir_.get(), name, &by_name), 0);
    platform::ScopedFile file;
    ASSERT_EQ(file.open_read_at(dir_.get(), name), 0);
    ASSERT_EQ(backend().stat_file(file.get(), &by_handle), 0);
    EXPECT_EQ(by_name.size, text.size());
    EXPECT_EQ(by_handle.size, text.size());
  }
}

TEST_F(ContractTest, StatOfANameAndOfItsOpenFileIdentifyOneFile) {
  create("one", "12345");
  create("two", "");
  std::filesystem::create_directory(scratch_.file("sub"));
  FileInfo by_name;
  FileInfo by_handle;
  FileInfo other;
  FileInfo sub;
  ASSERT_EQ(backend().stat_at(dir_.get(), "one", &by_name), 0);
  ASSERT_EQ(backend().stat_at(dir_.get(), "two", &other), 0);
  ASSERT_EQ(backend().stat_at(dir_.get(), "sub", &sub), 0);
  platform::ScopedFile file;
  ASSERT_EQ(file.open_read_at(dir_.get(), "one"), 0);
  ASSERT_EQ(backend().stat_file(file.get(), &by_handle), 0);

  EXPECT_EQ(by_name.type, FileType::kRegular);
  EXPECT_EQ(sub.type, FileType::kDirectory);
  EXPECT_EQ(by_name.size, 5u);
  EXPECT_EQ(other.size, 0u);
  EXPECT_EQ(by_name.links, 1u);
  EXPECT_EQ(by_handle.device, by_name.device);
  EXPECT_EQ(by_handle.inode, by_name.inode);
  EXPECT_EQ(by_handle.size, by_name.size);
  EXPECT_EQ(by_handle.mtime_ns, by_name.mtime_ns);
  EXPECT_EQ(by_handle.ctime_ns, by_name.ctime_ns);
  EXPECT_EQ(other.device, by_name.device);
  EXPECT_NE(other.inode, by_name.inode);
  FileInfo missing;
  EXPECT_EQ(backend().stat_at(dir_.get(), "missing", &missing), ENOENT);
}

// The wall clock is the one that sets a new file's times (allowing for the
// coarse clock a file system takes its times from).
TEST_F(ContractTest, NowIsTheClockOfFileTimes) {
  constexpr int64_t kTick = 1000000000;  // far more than any file system's tick
  const int64_t before = backend().now_ns();
  create("new", "x");
  const int64_t after = backend().now_ns();
  FileInfo info;
  ASSERT_EQ(backend().stat_at(dir_.get(), "new", &info), 0);
  EXPECT_GE(info.mtime_ns, before - kTick);
  EXPECT_LE(info.mtime_ns, after + kTick);
  EXPECT_GE(info.ctime_ns, before - kTick);
  EXPECT_LE(info.ctime_ns, after + kTick);
}

TEST_F(ContractTest, RenameReplacesAndRemoveDeletes) {
  create("from", "new text");
  create("to", "old text");
  ASSERT_EQ(backend().rename_at(dir_.get(), "from", "to"), 0);
  EXPECT_EQ(read_back("to"), "new text");
  EXPECT_FALSE(scratch_.exists("from"));
  EXPECT_EQ(backend().rename_at(dir_.get(), "from", "to"), ENOENT);
  ASSERT_EQ(backend().remove_at(dir_.get(), "to"), 0);
  EXPECT_FALSE(scratch_.exists("to"));
  EXPECT_EQ(backend().remove_at(dir_.get(), "to"), ENOENT);
  EXPECT_EQ(backend().sync_dir(dir_.get()), 0);
}

TEST_F(ContractTest, ListingHoldsEveryEntryWithItsTypeAndAttributes) {
  create("file", "x");
  std::filesystem::create_directory(scratch_.file("sub"));
  const std::map<std::string, DirEntry> entries = listing();
  ASSERT_EQ(entries.size(), 4u);
  for (const char* dot : {".", ".."}) {
    ASSERT_EQ(entries.count(dot), 1u) << dot;
    EXPECT_EQ(entries.at(dot).type, FileType::kDirectory);
  }
  EXPECT_EQ(entries.at("file").type, FileType::kRegular);
  EXPECT_EQ(entries.at("file").attributes &
                (platform::kDirectory | platform::kDevice | platform::kReparsePoint),
            0u);
  EXPECT_EQ(entries.at("sub").type, FileType::kDirectory);
  EXPECT_NE(entries.at("sub").attributes & platform::kDirectory, 0u);
}

TEST_F(ContractTest, FileSystemOfTheScratchDirectoryIsKnown) {
  platform::FileSystemKind kind = platform::FileSystemKind::kUnknown;
  ASSERT_EQ(backend().file_system_of(dir_.get(), &kind), 0);
  EXPECT_NE(kind, platform::FileSystemKind::kUnknown);
}

// What is asked of both a directory and a file is asked of each through its
// own kind of handle: the directory's status tells the directory (the entry
// that its parent lists for it), a file's tells the file, and both answer
// where they lie.
TEST_F(ContractTest, DirectoryAndFileHandlesAreAskedEachByItsOwnCall) {
  create("f", "x");
  platform::ScopedFile file;
  ASSERT_EQ(file.open_read_at(dir_.get(), "f"), 0);
  FileInfo by_handle;
  ASSERT_EQ(backend().stat_dir(dir_.get(), &by_handle), 0);
  const std::filesystem::path scratch(scratch_.path());
  platform::ScopedDir parent;
  ASSERT_EQ(parent.open(scratch.parent_path().string()), 0);
  FileInfo listed;
  ASSERT_EQ(backend().stat_at(parent.get(), scratch.filename().string(), &listed), 0);
  FileInfo of_file;
  ASSERT_EQ(backend().stat_file(file.get(), &of_file), 0);
  EXPECT_EQ(by_handle.type, FileType::kDirectory);
  EXPECT_EQ(listed.type, FileType::kDirectory);
  EXPECT_EQ(by_handle.device, listed.device);
  EXPECT_EQ(by_handle.inode, listed.inode);
  EXPECT_EQ(of_file.type, FileType::kRegular);
  EXPECT_EQ(of_file.device, by_handle.device);
  EXPECT_NE(of_file.inode, by_handle.inode);

  platform::FileSystemKind of_dir = platform::FileSystemKind::kUnknown;
  platform::FileSystemKind of_open_file = platform::FileSystemKind::kUnknown;
  ASSERT_EQ(backend().file_system_of(dir_.get(), &of_dir), 0);
  ASSERT_EQ(backend().file_system_of_file(file.get(), &of_open_file), 0);
  EXPECT_EQ(of_dir, platform::FileSystemKind::kLocal);
  EXPECT_EQ(of_open_file, platform::FileSystemKind::kLocal);

  // Where the backend tells a read-only mount, it tells it for both alike.
  bool dir_read_only = true;
  bool file_read_only = true;
  const int dir_answer = backend().mounted_read_only(dir_.get(), &dir_read_only);
  EXPECT_EQ(backend().file_mounted_read_only(file.get(), &file_read_only), dir_answer);
  if (dir_answer == 0) {
    EXPECT_FALSE(dir_read_only);
    EXPECT_FALSE(file_read_only);
  }
}

TEST_F(ContractTest, SyncOfAWrittenFile) {
  platform::ScopedFile file;
  ASSERT_EQ(file.create_at(dir_.get(), "s"), 0);
  ASSERT_EQ(backend().write(file.get(), "durable"), 0);
  EXPECT_EQ(backend().sync_file(file.get()), 0);
  EXPECT_EQ(backend().sync_dir(dir_.get()), 0);
}

TEST(PlatformSystem, NoLockTimingRandomBytesAndRuntimeErrorTexts) {
  EXPECT_FALSE(backend().lock_timing().given());
  unsigned char a[32] = {};
  unsigned char b[32] = {};
  ASSERT_EQ(backend().random_bytes(a, sizeof a), 0);
  ASSERT_EQ(backend().random_bytes(b, sizeof b), 0);
  EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
  for (int err : {ENOENT, EEXIST, EACCES, ENOTDIR}) {
    SCOPED_TRACE(err);
    EXPECT_EQ(backend().error_text(err), std::string(std::strerror(err)));
  }
}

// --- Close on exec ----------------------------------------------------------
// Every handle that the backend opens is one that a program started from
// this one does not get.

#ifdef _WIN32
bool inheritable(HANDLE h) {
  DWORD flags = 0;
  return GetHandleInformation(h, &flags) != 0 && (flags & HANDLE_FLAG_INHERIT) != 0;
}

TEST_F(ContractTest, HandlesAreNotInherited) {
  create("existing", "x");
  platform::ScopedFile read_file;
  platform::ScopedFile created;
  ASSERT_EQ(read_file.open_read_at(dir_.get(), "existing"), 0);
  ASSERT_EQ(created.create_at(dir_.get(), "new"), 0);
  EXPECT_FALSE(inheritable(reinterpret_cast<HANDLE>(dir_.get())));
  EXPECT_FALSE(
      inheritable(reinterpret_cast<HANDLE>(_get_osfhandle(static_cast<int>(read_file.get())))));
  EXPECT_FALSE(
      inheritable(reinterpret_cast<HANDLE>(_get_osfhandle(static_cast<int>(created.get())))));
}

// --- Through CreateProcess: the program started is this test program again,
// running only InheritedHandles.Child, which looks at the handle values it
// is given and ends with a bit set for each that is open in it and is the
// file the parent opened (by volume and file index).
constexpr char kChildList[] = "VADER_CONTRACT_HANDLES";

std::string identity_of(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) return std::string();
  return std::to_string(info.dwVolumeSerialNumber) + ":" + std::to_string(info.nFileIndexHigh) +
         ":" + std::to_string(info.nFileIndexLow);
}

TEST(InheritedHandles, Child) {
  const char* list = std::getenv(kChildList);
  if (list == nullptr) GTEST_SKIP() << "started by HandlesAreNotInheritedByAStartedProgram";
  // "value=identity;" for each handle.
  int found = 0;
  int bit = 1;
  std::string text = list;
  for (size_t at = 0; at < text.size(); bit <<= 1) {
    const size_t end = text.find(';', at);
    const std::string item = text.substr(at, end - at);
    at = end + 1;
    const size_t eq = item.find('=');
    HANDLE h = reinterpret_cast<HANDLE>(static_cast<intptr_t>(std::stoll(item.substr(0, eq))));
    if (identity_of(h) == item.substr(eq + 1)) found |= bit;
  }
  std::exit(found);
}

TEST_F(ContractTest, HandlesAreNotInheritedByAStartedProgram) {
  create("existing", "x");
  platform::ScopedFile read_file;
  platform::ScopedFile created;
  ASSERT_EQ(read_file.open_read_at(dir_.get(), "existing"), 0);
  ASSERT_EQ(created.create_at(dir_.get(), "new"), 0);
  HANDLE inheritable = nullptr;  // the check sees a handle that is inherited
  HANDLE reader = reinterpret_cast<HANDLE>(_get_osfhandle(static_cast<int>(read_file.get())));
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), reader, GetCurrentProcess(), &inheritable, 0,
                              TRUE, DUPLICATE_SAME_ACCESS));
  const HANDLE handles[] = {
      reinterpret_cast<HANDLE>(dir_.get()), reader,
      reinterpret_cast<HANDLE>(_get_osfhandle(static_cast<int>(created.get()))), inheritable};
  std::string list;
  for (HANDLE h : handles) {
    list += std::to_string(reinterpret_cast<intptr_t>(h)) + "=" + identity_of(h) + ";";
  }
  ASSERT_TRUE(SetEnvironmentVariableA(kChildList, list.c_str()));
  wchar_t program[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(nullptr, program, MAX_PATH), 0u);
  std::wstring command =
      std::wstring(L"\"") + program + L"\" --gtest_filter=InheritedHandles.Child";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessW(program, &command[0], nullptr, nullptr, TRUE, 0, nullptr,
                                      nullptr, &startup, &process);
  SetEnvironmentVariableA(kChildList, nullptr);
  CloseHandle(inheritable);
  ASSERT_TRUE(started);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  EXPECT_EQ(code, 8u);  // the inheritable duplicate only
}

#else
// The descriptors of fds that a program exec'd from a forked child finds
// open: the child runs a shell that looks at each in its own /proc/self/fd.
std::vector<int> open_after_exec(const std::vector<int>& fds) {
  std::string script = "for fd in";
  for (int fd : fds) script += " " + std::to_string(fd);
  script += "; do if [ -e /proc/self/fd/$fd ]; then echo $fd; fi; done";
  int out[2];
  if (pipe(out) != 0) return {-1};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string text;
  char buf[256];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
    text.append(buf, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {-1};
  std::vector<int> open;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    open.push_back(std::stoi(text.substr(at, end - at)));
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return open;
}

TEST_F(ContractTest, HandlesAreClosedOnExec) {
  create("existing", "x");
  platform::ScopedFile read_file;
  platform::ScopedFile created;
  ASSERT_EQ(read_file.open_read_at(dir_.get(), "existing"), 0);
  ASSERT_EQ(created.create_at(dir_.get(), "new"), 0);
  listing();  // its own descriptor of the directory is gone with it
  const int dir = static_cast<int>(dir_.get());
  const int reader = static_cast<int>(read_file.get());
  const int writer = static_cast<int>(created.get());
  // The check itself sees a descriptor that is inherited.
  const int inherited = dup(reader);
  ASSERT_GE(inherited, 0);
  EXPECT_EQ(open_after_exec({dir, reader, writer, inherited}), std::vector<int>{inherited});
  close(inherited);
}

// --- What only POSIX lets a test make: symbolic links and FIFOs -------------

TEST_F(ContractTest, SymbolicLinksAreNamesNotWhatTheyPointTo) {
  create("target", "kept");
  std::filesystem::create_symlink(scratch_.file("target"), scratch_.file("link"));
  std::filesystem::create_symlink(scratch_.file("nowhere"), scratch_.file("dangling"));
  std::filesystem::create_directory(scratch_.file("sub"));
  std::filesystem::create_symlink(scratch_.file("sub"), scratch_.file("dirlink"));

  FileInfo info;
  ASSERT_EQ(backend().stat_at(dir_.get(), "link", &info), 0);
  EXPECT_EQ(info.type, FileType::kSymlink);
  FileHandle f = platform::kNoHandle;
  EXPECT_EQ(backend().open_read_at(dir_.get(), "link", &f), ELOOP);
  EXPECT_EQ(backend().create_at(dir_.get(), "dangling", &f), EEXIST);
  EXPECT_FALSE(std::filesystem::exists(scratch_.file("nowhere")));

  const std::map<std::string, DirEntry> entries = listing();
  EXPECT_EQ(entries.at("link").type, FileType::kSymlink);
  EXPECT_NE(entries.at("link").attributes & platform::kReparsePoint, 0u);
  EXPECT_EQ(entries.at("dirlink").type, FileType::kSymlink);

  // A directory path through a link is followed.
  platform::ScopedDir through;
  ASSERT_EQ(through.open(scratch_.file("dirlink")), 0);
  platform::ScopedFile in_sub;
  ASSERT_EQ(in_sub.create_at(through.get(), "in sub"), 0);
  EXPECT_TRUE(std::filesystem::is_regular_file(scratch_.file("sub") + "/in sub"));

  // Rename over a link replaces the link; removal of a link removes it.
  create("replacement", "new");
  ASSERT_EQ(backend().rename_at(dir_.get(), "replacement", "link"), 0);
  EXPECT_EQ(read_back("link"), "new");
  EXPECT_EQ(read_back("target"), "kept");
  ASSERT_EQ(backend().remove_at(dir_.get(), "dangling"), 0);
  EXPECT_FALSE(std::filesystem::is_symlink(scratch_.file("dangling")));
  ASSERT_EQ(backend().remove_at(dir_.get(), "dirlink"), 0);
  EXPECT_TRUE(std::filesystem::is_directory(scratch_.file("sub")));
}

TEST_F(ContractTest, AFifoNeitherBlocksTheOpenNorTheRead) {
  ASSERT_EQ(mkfifo(scratch_.file("fifo").c_str(), 0600), 0);
  // An open or read that blocks, waiting for a writer that never comes,
  // ends the program here rather than at the suite's time limit.
  alarm(30);
  platform::ScopedFile file;
  ASSERT_EQ(file.open_read_at(dir_.get(), "fifo"), 0);
  FileInfo info;
  ASSERT_EQ(backend().stat_file(file.get(), &info), 0);
  EXPECT_EQ(info.type, FileType::kOther);
  char buf[8];
  size_t got = 1;
  EXPECT_EQ(backend().read(file.get(), buf, sizeof buf, &got), 0);
  EXPECT_EQ(got, 0u);
  const std::map<std::string, DirEntry> entries = listing();
  EXPECT_EQ(entries.at("fifo").type, FileType::kOther);
  EXPECT_NE(entries.at("fifo").attributes & platform::kDevice, 0u);
  // A FIFO at a directory path does not block either.
  platform::ScopedDir not_a_dir;
  EXPECT_EQ(not_a_dir.open(scratch_.file("fifo")), ENOTDIR);
  alarm(0);
}
#endif

}  // namespace
}  // namespace vader::testing
