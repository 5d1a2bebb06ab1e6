// The configuration store: writing and reading configurations, the gather of
// a directory, applying a blob of new drives, and the hand-over of a lock
// between two processes.
//
// Baselines: the same bytes written with the same durable sequence in plain
// POSIX calls (temporary file, fsync, rename, fsync of the directory) and
// read with open/read/close; the gather against listing the directory and
// reading every file with open/read/close; applying a blob of ten new drives
// against the durable creation of the same eleven files. The lock hand-over
// has a time target instead of a baseline.
//
// Reads and gathers are measured on files at rest: a configuration changed
// within the last few seconds is read under its lock (see
// src/store/guarded_read.h), so the cases wait until their files are
// older than that; BM_StoreReadRecent shows the locked read itself.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "host.h"
#include "pair.h"
#include "platform/platform.h"
#include "store_fixtures.h"
#include "syscall_count.h"
#include "vaderavovoririz/tdconfig.h"

namespace vader::bench {
namespace {

namespace fs = std::filesystem;
using clock = std::chrono::steady_clock;

// The baseline writer: what a durable replacement of a file costs at least.
void durable_write(const std::string& dir, const std::string& path, const std::string& text) {
  const std::string tmp = path + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) std::abort();
  if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::abort();
  ::fsync(fd);
  ::close(fd);
  if (::rename(tmp.c_str(), path.c_str()) != 0) std::abort();
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ::fsync(dfd);
  ::close(dfd);
}

// The baseline reader: one open, reads into a buffer, close.
size_t plain_read(const char* path, char* buf, size_t size) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) std::abort();
  size_t total = 0;
  ssize_t n;
  while ((n = ::read(fd, buf + total, size - total)) > 0) total += static_cast<size_t>(n);
  ::close(fd);
  return total;
}

// The gather's baseline: every "td_" file of dir read whole, by path, in
// listing order; the bytes read.
size_t plain_gather(const std::string& dir, char* buf, size_t size) {
  DIR* d = ::opendir(dir.c_str());
  size_t total = 0;
  std::string path = dir + "/";
  const size_t base = path.size();
  while (dirent* e = ::readdir(d)) {
    if (std::strncmp(e->d_name, "td_", 3) != 0) continue;
    path.resize(base);
    path += e->d_name;
    total += plain_read(path.c_str(), buf, size);
  }
  ::closedir(d);
  return total;
}

// How long a file must have been left alone before the store reads it
// without its lock, with a margin.
constexpr int64_t kSettleNs = 4'000'000'000LL;

// Waits until the file at path was last changed kSettleNs ago.
void settle(const std::string& path) {
  for (;;) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) std::abort();
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    const int64_t age =
        (now.tv_sec - st.st_ctim.tv_sec) * 1000000000LL + (now.tv_nsec - st.st_ctim.tv_nsec);
    if (age >= kSettleNs) return;
    ::usleep(static_cast<useconds_t>((kSettleNs - age) / 1000 + 1000));
  }
}

void BM_StoreWrite(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::string dir = scratch("write" + std::to_string(n));
  transferdrive_config c = make_config("srv", n, "/drives/", "NULL");
  const std::string path = dir + "/td_srv_lsu";
  tderrmsg err{};
  if (write_td_config_file_from_var(path.c_str(), &c, &err) != 0) std::abort();
  const std::string text = read_all(path);
  const std::string base_path = dir + "/plain_srv_lsu";
  run_pair(
      state, 1,
      [&] { benchmark::DoNotOptimize(write_td_config_file_from_var(path.c_str(), &c, &err)); },
      [&] { durable_write(dir, base_path, text); }, Targets{});
  state.counters["bytes"] = static_cast<double>(text.size());
  free_tdlist(c.drives);
}

constexpr int kReadsPerBatch = 50;

