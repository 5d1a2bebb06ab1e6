// POSIX backend of the platform layer.
#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/platform.h"

namespace vader::platform {
namespace {

int write_all(int fd, const char* data, size_t len) {
  while (len > 0) {
    ssize_t n = ::write(fd, data, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += n;
    len -= static_cast<size_t>(n);
  }
  return 0;
}

class PosixEnv final : public Env {
 public:
  char separator() const override { return '/'; }

  std::string path_directory(const std::string& path) const override {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return std::string();
    return path.substr(0, slash + 1);
  }

  bool plain_name(std::string_view name) const override {
    return name.find('/') == std::string_view::npos;
  }

  int create_exclusive(const std::string& path, intptr_t* handle) override {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return errno;
    *handle = fd;
    return 0;
  }

  void close_file(intptr_t handle) override { ::close(static_cast<int>(handle)); }

  int write_new_file(const std::string& path, std::string_view data, bool sync) override {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return errno;
    int err = write_all(fd, data.data(), data.size());
    if (err == 0 && sync && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err != 0) ::unlink(path.c_str());
    return err;
  }

  int read_file(const std::string& path, std::string* data) override {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    data->clear();
    char buf[16384];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        int err = errno;
        ::close(fd);
        return err;
      }
      if (n == 0) break;
      data->append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return 0;
  }

  int rename_replace(const std::string& from, const std::string& to) override {
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  }

  int sync_directory(const std::string& dir) override {
    int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    int err = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return err;
  }

  int remove_file(const std::string& path) override {
    return ::unlink(path.c_str()) == 0 ? 0 : errno;
  }

  bool exists(const std::string& path) override {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
  }

  int list_directory(const std::string& pattern, std::vector<DirEntry>* entries) override {
    // The pattern is "<dir>/*": list <dir>.
    std::string dir = pattern;
    if (!dir.empty() && dir.back() == '*') dir.pop_back();
    if (dir.empty()) dir = ".";
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return errno;
    entries->clear();
    while (struct dirent* e = ::readdir(d)) {
      DirEntry entry;
      entry.name = e->d_name;
      struct stat st;
      std::string full = dir + (dir.back() == '/' ? "" : "/") + entry.name;
      if (::lstat(full.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) {
          entry.attributes |= kReparsePoint;
        } else if (S_ISDIR(st.st_mode)) {
          entry.attributes |= kDirectory;
        } else if (!S_ISREG(st.st_mode)) {
          entry.attributes |= kDevice;
        }
      } else {
        entry.attributes |= kOffline;  // vanished or unreadable: not ours to read
      }
      entries->push_back(std::move(entry));
    }
    ::closedir(d);
    return 0;
  }

  void sleep_ms(int ms) override {
    struct timespec ts;
    ts.tv_sec = ms / 1000;
    ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
  }

  LockTiming lock_timing() const override { return LockTiming{60000, 2}; }

  int random_bytes(void* buf, size_t len) override {
    auto* p = static_cast<unsigned char*>(buf);
    while (len > 0) {
      ssize_t n = ::getrandom(p, len, 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      p += n;
      len -= static_cast<size_t>(n);
    }
    return 0;
  }

  std::string error_text(int err) const override {
    char buf[256];
    // GNU strerror_r returns the text, which may or may not be buf.
    const char* text = ::strerror_r(err, buf, sizeof buf);
    return text != nullptr ? std::string(text) : std::string();
  }
};

}  // namespace

Env& default_env() {
  static PosixEnv env;
  return env;
}

}  // namespace vader::platform
