#include "lift/PpcLiftDispatch.h"

#include <array>
#include <string>
#include <unordered_map>

#include "core/TranslatorError.h"

namespace recomp {

namespace {

// Adding a family: define its PpcLiftFamily in its own source file, declare the accessor
// in PpcLiftFamily.h and list it here. Families with a TryLift hook are offered each
// instruction in this order before the table is consulted.
const std::array<const PpcLiftFamily*, 13>& FamilyList() {
    // Paired singles first, then floating point: the order their placeholder hooks
    // ("opc_4_", "fp_") are specified in.
    static const std::array<const PpcLiftFamily*, 13> families = {
        &PairedSingleFamily(),     &QuantizedFamily(),    &FloatingPointFamily(),   &FpscrFamily(),
        &IntegerArithmeticFamily(), &LogicalFamily(),      &CompareFamily(),         &IntegerMemoryFamily(),
        &ExtendedMemoryFamily(),    &FloatMemoryFamily(),  &BranchFamily(),          &ConditionRegisterFamily(),
        &SystemFamily(),
    };
    return families;
}

using Table = std::unordered_map<std::string_view, PpcLiftArm>;

const Table& BuildTable() {
    static const Table table = [] {
        Table built;
        for (const PpcLiftFamily* family : FamilyList()) {
            for (const PpcLiftRow& row : family->Rows) {
                if (!built.emplace(row.Spelling, row.Arm).second)
                    Fail(ErrorKind::BrokenInvariant,
                         "The lifter spelling '" + std::string(row.Spelling) + "' is claimed twice.");
            }
        }
        return built;
    }();
    return table;
}

}  // namespace

std::span<const PpcLiftFamily* const> PpcLiftDispatch::Families() { return FamilyList(); }

PpcLiftArm PpcLiftDispatch::Find(std::string_view spelling) {
    const Table& table = BuildTable();
    auto it = table.find(spelling);
    return it == table.end() ? nullptr : it->second;
}

size_t PpcLiftDispatch::SpellingCount() { return BuildTable().size(); }

}  // namespace recomp
