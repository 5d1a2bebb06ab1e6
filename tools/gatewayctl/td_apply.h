// td apply and td plan: a configuration blob applied to a directory, or the
// plan of what applying it would do.
#ifndef VADER_TOOLS_GATEWAYCTL_TD_APPLY_H_
#define VADER_TOOLS_GATEWAYCTL_TD_APPLY_H_

#include <CLI/CLI.hpp>
#include <cstdint>
#include <string>

#include "blob_layout.h"
#include "output.h"
#include "vaderavovoririz/tdconfig.h"

namespace gatewayctl {

// The store checks every configuration's storage server and LSU names
// before it validates any drive of a blob, and refuses the whole blob when
// one would be refused. td apply, which hands the store one configuration
// at a time, makes the same check first, configuration by configuration:
// check_unit_names() gives the store the configuration's names and one
// drive, with a validation that answers kNamesPassed before any drive is
// touched. The store's names check reads the configuration file of those
// names under its lock, and writes nothing; any status but kNamesPassed is
// its refusal, with its message in err. No store status has this value.
inline constexpr int32_t kNamesPassed = 0x7f5e0001;
int32_t check_unit_names(const ConfigUnit& u, const std::string& dir, tderrmsg* err);

// Applies blob to dir as td apply does, or plans it as td plan does
// (dry_run), prints the report (text or JSON) and returns the exit code. The
// commands that make their blob from the command line (td add, td set, td
// drive, td remove) go through here, so that they report, plan, stop and
// exit as td apply does.
int apply_blob(const Context& ctx, const std::string& dir, const std::string& blob, bool dry_run,
               bool json);

void add_apply_commands(CLI::App& td, const Context& ctx);
// td add, td set, td drive add/remove, td remove (td_edit.cpp).
void add_edit_commands(CLI::App& td, const Context& ctx);

}  // namespace gatewayctl

#endif  // VADER_TOOLS_GATEWAYCTL_TD_APPLY_H_
