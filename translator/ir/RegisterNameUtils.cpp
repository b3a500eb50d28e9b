#include "ir/RegisterNameUtils.h"

#include <algorithm>
#include <iterator>
#include <cstdint>

namespace recomp {

namespace {

// First code point ("zero") of every run of ten decimal digits outside ASCII; a suffix
// counts as numeric when every character is a decimal digit of any script.
constexpr uint32_t kDecimalDigitZeros[] = {
    0x0660,  0x06F0,  0x07C0,  0x0966,  0x09E6,  0x0A66,  0x0AE6,  0x0B66,  0x0BE6,  0x0C66,
    0x0CE6,  0x0D66,  0x0DE6,  0x0E50,  0x0ED0,  0x0F20,  0x1040,  0x1090,  0x17E0,  0x1810,
    0x1946,  0x19D0,  0x1A80,  0x1A90,  0x1B50,  0x1BB0,  0x1C40,  0x1C50,  0xA620,  0xA8D0,
    0xA900,  0xA9D0,  0xA9F0,  0xAA50,  0xABF0,  0xFF10,  0x104A0, 0x10D30, 0x11066, 0x110F0,
    0x11136, 0x111D0, 0x112F0, 0x11450, 0x114D0, 0x11650, 0x116C0, 0x11730, 0x118E0, 0x11950,
    0x11C50, 0x11D50, 0x11DA0, 0x11F50, 0x16A60, 0x16AC0, 0x16B50, 0x1D7CE, 0x1D7D8, 0x1D7E2,
    0x1D7EC, 0x1D7F6, 0x1E140, 0x1E2F0, 0x1E4F0, 0x1E950, 0x1FBF0,
};

bool IsDecimalDigitCodePoint(uint32_t cp) noexcept {
    if (cp >= '0' && cp <= '9') return true;
    return std::any_of(std::begin(kDecimalDigitZeros), std::end(kDecimalDigitZeros),
                       [cp](uint32_t zero) { return cp >= zero && cp < zero + 10; });
}

// True when `text` is a sequence of UTF-8 encoded decimal digits (or empty).
bool AllDecimalDigits(std::string_view text) noexcept {
    size_t i = 0;
    while (i < text.size()) {
        auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            if (byte < '0' || byte > '9') return false;
            ++i;
            continue;
        }
        size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 0;
        if (length == 0 || i + length > text.size()) return false;
        uint32_t cp = byte & (0x7F >> length);
        for (size_t k = 1; k < length; ++k) {
            auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (next & 0x3F);
        }
        if (!IsDecimalDigitCodePoint(cp)) return false;
        i += length;
    }
    return true;
}

}  // namespace

std::string_view RegisterNameUtils::StripNumericSuffix(std::string_view name) noexcept {
    // Names are a few characters long and every stage asks this of each one: a plain loop
    // beats a call into the library's search.
    size_t underscore = name.size();
    while (underscore > 0 && name[underscore - 1] != '_') --underscore;
    if (underscore <= 1) return name;
    --underscore;
    if (!AllDecimalDigits(name.substr(underscore + 1))) return name;
    return name.substr(0, underscore);
}

std::string RegisterNameUtils::StripNumericSuffix(const std::string& name) {
    return std::string(StripNumericSuffix(std::string_view(name)));
}

std::string_view RegisterNameUtils::HardwareBase(std::string_view name) noexcept {
    // Stripping the suffix only cuts the name at its last "_", so a first "_" past the
    // name's start stays where it is and is where the base ends either way; without any
    // "_" there is nothing to strip. Only a leading "_" needs the suffix stripped.
    size_t underscore = 0;
    while (underscore < name.size() && name[underscore] != '_') ++underscore;
    if (underscore == name.size()) return name;
    if (underscore > 0) return name.substr(0, underscore);
    return StripNumericSuffix(name);
}

std::string RegisterNameUtils::HardwareBase(const std::string& name) {
    return std::string(HardwareBase(std::string_view(name)));
}

}  // namespace recomp
