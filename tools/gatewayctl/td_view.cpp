// Transfer-drive configurations as gatewayctl shows them.
#include "td_view.h"

#include <memory>

#include "output.h"
#include "store_env.h"
#include "table.h"

namespace gatewayctl {
namespace {

// Only the three name columns of the configuration table go through here, so an empty one still
// shows a visible cell.
std::string or_dash(const std::string& text) { return text.empty() ? "-" : text; }

struct IntKey {
  const char* key;
  int32_t transferdrive_config::*field;
};
// changed_keys() walks this table in order, so the order here is the order in which changes are
// reported. A new int32_t setting added here is compared automatically, but print_configs() and
// config_json() name their fields one by one and need their own edit.
constexpr IntKey kIntKeys[] = {
    {"TDC:mode", &transferdrive_config::mode},
    {"TDC:operation", &transferdrive_config::operation},
    {"TDC:state", &transferdrive_config::state},
    {"TDC:networkop", &transferdrive_config::networkop},
    {"TDC:localcachemode", &transferdrive_config::localcachemode},
    {"TDC:tdlist", &transferdrive_config::tdlist},
};

// A drive's keys in the configuration file's order, with their values.
std::vector<std::pair<const char*, std::string>> drive_keys(const transferdrive& d) {
  // changed_keys() pairs two of these lists by index, so every drive must yield the same keys in
  // the same order, whatever its values.
  return {{"TDC:id", field(d.id)},
          {"TDC:path", field(d.path)},
          {"TDC:tdstate", std::to_string(d.tdstate)},
          {"TDC:sequence", std::to_string(d.sequence)},
          {"TDC:description", field(d.description)}};
}

}  // namespace

// Walks the linked list into a vector, keeping its order. The source list is neither changed nor
// freed; it stays with the caller.
ConfigView view_of(const transferdrive_config& config) {
  ConfigView view;
  view.config = config;
  view.config.drives = nullptr;
  for (const transferdrive* d = config.drives; d != nullptr; d = d->next) {
    view.drives.push_back(*d);
    // The copied link would still point into the source list, which read_config() frees right
    // after this call.
    view.drives.back().next = nullptr;
  }
  return view;
}

ConfigTable::ConfigTable()
    : configs_({"STORAGE SERVER", "LSU", "TYPE", "MODE", "OPERATION", "STATE", "NETWORKOP",
                "LOCALCACHE", "TDLIST"}),
      drives_({"DRIVE", "PATH", "ID", "STATE", "SEQUENCE", "DESCRIPTION"}) {}

void ConfigTable::add(const ConfigView& v) {
  const transferdrive_config& c = v.config;
  configs_.add({or_dash(shown(field(c.sserver))), or_dash(shown(field(c.LSU))),
                or_dash(shown(field(c.stype))), std::to_string(c.mode), std::to_string(c.operation),
                std::to_string(c.state), std::to_string(c.networkop),
                std::to_string(c.localcachemode), std::to_string(c.tdlist)});
  for (size_t i = 0; i < v.drives.size(); ++i) {
    const transferdrive& d = v.drives[i];
    drives_.add({std::to_string(i + 1), shown(field(d.path)), shown(field(d.id)),
                 std::to_string(d.tdstate), std::to_string(d.sequence),
                 shown(field(d.description))});
  }
  drive_counts_.push_back(v.drives.size());
}

void ConfigTable::print(std::ostream& out) const {
  std::vector<size_t> cw = configs_.widths();
  std::vector<size_t> dw = drives_.widths();
  configs_.print_row(out, 0, cw);
  size_t drive_row = 1;
  for (size_t i = 0; i < drive_counts_.size(); ++i) {
    configs_.print_row(out, i + 1, cw);
    if (drive_counts_[i] == 0) continue;
    drives_.print_row(out, 0, dw, "    ");
    for (size_t k = 0; k < drive_counts_[i]; ++k) drives_.print_row(out, drive_row++, dw, "    ");
  }
}

void print_configs(std::ostream& out, const std::vector<ConfigView>& views) {
  ConfigTable table;
  for (const ConfigView& v : views) table.add(v);
  table.print(out);
}

// Drives carry no number here; their position in the array gives it, element 0 being drive 1.
Json config_json(const ConfigView& view) {
  const transferdrive_config& c = view.config;
  Json drives = Json::array();
  for (const transferdrive& d : view.drives) {
    drives.push_back(Json{{"path", text_json(field(d.path))},
                          {"id", text_json(field(d.id))},
                          {"description", text_json(field(d.description))},
                          {"tdstate", d.tdstate},
                          {"sequence", d.sequence}});
  }
  return Json{{"stype", text_json(field(c.stype))},
              {"sserver", text_json(field(c.sserver))},
              {"lsu", text_json(field(c.LSU))},
              {"mode", c.mode},
              {"operation", c.operation},
              {"state", c.state},
              {"networkop", c.networkop},
              {"localcachemode", c.localcachemode},
              {"tdlist", c.tdlist},
              {"drives", drives}};
}

std::vector<KeyChange> changed_keys(const ConfigView& before, const ConfigView& after) {
  std::vector<KeyChange> changes;
  auto text = [&](const char* key, const std::string& a, const std::string& b) {
    if (a != b) changes.push_back(KeyChange{key, a, b});
  };
  text("TDC:stype", field(before.config.stype), field(after.config.stype));
  text("TDC:sserver", field(before.config.sserver), field(after.config.sserver));
  text("TDC:LSU", field(before.config.LSU), field(after.config.LSU));
  for (const IntKey& k : kIntKeys) {
    text(k.key, std::to_string(before.config.*k.field), std::to_string(after.config.*k.field));
  }
  // Drives are matched by path, so that a drive removed from the middle of
  // the list shows as that drive, not as every later one changing. Kept and
  // added drives are numbered as the new list has them, removed ones as the
  // old list had them.
  std::vector<bool> matched(before.drives.size(), false);
  std::vector<KeyChange> kept;
  for (size_t j = 0; j < after.drives.size(); ++j) {
    const std::string path = field(after.drives[j].path);
    size_t i = 0;
    while (i < before.drives.size() && (matched[i] || field(before.drives[i].path) != path)) ++i;
    if (i == before.drives.size()) {
      kept.push_back(KeyChange{"drive " + std::to_string(j + 1), std::nullopt, path});
      continue;
    }
    matched[i] = true;
    auto a = drive_keys(before.drives[i]);
    auto b = drive_keys(after.drives[j]);
    for (size_t k = 0; k < a.size(); ++k) {
      if (a[k].second != b[k].second) {
        kept.push_back(KeyChange{"drive " + std::to_string(j + 1) + " " + a[k].first, a[k].second,
                                 b[k].second});
      }
    }
  }
  for (size_t i = 0; i < before.drives.size(); ++i) {
    if (!matched[i]) {
      changes.push_back(
          KeyChange{"drive " + std::to_string(i + 1), field(before.drives[i].path), std::nullopt});
    }
  }
  changes.insert(changes.end(), kept.begin(), kept.end());
  return changes;
}

// At least one side must be set, as it is in every change from changed_keys(); with both empty,
// the first branch would dereference an empty optional.
std::string change_text(const KeyChange& c) {
  if (!c.from) return c.key + " added: " + shown(*c.to);
  if (!c.to) return c.key + " removed: " + shown(*c.from);
  return c.key + " " + shown(*c.from) + " -> " + shown(*c.to);
}

Json change_json(const KeyChange& c) {
  return Json{{"key", c.key},
              {"from", c.from ? text_json(*c.from) : Json()},
              {"to", c.to ? text_json(*c.to) : Json()}};
}

// Both outputs are overwritten whatever the status, so check the status before using the view.
int32_t read_config(const std::string& path, ConfigView* view, std::string* message) {
  // make_unique value-initialises the record, so the drive list starts out null and view_of() can
  // walk it even if nothing was read.
  auto config = std::make_unique<transferdrive_config>();
  tderrmsg err{};
  int32_t status =
      store_call([&] { return read_td_config_file_to_var(path.c_str(), config.get(), &err); });
  *view = view_of(*config);
  // Must come after view_of(), which reads the list nodes. This also runs when the read failed,
  // releasing any drives it had already attached.
  free_tdlist(config->drives);
  *message = message_of(err);
  return status;
}

}  // namespace gatewayctl
