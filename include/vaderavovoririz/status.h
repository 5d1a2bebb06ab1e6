// Status words of the plug-in and the configuration store.
//
// The plug-in's entries return an unsigned 32-bit status (vader::kStatus...),
// the store's functions a signed 32-bit one (vader::store::kStatus...); 0 is
// success everywhere. The codes below
// are the host's own, used where the plug-in or the store makes a status
// itself. Every other status (the host's, the catalogue's, a C runtime error
// number) is passed back unchanged.
#ifndef VADERAVOVORIRIZ_STATUS_H_
#define VADERAVOVORIRIZ_STATUS_H_

#include <cstdint>

namespace vader {

inline constexpr uint32_t kStatusOk = 0;
inline constexpr uint32_t kStatusInvalidArgument = 2060001;
inline constexpr uint32_t kStatusNoMemory = 2060002;
inline constexpr uint32_t kStatusVersionMismatch = 2060008;
inline constexpr uint32_t kStatusNotClaimed = 2060009;
inline constexpr uint32_t kStatusNotInitialized = 2060010;
inline constexpr uint32_t kStatusNoMoreEntries = 2060013;
inline constexpr uint32_t kStatusNotSupported = 2060016;
inline constexpr uint32_t kStatusSystemCallFailed = 2060017;
inline constexpr uint32_t kStatusOutOfSpace = 2060031;
// Store only: a configuration blob holds no configuration matching the record.
inline constexpr uint32_t kStatusNoMatchingConfig = 2000000;

// The same codes as the store's functions return them: a signed 32-bit
// status. Callers of the store compare with these, the store returns them.
namespace store {
inline constexpr int32_t kStatusOk = static_cast<int32_t>(vader::kStatusOk);
inline constexpr int32_t kStatusInvalidArgument =
    static_cast<int32_t>(vader::kStatusInvalidArgument);
inline constexpr int32_t kStatusNoMemory = static_cast<int32_t>(vader::kStatusNoMemory);
inline constexpr int32_t kStatusNoMoreEntries = static_cast<int32_t>(vader::kStatusNoMoreEntries);
inline constexpr int32_t kStatusSystemCallFailed =
    static_cast<int32_t>(vader::kStatusSystemCallFailed);
inline constexpr int32_t kStatusOutOfSpace = static_cast<int32_t>(vader::kStatusOutOfSpace);
inline constexpr int32_t kStatusNoMatchingConfig =
    static_cast<int32_t>(vader::kStatusNoMatchingConfig);
}  // namespace store

struct StatusWording {
  uint32_t status;
  const char* text;
};

inline constexpr StatusWording kStatusWordings[] = {
    {kStatusOk, "success"},
    {kStatusInvalidArgument, "one or more invalid arguments"},
    {kStatusNoMemory, "memory allocation"},
    {kStatusVersionMismatch, "plug-in version not match master version"},
    {kStatusNotClaimed, "object not claimed by a plug-in"},
    {kStatusNotInitialized, "not initialized"},
    {kStatusNoMoreEntries, "no more entries"},
    {kStatusNotSupported, "operation not supported"},
    {kStatusSystemCallFailed, "system call failed"},
    {kStatusOutOfSpace, "out of space"},
    {kStatusNoMatchingConfig, "no matching configuration"},
};

// The host's wording of a status ("no more entries" for 2060013), or nullptr
// for a status this table does not know (other host statuses, C runtime
// error numbers).
inline const char* status_text(uint32_t status) {
  for (const StatusWording& w : kStatusWordings) {
    if (w.status == status) return w.text;
  }
  return nullptr;
}

}  // namespace vader

#endif  // VADERAVOVORIRIZ_STATUS_H_
