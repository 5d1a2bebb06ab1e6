// gatewayctl's exit codes: one table, printed by --help and kept stable for
// scripts (the README lists the same table).
#ifndef VADER_TOOLS_GATEWAYCTL_EXIT_CODES_H_
#define VADER_TOOLS_GATEWAYCTL_EXIT_CODES_H_

namespace gatewayctl {

enum ExitCode : int {
  kExitDone = 0,
  kExitFailed = 1,
  kExitUsage = 2,
  kExitPartial = 3,
  kExitOutput = 4,
};

// A command stopped by signal s exits with 128 + s, as a shell reports it.
inline constexpr int kExitSignalBase = 128;

struct ExitCodeRow {
  int code;
  const char* meaning;
};

inline constexpr ExitCodeRow kExitCodes[] = {
    {kExitDone, "done"},
    {kExitFailed,
     "failed: the store or the plug-in answered with a failure (its status is printed), or a "
     "file or directory named cannot be used"},
    {kExitUsage, "usage error: unknown subcommand or option, missing or malformed argument"},
    {kExitPartial,
     "partly done: a cut or malformed blob, a configuration not applied, a file the gather "
     "left out; doctor: findings (with --fix: findings left)"},
    {kExitOutput, "the output could not be written (in place of 0 or 3)"},
    {kExitSignalBase + 1, "stopped by SIGHUP"},
    {kExitSignalBase + 2, "stopped by SIGINT"},
    {kExitSignalBase + 13, "the reader of the output went away (as SIGPIPE)"},
    {kExitSignalBase + 15, "stopped by SIGTERM"},
};

// Of two outcomes of one command, the one a script must see: a stop by a
// signal, then a usage error, a failure, and last a partial result.
inline int worse_exit(int a, int b) {
  auto rank = [](int code) {
    if (code > kExitSignalBase) return 5;
    switch (code) {
      case kExitUsage:
        return 4;
      case kExitFailed:
        return 3;
      case kExitOutput:
        return 2;
      case kExitPartial:
        return 1;
      default:
        return 0;
    }
  };
  return rank(b) > rank(a) ? b : a;
}

}  // namespace gatewayctl

#endif  // VADER_TOOLS_GATEWAYCTL_EXIT_CODES_H_
