// stspi_ioctl: the local cache drive configuration on "KT_echo" servers, the
// catalogue's storage types on "cloud_global" servers, and everything else
// passed to the downstream server.
#include <cstring>
#include <string>

#include "common/text.h"
#include "names/names.h"
#include "plugin/entries.h"
#include "plugin/frame.h"
#include "plugin/log.h"
#include "plugin/state.h"
#include "vaderavovoririz/host_api.h"
#include "vaderavovoririz/plugin.h"
#include "vaderavovoririz/status.h"
#include "vaderavovoririz/tdconfig.h"

namespace vader {
namespace {

constexpr size_t kTextSize = sizeof(sts_config_buffer::text);  // 10240

uint32_t get_config(const ServerHandle& server, sts_config_buffer* buffer, const char* dir,
                    tderrmsg* message) {
  const sts_host_context* ctx = server.ctx;
  // The text is appended at offset used, which must lie within the area.
  if (buffer->used < 0 || static_cast<size_t>(buffer->used) > kTextSize) {
    gateway_log(ctx, STS_LOG_FAILURE, "get config fail: used [%d] outside the buffer.",
                buffer->used);
    return kStatusInvalidArgument;
  }
  char local[kTextSize] = {};
  int32_t status = read_local_cache_drives_into_buf(local, kTextSize, dir, message);
  if (status != 0) {
    gateway_log(ctx, STS_LOG_FAILURE, "get config fail.");
    return static_cast<uint32_t>(status);
  }
  const size_t used = static_cast<size_t>(buffer->used);
  const size_t length = bounded_length(local, kTextSize);
  if (used + length > kTextSize) {
    gateway_log(ctx, STS_LOG_FAILURE, "the buffer space is not enough.");
    return kStatusOutOfSpace;
  }
  std::memcpy(buffer->text + used, local, length);
  if (used + length < kTextSize) buffer->text[used + length] = '\0';
  buffer->used = static_cast<int32_t>(used + length);
  gateway_log(ctx, STS_LOG_PROGRESS, "get config OK.");
  return kStatusOk;
}

uint32_t set_config(const ServerHandle& server, const sts_config_buffer* buffer, const char* dir,
                    tderrmsg* message) {
  const sts_host_context* ctx = server.ctx;
  // The text ends at its zero byte or at the end of the area, whichever
  // comes first.
  const std::string text(buffer->text, bounded_length(buffer->text, kTextSize));
  if (text.empty()) {
    gateway_log(ctx, STS_LOG_FAILURE, "set config fail because empty buffer.");
    return kStatusInvalidArgument;
  }
  int32_t status = write_local_cache_drives_from_buf(text.c_str(), dir, nullptr, message);
  if (status != 0) {
    gateway_log(ctx, STS_LOG_FAILURE, "error : [%s] \n", message->message);
    gateway_log(ctx, STS_LOG_FAILURE, "set config fail.");
    return static_cast<uint32_t>(status);
  }
  gateway_log(ctx, STS_LOG_FAILURE, "[%s] \n", message->message);
  gateway_log(ctx, STS_LOG_PROGRESS, "set config OK.");
  return kStatusOk;
}

// dir: the configuration directory, or nullptr when it is not known.
uint32_t echo_ioctl(const ServerHandle& server, uint32_t command, sts_config_buffer* buffer,
                    const char* dir) {
  if (buffer == nullptr) return kStatusInvalidArgument;
  gateway_log(server.ctx, STS_LOG_PROGRESS, "gateway  enter.");
  tderrmsg message{};
  if (dir == nullptr && (command == kIoctlGetConfig || command == kIoctlSetConfig)) {
    gateway_log(server.ctx, STS_LOG_FAILURE,
                "no host directory: the host path names none, or does not fit its buffer.");
    return kStatusOutOfSpace;
  }
  switch (command) {
    case kIoctlGetConfig:
      return get_config(server, buffer, dir, &message);
    case kIoctlSetConfig:
      return set_config(server, buffer, dir, &message);
    default:
      gateway_log(server.ctx, STS_LOG_PROGRESS, "leave.");
      return kStatusOk;
  }
}

uint32_t supported_stypes(const ServerHandle& server, sts_config_buffer* buffer,
                          const std::string& host_dir) {
  if (buffer == nullptr) return kStatusInvalidArgument;
  buffer->used = 0;
  std::memset(buffer->text, 0, kTextSize);
  std::string list;
  // A catalogue that cannot be read lists nothing.
  lookup_supported_stypes(host_dir, list);
  if (list.size() > kTextSize) {
    gateway_log(server.ctx, STS_LOG_FAILURE, "the buffer space is not enough.");
    return kStatusOutOfSpace;
  }
  std::memcpy(buffer->text, list.data(), list.size());
  buffer->used = static_cast<int32_t>(list.size());
  return kStatusOk;
}

}  // namespace
}  // namespace vader

using namespace vader;

extern "C" uint32_t stspi_ioctl(ServerHandle* server, uint32_t command, void* buffer) {
  if (server == nullptr) return kStatusInvalidArgument;
  auto* config = static_cast<sts_config_buffer*>(buffer);
  // The local answers allocate (the directory, the text for the store, the
  // catalogue); a refused allocation becomes a status here.
  return run_guarded([&]() -> uint32_t {
    if (server->stype == kEchoType) {
      // The configuration directory is the host directory. When it is not
      // known (a host path without a directory part, or a host path or
      // directory too long for its buffer), no other directory is used in
      // its place.
      const std::string dir = host_directory();
      return echo_ioctl(*server, command, config, dir.empty() ? nullptr : dir.c_str());
    }
    if (server->stype == kGlobalType && command == kIoctlGetSupportedStypes) {
      return supported_stypes(*server, config, host_directory());
    }
    return host_call<kHostServerIoctl>(server->server, command, buffer);
  });
}
