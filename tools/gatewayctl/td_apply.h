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
// check_unit_names() gives the store's names check (store/name_check.h) the
// configuration's unit blob, the one its write call gets. The check
// validates no drive and writes nothing; 0 is a pass, any other status its
// refusal, with its message in err.
int32_t check_unit_names(const ConfigUnit& u, const std::string& dir, tderrmsg* err);

// Applies blob to dir as td apply does, or plans it as td plan does
// (dry_run), prints the report (text or JSON) and returns the exit code. The
// commands that make their blob from the command line (td add, td set, td
// drive, td remove) go through here, so that they report, plan, stop and
// exit as td apply does.
int apply_blob(const Context& ctx, const std::string& dir, const std::string& blob, bool dry_run,
               bool json);

}  // namespace gatewayctl

#endif  // VADER_TOOLS_GATEWAYCTL_TD_APPLY_H_
