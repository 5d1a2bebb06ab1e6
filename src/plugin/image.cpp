// Image entries: image handles that keep, for their whole life, the LSU
// reference and image definition that the host's create or open was given;
// reads and writes that pass the caller's buffer straight through; image
// properties and lists; and the silent image pass-throughs.
#include <new>

#include "common/text.h"
#include "plugin/entries.h"
#include "plugin/frame.h"
#include "plugin/handles.h"
#include "plugin/log.h"
#include "vaderavovoririz/host_api.h"
#include "vaderavovoririz/status.h"

namespace vader {
namespace {

// Each failure line holds exactly one %d, because the callers pass the host's status as a single
// int.
constexpr char kCreateImageFailed[] = "Failed to create image, return code = %d";
constexpr char kOpenImageFailed[] = "Failed to open image, return code = %d";
constexpr char kReadImageFailed[] = "Failed to read image, return code = %d";
constexpr char kWriteImageFailed[] = "Failed to write image, return code = %d";
constexpr char kCloseImageFailed[] = "Failed to close image, return code = %d";
constexpr char kDeleteImageFailed[] = "Failed to delete image, error code = %d";
constexpr char kImagePropFailed[] = "Failed to get image prop by name, error code = %d";
constexpr char kOpenImageListFailed[] = "Failed to open a new image list, error code = %d";
constexpr char kCloseImageListFailed[] = "Failed to close image list, return code = %d";

// The copied reference still names the plug-in's server handle, not the downstream one, so the log
// context is found here as long as that server is open.
const ServerHandle* server_of_image(const ImageHandle* image) { return server_of(&image->lsu); }

// Create and open differ only in the host operation, the meaning of the
// 32-bit value and the lines they write.
template <int Slot>
uint32_t make_image(const char* entry, const char* failure_line, sts_lsu_ref* lsu,
                    sts_image_def* def, uint32_t value, ImageHandle** out) {
  // A null result covers both an absent reference and one that names no server, so one test
  // refuses both before server->ctx is read.
  const ServerHandle* server = lsu_server(lsu);
  if (server == nullptr || def == nullptr || out == nullptr) return kStatusInvalidArgument;
  log_entry(server->ctx, entry);
  // These entries do not run under run_guarded, so the allocation must report failure as null: an
  // exception would leave through a C entry into the host. On this path *out stays unwritten.
  ImageHandle* image = new (std::nothrow) ImageHandle;
  if (image == nullptr) return kStatusNoMemory;
  // Copies, because the caller's reference and definition need not outlive this call, while
  // stspi_get_image_prop uses both later.
  image->lsu = *lsu;
  image->def = *def;
  // Kept in the handle rather than in a local, so the address given to the host stays valid until
  // the image is closed.
  make_downstream_ref(*lsu, &image->downstream_lsu);
  // Null means that there is no downstream image; reads, writes, the close and most forwards test
  // this field.
  image->image = nullptr;
  // Handed out before any host call: only stspi_close_image frees it.
  *out = image;
  // A server without a downstream server still gets a working handle, with image left empty.
  if (server->has_downstream()) {
    uint32_t status = host_call<Slot>(&image->downstream_lsu, &image->def, value, &image->image);
    if (status != kStatusOk) {
      gateway_log(server->ctx, STS_LOG_FAILURE, failure_line, static_cast<int>(status));
      // The handle stays with the caller, who must still close it; the leaving line is not
      // written.
      return status;
    }
  }
  log_leaving(server->ctx, entry);
  return kStatusOk;
}

// Returns null, with *out unwritten, when memory runs out. The callers have already checked lsu,
// its server and out.
ImageListHandle* make_image_list(sts_lsu_ref* lsu, ImageListHandle** out) {
  ImageListHandle* list = new (std::nothrow) ImageListHandle;
  if (list == nullptr) return nullptr;
  list->lsu = *lsu;
  make_downstream_ref(*lsu, &list->downstream_lsu);
  list->list = nullptr;
  // Handed out before any host call: only stspi_close_image_list frees it.
  *out = list;
  return list;
}

// The silent pass-throughs on one image: 0 without a downstream image.
template <int Slot, typename... Rest>
uint32_t forward_image(ImageHandle* image, Rest... rest) {
  // A null handle is a caller's error, but an empty downstream image is a normal state and
  // succeeds.
  if (image == nullptr) return kStatusInvalidArgument;
  if (image->image == nullptr) return kStatusOk;
  return host_call<Slot>(image->image, rest...);
}

}  // namespace
}  // namespace vader

using namespace vader;

