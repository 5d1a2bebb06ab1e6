// Checking a blob's names before it is applied, for tools that hand the
// store a blob one configuration at a time (gatewayctl td apply) and must
// still refuse it as a whole, before any drive is validated, exactly where
// write_td_config_from_buf would.
//
// Blob application checks every configuration's names before its first
// drive validation; check_blob_names() is that check on its own. It
// validates no drive, runs no validation hook, and writes, renames and
// deletes no file of the configuration directory or of a drive. The one
// thing it reads is the configuration file that each configuration's names
// make, read as every store reader reads it (guarded_read: without the lock
// while the file is quiet, under it when the file changes or its lock is
// held, waiting for the lock as any read does).
#ifndef VADER_STORE_NAME_CHECK_H_
#define VADER_STORE_NAME_CHECK_H_

#include <cstdint>

#include "vaderavovoririz/tdconfig.h"

namespace vader::store {

// Checks the names of blob's configurations, in blob order, against the
// configuration directory dir, as blob application does:
//   - the writers' refusals of a storage server or LSU name: an empty one,
//     one that breaks the name rule (name_rule.h);
//   - the file name the two make: one the configuration file cannot have
//     (a path separator, "." or "..", "_tdlock" in it, the local cache
//     drive file's name) or one too long;
//   - a configuration file of those names that holds another
//     configuration (a foreign file, as the writers see it).
// 0 when blob application would go on to validate the drives; otherwise
// the status with which write_td_config_from_buf would end, with its
// message in err (which may be null). A blob that the check cannot follow
// to its end (an incomplete drive group, an entry too long) is checked up
// to there, as blob application's own check stops there and leaves the
// refusal to the writing. A null blob or dir is kStatusInvalidArgument.
int32_t check_blob_names(const char* blob, const char* dir, tderrmsg* err);

}  // namespace vader::store

#endif  // VADER_STORE_NAME_CHECK_H_
