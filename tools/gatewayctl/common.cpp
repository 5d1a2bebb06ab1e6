// Helpers that several subcommands share.
#include "common.h"

#include <cerrno>
#include <filesystem>

#include "args.h"
#include "exit_codes.h"
#include "json.h"
#include "output.h"
#include "signals.h"
#include "system.h"

namespace gatewayctl {

namespace fs = std::filesystem;

// The callback counts the JSON documents before body runs and again after it fails; an unchanged
// count means that the failure has yet to be reported in JSON. A zero result returns normally,
// while any other is thrown last, after the failure document has been printed.
void run_command(CLI::App* cmd, std::function<int()> body) {
  cmd->callback([cmd, body] {
    const int documents = failure_record().documents;
    int rc = body();
    // With --json a failure is a document too, for callers that read only
    // standard output.
    const CLI::Option* json = cmd->get_option_no_throw("--json");
    // A command without --json yields a null option here, so the pointer is tested before it is
    // counted.
    if (rc != 0 && json != nullptr && json->count() > 0 &&
        failure_record().documents == documents) {
      const FailureRecord& f = failure_record();
      print_json(Json{{"command", command_path(cmd)},
                      {"error", f.any ? error_json(f) : Json()},
                      {"exit_code", rc}});
    }
    if (rc != 0) throw CLI::RuntimeError(rc);
  });
}

int require_directory(const std::string& dir) {
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return 0;
  return fail(fs::exists(dir, ec) ? ENOTDIR : ENOENT,
              "configuration directory [" + shown(dir) + "]");
}

int read_input(const std::string& source, std::string* text) {
  int err;
  if (source == "-") {
    // The lambda lets the reader see a stop signal; EINTR then becomes an exit code instead of a
    // printed failure, so SIGINT (2) gives 128 + 2 = 130.
    err = read_standard_input(text, [] { return stop_signal() != 0; });
    if (err == EINTR) return kExitSignalBase + stop_signal();
    if (err != 0) return fail(static_cast<uint32_t>(err), "cannot read standard input");
    return 0;
  }
  err = read_whole_file(source, text);
  if (err != 0) return fail(static_cast<uint32_t>(err), "cannot read [" + shown(source) + "]");
  return 0;
}

CLI::Option* add_json_flag(CLI::App* cmd, bool* json) {
  return cmd->add_flag("--json", *json, "print one JSON document instead of text (README: JSON)");
}

}  // namespace gatewayctl
