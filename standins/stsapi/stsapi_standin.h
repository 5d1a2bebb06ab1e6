// Control interface of our stand-in for the host library libstsapi.
//
// The stand-in exports what the plug-in imports (sts_init, sts_terminate,
// sts_notinit, sts_api) and a dispatch table whose every slot the plug-in
// calls records the call and hands it to a handler. Tests program it: the
// status sts_init answers, a handler per slot, the record of calls, and
// taking the table away to model a host that is not ready. Without a handler
// a slot answers 0, and the open and create operations write a fresh
// non-zero handle into their out argument, so an unprogrammed host works.
//
// A working downstream (servers, LSUs and images kept on disk) is one more
// set of handlers installed through the same interface: downstream.h.
#ifndef VADER_STANDINS_STSAPI_STANDIN_H_
#define VADER_STANDINS_STSAPI_STANDIN_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "vaderavovoririz/export.h"  // VADER_HOST_API: the stand-in is libstsapi

namespace stsapi_standin {

inline constexpr int kMaxArgs = 8;

// One call of a dispatch slot, its arguments widened to 64 bits (pointers as
// addresses). Text arguments are also kept as copies in texts[i], and so are
// the LSU name of an LSU reference and the image name of an image definition
// (bytes 0..1023, see downstream.h), read when the call was made. In the
// record, status is what the slot answered.
struct Call {
  int slot = 0;
  int nargs = 0;
  uint64_t args[kMaxArgs] = {};
  std::string texts[kMaxArgs];
  uint32_t status = 0;

  template <typename T>
  T ptr(int i) const {
    return reinterpret_cast<T>(static_cast<uintptr_t>(args[i]));
  }
};

using Handler = std::function<uint32_t(const Call&)>;

// Back to a fresh host: no handlers, no record, init status 0, table
// available, recording on, not initialised, no downstream.
VADER_HOST_API void reset();
VADER_HOST_API void set_init_status(uint32_t status);
// Installs a handler for a slot (an empty function removes it).
VADER_HOST_API void set_handler(int slot, Handler handler);
// false: sts_init succeeds but sts_api stays 0, and an initialised host
// loses its table at once.
VADER_HOST_API void set_table_available(bool available);
VADER_HOST_API void set_recording(bool on);

VADER_HOST_API const std::vector<Call>& calls();
VADER_HOST_API void clear_calls();
// The calls of one slot, in order.
VADER_HOST_API std::vector<Call> calls_of(int slot);

VADER_HOST_API int init_count();
VADER_HOST_API int terminate_count();
VADER_HOST_API uint64_t last_init_version();
VADER_HOST_API std::string last_init_path();

// The table the stand-in hands out through sts_api (for tests that call a
// slot directly).
VADER_HOST_API void* const* dispatch_table();

// The name of a host operation ("open server") for a slot, or "" when the
// plug-in does not call it.
VADER_HOST_API const char* operation_name(int slot);

}  // namespace stsapi_standin

#endif  // VADER_STANDINS_STSAPI_STANDIN_H_
