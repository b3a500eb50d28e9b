/*
 * Supplies the regular expressions that find registration, override and fatal-stub macros in
 * source text, with the address and other arguments as named groups.
 */
#include "native/RuntimeNativePatterns.h"

namespace recomp {

// The group "as" stands in both branches, of which one takes part in a match; plain
// REGISTER_NATIVE_FUNCTION leaves it unset.
const Pcre2Pattern& RuntimeNativePatterns::NativeFunctionRegistrationPattern() {
    static const Pcre2Pattern pattern(
        R"(REGISTER_NATIVE_(?:FUNCTION(?<as>_AS)?|(?:WRAPPER|REPLACEMENT)(?<as>_AS))\s*\(\s*0x(?<address>[0-9A-Fa-f]{8})\s*,\s*(?<symbol>[A-Za-z_][A-Za-z0-9_]*))");
    return pattern;
}

const Pcre2Pattern& RuntimeNativePatterns::TranslatedFunctionRegistrationPattern() {
    static const Pcre2Pattern pattern(
        R"(REGISTER_TRANSLATED_FUNCTION\s*\(\s*0x(?<address>[0-9A-Fa-f]{8})\s*,\s*(?<symbol>[A-Za-z_][A-Za-z0-9_]*))");
    return pattern;
}

const Pcre2Pattern& RuntimeNativePatterns::NativeOverridePattern() {
    static const Pcre2Pattern pattern(
        R"(PPC_NATIVE_OVERRIDE(?:_VOID)?\s*\(\s*(?<address>[0-9A-Fa-f]{8})\s*,\s*(?<symbol>[A-Za-z_][A-Za-z0-9_]*))");
    return pattern;
}

// The tail runs to the first ");" and cannot cross a semicolon: in "PPC_NATIVE_OVERRIDE(82001000,
// Foo, (int a));" it is "(int a)".
const Pcre2Pattern& RuntimeNativePatterns::NativeOverrideSignaturePattern() {
    static const Pcre2Pattern pattern(
        R"(PPC_NATIVE_OVERRIDE(?<void>_VOID)?\s*\(\s*(?<address>[0-9A-Fa-f]{8})\s*,\s*(?<symbol>[A-Za-z_][A-Za-z0-9_]*)\s*,?\s*(?<tail>[^;]*?)\);)",
        PatternOptions::DotAll);
    return pattern;
}

// Unlike the others, this one takes an address of any length, in the group "addr".
const Pcre2Pattern& RuntimeNativePatterns::NativeOverrideVoidArgumentsPattern() {
    static const Pcre2Pattern pattern(
        R"(PPC_NATIVE_OVERRIDE_VOID\s*\(\s*(?<addr>[0-9A-Fa-f]+)\s*,\s*[^,]+,\s*\((?<args>[^)]*)\)\s*,)",
        PatternOptions::DotAll);
    return pattern;
}

const Pcre2Pattern& RuntimeNativePatterns::FatalStubPattern() {
    static const Pcre2Pattern pattern(R"(GX_FATAL_STUB\s*\(\s*(?<address>[0-9A-Fa-f]{8}))");
    return pattern;
}

}  // namespace recomp
