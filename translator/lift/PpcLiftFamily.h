#pragma once

#include <span>
#include <string_view>

#include "lift/PpcIrEmit.h"
#include "lift/PpcLiftContext.h"

namespace recomp {

// An arm lifts one instruction into `out`. It returns false, having emitted nothing,
// when its operand-count test fails: the instruction then takes the unimplemented path
// exactly like an unknown spelling. Operand errors are raised, never returned.
using PpcLiftArm = bool (*)(const PpcLiftContext& context, PpcIrList& out);

// One spelling of the dispatch (matched exactly against the lower-cased mnemonic).
struct PpcLiftRow {
    std::string_view Spelling;
    PpcLiftArm Arm;
};

// A family of instructions, declared in its own source file: its dispatch rows, and
// optionally a hook offered every instruction before the dispatch (for families that
// also take placeholder spellings by prefix). The hook returns true when it lifted the
// instruction into `out`.
struct PpcLiftFamily {
    std::string_view Name;
    std::span<const PpcLiftRow> Rows;
    PpcLiftArm TryLift = nullptr;
};

// The families, each defined in its PpcLift<Family>.cpp. PpcLiftDispatch.cpp lists them.
const PpcLiftFamily& IntegerArithmeticFamily();
const PpcLiftFamily& LogicalFamily();
const PpcLiftFamily& CompareFamily();
const PpcLiftFamily& IntegerMemoryFamily();
const PpcLiftFamily& ExtendedMemoryFamily();
const PpcLiftFamily& FloatMemoryFamily();
const PpcLiftFamily& PairedSingleFamily();
const PpcLiftFamily& QuantizedFamily();
const PpcLiftFamily& FloatingPointFamily();
const PpcLiftFamily& FpscrFamily();
const PpcLiftFamily& BranchFamily();
const PpcLiftFamily& ConditionRegisterFamily();
const PpcLiftFamily& SystemFamily();

}  // namespace recomp
