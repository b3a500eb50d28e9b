#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/IgnoreCase.h"

namespace recomp {

// The calling-convention facts of one guest callee that its machine code does not state:
// which registers it reads as arguments, which float arguments it consumes as scalar doubles
// (a paired value must be converted before the call), whether its f1 result may still
// be paired, which other FPRs it leaves in paired form at every return (the caller reads
// them as pairs after the call), and which FPRs it reads as pairs on entry in whatever form
// they came (a caller holding one as a pair says so). Immutable and shared between threads.
class GuestFunctionAbi {
public:
    // Names lose their SSA version suffix (f1_3 is f1); blank names are dropped; the sets
    // ignore case. A paired scalar return always counts as a float return.
    // `pairedFprReturns`: bit n = fn; f1 is never in it (ReturnsPairedScalarFloat says it).
    GuestFunctionAbi(const std::vector<std::string>& scalarFloatArgumentRegisters, bool returnsPairedScalarFloat,
                     bool returnsScalarFloat, const std::vector<std::string>& argumentRegisters,
                     uint32_t pairedFprReturns = 0, uint32_t pairedFprArguments = 0);

    // The one "nothing known" instance.
    static const std::shared_ptr<const GuestFunctionAbi>& Empty();

    const IgnoreCaseSet& ScalarFloatArgumentRegisters() const noexcept { return scalarFloatArguments_; }
    // Empty means "nothing known" to callers.
    const IgnoreCaseSet& ArgumentRegisters() const noexcept { return arguments_; }
    bool ReturnsPairedScalarFloat() const noexcept { return returnsPairedScalarFloat_; }
    bool ReturnsFloat() const noexcept { return returnsFloat_; }
    // The FPRs other than f1 in paired form at every return: bit n = fn.
    uint32_t PairedFprReturns() const noexcept { return pairedFprReturns_; }
    // The FPRs whose entry values it reads as pairs in the form they arrive in
    // (PairedEntryArguments): bit n = fn.
    uint32_t PairedFprArguments() const noexcept { return pairedFprArguments_; }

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
    uint32_t pairedFprReturns_ = 0;
    uint32_t pairedFprArguments_ = 0;
};

using SharedGuestFunctionAbi = std::shared_ptr<const GuestFunctionAbi>;

// The set's names in code-unit order ignoring case, for printing and for the index.
std::vector<std::string> SortedRegisterNames(const IgnoreCaseSet& names);

std::string ToString(const GuestFunctionAbi& abi);

}  // namespace recomp
