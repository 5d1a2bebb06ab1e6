// Transfer-drive validation with a configuration directory: what blob
// application runs before a configuration is written (validate.cpp says
// how new ID files are placed).
#ifndef VADER_STORE_VALIDATE_H_
#define VADER_STORE_VALIDATE_H_

#include <cstdint>
#include <vector>

#include "vaderavovoririz/tdconfig.h"

namespace vader::store {

struct PlannedId;  // id_files.h

// validate_transfer_drives, with the configuration directory whose drive
// roots file (drive_rules.h) new drives must keep to; nullptr for none.
// With planned (id_files.h), the k-th drive without an ID of the walk (in
// list order) gets the ID and temporary planned[k], which an intent record
// names (intent.h); without it, or past its end, new ones are drawn.
int32_t validate_drives_in(transferdrive_config* config, char* message, int32_t size,
                           const char* config_dir, const std::vector<PlannedId>* planned = nullptr);

}  // namespace vader::store

#endif  // VADER_STORE_VALIDATE_H_
