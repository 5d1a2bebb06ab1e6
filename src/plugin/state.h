// The plug-in's only process-wide state: the initialisation count and the
// host path. Both are written by stspi_init and stspi_terminate, which the
// host never runs at the same time as any other entry; everything else only
// reads the host path.
#ifndef VADER_PLUGIN_STATE_H_
#define VADER_PLUGIN_STATE_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace vader {

inline constexpr size_t kHostPathSize = 260;  // 259 characters and a zero

struct ProcessState {
  int32_t init_counter = 0;
  char host_path[kHostPathSize] = {};
  // Set when the host's path was longer than 259 characters: the buffer then
  // holds its first 259, whose directory part is some other directory, so
  // no host directory is known.
  bool host_path_cut = false;
};

ProcessState& process_state();

// The host directory of the kept host path, which the entries hand to the
// catalogue lookups and the local cache drive functions; "" when none is
// known: the host path was cut, or names none (see host_directory_of).
std::string host_directory();

}  // namespace vader

#endif  // VADER_PLUGIN_STATE_H_
