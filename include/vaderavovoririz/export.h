// Symbol visibility of the two libraries that the public headers declare.
//
// VADER_EXPORT marks what libvaderavovoririz exports: the initialisation
// entries, the flag word and the configuration store. Its own build defines
// VADER_BUILDING; every other program imports these symbols (on Windows
// through the DLL's import library).
//
// VADER_HOST_API marks what the host library libstsapi exports: sts_init,
// sts_terminate, sts_notinit, sts_api, and our stand-in's control
// interface. The stand-in's build defines VADER_BUILDING_STSAPI; the plug-in
// and the tests import them.
//
// On POSIX both are default visibility: the libraries are built with hidden
// visibility, and only what these macros mark leaves them.
#ifndef VADERAVOVORIRIZ_EXPORT_H_
#define VADERAVOVORIRIZ_EXPORT_H_

#if defined(_WIN32)
#define VADER_DLL_EXPORT __declspec(dllexport)
#define VADER_DLL_IMPORT __declspec(dllimport)
#else
#define VADER_DLL_EXPORT __attribute__((visibility("default")))
#define VADER_DLL_IMPORT __attribute__((visibility("default")))
#endif

#if defined(VADER_BUILDING)
#define VADER_EXPORT VADER_DLL_EXPORT
#else
#define VADER_EXPORT VADER_DLL_IMPORT
#endif

#if defined(VADER_BUILDING_STSAPI)
#define VADER_HOST_API VADER_DLL_EXPORT
#else
#define VADER_HOST_API VADER_DLL_IMPORT
#endif

#endif  // VADERAVOVORIRIZ_EXPORT_H_
