// Provider catalogue: the loaded types and the questions asked of them. The
// file itself is read by the platform's reader (catalogue_file.h).
#include "CldProviderManager.h"

#include "catalogue_file.h"

namespace Zelk::Plugin::Common {

int32_t CldProviderManager::LoadProviders(const std::string& path) {
  loaded_ = false;
  types_.clear();
  ProviderTypes types;
  int32_t status = read_catalogue_file(path, &types);
  if (status != kOk) return status;
  types_ = std::move(types);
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
