// td: the transfer-drive configurations of a configuration directory,
// through the store's own functions.
//
//   td list DIR [--filter TEXT] [--blob]   read_td_config_files_to_buf
//   td show DIR SSERVER LSU                read_td_config_file_to_var
//   td apply DIR FILE|-                    write_td_config_from_buf, write mode
//   td fill FILE|- STYPE SSERVER LSU       write_td_config_from_buf, fill mode
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "commands.h"
#include "common/text.h"
#include "platform/platform.h"
#include "store/internal.h"
#include "table.h"
#include "vaderavovoririz/status.h"
#include "vaderavovoririz/tdconfig.h"

namespace gatewayctl {

namespace {

namespace fs = std::filesystem;

// The gather cannot say how much room it needs, and one that runs out has
// read files for nothing: the first area is large (its pages are touched
// only as far as the text goes) and each retry doubles it.
constexpr uint64_t kFirstArea = 16ull * 1024 * 1024;
constexpr uint64_t kLargestArea = 256ull * 1024 * 1024;

template <size_t N>
std::string field(const char (&text)[N]) {
  return std::string(text, vader::bounded_length(text, N));
}

std::string or_dash(const std::string& text) { return text.empty() ? "-" : text; }

// One configuration as shown: the record's settings and its drives.
struct ConfigView {
  transferdrive_config config{};
  std::vector<transferdrive> drives;
};

ConfigView view_of(const transferdrive_config& config) {
  ConfigView view;
  view.config = config;
  view.config.drives = nullptr;
  for (const transferdrive* d = config.drives; d != nullptr; d = d->next) {
    view.drives.push_back(*d);
    view.drives.back().next = nullptr;
  }
  return view;
}

// Splits a gathered blob into its configurations: each begins with its
// storage server type entry, and a drive is complete once its five keys are
// in (the store's key table does the storing).
int32_t parse_gathered(const std::string& blob, std::vector<ConfigView>* out) {
  vader::store::EntryScanner scan(blob.c_str());
  std::string key;
  std::string value;
  transferdrive drive{};
  int mask = 0;
  for (;;) {
    vader::store::EntryScanner::Result r = scan.next("TDC:", &key, &value);
    if (r == vader::store::EntryScanner::kEnd) break;
    if (r == vader::store::EntryScanner::kTooLong) return vader::kStatusOutOfSpace;
    if (key == "TDC:TDremove" || key == "TDC:TDconfigremove") continue;
    if (key == "TDC:stype" || out->empty()) {
      out->emplace_back();
      drive = transferdrive{};
      mask = 0;
    }
    vader::store::apply_td_key(key, value, &out->back().config, &drive, &mask);
    if (mask == vader::store::kDriveComplete) {
      out->back().drives.push_back(drive);
      drive = transferdrive{};
      mask = 0;
    }
  }
  return 0;
}

void print_configs(const std::vector<ConfigView>& views) {
  Table configs({"STORAGE SERVER", "LSU", "TYPE", "MODE", "OPERATION", "STATE", "NETWORKOP",
                 "LOCALCACHE", "TDLIST"});
  Table drives({"DRIVE", "PATH", "ID", "STATE", "SEQUENCE", "DESCRIPTION"});
  for (const ConfigView& v : views) {
    const transferdrive_config& c = v.config;
    configs.add({or_dash(field(c.sserver)), or_dash(field(c.LSU)), or_dash(field(c.stype)),
                 std::to_string(c.mode), std::to_string(c.operation), std::to_string(c.state),
                 std::to_string(c.networkop), std::to_string(c.localcachemode),
                 std::to_string(c.tdlist)});
    for (size_t i = 0; i < v.drives.size(); ++i) {
      const transferdrive& d = v.drives[i];
      drives.add({std::to_string(i + 1), field(d.path), field(d.id), std::to_string(d.tdstate),
                  std::to_string(d.sequence), field(d.description)});
    }
  }
  std::vector<size_t> cw = configs.widths();
  std::vector<size_t> dw = drives.widths();
  configs.print_row(std::cout, 0, cw);
  size_t drive_row = 1;
  for (size_t i = 0; i < views.size(); ++i) {
    configs.print_row(std::cout, i + 1, cw);
    if (views[i].drives.empty()) continue;
    drives.print_row(std::cout, 0, dw, "    ");
    for (size_t k = 0; k < views[i].drives.size(); ++k) {
      drives.print_row(std::cout, drive_row++, dw, "    ");
    }
  }
}

void note(const tderrmsg& err) {
  std::string message = field(err.message);
  if (!message.empty()) std::cerr << "note: " << message << '\n';
}

int run_list(const std::string& dir, const std::string& filter, bool blob) {
  if (!require_directory(dir)) return 1;
  tderrmsg err{};
  std::string text;
  int32_t status = 0;
  for (uint64_t size = kFirstArea;; size *= 2) {
    std::unique_ptr<char[]> area(new char[size]);
    area[0] = '\0';
    err = tderrmsg{};
    status = read_td_config_files_to_buf(area.get(), size, filter.c_str(), dir.c_str(), &err);
    text.assign(area.get());
    if (status != static_cast<int32_t>(vader::kStatusOutOfSpace) || size >= kLargestArea) break;
  }
  if (status != 0) return fail(static_cast<uint32_t>(status), field(err.message));
  note(err);
  if (blob) {
    std::cout << text << '\n';
    return 0;
  }
  std::vector<ConfigView> views;
  status = parse_gathered(text, &views);
  if (status != 0) return fail(static_cast<uint32_t>(status), "the gathered blob has an entry over 255 characters");
  // Shown by storage server and LSU; files without any configuration key
  // (the local cache drive file is one) come back as empty configurations
  // and go last.
  auto empty = [](const ConfigView& v) {
    return v.config.sserver[0] == '\0' && v.config.LSU[0] == '\0' && v.config.stype[0] == '\0';
  };
  std::stable_sort(views.begin(), views.end(), [&](const ConfigView& a, const ConfigView& b) {
    if (empty(a) != empty(b)) return empty(b);
    int c = std::strcmp(a.config.sserver, b.config.sserver);
    return c != 0 ? c < 0 : std::strcmp(a.config.LSU, b.config.LSU) < 0;
  });
  std::cout << "configurations in " << dir << (filter.empty() ? "" : " matching \"" + filter + "\"")
            << ": " << views.size() << '\n';
  if (!views.empty()) print_configs(views);
  if (std::any_of(views.begin(), views.end(), empty)) {
    std::cout << "(-: a \"td_\" file without configuration keys, such as "
              << vader::store::kLocalCacheFile << ", is gathered as an empty configuration)\n";
  }
  return 0;
}

int run_show(const std::string& dir, const std::string& sserver, const std::string& lsu) {
  transferdrive_config config{};
  tderrmsg err{};
  int32_t status =
      read_td_config_file_to_var("", sserver.c_str(), lsu.c_str(), dir.c_str(), &config, &err);
  if (status != 0) {
    free_tdlist(config.drives);
    return fail(static_cast<uint32_t>(status), field(err.message));
  }
  note(err);
  std::cout << "configuration " << dir << vader::platform::env().separator() << "td_" << sserver
            << "_" << lsu << '\n';
  print_configs({view_of(config)});
  free_tdlist(config.drives);
  return 0;
}

// The number of entries of the blob whose key begins with prefix.
size_t count_entries(const std::string& blob, const char* prefix) {
  vader::store::EntryScanner scan(blob.c_str());
  std::string key;
  std::string value;
  size_t n = 0;
  while (scan.next(prefix, &key, &value) != vader::store::EntryScanner::kEnd) ++n;
  return n;
}

int run_apply(const std::string& dir, const std::string& source) {
  std::string blob;
  if (int rc = read_input(source, &blob)) return rc;
  if (count_entries(blob, "TDC:") == 0) {
    return fail(vader::kStatusInvalidArgument, "the blob holds no \"name=TDC:\" entries");
  }
  std::vector<ConfigView> configs;
  parse_gathered(blob, &configs);
  size_t removals = count_entries(blob, "TDC:TDremove") + count_entries(blob, "TDC:TDconfigremove");
  tderrmsg err{};
  int32_t status = write_td_config_from_buf(blob.c_str(), dir.c_str(), nullptr, nullptr, &err);
  if (status != 0) return fail(static_cast<uint32_t>(status), field(err.message));
  std::cout << "applied to " << dir << ": " << configs.size() << " configurations, " << removals
            << " removals: " << status_string(0) << '\n';
  std::string message = field(err.message);
  if (!message.empty()) std::cout << "store: " << message << '\n';
  // The store skips a configuration whose drive section never completes
  // (a cut blob, a negative tdlist) without an error; say so.
  for (const ConfigView& v : configs) {
    std::string file = dir + vader::platform::env().separator() + "td_" +
                       field(v.config.sserver) + "_" + field(v.config.LSU);
    std::error_code ec;
    if (fs::exists(file, ec)) {
      std::cout << "  " << file << '\n';
    } else {
      std::cerr << "warning: no file for " << or_dash(field(v.config.sserver)) << " / "
                << or_dash(field(v.config.LSU))
                << ": its drive section is incomplete, or the blob removes it\n";
    }
  }
  return 0;
}

int run_fill(const std::string& source, const std::string& stype, const std::string& sserver,
             const std::string& lsu) {
  std::string blob;
  if (int rc = read_input(source, &blob)) return rc;
  auto record = std::make_unique<transferdrive_config>();
  if (stype.size() >= sizeof record->stype || sserver.size() >= sizeof record->sserver ||
      lsu.size() >= sizeof record->LSU) {
    return fail(vader::kStatusInvalidArgument, "names are limited to 1023 characters");
  }
  vader::copy_field(record->stype, stype);
  vader::copy_field(record->sserver, sserver);
  vader::copy_field(record->LSU, lsu);
  tderrmsg err{};
  int32_t status = write_td_config_from_buf(blob.c_str(), nullptr, record.get(), nullptr, &err);
  ConfigView view = view_of(*record);
  free_tdlist(record->drives);
  if (status != 0) {
    std::string detail = field(err.message);
    if (status == static_cast<int32_t>(vader::kStatusNoMatchingConfig) && detail.empty()) {
      detail = "no configuration for " + stype + " / " + sserver + " / " + lsu + " in the blob";
    }
    return fail(static_cast<uint32_t>(status), detail);
  }
  print_configs({view});
  return 0;
}

}  // namespace

bool require_directory(const std::string& dir) {
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return true;
  fail(fs::exists(dir, ec) ? ENOTDIR : ENOENT, "configuration directory [" + dir + "]");
  return false;
}

int read_input(const std::string& source, std::string* text) {
  if (source == "-") {
    text->assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    return 0;
  }
  std::ifstream in(source, std::ios::binary);
  if (!in) return fail(ENOENT, "cannot read [" + source + "]");
  std::ostringstream s;
  s << in.rdbuf();
  *text = s.str();
  return 0;
}

void add_td_commands(CLI::App& app) {
  CLI::App* td = app.add_subcommand(
      "td", "Transfer-drive configurations: the \"td_<server>_<lsu>\" files of a directory");
  td->require_subcommand(1);
  td->footer("Example: gatewayctl td list /var/lib/gateway --filter srv1");

  struct ListArgs {
    std::string dir;
    std::string filter;
    bool blob = false;
  };
  auto l = std::make_shared<ListArgs>();
  CLI::App* list = td->add_subcommand("list", "Show every configuration of a directory");
  list->footer("Example: gatewayctl td list /var/lib/gateway --filter srv1");
  list->add_option("DIR", l->dir, "configuration directory")->required();
  list->add_option("--filter", l->filter, "only files whose name contains TEXT");
  list->add_flag("--blob", l->blob, "print the gathered property blob instead of a table");
  run_command(list, [l] { return run_list(l->dir, l->filter, l->blob); });

  struct ShowArgs {
    std::string dir;
    std::string sserver;
    std::string lsu;
  };
  auto s = std::make_shared<ShowArgs>();
  CLI::App* show = td->add_subcommand("show", "Show the configuration of one storage server and LSU");
  show->footer("Example: gatewayctl td show /var/lib/gateway srv1 lsu1");
  show->add_option("DIR", s->dir, "configuration directory")->required();
  show->add_option("SSERVER", s->sserver, "storage server")->required();
  show->add_option("LSU", s->lsu, "LSU")->required();
  run_command(show, [s] { return run_show(s->dir, s->sserver, s->lsu); });

  struct ApplyArgs {
    std::string dir;
    std::string source;
  };
  auto a = std::make_shared<ApplyArgs>();
  CLI::App* apply = td->add_subcommand(
      "apply",
      "Apply a configuration blob: validate its drives, write its configurations, carry out "
      "its removals");
  apply->footer("Example: gatewayctl td apply /var/lib/gateway config.blob\n"
                "         gatewayctl td list /var/lib/gateway --blob | gatewayctl td apply /other -");
  apply->add_option("DIR", a->dir, "configuration directory")->required();
  apply->add_option("FILE", a->source, "file holding the blob, or - for standard input")->required();
  run_command(apply, [a] { return run_apply(a->dir, a->source); });

  struct FillArgs {
    std::string source;
    std::string stype;
    std::string sserver;
    std::string lsu;
  };
  auto f = std::make_shared<FillArgs>();
  CLI::App* fill = td->add_subcommand(
      "fill", "Show the configuration of one storage server and LSU out of a blob; writes nothing");
  fill->footer("Example: gatewayctl td list /var/lib/gateway --blob | "
               "gatewayctl td fill - amazon_raw srv1 lsu1");
  fill->add_option("FILE", f->source, "file holding the blob, or - for standard input")->required();
  fill->add_option("STYPE", f->stype, "storage server type")->required();
  fill->add_option("SSERVER", f->sserver, "storage server")->required();
  fill->add_option("LSU", f->lsu, "LSU")->required();
  run_command(fill, [f] { return run_fill(f->source, f->stype, f->sserver, f->lsu); });
}

}  // namespace gatewayctl
