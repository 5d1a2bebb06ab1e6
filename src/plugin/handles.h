// The plug-in's handles. Each is made by an open or create entry, handed to
// the host, and freed only by the matching close entry. Downstream handles
// start empty (0) and are filled by the host through their addresses.
#ifndef VADER_PLUGIN_HANDLES_H_
#define VADER_PLUGIN_HANDLES_H_

#include <cstring>
#include <string>

#include "vaderavovoririz/host.h"

namespace vader {

inline constexpr char kEchoType[] = "KT_echo";
inline constexpr char kGlobalType[] = "cloud_global";

struct ServerHandle {
  std::string full_name;  // the name the host opened
  std::string stype;      // its prefix
  std::string expanded;   // the downstream name; empty for KT_echo
  sts_handle_t session = nullptr;
  sts_handle_t server = nullptr;    // downstream server; 0 for KT_echo
  sts_host_context* ctx = nullptr;  // not owned

  bool has_downstream() const { return server != nullptr; }
};

struct LsuListHandle {
  ServerHandle* server = nullptr;  // not owned
  sts_handle_t list = nullptr;
};

struct ImageHandle {
  sts_lsu_ref lsu;             // the caller's reference, copied whole
  sts_image_def def;           // the caller's definition, copied whole
  sts_lsu_ref downstream_lsu;  // what the host's create or open was given
  sts_handle_t image = nullptr;
};

struct ImageListHandle {
  sts_lsu_ref lsu;
  sts_lsu_ref downstream_lsu;
  sts_handle_t list = nullptr;
};

inline ServerHandle* server_of(const sts_lsu_ref* ref) {
  return static_cast<ServerHandle*>(ref->server);
}

// The same LSU on the downstream server: the downstream server handle and
// all 1024 bytes of the name, those behind its zero included.
inline void make_downstream_ref(const sts_lsu_ref& ref, sts_lsu_ref* out) {
  out->server = server_of(&ref)->server;
  std::memcpy(out->lsu_name, ref.lsu_name, sizeof out->lsu_name);
}

}  // namespace vader

#endif  // VADER_PLUGIN_HANDLES_H_
