// The few calls of <dlfcn.h> that the tests use, on Windows: the tests that
// load the plug-in as a host does run unchanged against the DLL. Only the
// Windows test programs have this directory on their include path.
#ifndef VADER_TESTS_SUPPORT_WIN32_DLFCN_H_
#define VADER_TESTS_SUPPORT_WIN32_DLFCN_H_

#include <windows.h>

#include <cstdio>

#define RTLD_LAZY 0x1
#define RTLD_NOW 0x2
#define RTLD_LOCAL 0x0
#define RTLD_GLOBAL 0x100

inline void* dlopen(const char* file, int /*mode*/) {
  return reinterpret_cast<void*>(LoadLibraryA(file));
}

inline void* dlsym(void* module, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

inline int dlclose(void* module) { return FreeLibrary(static_cast<HMODULE>(module)) ? 0 : -1; }

// The system's error code of the last failed call, as text.
inline const char* dlerror() {
  static thread_local char text[64];
  std::snprintf(text, sizeof text, "system error %lu", GetLastError());
  return text;
}

#endif  // VADER_TESTS_SUPPORT_WIN32_DLFCN_H_
