#pragma once

#include <algorithm>
#include <string_view>

namespace recomp {

// Code-unit order after upper-casing ASCII letters, so "_" (0x5F) sorts after every letter:
// the order of native source paths and of void-stub register names.
inline bool LessOrdinalIgnoreCase(std::string_view a, std::string_view b) noexcept {
    auto upper = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; };
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [&](char x, char y) {
                                            return static_cast<unsigned char>(upper(x)) <
                                                   static_cast<unsigned char>(upper(y));
                                        });
}

}  // namespace recomp
