// The working downstream where the system has no directory handles of the
// POSIX kind: it cannot be installed. gatewayctl session, its one user, is
// built on POSIX systems only; the rest of the stand-in host works as
// everywhere.
#include <cerrno>

#include "component.h"
#include "downstream.h"
#include "vaderavovoririz/status.h"

namespace stsapi_standin {

// Called by reset(): there is no downstream to forget.
void drop_downstream();

void drop_downstream() {}

uint32_t install_store_downstream(const std::string&) { return vader::kStatusNotSupported; }

int copy_into_host_directory(const std::string&, const std::string&) { return ENOSYS; }

size_t downstream_open_handles() { return 0; }

std::string downstream_component(const std::string& name) { return component::encode(name); }

}  // namespace stsapi_standin
