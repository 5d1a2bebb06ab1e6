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

// ioctl commands answered by the plug-in itself.
inline constexpr uint32_t kIoctlGetConfig = 13;
inline constexpr uint32_t kIoctlSetConfig = 14;
inline constexpr uint32_t kIoctlGetSupportedStypes = 20005;

}  // namespace vader

#endif  // VADERAVOVORIRIZ_PLUGIN_H_
