#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace recomp {

// The type class of a value in generated C++. Exactly the eight instances below exist;
// equality is field by field.
struct ValueRepresentation {
    std::string_view Name;
    int32_t Size = 0;
    bool IsFloat = false;

    static const ValueRepresentation Void;
    static const ValueRepresentation Int32;
    static const ValueRepresentation UInt32;
    static const ValueRepresentation Int64;
    static const ValueRepresentation UInt64;
    static const ValueRepresentation Float;
    static const ValueRepresentation Double;
    static const ValueRepresentation Unknown;

    // Unknown yields to the other side; otherwise the larger size wins, `a` on a tie.
    // Floatness plays no part.
    static ValueRepresentation Merge(const ValueRepresentation& a, const ValueRepresentation& b) noexcept {
        if (a == Unknown) return b;
        if (b == Unknown) return a;
        return b.Size > a.Size ? b : a;
    }

    bool operator==(const ValueRepresentation&) const = default;
};

inline constexpr ValueRepresentation ValueRepresentation::Void{"void", 0, false};
inline constexpr ValueRepresentation ValueRepresentation::Int32{"int32", 4, false};
inline constexpr ValueRepresentation ValueRepresentation::UInt32{"uint32", 4, false};
inline constexpr ValueRepresentation ValueRepresentation::Int64{"int64", 8, false};
inline constexpr ValueRepresentation ValueRepresentation::UInt64{"uint64", 8, false};
inline constexpr ValueRepresentation ValueRepresentation::Float{"float", 4, true};
inline constexpr ValueRepresentation ValueRepresentation::Double{"double", 8, true};
inline constexpr ValueRepresentation ValueRepresentation::Unknown{"unknown", 0, false};

std::string ToString(const ValueRepresentation& representation);

}  // namespace recomp
