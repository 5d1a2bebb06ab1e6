// Objects planted in drive directories and in the configuration directory,
// crossed with every operation that touches them. A user who may write a
// drive directory can put anything at "td_id"; the configuration
// directory's lock, temporary and configuration names are tried as well.
// No row may change anything outside the scratch directory, show the
// content of a file the store does not own, or keep the call from
// returning.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "store/untrusted_helpers.h"
#include "testing/fault_env.h"
#include "vaderavovoririz/status.h"

namespace vader::testing {
namespace {

constexpr int32_t kOk = 0;
constexpr int32_t kInvalid = store::kStatusInvalidArgument;
constexpr char kSecret[] = "SECRET-PASSWORD";

struct Scene {
  Scene() {
    std::filesystem::create_directory(conf);
    std::filesystem::create_directory(drive);
    std::filesystem::create_directory(outside.file("dir"));
    write_whole(outside.file("match"), id_text(kDriveId));
    write_whole(outside.file("secret"), std::string(kSecret) + "\n" + kSecret + "\n");
    write_whole(join_path(outside.file("dir"), "td_id"), id_text(kDriveId));
    write_whole(outside.file("config"), read_config_text());
  }
  // A configuration file's text naming the drive, as the store writes it.
  std::string read_config_text() {
    ScratchDir tmp;
    write_config(tmp.path(), "srv", "lsu", {assigned(kDriveId, drive)});
    return read_whole(tmp.file("td_srv_lsu"));
  }
  std::string id_file() const { return join_path(drive, "td_id"); }
  std::string conf_file(const std::string& name) const { return join_path(conf, name); }

