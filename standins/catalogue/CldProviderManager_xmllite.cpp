// Provider catalogue read with XmlLite, the XML reader that comes with
// Windows (on other platforms CldProviderManager.cpp reads it with pugixml;
// CMake builds one of the two). The file is taken the same way: the root
// element must be CloudProviders, each StorageType element directly under it
// with a name attribute lists one type in file order (a missing parent is the
// empty text), everything else is ignored, and texts come out as UTF-8.
//
// xmllite.dll has no import library in the cross toolchain, so it is loaded
// from the system directory at run time and CreateXmlReader is looked up by
// name. The file reaches the reader as a stream from SHCreateStreamOnFileA;
// DTDs stay prohibited (XmlLite's default), so entities cannot expand.
#include <windows.h>

#include <shlwapi.h>
#include <xmllite.h>

#include <string>
#include <utility>
#include <vector>

#include "CldProviderManager.h"

namespace Zelk::Plugin::Common {
namespace {

using CreateXmlReaderFn = HRESULT(WINAPI*)(REFIID riid, void** reader, IMalloc* malloc);

// Holds one reference to a COM object.
template <typename T>
class ComRef {
 public:
  ComRef() = default;
  ~ComRef() {
    if (p_ != nullptr) p_->Release();
  }
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T** out() { return &p_; }
  void** out_void() { return reinterpret_cast<void**>(&p_); }

 private:
  T* p_ = nullptr;
};

class Library {
 public:
  explicit Library(const char* name)
      : module_(LoadLibraryExA(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {}
  ~Library() {
    if (module_ != nullptr) FreeLibrary(module_);
  }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  FARPROC find(const char* symbol) const {
    return module_ != nullptr ? GetProcAddress(module_, symbol) : nullptr;
  }

 private:
  HMODULE module_;
};

std::string utf8(const WCHAR* text, UINT length) {
  if (length == 0) return std::string();
  int n =
      WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) {
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), n, nullptr,
                        nullptr);
  }
  return out;
}

bool name_is(IXmlReader* reader, const WCHAR* expected) {
  const WCHAR* name = nullptr;
  UINT length = 0;
  if (FAILED(reader->GetQualifiedName(&name, &length))) return false;
  return lstrcmpW(name, expected) == 0;
}

// The value of the element's attribute, or false when it has none.
bool attribute(IXmlReader* reader, const WCHAR* name, std::string* value) {
  HRESULT hr = reader->MoveToAttributeByName(name, nullptr);
  if (hr != S_OK) return false;
  const WCHAR* text = nullptr;
  UINT length = 0;
  bool ok = SUCCEEDED(reader->GetValue(&text, &length));
  if (ok) *value = utf8(text, length);
  reader->MoveToElement();
  return ok;
}

bool missing_file(HRESULT hr) {
  return hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) ||
         hr == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND) ||
         hr == HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED) ||
         hr == HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION) ||
         hr == HRESULT_FROM_WIN32(ERROR_INVALID_NAME) || hr == STG_E_FILENOTFOUND ||
         hr == STG_E_PATHNOTFOUND || hr == STG_E_ACCESSDENIED;
}

// Fills *types from the file; kOk, kFileNotFound or kMalformed.
int32_t read_types(const std::string& path,
                   std::vector<std::pair<std::string, std::string>>* types) {
  ComRef<IStream> stream;
  HRESULT hr = SHCreateStreamOnFileA(path.c_str(), STGM_READ | STGM_SHARE_DENY_NONE, stream.out());
  if (FAILED(hr)) {
    return missing_file(hr) ? CldProviderManager::kFileNotFound : CldProviderManager::kMalformed;
  }

  Library xmllite("xmllite.dll");
  auto create =
      reinterpret_cast<CreateXmlReaderFn>(reinterpret_cast<void*>(xmllite.find("CreateXmlReader")));
  if (create == nullptr) return CldProviderManager::kFileNotFound;
  ComRef<IXmlReader> reader;
  if (FAILED(create(__uuidof(IXmlReader), reader.out_void(), nullptr))) {
    return CldProviderManager::kFileNotFound;
  }
  if (FAILED(reader->SetProperty(XmlReaderProperty_DtdProcessing, DtdProcessing_Prohibit)) ||
      FAILED(reader->SetInput(stream.get()))) {
    return CldProviderManager::kMalformed;
  }

  // The whole document is read, so that a fault anywhere in it refuses the file.
  bool seen_root = false;
  XmlNodeType type = XmlNodeType_None;
  while ((hr = reader->Read(&type)) == S_OK) {
    if (type != XmlNodeType_Element) continue;
    UINT depth = 0;
    if (FAILED(reader->GetDepth(&depth))) return CldProviderManager::kMalformed;
    if (depth == 0) {
      if (!name_is(reader.get(), L"CloudProviders")) return CldProviderManager::kMalformed;
      seen_root = true;
    } else if (depth == 1 && name_is(reader.get(), L"StorageType")) {
      std::string name;
      if (!attribute(reader.get(), L"name", &name)) continue;
      std::string parent;
      attribute(reader.get(), L"parent", &parent);
      types->emplace_back(std::move(name), std::move(parent));
    }
  }
  if (FAILED(hr) || !seen_root) return CldProviderManager::kMalformed;
  return CldProviderManager::kOk;
}

}  // namespace

// The listed types: name and parent, in file order.
struct CldProviderManager::Loaded {
  std::vector<std::pair<std::string, std::string>> types;
};

CldProviderManager::CldProviderManager() : doc_(std::make_unique<Loaded>()) {}
CldProviderManager::~CldProviderManager() = default;

int32_t CldProviderManager::LoadProviders(const std::string& path) {
  loaded_ = false;
  doc_->types.clear();
  std::vector<std::pair<std::string, std::string>> types;
  int32_t status = read_types(path, &types);
  if (status != kOk) return status;
  doc_->types = std::move(types);
  loaded_ = true;
  return kOk;
}

int32_t CldProviderManager::GetParentPrefix(const std::string& stype, std::string& parent) const {
  if (!loaded_) return kNotLoaded;
  for (const auto& [name, parent_prefix] : doc_->types) {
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
  for (const auto& entry : doc_->types) {
    list += entry.first;
    list += '\n';
  }
  return kOk;
}

}  // namespace Zelk::Plugin::Common
