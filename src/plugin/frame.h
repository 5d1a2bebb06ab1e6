// Pieces shared by the plug-in's entries: the progress lines that open and
// close a logged entry, the host context that a handle logs to, and the
// guard that keeps exceptions inside the entry.
#ifndef VADER_PLUGIN_FRAME_H_
#define VADER_PLUGIN_FRAME_H_

#include <cstdint>
#include <new>

#include "plugin/handles.h"
#include "plugin/log.h"
#include "vaderavovoririz/host.h"
#include "vaderavovoririz/status.h"

namespace vader {

// "entry <name>" and "leaving <name>". The callback test is inline so that
// an entry without a log callback makes no call for its progress lines.
inline void log_entry(const sts_host_context* ctx, const char* entry) {
  if (log_enabled(ctx)) gateway_log_text(ctx, STS_LOG_PROGRESS, "entry ", entry);
}

inline void log_leaving(const sts_host_context* ctx, const char* entry) {
  if (log_enabled(ctx)) gateway_log_text(ctx, STS_LOG_PROGRESS, "leaving ", entry);
}

// The server handle an LSU reference points to, or nullptr when the
// reference is absent or names no server.
inline ServerHandle* lsu_server(const sts_lsu_ref* ref) {
  return ref != nullptr ? server_of(ref) : nullptr;
}

// Runs an entry's body and turns any exception into a status, so that none
// reaches the host. The bodies throw only when the standard library cannot
// allocate (std::bad_alloc, std::length_error), hence "memory allocation".
template <typename Body>
uint32_t run_guarded(Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return kStatusNoMemory;
  }
}

}  // namespace vader

#endif  // VADER_PLUGIN_FRAME_H_
