// Where a new drive's directory may be: not in the system's own
// directories, and, when the configuration directory lists drive roots, at
// or below one of them; judged by where the directory opened really lies.
// The system's directories are replaced by scratch ones here (a backend
// whose system_trees names them); planted_inputs_test.cpp binds a scratch
// directory over the real /etc in a mount namespace of its own.
#include "store/drive_rules.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/platform.h"
#include "store/drive_helpers.h"
#include "store/validate.h"
#include "vaderavovoririz/status.h"

namespace vader::testing {
namespace {

using platform::SystemTree;
using platform::SystemTrees;

TEST(DriveRules, SystemTreesOfARealPath) {
  SystemTrees trees;
  trees.trees = {{"/", SystemTree::kItself},
                 {"/etc", SystemTree::kTree},
                 {"/lib", SystemTree::kNamePrefix},
                 {"/var", SystemTree::kTree},
                 {"/var/tmp", SystemTree::kOpen}};
  struct Case {
    const char* path;
    const char* tree;  // nullptr: none
  };
  const Case cases[] = {
      {"/", "/"},
      {"/srv", nullptr},
      {"/srv/etc", nullptr},
      {"/etc", "/etc"},
      {"/etc/bash_completion.d", "/etc"},
      {"/etcetera", nullptr},
      {"/lib", "/lib"},
      {"/lib64/x", "/lib"},
      {"/libx32", "/lib"},
      {"/usr/lib", nullptr},
      {"/var", "/var"},
      {"/var/lib/x", "/var"},
      {"/var/tmp", nullptr},
      {"/var/tmp/drive", nullptr},
      {"/var/tmpx", "/var"},
      {"/tmp/drive", nullptr},
  };
  for (const Case& c : cases) {
    const SystemTree* t = store::system_tree_of(c.path, trees, '/');
    EXPECT_EQ(t == nullptr ? std::string("-") : t->path, c.tree ? c.tree : "-") << c.path;
  }
  SystemTrees windows;
  windows.fold_case = true;
  windows.trees = {{"C:\\", SystemTree::kItself},
                   {"C:\\Windows", SystemTree::kTree},
                   {"C:\\Program Files", SystemTree::kTree}};
  EXPECT_NE(store::system_tree_of("c:\\WINDOWS\\System32", windows, '\\'), nullptr);
  EXPECT_NE(store::system_tree_of("C:\\", windows, '\\'), nullptr);
  EXPECT_NE(store::system_tree_of("C:\\program files\\x", windows, '\\'), nullptr);
  EXPECT_EQ(store::system_tree_of("C:\\Drives\\d", windows, '\\'), nullptr);
  EXPECT_EQ(store::system_tree_of("D:\\", windows, '\\'), nullptr);
  EXPECT_EQ(store::system_tree_of("C:\\Program Files (x86)", windows, '\\'), nullptr);
}

// A backend whose system directories are scratch ones.
class TreesEnv : public platform::EnvWrapper {
 public:
  TreesEnv() : EnvWrapper(&platform::default_env()) {}
  platform::SystemTrees system_trees() const override { return trees; }
  platform::SystemTrees trees;
};

// The real path of a directory as the backend tells it.
std::string real_path(const std::string& dir) {
  platform::ScopedDir d;
  EXPECT_EQ(d.open(dir), 0) << dir;
  std::string real;
  EXPECT_EQ(platform::env().real_path_of(d.get(), &real), 0) << dir;
  return real;
}

bool make_link(const std::string& target, const std::string& link) {
  std::error_code ec;
  std::filesystem::create_directory_symlink(target, link, ec);
  return !ec;
}

class DriveRulesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.trees.trees = {{real_path(system_.path()), SystemTree::kTree}};
    env_.trees.fold_case = platform::default_env().system_trees().fold_case;
  }

  // Validates a new drive at path as blob application does, with the
  // configuration directory; the status, and whether an ID file appeared.
  int32_t validate_new(const std::string& path, const std::string& where_id = "") {
    Config c("t", "srv", "lsu", {unassigned(path)});
    message_[0] = '\0';
    int32_t status =
        store::validate_drives_in(c.get(), message_, sizeof message_, conf_.path().c_str());
    const std::string id = where_id.empty() ? id_file_of(path) : where_id;
    created_ = file_exists(id);
    if (created_) std::filesystem::remove(id);
    return status;
  }

  ScratchDir system_;
  ScratchDir users_;
  ScratchDir conf_;
  TreesEnv env_;
  platform::ScopedEnv scoped_{&env_};
  char message_[256] = "";
  bool created_ = false;
};

