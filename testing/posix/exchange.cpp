// Exchanging two directories in one step: renameat2 with RENAME_EXCHANGE.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "testing/swap_env.h"

namespace vader::testing {

int exchange_directories(const std::string& a, const std::string& b) {
  long r = ::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
  return r == 0 ? 0 : errno;
}

}  // namespace vader::testing