// One read of a configuration of n drives (0, 10, 100) at rest.
void BM_StoreRead(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::string dir = scratch("read" + std::to_string(n));
  transferdrive_config c = make_config("srv", n, "/drives/", "NULL");
  const std::string path = dir + "/td_srv_lsu";
  tderrmsg err{};
  if (write_td_config_file_from_var(path.c_str(), &c, &err) != 0) std::abort();
  free_tdlist(c.drives);
  settle(path);
  std::vector<char> buf(1 << 16);
  auto read_case = [&] {
    transferdrive_config r{};
    benchmark::DoNotOptimize(read_td_config_file_to_var(path.c_str(), &r, &err));
    if (r.tdlist != n) std::abort();
    free_tdlist(r.drives);
  };
  auto read_base = [&] {
    benchmark::DoNotOptimize(plain_read(path.c_str(), buf.data(), buf.size()));
  };
  Targets t;
  t.max_ratio = n >= 100 ? 5 : n >= 10 ? 2 : 1.5;
  // A batch is a caller's loop: read, free, read, free, ... with nothing
  // of the benchmark's own on the heap in between.
  run_pair(state, kReadsPerBatch, read_case, read_base, t);
  add_syscall_counters(state, read_case, read_base, 20, 1, true);
}

// The same read of a file changed a moment ago: read under its lock, as
// every read was before (information, no target).
void BM_StoreReadRecent(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::string dir = scratch("recent" + std::to_string(n));
  transferdrive_config c = make_config("srv", n, "/drives/", "NULL");
  const std::string path = dir + "/td_srv_lsu";
  tderrmsg err{};
  if (write_td_config_file_from_var(path.c_str(), &c, &err) != 0) std::abort();
  free_tdlist(c.drives);
  std::vector<char> buf(1 << 16);
  auto read_case = [&] {
    transferdrive_config r{};
    benchmark::DoNotOptimize(read_td_config_file_to_var(path.c_str(), &r, &err));
    if (r.tdlist != n) std::abort();
    free_tdlist(r.drives);
  };
  auto read_base = [&] {
    benchmark::DoNotOptimize(plain_read(path.c_str(), buf.data(), buf.size()));
  };
  // A change of the file's status (its mode, to what it was) keeps it
  // recent without touching its content.
  auto touch = [&] {
    if (::chmod(path.c_str(), 0644) != 0) std::abort();
  };
  run_pair_prepared(state, touch, read_case, touch, read_base, Targets{});
  add_syscall_counters(state, read_case, read_base, 20, 1, false);
}

constexpr int kGatherFiles = 1000;

void BM_Gather(benchmark::State& state) {
  const std::string dir = scratch("gather");
  tderrmsg err{};
  for (int i = 0; i < kGatherFiles; ++i) {
    char sserver[32];
    std::snprintf(sserver, sizeof sserver, "srv%04d", i);
    transferdrive_config c = make_config(sserver, 2, "/drives/", "NULL");
    if (write_td_config_file_from_var("amazon_raw", sserver, "lsu", dir.c_str(), &c, &err) != 0) {
      std::abort();
    }
    free_tdlist(c.drives);
  }
  settle(dir + "/td_srv0999_lsu");
  std::vector<char> blob(8 << 20);
  std::vector<char> buf(1 << 16);
  size_t blob_length = 0;
  auto gather = [&] {
    blob[0] = '\0';
    if (read_td_config_files_to_buf(blob.data(), blob.size(), "", dir.c_str(), &err) != 0) {
      std::abort();
    }
    blob_length = std::strlen(blob.data());
  };
  auto plain = [&] { benchmark::DoNotOptimize(plain_gather(dir, buf.data(), buf.size())); };
  Targets t;
  t.max_ratio = 1.3;
  run_pair(state, 1, gather, plain, t);
  add_syscall_counters(state, gather, plain, 2, kGatherFiles, true);
  state.counters["files"] = kGatherFiles;
  state.counters["blob_bytes"] = static_cast<double>(blob_length);
}

