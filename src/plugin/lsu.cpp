// LSU entries: LSU properties, LSU lists, creating and deleting LSUs, and the
// two silent LSU pass-throughs. Each puts the downstream handle or the
// downstream LSU reference in place of the plug-in's and hands the host's
// status back unchanged; a server without a downstream server answers
// locally.
#include <cstdlib>
#include <new>

#include "common/text.h"
#include "plugin/entries.h"
#include "plugin/frame.h"
#include "plugin/handles.h"
#include "plugin/log.h"
#include "vaderavovoririz/host_api.h"
#include "vaderavovoririz/status.h"

namespace vader {
namespace {

constexpr char kLsuPropFailed[] = "Failed to get lsu prop by name, error code = %d";
constexpr char kOpenLsuListFailed[] = "Failed to open a new lsu list, error code = %d";
constexpr char kEndOfLsuList[] = "End of lsu list";
constexpr char kListLsuFailed[] = "Failed to call list lsu, error code = %d";
constexpr char kCloseLsuListFailed[] = "Failed to close lsu list, error code = %d";

// The silent pass-throughs: host operation Slot on the downstream LSU
// reference, no line; 0 without a downstream server.
template <int Slot, typename... Rest>
uint32_t forward_lsu(sts_lsu_ref* lsu, Rest... rest) {
  if (lsu_server(lsu) == nullptr) return kStatusInvalidArgument;
  return call_downstream_lsu<Slot>(*lsu, STS_LOG_PROGRESS, nullptr, rest...);
}

}  // namespace
}  // namespace vader

using namespace vader;

extern "C" {

uint32_t stspi_get_lsu_prop_byname(sts_lsu_ref* lsu, sts_lsu_info* record) {
  const ServerHandle* server = lsu_server(lsu);
  if (server == nullptr || record == nullptr) return kStatusInvalidArgument;
  log_entry(server->ctx, __func__);
  const uint32_t status =
      call_downstream_lsu<kHostLsuPropByName>(*lsu, STS_LOG_PROGRESS, kLsuPropFailed, record);
  // Whatever the host answered: the caller sees the plug-in's server name.
  copy_field(record->server_name, server->full_name);
  log_leaving(server->ctx, __func__);
  return status;
}

uint32_t stspi_open_lsu_list(ServerHandle* server, void* p, LsuListHandle** out) {
  if (server == nullptr || out == nullptr) return kStatusInvalidArgument;
  log_entry(server->ctx, __func__);
  uint32_t status = kStatusOk;
  LsuListHandle* list = new (std::nothrow) LsuListHandle;
  if (list == nullptr) {
    status = kStatusNoMemory;
  } else {
    list->server = server;
    // Handed out before any host call: only stspi_close_lsu_list frees it.
    *out = list;
    if (server->has_downstream()) {
      status = host_call<kHostOpenLsuList>(server->server, p, &list->list);
      if (status != kStatusOk) {
        gateway_log(server->ctx, STS_LOG_PROGRESS, kOpenLsuListFailed, static_cast<int>(status));
      }
    }
  }
  log_leaving(server->ctx, __func__);
  return status;
}

uint32_t stspi_list_lsu(LsuListHandle* list, void* out_record) {
  if (list == nullptr || out_record == nullptr) return kStatusInvalidArgument;
  const sts_host_context* ctx = list->server->ctx;
  log_entry(ctx, __func__);
  uint32_t status = kStatusNoMoreEntries;  // a list without downstream list is empty
  if (list->list != nullptr) {
    status = host_call<kHostListLsu>(list->list, out_record);
    if (status == kStatusNoMoreEntries) {
      gateway_log(ctx, STS_LOG_PROGRESS, kEndOfLsuList);
    } else if (status != kStatusOk) {
      gateway_log(ctx, STS_LOG_FAILURE, kListLsuFailed, static_cast<int>(status));
    }
  }
  log_leaving(ctx, __func__);
  return status;
}

uint32_t stspi_close_lsu_list(LsuListHandle* list) {
  if (list == nullptr) return kStatusInvalidArgument;
  const sts_host_context* ctx = list->server->ctx;
  log_entry(ctx, __func__);
  const uint32_t status =
      close_downstream(ctx, list->list, 0u, STS_LOG_FAILURE, kCloseLsuListFailed);
  log_leaving(ctx, __func__);
  delete list;
  return status;
}

uint32_t stspi_create_lsu(ServerHandle* server, void* description, uint64_t** out) {
  if (server == nullptr || description == nullptr || out == nullptr) {
    return kStatusInvalidArgument;
  }
  log_entry(server->ctx, __func__);
  uint32_t status = kStatusOk;
  if (server->has_downstream()) {
    // From the C heap: the caller owns the cell and releases it with free().
    uint64_t* cell = static_cast<uint64_t*>(std::malloc(sizeof(uint64_t)));
    if (cell == nullptr) {
      status = kStatusNoMemory;
    } else {
      *cell = 0;
      *out = cell;
      status = host_call<kHostCreateLsu>(server->server, description, cell);
    }
  }
  log_leaving(server->ctx, __func__);
  return status;
}

uint32_t stspi_delete_lsu(sts_lsu_ref* lsu) {
  const ServerHandle* server = lsu_server(lsu);
  if (server == nullptr) return kStatusInvalidArgument;
  log_entry(server->ctx, __func__);
  // No failure line of its own.
  const uint32_t status = call_downstream_lsu<kHostDeleteLsu>(*lsu, STS_LOG_FAILURE, nullptr);
  // The reference stays the caller's: the plug-in did not make it and does
  // not free it.
  log_leaving(server->ctx, __func__);
  return status;
}

uint32_t stspi_forward_lsu_17(sts_lsu_ref* lsu, void* p1, void* p2) {
  return forward_lsu<kHostLsu52>(lsu, p1, p2);
}

uint32_t stspi_forward_lsu_38(sts_lsu_ref* lsu, void* p) { return forward_lsu<kHostLsu74>(lsu, p); }

}  // extern "C"
