// gatewayctl: the command line for integrators and administrators of the
// gateway plug-in and its configuration store.
#include <iostream>

#include "commands.h"
#include "vaderavovoririz/status.h"

namespace gatewayctl {

int fail(uint32_t status, const std::string& detail) {
  const char* wording = vader::status_text(status);
  std::cerr << status;
  if (wording != nullptr) std::cerr << ' ' << wording;
  if (!detail.empty()) std::cerr << ": " << detail;
  std::cerr << '\n';
  return 1;
}

}  // namespace gatewayctl

int main(int argc, char** argv) {
  CLI::App app{"gatewayctl: inspect the gateway plug-in's name translation and configuration store"};
  app.require_subcommand(1);
  gatewayctl::add_name_commands(app);
  CLI11_PARSE(app, argc, argv);
  return 0;
}
