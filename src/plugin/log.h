// gateway_log: the plug-in's one log function.
#ifndef VADER_PLUGIN_LOG_H_
#define VADER_PLUGIN_LOG_H_

#include <cstdint>
#include <string_view>

#include "vaderavovoririz/host.h"

namespace vader {

// Formats the message and hands "gateway: " and its first 1014 characters to
// the host context's log callback with the level. Nothing is formatted when
// the context is absent or has no callback. Allocates nothing.
#if defined(__GNUC__)
__attribute__((format(printf, 3, 4)))
#endif
void gateway_log(const sts_host_context* ctx, uint32_t level, const char* format, ...);

// The line gateway_log would make of "%s%s" with head and tail, put together
// without formatting: the progress lines of every entry take this path, so
// that an entry on the data path costs little more than the host's call.
void gateway_log_text(const sts_host_context* ctx, uint32_t level, std::string_view head,
                      std::string_view tail);

// True when a line for ctx would reach a callback.
inline bool log_enabled(const sts_host_context* ctx) {
  return ctx != nullptr && ctx->log != nullptr;
}

}  // namespace vader

#endif  // VADER_PLUGIN_LOG_H_
