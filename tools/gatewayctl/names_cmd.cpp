// expand and types: what the plug-in claims and what it expands names to.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>

#include "commands.h"
#include "common/text.h"
#include "names/names.h"
#include "plugin/entries.h"
#include "vaderavovoririz/plugin.h"
#include "vaderavovoririz/status.h"

namespace gatewayctl {
namespace {

namespace fs = std::filesystem;

// Makes the catalogue file visible to the plug-in: it reads
// "CloudProvider.xml" beside the host path, so the file is copied into a
// scratch directory that becomes the host directory.
class CatalogueScope {
 public:
  explicit CatalogueScope(const std::string& file) {
    if (file.empty()) return;
    if (!fs::is_regular_file(file)) {
      error_ = "catalogue file not found: " + file;
      return;
    }
    char pattern[] = "/tmp/gatewayctl-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
      error_ = "cannot make a scratch directory";
      return;
    }
    dir_ = pattern;
    std::error_code ec;
    fs::copy_file(file, dir_ / "CloudProvider.xml", ec);
    if (ec) {
      error_ = "cannot copy the catalogue: " + ec.message();
      return;
    }
    // The host path reaches the plug-in as a host hands it over.
    std::string host_path = (dir_ / "gatewayctl").string();
    sts_init_record record{};
    initialised_ = stspi_init(vader::kPluginApiVersion, host_path.c_str(), &record) == 0;
    host_dir_ = vader::host_directory_of(host_path.c_str());
  }
  ~CatalogueScope() {
    if (initialised_) stspi_terminate();
    if (!dir_.empty()) {
      std::error_code ec;
      fs::remove_all(dir_, ec);
    }
  }
  const std::string& error() const { return error_; }
  const std::string& host_dir() const { return host_dir_; }

 private:
  fs::path dir_;
  std::string host_dir_;
  bool initialised_ = false;
  std::string error_;
};

int run_expand(const std::string& name, const std::string& catalogue) {
  CatalogueScope scope(catalogue);
  if (!scope.error().empty()) return fail(vader::kStatusInvalidArgument, scope.error());
  uint32_t claim = stspi_claim(name.c_str());
  std::cout << "name:     " << name << '\n';
  std::cout << "claimed:  " << (claim == 0 ? "yes" : "no") << " (" << claim;
  if (const char* w = vader::status_text(claim)) std::cout << ' ' << w;
  std::cout << ")\n";
  if (claim != 0) return 1;

  std::string prefix;
  std::string rest;
  vader::split_server_name(name, prefix, rest);
  if (prefix == vader::kPluginPrefix) {
    std::cout << "expanded: (the plug-in's own name; never opened as a server)\n";
    return 0;
  }
  std::string expanded;
  if (vader::is_builtin_stype(prefix)) {
    std::cout << "source:   built-in table\n";
    uint32_t status = static_cast<uint32_t>(vader::expand_server_name(name, expanded));
    if (status != 0) return fail(status, "expansion failed");
  } else {
    std::string parent;
    uint32_t status = static_cast<uint32_t>(vader::lookup_parent_prefix(scope.host_dir(), prefix, parent));
    if (status != 0) return fail(status, "catalogue lookup failed");
    std::cout << "source:   catalogue (parent " << parent << ")\n";
    vader::expand_catalogue_name(prefix, parent, rest, expanded);
  }
  std::cout << "expanded: " << (expanded.empty() ? "(empty: no downstream server)" : expanded)
            << '\n';
  return 0;
}

int run_types(const std::string& catalogue) {
  CatalogueScope scope(catalogue);
  if (!scope.error().empty()) return fail(vader::kStatusInvalidArgument, scope.error());
  std::cout << "built-in storage types (" << vader::kBuiltinTypeCount << "):\n";
  for (const vader::ChainRow& row : vader::kBuiltinChains) {
    std::printf("  %-22.*s %.*s\n", static_cast<int>(row.stype.size()), row.stype.data(),
                static_cast<int>(row.chain.size()), row.chain.data());
  }
  if (catalogue.empty()) return 0;
  std::string list;
  uint32_t status = static_cast<uint32_t>(vader::lookup_supported_stypes(scope.host_dir(), list));
  if (status != 0) return fail(status, "catalogue cannot be read");
  std::cout << "catalogue storage types:\n";
  size_t start = 0;
  while (start < list.size()) {
    size_t end = list.find('\n', start);
    if (end == std::string::npos) end = list.size();
    std::string stype = list.substr(start, end - start);
    start = end + 1;
    std::string parent;
    std::string expanded;
    if (vader::lookup_parent_prefix(scope.host_dir(), stype, parent) == 0) {
      vader::expand_catalogue_name(stype, parent, "", expanded);
      std::printf("  %-22s %s (parent %s)\n", stype.c_str(), expanded.c_str(), parent.c_str());
    } else {
      std::printf("  %-22s (not served: parent \"%s\" has no rule)\n", stype.c_str(),
                  parent.c_str());
    }
  }
  return 0;
}

}  // namespace

void add_name_commands(CLI::App& app) {
  auto name = std::make_shared<std::string>();
  auto catalogue = std::make_shared<std::string>();
  CLI::App* expand = app.add_subcommand(
      "expand", "Show whether the plug-in claims a server name and what it expands to");
  expand->footer("Example: gatewayctl expand amazon_raw:bucket1");
  expand->add_option("NAME", *name, "server name, storage type:rest")->required();
  expand->add_option("--catalogue", *catalogue, "a CloudProvider.xml file to consult");
  expand->callback([name, catalogue] {
    int rc = run_expand(*name, *catalogue);
    if (rc != 0) throw CLI::RuntimeError(rc);
  });

  auto types_catalogue = std::make_shared<std::string>();
  CLI::App* types =
      app.add_subcommand("types", "List the built-in storage types and their plug-in chains");
  types->footer("Example: gatewayctl types --catalogue ./CloudProvider.xml");
  types->add_option("--catalogue", *types_catalogue, "also list this catalogue's types");
  types->callback([types_catalogue] {
    int rc = run_types(*types_catalogue);
    if (rc != 0) throw CLI::RuntimeError(rc);
  });
}

}  // namespace gatewayctl
