// Load/store multiple (one access per register), the string forms, the byte-reversed
// accesses, the lwarx/stwcx. reservation pair and the external-control accesses. All but
// the multiple forms are one runtime-helper call on an address temporary; the helpers own
// the registers they transfer and the reservation state.
#include <string>

#include <fmt/format.h>

#include "core/TranslatorError.h"
#include "lift/PpcLiftAddressing.h"
#include "lift/PpcLiftFamily.h"
#include "lift/PpcLiftOperands.h"

namespace recomp {

namespace {

using C = const PpcLiftContext&;
using O = PpcIrList&;

// Each register n..31 gets its own 4-byte access at consecutive word offsets, all on
// rA, so an lmw whose rA lies inside the run uses the loaded value afterwards.
bool Multiple(C c, O out, bool load) {
    if (c.OperandCount() != 2) return false;
    int32_t first = ParseRegisterNumber(c.Text(0));
    PpcDisplacement address = DisplacementOperand(c, 1);
    // Register texts come from the decoder as r0..r31; a negative number could only come
    // from a hand-made text and would otherwise name billions of registers.
    if (first < 0) Fail(ErrorKind::MalformedText, fmt::format("Invalid register: {}", c.Text(0)));
    for (int32_t r = first; r <= 31; ++r) {
        auto offset = static_cast<int32_t>(static_cast<uint32_t>(address.offset) + 4u * static_cast<uint32_t>(r - first));
        std::string name = GprName(static_cast<uint32_t>(r));
        if (load)
            DFormLoad(out, name, address.base, offset, 4);
        else
            DFormStore(out, address.base, offset, RegisterValue(name), 4);
    }
    return true;
}

// lswi, stswi: the address is rA itself, or 0 for r0; NB passes through unchanged.
bool StringImmediate(C c, O out, std::string_view name, std::string_view helper) {
    if (c.OperandCount() != 3) return false;
    int32_t first = ParseRegisterNumber(c.Reg(0));
    std::string a = c.Reg(1);
    int32_t count = ParseImmediate(c.Text(2));
    std::string temporary = AddressTemporary(c, name);
    EmitAssign(out, temporary, a == "r0" ? ConstValue(0) : RegisterValue(a));
    EmitCall(out, "", helper, {ConstValue(first), RegisterValue(temporary), ConstValue(count)});
    return true;
}

bool StringIndexed(C c, O out, std::string_view name, std::string_view helper) {
    if (c.OperandCount() != 3) return false;
    int32_t first = ParseRegisterNumber(c.Reg(0));
    std::string temporary = AddressTemporary(c, name);
    BuildIndexedAddress(out, c.Reg(1), c.Reg(2), temporary);
    EmitCall(out, "", helper, {ConstValue(first), RegisterValue(temporary)});
    return true;
}

// Byte-reversed forms, decoded from the word: a load returns into rD, a store passes rS.
bool ByteReversed(C c, O out, std::string_view helper, bool load) {
    std::string temporary = AddressTemporary(c, "");
    BuildIndexedAddress(out, GprName(c.FieldA()), GprName(c.FieldB()), temporary);
    std::string d = GprName(c.FieldD());
    if (load)
        EmitCall(out, d, helper, {RegisterValue(temporary)});
    else
        EmitCall(out, "", helper, {RegisterValue(temporary), RegisterValue(d)});
    return true;
}

// lwarx, stwcx., eciwx, ecowx: typed register operands. The record bit of stwcx. sets
// cr0 inside the helper, so no set_cr_field follows.
bool HelperIndexed(C c, O out, std::string_view name, std::string_view helper, bool load) {
    if (c.OperandCount() != 3) return false;
    std::string temporary = AddressTemporary(c, name);
    BuildIndexedAddress(out, c.Reg(1), c.Reg(2), temporary);
    if (load)
        EmitCall(out, c.Reg(0), helper, {RegisterValue(temporary)});
    else
        EmitCall(out, "", helper, {RegisterValue(temporary), RegisterValue(c.Reg(0))});
    return true;
}

constexpr PpcLiftRow kRows[] = {
    {"lmw", [](C c, O out) { return Multiple(c, out, true); }},
    {"stmw", [](C c, O out) { return Multiple(c, out, false); }},
    {"lswi", [](C c, O out) { return StringImmediate(c, out, "lswi", "PPC_Lswi"); }},
    {"stswi", [](C c, O out) { return StringImmediate(c, out, "stswi", "PPC_Stswi"); }},
    {"lswx", [](C c, O out) { return StringIndexed(c, out, "lswx", "PPC_Lswx"); }},
    {"stswx", [](C c, O out) { return StringIndexed(c, out, "stswx", "PPC_Stswx"); }},
    {"lhbrx", [](C c, O out) { return ByteReversed(c, out, "PPC_LoadHalfwordByteReverse", true); }},
    {"lwbrx", [](C c, O out) { return ByteReversed(c, out, "PPC_LoadWordByteReverse", true); }},
    {"sthbrx", [](C c, O out) { return ByteReversed(c, out, "PPC_StoreHalfwordByteReverse", false); }},
    {"stwbrx", [](C c, O out) { return ByteReversed(c, out, "PPC_StoreWordByteReverse", false); }},
    {"lwarx", [](C c, O out) { return HelperIndexed(c, out, "lwarx", "PPC_Lwarx", true); }},
    {"stwcx.", [](C c, O out) { return HelperIndexed(c, out, "stwcx", "PPC_Stwcx", false); }},
    {"eciwx", [](C c, O out) { return HelperIndexed(c, out, "eciwx", "PPC_Eciwx", true); }},
    {"ecowx", [](C c, O out) { return HelperIndexed(c, out, "ecowx", "PPC_Ecowx", false); }},
};

}  // namespace

const PpcLiftFamily& ExtendedMemoryFamily() {
    static const PpcLiftFamily family{"multiple, string, byte-reversed and reservation accesses", kRows};
    return family;
}

}  // namespace recomp