  ScratchDir root;
  ScratchDir outside;
  const std::string conf = root.file("conf");
  const std::string drive = root.file("drive");
  tderrmsg err{};
  char message[256] = "";
};

struct Planted {
  const char* what;
  bool at_id_file;  // else the drive keeps a genuine ID file
  std::function<void(Scene&)> plant;
  // At the configuration's lock name: what is no regular file there is no
  // lock anyone releases, and an operation that takes the lock fails at
  // once with the creation's error.
  bool at_lock_name = false;
};

void link_at(const std::string& target, const std::string& name) {
  ASSERT_EQ(::symlink(target.c_str(), name.c_str()), 0) << name;
}

const Planted kPlanted[] = {
    {"symlink at td_id to a matching file outside", true,
     [](Scene& s) { link_at(s.outside.file("match"), s.id_file()); }},
    {"symlink at td_id to a secret file outside", true,
     [](Scene& s) { link_at(s.outside.file("secret"), s.id_file()); }},
    {"symlink at td_id to a directory", true,
     [](Scene& s) { link_at(s.outside.file("dir"), s.id_file()); }},
    {"symlink at td_id to /dev/zero", true, [](Scene& s) { link_at("/dev/zero", s.id_file()); }},
    {"FIFO at td_id", true, [](Scene& s) { ASSERT_EQ(::mkfifo(s.id_file().c_str(), 0666), 0); }},
    {"hard link at td_id", true,
     [](Scene& s) { ASSERT_EQ(::link(s.outside.file("match").c_str(), s.id_file().c_str()), 0); }},
    {"symlink at the lock name", false,
     [](Scene& s) { link_at(s.outside.file("secret"), s.conf_file("td_srv_lsu_tdlock")); }, true},
    {"symlink at the temporary names", false,
     [](Scene& s) {
       for (int n = 0; n < 4; ++n) {
         link_at(s.outside.file("secret"), s.conf_file(temporary_name(n)));
       }
     }},
    {"symlink at the configuration name", false,
     [](Scene& s) {
       std::filesystem::remove(s.conf_file("td_srv_lsu"));
       link_at(s.outside.file("config"), s.conf_file("td_srv_lsu"));
     }},
};

struct Operation {
  const char* what;
  std::function<int32_t(Scene&)> run;
  int32_t at_id_file;  // the status with an object planted at td_id
  int32_t elsewhere;   // the status with one planted in the configuration directory
  bool takes_lock;     // it takes the configuration file's lock
};

int32_t validate(Scene& s, const DriveSpec& d) {
  Config c("t", "srv", "lsu", {d});
  return validate_transfer_drives(c.get(), s.message, sizeof s.message);
}

int32_t remove(Scene& s, const std::string& blob) {
  return remove_transfer_drive_config(blob.c_str(), s.conf.c_str(), &s.err);
}

const Operation kOperations[] = {
    {"validation of a new drive", [](Scene& s) { return validate(s, unassigned(s.drive)); },
     kInvalid, kInvalid, false},
    {"validation of a known drive",
     [](Scene& s) { return validate(s, assigned(kDriveId, s.drive)); }, kInvalid, kOk, false},
    {"drive removal", [](Scene& s) { return remove(s, drive_removal(kDriveId, s.drive)); },
     kInvalid, kOk, false},
    {"configuration removal", [](Scene& s) { return remove(s, config_removal()); }, kOk, kOk, true},
    {"write",
     [](Scene& s) {
       const std::string blob = config_blob("srv", "lsu", {assigned(kDriveId, s.drive)});
       return write_td_config_from_buf(blob.c_str(), s.conf.c_str(), nullptr, nullptr, &s.err);
     },
     kInvalid, kOk, true},
};

// Runs the operation on a thread of its own and waits for it; a call that
// blocks (on a FIFO) or reads without end (/dev/zero) would never return.
int32_t run_bounded(const Operation& op, Scene& s) {
  auto result = std::async(std::launch::async, [&] { return op.run(s); });
  if (result.wait_for(std::chrono::seconds(30)) == std::future_status::ready) return result.get();
  ADD_FAILURE() << "the call did not return";
  // A reader blocked on the FIFO goes on once a writer comes and goes.
  int fd = ::open(s.id_file().c_str(), O_WRONLY | O_NONBLOCK);
  if (fd >= 0) ::close(fd);
  if (result.wait_for(std::chrono::seconds(30)) != std::future_status::ready) std::abort();
  return result.get();
}

TEST(PlantedObjectTest, NoObjectMakesAnyOperationReachOutside) {
  for (const Planted& p : kPlanted) {
    for (const Operation& op : kOperations) {
      SCOPED_TRACE(std::string(p.what) + " / " + op.what);
      Scene s;
      write_config(s.conf, "srv", "lsu", {assigned(kDriveId, s.drive)});
      if (!p.at_id_file) write_whole(s.id_file(), id_text(kDriveId));
      p.plant(s);
      const auto outside_before = snapshot(s.outside.path());
      FaultEnv env;
      foreseeable(&env);
      int32_t status;
      {
        platform::ScopedEnv scoped(&env);
        status = run_bounded(op, s);
      }
      const int32_t expected = p.at_id_file                      ? op.at_id_file
                               : p.at_lock_name && op.takes_lock ? EEXIST
                                                                 : op.elsewhere;
      EXPECT_EQ(status, expected) << s.err.message << " / " << s.message;
      EXPECT_EQ(snapshot(s.outside.path()), outside_before);
      EXPECT_EQ(std::string(s.err.message).find(kSecret), std::string::npos) << s.err.message;
      EXPECT_EQ(std::string(s.message).find(kSecret), std::string::npos) << s.message;
      // What was planted at td_id is no file of the store's: it stays.
      if (p.at_id_file) {
        std::error_code ec;
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(s.id_file(), ec)));
      }
    }
  }
}

// A symlink that the administrator put into a drive's configured path (a
// mount point named elsewhere) is followed, once, when the operation
// reaches the drive: the drive is the directory it leads to.
TEST(ConfiguredPathTest, SymlinkInTheDrivePathIsFollowed) {
  ScratchDir root;
  const std::string media = root.file("media");
  std::filesystem::create_directories(join_path(media, "usb1"));
  link_at(media, root.file("mnt"));
  const std::string path = join_path(root.file("mnt"), "usb1");
  Config c("t", "srv", "lsu", {unassigned(path)});
  char message[256] = "";
  ASSERT_EQ(validate_transfer_drives(c.get(), message, sizeof message), 0) << message;
  const std::string id_file = join_path(join_path(media, "usb1"), "td_id");
  EXPECT_EQ(read_whole(id_file), id_text(c->drives->id));
  tderrmsg err{};
  const std::string blob = drive_removal(c->drives->id, path);
  EXPECT_EQ(remove_transfer_drive_config(blob.c_str(), root.path().c_str(), &err), 0)
      << err.message;
  EXPECT_FALSE(file_exists(id_file));
}

}  // namespace
}  // namespace vader::testing
