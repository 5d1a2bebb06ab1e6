// Control interface of our stand-in for the host library libstsapi.
//
// The stand-in exports what the plug-in imports (sts_init, sts_terminate,
// sts_notinit, sts_api) and a dispatch table whose every slot the plug-in
// calls records the call and hands it to a handler. Tests program it: the
// status sts_init answers, a handler per slot, the record of calls, and
// taking the table away to model a host that is not ready. The record is
// bounded: it keeps the last calls (at least kKeptCalls of them) and counts
// every call by slot, so that a host session of millions of calls costs no
// more memory than one of ten. Without a handler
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
// The record of calls keeps at least this many of the latest calls (and at
// most twice as many).
inline constexpr size_t kKeptCalls = 64;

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
  uint64_t number = 0;  // in the record: the call's number since reset(), from 1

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

// The latest calls, oldest first: all of them since the last reset() or
// clear_calls() while there were at most kKeptCalls; older ones are dropped
// beyond that (call_count() still counts them).
VADER_HOST_API const std::vector<Call>& calls();
// Empties the record of calls; the counts stay.
VADER_HOST_API void clear_calls();
// The kept calls of one slot, in order.
VADER_HOST_API std::vector<Call> calls_of(int slot);
// Every call recorded since reset(), of all slots or of one.
VADER_HOST_API uint64_t call_count();
VADER_HOST_API uint64_t call_count(int slot);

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
