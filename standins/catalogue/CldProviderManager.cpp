// Provider catalogue read with pugixml.
#include "CldProviderManager.h"

#include <cstring>
#include <pugixml.hpp>

namespace Zelk::Plugin::Common {
namespace {

constexpr char kRoot[] = "CloudProviders";
constexpr char kTypeElement[] = "StorageType";
constexpr char kNameAttribute[] = "name";
constexpr char kParentAttribute[] = "parent";

pugi::xml_node root_of(const pugi::xml_document& doc) { return doc.child(kRoot); }

// Calls fn(name attribute, node) for every listed type in file order: the
// StorageType elements of the root that have a name attribute (the first one
// when an element repeats it). fn returns false to stop.
template <typename Fn>
void for_each_type(const pugi::xml_document& doc, Fn&& fn) {
  for (pugi::xml_node node : root_of(doc).children(kTypeElement)) {
    pugi::xml_attribute name = node.attribute(kNameAttribute);
    if (!name) continue;
    if (!fn(name, node)) return;
  }
}

}  // namespace

// The parsed document, from which questions are answered without copying an
// entry.
struct CldProviderManager::Loaded {
  pugi::xml_document doc;
};

CldProviderManager::CldProviderManager() : doc_(std::make_unique<Loaded>()) {}
CldProviderManager::~CldProviderManager() = default;

int32_t CldProviderManager::LoadProviders(const std::string& path) {
  loaded_ = false;
  pugi::xml_parse_result result = doc_->doc.load_file(path.c_str());
  if (result.status == pugi::status_file_not_found || result.status == pugi::status_io_error) {
    doc_->doc.reset();
    return kFileNotFound;
  }
  if (!result || !root_of(doc_->doc)) {
    doc_->doc.reset();
    return kMalformed;
  }
  loaded_ = true;
  return kOk;
}

int32_t CldProviderManager::GetParentPrefix(const std::string& stype, std::string& parent) const {
  if (!loaded_) return kNotLoaded;
  int32_t status = kUnknownType;
  const char* wanted = stype.c_str();
  // A type name with a zero byte in it is never in the file.
  if (std::strlen(wanted) != stype.size()) return status;
  // pugixml's own search visits the types fastest; it matches any name
  // attribute, so its answer counts only when it is the element's first one.
  pugi::xml_node found =
      root_of(doc_->doc).find_child_by_attribute(kTypeElement, kNameAttribute, wanted);
  if (!found) return status;
  if (std::strcmp(found.attribute(kNameAttribute).value(), wanted) != 0) {
    found = pugi::xml_node();
    for_each_type(doc_->doc, [&](pugi::xml_attribute name, pugi::xml_node node) {
      if (std::strcmp(name.value(), wanted) != 0) return true;
      found = node;
      return false;
    });
    if (!found) return status;
  }
  parent = found.attribute(kParentAttribute).value();
  return kOk;
}

int32_t CldProviderManager::GetSupportedStypes(std::string& list) const {
  if (!loaded_) return kNotLoaded;
  list.clear();
  for_each_type(doc_->doc, [&](pugi::xml_attribute name, pugi::xml_node) {
    list += name.value();
    list += '\n';
    return true;
  });
  return kOk;
}

}  // namespace Zelk::Plugin::Common
