// gatewayctl's subcommands: each file adds its own to the application, and
// main wires them. A new subcommand is one more add_ function here and one
// line in main.cpp.
#ifndef VADER_TOOLS_GATEWAYCTL_COMMANDS_H_
#define VADER_TOOLS_GATEWAYCTL_COMMANDS_H_

#include <CLI/CLI.hpp>

#include "output.h"

namespace gatewayctl {

// Name translation: expand, types.
void add_name_commands(CLI::App& app, const Context& ctx);
// A host session through the loaded plug-in: session.
void add_session_command(CLI::App& app, const Context& ctx);
// Transfer-drive configurations: td list/show/apply/plan/fill.
void add_td_commands(CLI::App& app, const Context& ctx);
// Local cache drives: cache show/set/clear.
void add_cache_commands(CLI::App& app, const Context& ctx);
// What makes a configuration directory slow or wrong, and its mending: doctor.
void add_doctor_command(CLI::App& app, const Context& ctx);

}  // namespace gatewayctl

#endif  // VADER_TOOLS_GATEWAYCTL_COMMANDS_H_
