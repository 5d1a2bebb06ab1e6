// td: the transfer-drive configurations of a configuration directory,
// through the store's exported functions.
//
//   td list DIR [--filter TEXT] [--blob]   read_td_config_files_to_buf
//   td show DIR SSERVER LSU                read_td_config_file_to_var
//   td apply DIR FILE|- [--dry-run]        see td_apply.cpp
//   td plan DIR FILE|-                     td apply --dry-run
//   td fill FILE|- STYPE SSERVER LSU       write_td_config_from_buf, fill mode
//   td add, set, drive add/remove, remove  see td_edit.cpp
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "blob_layout.h"
#include "changes.h"
#include "commands.h"
#include "common.h"
#include "config_read.h"
#include "exit_codes.h"
#include "json.h"
#include "store/layout.h"
#include "store_env.h"
#include "td_apply.h"
#include "td_view.h"
#include "vaderavovoririz/status.h"
#include "vaderavovoririz/tdconfig.h"

namespace gatewayctl {
namespace {

namespace fs = std::filesystem;

// The gather's area is sized from the listing: a file of s bytes gives at
// most kEntriesFixed + kEntriesPerByte * s bytes of entries (the nine
// header entries' texts and numbers, then per drive group of at least
// kShortestGroup bytes its five entries, each text value at most as long as
// it is in the file). Its pages are touched only as far as the text goes.
// A file that grows after the listing makes the gather run out of room:
// it is tried again with twice the room.
constexpr uint64_t kEntriesFixed = 1024;
constexpr uint64_t kEntriesPerByte = 11;
constexpr uint64_t kLargestArea = 64ull * 1024 * 1024 * 1024;

// The files of dir that are configuration files: the store's gather reads
// these (plain files that the store classifies as configurations and whose
// name contains the filter); and the room that their entries can take at
// most.
struct ConfigurationFiles {
  std::set<std::string> names;
  uint64_t room = 1;
  // Such names that hold a FIFO, socket or device, sorted: the gather
  // leaves them out without a word, and doctor calls them unreadable, so td
  // list does not pass them over either.
  std::vector<std::string> special;
};

ConfigurationFiles configuration_files(const std::string& dir, const std::string& filter) {
  ConfigurationFiles files;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (vader::store::classify(name).kind != vader::store::FileKind::kConfiguration ||
        name.find(filter) == std::string::npos) {
      continue;
    }
    std::error_code ec2;
    const fs::file_type t = it->symlink_status(ec2).type();
    if (t == fs::file_type::fifo || t == fs::file_type::socket || t == fs::file_type::block ||
        t == fs::file_type::character) {
      files.special.push_back(path_key(vader::store::path_in(dir, name)));
      continue;
    }
    if (t != fs::file_type::regular) continue;
    const uint64_t size = it->file_size(ec2);
    files.room += kEntriesFixed + kEntriesPerByte * (ec2 ? 0 : size);
    files.names.insert(path_key(vader::store::path_in(dir, name)));
  }
  std::sort(files.special.begin(), files.special.end());
  return files;
}

// Gathers dir's configurations into *area (its text), with room for what
// the listing found, and more only when they do not fit after all.
int32_t gather(const std::string& dir, const std::string& filter, uint64_t room,
               std::unique_ptr<char[]>* area, std::string_view* text, std::string* message) {
  int32_t status = 0;
  for (uint64_t size = room;; size *= 2) {
    // Not zeroed: only the terminator is needed, and untouched pages cost
    // nothing.
    area->reset(new char[size]);
    (*area)[0] = '\0';
    tderrmsg err{};
    status = store_call([&] {
      return read_td_config_files_to_buf(area->get(), size, filter.c_str(), dir.c_str(), &err);
    });
    *text = std::string_view(area->get());
    *message = message_of(err);
    if (status != static_cast<int32_t>(vader::kStatusOutOfSpace) || size >= kLargestArea) break;
  }
  return status;
}

struct Filled {
  ConfigView view;
  int32_t status = 0;
  std::string message;
};

// A gathered configuration read back by the store in fill mode.
Filled fill_gathered(const GatheredView& g) {
  Filled filled;
  auto record = std::make_unique<transferdrive_config>();
  vader::copy_field(record->stype, g.stype);
  vader::copy_field(record->sserver, g.sserver);
  vader::copy_field(record->LSU, g.lsu);
  tderrmsg err{};
  const std::string blob(g.blob);  // the store takes a terminated text
  filled.status = store_call(
      [&] { return write_td_config_from_buf(blob.c_str(), nullptr, record.get(), nullptr, &err); });
  filled.message = message_of(err);
  filled.view = view_of(*record);
  free_tdlist(record->drives);
  return filled;
}

int run_list(const Context& ctx, const std::string& dir, const std::string& filter, bool blob,
             bool json) {
  // Listed first, so that the gather's area holds all it can give.
  const ConfigurationFiles files = configuration_files(dir, filter);
  std::unique_ptr<char[]> area;
  std::string_view text;
  std::string message;
  int32_t status = gather(dir, filter, files.room, &area, &text, &message);
  if (status != 0) return fail(static_cast<uint32_t>(status), message);
  if (!message.empty()) note(ctx, "store: " + shown(message));

  // Sorted by their names, unnamed ones last: the names that fill mode is
  // given are those that the filled record keeps.
  std::vector<GatheredView> gathered = split_gathered_views(text);
  auto unnamed = [](const GatheredView& g) {
    return g.sserver.empty() && g.lsu.empty() && g.stype.empty();
  };
  std::stable_sort(gathered.begin(), gathered.end(),
                   [&](const GatheredView& a, const GatheredView& b) {
                     if (unnamed(a) != unnamed(b)) return unnamed(b);
                     int c = a.sserver.compare(b.sserver);
                     return c != 0 ? c < 0 : a.lsu < b.lsu;
                   });

  // What the gather left out, and what it made up: every configuration file
  // should come back as the configuration of its name. Each configuration
  // is read back, shown and let go in turn.
  std::vector<std::string> warnings;
  std::set<std::string> named;
  ConfigTable table;
  Json configs = Json::array();
  for (const GatheredView& g : gathered) {
    Filled filled = fill_gathered(g);
    const ConfigView& v = filled.view;
    const std::string file = path_key(config_file_path(dir, std::string(field(v.config.sserver)),
                                                       std::string(field(v.config.LSU))));
    named.insert(file);
    if (files.names.count(file) == 0) {
      auto dash = [](const std::string& t) { return t.empty() ? std::string("-") : shown(t); };
      warnings.push_back(
          "the gather made up configuration " + dash(std::string(field(v.config.sserver))) + " / " +
          dash(std::string(field(v.config.LSU))) + ": there is no file " + shown(file));
    }
    if (filled.status != 0) {
      warnings.push_back("the gathered configuration of " + shown(file) + " does not read back: " +
                         status_string(static_cast<uint32_t>(filled.status)) +
                         (filled.message.empty() ? "" : ": " + shown(filled.message)));
    }
    if (json) {
      Json c = config_json(v);
      c["file"] = text_json(file);
      configs.push_back(c);
    } else if (!blob) {
      table.add(v);
    }
  }
  std::vector<std::string> left_out;
  for (const std::string& f : files.names) {
    if (named.count(f) != 0) continue;
    left_out.push_back(f);
    warnings.push_back("the gather left out " + shown(f));
  }
  for (const std::string& f : files.special) {
    left_out.push_back(f);
    warnings.push_back("the gather left out " + shown(f) +
                       ": it is a FIFO, socket or device, not a configuration file");
  }
  for (const std::string& w : warnings) warn(w);
  int rc = warnings.empty() ? kExitDone : kExitPartial;

  if (json) {
    Json out = Json::array();
    for (const std::string& f : left_out) out.push_back(text_json(f));
    Json doc{{"dir", text_json(dir)},
             {"filter", text_json(filter)},
             {"configurations", configs},
             {"left_out", out},
             {"warnings", Json::array()},
             {"store_message", message.empty() ? Json() : text_json(message)},
             {"exit_code", rc}};
    for (const std::string& w : warnings) doc["warnings"].push_back(w);
    if (blob) doc["blob"] = text_json(std::string(text));
    print_json(doc);
    return rc;
  }
  if (blob) {
    std::cout << text << '\n';
    return rc;
  }
  std::cout << "configurations in " << shown(dir)
            << (filter.empty() ? "" : " matching \"" + shown(filter) + "\"") << ": "
            << gathered.size() << '\n';
  if (!table.empty()) table.print(std::cout);
  return rc;
}

int run_show(const Context& ctx, const std::string& dir, const std::string& sserver,
             const std::string& lsu, bool json) {
  NamedConfig c = read_named_config(dir, sserver, lsu);
  if (c.state != ConfigState::kRead) return fail_config(c);
  if (!c.message.empty()) note(ctx, "store: " + shown(c.message));
  for (const std::string& w : config_warnings(c)) warn(w);
  if (json) {
    print_json(Json{{"file", text_json(c.file)}, {"configuration", config_json(c.view)}});
    return 0;
  }
  std::cout << "configuration " << shown(c.file) << '\n';
  print_configs(std::cout, {c.view});
  return 0;
}

// Runs the same fill call as fill_gathered(), but on a blob from a file or standard input and with
// names given by the user. Here a failed fill is the command's result instead of a warning.
int run_fill(const std::string& source, const std::string& stype, const std::string& sserver,
             const std::string& lsu, bool json) {
  std::string blob;
  if (int rc = read_input(source, &blob)) return rc;
  auto record = std::make_unique<transferdrive_config>();
  // Checked with >= because each field also needs its terminator: 1023 characters fit, 1024 do
  // not. A shortened name could select a different configuration.
  if (stype.size() >= sizeof record->stype || sserver.size() >= sizeof record->sserver ||
      lsu.size() >= sizeof record->LSU) {
    return usage_error("gatewayctl td fill: names are limited to 1023 characters");
  }
  vader::copy_field(record->stype, stype);
  vader::copy_field(record->sserver, sserver);
  vader::copy_field(record->LSU, lsu);
  tderrmsg err{};
  int32_t status = store_call(
      [&] { return write_td_config_from_buf(blob.c_str(), nullptr, record.get(), nullptr, &err); });
  // Taken before the status is looked at, so that the drive list is freed on the error path too.
  ConfigView view = view_of(*record);
  free_tdlist(record->drives);
  if (status != 0) {
    std::string detail = shown(message_of(err));
    // The store's own message has priority; this text is made up when the status says that nothing
    // matched and no message came with it.
    if (status == static_cast<int32_t>(vader::kStatusNoMatchingConfig) && detail.empty()) {
      detail = "no configuration for " + shown(stype) + " / " + shown(sserver) + " / " +
               shown(lsu) + " in the blob";
    }
    return fail(static_cast<uint32_t>(status), detail);
  }
  if (json) {
    print_json(Json{{"configuration", config_json(view)}});
    return 0;
  }
  print_configs(std::cout, {view});
  return 0;
}

}  // namespace

