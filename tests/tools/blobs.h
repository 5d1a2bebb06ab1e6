// Configuration blobs as callers send them, for the gatewayctl tests.
#ifndef VADER_TESTS_TOOLS_BLOBS_H_
#define VADER_TESTS_TOOLS_BLOBS_H_

#include <optional>
#include <string>
#include <vector>

namespace vader::testing {

// Builds configuration blobs by plain string joining. Each builder goes through entry, whose
// result closes with a semicolon, so blobs can be put one after another to form a larger one,
// configurations and removals mixed. Values go in as given, with no escaping. A configuration is a
// run of header entries followed by a group of entries for each drive, in the order of the vector.
inline std::string entry(const std::string& key, const std::string& description,
                         const std::string& type, const std::string& value) {
  return "name=" + key + ",description=" + description + ",type=" + type + ",value=" + value +
         ",fixed=n;";
}

struct BlobDrive {
  std::string path;
  std::string id = "NULL";  // a new drive
};

// One configuration: new drives carry the ID "NULL"; tdlist is the number
// of drives unless given.
inline std::string config_blob(const std::string& stype, const std::string& sserver,
                               const std::string& lsu, const std::vector<BlobDrive>& drives,
                               int mode = 1, std::optional<int> tdlist = std::nullopt) {
  // tdlist is optional rather than defaulted to 0, so that a test can state a count that differs
  // from the drives that follow, 0 included.
  std::string b =
      entry("TDC:stype", "storage server type", "string", stype) +
      entry("TDC:sserver", "Storage server", "string", sserver) +
      entry("TDC:LSU", "LSU name", "string", lsu) +
      entry("TDC:mode", "Transfer Drive mode (ON[1]/OFF[0])", "int", std::to_string(mode)) +
      entry("TDC:operation", "Transfer Drive (read/write)", "int", "2") +
      entry("TDC:state", "Transfer Drive  state", "int", "3") +
      entry("TDC:networkop", "TDC:networkop", "int", "0") +
      entry("TDC:localcachemode", "Transfer Drive local cache (ON[1]/OFF[0])", "int", "1") +
      entry("TDC:tdlist", "No. of Transfer Drives", "int",
            std::to_string(tdlist ? *tdlist : static_cast<int>(drives.size())));
  // Descriptions and sequence numbers count from 1: the second drive gets "drive2" and sequence 2.
  // The sequence entry closes each group, and a test in cli_test.cpp cuts a blob there to leave
  // its last drive incomplete.
  for (size_t i = 0; i < drives.size(); ++i) {
    b += entry("TDC:id", "Transfer Drive  ID", "string", drives[i].id) +
         entry("TDC:path", "Transfer Drive path", "string", drives[i].path) +
         entry("TDC:description", "Transfer Drive description", "string",
               "drive" + std::to_string(i + 1)) +
         entry("TDC:tdstate", "Transfer Drive path state", "int", "0") +
         entry("TDC:sequence", "Transfer Drive sequence number", "int", std::to_string(i + 1));
  }
  return b;
}

// An empty list must be written with its type, std::vector<std::string>{}, because a bare {} would
// fit both overloads.
inline std::string config_blob(const std::string& stype, const std::string& sserver,
                               const std::string& lsu, const std::vector<std::string>& paths) {
  std::vector<BlobDrive> drives;
  for (const std::string& p : paths) drives.push_back(BlobDrive{p});
  return config_blob(stype, sserver, lsu, drives);
}

inline std::string drive_removal(const std::string& value) {
  return entry("TDC:TDremove", "remove drive", "string", value);
}

// The value joins type, server and LSU with bars, as in "amazon_raw|srv9|lsu9".
inline std::string config_removal(const std::string& value) {
  return entry("TDC:TDconfigremove", "remove configuration", "string", value);
}

}  // namespace vader::testing

#endif  // VADER_TESTS_TOOLS_BLOBS_H_
