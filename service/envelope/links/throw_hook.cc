// Notes the thrower's stack on every throw: the program's __cxa_throw runs
// first and hands over to the C++ runtime's. No C++ runtime header is
// included here, since they declare __cxa_throw themselves.
#include <dlfcn.h>
#include <execinfo.h>
#include <stdlib.h>
#include <string.h>

namespace envelope::internal {
namespace {

constexpr int kMaxFrames = 48;

struct ThrowFrames {
  void* frames[kMaxFrames];
  int n = 0;
};

thread_local ThrowFrames last_throw;

}  // namespace

int LastThrowFrames(void** out, int max) {
  int n = last_throw.n < max ? last_throw.n : max;
  memcpy(out, last_throw.frames, sizeof(void*) * static_cast<size_t>(n));
  return n;
}

}  // namespace envelope::internal

extern "C" {

using RealThrow = void (*)(void*, void*, void (*)(void*));

[[noreturn]] void __cxa_throw(void* object, void* type, void (*destructor)(void*)) {
  static RealThrow real = reinterpret_cast<RealThrow>(dlsym(RTLD_NEXT, "__cxa_throw"));
  if (real == nullptr) abort();
  auto& t = envelope::internal::last_throw;
  t.n = backtrace(t.frames, envelope::internal::kMaxFrames);
  real(object, type, destructor);
  abort();  // the runtime's __cxa_throw does not return
}

}  // extern "C"
