// Pieces shared by the plug-in's entries: the progress lines that open and
// close a logged entry, the host context that a handle logs to, the two
// downstream steps that several entries take (closing a downstream handle,
// calling a slot on the downstream LSU), and the guard that keeps
// exceptions inside the entry.
#ifndef VADER_PLUGIN_FRAME_H_
#define VADER_PLUGIN_FRAME_H_

#include <cstdint>
#include <new>

#include "plugin/handles.h"
#include "plugin/log.h"
#include "vaderavovoririz/host.h"
#include "vaderavovoririz/host_api.h"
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

// Closes a downstream handle with flag; an empty handle is not handed to
// the host and closes with 0. A failure writes failure_line with its status
// at level (the entries differ in the level of this line).
inline uint32_t close_downstream(const sts_host_context* ctx, sts_handle_t handle, uint32_t flag,
                                 uint32_t level, const char* failure_line) {
  if (handle == nullptr) return kStatusOk;
  const uint32_t status = host_call<kHostClose>(handle, flag);
  if (status != kStatusOk) gateway_log(ctx, level, failure_line, static_cast<int>(status));
  return status;
}

// Calls host operation Slot with the downstream LSU reference of lsu (a
// temporary of the call) followed by rest; 0 without a call when the server
// has no downstream server. A failure writes failure_line, when there is
// one, with its status at level. lsu must name a server.
template <int Slot, typename... Rest>
uint32_t call_downstream_lsu(const sts_lsu_ref& lsu, uint32_t level, const char* failure_line,
                             Rest... rest) {
  const ServerHandle* server = server_of(&lsu);
  if (!server->has_downstream()) return kStatusOk;
  sts_lsu_ref downstream;
  make_downstream_ref(lsu, &downstream);
  const uint32_t status = host_call<Slot>(&downstream, rest...);
  if (status != kStatusOk && failure_line != nullptr) {
    gateway_log(server->ctx, level, failure_line, static_cast<int>(status));
  }
  return status;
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
