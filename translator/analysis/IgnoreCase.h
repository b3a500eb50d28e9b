#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace recomp {

// Hash and equality of ASCII text without regard to letter case: block labels and register
// bases are looked up this way, while phi sources and validation compare exactly.
struct IgnoreCaseHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const noexcept {
        size_t hash = 0xCBF29CE484222325ull;
        for (char c : text) {
            unsigned char u = static_cast<unsigned char>(c);
            if (u >= 'A' && u <= 'Z') u = static_cast<unsigned char>(u + ('a' - 'A'));
            hash = (hash ^ u) * 0x100000001B3ull;
        }
        return hash;
    }
};

struct IgnoreCaseEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i) {
            unsigned char x = static_cast<unsigned char>(a[i]);
            unsigned char y = static_cast<unsigned char>(b[i]);
            if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + ('a' - 'A'));
            if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + ('a' - 'A'));
            if (x != y) return false;
        }
        return true;
    }
};

template <typename Value>
using IgnoreCaseMap = std::unordered_map<std::string, Value, IgnoreCaseHash, IgnoreCaseEqual>;
using IgnoreCaseSet = std::unordered_set<std::string, IgnoreCaseHash, IgnoreCaseEqual>;

}  // namespace recomp
