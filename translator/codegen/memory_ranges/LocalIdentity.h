#pragma once

#include <string>
#include <string_view>

#include "analysis/RepresentationEnvironment.h"
#include "codegen/registers/RegisterNames.h"
#include "core/Text.h"

namespace recomp {

// One name per value a C++ local holds: every SSA version of a guest register is the same
// local, a temporary is its own.
inline std::string LocalIdentity(std::string_view name) {
    if (!RegisterNames::IsGuestRegister(name)) return std::string(name);
    return ToLowerAscii(RegisterNames::RegisterBaseSpan(name));
}

// A floating-point register, or a temporary holding a floating-point value.
inline bool IsFloatValueName(std::string_view name, const RepresentationEnvironment& representations) {
    if (RegisterNames::IsFloatRegister(name)) return true;
    const std::string text(name);
    return representations.Has(text) && representations.Get(text).IsFloat;
}

}  // namespace recomp
