// Every entry of the plug-in's entry table. The host reaches them only
// through the table (entry_table.cpp); they are not exported.
#ifndef VADER_PLUGIN_ENTRIES_H_
#define VADER_PLUGIN_ENTRIES_H_

#include <cstdint>

#include "plugin/handles.h"
#include "vaderavovoririz/host.h"

using vader::ImageHandle;
using vader::ImageListHandle;
using vader::LsuListHandle;
using vader::ServerHandle;

extern "C" {

// Initialisation (exported, see plugin.h) and termination.
uint32_t stspi_terminate(void);

// Entries that refuse their operation with 2060016, by argument count.
uint32_t stspi_unsupported_1(void*);
uint32_t stspi_unsupported_2(void*, void*);
uint32_t stspi_unsupported_3(void*, void*, void*);
uint32_t stspi_unsupported_n(void*, void*, void*, void*, void*, void*);

// Servers.
uint32_t stspi_claim(const char* name);
uint32_t stspi_open_server(sts_host_context* ctx, const char* name, uint64_t v1, uint64_t v2,
                           ServerHandle** out);
uint32_t stspi_close_server(ServerHandle* server);
uint32_t stspi_get_server_prop_byname(sts_host_context* ctx, const char* name,
                                      sts_server_info* record);
uint32_t stspi_get_server_prop(ServerHandle* server, sts_server_info* record);
uint32_t stspi_derive_server(ServerHandle* server, uint64_t a, uint64_t b, uint64_t c,
                             ServerHandle** out);
uint32_t stspi_forward_server_12(ServerHandle* server, void* p);
uint32_t stspi_forward_server_37(ServerHandle* server, void* p1, void* p2);
uint32_t stspi_forward_server_49(ServerHandle* server, void* p1, uint32_t v, void* p2);
uint32_t stspi_forward_server_50(ServerHandle* server, void* p1, void* p2, uint32_t v);
uint32_t stspi_ioctl(ServerHandle* server, uint32_t command, void* buffer);

// LSUs.
uint32_t stspi_get_lsu_prop_byname(sts_lsu_ref* lsu, sts_lsu_info* record);
uint32_t stspi_open_lsu_list(ServerHandle* server, void* p, LsuListHandle** out);
uint32_t stspi_list_lsu(LsuListHandle* list, void* out_record);
uint32_t stspi_close_lsu_list(LsuListHandle* list);
// *out receives a malloc'ed 8-byte cell that the caller releases with free().
uint32_t stspi_create_lsu(ServerHandle* server, void* description, uint64_t** out);
uint32_t stspi_delete_lsu(sts_lsu_ref* lsu);
uint32_t stspi_forward_lsu_17(sts_lsu_ref* lsu, void* p1, void* p2);
uint32_t stspi_forward_lsu_38(sts_lsu_ref* lsu, void* p);

// Images.
uint32_t stspi_create_image(sts_lsu_ref* lsu, sts_image_def* def, uint32_t flags,
                            ImageHandle** out);
uint32_t stspi_open_image(sts_lsu_ref* lsu, sts_image_def* def, uint32_t mode,
                          ImageHandle** out);
uint32_t stspi_read_image(ImageHandle* image, void* buffer, uint64_t a, uint64_t b, void* out);
uint32_t stspi_write_image(ImageHandle* image, void* p, void* buffer, uint64_t a, uint64_t b,
                           void* out);
uint32_t stspi_close_image(ImageHandle* image, uint32_t first, uint32_t second);
uint32_t stspi_delete_image(sts_lsu_ref* lsu, sts_image_def* def, uint32_t v);
uint32_t stspi_get_image_prop_byname(sts_lsu_ref* lsu, sts_image_def* def,
                                     sts_image_info* record);
uint32_t stspi_get_image_prop(ImageHandle* image, sts_image_info* record);
uint32_t stspi_open_image_list(sts_lsu_ref* lsu, uint32_t v, ImageListHandle** out);
uint32_t stspi_open_image_list2(sts_lsu_ref* lsu, void* p, uint32_t v, ImageListHandle** out);
uint32_t stspi_list_image(ImageListHandle* list, void* out_record);
uint32_t stspi_close_image_list(ImageListHandle* list);
uint32_t stspi_forward_image_0(ImageHandle* image);
uint32_t stspi_forward_image_13(ImageHandle* image, void* p, uint32_t v);
uint32_t stspi_forward_image_16(ImageHandle* image, void* p);
uint32_t stspi_forward_image_39(ImageHandle* image, uint64_t a, uint64_t b, uint64_t c,
                                uint64_t d);
uint32_t stspi_forward_image_40(ImageHandle* image, uint64_t a, uint64_t b, uint64_t c,
                                uint64_t d);
uint32_t stspi_forward_image_pair_10(ImageHandle* image, uint64_t a, ImageHandle* image2,
                                     uint64_t b, uint64_t c, uint32_t d, void* p);
uint32_t stspi_forward_image_pair_23(ImageHandle* image, void* p1, ImageHandle* image2,
                                     void* p2, void* p3, void* p4);

}  // extern "C"

namespace vader {
// The entry table handed to the host: entry 0 of 80.
extern const void* const kEntryTable[];
}  // namespace vader

#endif  // VADER_PLUGIN_ENTRIES_H_
