// Catalogue file reader with pugixml.
#include <pugixml.hpp>

#include "CldProviderManager.h"
#include "catalogue_file.h"

namespace Zelk::Plugin::Common {

// The two I/O statuses are tested before the general check because both also make result false and
// would otherwise come back as kMalformed. Rows are appended to *types, which is not cleared here;
// a missing parent attribute reads as the empty text.
int32_t read_catalogue_file(const std::string& path, ProviderTypes* types) {
  pugi::xml_document doc;
  pugi::xml_parse_result result = doc.load_file(path.c_str());
  if (result.status == pugi::status_file_not_found || result.status == pugi::status_io_error) {
    return CldProviderManager::kFileNotFound;
  }
  if (!result) return CldProviderManager::kMalformed;
  pugi::xml_node root = doc.child("CloudProviders");
  if (!root) return CldProviderManager::kMalformed;
  for (pugi::xml_node node : root.children("StorageType")) {
    pugi::xml_attribute name = node.attribute("name");
    if (!name) continue;
    types->emplace_back(name.value(), node.attribute("parent").value());
  }
  return CldProviderManager::kOk;
}

}  // namespace Zelk::Plugin::Common
