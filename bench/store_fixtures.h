// What the store's benchmarks set up alike: a scratch directory of the run,
// a configuration record of n drives, and a whole file read back.
#ifndef VADER_BENCH_STORE_FIXTURES_H_
#define VADER_BENCH_STORE_FIXTURES_H_

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "host.h"
#include "vaderavovoririz/tdconfig.h"

namespace vader::bench {

// A new, empty directory of that name in the run's scratch directory.
inline std::string scratch(const std::string& name) {
  std::string dir = BenchHost::get().dir() + name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

inline void set_text(char (&field)[1024], const std::string& text) {
  std::memset(field, 0, sizeof field);
  std::memcpy(field, text.data(), std::min(text.size(), sizeof field - 1));
}

// A configuration of n drives at drive_dir + "d<i>", each with the given
// ID. Short texts, so that 100 drives fit the configuration file's 10240
// bytes. The drives are freed with free_tdlist.
inline transferdrive_config make_config(const std::string& sserver, int n,
                                        const std::string& drive_dir, const char* id) {
  transferdrive_config c{};
  c.mode = 1;
  c.operation = 2;
  c.state = 1;
  c.tdlist = n;
  set_text(c.stype, "amazon_raw");
  set_text(c.sserver, sserver);
  set_text(c.LSU, "lsu");
  transferdrive** tail = &c.drives;
  for (int i = 0; i < n; ++i) {
    auto* d = static_cast<transferdrive*>(std::calloc(1, sizeof(transferdrive)));
    set_text(d->path, drive_dir + "d" + std::to_string(i));
    set_text(d->id, id);
    set_text(d->description, "d" + std::to_string(i));
    d->sequence = i;
    *tail = d;
    tail = &d->next;
  }
  return c;
}

// The whole file; aborts the run when it cannot be read.
inline std::string read_all(const std::string& path) {
  std::string text;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) std::abort();
  char buf[16384];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return text;
}

// Syncs the directory, so that the names made or removed in it last.
inline void fsync_dir(const std::string& dir) {
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ::fsync(dfd);
  ::close(dfd);
}

// Creates path exclusively with text, durably: write, fsync of the file,
// fsync of its directory dir. The least a durable new file costs.
inline void durable_create(const std::string& dir, const std::string& path,
                           const std::string& text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) std::abort();
  if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::abort();
  ::fsync(fd);
  ::close(fd);
  fsync_dir(dir);
}

}  // namespace vader::bench

#endif  // VADER_BENCH_STORE_FIXTURES_H_
