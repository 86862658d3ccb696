// Records where each exception is thrown by standing in front of the C++
// runtime's throw entry point and passing every call on unchanged. This file
// must not contain a throw expression or include <cxxabi.h>: both would
// declare the entry point differently.
#include "ThrowSite.h"

#include <dlfcn.h>

#include <cstdlib>
#include <typeinfo>

namespace {

thread_local const void* g_lastThrowSite = nullptr;

using ThrowFunction = void (*)(void*, std::type_info*, void (*)(void*));

ThrowFunction runtimeThrow() {
    static const ThrowFunction function =
        reinterpret_cast<ThrowFunction>(dlsym(RTLD_NEXT, "__cxa_throw"));
    return function;
}

}  // namespace

extern "C" [[noreturn]] void __cxa_throw(void* exception, std::type_info* type,
                                         void (*destroy)(void*)) {
    g_lastThrowSite = __builtin_extract_return_addr(__builtin_return_address(0));
    const ThrowFunction next = runtimeThrow();
    if (next == nullptr) std::abort();
    next(exception, type, destroy);
    std::abort();  // the runtime's throw never returns
}

namespace km {

const void* lastThrowSite() { return g_lastThrowSite; }

}  // namespace km