// The gather at scale: n configurations of 2 drives each, written in the
// store's format with plain calls (the store's writer flushes every file),
// against listing the directory and reading each file with open/read/close.
// Besides the time: the peak memory of one gather in a child process,
// beyond what it had at its start, against the blob's size (the caller's
// area holds the blob; the rest is the store's).
std::string config_text(int i) {
  char server[32];
  std::snprintf(server, sizeof server, "srv%06d", i);
  std::string t;
  t += "TDC:stype=amazon_raw\nTDC:sserver=" + std::string(server) + "\nTDC:LSU=lsu\n";
  t += "TDC:mode=1\nTDC:operation=2\nTDC:state=1\nTDC:networkop=0\nTDC:localcachemode=0\n";
  t += "TDC:tdlist=2\n";
  for (int d = 0; d < 2; ++d) {
    t += "TDC:id={" + std::to_string(i) + "-" + std::to_string(d) + "}\n";
    t += "TDC:path=/drives/" + std::string(server) + "/d" + std::to_string(d) + "\n";
    t += "TDC:tdstate=0\nTDC:sequence=" + std::to_string(d) + "\n";
    t += "TDC:description=drive " + std::to_string(d) + "\n";
  }
  return t;
}

// A line "<key>: <n> kB" of /proc/self/status, in KiB (0 when absent).
long status_kib(const char* key) {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return 0;
  char line[256];
  long value = 0;
  const size_t key_length = std::strlen(key);
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, key, key_length) == 0 && line[key_length] == ':') {
      value = std::strtol(line + key_length + 1, nullptr, 10);
      break;
    }
  }
  std::fclose(f);
  return value;
}

// Sets the peak resident size back to the resident size now.
void reset_peak() {
  std::FILE* f = std::fopen("/proc/self/clear_refs", "w");
  if (f == nullptr) return;
  std::fputs("5", f);
  std::fclose(f);
}

