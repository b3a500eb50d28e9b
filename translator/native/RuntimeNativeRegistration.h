#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace recomp {

// One use of a registration, override or fatal-stub macro in the native runtime.
struct RuntimeNativeRegistration {
    uint32_t Address = 0;
    std::string Symbol;      // for a fatal stub "GX_FATAL_STUB_" + the address as written
    std::string SourceFile;  // relative path of the file holding the macro
    bool IsTranslatedOverride = false;
    bool ExcludesBaseTranslation = false;

    bool operator==(const RuntimeNativeRegistration&) const = default;
    // The index order: address, symbol, source file (code units), then the flags, false first.
    std::strong_ordering operator<=>(const RuntimeNativeRegistration&) const = default;
};

std::string ToString(const RuntimeNativeRegistration& registration);
size_t HashOf(const RuntimeNativeRegistration& registration) noexcept;

}  // namespace recomp

template <>
struct std::hash<recomp::RuntimeNativeRegistration> {
    size_t operator()(const recomp::RuntimeNativeRegistration& registration) const noexcept {
        return recomp::HashOf(registration);
    }
};
