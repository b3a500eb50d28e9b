#pragma once

#include <cstdint>
#include <string_view>

#include "analysis/IgnoreCase.h"
#include "ir/IrAddress.h"
#include "ir/IrFunction.h"
#include "ir/IrValue.h"

namespace recomp {

// The SSA names that hold r1 plus a constant, with their signed 32-bit offsets. Offsets
// are measured from the stack pointer current at each use: every version of r1 is 0, and
// changes of r1 itself are not followed. Immutable once built.
class StackAddressFacts {
public:
    // One pass in block and instruction order; a name read before its definition in that
    // order records nothing. An offset outside the signed 32-bit range is an
    // arithmetic-overflow error.
    static StackAddressFacts Build(const IrFunction& function);

    bool TryResolveRegister(std::string_view name, int32_t& offset) const;
    // The base's offset plus the address offset; overflow is an arithmetic-overflow error.
    bool TryResolve(const IrAddress& address, int32_t& offset) const;
    bool TryResolve(const IrValue& value, int32_t& offset) const;

    // The text before the first "_" when only decimal digits (at least one) follow it;
    // otherwise the whole name.
    static std::string_view GetRegisterBaseName(std::string_view name) noexcept;

    const IgnoreCaseMap<int32_t>& Offsets() const noexcept { return offsets_; }

private:
    IgnoreCaseMap<int32_t> offsets_;
};

}  // namespace recomp
