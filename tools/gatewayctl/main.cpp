// gatewayctl: the command line for integrators and administrators of the
// gateway plug-in and its configuration store.
#include <iostream>

#include "commands.h"
#include "doctor.h"
#include "platform/platform.h"
#include "vaderavovoririz/status.h"

namespace gatewayctl {

// Error numbers of the C runtime are small; host statuses start at 2000000.
constexpr uint32_t kLargestErrorNumber = 4095;

std::string status_string(uint32_t status) {
  std::string text = std::to_string(status);
  if (const char* wording = vader::status_text(status)) {
    text += ' ';
    text += wording;
  } else if (status <= kLargestErrorNumber) {
    text += ' ';
    text += vader::platform::env().error_text(static_cast<int>(status));
  }
  return text;
}

int fail(uint32_t status, const std::string& detail) {
  std::cerr << status_string(status);
  if (!detail.empty()) std::cerr << ": " << detail;
  std::cerr << '\n';
  return 1;
}

void run_command(CLI::App* cmd, std::function<int()> body) {
  cmd->callback([body] {
    int rc = body();
    if (rc != 0) throw CLI::RuntimeError(rc);
  });
}

}  // namespace gatewayctl

int main(int argc, char** argv) {
  CLI::App app{"gatewayctl: the gateway plug-in's name translation, a host session through "
               "the plug-in, and its configuration store"};
  app.require_subcommand(1);
  app.footer("Example: gatewayctl session amazon_raw:bucket1\n"
             "Run 'gatewayctl SUBCOMMAND --help' for each subcommand's options.");
  gatewayctl::add_name_commands(app);
  gatewayctl::add_session_command(app);
  gatewayctl::add_td_commands(app);
  gatewayctl::add_cache_commands(app);
  gatewayctl::add_doctor_command(app);
  CLI11_PARSE(app, argc, argv);
  return 0;
}
