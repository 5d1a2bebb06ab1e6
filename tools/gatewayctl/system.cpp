// gatewayctl's own system calls, POSIX.
#include "system.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace gatewayctl {

// Wraps the POSIX calls for descriptors, files and directories. Calls that can fail mostly return
// 0 or the errno value and hand their result over through a pointer; make_private_directory fills
// a struct instead, with the reason for a refusal. Both readers share one loop, and only standard
// input passes it a stop test.
std::string system_text(int err) { return std::strerror(err); }

int write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    // A write may take only part of the data, so the loop goes on from where it ended.
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

namespace {

int read_descriptor(int fd, std::string* text, const std::function<bool()>& stop) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) {
        // An interrupted read ends the loop only if stop says so; what was read before stays in
        // *text.
        if (stop && stop()) return EINTR;
        continue;
      }
      return errno;
    }
    if (n == 0) return 0;
    text->append(buf, static_cast<size_t>(n));
  }
}

}  // namespace

int read_whole_file(const std::string& path, std::string* text) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat st {};
  // Opening a directory read-only succeeds, so it is told apart here, before *text is cleared.
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return EISDIR;
  }
  text->clear();
  int err = read_descriptor(fd, text, nullptr);
  ::close(fd);
  return err;
}

int read_standard_input(std::string* text, const std::function<bool()>& stop) {
  text->clear();
  return read_descriptor(STDIN_FILENO, text, stop);
}

bool is_terminal(int fd) { return ::isatty(fd) == 1; }

int free_bytes(const std::string& path, uint64_t* bytes) {
  struct statvfs st {};
  // f_bavail leaves out blocks reserved for privileged users and counts in units of f_frsize: 1000
  // blocks of 4096 give 4096000 bytes.
  if (::statvfs(path.c_str(), &st) != 0) return errno;
  *bytes = static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_frsize);
  return 0;
}

int directory_writable(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  if (::access(dir.c_str(), W_OK | X_OK) != 0) return errno;
  return 0;
}

int make_temporary_directory(const std::string& pattern, std::string* path) {
  // mkdtemp writes the chosen name over the pattern's trailing XXXXXX, so it needs a writable,
  // terminated copy.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) return errno;
  *path = buf.data();
  return 0;
}

// --- A directory of the caller's own (session stores) ------------------------

PrivateDir make_private_directory(const std::string& path) {
  // An existing directory is accepted too, but it and a new one pass the same checks below; made
  // tells them apart.
  PrivateDir out;
  if (::mkdir(path.c_str(), 0700) == 0) {
    out.made = true;
  } else if (errno == ENOENT) {
    out.error = ENOENT;
    out.refusal = DirRefusal::kNoParent;
    return out;
  } else if (errno != EEXIST) {
    out.error = errno;
    return out;
  }
  // The checks use this descriptor, so they concern the directory opened even if the path is
  // renamed meanwhile. O_NOFOLLOW refuses a link as the last component only.
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    // Kept before lstat can overwrite errno; lstat only finds the reason for the refusal.
    out.error = errno;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
      if (S_ISLNK(st.st_mode)) {
        out.refusal = DirRefusal::kSymlink;
      } else if (!S_ISDIR(st.st_mode)) {
        out.error = ENOTDIR;
        out.refusal = DirRefusal::kNotDirectory;
      }
    }
    return out;
  }
  struct stat st {};
  int err = ::fstat(fd, &st) != 0 ? errno : 0;
  ::close(fd);
  if (err != 0) {
    out.error = err;
  } else if (st.st_uid != ::geteuid()) {
    out.error = EPERM;
    out.refusal = DirRefusal::kNotOwner;
    out.owner = static_cast<unsigned>(st.st_uid);
  } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    // Write access for group or others is refused, read access is not: 0755 passes, 0775 does not.
    out.error = EPERM;
    out.refusal = DirRefusal::kWritableByOthers;
    out.mode = static_cast<unsigned>(st.st_mode & 07777);
  }
  return out;
}

std::string own_program_path() {
  std::vector<char> buf(4096);
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return std::string();
  // readlink adds no terminator, so the length comes from n.
  return std::string(buf.data(), static_cast<size_t>(n));
}

std::string temporary_root() {
  const char* dir = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  return dir != nullptr && dir[0] != '\0' ? dir : "/tmp";
}

}  // namespace gatewayctl
