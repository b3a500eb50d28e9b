/*
 * Lifts the quantized loads and stores into an address computation followed by one helper call.
 * The displacement arms read the decoder's operands and the indexed arms read the instruction
 * word; each group meets in one emitter that takes an Access record for its direction. Both
 * emitters end in EmitAccess, which fixes the argument order of the helper call. Update forms
 * write the base register last, from the temporary that holds the address.
 */
#include "lift/PpcLiftQuantized.h"

#include <string>

#include <fmt/format.h>

#include "core/TranslatorError.h"
#include "lift/PpcLiftAddressing.h"
#include "lift/PpcLiftFamily.h"

namespace recomp {

namespace {

using C = const PpcLiftContext&;
using O = PpcIrList&;

bool IsRegisterZero(std::string_view base) noexcept { return base == "r0" || base == "0"; }

// Holds what differs between the two directions, so that the same emitters serve loads and stores.
struct Access {
    bool load;
    std::string_view helper;
    std::string_view commentWord;    // "psq_load" / "psq_store"
    std::string_view updateSuffix;   // the update form's temporary
    std::string_view updateSpelling; // named by the rA = 0 error
};

constexpr Access kLoad{true, "PPC_PsqL", "psq_load", "_psq_addr", "psq_lu"};
constexpr Access kStore{false, "PPC_PsqSt", "psq_store", "_psq_ea", "psq_stu"};

// A load assigns the call's result to fr, so w and i are arguments 1 and 2. A store has no result
// and passes fr as argument 1, which moves w and i to 2 and 3; kPsqLoadGqrArgument and
// kPsqStoreGqrArgument must match this order.
void EmitAccess(O out, const Access& access, std::string_view fr, const std::string& address, int32_t w, int32_t i) {
    if (access.load)
        EmitCall(out, std::string(fr), access.helper, {RegisterValue(address), ConstValue(w), ConstValue(i)});
    else
        EmitCall(out, "", access.helper, {RegisterValue(address), RegisterValue(fr), ConstValue(w), ConstValue(i)});
}

void EmitDisplacementForm(O out, const Access& access, std::string_view fr, std::string_view base, int32_t offset,
                          int32_t w, int32_t i, bool update, uint32_t address) {
    bool zero = IsRegisterZero(base);
    // Tested before anything is emitted, so a rejected update form adds nothing to out.
    if (update && zero)
        Fail(ErrorKind::BrokenInvariant,
             fmt::format("{} with rA=0 is invalid (cannot update r0) @ 0x{:08X}", access.updateSpelling, address));
    EmitComment(out, fmt::format("{} w={} quant={} (using {})", access.commentWord, w, i, access.helper));
    // With rA = 0 the address is the offset alone. The temporary is named after fr, as there is no
    // base register to name it by.
    if (zero) {
        std::string ea = fmt::format("{}_psq_ea", fr);
        EmitAssign(out, ea, ConstValue(offset));
        EmitAccess(out, access, fr, ea, w, i);
    } else if (update) {
        // The base changes only after the access. For psq_lu with base r3 and offset 8:
        // r3_psq_addr = r3 + 8, then the call on r3_psq_addr, then r3 = r3_psq_addr. An offset of
        // 0 takes this path too.
        std::string ea = fmt::format("{}{}", base, access.updateSuffix);
        EmitBinary(out, ea, RegisterValue(base), ConstValue(offset), "add");
        EmitAccess(out, access, fr, ea, w, i);
        EmitAssign(out, std::string(base), RegisterValue(ea));
    } else if (offset != 0) {
        // The sum goes to a temporary because a form without update must leave the base register
        // as it was.
        std::string ea = fmt::format("{}_psq_tmp", base);
        EmitBinary(out, ea, RegisterValue(base), ConstValue(offset), "add");
        EmitAccess(out, access, fr, ea, w, i);
    } else {
        EmitAccess(out, access, fr, std::string(base), w, i);
    }
}

void EmitIndexedForm(O out, const Access& access, const PpcInstruction& instruction, bool update) {
    uint32_t word = instruction.Word();
    uint32_t a = (word >> 16) & 31;
    // The instruction's address is part of the name, which keeps the temporaries of different
    // instructions apart.
    std::string temporary = fmt::format("addr_psqx_{:08X}_loc", instruction.Address());
    std::string rA = GprName(a);
    BuildIndexedAddress(out, rA, GprName((word >> 11) & 31), temporary);
    EmitAccess(out, access, FprName((word >> 21) & 31), temporary, static_cast<int32_t>((word >> 10) & 1),
               static_cast<int32_t>((word >> 7) & 7));
    if (!update) return;
    if (a == 0)
        Fail(ErrorKind::BrokenInvariant,
             fmt::format("psq_lux/stux with rA=0 is invalid @ 0x{:08X}", instruction.Address()));
    EmitAssign(out, rA, RegisterValue(temporary));
}

// Expects fr, displacement, W and I; with another operand count it returns false before emitting
// anything.
template <bool Load, bool Update>
bool DisplacementArm(C c, O out) {
    if (c.OperandCount() != 4) return false;
    std::string fr = c.Reg(0);
    PpcDisplacement displacement = DisplacementOperand(c, 1);
    int32_t w = c.Imm(2);
    int32_t i = c.Imm(3);
    EmitDisplacementForm(out, Load ? kLoad : kStore, fr, displacement.base, displacement.offset, w, i, Update,
                         c.Address());
    return true;
}

// Needs no operand count test, since the emitter reads only the instruction word and its address.
template <bool Load, bool Update>
bool IndexedArm(C c, O out) {
    EmitIndexedForm(out, Load ? kLoad : kStore, c.Instruction(), Update);
    return true;
}

constexpr PpcLiftRow kRows[] = {
    {"psq_l", DisplacementArm<true, false>},  {"psq_lu", DisplacementArm<true, true>},
    {"psq_st", DisplacementArm<false, false>}, {"psq_stu", DisplacementArm<false, true>},
    {"psq_lx", IndexedArm<true, false>},      {"psq_lux", IndexedArm<true, true>},
    {"psq_stx", IndexedArm<false, false>},    {"psq_stux", IndexedArm<false, true>},
};

}  // namespace

// The address argument serves only the text of the rA = 0 error; it plays no part in the emitted
// IR.
void EmitPairedSingleLoad(PpcIrList& out, std::string_view frD, std::string_view base, int32_t offset, int32_t w,
                          int32_t i, bool update, uint32_t address) {
    EmitDisplacementForm(out, kLoad, frD, base, offset, w, i, update, address);
}

void EmitPairedSingleStore(PpcIrList& out, std::string_view frS, std::string_view base, int32_t offset, int32_t w,
                           int32_t i, bool update, uint32_t address) {
    EmitDisplacementForm(out, kStore, frS, base, offset, w, i, update, address);
}

void LiftPairedSingleIndexedLoad(PpcIrList& out, const PpcInstruction& instruction, bool update) {
    EmitIndexedForm(out, kLoad, instruction, update);
}

void LiftPairedSingleIndexedStore(PpcIrList& out, const PpcInstruction& instruction, bool update) {
    EmitIndexedForm(out, kStore, instruction, update);
}

const PpcLiftFamily& QuantizedFamily() {
    static const PpcLiftFamily family{"quantized loads and stores", kRows};
    return family;
}

}  // namespace recomp
