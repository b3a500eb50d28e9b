#pragma once

#include "core/Pcre2Pattern.h"

namespace recomp {

// The macro uses of the native runtime, recognised as text: the translator never expands
// the macros. Each pattern is compiled once, on first use, and shared by all threads. None
// is anchored, so a macro name that ends a longer identifier matches too; "\s" spans line
// breaks, so arguments may be split over lines.
class RuntimeNativePatterns {
public:
    // REGISTER_NATIVE_FUNCTION[_AS], REGISTER_NATIVE_{WRAPPER,REPLACEMENT}_AS (0x + 8 digits,
    // symbol); group "as" is set by every _AS form.
    static const Pcre2Pattern& NativeFunctionRegistrationPattern();
    // REGISTER_TRANSLATED_FUNCTION(0x + 8 digits, symbol).
    static const Pcre2Pattern& TranslatedFunctionRegistrationPattern();
    // PPC_NATIVE_OVERRIDE[_VOID](8 digits, symbol.
    static const Pcre2Pattern& NativeOverridePattern();
    // PPC_NATIVE_OVERRIDE[_VOID](8 digits, symbol, tail); with group "void" for _VOID.
    static const Pcre2Pattern& NativeOverrideSignaturePattern();
    // PPC_NATIVE_OVERRIDE_VOID(digits, symbol, (args),.
    static const Pcre2Pattern& NativeOverrideVoidArgumentsPattern();
    // GX_FATAL_STUB(8 digits.
    static const Pcre2Pattern& FatalStubPattern();
};

}  // namespace recomp