Runner define_td_list(CLI::App* list, const Context& ctx) {
  struct ListArgs {
    std::string dir;
    std::string filter;
    bool blob = false;
    bool json = false;
  };
  auto l = std::make_shared<ListArgs>();
  list->add_option("DIR", l->dir, "configuration directory")->required();
  list->add_option("--filter", l->filter, "only files whose name contains TEXT");
  list->add_flag("--blob", l->blob, "print the gathered property blob instead of a table");
  add_json_flag(list, &l->json);
  return {{}, &l->dir, [l, &ctx] { return run_list(ctx, l->dir, l->filter, l->blob, l->json); }};
}

Runner define_td_show(CLI::App* show, const Context& ctx) {
  struct ShowArgs {
    std::string dir;
    std::string sserver;
    std::string lsu;
    bool json = false;
  };
  auto s = std::make_shared<ShowArgs>();
  show->add_option("DIR", s->dir, "configuration directory")->required();
  show->add_option("SSERVER", s->sserver, "storage server")->required();
  show->add_option("LSU", s->lsu, "LSU")->required();
  add_json_flag(show, &s->json);
  return {{}, &s->dir, [s, &ctx] { return run_show(ctx, s->dir, s->sserver, s->lsu, s->json); }};
}

Runner define_td_fill(CLI::App* fill, const Context&) {
  struct FillArgs {
    std::string source;
    std::string stype;
    std::string sserver;
    std::string lsu;
    bool json = false;
  };
  auto f = std::make_shared<FillArgs>();
  fill->add_option("FILE", f->source, "file holding the blob, or - for standard input")->required();
  fill->add_option("STYPE", f->stype, "storage server type")->required();
  fill->add_option("SSERVER", f->sserver, "storage server")->required();
  fill->add_option("LSU", f->lsu, "LSU")->required();
  add_json_flag(fill, &f->json);
  return {{}, nullptr, [f] { return run_fill(f->source, f->stype, f->sserver, f->lsu, f->json); }};
}

}  // namespace gatewayctl