void BM_GatherScale(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::string dir = scratch("scale" + std::to_string(n));
  for (int i = 0; i < n; ++i) {
    char name[48];
    std::snprintf(name, sizeof name, "/td_srv%06d_lsu", i);
    const std::string text = config_text(i);
    int fd = ::open((dir + name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      std::abort();
    }
    ::close(fd);
  }
  settle(dir);
  tderrmsg err{};
  // 1.6 KB of entries per configuration, with room to spare.
  const size_t area_size = static_cast<size_t>(n) * 2048 + 4096;
  std::unique_ptr<char[]> blob(new char[area_size]);
  std::vector<char> buf(1 << 16);
  size_t blob_length = 0;
  auto gather = [&] {
    blob[0] = '\0';
    if (read_td_config_files_to_buf(blob.get(), area_size, "", dir.c_str(), &err) != 0) {
      std::abort();
    }
  };
  auto plain = [&] { benchmark::DoNotOptimize(plain_gather(dir, buf.data(), buf.size())); };
  gather();
  blob_length = std::strlen(blob.get());
  Targets t;
  t.max_ratio = 1.3;
  run_pair(state, 1, gather, plain, t);
  // Peak memory of one gather, in a child that starts with a fresh area.
  int pipe_fd[2];
  if (::pipe(pipe_fd) != 0) std::abort();
  pid_t pid = ::fork();
  if (pid == 0) {
    blob.reset();
    reset_peak();
    const long before = status_kib("VmRSS");
    // Pages of the system's own, so that none of them was resident before.
    void* pages =
        ::mmap(nullptr, area_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) _exit(3);
    char* area = static_cast<char*>(pages);
    area[0] = '\0';
    tderrmsg e{};
    if (read_td_config_files_to_buf(area, area_size, "", dir.c_str(), &e) != 0) _exit(1);
    const long grown = status_kib("VmHWM") - before;
    if (::write(pipe_fd[1], &grown, sizeof grown) != sizeof grown) _exit(2);
    _exit(0);
  }
  long grown_kib = 0;
  if (::read(pipe_fd[0], &grown_kib, sizeof grown_kib) != sizeof grown_kib) grown_kib = -1;
  ::waitpid(pid, nullptr, 0);
  ::close(pipe_fd[0]);
  ::close(pipe_fd[1]);
  state.counters["files"] = n;
  state.counters["blob_mib"] = static_cast<double>(blob_length) / (1 << 20);
  state.counters["peak_mib"] = static_cast<double>(grown_kib) / 1024;
  state.counters["peak_per_blob"] =
      static_cast<double>(grown_kib) * 1024 / static_cast<double>(blob_length);
  fs::remove_all(dir);
}

// Fill mode over a blob of one configuration with 8000 drives against the
// same with 800: linear within the 12 times the drives.
void BM_FillDrives(benchmark::State& state) {
  auto blob_of = [](int n) {
    transferdrive_config c = make_config("srv", n, "/drives/", "NULL");
    std::string text(static_cast<size_t>(n) * 512 + 4096, '\0');
    uint64_t room = text.size();
    if (write_td_var_to_buf(&text[0], room, &c) != 0) std::abort();
    free_tdlist(c.drives);
    text.resize(std::strlen(text.c_str()));
    return text;
  };
  const std::string many = blob_of(8000);
  const std::string few = blob_of(800);
  auto fill = [](const std::string& blob, int n) {
    transferdrive_config r{};
    set_text(r.stype, "amazon_raw");
    set_text(r.sserver, "srv");
    set_text(r.LSU, "lsu");
    if (fill_td_var_from_buf(blob.c_str(), &r) != 0 || r.tdlist != n) std::abort();
    free_tdlist(r.drives);
  };
  Targets t;
  t.max_ratio = 12;
  run_pair(
      state, 1, [&] { fill(many, 8000); }, [&] { fill(few, 800); }, t);
}

// Applying a blob of one configuration with ten new drives: ten ID files
// created, each in its drive's directory, and the configuration file. The
// baseline creates the same eleven files with the same bytes, each durably
// and no more (write, fsync of the file, fsync of its directory); both
// sides start from directories without them, prepared outside the timing.
void BM_ApplyTenNewDrives(benchmark::State& state) {
  constexpr int kDrives = 10;
  const std::string dir = scratch("apply");
  const std::string drives = scratch("apply_drives") + "/";
  std::vector<std::string> drive_dirs;
  for (int i = 0; i < kDrives; ++i) {
    drive_dirs.push_back(drives + "d" + std::to_string(i));
    fs::create_directories(drive_dirs.back());
  }
  transferdrive_config c = make_config("srv", kDrives, drives, "NULL");
  std::vector<char> blob(1 << 16, '\0');
  uint64_t room = blob.size();
  if (write_td_var_to_buf(blob.data(), room, &c) != 0) std::abort();
  free_tdlist(c.drives);
  tderrmsg err{};
  const std::string config_path = dir + "/td_srv_lsu";
  auto reset = [&] {
    for (const std::string& d : drive_dirs) fs::remove(d + "/td_id");
    fs::remove(config_path);
  };
  auto apply = [&] {
    if (write_td_config_from_buf(blob.data(), dir.c_str(), nullptr, nullptr, &err) != 0) {
      std::fprintf(stderr, "apply: %s\n", err.message);
      std::abort();
    }
  };
  // The bytes that the store writes, taken from one application.
  reset();
  apply();
  const std::string config_text = read_all(config_path);
  std::vector<std::string> id_texts;
  for (const std::string& d : drive_dirs) id_texts.push_back(read_all(d + "/td_id"));
  Targets t;
  t.max_ratio = 1.3;
  run_pair_prepared(
      state, reset, apply, reset,
      [&] {
        for (int i = 0; i < kDrives; ++i) {
          durable_create(drive_dirs[i], drive_dirs[i] + "/td_id", id_texts[i]);
        }
        durable_create(dir, config_path, config_text);
      },
      t);
  state.counters["files"] = kDrives + 1;
}

// Lock hand-over between two processes. The holder (a child process) reads
// the configuration, changed a moment before so that it is read under its
// lock, through a platform layer whose file read takes about 20 ms, so that
// it holds the lock meanwhile; the waiter (this process)
// starts its own read once the lock is held. The sample is the time from
// the holder starting to delete the lock file to the waiter's exclusive
// creation of it succeeding, both on the system's monotonic clock.
bool is_lock(const std::string& path) {
  const std::string suffix = "_tdlock";
  return path.size() > suffix.size() &&
         path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
}

int64_t steady_now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(clock::now().time_since_epoch())
      .count();
}

