// Exchanging two directories on Windows. The system has no single call for
// it, so it takes three renames (a to a spare name, b to a, the spare to b),
// undone when a later one fails. A directory that is open without delete
// sharing, as the platform layer holds every directory it works in, cannot
// be renamed: the exchange then fails with EACCES and changes nothing.
#include <windows.h>

#include <cerrno>

#include "testing/swap_env.h"

namespace vader::testing {
namespace {

int last_error() {
  switch (GetLastError()) {
    case ERROR_SHARING_VIOLATION:
    case ERROR_ACCESS_DENIED:
      return EACCES;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ENOENT;
    default:
      return EIO;
  }
}

bool move(const std::string& from, const std::string& to) {
  return MoveFileExA(from.c_str(), to.c_str(), 0) != 0;
}

}  // namespace

int exchange_directories(const std::string& a, const std::string& b) {
  const std::string spare = a + ".exchanging";
  if (!move(a, spare)) return last_error();
  if (!move(b, a)) {
    int err = last_error();
    move(spare, a);
    return err;
  }
  if (!move(spare, b)) {
    int err = last_error();
    move(a, b);
    move(spare, a);
    return err;
  }
  return 0;
}

}  // namespace vader::testing
