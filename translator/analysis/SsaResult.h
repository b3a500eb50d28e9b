#pragma once

#include <array>
#include <string>
#include <string_view>

#include "analysis/IrCfg.h"
#include "ir/IrFunction.h"

namespace recomp {

// A function in SSA form with the graph built from it before conversion: the graph's blocks
// are the pre-SSA blocks, while its labels and edges are those of Function as well.
// Equality is field by field, the graph compared by identity.
struct SsaResult {
    IrFunction Function;
    IrCfgPtr Cfg;

    // The guest registers every function may read without defining them: they hold the
    // caller's values on entry. Compared ignoring case.
    static const std::array<std::string_view, 97>& AbiRegisters() noexcept;
    // Each entry register followed by its "_0" version, in the order above.
    static const std::array<std::string, 194>& AbiEntryNames();
    static bool IsAbiRegister(std::string_view hardwareBase) noexcept;
    // IsAbiRegister of the name's hardware base (RegisterNameUtils::HardwareBase).
    static bool NamesEntryRegister(std::string_view name) noexcept;

    // Checks that every name read is available where it is read; names whose hardware
    // register is an entry register count as defined on entry. Fails with a
    // broken-invariant error naming the value and the block.
    void ValidateUseDef() const;

    bool operator==(const SsaResult&) const = default;
};

std::string ToString(const SsaResult& result);

}  // namespace recomp
