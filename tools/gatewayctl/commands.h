// gatewayctl's command table: every subcommand once, with its name, summary,
// usage and runner. The application is built from it (add_commands), and so
// is everything that lists the commands: the help of each command, the
// "did you mean" suggestions (args.h, which read the built application),
// and the bash completion's word lists (completion_tables, which a test
// holds against gatewayctl.bash). The man page is written by hand; a test
// holds its lists of subcommands against the table.
//
// A new subcommand is one more row in commands.cpp and its define function
// beside its code; a group of subcommands (td, td drive, cache) is a row
// without one.
#ifndef VADER_TOOLS_GATEWAYCTL_COMMANDS_H_
#define VADER_TOOLS_GATEWAYCTL_COMMANDS_H_

#include <CLI/CLI.hpp>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "output.h"

namespace gatewayctl {

// What a command does once its words are parsed, in three steps that stop
// at the first non-zero exit code:
//   1. check: the checks of its arguments that look at no configuration
//      directory (usage errors, mostly); may be empty;
//   2. the configuration directory *dir, when given, must be a directory
//      (require_directory, common.h);
//   3. run: the command itself.
// The non-zero exit code becomes the program's; with --json on the command
// line a failure that printed no document gets one (run_command, common.h).
struct Runner {
  std::function<int()> check;
  const std::string* dir = nullptr;  // into the arguments that run holds
  std::function<int()> run;
};

// Adds a command's positionals and options to cmd and returns its runner.
using DefineCommand = Runner (*)(CLI::App* cmd, const Context& ctx);

struct Command {
  std::string name;                // its words after "gatewayctl": "td drive add"
  std::string summary;             // its line in its parent's list of subcommands
  std::string usage;               // the help's text below the options: examples, exit codes
  DefineCommand define = nullptr;  // null for a group of subcommands
  // Its positionals are names (server names), not paths: the completion
  // offers no files for them.
  bool names_not_paths = false;
};

// Every subcommand, each group before its members, in the order the help
// lists them.
std::vector<Command> command_table();

// Adds the table's commands to the root application.
void add_commands(CLI::App& app, const Context& ctx);

// gatewayctl's whole command line: the run-wide options (--version into
// *version; -q and -v into ctx; --lock-timeout into tool_env) and the
// table's commands, each taking the options of the commands above it, one
// subcommand per level.
class ToolEnv;
std::unique_ptr<CLI::App> make_app(Context& ctx, ToolEnv* tool_env, bool* version);

// The completion's word lists for app built from the table, as
// gatewayctl.bash declares them: each command's subcommands and options,
// the options that take a value with what to offer for it, and the
// commands whose arguments are not paths.
std::string completion_tables(const CLI::App& app);

// The define functions, beside each command's code.
// names_cmd.cpp
Runner define_expand(CLI::App* cmd, const Context& ctx);
Runner define_types(CLI::App* cmd, const Context& ctx);
// session.cpp
Runner define_session(CLI::App* cmd, const Context& ctx);
// td.cpp
Runner define_td_list(CLI::App* cmd, const Context& ctx);
Runner define_td_show(CLI::App* cmd, const Context& ctx);
Runner define_td_fill(CLI::App* cmd, const Context& ctx);
// td_edit.cpp
Runner define_td_add(CLI::App* cmd, const Context& ctx);
Runner define_td_set(CLI::App* cmd, const Context& ctx);
Runner define_td_drive_add(CLI::App* cmd, const Context& ctx);
Runner define_td_drive_remove(CLI::App* cmd, const Context& ctx);
Runner define_td_remove(CLI::App* cmd, const Context& ctx);
// td_apply.cpp
Runner define_td_apply(CLI::App* cmd, const Context& ctx);
Runner define_td_plan(CLI::App* cmd, const Context& ctx);
// cache.cpp
Runner define_cache_show(CLI::App* cmd, const Context& ctx);
Runner define_cache_set(CLI::App* cmd, const Context& ctx);
Runner define_cache_clear(CLI::App* cmd, const Context& ctx);
// doctor.cpp
Runner define_doctor(CLI::App* cmd, const Context& ctx);
// commands.cpp
Runner define_help(CLI::App* cmd, const Context& ctx);

}  // namespace gatewayctl

#endif  // VADER_TOOLS_GATEWAYCTL_COMMANDS_H_
