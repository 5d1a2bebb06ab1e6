// Records exchanged with the host storage API library.
//
// The host reads and writes these records at fixed byte offsets; each struct
// pins its layout with static_assert so that the compiler documents it. Only
// the fields the plug-in touches are named; the rest is the host's and is
// kept as opaque bytes.
#ifndef VADERAVOVORIRIZ_HOST_H_
#define VADERAVOVORIRIZ_HOST_H_

#include <cstddef>
#include <cstdint>

extern "C" {

// A handle that the host hands out (session, server, LSU list, image, image
// list). The plug-in never looks into it; 0 means empty.
typedef void* sts_handle_t;

// The host's log callback: user value, zero-terminated line, level.
typedef void (*sts_log_fn)(uint64_t user_value, const char* line, int32_t level);

// Log levels used by the plug-in.
enum { STS_LOG_PROGRESS = 3, STS_LOG_FAILURE = 4 };

// Filled by stspi_init. The plug-in writes the named fields and no other byte.
struct sts_init_record {
  uint64_t version;                  // 11
  const void* entry_table;           // address of entry 0
  char prefix[32];                   // "radevovidoze", zero padded
  char description[32];              // "Gateway Plugin"
  unsigned char host_reserved[448];  // bytes 80..527: the host's
  uint32_t word_528;                 // 1
  uint32_t word_532;                 // 0
  uint64_t word_536;                 // 11
  uint64_t word_544;                 // 0
  uint64_t word_552;                 // 11
  char build_version[32];            // "v1.2.1.75000_2013.0318"
};
static_assert(offsetof(sts_init_record, entry_table) == 8);
static_assert(offsetof(sts_init_record, prefix) == 16);
static_assert(offsetof(sts_init_record, description) == 48);
static_assert(offsetof(sts_init_record, host_reserved) == 80);
static_assert(offsetof(sts_init_record, word_528) == 528);
static_assert(offsetof(sts_init_record, word_532) == 532);
static_assert(offsetof(sts_init_record, word_536) == 536);
static_assert(offsetof(sts_init_record, word_544) == 544);
static_assert(offsetof(sts_init_record, word_552) == 552);
static_assert(offsetof(sts_init_record, build_version) == 560);
static_assert(sizeof(sts_init_record) == 592);

// Filled by stspi_init2: a second view of the same entry table.
struct sts_init2_record {
  uint64_t version;         // 11
  const void* entry_table;  // address of entry 58
};
static_assert(offsetof(sts_init2_record, entry_table) == 8);
static_assert(sizeof(sts_init2_record) == 16);

// The host's context for one server: the plug-in reads the log callback and
// its user value and otherwise passes the address on to the host.
struct sts_host_context {
  unsigned char host_reserved[520];
  uint64_t user_value;  // handed back to the log callback unchanged
  sts_log_fn log;       // 0: lines are dropped
};
static_assert(offsetof(sts_host_context, user_value) == 520);
static_assert(offsetof(sts_host_context, log) == 528);
static_assert(sizeof(sts_host_context) == 536);

// Properties of one server. The plug-in writes the name and, for its own
// name, the word at byte 1024.
struct sts_server_info {
  char server_name[512];
  unsigned char host_reserved_512[512];
  uint32_t word_1024;  // 16 in the answer for the plug-in's own name
  unsigned char host_reserved_1028[18224 - 1028];
};
static_assert(offsetof(sts_server_info, word_1024) == 1024);
static_assert(sizeof(sts_server_info) == 18224);

// Names one LSU of a server. The first word is the plug-in's server handle
// in a reference the host passes in, and the downstream server handle in a
// downstream reference the plug-in builds.
struct sts_lsu_ref {
  void* server;
  char lsu_name[1024];
};
static_assert(offsetof(sts_lsu_ref, lsu_name) == 8);
static_assert(sizeof(sts_lsu_ref) == 1032);

// Properties of one LSU; the plug-in writes the server-name field only.
struct sts_lsu_info {
  unsigned char host_reserved[8];
  char server_name[512];  // bytes 8..519
};
static_assert(offsetof(sts_lsu_info, server_name) == 8);
static_assert(sizeof(sts_lsu_info) == 520);

// Names an image within an LSU; copied whole, never looked into.
struct sts_image_def {
  unsigned char bytes[6352];
};
static_assert(sizeof(sts_image_def) == 6352);

// Properties of one image; the plug-in writes the server-name field only.
struct sts_image_info {
  unsigned char host_reserved[6360];
  char server_name[512];  // bytes 6360..6871
};
static_assert(offsetof(sts_image_info, server_name) == 6360);
static_assert(sizeof(sts_image_info) == 6872);

// The caller's buffer of the configuration ioctl.
struct sts_config_buffer {
  char text[10240];
  int32_t used;  // bytes of text in use
};
static_assert(offsetof(sts_config_buffer, used) == 10240);
static_assert(sizeof(sts_config_buffer) == 10244);

}  // extern "C"

#endif  // VADERAVOVORIRIZ_HOST_H_
