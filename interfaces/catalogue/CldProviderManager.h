// The provider catalogue of the utility library (ktpiutil): the class and
// its calls, as the product compiles against them. This header is all that
// the product and the library share; the stand-in in standins/catalogue
// implements it (with pugixml, on Windows with XmlLite) and keeps its
// workings to itself.
//
// The catalogue file "CloudProvider.xml" lists storage types and the parent
// prefix each one builds its plug-in chain from:
//
//   <?xml version="1.0" encoding="UTF-8"?>
//   <CloudProviders>
//     <StorageType name="acme_raw" parent="amazon_raw"/>
//     <StorageType name="acme_secure" parent="amazon_crypt"/>
//   </CloudProviders>
//
// Unknown elements and attributes are ignored. One object holds one loaded
// file; objects share nothing, so separate objects may be used at once.
#ifndef VADER_INTERFACES_CATALOGUE_CLDPROVIDERMANAGER_H_
#define VADER_INTERFACES_CATALOGUE_CLDPROVIDERMANAGER_H_

#include <cstdint>
#include <memory>
#include <string>

namespace Zelk::Plugin::Common {

class CldProviderManager {
 public:
  // Statuses of the catalogue (0 is success).
  static constexpr int32_t kOk = 0;
  static constexpr int32_t kFileNotFound = 1;
  static constexpr int32_t kMalformed = 2;
  static constexpr int32_t kNotLoaded = 3;
  static constexpr int32_t kUnknownType = 4;

  CldProviderManager();
  ~CldProviderManager();
  CldProviderManager(const CldProviderManager&) = delete;
  CldProviderManager& operator=(const CldProviderManager&) = delete;

  // Reads the catalogue file; non-zero for a missing, unreadable or
  // malformed file (and the object then knows no type).
  int32_t LoadProviders(const std::string& path);
  // The parent prefix of a listed storage type; non-zero when not listed.
  int32_t GetParentPrefix(const std::string& stype, std::string& parent) const;
  // The listed names in file order, each followed by a line feed.
  int32_t GetSupportedStypes(std::string& list) const;

 private:
  // What the implementation keeps of the loaded file; defined by it.
  struct Loaded;
  bool loaded_ = false;
  std::unique_ptr<Loaded> doc_;
};

}  // namespace Zelk::Plugin::Common

#endif  // VADER_INTERFACES_CATALOGUE_CLDPROVIDERMANAGER_H_
