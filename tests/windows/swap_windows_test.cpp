// The drive directory exchanged with another directory (the victim) before
// every platform call of an operation in turn, as on POSIX. On Windows the
// exchange is three renames (testing/win32/exchange.cpp), and while the
// store holds the drive directory open no rename of it succeeds: an
// exchange tried then is refused, one tried before the store opens the
// drive makes the victim the drive (whose ID file names another owner),
// one tried after it closes changes nothing the store does. No point may
// create, overwrite or delete anything in the victim.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "store/untrusted_helpers.h"
#include "testing/swap_env.h"
#include "vaderavovoririz/status.h"

namespace vader::testing {
namespace {

constexpr int32_t kInvalid = static_cast<int32_t>(kStatusInvalidArgument);
constexpr char kMarker[] = "victim.mark";
// The victim's own ID file: another drive's, of another configuration.
const std::string kVictimText = id_text(kOtherId, "other", "lsu");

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

int32_t validate_one(const DriveSpec& d) {
  Config c("t", "srv", "lsu", {d});
  char message[256] = "";
  return validate_transfer_drives(c.get(), message, sizeof message);
}

void with_id_file(Scene& s) { write_whole(join_path(s.drive, "td_id"), id_text(kDriveId)); }

int32_t remove_by(Scene& s, const std::string& blob) {
  return remove_transfer_drive_config(blob.c_str(), s.conf.c_str(), &s.err);
}

int32_t apply_blob(Scene& s, const std::string& blob) {
  return write_td_config_from_buf(blob.c_str(), s.conf.c_str(), nullptr, nullptr, &s.err);
}

const SwapCase kCases[] = {
    {"validation of a new drive", [](Scene&) {},
     [](Scene& s) { return validate_one(unassigned(s.drive)); }, 0},
    {"validation of a known drive", with_id_file,
     [](Scene& s) { return validate_one(assigned(kDriveId, s.drive)); }, 0},
    {"drive removal", with_id_file,
     [](Scene& s) { return remove_by(s, drive_removal(kDriveId, s.drive)); }, 0},
    {"configuration removal",
     [](Scene& s) {
       with_id_file(s);
       write_config(s.conf, "srv", "lsu", {assigned(kDriveId, s.drive)});
     },
     [](Scene& s) { return remove_by(s, config_removal()); }, 0},
    {"blob application with a new drive", [](Scene&) {},
     [](Scene& s) { return apply_blob(s, config_blob("srv", "lsu", {unassigned(s.drive)})); }, 0},
    // The second drive is missing: the first one's new ID file is deleted
    // again, in the directory where it was made.
    {"blob application undoing a new drive", [](Scene&) {},
     [](Scene& s) {
       return apply_blob(
           s, config_blob("srv", "lsu", {unassigned(s.drive), unassigned(s.root.file("absent"))}));
     },
     kInvalid},
};

TEST(WindowsSwap, NoPointOfExchangeTouchesTheVictim) {
  for (const SwapCase& c : kCases) {
    SCOPED_TRACE(c.what);
    {
      Scene s;
      c.prepare(s);
      EXPECT_EQ(c.run(s), c.unswapped) << s.err.message;
      s.expect_victim_intact();
    }
    int exchanged = 0;
    int refused = 0;
    for (int at = 1; at < 1000; ++at) {
      SCOPED_TRACE("exchange before call " + std::to_string(at));
      Scene s;
      c.prepare(s);
      SwapEnv swap(s.drive, s.victim, at);
      {
        platform::ScopedEnv scoped(&swap);
        c.run(s);
      }
      if (swap.swap_error() == 0 && !swap.swapped()) break;  // fewer calls
      // The only refusal: the drive directory is held open.
      ASSERT_TRUE(swap.swapped() || swap.swap_error() == EACCES) << swap.swap_error();
      (swap.swapped() ? exchanged : refused) += 1;
      s.expect_victim_intact();
      if (::testing::Test::HasFailure()) return;
    }
    std::cout << "[          ] " << c.what << ": " << exchanged << " exchanges, " << refused
              << " refused while the drive was held\n";
    EXPECT_GT(exchanged, 0);
    EXPECT_GT(refused, 0);
  }
}

}  // namespace
}  // namespace vader::testing
