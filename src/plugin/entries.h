// Every entry of the plug-in's entry table. The host reaches them only
// through the table (entry_table.cpp); they are not exported.
#ifndef VADER_PLUGIN_ENTRIES_H_
#define VADER_PLUGIN_ENTRIES_H_

#include <cstdint>

#include "plugin/handles.h"
#include "vaderavovoririz/host.h"

extern "C" {

// Initialisation (exported, see plugin.h) and termination.
uint32_t stspi_terminate(void);

// Entries that refuse their operation with 2060016, by argument count; they
// fill the unsupported slots of the entry table (unsupported.cpp).
uint32_t stspi_unsupported_1(void*);
uint32_t stspi_unsupported_2(void*, void*);
uint32_t stspi_unsupported_3(void*, void*, void*);
uint32_t stspi_unsupported_n(void*, void*, void*, void*, void*, void*);

// Servers.
uint32_t stspi_claim(const char* name);
// The server handle refers to ctx without owning it, and image and image list entries log through
// it, so ctx must stay valid for as long as the server or anything opened on it is in use.
uint32_t stspi_open_server(sts_host_context* ctx, const char* name, uint64_t v1, uint64_t v2,
                           vader::ServerHandle** out);
// Close images and lists before their server: their handles hold just a pointer to it, and closing
// an image or image list still reads the log context through that pointer.
uint32_t stspi_close_server(vader::ServerHandle* server);
uint32_t stspi_get_server_prop_byname(sts_host_context* ctx, const char* name,
                                      sts_server_info* record);
uint32_t stspi_get_server_prop(vader::ServerHandle* server, sts_server_info* record);
uint32_t stspi_derive_server(vader::ServerHandle* server, uint64_t a, uint64_t b, uint64_t c,
                             vader::ServerHandle** out);
uint32_t stspi_forward_server_12(vader::ServerHandle* server, void* p);
uint32_t stspi_forward_server_37(vader::ServerHandle* server, void* p1, void* p2);
uint32_t stspi_forward_server_49(vader::ServerHandle* server, void* p1, uint32_t v, void* p2);
uint32_t stspi_forward_server_50(vader::ServerHandle* server, void* p1, void* p2, uint32_t v);
// The server's type decides what buffer is. A KT_echo server, and the supported-types command on a
// cloud_global server, read it as an sts_config_buffer and refuse null; every other call hands it
// to the host untouched.
uint32_t stspi_ioctl(vader::ServerHandle* server, uint32_t command, void* buffer);

// LSUs.
uint32_t stspi_get_lsu_prop_byname(sts_lsu_ref* lsu, sts_lsu_info* record);
uint32_t stspi_open_lsu_list(vader::ServerHandle* server, void* p, vader::LsuListHandle** out);
uint32_t stspi_list_lsu(vader::LsuListHandle* list, void* out_record);
uint32_t stspi_close_lsu_list(vader::LsuListHandle* list);
// *out receives a malloc'ed 8-byte cell that the caller releases with free().
uint32_t stspi_create_lsu(vader::ServerHandle* server, void* description, uint64_t** out);
uint32_t stspi_delete_lsu(sts_lsu_ref* lsu);
uint32_t stspi_forward_lsu_17(sts_lsu_ref* lsu, void* p1, void* p2);
uint32_t stspi_forward_lsu_38(sts_lsu_ref* lsu, void* p);

// Images.
uint32_t stspi_create_image(sts_lsu_ref* lsu, sts_image_def* def, uint32_t flags,
                            vader::ImageHandle** out);
uint32_t stspi_open_image(sts_lsu_ref* lsu, sts_image_def* def, uint32_t mode,
                          vader::ImageHandle** out);
uint32_t stspi_read_image(vader::ImageHandle* image, void* buffer, uint64_t a, uint64_t b,
                          void* out);
uint32_t stspi_write_image(vader::ImageHandle* image, void* p, void* buffer, uint64_t a, uint64_t b,
                           void* out);
uint32_t stspi_close_image(vader::ImageHandle* image, uint32_t first, uint32_t second);
uint32_t stspi_delete_image(sts_lsu_ref* lsu, sts_image_def* def, uint32_t v);
uint32_t stspi_get_image_prop_byname(sts_lsu_ref* lsu, sts_image_def* def, sts_image_info* record);
uint32_t stspi_get_image_prop(vader::ImageHandle* image, sts_image_info* record);
uint32_t stspi_open_image_list(sts_lsu_ref* lsu, uint32_t v, vader::ImageListHandle** out);
uint32_t stspi_open_image_list2(sts_lsu_ref* lsu, void* p, uint32_t v,
                                vader::ImageListHandle** out);
uint32_t stspi_list_image(vader::ImageListHandle* list, void* out_record);
uint32_t stspi_close_image_list(vader::ImageListHandle* list);
uint32_t stspi_forward_image_0(vader::ImageHandle* image);
uint32_t stspi_forward_image_13(vader::ImageHandle* image, void* p, uint32_t v);
uint32_t stspi_forward_image_16(vader::ImageHandle* image, void* p);
uint32_t stspi_forward_image_39(vader::ImageHandle* image, uint64_t a, uint64_t b, uint64_t c,
                                uint64_t d);
uint32_t stspi_forward_image_40(vader::ImageHandle* image, uint64_t a, uint64_t b, uint64_t c,
                                uint64_t d);
uint32_t stspi_forward_image_pair_10(vader::ImageHandle* image, uint64_t a,
                                     vader::ImageHandle* image2, uint64_t b, uint64_t c, uint32_t d,
                                     void* p);
uint32_t stspi_forward_image_pair_23(vader::ImageHandle* image, void* p1,
                                     vader::ImageHandle* image2, void* p2, void* p3, void* p4);

}  // extern "C"

namespace vader {
// The entry table handed to the host: entry 0 of 80.
extern const void* const kEntryTable[];
}  // namespace vader

#endif  // VADER_PLUGIN_ENTRIES_H_
