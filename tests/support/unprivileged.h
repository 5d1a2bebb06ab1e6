// Running part of a test as an unprivileged user: the store runs as root
// inside backup services, while drive directories may be written by any
// user. A forked child drops to uid and gid 65534 ("nobody") and runs the
// body; tests that need it are skipped when the suite does not run as root.
// (support/posix/.)
#ifndef VADER_TESTS_SUPPORT_UNPRIVILEGED_H_
#define VADER_TESTS_SUPPORT_UNPRIVILEGED_H_

#include <functional>

namespace vader::testing {

inline constexpr unsigned kNobody = 65534;

// True when the suite runs as root, so that a child can drop to kNobody.
bool can_drop_privileges();

// Starts body in a forked child as kNobody; the child ends with body's
// result as its exit status (0 to 255). Returns the child's process id, or
// -1 when it could not be started.
int start_unprivileged(const std::function<int()>& body);
// Waits for a child started so; its exit status, or -1 when it did not end
// normally (or dropping the privileges failed: 255 then).
int wait_child(int pid);
// start_unprivileged and wait_child in one.
int run_unprivileged(const std::function<int()>& body);

}  // namespace vader::testing

#endif  // VADER_TESTS_SUPPORT_UNPRIVILEGED_H_
