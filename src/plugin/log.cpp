/*
 * Both functions build one prefixed line in a stack buffer and pass it to the host's callback, so
 * the pointer is good only during that call.
 */
#include "plugin/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/text.h"

namespace vader {
namespace {
constexpr size_t kLineSize = 1024;
constexpr char kLinePrefix[] = "gateway: ";
constexpr size_t kPrefixLength = sizeof kLinePrefix - 1;
// 1024 bytes less the closing zero and the 9 prefix characters.
constexpr size_t kMessageRoom = kLineSize - 1 - kPrefixLength;  // 1014
}  // namespace

void gateway_log(const sts_host_context* ctx, uint32_t level, const char* format, ...) {
  // Without a callback the line would be dropped: skip the formatting.
  if (!log_enabled(ctx)) return;
  char message[kLineSize];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(message, sizeof message, format, ap);
  va_end(ap);

  char line[kLineSize];
  std::memcpy(line, kLinePrefix, kPrefixLength);
  copy_text(line + kPrefixLength, kMessageRoom + 1, message);
  ctx->log(ctx->user_value, line, static_cast<int32_t>(level));
}

void gateway_log_text(const sts_host_context* ctx, uint32_t level, std::string_view head,
                      std::string_view tail) {
  if (!log_enabled(ctx)) return;
  char line[kLineSize];
  std::memcpy(line, kLinePrefix, kPrefixLength);
  char* message = line + kPrefixLength;
  copy_text(message, kMessageRoom + 1, head);
  // Tail starts where the possibly cut head ends, overwriting its zero. A head of 1010 characters
  // leaves 5 bytes, four for tail and one for the zero; from 1014 on only the zero fits.
  const size_t n = head.size() < kMessageRoom ? head.size() : kMessageRoom;
  copy_text(message + n, kMessageRoom + 1 - n, tail);
  ctx->log(ctx->user_value, line, static_cast<int32_t>(level));
}

}  // namespace vader
