// Test seam of the POSIX backend: the decisions of its probes, on their own,
// for what the machine a test runs on cannot show (a network mount, a file
// system whose listings leave the types of entries open). The backend's
// calls make exactly these decisions; nothing else uses them.
#ifndef VADER_PLATFORM_POSIX_PROBES_H_
#define VADER_PLATFORM_POSIX_PROBES_H_

#include <string>

#include "platform/platform.h"

namespace vader::platform::posix_probes {

// The kind of a file system by the type number statfs gives for it.
FileSystemKind kind_of_file_system(unsigned long statfs_type);

// The type of an entry listed in dir: the listing's (a dirent d_type), or,
// where the listing leaves it open (DT_UNKNOWN), what a stat of name without
// following a symbolic link finds; kUnknown when that fails too.
FileType listed_type(unsigned char d_type, DirHandle dir, const std::string& name);

}  // namespace vader::platform::posix_probes

#endif  // VADER_PLATFORM_POSIX_PROBES_H_
