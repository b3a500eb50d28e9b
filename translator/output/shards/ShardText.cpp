/*
 * Holds the regular expressions that read markers back out of generated function text, along with
 * small helpers for quoting and hashing. The patterns defined here are function-local statics,
 * compiled on first use and then shared, so callers get references that stay valid. They must
 * change together with the code that prints the markers.
 */
#include "output/shards/ShardText.h"

#include "guest/ChecksumUtilities.h"
#include "ir/GuestDirectCallText.h"
#include "ir/GuestTargetParser.h"

namespace recomp {

const Pcre2Pattern& ShardText::DirectCallRegex() { return GuestDirectCallText::Pattern(); }

const Pcre2Pattern& ShardText::BaseRegistrationPattern() {
    static const Pcre2Pattern pattern(
        "// RECOMP_REGISTRATION base 0x(?<address>[0-9A-Fa-f]{8}) (?<symbol>[A-Za-z_][A-Za-z0-9_]*) "
        "preserves=(?<preserves>true|false) fpr_mask=0x(?<mask>[0-9A-Fa-f]+)");
    return pattern;
}

// "gpr_return" must be present but is not captured. The gap before "fence" excludes line breaks,
// so a fence on another line cannot complete the match.
const Pcre2Pattern& ShardText::GuestAbiPattern() {
    static const Pcre2Pattern pattern(
        "RECOMP_GUEST_ABI gpr_read=0x(?<gpr_read>[0-9A-Fa-f]{8}) gpr_write=0x(?<gpr_write>[0-9A-Fa-f]{8}) "
        "gpr_return=0x[0-9A-Fa-f]{8} fpr_read=0x(?<fpr_read>[0-9A-Fa-f]{8}) fpr_write=0x(?<fpr_write>[0-9A-Fa-f]{8}) "
        "[^\\r\\n]*fence=(?<fence>[01])");
    return pattern;
}

bool ShardText::TouchesOnlyVolatileGprs(std::string_view text) {
    std::optional<Pcre2Match> match = GuestAbiPattern().Search(text);
    if (!match) return false;
    auto mask = [&](std::string_view group) { return GuestTargetParser::ParseHexAddress(match->Group(group)); };
    constexpr uint32_t kVolatileGprs = 0x00003FFFu;  // r0 to r13: r1, r2 and r13 are read, kept as they are
    // All conditions must hold. A gpr_write of 0x00004000 names r14, survives the inverted mask
    // and gives false; 0x00002001 (r0 and r13) passes.
    return *match->Group("fence") == "0" && ((mask("gpr_read") | mask("gpr_write")) & ~kVolatileGprs) == 0 &&
           (mask("fpr_read") | mask("fpr_write")) == 0;
}

const Pcre2Pattern& ShardText::RegistrationLinePattern() {
    static const Pcre2Pattern pattern("^// RECOMP_REGISTRATION [^\\r\\n]*\\r?\\n?", PatternOptions::MultiLine);
    return pattern;
}

// The lookahead leaves the line break out of the match, so blanking the match keeps the line
// count, with either LF or CRLF endings.
const Pcre2Pattern& ShardText::LinesShardsLeaveEmptyPattern() {
    static const Pcre2Pattern pattern(
        "^(?:// RECOMP_(?:GUEST_ABI|STATE_FREE_ABI) [^\\r\\n]*|#include <cstdint>|#include \"guest_abi/guest_abi\\.h\")(?=\\r?$)",
        PatternOptions::MultiLine);
    return pattern;
}

// One pass is enough, because added backslashes go to the output and are not examined again. Line
// breaks and other control characters pass through unchanged.
std::string ShardText::Escape(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        if (c == '\\' || c == '"') escaped.push_back('\\');
        escaped.push_back(c);
    }
    return escaped;
}

std::string ShardText::Sha256Hex(std::string_view text) {
    return ChecksumUtilities::Sha256Hex({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

}  // namespace recomp
