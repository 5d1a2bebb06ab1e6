// Helpers for the store's tests: records built in one expression.
#ifndef VADER_TESTS_STORE_STORE_HELPERS_H_
#define VADER_TESTS_STORE_STORE_HELPERS_H_

#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "store/layout.h"
#include "vaderavovoririz/tdconfig.h"

namespace vader::testing {

// What the store takes the file at path for, by its name in its directory.
inline store::FileKind file_kind(const std::string& path) {
  // Only the last path component is classified: /x/td_srv_lsu_tdlock is judged as
  // td_srv_lsu_tdlock, and the file need not exist.
  return store::classify(std::filesystem::path(path).filename().string()).kind;
}

struct DriveSpec {
  std::string id;
  std::string path;
  std::string description;
  int32_t tdstate = 0;
  int32_t sequence = 0;
};

// A configuration record that owns its drive list.
class Config {
 public:
  // The zero fill gives add() a null list head and a zero count to start from, and ends each text
  // field that the other constructor copies into.
  Config() { std::memset(&c_, 0, sizeof c_); }
  Config(const std::string& stype, const std::string& sserver, const std::string& lsu,
         std::vector<DriveSpec> drives = {}, int32_t mode = 1, int32_t operation = 2,
         int32_t state = 3, int32_t networkop = 4, int32_t localcachemode = 5)
      : Config() {
    // strncpy writes no terminator when the text fills its limit, so the last byte is left at the
    // zero set by Config(); longer text is cut silently.
    std::strncpy(c_.stype, stype.c_str(), sizeof c_.stype - 1);
    std::strncpy(c_.sserver, sserver.c_str(), sizeof c_.sserver - 1);
    std::strncpy(c_.LSU, lsu.c_str(), sizeof c_.LSU - 1);
    c_.mode = mode;
    c_.operation = operation;
    c_.state = state;
    c_.networkop = networkop;
    c_.localcachemode = localcachemode;
    for (const DriveSpec& d : drives) add(d);
  }
  // Frees the list that c_.drives heads at this point, so a test that calls remove_td must store
  // the returned head back.
  ~Config() { free_tdlist(c_.drives); }
  // A copy would share the drive nodes, and both destructors would pass them to free_tdlist.
  Config(const Config&) = delete;
  Config& operator=(const Config&) = delete;

  void add(const DriveSpec& d) {
    // calloc leaves next null, which ends the list, and terminates the text fields.
    auto* node = static_cast<transferdrive*>(std::calloc(1, sizeof(transferdrive)));
    std::strncpy(node->id, d.id.c_str(), sizeof node->id - 1);
    std::strncpy(node->path, d.path.c_str(), sizeof node->path - 1);
    std::strncpy(node->description, d.description.c_str(), sizeof node->description - 1);
    node->tdstate = d.tdstate;
    node->sequence = d.sequence;
    // tail points at the link to fill, the head itself when the list is empty, so drives keep the
    // order they were added in.
    transferdrive** tail = &c_.drives;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = node;
    // Counts only nodes added here; unlinking one through get() or operator-> leaves tdlist
    // unchanged.
    ++c_.tdlist;
  }

  transferdrive_config* get() { return &c_; }
  transferdrive_config* operator->() { return &c_; }

  std::vector<DriveSpec> drives() const {
    std::vector<DriveSpec> out;
    for (const transferdrive* d = c_.drives; d != nullptr; d = d->next) {
      out.push_back({d->id, d->path, d->description, d->tdstate, d->sequence});
    }
    return out;
  }

 private:
  transferdrive_config c_;
};

inline bool operator==(const DriveSpec& a, const DriveSpec& b) {
  return a.id == b.id && a.path == b.path && a.description == b.description &&
         a.tdstate == b.tdstate && a.sequence == b.sequence;
}
// GoogleTest finds this by argument-dependent lookup and prints readable fields when a comparison
// fails.
inline void PrintTo(const DriveSpec& d, std::ostream* os) {
  *os << "{id=" << d.id << " path=" << d.path << " description=" << d.description
      << " tdstate=" << d.tdstate << " sequence=" << d.sequence << "}";
}

}  // namespace vader::testing

#endif  // VADER_TESTS_STORE_STORE_HELPERS_H_
