#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "analysis/IgnoreCase.h"

namespace recomp {

// Block label -> C++ label, labels compared without regard to case.
using CxxLabelMap = IgnoreCaseMap<std::string>;

// C++ names, labels, pads and literals of generated code. Every label and identifier made
// here is a valid C++ identifier of ASCII letters, digits and "_", whatever text it is made
// from: the build reads symbols back with an ASCII identifier pattern.
class CxxIdentifiers {
public:
    // "loc_" + the label without a leading "0x"/"0X", every other character that cannot
    // stand in an identifier (":" and "-" among them) turned into "_".
    static std::string SanitizeLabel(std::string_view label);
    // "_" for a blank name; otherwise the name without a leading "0x"/"0X", every
    // character other than an ASCII letter, digit or "_" turned into "_", and "func_" in
    // front unless it then begins with a letter or "_".
    static std::string SanitizeIdentifier(std::string_view name);
    static std::string FormatSymbol(std::string_view symbol) { return SanitizeIdentifier(symbol); }

    // A guest address ("0x"/"func_" + hex), or any trimmed text that begins "0x"/"0X" or
    // with "func_" in any letter case.
    static bool IsGuestCallTarget(std::string_view target) noexcept;
    static bool TryParseAddress(std::string_view text, uint32_t& address) noexcept;

    // Four blanks per level; levels 0..9 come from a shared table. The text stays valid
    // for the life of the thread.
    static std::string_view IndentPad(int32_t level);
    // Backslashes doubled and double quotes escaped, as a C++ string literal needs them;
    // line breaks and other control characters become escapes too, since a literal or a
    // "//" comment must stay on its one line.
    static std::string EscapeForCxxLiteral(std::string_view text);

    // The C++ label of a branch target; an empty or unknown target is an internal-invariant
    // error naming the referring block and the function.
    static const std::string& RequireLabel(std::string_view target, const CxxLabelMap& labels,
                                           std::string_view blockLabel, std::string_view functionName);

    // The ordinary definition line of a translated function, without a line end.
    static std::string FunctionDefinitionSignature(std::string_view symbol);
};

}  // namespace recomp