extern "C" {

// __func__ is taken here and passed down, since inside make_image it would put the helper's name
// in the progress lines.
uint32_t stspi_create_image(sts_lsu_ref* lsu, sts_image_def* def, uint32_t flags,
                            ImageHandle** out) {
  return make_image<kHostCreateImage>(__func__, kCreateImageFailed, lsu, def, flags, out);
}

uint32_t stspi_open_image(sts_lsu_ref* lsu, sts_image_def* def, uint32_t mode, ImageHandle** out) {
  return make_image<kHostOpenImage>(__func__, kOpenImageFailed, lsu, def, mode, out);
}

// Reads and writes hand the caller's buffer to the host as it is: no copy,
// no allocation.
uint32_t stspi_read_image(ImageHandle* image, void* buffer, uint64_t a, uint64_t b, void* out) {
  // buffer and out are required even when there is no downstream image to read.
  if (image == nullptr || buffer == nullptr || out == nullptr) return kStatusInvalidArgument;
  const sts_host_context* ctx = server_of_image(image)->ctx;
  log_entry(ctx, __func__);
  // Without a downstream image the read succeeds and leaves buffer and *out as they were.
  if (image->image != nullptr) {
    uint32_t status = host_call<kHostReadImage>(image->image, buffer, a, b, out);
    if (status != kStatusOk) {
      gateway_log(ctx, STS_LOG_FAILURE, kReadImageFailed, static_cast<int>(status));
      return status;
    }
  }
  log_leaving(ctx, __func__);
  return kStatusOk;
}

uint32_t stspi_write_image(ImageHandle* image, void* p, void* buffer, uint64_t a, uint64_t b,
                           void* out) {
  // p is not checked: it goes to the host as given, null included.
  if (image == nullptr || buffer == nullptr || out == nullptr) return kStatusInvalidArgument;
  const sts_host_context* ctx = server_of_image(image)->ctx;
  log_entry(ctx, __func__);
  if (image->image != nullptr) {
    uint32_t status = host_call<kHostWriteImage>(image->image, p, buffer, a, b, out);
    if (status != kStatusOk) {
      gateway_log(ctx, STS_LOG_FAILURE, kWriteImageFailed, static_cast<int>(status));
      return status;
    }
  }
  log_leaving(ctx, __func__);
  return kStatusOk;
}

uint32_t stspi_close_image(ImageHandle* image, uint32_t first, uint32_t second) {
  if (image == nullptr) return kStatusInvalidArgument;
  const sts_host_context* ctx = server_of_image(image)->ctx;
  log_entry(ctx, __func__);
  // With first 1 and second 0 the flag is 1; with first 1 and second 4 it is 4.
  const uint32_t flag = second != 0 ? second : first;
  const uint32_t status =
      close_downstream(ctx, image->image, flag, STS_LOG_FAILURE, kCloseImageFailed);
  log_leaving(ctx, __func__);
  // Freed even when the host refused the close, so a failed close cannot be repeated on this
  // handle.
  delete image;
  return status;
}

uint32_t stspi_delete_image(sts_lsu_ref* lsu, sts_image_def* def, uint32_t v) {
  const ServerHandle* server = lsu_server(lsu);
  if (server == nullptr || def == nullptr) return kStatusInvalidArgument;
  log_entry(server->ctx, __func__);
  // Here def is the caller's own pointer and the downstream reference lasts just for the call,
  // since no handle is made. The leaving line is written on failure too, unlike in create and
  // open.
  const uint32_t status =
      call_downstream_lsu<kHostDeleteImage>(*lsu, STS_LOG_FAILURE, kDeleteImageFailed, def, v);
  log_leaving(server->ctx, __func__);
  return status;
}

uint32_t stspi_get_image_prop_byname(sts_lsu_ref* lsu, sts_image_def* def, sts_image_info* record) {
  const ServerHandle* server = lsu_server(lsu);
  if (server == nullptr || def == nullptr || record == nullptr) return kStatusInvalidArgument;
  log_entry(server->ctx, __func__);
  // Without a downstream server this returns 0 and writes nothing to record, so the server name is
  // then the one field filled in.
  const uint32_t status = call_downstream_lsu<kHostImagePropByName>(*lsu, STS_LOG_FAILURE,
                                                                    kImagePropFailed, def, record);
  // Whatever the host answered: the caller sees the plug-in's server name.
  copy_field(record->server_name, server->full_name);
  log_leaving(server->ctx, __func__);
  return status;
}

uint32_t stspi_get_image_prop(ImageHandle* image, sts_image_info* record) {
  if (image == nullptr || record == nullptr) return kStatusInvalidArgument;
  // Passes lsu, not downstream_lsu: the callee reads the reference's server as a ServerHandle and
  // derives the downstream reference itself. The log lines therefore carry the by-name entry's
  // name.
  return stspi_get_image_prop_byname(&image->lsu, &image->def, record);
}

uint32_t stspi_open_image_list(sts_lsu_ref* lsu, uint32_t v, ImageListHandle** out) {
  const ServerHandle* server = lsu_server(lsu);
  if (server == nullptr || out == nullptr) return kStatusInvalidArgument;
  log_entry(server->ctx, __func__);
  ImageListHandle* list = make_image_list(lsu, out);
  if (list == nullptr) return kStatusNoMemory;
  if (server->has_downstream()) {
    uint32_t status = host_call<kHostOpenImageList>(&list->downstream_lsu, v, &list->list);
    if (status != kStatusOk) {
      // Written at progress level, unlike the other failure lines here. The list handle is already
      // in *out and still has to be closed.
      gateway_log(server->ctx, STS_LOG_PROGRESS, kOpenImageListFailed, static_cast<int>(status));
      return status;
    }
  }
  log_leaving(server->ctx, __func__);
  return kStatusOk;
}

// The host's status is returned as it is; on failure *out still holds a handle that needs
// stspi_close_image_list.
uint32_t stspi_open_image_list2(sts_lsu_ref* lsu, void* p, uint32_t v, ImageListHandle** out) {
  const ServerHandle* server = lsu_server(lsu);
  if (server == nullptr || out == nullptr) return kStatusInvalidArgument;
  ImageListHandle* list = make_image_list(lsu, out);
  if (list == nullptr) return kStatusNoMemory;
  if (!server->has_downstream()) return kStatusOk;
  return host_call<kHostOpenImageList2>(&list->downstream_lsu, p, v, &list->list);
}

uint32_t stspi_list_image(ImageListHandle* list, void* out_record) {
  if (list == nullptr || out_record == nullptr) return kStatusInvalidArgument;
  // The end-of-list status rather than 0, because 0 would tell a caller looping over the list that
  // out_record had been filled.
  if (list->list == nullptr) return kStatusNoMoreEntries;
  return host_call<kHostListImage>(list->list, out_record);
}

uint32_t stspi_close_image_list(ImageListHandle* list) {
  if (list == nullptr) return kStatusInvalidArgument;
  const sts_host_context* ctx = server_of(&list->lsu)->ctx;
  log_entry(ctx, __func__);
  // The caller has no flag to give for a list, so the host gets 0. An empty list skips the host
  // call and closes with 0.
  const uint32_t status =
      close_downstream(ctx, list->list, 0u, STS_LOG_FAILURE, kCloseImageListFailed);
  log_leaving(ctx, __func__);
  delete list;
  return status;
}

// Slot 0 hands the downstream image handle on even when it is empty.
uint32_t stspi_forward_image_0(ImageHandle* image) {
  if (image == nullptr) return kStatusInvalidArgument;
  return host_call<kHostImage46>(image->image);
}

// The number in an entry's name is its slot in the plug-in's table and does not match the host
// constant's: entry 13 calls kHostImage39, while entry 39 calls kHostImage109.
uint32_t stspi_forward_image_13(ImageHandle* image, void* p, uint32_t v) {
  return forward_image<kHostImage39>(image, p, v);
}

uint32_t stspi_forward_image_16(ImageHandle* image, void* p) {
  return forward_image<kHostImage53>(image, p);
}

uint32_t stspi_forward_image_39(ImageHandle* image, uint64_t a, uint64_t b, uint64_t c,
                                uint64_t d) {
  return forward_image<kHostImage109>(image, a, b, c, d);
}

uint32_t stspi_forward_image_40(ImageHandle* image, uint64_t a, uint64_t b, uint64_t c,
                                uint64_t d) {
  return forward_image<kHostImage119>(image, a, b, c, d);
}

// The two-image entries test only the first image's downstream handle; the
// second one goes to the host as it is, empty or not.
uint32_t stspi_forward_image_pair_10(ImageHandle* image, uint64_t a, ImageHandle* image2,
                                     uint64_t b, uint64_t c, uint32_t d, void* p) {
  // Tested here because image2->image is evaluated before forward_image runs; image itself is
  // tested inside it.
  if (image2 == nullptr) return kStatusInvalidArgument;
  return forward_image<kHostImagePair24>(image, a, image2->image, b, c, d, p);
}

uint32_t stspi_forward_image_pair_23(ImageHandle* image, void* p1, ImageHandle* image2, void* p2,
                                     void* p3, void* p4) {
  // The same order as in entry 10: image2 must be known to be non-null before its field is read.
  if (image2 == nullptr) return kStatusInvalidArgument;
  return forward_image<kHostImagePair71>(image, p1, image2->image, p2, p3, p4);
}

}  // extern "C"
