// expand and types: what the plug-in claims and what it expands names to.
//
// The claim goes through the entry table that stspi_init hands out, as a
// host reaches it; the expansion and the catalogue lookups are the plug-in's
// name translation, called directly. Both find the provider catalogue in the
// host directory: a scratch directory holding only the catalogue given
// (--catalogue), which stspi_init makes the plug-in's host directory.
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <memory>
#include <string>

#include "CldProviderManager.h"
#include "commands.h"
#include "common.h"
#include "exit_codes.h"
#include "json.h"
#include "names/names.h"
#include "system.h"
#include "vaderavovoririz/plugin.h"
#include "vaderavovoririz/status.h"

namespace gatewayctl {
namespace {

namespace fs = std::filesystem;

// The catalogue class's statuses, which are its own: small numbers that
// are no error numbers of the system.
struct CatalogueStatus {
  int32_t status;
  const char* text;
};
constexpr CatalogueStatus kCatalogueStatuses[] = {
    {Zelk::Plugin::Common::CldProviderManager::kFileNotFound, "the file cannot be read"},
    {Zelk::Plugin::Common::CldProviderManager::kMalformed,
     "it is not a catalogue: no well-formed XML with a <CloudProviders> root"},
    {Zelk::Plugin::Common::CldProviderManager::kNotLoaded, "the catalogue is not loaded"},
    {Zelk::Plugin::Common::CldProviderManager::kUnknownType, "the type is not in the catalogue"},
};

int fail_catalogue(int32_t status, const std::string& file) {
  for (const CatalogueStatus& c : kCatalogueStatuses) {
    if (c.status == status) {
      return fail_numbered("catalogue status", static_cast<uint32_t>(status),
                           "catalogue file [" + shown(file) + "]: " + c.text);
    }
  }
  return fail(static_cast<uint32_t>(status), "catalogue file [" + shown(file) + "]");
}

// 0 when the file given as the catalogue is a regular file that can be
// read; otherwise the failure, saying what it is.
int check_catalogue_file(const std::string& file) {
  std::error_code ec;
  fs::file_status st = fs::status(file, ec);
  const std::string what = "catalogue file [" + shown(file) + "]";
  if (ec) return fail(static_cast<uint32_t>(ec.value()), what);
  if (st.type() == fs::file_type::directory) return fail(EISDIR, what);
  if (st.type() != fs::file_type::regular) return fail(EINVAL, what + " is not a regular file");
  std::string text;
  if (int err = read_whole_file(file, &text)) return fail(static_cast<uint32_t>(err), what);
  return 0;
}

class HostScope {
 public:
  HostScope() = default;
  ~HostScope() { close(); }
  HostScope(const HostScope&) = delete;
  HostScope& operator=(const HostScope&) = delete;

  // 0, or the exit code after a printed failure.
  int open(const std::string& catalogue) {
    if (!catalogue.empty()) {
      if (int rc = check_catalogue_file(catalogue)) return rc;
    }
    std::error_code ec;
    std::string dir;
    if (int err = make_temporary_directory(temporary_root() + "/gatewayctl-XXXXXX", &dir)) {
      return fail(static_cast<uint32_t>(err), "cannot make a scratch host directory");
    }
    dir_ = dir;
    if (!catalogue.empty()) {
      fs::copy_file(catalogue, dir_ / kCatalogueFile, ec);
      if (ec) return fail(static_cast<uint32_t>(ec.value()), "cannot copy the catalogue");
    }
    std::string host_path = (dir_ / "gatewayctl").string();
    sts_init_record record{};
    uint32_t status = stspi_init(vader::kPluginApiVersion, host_path.c_str(), &record);
    if (status != 0) return fail(status, "stspi_init");
    entries_ = static_cast<const void* const*>(record.entry_table);
    host_dir_ = vader::host_directory_of(host_path.c_str());
    if (!catalogue.empty()) {
      std::string list;
      int32_t catalogue_status = catalogue_types(&list);
      if (catalogue_status != 0) return fail_catalogue(catalogue_status, catalogue);
    }
    return 0;
  }

  // Terminates the plug-in before its host directory disappears. Both members are reset, so a
  // second call does nothing. The removal reports through an error code, because an exception
  // leaving the destructor would end the program.
  void close() {
    if (entries_ != nullptr) vader::entry_at<vader::kEntryTerminate>(entries_)();
    entries_ = nullptr;
    if (!dir_.empty()) {
      std::error_code ec;
      fs::remove_all(dir_, ec);
      dir_.clear();
    }
  }

  uint32_t claim(const std::string& name) const {
    return vader::entry_at<vader::kEntryClaim>(entries_)(name.c_str());
  }

  // The catalogue lookups read the catalogue in the host directory of the
  // host path handed to stspi_init, as the plug-in's entries do.
  int32_t parent_of(const std::string& stype, std::string* parent) const {
    return vader::lookup_parent_prefix(host_dir_, stype, *parent);
  }
  int32_t catalogue_types(std::string* list) const {
    return vader::lookup_supported_stypes(host_dir_, *list);
  }