class HolderEnv : public platform::EnvWrapper {
 public:
  HolderEnv(int held_fd, int released_fd, int hold_us)
      : EnvWrapper(&platform::default_env()),
        held_fd_(held_fd),
        released_fd_(released_fd),
        hold_us_(hold_us) {}
  int create_at(platform::DirHandle d, const std::string& n, platform::FileHandle* f) override {
    int err = target()->create_at(d, n, f);
    if (err == 0 && is_lock(n)) {
      char c = 'H';
      if (::write(held_fd_, &c, 1) != 1) _exit(3);
    }
    return err;
  }
  int open_read_at(platform::DirHandle d, const std::string& n, platform::FileHandle* f) override {
    ::usleep(static_cast<useconds_t>(hold_us_));
    return target()->open_read_at(d, n, f);
  }
  int remove_at(platform::DirHandle d, const std::string& n) override {
    if (!is_lock(n)) return target()->remove_at(d, n);
    int64_t t = steady_now_ns();
    int err = target()->remove_at(d, n);
    if (::write(released_fd_, &t, sizeof t) != sizeof t) _exit(3);
    return err;
  }

 private:
  int held_fd_;
  int released_fd_;
  int hold_us_;
};

class WaiterEnv : public platform::EnvWrapper {
 public:
  WaiterEnv() : EnvWrapper(&platform::default_env()) {}
  int create_at(platform::DirHandle d, const std::string& n, platform::FileHandle* f) override {
    int err = target()->create_at(d, n, f);
    if (err == 0 && is_lock(n)) acquired_ns = steady_now_ns();
    return err;
  }
  int64_t acquired_ns = 0;
};

void BM_LockHandover(benchmark::State& state) {
  const std::string dir = scratch("lock");
  transferdrive_config c = make_config("srv", 2, "/drives/", "NULL");
  const std::string path = dir + "/td_srv_lsu";
  tderrmsg err{};
  if (write_td_config_file_from_var(path.c_str(), &c, &err) != 0) std::abort();
  free_tdlist(c.drives);
  std::mt19937 jitter(12345);
  std::vector<double> samples;
  for (auto _ : state) {
    // A file changed a moment ago is read under its lock (a change of its
    // mode to what it was keeps it so); at rest it would be read without.
    if (::chmod(path.c_str(), 0644) != 0) std::abort();
    int held[2];
    int released[2];
    if (::pipe(held) != 0 || ::pipe(released) != 0) std::abort();
    // 20 ms plus up to 2 ms, so that the release falls anywhere between
    // two attempts of the waiter.
    const int hold_us = 20000 + static_cast<int>(jitter() % 2000);
    pid_t pid = ::fork();
    if (pid == 0) {
      HolderEnv env(held[1], released[1], hold_us);
      platform::ScopedEnv scoped(&env);
      transferdrive_config r{};
      tderrmsg e{};
      int32_t status = read_td_config_file_to_var(path.c_str(), &r, &e);
      _exit(status == 0 ? 0 : 1);
    }
    char c1;
    if (::read(held[0], &c1, 1) != 1) std::abort();
    WaiterEnv env;
    {
      platform::ScopedEnv scoped(&env);
      transferdrive_config r{};
      if (read_td_config_file_to_var(path.c_str(), &r, &err) != 0) std::abort();
      free_tdlist(r.drives);
    }
    int64_t released_ns = 0;
    if (::read(released[0], &released_ns, sizeof released_ns) != sizeof released_ns) std::abort();
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    if (!WIFEXITED(wstatus) || WEXITSTATUS(wstatus) != 0) std::abort();
    for (int fd : {held[0], held[1], released[0], released[1]}) ::close(fd);
    double sample = static_cast<double>(env.acquired_ns - released_ns);
    state.SetIterationTime(sample * 1e-9);
    samples.push_back(sample);
  }
  std::vector<double> target(1, 10.0 * 1e6);
  Targets t;
  t.max_ms = 10;
  report(state, samples, target, 0, 0, t);
  state.counters["base_is_target"] = 1;
  std::vector<double> sorted = samples;
  std::sort(sorted.begin(), sorted.end());
  state.counters["max_ns"] = sorted.empty() ? 0 : sorted.back();
}

