// The store's records in memory: the key table that fills them, the drive
// nodes of their lists, and the numbers of their integer fields.
//
// A configuration record (transferdrive_config) is filled from "TDC:" keys,
// one at a time, whether they come from a blob entry or a file line
// (apply_td_key); its drives are heap nodes that the caller frees with
// free_tdlist, or records of a DrivePool that a gather reuses.
#ifndef VADER_STORE_RECORDS_H_
#define VADER_STORE_RECORDS_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "vaderavovoririz/tdconfig.h"

namespace vader::store {

// The key table: stores the value of a "TDC:" key into the configuration or
// drive record (see the key table's comment in records.cpp). With a compare
// record the three text keys are compared instead of stored, setting their
// match-mask bit (stype 1, sserver 2, LSU 4) on equality. Drive keys are
// handled only with a drive record and set drive-mask bits (path 1, id 2,
// sequence 4, tdstate 8, description 16). Unknown keys are ignored.
void apply_td_key(std::string_view key, std::string_view value, transferdrive_config* config,
                  transferdrive* drive = nullptr, int* drive_mask = nullptr,
                  const transferdrive_config* compare = nullptr, int* match_mask = nullptr);
// The drive keys of the key table; a drive group holds one entry or line of
// each, and its drive mask is then complete.
inline constexpr int kDriveKeyCount = 5;
inline constexpr int kDriveComplete = (1 << kDriveKeyCount) - 1;
inline constexpr int kMatchComplete = 7;

// Frees the record's drives and zeroes the whole record.
void clear_td_config(transferdrive_config* config);

// A zeroed heap node, or nullptr when memory runs out. Lists of them are
// freed with free_tdlist / free_localcache_list.
transferdrive* new_transferdrive();
localcachedrive* new_localcachedrive();
// Before count drive nodes are made for a caller who frees them (a read):
// keeps the caller's loop of reads and frees from making the C library
// trim its heap and fault the pages in again on every read.
void expect_drive_nodes(size_t count);
// A new node holding a copy_td of source, zeroed otherwise (id_created 0,
// no next), or nullptr when memory runs out.
transferdrive* new_transferdrive_copy(const transferdrive& source);

// Drive records that a gather reuses from file to file. A configuration
// read with a pool holds its drives there, not on the heap, until the next
// read with the same pool; its list is never given to free_tdlist.
class DrivePool {
 public:
  // Every record is free again.
  void reset() { used_ = 0; }
  // The record that the next drive group is read into.
  transferdrive* open_slot();
  // That record holds a complete drive: it is taken, with no next.
  transferdrive* take_slot();

 private:
  std::vector<std::unique_ptr<transferdrive>> slots_;
  size_t used_ = 0;
};

// The drive paths of a local cache drive file's text, in the order of its
// lines, as read_local_cache_drives_into_var takes them (each value at most
// 1023 characters is kept by the reader; here they come whole).
std::vector<std::string_view> local_cache_values(std::string_view text);

// Reads a decimal number the C runtime's way: optional blanks and sign, then
// digits up to the first other character; no digits give 0.
int32_t parse_int(std::string_view text);

}  // namespace vader::store

#endif  // VADER_STORE_RECORDS_H_
