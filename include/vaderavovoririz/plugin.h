// The plug-in's exported boundary: the two initialisation entries, the flag
// word, and the slot numbers of the entry table that stspi_init hands out.
//
// Calling sequence for a host:
//   stspi_init(version, host_path, &record)   // record.entry_table -> slot 0
//   entries[kEntryClaim](name) ... entries[kEntryOpenServer](...) ...
//   entries[kEntryTerminate]()
// Every handle an entry hands out (server, LSU list, image, image list) is
// owned by the plug-in and freed by its close entry, whatever the host's
// close answers. The new-LSU cell of stspi_create_lsu is allocated with
// malloc and belongs to the caller, who releases it with free().
#ifndef VADERAVOVORIRIZ_PLUGIN_H_
#define VADERAVOVORIRIZ_PLUGIN_H_

#include <cstdint>

#include "vaderavovoririz/export.h"
#include "vaderavovoririz/host.h"

extern "C" {
VADER_EXPORT uint32_t stspi_init(uint64_t host_version, const char* host_path,
                                 sts_init_record* record);
VADER_EXPORT uint32_t stspi_init2(uint64_t host_version, sts_init2_record* record);
// Read by the host; always 0.
VADER_EXPORT extern int32_t stspi_ismt;
}

namespace vader {

inline constexpr char kPluginPrefix[] = "radevovidoze";
inline constexpr char kPluginDescription[] = "Gateway Plugin";
inline constexpr char kPluginVersion[] = "1.2.1.75000_2013.0318";
inline constexpr uint64_t kPluginApiVersion = 11;

inline constexpr int kEntryCount = 80;
// stspi_init2 hands out the table from this entry on.
inline constexpr int kEntrySecondView = 58;

// Entry-table slots, counted from entry 0.
enum EntrySlot : int {
  kEntryForwardImage0 = 0,
  kEntryClaim = 4,
  kEntryCloseImage = 6,
  kEntryCloseImageList = 7,
  kEntryCloseLsuList = 8,
  kEntryCloseServer = 9,
  kEntryForwardImagePair10 = 10,
  kEntryCreateImage = 11,
  kEntryForwardServer12 = 12,
  kEntryForwardImage13 = 13,
  kEntryDeleteImage = 14,
  kEntryForwardImage16 = 16,
  kEntryForwardLsu17 = 17,
  kEntryGetImageProp = 18,
  kEntryGetImagePropByName = 19,
  kEntryGetLsuPropByName = 20,
  kEntryGetServerProp = 21,
  kEntryGetServerPropByName = 22,
  kEntryForwardImagePair23 = 23,
  kEntryIoctl = 24,
  kEntryListImage = 25,
  kEntryListLsu = 26,
  kEntryOpenLsuList = 28,
  kEntryOpenServer = 29,
  kEntryDeriveServer = 30,
  kEntryOpenImage = 31,
  kEntryOpenImageList2 = 32,
  kEntryOpenImageList = 33,
  kEntryReadImage = 34,
  kEntryTerminate = 35,
  kEntryWriteImage = 36,
  kEntryForwardServer37 = 37,
  kEntryForwardLsu38 = 38,
  kEntryForwardImage39 = 39,
  kEntryForwardImage40 = 40,
  kEntryForwardServer49 = 49,
  kEntryForwardServer50 = 50,
  kEntryCreateLsu = 62,
  kEntryDeleteLsu = 67,
};

// --- Entry signatures ------------------------------------------------------
//
// The exact type of each filled entry, for hosts and tools that call the
// plug-in through its entry table (EntryOp<slot>::Fn, as HostOp<slot>::Fn in
// host_api.h for the host's dispatch table). The handles are the plug-in's
// own records: opaque to a host, which only hands them back.
struct ServerHandle;
struct LsuListHandle;
struct ImageHandle;
struct ImageListHandle;

// The two exported initialisation entries, as found with dlsym/GetProcAddress.
using InitFn = uint32_t (*)(uint64_t host_version, const char* host_path, sts_init_record* record);
using Init2Fn = uint32_t (*)(uint64_t host_version, sts_init2_record* record);

template <int Slot>
struct EntryOp;

#define VADER_ENTRY_OP(slot, ...)         \
  template <>                             \
  struct EntryOp<slot> {                  \
    using Fn = uint32_t (*)(__VA_ARGS__); \
  }

VADER_ENTRY_OP(kEntryForwardImage0, ImageHandle* image);
VADER_ENTRY_OP(kEntryClaim, const char* name);
VADER_ENTRY_OP(kEntryCloseImage, ImageHandle* image, uint32_t first, uint32_t second);
VADER_ENTRY_OP(kEntryCloseImageList, ImageListHandle* list);
VADER_ENTRY_OP(kEntryCloseLsuList, LsuListHandle* list);
VADER_ENTRY_OP(kEntryCloseServer, ServerHandle* server);
VADER_ENTRY_OP(kEntryForwardImagePair10, ImageHandle* image, uint64_t a, ImageHandle* image2,
               uint64_t b, uint64_t c, uint32_t d, void* p);
VADER_ENTRY_OP(kEntryCreateImage, sts_lsu_ref* lsu, sts_image_def* def, uint32_t flags,
               ImageHandle** out);
VADER_ENTRY_OP(kEntryForwardServer12, ServerHandle* server, void* p);
VADER_ENTRY_OP(kEntryForwardImage13, ImageHandle* image, void* p, uint32_t v);
VADER_ENTRY_OP(kEntryDeleteImage, sts_lsu_ref* lsu, sts_image_def* def, uint32_t v);
VADER_ENTRY_OP(kEntryForwardImage16, ImageHandle* image, void* p);
VADER_ENTRY_OP(kEntryForwardLsu17, sts_lsu_ref* lsu, void* p1, void* p2);
VADER_ENTRY_OP(kEntryGetImageProp, ImageHandle* image, sts_image_info* record);
VADER_ENTRY_OP(kEntryGetImagePropByName, sts_lsu_ref* lsu, sts_image_def* def,
               sts_image_info* record);
VADER_ENTRY_OP(kEntryGetLsuPropByName, sts_lsu_ref* lsu, sts_lsu_info* record);
VADER_ENTRY_OP(kEntryGetServerProp, ServerHandle* server, sts_server_info* record);
VADER_ENTRY_OP(kEntryGetServerPropByName, sts_host_context* ctx, const char* name,
               sts_server_info* record);
VADER_ENTRY_OP(kEntryForwardImagePair23, ImageHandle* image, void* p1, ImageHandle* image2,
               void* p2, void* p3, void* p4);
VADER_ENTRY_OP(kEntryIoctl, ServerHandle* server, uint32_t command, void* buffer);
VADER_ENTRY_OP(kEntryListImage, ImageListHandle* list, void* out_record);
VADER_ENTRY_OP(kEntryListLsu, LsuListHandle* list, void* out_record);
VADER_ENTRY_OP(kEntryOpenLsuList, ServerHandle* server, void* p, LsuListHandle** out);
VADER_ENTRY_OP(kEntryOpenServer, sts_host_context* ctx, const char* name, uint64_t v1, uint64_t v2,
               ServerHandle** out);
VADER_ENTRY_OP(kEntryDeriveServer, ServerHandle* server, uint64_t a, uint64_t b, uint64_t c,
               ServerHandle** out);
VADER_ENTRY_OP(kEntryOpenImage, sts_lsu_ref* lsu, sts_image_def* def, uint32_t mode,
               ImageHandle** out);
VADER_ENTRY_OP(kEntryOpenImageList2, sts_lsu_ref* lsu, void* p, uint32_t v, ImageListHandle** out);
VADER_ENTRY_OP(kEntryOpenImageList, sts_lsu_ref* lsu, uint32_t v, ImageListHandle** out);
VADER_ENTRY_OP(kEntryReadImage, ImageHandle* image, void* buffer, uint64_t a, uint64_t b,
               void* out);
VADER_ENTRY_OP(kEntryTerminate, void);
VADER_ENTRY_OP(kEntryWriteImage, ImageHandle* image, void* p, void* buffer, uint64_t a, uint64_t b,
               void* out);
VADER_ENTRY_OP(kEntryForwardServer37, ServerHandle* server, void* p1, void* p2);
VADER_ENTRY_OP(kEntryForwardLsu38, sts_lsu_ref* lsu, void* p);
VADER_ENTRY_OP(kEntryForwardImage39, ImageHandle* image, uint64_t a, uint64_t b, uint64_t c,
               uint64_t d);
VADER_ENTRY_OP(kEntryForwardImage40, ImageHandle* image, uint64_t a, uint64_t b, uint64_t c,
               uint64_t d);
VADER_ENTRY_OP(kEntryForwardServer49, ServerHandle* server, void* p1, uint32_t v, void* p2);
VADER_ENTRY_OP(kEntryForwardServer50, ServerHandle* server, void* p1, void* p2, uint32_t v);
// *out receives a malloc'ed 8-byte cell that the caller releases with free().
VADER_ENTRY_OP(kEntryCreateLsu, ServerHandle* server, void* description, uint64_t** out);
VADER_ENTRY_OP(kEntryDeleteLsu, sts_lsu_ref* lsu);
#undef VADER_ENTRY_OP

// The entry at Slot of a table handed out by stspi_init (entry 0 first), as
// its own type; nullptr for an empty slot.
template <int Slot>
inline typename EntryOp<Slot>::Fn entry_at(const void* const* table) {
  static_assert(Slot >= 0 && Slot < kEntryCount, "no such entry slot");
  return reinterpret_cast<typename EntryOp<Slot>::Fn>(const_cast<void*>(table[Slot]));
}

// ioctl commands answered by the plug-in itself.
inline constexpr uint32_t kIoctlGetConfig = 13;
inline constexpr uint32_t kIoctlSetConfig = 14;
inline constexpr uint32_t kIoctlGetSupportedStypes = 20005;

}  // namespace vader

#endif  // VADERAVOVORIRIZ_PLUGIN_H_
