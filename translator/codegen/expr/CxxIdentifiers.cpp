/*
 * Turns guest names, branch targets, nesting levels and raw text into pieces of C++ source. Labels
 * and identifiers share one path: a hex prefix is dropped, each unfit character becomes an
 * underscore, and each caller then keeps the first character legal in its own way. The label
 * lookup and the call-target test work on the guest text itself, before any such rewriting. The
 * only state kept between calls is indentation text, partly shared by all threads and partly held
 * per thread.
 */
#include "codegen/expr/CxxIdentifiers.h"

#include <array>
#include <map>

#include <fmt/format.h>

#include "core/Text.h"
#include "core/TranslatorError.h"
#include "ir/GuestTargetParser.h"

namespace recomp {

namespace {

constexpr size_t kCachedPads = 10;

bool IsAsciiLetter(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsIdentifierCharacter(char c) noexcept { return IsAsciiLetter(c) || (c >= '0' && c <= '9') || c == '_'; }

std::string_view WithoutHexPrefix(std::string_view text) noexcept {
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) return text.substr(2);
    return text;
}

// Copies identifier characters and writes one "_" for every other character; a character
// of several UTF-8 bytes counts once.
void AppendIdentifierCharacters(std::string& out, std::string_view text) {
    for (size_t at = 0; at < text.size();) {
        char c = text[at];
        if (IsIdentifierCharacter(c)) {
            out += c;
            ++at;
            continue;
        }
        out += '_';
        at += static_cast<unsigned char>(c) < 0x80 ? 1 : DecodeUtf8At(text, at).Length;
    }
}

}  // namespace

std::string CxxIdentifiers::SanitizeLabel(std::string_view label) {
    // The prefix keeps the result legal even when the label starts with a digit or is empty:
    // 0x80001234:a gives loc_80001234_a.
    std::string out = "loc_";
    AppendIdentifierCharacters(out, WithoutHexPrefix(label));
    return out;
}

std::string CxxIdentifiers::SanitizeIdentifier(std::string_view name) {
    if (IsBlank(name)) return "_";
    std::string out;
    // Five is the length of func_, so the insertion below needs no second allocation.
    out.reserve(name.size() + 5);
    AppendIdentifierCharacters(out, WithoutHexPrefix(name));
    // 0x80003100 has lost its prefix and begins with a digit here, so it becomes func_80003100; a
    // bare 0x leaves nothing and becomes func_ alone.
    if (out.empty() || !(IsAsciiLetter(out[0]) || out[0] == '_')) out.insert(0, "func_");
    return out;
}

bool CxxIdentifiers::IsGuestCallTarget(std::string_view target) noexcept {
    if (IsBlank(target)) return false;
    uint32_t address = 0;
    if (GuestTargetParser::TryParseAddress(target, address)) return true;
    std::string_view trimmed = Trim(target);
    // The prefix is enough, even where the address parser has refused the text.
    if (trimmed.size() >= 2 && trimmed[0] == '0' && (trimmed[1] == 'x' || trimmed[1] == 'X')) return true;
    return trimmed.size() >= 5 && StartsWithIgnoreCase(trimmed, "func") && trimmed[4] == '_';
}

bool CxxIdentifiers::TryParseAddress(std::string_view text, uint32_t& address) noexcept {
    return GuestTargetParser::TryParseAddress(text, address);
}

std::string_view CxxIdentifiers::IndentPad(int32_t level) {
    static const std::array<std::string, kCachedPads> pads = [] {
        std::array<std::string, kCachedPads> table;
        for (size_t n = 0; n < kCachedPads; ++n) table[n] = std::string(4 * n, ' ');
        return table;
    }();
    if (level < 0) level = 0;
    if (static_cast<size_t>(level) < kCachedPads) return pads[level];
    // Map nodes do not move when other levels are added, so views handed out earlier stay valid,
    // and a map per thread needs no lock.
    thread_local std::map<int32_t, std::string> deeper;
    auto [it, added] = deeper.try_emplace(level);
    if (added) it->second.assign(4 * static_cast<size_t>(level), ' ');
    return it->second;
}

std::string CxxIdentifiers::EscapeForCxxLiteral(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            // A tab is copied as it is. Byte 1 followed by the digit 2 becomes \0012, which reads
            // back as the same two characters. The unsigned cast keeps UTF-8 bytes from 0x80 up
            // out of the escape branch, since they are negative where char is signed.
            default:
                // Three octal digits always end the escape, whatever follows.
                if (static_cast<unsigned char>(c) < 0x20 && c != '\t')
                    fmt::format_to(std::back_inserter(out), "\\{:03o}", static_cast<unsigned char>(c));
                else
                    out += c;
        }
    }
    return out;
}

const std::string& CxxIdentifiers::RequireLabel(std::string_view target, const CxxLabelMap& labels,
                                                std::string_view blockLabel, std::string_view functionName) {
    if (IsBlank(target))
        Fail(ErrorKind::BrokenInvariant,
             fmt::format("Block '{}' in '{}' references an empty target label.", blockLabel, functionName));
    auto found = labels.find(target);
    // A label mapped to blank text counts as missing. The return below relies on Fail not coming
    // back, as found may be the end iterator.
    if (found == labels.end() || IsBlank(found->second))
        Fail(ErrorKind::BrokenInvariant, fmt::format("Block '{}' in '{}' references missing target '{}'.", blockLabel,
                                                     functionName, target));
    // The result refers into the map, so the map entry must outlive its use.
    return found->second;
}

std::string CxxIdentifiers::FunctionDefinitionSignature(std::string_view symbol) {
    // GqrEntryGuards finds the start of a function by comparing a whole line with this text, so
    // the emitted definition line must match it to the character.
    return fmt::format("extern \"C\" void {}(CpuContext* ZRQ_RESTRICT ctx)", symbol);
}

}  // namespace recomp
