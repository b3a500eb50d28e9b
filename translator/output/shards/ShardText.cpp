#include "output/shards/ShardText.h"

#include "guest/ChecksumUtilities.h"
#include "ir/GuestDirectCallText.h"

namespace recomp {

const Pcre2Pattern& ShardText::DirectCallRegex() { return GuestDirectCallText::Pattern(); }

const Pcre2Pattern& ShardText::BaseRegistrationPattern() {
    static const Pcre2Pattern pattern(
        "// RECOMP_REGISTRATION base 0x(?<address>[0-9A-Fa-f]{8}) (?<symbol>[A-Za-z_][A-Za-z0-9_]*) "
        "preserves=(?<preserves>true|false) fpr_mask=0x(?<mask>[0-9A-Fa-f]+)");
    return pattern;
}

const Pcre2Pattern& ShardText::RegistrationLinePattern() {
    static const Pcre2Pattern pattern("^// RECOMP_REGISTRATION [^\\r\\n]*\\r?\\n?", PatternOptions::MultiLine);
    return pattern;
}

const Pcre2Pattern& ShardText::LinesShardsLeaveEmptyPattern() {
    static const Pcre2Pattern pattern(
        "^(?:// RECOMP_(?:GUEST_ABI|STATE_FREE_ABI) [^\\r\\n]*|#include <cstdint>|#include \"guest_abi/guest_abi\\.h\")(?=\\r?$)",
        PatternOptions::MultiLine);
    return pattern;
}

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
