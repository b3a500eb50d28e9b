#pragma once

#include <string>
#include <string_view>

#include "core/Pcre2Pattern.h"

namespace recomp {

// The text forms the shard writers share: the patterns that read generated function
// sources back, the escaping of names in C, JSON and CMake strings, and the digests
// that content-addressed file names are cut from.
class ShardText {
public:
    // The code generator's direct guest call read back (`GuestDirectCallText`), group "address".
    static const Pcre2Pattern& DirectCallRegex();
    // A function file's registration line, groups "address", "symbol", "preserves", "mask".
    static const Pcre2Pattern& BaseRegistrationPattern();
    // A "RECOMP_GUEST_ABI " marker's GPR and FPR masks (gpr_read, gpr_write, fpr_read,
    // fpr_write) and its fence.
    static const Pcre2Pattern& GuestAbiPattern();
    // True when the marker says the function touches no register but r0 to r13, CR, CTR,
    // XER and the context-held ones, and needs no whole context; false without a marker.
    static bool TouchesOnlyVolatileGprs(std::string_view text);
    // Every line beginning "// RECOMP_REGISTRATION " with its line break.
    static const Pcre2Pattern& RegistrationLinePattern();
    // The text of a line a shard leaves empty: a "// RECOMP_GUEST_ABI " or
    // "// RECOMP_STATE_FREE_ABI " marker, or an include of <cstdint> or guest_abi.h.
    static const Pcre2Pattern& LinesShardsLeaveEmptyPattern();

    // Backslashes doubled first, then every double quote preceded by a backslash.
    static std::string Escape(std::string_view text);
    // Lower-case hexadecimal SHA-256 of the text's bytes.
    static std::string Sha256Hex(std::string_view text);
    // "True" or "False", the spelling of booleans inside fingerprint lines.
    static std::string_view Capitalized(bool value) noexcept { return value ? "True" : "False"; }
};

}  // namespace recomp
