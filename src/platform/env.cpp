// The backend in force, shared by every platform.
#include "platform/platform.h"

namespace vader::platform {
namespace {
// A test's replacement, or 0 for the platform's own backend.
Env* g_replacement = nullptr;
}  // namespace

Env& env() { return g_replacement != nullptr ? *g_replacement : default_env(); }

ScopedEnv::ScopedEnv(Env* replacement) : previous_(g_replacement) { g_replacement = replacement; }
ScopedEnv::~ScopedEnv() { g_replacement = previous_; }

}  // namespace vader::platform
