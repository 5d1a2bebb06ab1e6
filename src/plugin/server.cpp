// Server handles: opening a server as a host session plus a downstream
// server under the expanded name, closing it, and the server properties.
#include <cstring>
#include <new>
#include <string>

#include "common/text.h"
#include "names/names.h"
#include "plugin/entries.h"
#include "plugin/frame.h"
#include "plugin/handles.h"
#include "plugin/log.h"
#include "plugin/state.h"
#include "vaderavovoririz/host_api.h"
#include "vaderavovoririz/plugin.h"
#include "vaderavovoririz/status.h"

namespace vader {
namespace {

constexpr char kServerNameLine[] = "Server Name = %s";
constexpr char kConsumeFailed[] = "Failed to consume name correctly.";
constexpr char kExpandFailed[] = "Failed to expand name correctly.";
constexpr char kSessionFailed[] = "Failed to open a new session, return: %d";
constexpr char kPropertyFailed[] = "Failed to pass property request.";
constexpr char kCloseServerFailed[] = "Close server handle returned: %d";
constexpr char kCloseSessionFailed[] = "Close session handle returned: %d";
constexpr char kPropEntryLine[] = "entry stspi_get_server_prop_byname()";
constexpr char kPropLeaveLine[] = "leave stspi_get_server_prop_byname()";

constexpr uint32_t kServerInfoOwnNameWord = 16;

// The name under which the downstream server of name is known. Built-in
// types expand by the table; any other type must be known to the catalogue,
// and a type that is not is "operation not supported", without a line.
uint32_t translate_name(const sts_host_context* ctx, const std::string& name,
                        const std::string& prefix, const std::string& rest, std::string* expanded) {
  if (is_builtin_stype(prefix)) {
    int32_t status = expand_server_name(name, *expanded);
    if (status != 0) {
      gateway_log(ctx, STS_LOG_FAILURE, kExpandFailed);
      return static_cast<uint32_t>(status);
    }
    return kStatusOk;
  }
  std::string parent;
  if (lookup_parent_prefix(host_directory(), prefix, parent) != 0) return kStatusNotSupported;
  expand_catalogue_name(prefix, parent, rest, *expanded);
  return kStatusOk;
}

// Splits the host's name into prefix and rest; a failure is logged.
uint32_t split_logged(const sts_host_context* ctx, const std::string& name, std::string* prefix,
                      std::string* rest) {
  uint32_t status = static_cast<uint32_t>(split_server_name(name, *prefix, *rest));
  if (status != kStatusOk) gateway_log(ctx, STS_LOG_FAILURE, kConsumeFailed);
  return status;
}

// The plug-in's server name in the first field of a server record; the
// field's bytes behind the zero keep what they held.
void write_server_name(sts_server_info* record, const char* name) {
  copy_text(record->server_name, name);
}

uint32_t open_server(sts_host_context* ctx, const char* name, uint64_t v1, uint64_t v2,
                     ServerHandle** out) {
  static constexpr char kEntry[] = "stspi_open_server";
  log_entry(ctx, kEntry);
  gateway_log(ctx, STS_LOG_PROGRESS, kServerNameLine, name);

  std::string full_name = name;
  std::string prefix;
  std::string rest;
  uint32_t status = split_logged(ctx, full_name, &prefix, &rest);
  if (status != kStatusOk) return status;
  // The plug-in's own name is never served as a server.
  if (prefix == kPluginPrefix) return kStatusNotSupported;

  std::string expanded;
  status = translate_name(ctx, full_name, prefix, rest, &expanded);
  if (status != kStatusOk) return status;

  ServerHandle* server = new (std::nothrow) ServerHandle;
  if (server == nullptr) return kStatusNoMemory;
  server->full_name = std::move(full_name);
  server->stype = std::move(prefix);
  server->expanded = std::move(expanded);
  server->ctx = ctx;
  // Handed out before any host call: from here on only close frees it.
  *out = server;

  if (server->stype != kEchoType) {
    status = host_call<kHostOpenSession>(ctx, &server->session);
    if (status != kStatusOk) {
      gateway_log(ctx, STS_LOG_FAILURE, kSessionFailed, static_cast<int>(status));
      return status;
    }
    status = host_call<kHostOpenServer>(server->session, server->expanded.c_str(), v1, v2,
                                        &server->server);
    if (status != kStatusOk) {
      gateway_log(ctx, STS_LOG_FAILURE, kSessionFailed, static_cast<int>(status));
      return status;
    }
  }
  log_leaving(ctx, kEntry);
  return kStatusOk;
}

uint32_t get_server_prop_byname(sts_host_context* ctx, const char* name, sts_server_info* record) {
  gateway_log(ctx, STS_LOG_PROGRESS, kPropEntryLine);
  gateway_log(ctx, STS_LOG_PROGRESS, kServerNameLine, name);

  std::string full_name = name;
  std::string prefix;
  std::string rest;
  uint32_t status = split_logged(ctx, full_name, &prefix, &rest);
  if (status != kStatusOk) return status;

  std::memset(record, 0, sizeof *record);
  if (prefix == kPluginPrefix) {
    write_server_name(record, name);
    record->word_1024 = kServerInfoOwnNameWord;
  } else if (prefix == kEchoType) {
    write_server_name(record, name);
  } else {
    std::string expanded;
    status = translate_name(ctx, full_name, prefix, rest, &expanded);
    if (status != kStatusOk) return status;
    status = host_call<kHostServerPropByName>(ctx, expanded.c_str(), record);
    if (status != kStatusOk) {
      gateway_log(ctx, STS_LOG_FAILURE, kPropertyFailed);
      return status;
    }
    // The caller sees the name it asked for, not the downstream one.
    write_server_name(record, name);
  }
  gateway_log(ctx, STS_LOG_PROGRESS, kPropLeaveLine);
  return kStatusOk;
}

}  // namespace
}  // namespace vader

using namespace vader;

extern "C" {

uint32_t stspi_open_server(sts_host_context* ctx, const char* name, uint64_t v1, uint64_t v2,
                           ServerHandle** out) {
  if (ctx == nullptr || name == nullptr || out == nullptr) return kStatusInvalidArgument;
  return run_guarded([&] { return open_server(ctx, name, v1, v2, out); });
}

uint32_t stspi_close_server(ServerHandle* server) {
  if (server == nullptr) return kStatusInvalidArgument;
  const sts_host_context* ctx = server->ctx;
  log_entry(ctx, __func__);
  uint32_t status = kStatusOk;
  if (server->stype != kEchoType) {
    // Empty handles (a derived server has no session, a failed open may
    // have neither) are not handed to the host's close. The server's status
    // is only logged: the session's is the answer.
    close_downstream(ctx, server->server, 0u, STS_LOG_PROGRESS, kCloseServerFailed);
    status = close_downstream(ctx, server->session, 0u, STS_LOG_PROGRESS, kCloseSessionFailed);
  }
  log_leaving(ctx, __func__);
  delete server;
  return status;
}

uint32_t stspi_get_server_prop_byname(sts_host_context* ctx, const char* name,
                                      sts_server_info* record) {
  if (ctx == nullptr || name == nullptr || record == nullptr) return kStatusInvalidArgument;
  return run_guarded([&] { return get_server_prop_byname(ctx, name, record); });
}

uint32_t stspi_get_server_prop(ServerHandle* server, sts_server_info* record) {
  if (server == nullptr || record == nullptr) return kStatusInvalidArgument;
  // Asked again by name, under the expanded name, not through the handle's
  // downstream server.
  return stspi_get_server_prop_byname(server->ctx, server->full_name.c_str(), record);
}

}  // extern "C"
