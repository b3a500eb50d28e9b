#pragma once

#include <string>
#include <string_view>

namespace recomp {

// Maps an IR name back to the register it stands for. SSA construction appends "_" and a
// counter to a register name; lifter temporaries put the register (or a mnemonic) before
// the first "_". Each operation has a span form (a sub-span of its input, no copy) and a
// text form (a copy of the result; the input unchanged when nothing is removed).
class RegisterNameUtils {
public:
    // Removes one trailing "_<decimal digits>" (or a bare trailing "_"), unless that "_"
    // is the name's first character: r3_2_5 -> r3_2, _5 -> _5.
    static std::string_view StripNumericSuffix(std::string_view name) noexcept;
    static std::string_view StripNumericSuffix(const char* name) noexcept { return StripNumericSuffix(std::string_view(name)); }
    static std::string StripNumericSuffix(const std::string& name);

    // The name without its version suffix and without everything from its first "_" on
    // (unless that "_" leads): r3_7 -> r3, addr_lwz_8000A1F0_loc -> addr, _ea_2 -> _ea.
    static std::string_view HardwareBase(std::string_view name) noexcept;
    static std::string_view HardwareBase(const char* name) noexcept { return HardwareBase(std::string_view(name)); }
    static std::string HardwareBase(const std::string& name);
};

}  // namespace recomp
