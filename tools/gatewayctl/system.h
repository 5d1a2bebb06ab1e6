// The operating system calls of gatewayctl itself (the library's own go
// through its platform layer). Each returns 0 or the C runtime's error
// number; system_text() gives its text.
#ifndef VADER_TOOLS_GATEWAYCTL_SYSTEM_H_
#define VADER_TOOLS_GATEWAYCTL_SYSTEM_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace gatewayctl {

std::string system_text(int err);

// Writes all of data to the descriptor, again after an interruption.
int write_all(int fd, const char* data, size_t size);
// Reads a whole file; a directory is refused with EISDIR.
int read_whole_file(const std::string& path, std::string* text);
// Reads standard input to its end. An interrupted read ends the reading
// with EINTR when stop() says so, and is repeated otherwise.
int read_standard_input(std::string* text, const std::function<bool()>& stop);

bool is_terminal(int fd);
// Bytes an unprivileged writer may still use on the file system of path.
int free_bytes(const std::string& path, uint64_t* bytes);
// 0 when dir is a directory in which files can be created.
int directory_writable(const std::string& dir);
// Makes a new directory from a pattern ending in "XXXXXX".
int make_temporary_directory(const std::string& pattern, std::string* path);
// --- A directory of the caller's own (session stores) ------------------------
// What a private directory is refused for (PrivateDir::refusal).
enum class DirRefusal { kNone, kNoParent, kSymlink, kNotDirectory, kNotOwner, kWritableByOthers };
struct PrivateDir {
  int error = 0;  // 0, or the C runtime's error number
  DirRefusal refusal = DirRefusal::kNone;
  bool made = false;   // a new directory was made
  unsigned owner = 0;  // with kNotOwner: the user that owns it
  unsigned mode = 0;   // with kWritableByOthers: its permission bits
};
// Makes path a new directory of mode 0700 (its parent must exist: nothing
// above it is made), or takes an existing one only when it is a directory,
// not a symbolic link, owned by the effective user and writable by no one
// else. What is found is looked at through a handle opened without
// following a link at path.
PrivateDir make_private_directory(const std::string& path);

// The running program's own file, or "" when the system does not say.
std::string own_program_path();
// The directory for temporary files: $TMPDIR, else /tmp.
std::string temporary_root();

}  // namespace gatewayctl

#endif  // VADER_TOOLS_GATEWAYCTL_SYSTEM_H_
