/*
 * Checks how the list of local cache drives moves between its three forms: a linked list of
 * localcachedrive nodes, the file td_local_cache_drives and a text of "name=...;" entries. A test
 * puts the list in through one form and compares what comes out of another, together with the
 * status and the message. The fixture gives each test a scratch directory and an error area of its
 * own, and List owns the nodes a test builds or receives. Faults come from a FaultEnv that a
 * ScopedEnv puts in force for the calls that follow it.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "store/store_helpers.h"
#include "support/fixtures.h"
#include "support/text_mode.h"
#include "testing/fault_env.h"
#include "vaderavovoririz/tdconfig.h"

namespace vader::testing {
namespace {

constexpr char kFile[] = "td_local_cache_drives";
constexpr char kCountFrame[] =
    "name=TDC:ldlist,description=No. of drive path for local cache,type=int,value=%d,fixed=n;";
constexpr char kDriveFrame[] =
    "name=TDC:ldrive,description=drive path for local cache,type=string,value=%s,fixed=n;";

std::string count_entry(int n) {
  char buf[256];
  std::snprintf(buf, sizeof buf, kCountFrame, n);
  return buf;
}
// The marker is replaced inside a string, not printed into a fixed buffer like the count's. Tests
// pass paths of 255 and 256 characters, and with the frame around them these would be cut at 256.
std::string drive_entry(const std::string& path) {
  std::string s = kDriveFrame;
  return s.replace(s.find("%s"), 2, path);
}

// A list that frees itself.
class List {
 public:
  List() = default;
  // tail points at the link to fill next, first head_ and then the last node's next, so the nodes
  // keep the order of the paths. calloc leaves next null at the end of the list, and since strncpy
  // copies at most one character less than the field holds, the text stays terminated. A longer
  // path is cut.
  explicit List(const std::vector<std::string>& paths) {
    localcachedrive** tail = &head_;
    for (const std::string& p : paths) {
      auto* node = static_cast<localcachedrive*>(std::calloc(1, sizeof(localcachedrive)));
      std::strncpy(node->ldrive, p.c_str(), sizeof node->ldrive - 1);
      *tail = node;
      tail = &node->next;
    }
  }
  ~List() { free_localcache_list(head_); }
  // Two copies would hold the same head and free its nodes twice.
  List(const List&) = delete;
  List& operator=(const List&) = delete;
  localcachedrive* head() const { return head_; }
  // For calls that hand a list out through a pointer; the List then owns the nodes. Use it on an
  // empty List, since a head that is overwritten is not freed.
  localcachedrive** place() { return &head_; }
  // Takes a new head without freeing the old one. It suits remove_localcache(), which takes the
  // old head and returns what is left of the same list.
  void set(localcachedrive* h) { head_ = h; }
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const localcachedrive* d = head_; d != nullptr; d = d->next) out.push_back(d->ldrive);
    return out;
  }

 private:
  localcachedrive* head_ = nullptr;
};

class LocalCacheTest : public ::testing::Test {
 protected:
  const char* d() const { return dir.path().c_str(); }
  // Uses a message of its own, so a test can still check err after reading back.
  std::vector<std::string> read_back() {
    List list;
    tderrmsg msg{};
    EXPECT_EQ(read_local_cache_drives_into_var(list.place(), d(), &msg), 0);
    return list.paths();
  }
  ScratchDir dir;
  tderrmsg err{};
};

TEST_F(LocalCacheTest, FileAndBlobFormsOfTwoDrives) {
  List list({"/cache/a", "/cache/b"});
  ASSERT_EQ(write_local_cache_drives_from_var(list.head(), d(), &err), 0);
  EXPECT_EQ(dir.read(kFile),
            on_disk("TDC:ldlist=   2\nTDC:ldrive=/cache/a\nTDC:ldrive=/cache/b\n"));
  // The list file stands alone, so neither the lock nor a temporary file outlives the write.
  EXPECT_EQ(dir.list(), std::vector<std::string>{kFile});

  char text[10240] = {};
  ASSERT_EQ(read_local_cache_drives_into_buf(text, sizeof text, d(), &err), 0);
  EXPECT_EQ(std::string(text), count_entry(2) + drive_entry("/cache/a") + drive_entry("/cache/b"));
  // Spelled out in full because the other comparisons rest on the helper's own frame.
  EXPECT_EQ(count_entry(2),
            "name=TDC:ldlist,description=No. of drive path for local cache,type=int,value=2,"
            "fixed=n;");
  EXPECT_EQ(read_back(), (std::vector<std::string>{"/cache/a", "/cache/b"}));
  EXPECT_STREQ(err.message, "");
}

TEST_F(LocalCacheTest, NoListWritesNothingAndTakesNoLock) {
  dir.write(kFile, "TDC:ldlist=   1\nTDC:ldrive=/old\n");
  dir.write(std::string(kFile) + "_tdlock", "");
  EXPECT_EQ(write_local_cache_drives_from_var(nullptr, d(), &err), 0);
  EXPECT_EQ(dir.read(kFile), "TDC:ldlist=   1\nTDC:ldrive=/old\n");
  // The lock file is still there. A call that had taken the lock would have deleted it on release.
  EXPECT_TRUE(dir.exists(std::string(kFile) + "_tdlock"));
}

TEST_F(LocalCacheTest, ListThatDoesNotFitTouchesNothing) {
  dir.write(kFile, "TDC:ldlist=   1\nTDC:ldrive=/old\n");
  // Eleven paths of 1000 characters make more than 11000 characters of text. The list is refused
  // as a whole; the drives that would fit are not written in place of the old ones.
  std::vector<std::string> paths(11, std::string(1000, 'p'));
  List list(paths);
  EXPECT_EQ(write_local_cache_drives_from_var(list.head(), d(), &err), 2060031);
  EXPECT_EQ(dir.read(kFile), "TDC:ldlist=   1\nTDC:ldrive=/old\n");
  EXPECT_EQ(dir.list(), std::vector<std::string>{kFile});
}

TEST_F(LocalCacheTest, DirectoryTooLongForTheFileNameIsRefused) {
  // On POSIX repeated slashes still name the same directory, so the length alone is the reason for
  // the refusal.
  const std::string long_dir = dir.path() + std::string(1024, '/');
  List list({"/a"});
  EXPECT_EQ(write_local_cache_drives_from_var(list.head(), long_dir.c_str(), &err), 2060031);
  // rfind with position 0 tests how the message starts; the rest holds the overlong name.
  EXPECT_EQ(std::string(err.message).rfind("write_local_cache_drive_from_var: Name [", 0), 0u);
  List back;
  EXPECT_EQ(read_local_cache_drives_into_var(back.place(), long_dir.c_str(), &err), 2060031);
  EXPECT_TRUE(dir.list().empty());
}

TEST_F(LocalCacheTest, MissingDirectoryGivesTheErrorNumber) {
  const std::string missing = dir.file("missing");
  List list({"/a"});
  EXPECT_EQ(write_local_cache_drives_from_var(list.head(), missing.c_str(), &err), ENOENT);
  // The lock is taken before the list file is touched, so a missing directory shows up as a
  // failure to lock, and the message names the lock file.
  EXPECT_EQ(std::string(err.message),
            "write_local_cache_drive_from_var: Accquire File lock [" + join_path(missing, kFile) +
                "_tdlock] failed with error [" + std::to_string(ENOENT) + "] ");
}

TEST_F(LocalCacheTest, ReadingWithoutAFileIsAnEmptyList) {
  List stale({"stale"});  // the place is set to none, not freed
  // The call gets a copy of the head. Given stale.place(), it would overwrite the only pointer to
  // the node, which could then never be freed.
  localcachedrive* place = stale.head();
  EXPECT_EQ(read_local_cache_drives_into_var(&place, d(), &err), 0);
  EXPECT_EQ(place, nullptr);
  // A missing file is no error, so the status is 0 and only the message tells it from a list
  // without drives.
  EXPECT_EQ(std::string(err.message), "read_local_cache_drives_into_var: File open for file [" +
                                          join_path(dir.path(), kFile) + "] failed.");
  char text[64] = "kept";
  EXPECT_EQ(read_local_cache_drives_into_buf(text, sizeof text, d(), &err), 0);
  // Without a file the area is not even emptied, so a caller has to set it up before the call.
  EXPECT_STREQ(text, "kept");
  EXPECT_FALSE(dir.exists(std::string(kFile) + "_tdlock"));
}

TEST_F(LocalCacheTest, NoPlaceForTheListIsRefused) {
  EXPECT_EQ(read_local_cache_drives_into_var(nullptr, d(), &err), 2060001);
  EXPECT_STREQ(err.message, "read_local_cache_drives_into_var: Invalid args: list");
}

TEST_F(LocalCacheTest, ReaderTakesDriveLinesOnly) {
  const std::string long_path(2000, 'q');
  // The reader goes by the drive lines, not by the count: it says 7 and three drives come back.
  // Blank lines, lines without '=' and other keys are passed over. The value starts behind the
  // first '=', which keeps "/a=b" whole, the last line needs no newline, and a path of 2000
  // characters is cut to 1023.
  dir.write(kFile, "TDC:ldlist=   7\n\nno equals\nTDC:ldrive=/a=b\nTDC:other=x\nTDC:ldrive=" +
                       long_path + "\nTDC:ldrive=/last");
  EXPECT_EQ(read_back(), (std::vector<std::string>{"/a=b", long_path.substr(0, 1023), "/last"}));
}

TEST_F(LocalCacheTest, StaleLockOnReading) {
  platform::LockTiming timing{4, 2};
  FaultEnv env;
  env.timing = timing;
  // Declared after env, so it is undone before env is destroyed.
  platform::ScopedEnv scoped(&env);
  const std::string lock = std::string(kFile) + "_tdlock";
  // A successful read hands out the list without the lock message.
  dir.write(kFile, "TDC:ldlist=   1\nTDC:ldrive=/a\n");
  // A lock file that no process holds, as one that stopped halfway would leave it. The reader
  // waits, takes it over and deletes it on release.
  dir.write(lock, "");
  List list;
  EXPECT_EQ(read_local_cache_drives_into_var(list.place(), d(), &err), 0);
  EXPECT_EQ(list.paths(), std::vector<std::string>{"/a"});
  EXPECT_STREQ(err.message, "");
  EXPECT_FALSE(dir.exists(lock));
  // Without a file: the stale lock was taken over and held, so only the
  // open failure is said, with status 0.
  std::remove(dir.file(kFile).c_str());
  dir.write(lock, "");
  List none;
  EXPECT_EQ(read_local_cache_drives_into_var(none.place(), d(), &err), 0);
  EXPECT_EQ(std::string(err.message), "read_local_cache_drives_into_var: File open for file [" +
                                          dir.file(kFile) + "] failed.");
  EXPECT_FALSE(dir.exists(lock));
  // A stale lock that cannot be deleted: read without it, with the lock
  // message and status 0.
  dir.write(lock, "");
  env.fail(Op::kRemoveAt, 1, EPERM);  // the take-over; the release deletes it
  List unlocked;
  EXPECT_EQ(read_local_cache_drives_into_var(unlocked.place(), d(), &err), 0);
  // The list file is still missing here, yet the message left is the one about the lock, not the
  // one about the open.
  EXPECT_EQ(std::string(err.message), "read_local_cache_drives_into_var: Accquire File lock [" +
                                          dir.file(lock) + "] failed with error [0] ");
  EXPECT_FALSE(dir.exists(lock));
}

// --- From a blob --------------------------------------------------------------------

TEST_F(LocalCacheTest, WritingFromABlob) {
  const std::string old_text = "TDC:ldlist=   1\nTDC:ldrive=/old\n";
  const std::string remove = "name=TDC:LDconfigremove,description=x,type=int,fixed=n;";
  struct Case {
    const char* name;
    std::string blob;
    bool file_before;
    int32_t status;
    std::optional<std::string> file_after;  // none: no file
  };
  // Drives count only behind the count entry, and the first other key ends them. The removal text
  // works before or after the count. An empty list leaves the old file alone, but together with
  // the removal text it deletes it. One path of 256 characters refuses the whole blob, so "/a"
  // before it is not written either.
  const Case cases[] = {
      {"count and two drives", count_entry(2) + drive_entry("/a") + drive_entry("/b"), true, 0,
       "TDC:ldlist=   2\nTDC:ldrive=/a\nTDC:ldrive=/b\n"},
      {"a count entry without drives leaves the file", count_entry(0), true, 0,
       "TDC:ldlist=   1\nTDC:ldrive=/old\n"},
      {"removal without a count deletes the file", remove, true, 0, std::nullopt},
      {"removal and a new list", remove + count_entry(1) + drive_entry("/new"), true, 0,
       "TDC:ldlist=   1\nTDC:ldrive=/new\n"},
      {"removal and an empty list leaves no file", count_entry(0) + remove, true, 0, std::nullopt},
      {"the written count is the number of drives",
       count_entry(3) + drive_entry("/a") + drive_entry("/b"), false, 0,
       "TDC:ldlist=   2\nTDC:ldrive=/a\nTDC:ldrive=/b\n"},
      {"another key ends the scan",
       count_entry(2) + drive_entry("/a") +
           "name=TDC:stype,description=t,type=string,value=x,fixed=n;" + drive_entry("/b"),
       false, 0, "TDC:ldlist=   1\nTDC:ldrive=/a\n"},
      {"drives before the count entry are not taken",
       drive_entry("/early") + count_entry(1) + drive_entry("/a"), false, 0,
       "TDC:ldlist=   1\nTDC:ldrive=/a\n"},
      {"no count entry writes nothing", drive_entry("/a"), true, 0,
       "TDC:ldlist=   1\nTDC:ldrive=/old\n"},
      {"a drive path of 255 characters is taken",
       count_entry(1) + drive_entry(std::string(255, 'p')), false, 0,
       "TDC:ldlist=   1\nTDC:ldrive=" + std::string(255, 'p') + "\n"},
      {"a drive path over 255 characters is refused",
       count_entry(2) + drive_entry("/a") + drive_entry(std::string(256, 'p')), true, 2060031,
       "TDC:ldlist=   1\nTDC:ldrive=/old\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Each row starts from a known state. The result is ignored because the file may already be
    // gone.
    std::remove(dir.file(kFile).c_str());
    if (k.file_before) dir.write(kFile, on_disk(old_text));
    tderrmsg msg{};
    EXPECT_EQ(write_local_cache_drives_from_buf(k.blob.c_str(), d(), nullptr, &msg), k.status);
    if (k.status == 2060031) {
      EXPECT_STREQ(msg.message,
                   "write_local_cache_drives_from_buf: Entry [TDC:ldrive] is longer than 255 "
                   "characters");
    }
    if (k.file_after) {
      EXPECT_EQ(dir.read(kFile), on_disk(*k.file_after));
    } else {
      EXPECT_FALSE(dir.exists(kFile));
    }
    EXPECT_FALSE(dir.exists(std::string(kFile) + "_tdlock"));
  }
}

TEST_F(LocalCacheTest, BlobWithAPlaceForTheListHandsItOut) {
  dir.write(kFile, "TDC:ldlist=   1\nTDC:ldrive=/old\n");
  List list;
  const std::string blob = count_entry(2) + drive_entry("/a") + drive_entry("/b");
  EXPECT_EQ(write_local_cache_drives_from_buf(blob.c_str(), d(), list.place(), &err), 0);
  EXPECT_EQ(list.paths(), (std::vector<std::string>{"/a", "/b"}));
  // With a place for the list the blob is only parsed, and the file keeps its old drives.
  EXPECT_EQ(dir.read(kFile), "TDC:ldlist=   1\nTDC:ldrive=/old\n");
  // Without a count entry the place is left as it was.
  localcachedrive* marker = list.head();
  // A copy again, so that the List keeps its nodes whatever the call does. Unlike the reader of
  // the file, this call does not set the place to null when it finds nothing.
  localcachedrive* place = marker;
  EXPECT_EQ(write_local_cache_drives_from_buf("nothing here", d(), &place, &err), 0);
  EXPECT_EQ(place, marker);
}

TEST_F(LocalCacheTest, RemovalNeedsTheExactText) {
  dir.write(kFile, "x");
  // A capital R is enough to miss the removal text. That is no error: the status is 0 and the file
  // stays.
  EXPECT_EQ(remove_local_cache_drive_config("name=TDC:LDconfigRemove", d(), &err), 0);
  EXPECT_TRUE(dir.exists(kFile));
  // The text may stand anywhere in the blob, and the file's content, here just "x", plays no part.
  EXPECT_EQ(remove_local_cache_drive_config("xx name=TDC:LDconfigremove yy", d(), &err), 0);
  EXPECT_FALSE(dir.exists(kFile));
  // The file is already gone, and removing it again succeeds without a message.
  EXPECT_EQ(remove_local_cache_drive_config("name=TDC:LDconfigremove", d(), &err), 0);
  EXPECT_STREQ(err.message, "");
}

TEST_F(LocalCacheTest, ListThatCannotBeDeletedIsNotReportedGone) {
  dir.write(kFile, "TDC:ldlist=   1\nTDC:ldrive=/old\n");
  FaultEnv env;
  env.fail(Op::kRemoveAt, 1, EBUSY, true);
  platform::ScopedEnv scoped(&env);
  const std::string blob = "name=TDC:LDconfigremove";
  // The status is the system's error number itself, so the caller learns that the old list is
  // still in force.
  EXPECT_EQ(write_local_cache_drives_from_buf(blob.c_str(), d(), nullptr, &err), EBUSY);
  EXPECT_EQ(std::string(err.message), "remove_local_cache_drive_config: Delete of file [" +
                                          dir.file(kFile) + "] failed with error [" +
                                          std::to_string(EBUSY) + " : " + std::strerror(EBUSY) +
                                          "]");
  EXPECT_EQ(dir.read(kFile), "TDC:ldlist=   1\nTDC:ldrive=/old\n");
}

// The removal text with a new list: the new list replaces the old one in
// one step, so a write that fails leaves the old list, not none.
TEST_F(LocalCacheTest, RemovalAndNewListNeverLeaveNoList) {
  dir.write(kFile, "TDC:ldlist=   1\nTDC:ldrive=/old\n");
  // No ';' stands between the removal text and the count entry, and both are still found.
  const std::string blob = "name=TDC:LDconfigremove" + count_entry(1) + drive_entry("/new");
  {
    FaultEnv env;
    env.fail(Op::kWrite, 1, ENOSPC, true);
    platform::ScopedEnv scoped(&env);
    // A failed write gives the store's own status, not ENOSPC, unlike the failed delete above,
    // which passes the error number on.
    EXPECT_EQ(write_local_cache_drives_from_buf(blob.c_str(), d(), nullptr, &err), 2060017);
  }
  EXPECT_EQ(dir.read(kFile), "TDC:ldlist=   1\nTDC:ldrive=/old\n");
  // The fault ended with the block, so the same blob now goes through.
  EXPECT_EQ(write_local_cache_drives_from_buf(blob.c_str(), d(), nullptr, &err), 0);
  EXPECT_EQ(read_back(), std::vector<std::string>{"/new"});
}

// --- Into a text area ----------------------------------------------------------------

TEST(FillLocalCacheDrives, RoomRuleAtItsBoundary) {
  List list({"/a"});
  const std::string count = count_entry(1);
  const std::string drive = drive_entry("/a");
  struct Case {
    uint64_t room;
    int32_t status;
    std::string text;
  };
  // An entry goes in only if it and the terminator fit. The count entry has 87 characters, so a
  // room of 87 takes nothing and 88 takes it. The drive entry adds 84, so 171 is one too few and
  // 172 holds both. Entries already written stay in the area when the status is 2060031.
  const Case cases[] = {
      {count.size(), 2060031, ""},
      {count.size() + 1, 2060031, count},
      {count.size() + drive.size(), 2060031, count},
      {count.size() + drive.size() + 1, 0, count + drive},
  };
  for (const Case& k : cases) {
    char text[1024] = {};
    EXPECT_EQ(fill_local_cache_drives_var_to_buf(text, k.room, list.head()), k.status) << k.room;
    EXPECT_EQ(std::string(text), k.text) << k.room;
  }
  char text[16] = "kept";
  EXPECT_EQ(fill_local_cache_drives_var_to_buf(text, sizeof text, nullptr), 0);
  EXPECT_STREQ(text, "kept");
}

TEST_F(LocalCacheTest, TooSmallAreaWhenReadingIntoIt) {
  List list({"/a"});
  ASSERT_EQ(write_local_cache_drives_from_var(list.head(), d(), &err), 0);
  // 64 characters are fewer than the count entry alone needs.
  char text[64] = {};
  EXPECT_EQ(read_local_cache_drives_into_buf(text, sizeof text, d(), &err), 2060031);
  EXPECT_STREQ(err.message,
               "read_local_cache_drives_into_buf: error [2060031] encountered while reading "
               "local cache drives");
}

TEST(RemoveLocalcache, DropsTheFirstExactMatchOnly) {
  struct Case {
    std::vector<std::string> before;
    const char* path;
    std::vector<std::string> after;
  };
  const Case cases[] = {
      {{"/a", "/b", "/a"}, "/a", {"/b", "/a"}},
      {{"/a", "/b", "/b"}, "/b", {"/a", "/b"}},
      {{"/a", "/b"}, "/c", {"/a", "/b"}},
      {{"/a", "/b"}, "/A", {"/a", "/b"}},
      {{"/a"}, "/a", {}},
      {{}, "/a", {}},
      {{"/a"}, nullptr, {"/a"}},
  };
  for (const Case& c : cases) {
    List list(c.before);
    // When the first node is dropped, the returned pointer is the new start of the list, or null
    // if nothing is left. Keeping the old head would leave the List with a node that is no longer
    // part of it.
    list.set(remove_localcache(list.head(), c.path));
    EXPECT_EQ(list.paths(), c.after) << (c.path ? c.path : "(none)");
  }
  // An empty list is a null head, which List's destructor passes on as well.
  free_localcache_list(nullptr);
}

}  // namespace
}  // namespace vader::testing
