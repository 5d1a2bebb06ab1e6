// Provider catalogue read with pugixml.
#include "CldProviderManager.h"

#include <pugixml.hpp>

namespace Zelk::Plugin::Common {

int32_t CldProviderManager::LoadProviders(const std::string& path) {
  loaded_ = false;
  types_.clear();
  pugi::xml_document doc;
  pugi::xml_parse_result result = doc.load_file(path.c_str());
  if (result.status == pugi::status_file_not_found || result.status == pugi::status_io_error) {
    return kFileNotFound;
  }
  if (!result) return kMalformed;
  pugi::xml_node root = doc.child("CloudProviders");
  if (!root) return kMalformed;
  for (pugi::xml_node node : root.children("StorageType")) {
    pugi::xml_attribute name = node.attribute("name");
    if (!name) continue;
    types_.emplace_back(name.value(), node.attribute("parent").value());
  }
  loaded_ = true;
  return kOk;
}

int32_t CldProviderManager::GetParentPrefix(const std::string& stype,
                                            std::string& parent) const {
  if (!loaded_) return kNotLoaded;
  for (const auto& [name, parent_prefix] : types_) {
    if (name == stype) {
      parent = parent_prefix;
      return kOk;
    }
  }
  return kUnknownType;
}

int32_t CldProviderManager::GetSupportedStypes(std::string& list) const {
  if (!loaded_) return kNotLoaded;
  list.clear();
  for (const auto& entry : types_) {
    list += entry.first;
    list += '\n';
  }
  return kOk;
}

}  // namespace Zelk::Plugin::Common
