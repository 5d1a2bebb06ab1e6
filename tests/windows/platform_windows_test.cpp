// The Windows backend of the platform layer against the real file system.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/whole_files.h"
#include "support/fixtures.h"
#include "windows/win_helpers.h"

namespace vader::platform {
namespace {

using testing::long_form;
using testing::ScratchDir;

Env& win() { return default_env(); }

// A directory handle of the platform's own backend, closed at the end.
class Dir {
 public:
  explicit Dir(const std::string& path) { error_ = win().open_dir(path, &handle_); }
  ~Dir() {
    if (error_ == 0) win().close_dir(handle_);
  }
  Dir(const Dir&) = delete;
  Dir& operator=(const Dir&) = delete;
  int error() const { return error_; }
  DirHandle get() const { return handle_; }

 private:
  DirHandle handle_ = kNoHandle;
  int error_;
};

// Creates name in dir with text, through the handle.
int create_with(DirHandle dir, const std::string& name, const std::string& text) {
  FileHandle f;
  int err = win().create_at(dir, name, &f);
  if (err != 0) return err;
  err = win().write(f, text);
  win().close_file(f);
  return err;
}

// Reads name of dir whole, through the handle.
int read_at(DirHandle dir, const std::string& name, std::string* text) {
  FileHandle f;
  int err = win().open_read_at(dir, name, &f);
  if (err != 0) return err;
  text->clear();
  char buf[7];  // small, so that reads end inside CR LF pairs
  for (;;) {
    size_t got = 0;
    err = win().read(f, buf, sizeof buf, &got);
    if (err != 0 || got == 0) break;
    text->append(buf, got);
  }
  win().close_file(f);
  return err;
}

std::vector<std::string> names_of(DirHandle dir) {
  std::vector<DirEntry> entries;
  std::vector<std::string> names;
  if (win().list_dir(dir, &entries) != 0) return {"(unlisted)"};
  for (const DirEntry& e : entries) names.push_back(e.name);
  std::sort(names.begin(), names.end());
  return names;
}

TEST(WindowsPaths, SplitterKeepsDriveAndDirectory) {
  EXPECT_EQ(win().separator(), '\\');
  struct Case {
    const char* path;
    const char* directory;
  } cases[] = {
      {"C:\\dir\\sub\\file.ext", "C:\\dir\\sub\\"},
      {"C:\\file.ext", "C:\\"},
      {"C:file.ext", "C:"},
      {"\\\\server\\share\\file", "\\\\server\\share\\"},
      {"dir/sub\\file", "dir/sub\\"},  // both separators split
      {"C:\\dir\\sub\\", "C:\\dir\\sub\\"},
      {"file.ext", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(win().path_directory(c.path), c.directory) << c.path;
}

TEST(WindowsFiles, TextModeWritesCrLfAndReadsLf) {
  ScratchDir dir;
  const std::string text = "TDC:stype=a\nTDC:sserver=b\n\nlast";
  ASSERT_EQ(write_new_file(dir.file("t"), text, true, win()), 0);
  EXPECT_EQ(dir.read("t"), "TDC:stype=a\r\nTDC:sserver=b\r\n\r\nlast");
  std::string back;
  ASSERT_EQ(read_file(dir.file("t"), &back, win()), 0);
  EXPECT_EQ(back, text);
  // A file written elsewhere with CR LF reads the same.
  dir.write("crlf", "x=1\r\ny=2\r\n");
  ASSERT_EQ(read_file(dir.file("crlf"), &back, win()), 0);
  EXPECT_EQ(back, "x=1\ny=2\n");
  // Longer than one read of the backend.
  std::string big;
  for (int i = 0; i < 5000; ++i) big += "line " + std::to_string(i) + "\n";
  ASSERT_EQ(write_new_file(dir.file("big"), big, false, win()), 0);
  EXPECT_EQ(dir.read("big").size(), big.size() + 5000);
  ASSERT_EQ(read_file(dir.file("big"), &back, win()), 0);
  EXPECT_EQ(back, big);

  // Files of a directory handle are text files too, and a read gives all
  // that is asked while the file has it, carriage returns taken out.
  Dir d(dir.path());
  ASSERT_EQ(d.error(), 0);
  ASSERT_EQ(create_with(d.get(), "h", text), 0);
  EXPECT_EQ(dir.read("h"), dir.read("t"));
  ASSERT_EQ(read_at(d.get(), "crlf", &back), 0);
  EXPECT_EQ(back, "x=1\ny=2\n");
  FileHandle f;
  ASSERT_EQ(win().open_read_at(d.get(), "big", &f), 0);
  char buf[1000];
  size_t got = 0;
  ASSERT_EQ(win().read(f, buf, sizeof buf, &got), 0);
  EXPECT_EQ(got, sizeof buf);
  EXPECT_EQ(std::string(buf, got), big.substr(0, sizeof buf));
  win().close_file(f);
}

TEST(WindowsFiles, ExclusiveCreationAndRuntimeErrors) {
  ScratchDir dir;
  Dir d(dir.path());
  ASSERT_EQ(d.error(), 0);
  FileHandle lock = kNoHandle;
  ASSERT_EQ(win().create_at(d.get(), "lock", &lock), 0);
  FileHandle second = kNoHandle;
  EXPECT_EQ(win().create_at(d.get(), "lock", &second), EEXIST);
  EXPECT_EQ(win().create_at(d.get(), "LOCK", &second), EEXIST);  // names ignore case
  win().close_file(lock);
  EXPECT_EQ(win().remove_at(d.get(), "lock"), 0);
  EXPECT_FALSE(dir.exists("lock"));
  ASSERT_TRUE(CreateDirectoryA(dir.file("sub").c_str(), nullptr));
  EXPECT_EQ(win().create_at(d.get(), "sub", &second), EEXIST);
  EXPECT_EQ(win().remove_at(d.get(), "sub"), EACCES);  // a directory is not a file
  EXPECT_TRUE(dir.exists("sub"));
  EXPECT_EQ(win().remove_at(d.get(), "absent"), ENOENT);
  EXPECT_EQ(win().open_read_at(d.get(), "absent", &second), ENOENT);
  FileInfo info;
  EXPECT_EQ(win().stat_at(d.get(), "absent", &info), ENOENT);
  EXPECT_EQ(win().rename_at(d.get(), "absent", "x"), ENOENT);

  DirHandle other;
  EXPECT_EQ(win().open_dir(dir.file("nodir"), &other), ENOENT);
  dir.write("plain", "x");
  EXPECT_EQ(win().open_dir(dir.file("plain"), &other), ENOTDIR);
  EXPECT_EQ(write_new_file(dir.file("nodir") + "\\f", "x", true, win()), ENOENT);
  EXPECT_EQ(remove_file(dir.file("absent"), win()), ENOENT);
  std::string text;
  EXPECT_EQ(read_file(dir.file("absent"), &text, win()), ENOENT);
  // An existing file is never overwritten by write_new_file.
  dir.write("kept", "old");
  EXPECT_EQ(write_new_file(dir.file("kept"), "new", false, win()), EEXIST);
  EXPECT_EQ(dir.read("kept"), "old");
  EXPECT_EQ(win().error_text(ENOENT), std::strerror(ENOENT));
  EXPECT_EQ(win().error_text(ENOENT), "No such file or directory");
}

// Names given with a handle name files of that directory only.
TEST(WindowsFiles, NamesThatLeadOutOfTheDirectoryAreRefused) {
  ScratchDir dir;
  ASSERT_TRUE(CreateDirectoryA(dir.file("sub").c_str(), nullptr));
  dir.write("sub\\f", "x");
  dir.write("f", "x");
  Dir d(dir.file("sub"));
  ASSERT_EQ(d.error(), 0);
  for (const char* name :
       {"", ".", "..", "..\\f", "../f", "x\\y", "f:stream", "f.", "f ", "a*", "a?"}) {
    SCOPED_TRACE(name);
    FileHandle f;
    FileInfo info;
    EXPECT_EQ(win().open_read_at(d.get(), name, &f), EINVAL);
    EXPECT_EQ(win().create_at(d.get(), name, &f), EINVAL);
    EXPECT_EQ(win().stat_at(d.get(), name, &info), EINVAL);
    EXPECT_EQ(win().remove_at(d.get(), name), EINVAL);
    EXPECT_EQ(win().rename_at(d.get(), "f", name), EINVAL);
  }
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"f", "sub"}));
  EXPECT_EQ(dir.read("sub\\f"), "x");
}

TEST(WindowsFiles, ReplaceWithinTheDirectory) {
  ScratchDir dir;
  Dir d(dir.path());
  ASSERT_EQ(d.error(), 0);
  dir.write("target", "old");
  ASSERT_EQ(create_with(d.get(), "tmp", "new\n"), 0);
  ASSERT_EQ(win().rename_at(d.get(), "tmp", "target"), 0);
  EXPECT_EQ(dir.read("target"), "new\r\n");
  EXPECT_FALSE(dir.exists("tmp"));
  EXPECT_EQ(win().rename_at(d.get(), "tmp", "target"), ENOENT);
  EXPECT_EQ(win().sync_dir(d.get()), 0);
  // A new name, and back.
  ASSERT_EQ(win().rename_at(d.get(), "target", "moved"), 0);
  EXPECT_EQ(dir.list(), std::vector<std::string>{"moved"});

  EXPECT_TRUE(exists(dir.file("moved"), win()));
  EXPECT_TRUE(exists(dir.path(), win()));
  EXPECT_TRUE(exists(dir.path() + "\\", win()));
  EXPECT_FALSE(exists(dir.file("absent"), win()));
}

TEST(WindowsFiles, ReplacingAFileThatIsOpenWaitsForItToClose) {
  ScratchDir dir;
  Dir d(dir.path());
  ASSERT_EQ(d.error(), 0);
  dir.write("target", "old");
  HANDLE reader = CreateFileA(dir.file("target").c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  // Held throughout: refused in the end, and both files stay as they were.
  ASSERT_EQ(create_with(d.get(), "tmp", "new"), 0);
  EXPECT_EQ(win().rename_at(d.get(), "tmp", "target"), EACCES);
  EXPECT_EQ(dir.read("tmp"), "new");
  // Closed a moment later: the replacement goes through.
  std::thread closer([reader] {
    Sleep(10);
    CloseHandle(reader);
  });
  EXPECT_EQ(win().rename_at(d.get(), "tmp", "target"), 0);
  closer.join();
  EXPECT_EQ(dir.read("target"), "new");
  EXPECT_FALSE(dir.exists("tmp"));
}

TEST(WindowsFiles, ListingThroughTheHandleWithTypesAndAttributes) {
  ScratchDir dir;
  dir.write("td_a", "");
  dir.write("other", "");
  ASSERT_TRUE(CreateDirectoryA(dir.file("td_sub").c_str(), nullptr));
  ASSERT_TRUE(SetFileAttributesA(dir.file("other").c_str(), FILE_ATTRIBUTE_HIDDEN));
  Dir d(dir.path());
  ASSERT_EQ(d.error(), 0);
  std::vector<DirEntry> entries;
  ASSERT_EQ(win().list_dir(d.get(), &entries), 0);
  auto entry_of = [&](const std::string& name) -> DirEntry {
    for (const DirEntry& e : entries) {
      if (e.name == name) return e;
    }
    return DirEntry{"(none)", 0, FileType::kUnknown};
  };
  EXPECT_EQ(entries.size(), 5u);
  for (const char* name : {".", "..", "td_sub"}) {
    EXPECT_NE(entry_of(name).attributes & kDirectory, 0u) << name;
    EXPECT_EQ(entry_of(name).type, FileType::kDirectory) << name;
  }
  EXPECT_EQ(entry_of("td_a").attributes & kDirectory, 0u);
  EXPECT_EQ(entry_of("td_a").type, FileType::kRegular);
  EXPECT_NE(entry_of("other").attributes & FILE_ATTRIBUTE_HIDDEN, 0u);
  // Every listing starts from the beginning.
  EXPECT_EQ(names_of(d.get()), (std::vector<std::string>{".", "..", "other", "td_a", "td_sub"}));
  EXPECT_EQ(names_of(d.get()).size(), 5u);

  // More entries than one answer of the system holds.
  ScratchDir many;
  for (int i = 0; i < 1500; ++i) many.write("file-with-a-longer-name-" + std::to_string(i), "");
  Dir m(many.path());
  ASSERT_EQ(m.error(), 0);
  EXPECT_EQ(names_of(m.get()).size(), 1502u);
  FileSystemKind kind = FileSystemKind::kUnknown;
  ASSERT_EQ(win().file_system_of(m.get(), &kind), 0);
  EXPECT_EQ(kind, FileSystemKind::kLocal);
}

// stat_at and stat_file tell the same file by the same identity; a hard
// link is another name of it, and counts.
TEST(WindowsFiles, IdentityAndLinks) {
  ScratchDir dir;
  Dir d(dir.path());
  ASSERT_EQ(d.error(), 0);
  ASSERT_EQ(create_with(d.get(), "a", "12345\n"), 0);
  ASSERT_EQ(create_with(d.get(), "b", "x"), 0);
  FileInfo a;
  FileInfo b;
  ASSERT_EQ(win().stat_at(d.get(), "a", &a), 0);
  ASSERT_EQ(win().stat_at(d.get(), "b", &b), 0);
  EXPECT_EQ(a.type, FileType::kRegular);
  EXPECT_EQ(a.links, 1u);
  EXPECT_EQ(a.size, 7u);  // as on disk, CR LF
  EXPECT_EQ(a.device, b.device);
  EXPECT_NE(a.inode, b.inode);
  EXPECT_GT(a.mtime_ns, 1500000000LL * 1000000000LL);
  EXPECT_GT(a.ctime_ns, 1500000000LL * 1000000000LL);
  FileHandle f;
  ASSERT_EQ(win().open_read_at(d.get(), "a", &f), 0);
  FileInfo opened;
  ASSERT_EQ(win().stat_file(f, &opened), 0);
  win().close_file(f);
  EXPECT_EQ(opened.device, a.device);
  EXPECT_EQ(opened.inode, a.inode);
  EXPECT_EQ(opened.size, a.size);

  ASSERT_TRUE(CreateHardLinkA(dir.file("hard").c_str(), dir.file("a").c_str(), nullptr));
  FileInfo hard;
  ASSERT_EQ(win().stat_at(d.get(), "hard", &hard), 0);
  EXPECT_EQ(hard.inode, a.inode);
  EXPECT_EQ(hard.links, 2u);
  ASSERT_EQ(win().stat_at(d.get(), ".", &hard), EINVAL);
}

// Deleting by handle: the name goes, also while a reader that shares
// deletion holds the file, and the reader keeps what it opened.
TEST(WindowsFiles, RemovalByHandleWhileTheFileIsRead) {
  ScratchDir dir;
  Dir d(dir.path());
  ASSERT_EQ(d.error(), 0);
  ASSERT_EQ(create_with(d.get(), "f", "text"), 0);
  FileHandle reader;
  ASSERT_EQ(win().open_read_at(d.get(), "f", &reader), 0);
  EXPECT_EQ(win().remove_at(d.get(), "f"), 0);
  char buf[8];
  size_t got = 0;
  EXPECT_EQ(win().read(reader, buf, sizeof buf, &got), 0);
  EXPECT_EQ(std::string(buf, got), "text");
  win().close_file(reader);
  EXPECT_FALSE(dir.exists("f"));
  EXPECT_EQ(create_with(d.get(), "f", "again"), 0);
  EXPECT_EQ(dir.read("f"), "again");
  // A read-only file is refused, as the runtime's _unlink refuses it.
  ASSERT_TRUE(SetFileAttributesA(dir.file("f").c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(win().remove_at(d.get(), "f"), EACCES);
  EXPECT_TRUE(dir.exists("f"));
  SetFileAttributesA(dir.file("f").c_str(), FILE_ATTRIBUTE_NORMAL);
}

// The point of the directory handle: while it is open, the directory can
// be neither renamed nor deleted, so that nobody can exchange it with
// another one; after it is closed, both work again.
TEST(WindowsDirectories, AHeldDirectoryCannotBeRenamedOrDeleted) {
  ScratchDir dir;
  ASSERT_TRUE(CreateDirectoryA(dir.file("drive").c_str(), nullptr));
  {
    Dir d(dir.file("drive"));
    ASSERT_EQ(d.error(), 0);
    EXPECT_FALSE(MoveFileExA(dir.file("drive").c_str(), dir.file("away").c_str(), 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_FALSE(RemoveDirectoryA(dir.file("drive").c_str()));
    ASSERT_EQ(create_with(d.get(), "td_id", "mine\n"), 0);
    // A second handle of another operation opens it beside the first.
    Dir again(dir.file("drive"));
    EXPECT_EQ(again.error(), 0);
  }
  EXPECT_EQ(dir.read_text("drive\\td_id"), "mine\n");
  EXPECT_TRUE(MoveFileExA(dir.file("drive").c_str(), dir.file("away").c_str(), 0));
  EXPECT_EQ(dir.list(), std::vector<std::string>{"away"});
}

// Files are opened relative to the handle: when the held directory moves
// with its parent (where the system lets the parent move at all) and
// another directory takes its old path, every call on the handle works in
// the held directory, and the newcomer's files stay untouched.
TEST(WindowsDirectories, CallsOnAHeldDirectoryStayInItWhenItsParentMoves) {
  ScratchDir dir;
  ASSERT_TRUE(CreateDirectoryA(dir.file("parent").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryA(dir.file("parent\\drive").c_str(), nullptr));
  Dir d(dir.file("parent\\drive"));
  ASSERT_EQ(d.error(), 0);
  const bool moved = MoveFileExA(dir.file("parent").c_str(), dir.file("elsewhere").c_str(), 0) != 0;
  std::cout << "[          ] the parent of a held directory "
            << (moved ? "moved" : "could not be moved") << "\n";
  const std::string held = moved ? "elsewhere\\drive\\" : "parent\\drive\\";
  const std::string newcomer = "parent\\drive\\";
  if (moved) {
    ASSERT_TRUE(CreateDirectoryA(dir.file("parent").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryA(dir.file("parent\\drive").c_str(), nullptr));
    dir.write(newcomer + "theirs", "theirs");
    dir.write(newcomer + "td_id", "theirs");
  }
  ASSERT_EQ(create_with(d.get(), "td_id", "mine"), 0);
  EXPECT_EQ(dir.read(held + "td_id"), "mine");
  std::string text;
  EXPECT_EQ(read_at(d.get(), "td_id", &text), 0);
  EXPECT_EQ(text, "mine");
  FileHandle f;
  EXPECT_EQ(win().open_read_at(d.get(), "theirs", &f), ENOENT);
  EXPECT_EQ(win().remove_at(d.get(), "theirs"), ENOENT);
  if (moved && testing::running_under_wine()) {
    GTEST_SKIP() << "Wine renames and deletes by the path that the directory had when it was "
                    "opened, not by the handle";
  }
  ASSERT_EQ(win().rename_at(d.get(), "td_id", "renamed"), 0);
  EXPECT_EQ(dir.read(held + "renamed"), "mine");
  EXPECT_EQ(win().remove_at(d.get(), "renamed"), 0);
  EXPECT_FALSE(dir.exists(held + "renamed"));
  if (moved) {
    EXPECT_EQ(dir.read(newcomer + "theirs"), "theirs");
    EXPECT_EQ(dir.read(newcomer + "td_id"), "theirs");
    EXPECT_FALSE(dir.exists(newcomer + "renamed"));
  }
}

// Every call of the backend takes paths longer than the 259 characters of
// the 8-bit calls.
TEST(WindowsPaths, EveryCallTakesPathsBeyond259Characters) {
  ScratchDir dir;
  const std::string deep = dir.file(std::string(200, 'd'));
  ASSERT_TRUE(CreateDirectoryW(long_form(deep).c_str(), nullptr));
  const std::string name = std::string(100, 'f');
  const std::string file = deep + "\\" + name;
  ASSERT_GT(file.size(), 300u);

  ASSERT_EQ(write_new_file(file, "a\nb\n", true, win()), 0);
  EXPECT_TRUE(exists(file, win()));
  std::string text;
  ASSERT_EQ(read_file(file, &text, win()), 0);
  EXPECT_EQ(text, "a\nb\n");
  {
    Dir d(deep);
    ASSERT_EQ(d.error(), 0);
    ASSERT_EQ(win().rename_at(d.get(), name, name + ".moved"), 0);
    EXPECT_EQ(names_of(d.get()), (std::vector<std::string>{".", "..", name + ".moved"}));
    FileHandle lock;
    ASSERT_EQ(win().create_at(d.get(), name + "_tdlock", &lock), 0);
    win().close_file(lock);
    EXPECT_EQ(win().remove_at(d.get(), name + "_tdlock"), 0);
    ASSERT_EQ(win().rename_at(d.get(), name + ".moved", name), 0);
  }
  EXPECT_EQ(remove_file(file, win()), 0);
  EXPECT_FALSE(exists(file, win()));
  EXPECT_EQ(read_file(file, &text, win()), ENOENT);
  EXPECT_TRUE(RemoveDirectoryW(long_form(deep).c_str()));
}

// The prefix turns off the system's reading of a path; the backend reads it
// the system's way first, so that each spelling names the file it named
// before.
TEST(WindowsPaths, SpellingsOfOnePathNameOneFile) {
  ScratchDir dir;
  ASSERT_EQ(write_new_file(dir.file("f"), "x", false, win()), 0);
  std::string slashes = dir.path();
  std::replace(slashes.begin(), slashes.end(), '\\', '/');
  const std::string leaf = dir.path().substr(dir.path().rfind('\\') + 1);
  for (const std::string& spelling : {dir.path() + "\\\\f", slashes + "/f", dir.path() + "\\.\\f",
                                      dir.path() + "\\..\\" + leaf + "\\f"}) {
    SCOPED_TRACE(spelling);
    std::string text;
    EXPECT_EQ(read_file(spelling, &text, win()), 0);
    EXPECT_EQ(text, "x");
    EXPECT_TRUE(exists(spelling, win()));
  }
  // A whole file by path reads the directory part the system's way; the
  // file's own name is a name of that directory, taken as it is spelt.
  for (const std::string& spelling : {dir.path() + "\\f.", dir.path() + "\\f "}) {
    SCOPED_TRACE(spelling);
    std::string text;
    EXPECT_EQ(read_file(spelling, &text, win()), EINVAL);
    EXPECT_FALSE(exists(spelling, win()));
  }
  for (const std::string& spelling :
       {dir.path() + "\\", slashes, dir.path() + "\\\\", dir.path() + "\\..\\" + leaf,
        dir.path() + ".", dir.path() + " "}) {
    SCOPED_TRACE(spelling);
    Dir d(spelling);
    ASSERT_EQ(d.error(), 0);
    FileInfo info;
    EXPECT_EQ(win().stat_at(d.get(), "f", &info), 0);
  }
  // A relative path is taken from the current directory; "" is that
  // directory itself.
  wchar_t previous[MAX_PATH];
  ASSERT_NE(GetCurrentDirectoryW(MAX_PATH, previous), 0u);
  ASSERT_TRUE(SetCurrentDirectoryW(long_form(dir.path()).c_str() + 4));
  std::string text;
  EXPECT_EQ(read_file("f", &text, win()), 0);
  EXPECT_EQ(read_file(".\\f", &text, win()), 0);
  {
    Dir current("");
    ASSERT_EQ(current.error(), 0);
    EXPECT_EQ(read_at(current.get(), "f", &text), 0);
    EXPECT_EQ(text, "x");
  }
  EXPECT_TRUE(SetCurrentDirectoryW(previous));
  EXPECT_EQ(read_file("", &text, win()), ENOENT);
  EXPECT_EQ(read_file(std::string("f\0g", 3), &text, win()), EINVAL);
}

// 8-bit names are text in the system's ANSI code page, as the runtime's
// 8-bit calls took them: what is on disk under a name stays under it.
TEST(WindowsPaths, EightBitNamesAreInTheAnsiCodePage) {
  ScratchDir dir;
  std::cout << "[          ] ANSI code page " << GetACP() << "\n";
  const wchar_t wide_name[] = L"caf\u00e9";
  char narrow_name[16] = "";
  BOOL lost = FALSE;
  int n = WideCharToMultiByte(CP_ACP, 0, wide_name, -1, narrow_name, sizeof narrow_name, nullptr,
                              GetACP() == CP_UTF8 ? nullptr : &lost);
  if (n <= 0 || lost) GTEST_SKIP() << "the ANSI code page has no e acute";
  ASSERT_EQ(write_new_file(dir.file(narrow_name), "x", false, win()), 0);
  // The system holds the file under its wide name ...
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileW((long_form(dir.path()) + L"\\caf*").c_str(), &found);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(std::wstring(found.cFileName), wide_name);
  FindClose(h);
  // ... and the listing and the calls of a handle give and take the 8-bit
  // name.
  Dir d(dir.path());
  ASSERT_EQ(d.error(), 0);
  EXPECT_EQ(names_of(d.get()), (std::vector<std::string>{".", "..", narrow_name}));
  std::string text;
  EXPECT_EQ(read_at(d.get(), narrow_name, &text), 0);
  EXPECT_EQ(text, "x");

  // A name that the code page cannot spell is left out of the listing: no
  // 8-bit name opens it.
  const std::wstring foreign = long_form(dir.path()) + L"\\caf\u4e2d";
  HANDLE f = CreateFileW(foreign.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  CloseHandle(f);
  char spelled[16] = "";
  lost = FALSE;
  WideCharToMultiByte(CP_ACP, 0, L"\u4e2d", -1, spelled, sizeof spelled, nullptr,
                      GetACP() == CP_UTF8 ? nullptr : &lost);
  EXPECT_EQ(names_of(d.get()).size(), lost ? 3u : 4u);
  DeleteFileW(foreign.c_str());
}

TEST(WindowsSystem, RandomBytesDifferAndSleepsReturn) {
  unsigned char a[16] = {};
  unsigned char b[16] = {};
  ASSERT_EQ(win().random_bytes(a, sizeof a), 0);
  ASSERT_EQ(win().random_bytes(b, sizeof b), 0);
  EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
  win().sleep_ms(0);
  win().sleep_ms(2);  // returns (no timing is asserted)
}

}  // namespace
}  // namespace vader::platform
