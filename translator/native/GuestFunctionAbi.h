#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/IgnoreCase.h"

namespace recomp {

// The calling-convention facts of one guest callee that its machine code does not state:
// which registers it reads as arguments, which float arguments it consumes as scalar doubles,
// and whether it returns a float (and, as native indexes may say, a paired one). Immutable and
// shared between threads.
class GuestFunctionAbi {
public:
    // Names lose their SSA version suffix (f1_3 is f1); blank names are dropped; the sets
    // ignore case. A paired scalar return always counts as a float return.
    GuestFunctionAbi(const std::vector<std::string>& scalarFloatArgumentRegisters, bool returnsPairedScalarFloat,
                     bool returnsScalarFloat, const std::vector<std::string>& argumentRegisters);

    // The one "nothing known" instance.
    static const std::shared_ptr<const GuestFunctionAbi>& Empty();

    const IgnoreCaseSet& ScalarFloatArgumentRegisters() const noexcept { return scalarFloatArguments_; }
    // Empty means "nothing known" to callers.
    const IgnoreCaseSet& ArgumentRegisters() const noexcept { return arguments_; }
    bool ReturnsPairedScalarFloat() const noexcept { return returnsPairedScalarFloat_; }
    bool ReturnsFloat() const noexcept { return returnsFloat_; }

    // Membership after removing the name's SSA version suffix.
    bool TakesScalarFloat(std::string_view registerName) const;
    bool TakesArgument(std::string_view registerName) const;

    // Sets compare ignoring case, as they look names up.
    bool operator==(const GuestFunctionAbi& other) const;

private:
    IgnoreCaseSet scalarFloatArguments_;
    IgnoreCaseSet arguments_;
    bool returnsPairedScalarFloat_ = false;
    bool returnsFloat_ = false;
};

using SharedGuestFunctionAbi = std::shared_ptr<const GuestFunctionAbi>;

// The set's names in code-unit order ignoring case, for printing and for the index.
std::vector<std::string> SortedRegisterNames(const IgnoreCaseSet& names);

std::string ToString(const GuestFunctionAbi& abi);

}  // namespace recomp