// What the system calls that reads are made of cost here (information, no
// target), each against getppid, about the cheapest call there is: a read
// of the store makes more of them than a plain read (see the system calls
// per file in the table), and on a machine where each costs a microsecond
// that, more than anything in user space, sets its ratio.
enum class Call {
  kFstat,
  kFstatatMissing,
  kFstatfs,
  kOpenatClose,
  kOpenPathClose,
  kReadSmall,
  kReadAtRestCalls,  // the single read's five calls alone: its floor
};

void BM_SystemCall(benchmark::State& state, Call call) {
  const std::string dir = scratch("syscall");
  const std::string path = dir + "/td_srv_lsu";
  {
    transferdrive_config c = make_config("srv", 2, "/drives/", "NULL");
    tderrmsg err{};
    if (write_td_config_file_from_var(path.c_str(), &c, &err) != 0) std::abort();
    free_tdlist(c.drives);
  }
  const std::string lock_path = path + "_tdlock";
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (dfd < 0 || fd < 0) std::abort();
  char buf[4096];
  auto run_call = [&] {
    struct stat st;
    struct statfs sfs;
    switch (call) {
      case Call::kFstat:
        benchmark::DoNotOptimize(::fstat(fd, &st));
        break;
      case Call::kFstatatMissing:
        benchmark::DoNotOptimize(::fstatat(dfd, "td_srv_lsu_tdlock", &st, AT_SYMLINK_NOFOLLOW));
        break;
      case Call::kFstatfs:
        benchmark::DoNotOptimize(::fstatfs(dfd, &sfs));
        break;
      case Call::kOpenatClose:
        ::close(::openat(dfd, "td_srv_lsu", O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        break;
      case Call::kOpenPathClose:
        ::close(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        break;
      case Call::kReadSmall:
        benchmark::DoNotOptimize(::pread(fd, buf, sizeof buf, 0));
        break;
      case Call::kReadAtRestCalls: {
        int f = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        benchmark::DoNotOptimize(::read(f, buf, sizeof buf));
        benchmark::DoNotOptimize(::lstat(lock_path.c_str(), &st));
        benchmark::DoNotOptimize(::fstat(f, &st));
        ::close(f);
        break;
      }
    }
  };
  run_pair(
      state, 100, run_call, [] { benchmark::DoNotOptimize(::getppid()); }, Targets{});
  ::close(fd);
  ::close(dfd);
}

BENCHMARK(BM_StoreWrite)->Arg(0)->Arg(10)->Arg(100)->UseManualTime();
BENCHMARK(BM_StoreRead)->Arg(0)->Arg(10)->Arg(100)->UseManualTime();
BENCHMARK(BM_StoreReadRecent)->Arg(0)->Arg(10)->UseManualTime();
BENCHMARK(BM_Gather)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SystemCall, fstat, Call::kFstat)->UseManualTime();
BENCHMARK_CAPTURE(BM_SystemCall, fstatat_missing, Call::kFstatatMissing)->UseManualTime();
BENCHMARK_CAPTURE(BM_SystemCall, fstatfs, Call::kFstatfs)->UseManualTime();
BENCHMARK_CAPTURE(BM_SystemCall, openat_close, Call::kOpenatClose)->UseManualTime();
BENCHMARK_CAPTURE(BM_SystemCall, open_path_close, Call::kOpenPathClose)->UseManualTime();
BENCHMARK_CAPTURE(BM_SystemCall, pread_small, Call::kReadSmall)->UseManualTime();
BENCHMARK_CAPTURE(BM_SystemCall, read_at_rest_calls, Call::kReadAtRestCalls)->UseManualTime();
BENCHMARK(BM_GatherScale)->Arg(1000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GatherScale)
    ->Arg(100000)
    ->Iterations(6)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FillDrives)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApplyTenNewDrives)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LockHandover)->UseManualTime()->Iterations(60)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vader::bench
