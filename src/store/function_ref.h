// A reference to a callable, for handing a caller's lambda to a function
// that runs it (the work done under a lock, what a reader does with a file).
#ifndef VADER_STORE_FUNCTION_REF_H_
#define VADER_STORE_FUNCTION_REF_H_

#include <type_traits>
#include <utility>

namespace vader::store {

// A reference to a callable (a lambda of the caller's frame), for the call
// only: it copies nothing.
template <typename Signature>
class FunctionRef;
template <typename R, typename... Args>
class FunctionRef<R(Args...)> {
 public:
  template <typename F, typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, FunctionRef>>>
  FunctionRef(F&& work)  // NOLINT: made from any callable, for the call only
      : work_(const_cast<void*>(static_cast<const void*>(&work))),
        call_([](void* w, Args... args) -> R {
          return (*static_cast<std::remove_reference_t<F>*>(w))(std::forward<Args>(args)...);
        }) {}
  R operator()(Args... args) const { return call_(work_, std::forward<Args>(args)...); }

 private:
  void* work_;
  R (*call_)(void*, Args...);
};

}  // namespace vader::store

#endif  // VADER_STORE_FUNCTION_REF_H_
