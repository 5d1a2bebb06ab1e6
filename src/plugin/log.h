// gateway_log: the plug-in's one log function.
#ifndef VADER_PLUGIN_LOG_H_
#define VADER_PLUGIN_LOG_H_

#include <cstdint>

#include "vaderavovoririz/host.h"

namespace vader {

// Formats the message and hands "gateway: " and its first 1014 characters to
// the host context's log callback with the level. Nothing is formatted when
// the context is absent or has no callback. Allocates nothing.
#if defined(__GNUC__)
__attribute__((format(printf, 3, 4)))
#endif
void gateway_log(const sts_host_context* ctx, uint32_t level, const char* format, ...);

}  // namespace vader

#endif  // VADER_PLUGIN_LOG_H_
