#pragma once

#include <optional>
#include <string_view>

#include "analysis/ValueRepresentation.h"

namespace recomp {

// The C++ type and the initial value of a local of the emitted function, from its value
// representation. A representation without its own row (unknown, or none) is a 32-bit
// unsigned word, which is what every guest register value is at bottom.
class RepresentationFormatter {
public:
    static std::string_view ToCxx(const std::optional<ValueRepresentation>& representation) noexcept;
    // Empty for "void": such a local is declared without an initialiser.
    static std::string_view DefaultValue(const std::optional<ValueRepresentation>& representation) noexcept;
};

}  // namespace recomp
