// What the native replacements of the whole-program check share: each counts its calls,
// and at exit a count other than the number of calls the guest program makes ends the
// program with status 99, as when a call went past the replacement into the translation.
// A source defines NATIVE_CALLEE_CALLS before it includes this, and registers its function
// with REGISTER_NATIVE_FUNCTION.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "guest_abi/guest_abi.h"

namespace counted_native_callee {

inline unsigned calls = 0;

inline void CheckCalls() {
    if (calls == NATIVE_CALLEE_CALLS) return;
    std::fprintf(stderr, "the native callee ran %u times, not %u\n", calls, static_cast<unsigned>(NATIVE_CALLEE_CALLS));
    std::_Exit(99);
}

inline bool Register(uint32_t address, GuestFunctionEntry entry, const char* name) {
    ZrqRegisterNativeFunction(address, entry, name);
    std::atexit(&CheckCalls);
    return true;
}

}  // namespace counted_native_callee

#define REGISTER_NATIVE_FUNCTION(address, function) \
    const bool registered = counted_native_callee::Register(address, &function, #function)
