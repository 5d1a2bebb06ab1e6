// Reading "CloudProvider.xml": one reader per platform (pugixml, or XmlLite
// on Windows), chosen by CMake. Both take the same file the same way:
//
//   - the root element must be CloudProviders;
//   - each StorageType element directly under it with a name attribute lists
//     one type, in file order; a missing parent attribute is the empty text;
//   - other elements and attributes are ignored;
//   - names and values come out as UTF-8.
#ifndef VADER_STANDINS_CATALOGUE_CATALOGUE_FILE_H_
#define VADER_STANDINS_CATALOGUE_CATALOGUE_FILE_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Zelk::Plugin::Common {

using ProviderTypes = std::vector<std::pair<std::string, std::string>>;  // name, parent

// Fills *types from the file at path. Returns CldProviderManager::kOk,
// kFileNotFound (missing or unreadable) or kMalformed; *types is then
// unspecified.
int32_t read_catalogue_file(const std::string& path, ProviderTypes* types);

}  // namespace Zelk::Plugin::Common

#endif  // VADER_STANDINS_CATALOGUE_CATALOGUE_FILE_H_
