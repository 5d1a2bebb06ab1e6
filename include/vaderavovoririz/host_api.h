// The host storage API library as the plug-in uses it: four imports and the
// dispatch table through which every downstream call goes.
//
// The dispatch table is an array of function addresses, slot n at 8*n bytes.
// HostOp<slot>::Fn gives the exact type of each slot that the plug-in calls;
// it is the one place that fixes the arguments of a host operation.
#ifndef VADERAVOVORIRIZ_HOST_API_H_
#define VADERAVOVORIRIZ_HOST_API_H_

#include <cstdint>

#include "vaderavovoririz/export.h"
#include "vaderavovoririz/host.h"

// The host library's symbols. On Windows they come from libstsapi.dll, and
// the data word sts_api can only be reached through its import entry.
extern "C" {
// Imports from libstsapi.
VADER_HOST_API uint32_t sts_init(uint64_t host_version, const char* host_path);
VADER_HOST_API uint32_t sts_terminate(void);
VADER_HOST_API uint32_t sts_notinit(void);
// Address of the dispatch table; 0 while the host API is not ready.
VADER_HOST_API extern void* const* sts_api;
}

namespace vader {

// Dispatch-table slots of the host operations. They are the host table's
// numbers, not the plug-in's entry slots: entry 37, stspi_forward_server_37,
// calls kHostServer45, and kHostServer37 is what entry 12 calls.
enum HostSlot : int {
  kHostClose = 22,
  kHostImagePair24 = 24,
  kHostCreateImage = 28,
  kHostCreateLsu = 29,
  kHostServer37 = 37,
  kHostImage39 = 39,
  kHostDeleteImage = 40,
  kHostDeleteLsu = 41,
  kHostServer45 = 45,
  kHostImage46 = 46,
  kHostLsu52 = 52,
  kHostImage53 = 53,
  kHostImagePropByName = 54,
  kHostLsuPropByName = 56,
  kHostServer62 = 62,
  kHostServerPropByName = 64,
  kHostImagePair71 = 71,
  kHostServerIoctl = 73,
  kHostLsu74 = 74,
  kHostListImage = 75,
  kHostListLsu = 76,
  kHostOpenImageList2 = 97,
  kHostOpenImageList = 98,
  kHostOpenImage = 99,
  kHostOpenLsuList = 100,
  kHostOpenServer = 102,
  kHostOpenSession = 103,
  kHostDeriveServer = 106,
  kHostImage109 = 109,
  kHostReadImage = 110,
  kHostServer114 = 114,
  kHostImage119 = 119,
  kHostWriteImage = 120,
};

// Number of slots a dispatch table must have for the plug-in.
inline constexpr int kHostSlotCount = 128;

struct HostOperationName {
  int slot;
  const char* name;
};

// What each slot does, for people reading a trace of host calls.
inline constexpr HostOperationName kHostOperationNames[] = {
    {kHostClose, "close"},
    {kHostImagePair24, "image pair operation 24"},
    {kHostCreateImage, "create image"},
    {kHostCreateLsu, "create LSU"},
    {kHostServer37, "server operation 37"},
    {kHostImage39, "image operation 39"},
    {kHostDeleteImage, "delete image"},
    {kHostDeleteLsu, "delete LSU"},
    {kHostServer45, "server operation 45"},
    {kHostImage46, "image operation 46"},
    {kHostLsu52, "LSU operation 52"},
    {kHostImage53, "image operation 53"},
    {kHostImagePropByName, "image properties by name"},
    {kHostLsuPropByName, "LSU properties by name"},
    {kHostServer62, "server operation 62"},
    {kHostServerPropByName, "server properties by name"},
    {kHostImagePair71, "image pair operation 71"},
    {kHostServerIoctl, "server ioctl"},
    {kHostLsu74, "LSU operation 74"},
    {kHostListImage, "list image"},
    {kHostListLsu, "list LSU"},
    {kHostOpenImageList2, "second open image list"},
    {kHostOpenImageList, "open image list"},
    {kHostOpenImage, "open image"},
    {kHostOpenLsuList, "open LSU list"},
    {kHostOpenServer, "open server"},
    {kHostOpenSession, "open session"},
    {kHostDeriveServer, "derive server"},
    {kHostImage109, "image operation 109"},
    {kHostReadImage, "read image"},
    {kHostServer114, "server operation 114"},
    {kHostImage119, "image operation 119"},
    {kHostWriteImage, "write image"},
};

template <int Slot>
struct HostOp;

#define VADER_HOST_OP(slot, ...)          \
  template <>                             \
  struct HostOp<slot> {                   \
    using Fn = uint32_t (*)(__VA_ARGS__); \
  }

using h_t = sts_handle_t;
VADER_HOST_OP(kHostClose, h_t handle, uint32_t flag);
VADER_HOST_OP(kHostImagePair24, h_t image, uint64_t a, h_t image2, uint64_t b, uint64_t c,
              uint32_t d, void* p);
VADER_HOST_OP(kHostCreateImage, sts_lsu_ref* lsu, sts_image_def* image, uint32_t flags,
              h_t* out_image);
VADER_HOST_OP(kHostCreateLsu, h_t server, void* description, uint64_t* new_lsu_cell);
VADER_HOST_OP(kHostServer37, h_t server, void* p);
VADER_HOST_OP(kHostImage39, h_t image, void* p, uint32_t v);
VADER_HOST_OP(kHostDeleteImage, sts_lsu_ref* lsu, sts_image_def* image, uint32_t v);
VADER_HOST_OP(kHostDeleteLsu, sts_lsu_ref* lsu);
VADER_HOST_OP(kHostServer45, h_t server, void* p1, void* p2);
VADER_HOST_OP(kHostImage46, h_t image);
VADER_HOST_OP(kHostLsu52, sts_lsu_ref* lsu, void* p1, void* p2);
VADER_HOST_OP(kHostImage53, h_t image, void* p);
VADER_HOST_OP(kHostImagePropByName, sts_lsu_ref* lsu, sts_image_def* image, sts_image_info* out);
VADER_HOST_OP(kHostLsuPropByName, sts_lsu_ref* lsu, sts_lsu_info* out);
VADER_HOST_OP(kHostServer62, h_t server, void* p1, uint32_t v, void* p2);
VADER_HOST_OP(kHostServerPropByName, sts_host_context* ctx, const char* name, sts_server_info* out);
VADER_HOST_OP(kHostImagePair71, h_t image, void* p1, h_t image2, void* p2, void* p3, void* p4);
VADER_HOST_OP(kHostServerIoctl, h_t server, uint32_t command, void* buffer);
VADER_HOST_OP(kHostLsu74, sts_lsu_ref* lsu, void* p);
VADER_HOST_OP(kHostListImage, h_t list, void* out_record);
VADER_HOST_OP(kHostListLsu, h_t list, void* out_record);
VADER_HOST_OP(kHostOpenImageList2, sts_lsu_ref* lsu, void* p, uint32_t v, h_t* out_list);
VADER_HOST_OP(kHostOpenImageList, sts_lsu_ref* lsu, uint32_t v, h_t* out_list);
VADER_HOST_OP(kHostOpenImage, sts_lsu_ref* lsu, sts_image_def* image, uint32_t mode,
              h_t* out_image);
VADER_HOST_OP(kHostOpenLsuList, h_t server, void* p, h_t* out_list);
VADER_HOST_OP(kHostOpenServer, h_t session, const char* name, uint64_t v1, uint64_t v2,
              h_t* out_server);
VADER_HOST_OP(kHostOpenSession, sts_host_context* ctx, h_t* out_session);
VADER_HOST_OP(kHostDeriveServer, h_t server, uint64_t a, uint64_t b, uint64_t c, h_t* out_server);
VADER_HOST_OP(kHostImage109, h_t image, uint64_t a, uint64_t b, uint64_t c, uint64_t d);
VADER_HOST_OP(kHostReadImage, h_t image, void* buffer, uint64_t a, uint64_t b, void* out);
VADER_HOST_OP(kHostServer114, h_t server, void* p1, void* p2, uint32_t v);
VADER_HOST_OP(kHostImage119, h_t image, uint64_t a, uint64_t b, uint64_t c, uint64_t d);
VADER_HOST_OP(kHostWriteImage, h_t image, void* p, void* buffer, uint64_t a, uint64_t b, void* out);
#undef VADER_HOST_OP

// Calls host operation Slot with the given arguments; while the host API is
// not ready (sts_api is 0) the operation is not called and the status of
// sts_notinit stands in for it.
template <int Slot, typename... Args>
inline uint32_t host_call(Args... args) {
  void* const* table = sts_api;
  if (table == nullptr) return sts_notinit();
  auto fn = reinterpret_cast<typename HostOp<Slot>::Fn>(table[Slot]);
  return fn(args...);
}

}  // namespace vader

#endif  // VADERAVOVORIRIZ_HOST_API_H_