 private:
  fs::path dir_;
  std::string host_dir_;
  const void* const* entries_ = nullptr;
};

// Pads by bytes and never cuts: at width 22 a 3-byte text gets 19 blanks, and one of 22 bytes or
// more gets a single blank, so columns shift but do not run together.
std::string padded(const std::string& text, size_t width) {
  return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
}

int run_expand(const std::string& name, const std::string& catalogue, bool json) {
  HostScope host;
  if (int rc = host.open(catalogue)) return rc;
  uint32_t claim = host.claim(name);
  Json doc{
      {"name", text_json(name)}, {"claimed", claim == 0}, {"claim_status", status_json(claim)}};
  std::string source;
  std::string parent;
  std::string expanded;
  int rc = kExitDone;
  if (claim != 0) {
    rc = kExitFailed;
  } else {
    std::string prefix;
    std::string rest;
    vader::split_server_name(name, prefix, rest);
    if (prefix == vader::kPluginPrefix) {
      source = "own name";
    } else if (vader::is_builtin_stype(prefix)) {
      source = "built-in table";
      uint32_t status = static_cast<uint32_t>(vader::expand_server_name(name, expanded));
      if (status != 0) return fail(status, "expansion failed");
    } else {
      uint32_t status = static_cast<uint32_t>(host.parent_of(prefix, &parent));
      if (status != 0) return fail_catalogue(static_cast<int32_t>(status), catalogue);
      source = "catalogue";
      vader::expand_catalogue_name(prefix, parent, rest, expanded);
    }
  }
  // The scratch directory goes before anything is printed: a reader that
  // stops early (head, grep -q) ends the program at its next write.
  host.close();
  if (json) {
    doc["source"] = source.empty() ? Json() : Json(source);
    doc["parent"] = parent.empty() ? Json() : text_json(parent);
    doc["expanded"] = source.empty() || source == "own name" ? Json() : text_json(expanded);
    print_json(doc);
    return rc;
  }
  std::cout << "name:     " << shown(name) << '\n';
  std::cout << "claimed:  " << (claim == 0 ? "yes" : "no") << " (" << status_string(claim) << ")\n";
  if (claim != 0) return rc;
  if (source == "own name") {
    std::cout << "expanded: (the plug-in's own name; never opened as a server)\n";
    return rc;
  }
  std::cout << "source:   "
            << (source == "catalogue" ? "catalogue (parent " + shown(parent) + ")" : source)
            << '\n';
  std::cout << "expanded: "
            << (expanded.empty() ? std::string("(empty: no downstream server)") : shown(expanded))
            << '\n';
  return rc;
}

int run_types(const std::string& catalogue, bool json) {
  HostScope host;
  if (int rc = host.open(catalogue)) return rc;
  Json builtin = Json::array();
  for (const vader::ChainRow& row : vader::kBuiltinChains) {
    builtin.push_back(Json{{"stype", std::string(row.stype)}, {"chain", std::string(row.chain)}});
  }
  Json served = Json::array();
  if (!catalogue.empty()) {
    std::string list;
    uint32_t status = static_cast<uint32_t>(host.catalogue_types(&list));
    if (status != 0) return fail_catalogue(static_cast<int32_t>(status), catalogue);
    size_t start = 0;
    while (start < list.size()) {
      size_t end = list.find('\n', start);
      if (end == std::string::npos) end = list.size();
      std::string stype = list.substr(start, end - start);
      start = end + 1;
      std::string parent;
      std::string expanded;
      bool ok = host.parent_of(stype, &parent) == 0;
      if (ok) vader::expand_catalogue_name(stype, parent, "", expanded);
      served.push_back(Json{{"stype", text_json(stype)},
                            {"parent", text_json(parent)},
                            {"chain", ok ? text_json(expanded) : Json()},
                            {"served", ok}});
    }
  }
  host.close();
  if (json) {
    Json doc{{"builtin", builtin}};
    doc["catalogue"] = catalogue.empty() ? Json() : served;
    print_json(doc);
    return 0;
  }
  std::cout << "built-in storage types (" << vader::kBuiltinTypeCount << "):\n";
  for (const Json& row : builtin) {
    std::cout << "  " << padded(row["stype"].get<std::string>(), 22) << ' '
              << row["chain"].get<std::string>() << '\n';
  }
  if (catalogue.empty()) return 0;
  std::cout << "catalogue storage types:\n";
  for (const Json& row : served) {
    std::string stype = row["stype"].get<std::string>();
    if (row["served"].get<bool>()) {
      std::cout << "  " << padded(stype, 22) << ' ' << row["chain"].get<std::string>()
                << " (parent " << row["parent"].get<std::string>() << ")\n";
    } else {
      std::cout << "  " << padded(stype, 22) << " (not served: parent \""
                << row["parent"].get<std::string>() << "\" has no rule)\n";
    }
  }
  return 0;
}

}  // namespace

Runner define_expand(CLI::App* expand, const Context&) {
  struct ExpandArgs {
    std::string name;
    std::string catalogue;
    bool json = false;
  };
  auto e = std::make_shared<ExpandArgs>();
  expand->add_option("NAME", e->name, "server name, storage type:rest")->required();
  expand->add_option("--catalogue", e->catalogue, "a CloudProvider.xml file to consult");
  add_json_flag(expand, &e->json);
  return {{}, nullptr, [e] { return run_expand(e->name, e->catalogue, e->json); }};
}

Runner define_types(CLI::App* types, const Context&) {
  struct TypesArgs {
    std::string catalogue;
    bool json = false;
  };
  auto t = std::make_shared<TypesArgs>();
  types->add_option("--catalogue", t->catalogue, "also list this catalogue's types");
  add_json_flag(types, &t->json);
  return {{}, nullptr, [t] { return run_types(t->catalogue, t->json); }};
}

}  // namespace gatewayctl
