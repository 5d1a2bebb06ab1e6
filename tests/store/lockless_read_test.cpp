// Reads without the lock against a writer that writes in place, as older
// programs do: it takes the lock, truncates the file (or keeps its size),
// writes the new text in several pieces and lets the lock go. Readers and
// gathers run meanwhile; not one of them may accept a torn configuration.
// And a reader in a directory that it may not write reads the
// configuration.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "store/guarded_read.h"
#include "store/multiprocess_helpers.h"
#include "store/read_helpers.h"
#include "store/store_helpers.h"
#include "support/fixtures.h"
#include "support/unprivileged.h"
#include "vaderavovoririz/tdconfig.h"

namespace vader::testing {
namespace {

constexpr int kWriterRounds = 200;
// The most reads (each tenth one a gather) while the writer works.
constexpr int kMostReads = 200000;
// The window of a recent change, shortened for the readers by running
// their clock ahead; still far longer than a tick of the file times.
constexpr int64_t kShortWindowNs = 20'000'000;

// The versions that the writer writes, in turn: each second one has the
// length of the one before, so that it overwrites it in place without
// truncating.
std::vector<std::unique_ptr<Config>> versions() {
  std::vector<std::unique_ptr<Config>> out;
  auto drives = [](int n, char fill) {
    std::vector<DriveSpec> d;
    for (int i = 0; i < n; ++i) {
      d.push_back({"{" + std::to_string(i) + "}", "/drives/" + std::string(40, fill),
                   std::string(60, fill), i, i});
    }
    return d;
  };
  out.push_back(std::make_unique<Config>("one", kServer, kLsu, drives(0, 'a'), 1));
  out.push_back(std::make_unique<Config>("one", kServer, kLsu, drives(0, 'a'), 2));
  out.push_back(std::make_unique<Config>("three", kServer, kLsu, drives(3, 'b')));
  out.push_back(std::make_unique<Config>("three", kServer, kLsu, drives(3, 'c')));
  out.push_back(std::make_unique<Config>("five", kServer, kLsu, drives(5, 'd')));
  return out;
}

// The readers' backend: real files and real waits, a short window, times
// in whole seconds when asked; it counts the locks it takes (its calls are
// too many to keep). Each read of a file's content comes a while after the
// status taken before it, as for a reader that the system puts aside just
// then, so that the writer has time to start in between.
class ReaderEnv : public ReadEnv {
 public:
  explicit ReaderEnv(bool in_whole_seconds) {
    clock_ahead_ns = store::kRecentChangeNs - kShortWindowNs;
    whole_seconds = in_whole_seconds;
    // A writer's hold is short: waiting in steps of 1 ms for up to 20 s,
    // the readers never take its lock over.
    timing = {20000, 1};
    real_sleep = true;
    keep_record = false;
    before = [](int, const EnvCall& call) {
      if (call.op == Op::kRead) ::usleep(200);
      return 0;
    };
  }
  int create_at(platform::DirHandle d, const std::string& n, platform::FileHandle* f) override {
    int e = ReadEnv::create_at(d, n, f);
    if (e == 0 && is_lock_name(n)) ++locks_made;
    return e;
  }
  int locks_made = 0;
};

// The older writer, in a child process: plain system calls, the store's
// lock protocol, the file changed in place.
int run_in_place_writer(const std::string& path, const std::vector<std::string>& texts) {
  const std::string lock = path + "_tdlock";
  size_t size = texts.back().size();
  for (int round = 0; round < kWriterRounds; ++round) {
    const std::string& text = texts[round % texts.size()];
    int lock_fd;
    while ((lock_fd = ::open(lock.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644)) < 0) {
      if (errno != EEXIST) return 1;
      ::usleep(200);
    }
    int fd = ::open(path.c_str(), O_WRONLY);
    if (fd < 0) return 2;
    if (text.size() != size && ::ftruncate(fd, 0) != 0) return 3;
    // Three pieces, with pauses between them.
    const size_t third = text.size() / 3 + 1;
    for (size_t at = 0; at < text.size(); at += third) {
      const size_t n = std::min(third, text.size() - at);
      if (::pwrite(fd, text.data() + at, n, static_cast<off_t>(at)) != static_cast<ssize_t>(n)) {
        return 4;
      }
      ::usleep(100);
    }
    size = text.size();
    ::close(fd);
    ::close(lock_fd);
    if (::unlink(lock.c_str()) != 0) return 5;
    // Every fourth round the file rests longer than the readers' window.
    ::usleep(round % 4 == 3 ? 25000 : 300);
  }
  return 0;
}

struct Outcome {
  int reads = 0;
  int gathers = 0;
  int torn = 0;
  int lock_creations = 0;
  int writer_status = -1;
};

// Runs the writer in a child while this process reads and gathers.
Outcome race(bool whole_seconds) {
  ScratchDir dir;
  const std::string path = dir.file("td_srv_lsu");
  auto all = versions();
  std::vector<std::string> texts;
  std::set<std::string> blobs;
  for (auto& v : all) {
    tderrmsg err{};
    EXPECT_EQ(write_td_config_file_from_var(path.c_str(), v->get(), &err), 0);
    texts.push_back(dir.read("td_srv_lsu"));
    blobs.insert(blob_of(*v));
  }
  EXPECT_EQ(texts[0].size(), texts[1].size());
  EXPECT_EQ(texts[2].size(), texts[3].size());

  Outcome out;
  pid_t pid = ::fork();
  if (pid == 0) _exit(run_in_place_writer(path, texts));
  ReaderEnv env(whole_seconds);
  {
    platform::ScopedEnv scoped(&env);
    std::vector<char> area(kBlobArea, '\0');
    int status = 0;
    for (int i = 0; i < kMostReads; ++i) {
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        out.writer_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        break;
      }
      tderrmsg err{};
      if (i % 10 == 9) {
        area.assign(area.size(), '\0');
        int32_t s =
            read_td_config_files_to_buf(area.data(), area.size(), "", dir.path().c_str(), &err);
        ++out.gathers;
        if (s != 0 || blobs.count(area.data()) == 0) ++out.torn;
      } else {
        Config back;
        int32_t s = read_td_config_file_to_var(path.c_str(), back.get(), &err);
        ++out.reads;
        if (s != 0 || blobs.count(blob_of(back)) == 0) ++out.torn;
      }
    }
  }
  if (out.writer_status < 0) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    out.writer_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  out.lock_creations = env.locks_made;
  return out;
}

TEST(InPlaceWriter, NoReadOrGatherAcceptsATornConfiguration) {
  const Outcome out = race(false);
  EXPECT_EQ(out.writer_status, 0);
  EXPECT_EQ(out.torn, 0) << out.reads << " reads, " << out.gathers << " gathers";
  // Both ways were taken: under the lock while the file was changing,
  // without it while it rested.
  const int reads = out.reads + out.gathers;
  EXPECT_GT(out.lock_creations, 0);
  EXPECT_LT(out.lock_creations, reads);
}

// Where the file times keep whole seconds, they cannot tell a change: every
// read takes the lock.
TEST(InPlaceWriter, WithWholeSecondTimesEveryReadTakesTheLock) {
  const Outcome out = race(true);
  EXPECT_EQ(out.writer_status, 0);
  EXPECT_EQ(out.torn, 0) << out.reads << " reads, " << out.gathers << " gathers";
  EXPECT_EQ(out.lock_creations, out.reads + out.gathers);
}

// A reader that may not write the configuration directory (an
// administrator looking) reads the configuration, the gather and the local
// cache drive list, and nothing is made there.
TEST(ReadOnlyDirectory, ReaderWhoCannotWriteTheDirectoryReadsTheConfiguration) {
  if (!can_drop_privileges()) GTEST_SKIP() << "needs root to drop to an unprivileged user";
  ScratchDir dir;  // root's, 0755
  auto stored = versions();
  Config& c = *stored[4];
  tderrmsg err{};
  ASSERT_EQ(write_td_config_file_from_var(dir.file("td_srv_lsu").c_str(), c.get(), &err), 0);
  localcachedrive* cache = make_cache_list({"/cache/a", "/cache/b"});
  ASSERT_EQ(write_local_cache_drives_from_var(cache, dir.path().c_str(), &err), 0);
  free_localcache_list(cache);
  const std::string expected = blob_of(c);
  const std::vector<std::string> before = dir.list();
  ASSERT_EQ(
      run_unprivileged([&] {
        // The files were written a moment ago: the clock runs ahead, so
        // that the test does not wait for them to come to rest.
        ReadEnv env;
        platform::ScopedEnv scoped(&env);
        if (::access(dir.path().c_str(), W_OK) == 0) return 1;
        Config back;
        tderrmsg e{};
        if (read_td_config_file_to_var(dir.file("td_srv_lsu").c_str(), back.get(), &e) != 0 ||
            blob_of(back) != expected) {
          return 2;
        }
        std::vector<char> area(kBlobArea, '\0');
        if (read_td_config_files_to_buf(area.data(), area.size(), "", dir.path().c_str(), &e) !=
                0 ||
            area.data() != expected) {
          return 3;
        }
        localcachedrive* list = nullptr;
        if (read_local_cache_drives_into_var(&list, dir.path().c_str(), &e) != 0) return 4;
        const bool same = cache_paths(list) == std::vector<std::string>{"/cache/a", "/cache/b"};
        free_localcache_list(list);
        if (!same) return 5;
        return e.message[0] == '\0' && env.lock_deletions() == 0 ? 0 : 6;
      }),
      0);
  EXPECT_EQ(dir.list(), before);
}

}  // namespace
}  // namespace vader::testing
