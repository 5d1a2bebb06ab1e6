// A drive directory exchanged with another directory (the victim) at every
// point of an operation in turn. The store opens the drive's directory once,
// when the operation reaches the drive, and works through that handle, so
// no point of exchange makes it create, overwrite or delete anything in the
// victim: an exchange before the opening makes the victim the drive, whose
// ID file names another owner; one after it changes nothing the store does.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "store/untrusted_helpers.h"
#include "testing/swap_env.h"
#include "vaderavovoririz/status.h"

namespace vader::testing {
namespace {

constexpr int32_t kInvalid = store::kStatusInvalidArgument;
constexpr char kMarker[] = "victim.mark";
// The victim's own ID file: another drive's, of another configuration.
const std::string kVictimText = id_text(kOtherId, "other", "lsu");

// A scratch directory with the drive, the victim and the configuration
// directory side by side.
struct Scene {
  Scene() {
    std::filesystem::create_directory(drive);
    std::filesystem::create_directory(victim);
    std::filesystem::create_directory(conf);
    write_whole(join_path(victim, "td_id"), kVictimText);
    write_whole(join_path(victim, kMarker), "");
  }
  // Wherever the victim directory is now.
  std::string victim_now() const {
    return file_exists(join_path(victim, kMarker)) ? victim : drive;
  }
  void expect_victim_intact() const {
    const std::string v = victim_now();
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(v)) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"td_id", kMarker}));
    EXPECT_EQ(read_whole(join_path(v, "td_id")), kVictimText);
  }

  ScratchDir root;
  const std::string drive = root.file("drive");
  const std::string victim = root.file("victim");
  const std::string conf = root.file("conf");
  tderrmsg err{};
};

struct SwapCase {
  const char* what;
  std::function<void(Scene&)> prepare;  // before the operation, unwatched
  std::function<int32_t(Scene&)> run;
  int32_t unswapped;  // the status without any exchange
};

int32_t validate_one(const DriveSpec& d, Scene&) {
  Config c("t", "srv", "lsu", {d});
  char message[256] = "";
  return validate_transfer_drives(c.get(), message, sizeof message);
}

void with_id_file(Scene& s) { write_whole(join_path(s.drive, "td_id"), id_text(kDriveId)); }

const SwapCase kCases[] = {
    {"validation of a new drive", [](Scene&) {},
     [](Scene& s) { return validate_one(unassigned(s.drive), s); }, 0},
    {"validation of a known drive", with_id_file,
     [](Scene& s) { return validate_one(assigned(kDriveId, s.drive), s); }, 0},
    {"drive removal", with_id_file,
     [](Scene& s) {
       const std::string blob = drive_removal(kDriveId, s.drive);
       return remove_transfer_drive_config(blob.c_str(), s.conf.c_str(), &s.err);
     },
     0},
    {"configuration removal",
     [](Scene& s) {
       with_id_file(s);
       write_config(s.conf, "srv", "lsu", {assigned(kDriveId, s.drive)});
     },
     [](Scene& s) {
       const std::string blob = config_removal();
       return remove_transfer_drive_config(blob.c_str(), s.conf.c_str(), &s.err);
     },
     0},
    {"blob application with a new drive", [](Scene&) {},
     [](Scene& s) {
       const std::string blob = config_blob("srv", "lsu", {unassigned(s.drive)});
       return write_td_config_from_buf(blob.c_str(), s.conf.c_str(), nullptr, nullptr, &s.err);
     },
     0},
    // The second drive is missing: the first one's new ID file is deleted
    // again, in the directory where it was made.
    {"blob application undoing a new drive", [](Scene&) {},
     [](Scene& s) {
       const std::string blob =
           config_blob("srv", "lsu", {unassigned(s.drive), unassigned(s.root.file("absent"))});
       return write_td_config_from_buf(blob.c_str(), s.conf.c_str(), nullptr, nullptr, &s.err);
     },
     kInvalid},
};

TEST(SwapTest, NoPointOfExchangeTouchesTheVictim) {
  for (const SwapCase& c : kCases) {
    SCOPED_TRACE(c.what);
    {
      Scene s;
      c.prepare(s);
      EXPECT_EQ(c.run(s), c.unswapped) << s.err.message;
      s.expect_victim_intact();
    }
    int points = 0;
    for (int at = 1; at < 1000; ++at) {
      SCOPED_TRACE("exchange before call " + std::to_string(at));
      Scene s;
      c.prepare(s);
      SwapEnv swap(s.drive, s.victim, at);
      {
        platform::ScopedEnv scoped(&swap);
        c.run(s);
      }
      if (swap.swap_error() == EINVAL || swap.swap_error() == ENOSYS) {
        GTEST_SKIP() << "the file system cannot exchange directories";
      }
      ASSERT_EQ(swap.swap_error(), 0);
      if (!swap.swapped()) break;  // the operation makes fewer calls
      ++points;
      s.expect_victim_intact();
      if (::testing::Test::HasFailure()) return;
    }
    EXPECT_GT(points, 3);
  }
}

}  // namespace
}  // namespace vader::testing
