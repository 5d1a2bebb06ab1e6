// gatewayctl: the command line for integrators and administrators of the
// gateway plug-in and its configuration store.
//
// main wires the subcommands (commands.h), the run-wide settings (-q, -v,
// --version), the help, and the exit code (exit_codes.h): usage errors are
// found before any command runs, and standard output is checked before exit.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "args.h"
#include "commands.h"
#include "exit_codes.h"
#include "json.h"
#include "output.h"
#include "platform/platform.h"
#include "plugin_loader.h"
#include "signals.h"
#include "store_env.h"
#include "system.h"

namespace gatewayctl {
namespace {

int print_version() {
  std::cout << "gatewayctl " << GATEWAYCTL_VERSION << '\n';
  LoadedPlugin plugin;
  std::string error;
  if (!plugin.load(default_plugin_path(), &error)) {
    std::cerr << "gatewayctl --version: " << error << '\n';
    return kExitFailed;
  }
  sts_init2_record record{};
  uint32_t status = plugin.init2()(vader::kPluginApiVersion, &record);
  if (status != 0) return fail(status, "stspi_init2");
  std::cout << "plug-in API version " << record.version << '\n';
  // The file itself, not the link it was loaded by: its name carries the
  // library's full version.
  std::string file = LoadedPlugin::file_of(reinterpret_cast<const void*>(plugin.init2()));
  std::error_code ec;
  std::filesystem::path real = std::filesystem::canonical(file, ec);
  if (!ec) file = real.string();
  std::cout << "shared object " << shown(file) << '\n';
  return kExitDone;
}

// The subcommand selected at the end of the parsed command line.
const CLI::App* selected(const CLI::App& app) {
  const CLI::App* at = &app;
  for (;;) {
    std::vector<CLI::App*> subs = at->get_subcommands();
    if (subs.empty()) return at;
    at = subs.front();
  }
}

std::string hint(const CLI::App* command) {
  std::string path = command_path(command);
  std::string rest = path.size() > 10 ? path.substr(11) : "";
  return "Run \"gatewayctl help" + (rest.empty() ? "" : " " + rest) + "\" for its usage.";
}

// With --json on the line, a usage error found before any command runs is a
// document too (the commands print their own failures).
bool wants_json(const std::vector<std::string>& args) {
  for (const std::string& a : args) {
    if (a == "--") break;
    if (a == "--json") return true;
  }
  return false;
}

int usage_document(const std::vector<std::string>& args, const CLI::App* command, int rc) {
  if (!wants_json(args)) return rc;
  print_json(Json{{"command", command_path(command)},
                  {"error", error_json(failure_record())},
                  {"exit_code", rc}});
  return rc;
}

int run(int argc, char** argv, Context& ctx, ToolEnv* tool_env) {
  bool version = false;
  std::unique_ptr<CLI::App> root = make_app(ctx, tool_env, &version);
  CLI::App& app = *root;

  std::vector<std::string> args(argv + 1, argv + argc);
  WordCheck check = check_words(app, args);
  if (!check.error.empty()) {
    return usage_document(args, check.command,
                          usage_error(check.error + "\n" + hint(check.command)));
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::cout << help_text(*selected(app));
    return kExitDone;
  } catch (const CLI::RuntimeError& e) {
    return e.get_exit_code();
  } catch (const CLI::ParseError& e) {
    const CLI::App* command = selected(app);
    return usage_document(
        args, command, usage_error(command_path(command) + ": " + e.what() + "\n" + hint(command)));
  }
  if (version) return print_version();
  const CLI::App* command = selected(app);
  if (!subcommand_names(*command).empty()) {
    std::cerr << help_text(*command);
    std::string all;
    for (const std::string& n : subcommand_names(*command)) all += (all.empty() ? "" : ", ") + n;
    return usage_error(command_path(command) + ": a subcommand is required: one of " + all);
  }
  return kExitDone;
}

}  // namespace
}  // namespace gatewayctl

int main(int argc, char** argv) {
  using namespace gatewayctl;
  StdoutBuffer out(STDOUT_FILENO);
  std::streambuf* original = std::cout.rdbuf(&out);
  install_stop_handlers();
  // Lost readers: a reader that goes away (head, grep -q) makes writes fail
  // with EPIPE instead of killing the process, so that every command ends
  // itself and removes what it made (temporary directories, a session's
  // store); the exit code is then 141, as for a process that SIGPIPE ended.
  signal(SIGPIPE, SIG_IGN);
  ToolEnv tool_env(&vader::platform::default_env());
  int rc;
  {
    vader::platform::ScopedEnv scope(&tool_env);
    Context ctx;
    rc = run(argc, argv, ctx, &tool_env);
  }
  std::cout.flush();
  if (out.error() == EPIPE) {
    rc = worse_exit(rc, kExitSignalBase + SIGPIPE);
  } else if (out.error() != 0) {
    std::cerr << "gatewayctl: cannot write the output: " << system_text(out.error()) << '\n';
    rc = worse_exit(rc, kExitOutput);
  }
  if (int s = stop_signal()) rc = worse_exit(rc, kExitSignalBase + s);
  std::cout.rdbuf(original);
  return rc;
}
