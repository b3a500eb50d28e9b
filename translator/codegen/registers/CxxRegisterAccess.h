#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace recomp {

struct CrFieldCondition {
    uint32_t Mask = 0;  // within one field: 8 LT, 4 GT, 2 EQ, 1 SO; 0 for no field test
    bool BitMustBeSet = false;
    bool operator==(const CrFieldCondition&) const = default;
};

// The one place that turns a register name of the SSA IR into C++ text: a member of the
// guest state behind `ctx`, or the local that holds it while the thread's current register
// residency keeps it (each resident access is reported to the residency as a read or a
// write). Also the C++ condition of a conditional branch.
class CxxRegisterAccess {
public:
    // The name before its first "_" (the whole name without one).
    static std::string_view BaseRegisterSpan(std::string_view name) noexcept;
    static std::string BaseRegister(std::string_view name) { return std::string(BaseRegisterSpan(name)); }

    // rN, fN (double view), crN (the field's four bits), lr, ctr, cr, xer, srr0/1, msr,
    // hid0..2, gqrN; anything else reads as "0".
    static std::string RegisterToCtxRead(std::string_view name);
    // As the read, except that a CR field and an unmatched name are written as the name.
    static std::string RegisterToCtxWrite(std::string_view name);

    // blt/bge/bgt/ble/beq/bne/bso/bns, in any case; anything else has mask 0.
    static CrFieldCondition CrFieldConditionTest(std::string_view kind) noexcept;
    // The boolean expression of a branch of `kind` on `conditionRegister` (a CR field, the
    // count register, or the C++ text of a raw condition).
    static std::string ToCondition(std::string_view kind, std::string_view conditionRegister);
    // A raw condition with its context reads of CTR and of CR bits turned to the resident
    // locals; unchanged without a residency.
    static std::string ResidentRawCondition(std::string_view condition);
};

}  // namespace recomp
