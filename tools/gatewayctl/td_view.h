// Transfer-drive configurations as gatewayctl shows them: tables, JSON, and
// the keys in which two versions of one configuration differ.
#ifndef VADER_TOOLS_GATEWAYCTL_TD_VIEW_H_
#define VADER_TOOLS_GATEWAYCTL_TD_VIEW_H_

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "json.h"
#include "table.h"
#include "vaderavovoririz/tdconfig.h"

namespace gatewayctl {

// One configuration: the record's settings and a copy of its drives (the
// record's own list pointer is cleared).
struct ConfigView {
  transferdrive_config config{};
  std::vector<transferdrive> drives;
};

ConfigView view_of(const transferdrive_config& config);

// The table of td list and td show: one row per configuration, its drives
// below it.
void print_configs(std::ostream& out, const std::vector<ConfigView>& views);
// The same table made one configuration at a time, so that a long list
// keeps only the table's texts, not every configuration's records.
class ConfigTable {
 public:
  ConfigTable();
  void add(const ConfigView& view);
  bool empty() const { return drive_counts_.empty(); }
  void print(std::ostream& out) const;

 private:
  Table configs_;
  Table drives_;
  std::vector<size_t> drive_counts_;
};
Json config_json(const ConfigView& view);

struct KeyChange {
  std::string key;  // "TDC:mode", or "drive 2 TDC:path", or "drive 3"
  std::optional<std::string> from;
  std::optional<std::string> to;
};
// The keys whose values differ, in file order; a drive that only one side
// has appears as "drive N" with its path.
std::vector<KeyChange> changed_keys(const ConfigView& before, const ConfigView& after);
std::string change_text(const KeyChange& change);
Json change_json(const KeyChange& change);

// Reads a configuration file through the store. 0 and the view, or the
// store's status and *message.
int32_t read_config(const std::string& path, ConfigView* view, std::string* message);

}  // namespace gatewayctl

#endif  // VADER_TOOLS_GATEWAYCTL_TD_VIEW_H_
