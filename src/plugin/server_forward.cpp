// Server-level entries that name no LSU or image: deriving a server handle
// from an open one, and the four silent server pass-throughs.
#include <new>

#include "plugin/entries.h"
#include "plugin/frame.h"
#include "plugin/handles.h"
#include "vaderavovoririz/host_api.h"
#include "vaderavovoririz/status.h"

namespace vader {
namespace {

// Forwards host operation Slot on the downstream server; 0 without one.
template <int Slot, typename... Rest>
uint32_t forward_server(ServerHandle* server, Rest... rest) {
  if (server == nullptr) return kStatusInvalidArgument;
  if (!server->has_downstream()) return kStatusOk;
  return host_call<Slot>(server->server, rest...);
}

uint32_t derive_server(ServerHandle* source, uint64_t a, uint64_t b, uint64_t c,
                       ServerHandle** out) {
  ServerHandle* derived = new (std::nothrow) ServerHandle;
  if (derived == nullptr) return kStatusNoMemory;
  // Copies, so that closing either handle leaves the other intact. No
  // session: the derived server lives in the source's.
  try {
    derived->full_name = source->full_name;
    derived->stype = source->stype;
    derived->expanded = source->expanded;
  } catch (...) {
    delete derived;
    throw;
  }
  derived->ctx = source->ctx;
  // Handed out before any host call: only stspi_close_server frees it.
  *out = derived;
  if (!source->has_downstream()) return kStatusOk;
  return host_call<kHostDeriveServer>(source->server, a, b, c, &derived->server);
}

}  // namespace
}  // namespace vader

using namespace vader;

extern "C" {

uint32_t stspi_derive_server(ServerHandle* server, uint64_t a, uint64_t b, uint64_t c,
                             ServerHandle** out) {
  if (server == nullptr || out == nullptr) return kStatusInvalidArgument;
  return run_guarded([&] { return derive_server(server, a, b, c, out); });
}

// The pass-throughs are named by their slot in the entry table, the host
// operations they call by the operation's number in the host's dispatch
// table: slot 12 calls operation 37, slot 37 operation 45, slot 49
// operation 62 and slot 50 operation 114.
uint32_t stspi_forward_server_12(ServerHandle* server, void* p) {
  return forward_server<kHostServer37>(server, p);
}

uint32_t stspi_forward_server_37(ServerHandle* server, void* p1, void* p2) {
  return forward_server<kHostServer45>(server, p1, p2);
}

uint32_t stspi_forward_server_49(ServerHandle* server, void* p1, uint32_t v, void* p2) {
  return forward_server<kHostServer62>(server, p1, v, p2);
}

uint32_t stspi_forward_server_50(ServerHandle* server, void* p1, void* p2, uint32_t v) {
  return forward_server<kHostServer114>(server, p1, p2, v);
}

}  // extern "C"
