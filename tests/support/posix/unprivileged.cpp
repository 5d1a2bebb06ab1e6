// A forked child that drops to an unprivileged user.
#include "support/unprivileged.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace vader::testing {

bool can_drop_privileges() { return ::geteuid() == 0; }

int start_unprivileged(const std::function<int()>& body) {
  pid_t pid = ::fork();
  if (pid != 0) return pid < 0 ? -1 : static_cast<int>(pid);
  // The child: groups first, then the group, then the user, and make sure
  // there is no way back.
  if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0 ||
      ::setuid(0) == 0) {
    ::_exit(255);
  }
  int result = body();
  ::_exit(result & 0xFF);
}

int wait_child(int pid) {
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  if (r < 0 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

int run_unprivileged(const std::function<int()>& body) {
  int pid = start_unprivileged(body);
  return pid < 0 ? -1 : wait_child(pid);
}

}  // namespace vader::testing
