// td apply and td plan: a configuration blob applied to a directory, or the
// plan of what applying it would do.
#ifndef VADER_TOOLS_GATEWAYCTL_TD_APPLY_H_
#define VADER_TOOLS_GATEWAYCTL_TD_APPLY_H_

#include <CLI/CLI.hpp>

#include "output.h"

namespace gatewayctl {

void add_apply_commands(CLI::App& td, const Context& ctx);

}  // namespace gatewayctl

#endif  // VADER_TOOLS_GATEWAYCTL_TD_APPLY_H_
