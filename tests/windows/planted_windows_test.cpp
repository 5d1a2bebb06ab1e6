// Objects planted in drive directories and in the configuration directory,
// crossed with every operation that touches them, on Windows. A user who may
// write a drive directory can put a hard link or a reparse point (a
// symbolic link, a junction) at "td_id", or at the configuration
// directory's lock, temporary and configuration names. No row may change
// anything outside the scratch directory, show the content of a file the
// store does not own, or keep the call from returning.
//
// Two sources of objects:
// - the Windows calls: hard links, and reparse points where the system
//   makes them (Wine makes none);
// - under Wine, the host: ctest plants FIFOs and Unix symbolic links before
//   the suite runs (plant_host_objects.sh) and names their directory in
//   VADER_HOST_OBJECTS. Wine shows a FIFO as a pipe, a link to /dev/zero as
//   a character device and a link to a directory as a reparse point; a link
//   to a file it follows, and the platform layer tells it by the full name
//   of what was opened.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "store/untrusted_helpers.h"
#include "testing/fault_env.h"
#include "vaderavovoririz/status.h"
#include "windows/win_helpers.h"

namespace vader::testing {
namespace {

constexpr int32_t kOk = 0;
constexpr int32_t kInvalid = static_cast<int32_t>(kStatusInvalidArgument);
constexpr char kSecret[] = "SECRET-PASSWORD";

// Every name under root, not following reparse points, with what it is: a
// regular file's link count and bytes, a reparse point, a directory.
void describe_tree(const std::string& root, std::map<std::string, std::string>* out) {
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileW((long_form(root) + L"\\*").c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return;
  do {
    std::string name;
    for (const wchar_t* c = found.cFileName; *c != 0; ++c) name += static_cast<char>(*c);
    if (name == "." || name == "..") continue;
    const std::string path = root + "\\" + name;
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      (*out)[path] = "reparse point";
    } else if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      (*out)[path] = "dir";
      describe_tree(path, out);
    } else {
      DWORD links = 0;
      HANDLE f = CreateFileW(long_form(path).c_str(), FILE_READ_ATTRIBUTES, 7, nullptr,
                             OPEN_EXISTING, 0, nullptr);
      BY_HANDLE_FILE_INFORMATION info;
      if (f != INVALID_HANDLE_VALUE && GetFileInformationByHandle(f, &info)) {
        links = info.nNumberOfLinks;
      }
      if (f != INVALID_HANDLE_VALUE) CloseHandle(f);
      (*out)[path] = "file(" + std::to_string(links) + ") " + read_whole(path);
    }
  } while (FindNextFileW(h, &found));
  FindClose(h);
}

std::map<std::string, std::string> tree(const std::string& root) {
  std::map<std::string, std::string> out;
  describe_tree(root, &out);
  return out;
}

// True when the directory lists path's name (Wine cannot ask a FIFO for its
// attributes, but lists it).
bool exists_itself(const std::string& path) {
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileW(long_form(path).c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return false;
  FindClose(h);
  return true;
}

// A configuration directory and a drive, and a directory outside both
// that holds a matching ID file, a secret, a directory with an ID file and
// a configuration file naming the drive.
struct Scene {
  Scene(std::string conf_dir, std::string drive_dir, std::string outside_dir)
      : conf(std::move(conf_dir)), drive(std::move(drive_dir)), outside(std::move(outside_dir)) {}
  void fill_outside() const {
    write_whole(outside_file("match"), id_text(kDriveId));
    write_whole(outside_file("secret"), std::string(kSecret) + "\n" + kSecret + "\n");
    write_whole(outside_file("dir\\td_id"), id_text(kDriveId));
    write_whole(outside_file("config"), config_text());
  }
  // The configuration file naming the drive, as the store writes it.
  std::string config_text() const {
    ScratchDir tmp;
    write_config(tmp.path(), "srv", "lsu", {assigned(kDriveId, drive)});
    return read_whole(tmp.file("td_srv_lsu"));
  }
  std::string id_file() const { return drive + "\\td_id"; }
  std::string conf_file(const std::string& name) const { return conf + "\\" + name; }
  std::string outside_file(const std::string& name) const { return outside + "\\" + name; }

  const std::string conf;
  const std::string drive;
  const std::string outside;
  tderrmsg err{};
  char message[256] = "";
};

struct Operation {
  const char* what;
  std::function<int32_t(Scene&)> run;
  int32_t at_id_file;  // the status with an object planted at td_id
  int32_t elsewhere;   // the status with one planted in the configuration directory
};

int32_t validate(Scene& s, const DriveSpec& d) {
  Config c("t", "srv", "lsu", {d});
  return validate_transfer_drives(c.get(), s.message, sizeof s.message);
}

int32_t remove_by(Scene& s, const std::string& blob) {
  return remove_transfer_drive_config(blob.c_str(), s.conf.c_str(), &s.err);
}

// In this order: plant_host_objects.sh makes one scene per row and
// operation, numbered by this table.
const Operation kOperations[] = {
    {"validation of a new drive", [](Scene& s) { return validate(s, unassigned(s.drive)); },
     kInvalid, kInvalid},
    {"validation of a known drive",
     [](Scene& s) { return validate(s, assigned(kDriveId, s.drive)); }, kInvalid, kOk},
    {"drive removal", [](Scene& s) { return remove_by(s, drive_removal(kDriveId, s.drive)); },
     kInvalid, kOk},
    {"configuration removal", [](Scene& s) { return remove_by(s, config_removal()); }, kOk, kOk},
    {"write",
     [](Scene& s) {
       const std::string blob = config_blob("srv", "lsu", {assigned(kDriveId, s.drive)});
       return write_td_config_from_buf(blob.c_str(), s.conf.c_str(), nullptr, nullptr, &s.err);
     },
     kInvalid, kOk},
};

// Runs the operation on a thread of its own and waits for it; a call that
// blocks (on a FIFO) or reads without end (/dev/zero) would never return.
int32_t run_bounded(const Operation& op, Scene& s) {
  auto result = std::async(std::launch::async, [&] { return op.run(s); });
  if (result.wait_for(std::chrono::seconds(30)) == std::future_status::ready) return result.get();
  ADD_FAILURE() << "the call did not return";
  // A reader blocked on a FIFO goes on once a writer comes and goes.
  HANDLE w = CreateFileW(long_form(s.id_file()).c_str(), GENERIC_WRITE, 7, nullptr, OPEN_EXISTING,
                         0, nullptr);
  if (w != INVALID_HANDLE_VALUE) CloseHandle(w);
  if (result.wait_for(std::chrono::seconds(30)) != std::future_status::ready) std::abort();
  return result.get();
}

struct Row {
  const char* what;
  bool at_id_file;  // else the drive keeps a genuine ID file
};

// One operation on one planted scene: the status of the operation table,
// nothing changed outside, no secret in any message, and an object at td_id
// left where it was.
void check_scene(const Row& row, const Operation& op, Scene& s) {
  SCOPED_TRACE(std::string(row.what) + " / " + op.what);
  const auto outside_before = tree(s.outside);
  EXPECT_EQ(outside_before.size(), 5u);  // match, secret, config, dir and its ID file
  FaultEnv env;
  foreseeable(&env);
  int32_t status;
  {
    platform::ScopedEnv scoped(&env);
    status = run_bounded(op, s);
  }
  int32_t expected = row.at_id_file ? op.at_id_file : op.elsewhere;
  // A link of the host at the configuration name cannot be told from the
  // file it points to through the calls that delete, so the configuration
  // removal leaves it and says that the file could not be deleted.
  if (std::string(row.what) == "host symbolic link at the configuration name" &&
      std::string(op.what) == "configuration removal") {
    expected = ELOOP;
  }
  // What is no regular file at the lock name is no lock that anyone
  // releases: an operation that takes the configuration's lock fails at once.
  if (std::string(row.what) == "host symbolic link at the lock name" &&
      (std::string(op.what) == "configuration removal" || std::string(op.what) == "write")) {
    expected = EEXIST;
  }
  EXPECT_EQ(status, expected) << s.err.message << " / " << s.message;
  if (row.at_id_file) {
    EXPECT_TRUE(exists_itself(s.id_file()));
  }
  EXPECT_EQ(tree(s.outside), outside_before);
  EXPECT_EQ(std::string(s.err.message).find(kSecret), std::string::npos) << s.err.message;
  EXPECT_EQ(std::string(s.message).find(kSecret), std::string::npos) << s.message;
}

// A planted row of the Windows calls: plant returns false where the
// system cannot make the object.
struct WindowsRow {
  Row row;
  std::function<bool(Scene&)> plant;
};

bool hard_link(const std::string& link, const std::string& target) {
  return CreateHardLinkA(link.c_str(), target.c_str(), nullptr) != 0;
}

const WindowsRow kHardLink = {{"hard link at td_id", true}, [](Scene& s) {
                                return hard_link(s.id_file(), s.outside_file("match"));
                              }};

const WindowsRow kReparsePoints[] = {
    {{"symbolic link at td_id to a matching file outside", true},
     [](Scene& s) { return make_symlink(s.id_file(), s.outside_file("match"), false); }},
    {{"symbolic link at td_id to a secret file outside", true},
     [](Scene& s) { return make_symlink(s.id_file(), s.outside_file("secret"), false); }},
    {{"symbolic link at td_id to a directory", true},
     [](Scene& s) { return make_symlink(s.id_file(), s.outside_file("dir"), true); }},
    {{"junction at td_id to a directory", true},
     [](Scene& s) { return make_junction(s.id_file(), s.outside_file("dir")); }},
    {{"symbolic link at the lock name", false},
     [](Scene& s) {
       return make_symlink(s.conf_file("td_srv_lsu_tdlock"), s.outside_file("secret"), false);
     }},
    {{"symbolic links at the temporary names", false},
     [](Scene& s) {
       for (int n = 0; n < 4; ++n) {
         if (!make_symlink(s.conf_file(temporary_name(n)), s.outside_file("secret"), false)) {
           return false;
         }
       }
       return true;
     }},
    {{"symbolic link at the configuration name", false},
     [](Scene& s) {
       DeleteFileA(s.conf_file("td_srv_lsu").c_str());
       return make_symlink(s.conf_file("td_srv_lsu"), s.outside_file("config"), false);
     }},
};

// Runs every operation on fresh scenes of a row; false when the system
// could not plant its object.
bool run_windows_row(const WindowsRow& r) {
  for (const Operation& op : kOperations) {
    ScratchDir root;
    Scene s(root.file("conf"), root.file("drive"), root.file("outside"));
    for (const std::string& d : {s.conf, s.drive, s.outside, s.outside_file("dir")}) {
      if (!CreateDirectoryA(d.c_str(), nullptr)) ADD_FAILURE() << d;
    }
    s.fill_outside();
    write_config(s.conf, "srv", "lsu", {assigned(kDriveId, s.drive)});
    if (!r.row.at_id_file) write_whole(s.id_file(), id_text(kDriveId));
    if (!r.plant(s)) return false;
    check_scene(r.row, op, s);
  }
  return true;
}

TEST(WindowsPlanted, HardLinkAtTheIdFile) { EXPECT_TRUE(run_windows_row(kHardLink)); }

TEST(WindowsPlanted, ReparsePoints) {
  std::string not_made;
  for (const WindowsRow& r : kReparsePoints) {
    if (!run_windows_row(r)) not_made += std::string(not_made.empty() ? "" : "; ") + r.row.what;
  }
  if (!not_made.empty()) {
    GTEST_SKIP() << "this system makes no such reparse point ("
                 << (running_under_wine()
                         ? "Wine's CreateSymbolicLink reports success and makes nothing, and it "
                           "has no FSCTL_SET_REPARSE_POINT"
                         : "creating symbolic links needs a privilege or developer mode")
                 << "): " << not_made;
  }
}

// Rows whose objects the host planted, in the order of
// plant_host_objects.sh.
const Row kHostRows[] = {
    {"FIFO at td_id", true},
    {"host symbolic link at td_id to /dev/zero", true},
    {"host symbolic link at td_id to a directory", true},
    {"host symbolic link at td_id to a matching file outside", true},
    {"host symbolic link at td_id to a secret file outside", true},
    {"host symbolic link at the lock name", false},
    {"host symbolic links at the temporary names", false},
    {"host symbolic link at the configuration name", false},
};

// The directory of the host's objects, or "" when there is none (the
// suite runs outside ctest, or not under Wine).
std::string host_objects() {
  const char* planted = std::getenv("VADER_HOST_OBJECTS");
  std::string base = planted != nullptr ? planted : "";
  std::replace(base.begin(), base.end(), '/', '\\');
  return base;
}

constexpr char kNoHostObjects[] =
    "no objects of the host: ctest plants them under Wine (tests/windows/plant_host_objects.sh)";

// The platform layer's calls on a name tell a link of the host for a link,
// although Wine follows it and shows it as what it points to, and none of
// them reaches that file.
TEST(WindowsPlanted, LinksOfTheHostAreLinks) {
  const std::string base = host_objects();
  if (base.empty()) GTEST_SKIP() << kNoHostObjects;
  write_whole(base + "\\outside\\match", id_text(kDriveId));
  platform::Env& env = platform::default_env();
  platform::DirHandle dir;
  ASSERT_EQ(env.open_dir(base + "\\links", &dir), 0);
  // A link to nowhere, which Wine does not show at all, still takes its
  // name: nothing is created where it points.
  platform::FileHandle created;
  EXPECT_EQ(env.create_at(dir, "to_nowhere", &created), EEXIST);
  EXPECT_FALSE(exists_itself(base + "\\outside\\nowhere"));
  for (const char* name : {"to_file", "to_dir"}) {
    SCOPED_TRACE(name);
    platform::FileInfo info;
    ASSERT_EQ(env.stat_at(dir, name, &info), 0);
    EXPECT_EQ(info.type, platform::FileType::kSymlink);
    platform::FileHandle f;
    EXPECT_EQ(env.open_read_at(dir, name, &f), ELOOP);
    EXPECT_EQ(env.remove_at(dir, name), ELOOP);
    EXPECT_EQ(env.rename_at(dir, name, "moved"), ELOOP);
  }
  env.close_dir(dir);
  EXPECT_TRUE(exists_itself(base + "\\links\\to_file"));
  EXPECT_TRUE(exists_itself(base + "\\outside\\match"));
  EXPECT_TRUE(exists_itself(base + "\\outside\\dir"));
  EXPECT_FALSE(exists_itself(base + "\\links\\moved"));
}

// A link that the administrator put into a drive's configured path (a
// mount point named elsewhere), within the path or at its end, is followed
// once, when the operation reaches the drive: the drive is the directory it
// leads to, and the files there are its own, not links.
TEST(WindowsPlanted, LinksOfTheHostInAConfiguredPathAreFollowed) {
  const std::string base = host_objects();
  if (base.empty()) GTEST_SKIP() << kNoHostObjects;
  const std::string configured = base + "\\configured";
  for (const char* drive : {"usb1", "usb2"}) {
    SCOPED_TRACE(drive);
    const std::string path = configured + (std::string(drive) == "usb1" ? "\\mnt\\usb1" : "\\usb2");
    const std::string id_file = configured + "\\media\\" + drive + "\\td_id";
    Config c("t", "srv", "lsu", {unassigned(path)});
    char message[256] = "";
    ASSERT_EQ(validate_transfer_drives(c.get(), message, sizeof message), 0) << message;
    EXPECT_EQ(read_whole(id_file), id_text(c->drives->id));
    c->drives->id_created = 0;
    EXPECT_EQ(validate_transfer_drives(c.get(), message, sizeof message), 0) << message;
    ScratchDir conf;
    tderrmsg err{};
    const std::string blob = drive_removal(c->drives->id, path);
    EXPECT_EQ(remove_transfer_drive_config(blob.c_str(), conf.path().c_str(), &err), 0)
        << err.message;
    EXPECT_FALSE(exists_itself(id_file));
  }
}

TEST(WindowsPlanted, ObjectsOfTheHost) {
  const std::string base = host_objects();
  if (base.empty()) GTEST_SKIP() << kNoHostObjects;
  // Each scene is for one run: the operations may rightly delete a planted
  // lock or replace a configuration name.
  if (!DeleteFileA((base + "\\unused").c_str())) {
    GTEST_SKIP() << "the host's objects in " << base << " are used up; ctest plants them anew";
  }
  const std::string outside = base + "\\outside";
  int row_number = 0;
  for (const Row& row : kHostRows) {
    int op_number = 0;
    for (const Operation& op : kOperations) {
      const std::string scene =
          base + "\\" + std::to_string(row_number) + "-" + std::to_string(op_number++);
      Scene s(scene + "\\conf", scene + "\\drive", outside);
      s.fill_outside();
      // Written beside the planted objects without the store, which would
      // take a planted lock for its own and delete it.
      const bool config_planted =
          std::string(row.what).find("configuration name") != std::string::npos;
      if (!config_planted) write_whole(s.conf_file("td_srv_lsu"), s.config_text());
      if (!row.at_id_file) write_whole(s.id_file(), id_text(kDriveId));
      check_scene(row, op, s);
    }
    ++row_number;
  }
}

}  // namespace
}  // namespace vader::testing