TEST_F(DriveRulesTest, NewDriveInASystemDirectoryIsRefusedAndNothingIsMade) {
  const std::string inside = make_drive_dir(system_, "bash_completion.d");
  EXPECT_EQ(validate_new(inside), 2060001);
  EXPECT_FALSE(created_);
  EXPECT_EQ(std::string(message_), "Transfer Drive path [" + inside + "] refused: its directory [" +
                                       real_path(inside) + "] lies in the system's directory [" +
                                       real_path(system_.path()) + "]");
  EXPECT_EQ(validate_new(system_.path()), 2060001);
  EXPECT_FALSE(created_);
  const std::string outside = make_drive_dir(users_, "drive");
  EXPECT_EQ(validate_new(outside), 0) << message_;
  EXPECT_TRUE(created_);
  // Known drives are not judged: nothing is made for them.
  write_whole(id_file_of(inside), "{K}\nsrv\nlsu\n");
  Config known("t", "srv", "lsu", {assigned("{K}", inside)});
  EXPECT_EQ(validate_transfer_drives(known.get(), message_, sizeof message_), 0) << message_;
}

// A symbolic link in a parent of the drive path, which a user controls,
// leads into the system's directory: the directory opened is judged.
TEST_F(DriveRulesTest, SymlinkInAParentLeadingIntoASystemDirectoryIsRefused) {
  const std::string target = make_drive_dir(system_, "apt.conf.d");
  const std::string link = users_.file("link");
  if (!make_link(system_.path(), link)) GTEST_SKIP() << "no directory symlinks here";
  const std::string path = join_path(link, "apt.conf.d");
  EXPECT_EQ(validate_new(path, id_file_of(target)), 2060001);
  EXPECT_FALSE(created_);
  EXPECT_FALSE(file_exists(id_file_of(target)));
  // Through blob application, likewise.
  Config c("t", "srv", "lsu", {unassigned(path)});
  std::vector<char> blob(1 << 14, '\0');
  uint64_t room = blob.size();
  ASSERT_EQ(write_td_var_to_buf(blob.data(), room, c.get()), 0);
  tderrmsg err{};
  EXPECT_EQ(write_td_config_from_buf(blob.data(), conf_.path().c_str(), nullptr, nullptr, &err),
            2060001);
  EXPECT_FALSE(file_exists(id_file_of(target)));
  EXPECT_TRUE(conf_.list().empty());
}

TEST_F(DriveRulesTest, DriveRootsFileAdmitsOnlyDirectoriesAtOrBelowItsRoots) {
  const std::string allowed = make_drive_dir(users_, "allowed");
  const std::string below = make_drive_dir(users_, "allowed/below");
  const std::string other = make_drive_dir(users_, "other");
  conf_.write("transfer_drive_roots", "# drive roots\n\n" + allowed + "\r\nrelative/ignored\n" +
                                          users_.file("missing") + "\n");
  EXPECT_EQ(validate_new(allowed), 0) << message_;
  EXPECT_EQ(validate_new(below), 0) << message_;
  EXPECT_EQ(validate_new(other), 2060001);
  EXPECT_FALSE(created_);
  EXPECT_EQ(std::string(message_), "Transfer Drive path [" + other + "] refused: its directory [" +
                                       real_path(other) +
                                       "] is not at or below a drive root listed in [" +
                                       conf_.file("transfer_drive_roots") + "]");
  // A link below a root that leads elsewhere is judged where it leads.
  if (make_link(other, join_path(allowed, "away"))) {
    EXPECT_EQ(validate_new(join_path(allowed, "away"), id_file_of(other)), 2060001);
    EXPECT_FALSE(created_);
  }
  // Validation on its own has no configuration directory: no roots.
  Config direct("t", "srv", "lsu", {unassigned(other)});
  EXPECT_EQ(validate_transfer_drives(direct.get(), message_, sizeof message_), 0) << message_;
  std::filesystem::remove(id_file_of(other));
  // A roots file that lists nothing admits nothing; one that cannot be read
  // admits nothing either.
  conf_.write("transfer_drive_roots", "");
  EXPECT_EQ(validate_new(allowed), 2060001);
  std::filesystem::remove(conf_.file("transfer_drive_roots"));
  std::filesystem::create_directory(conf_.file("transfer_drive_roots"));
  EXPECT_EQ(validate_new(allowed), 2060001);
  EXPECT_EQ(std::string(message_).find("the drive roots file [" +
                                       conf_.file("transfer_drive_roots") + "] cannot be read"),
            std::string(message_).find("the drive roots"))
      << message_;
  EXPECT_FALSE(created_);
}

// The roots file is never read as a configuration.
TEST_F(DriveRulesTest, DriveRootsFileIsNoConfiguration) {
  conf_.write("transfer_drive_roots", users_.path() + "\n");
  char text[4096] = "";
  tderrmsg err{};
  EXPECT_EQ(read_td_config_files_to_buf(text, sizeof text, "", conf_.path().c_str(), &err), 0);
  EXPECT_STREQ(text, "");
}

}  // namespace
}  // namespace vader::testing
