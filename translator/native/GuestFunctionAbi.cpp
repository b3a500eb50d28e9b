/*
 * Keeps what is known of a callee's registers as two case-blind sets and two flags, fixed at
 * construction. Names are cut to their base when the sets are built and again when the membership
 * methods are asked, so f1_3 and f1 meet on one entry. Equality and printing work on the reduced
 * sets, so version suffixes and input order do not affect them.
 */
#include "native/GuestFunctionAbi.h"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/RecordText.h"
#include "core/Text.h"
#include "ir/RegisterNameUtils.h"
#include "native/OrdinalIgnoreCase.h"

namespace recomp {
namespace {

IgnoreCaseSet RegisterSet(const std::vector<std::string>& names) {
    IgnoreCaseSet set;
    for (const std::string& name : names) {
        std::string_view base = RegisterNameUtils::StripNumericSuffix(std::string_view(name));
        // The blank test follows the stripping, so a name with nothing left is dropped too.
        // Duplicates collapse: f1_2 and F1 make one entry.
        if (!IsBlank(base)) set.emplace(base);
    }
    return set;
}

// Only this path strips the queried name; code that searches the exposed sets directly has to
// strip it first.
bool ContainsBase(const IgnoreCaseSet& set, std::string_view name) {
    return set.find(RegisterNameUtils::StripNumericSuffix(name)) != set.end();
}

std::string JoinNames(const IgnoreCaseSet& names) {
    return fmt::format("[{}]", fmt::join(SortedRegisterNames(names), ", "));
}

}  // namespace

GuestFunctionAbi::GuestFunctionAbi(const std::vector<std::string>& scalarFloatArgumentRegisters,
                                   bool returnsPairedScalarFloat, bool returnsScalarFloat,
                                   const std::vector<std::string>& argumentRegisters)
    : scalarFloatArguments_(RegisterSet(scalarFloatArgumentRegisters)),
      arguments_(RegisterSet(argumentRegisters)),
      returnsPairedScalarFloat_(returnsPairedScalarFloat),
      returnsFloat_(returnsScalarFloat || returnsPairedScalarFloat) {}

const SharedGuestFunctionAbi& GuestFunctionAbi::Empty() {
    // Callers share this one object, so a failed lookup can hand out a non-null ABI without an
    // allocation.
    static const SharedGuestFunctionAbi empty = std::make_shared<const GuestFunctionAbi>(
        std::vector<std::string>{}, false, false, std::vector<std::string>{});
    return empty;
}

bool GuestFunctionAbi::TakesScalarFloat(std::string_view registerName) const {
    return ContainsBase(scalarFloatArguments_, registerName);
}

bool GuestFunctionAbi::TakesArgument(std::string_view registerName) const {
    return ContainsBase(arguments_, registerName);
}

bool GuestFunctionAbi::operator==(const GuestFunctionAbi& other) const {
    auto same = [](const IgnoreCaseSet& a, const IgnoreCaseSet& b) {
        // Sets hold no duplicates, so equal sizes and inclusion one way prove equality.
        return a.size() == b.size() && std::all_of(a.begin(), a.end(), [&](const std::string& name) { return b.contains(name); });
    };
    return same(scalarFloatArguments_, other.scalarFloatArguments_) && same(arguments_, other.arguments_) &&
           returnsPairedScalarFloat_ == other.returnsPairedScalarFloat_ && returnsFloat_ == other.returnsFloat_;
}

// Copies and sorts, so the printed text does not depend on the set's iteration order.
std::vector<std::string> SortedRegisterNames(const IgnoreCaseSet& names) {
    std::vector<std::string> sorted(names.begin(), names.end());
    std::sort(sorted.begin(), sorted.end(),
              [](const std::string& a, const std::string& b) { return LessOrdinalIgnoreCase(a, b); });
    return sorted;
}

std::string ToString(const GuestFunctionAbi& abi) {
    RecordText text("GuestFunctionAbi");
    text.Field("ScalarFloatArgumentRegisters", JoinNames(abi.ScalarFloatArgumentRegisters()))
        .Field("ArgumentRegisters", JoinNames(abi.ArgumentRegisters()))
        .Field("ReturnsPairedScalarFloat", abi.ReturnsPairedScalarFloat())
        .Field("ReturnsFloat", abi.ReturnsFloat());
    return text.Done();
}

}  // namespace recomp
