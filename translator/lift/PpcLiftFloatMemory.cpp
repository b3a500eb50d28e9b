// Floating-point loads and stores (4 bytes: single in memory, 8: double; the lifter adds
// no conversion of its own), stfiwx, and dcbz/dcbz_l, which zero a 32-byte block.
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

// Covers lfs and lfd, which differ only in size. An unexpected operand count returns false before
// anything is emitted. An rA of 0 is not refused here, since a load without update may have it.
bool Load(C c, O out, int32_t size) {
    if (c.OperandCount() != 2) return false;
    PpcDisplacement address = DisplacementOperand(c, 1);
    DFormLoad(out, c.Text(0), address.base, address.offset, size);
    return true;
}

bool Store(C c, O out, int32_t size) {
    if (c.OperandCount() != 2) return false;
    PpcDisplacement address = DisplacementOperand(c, 1);
    DFormStore(out, address.base, address.offset, RegisterValue(c.Text(0)), size);
    return true;
}

// Advances rA first and loads at its new value, with no temporary. The destination is a
// floating-point register, so it cannot overwrite rA: lfsu f1, 8(r4) with r4 = 0x1000 sets r4 to
// 0x1008 and loads from 0x1008 + 0.
bool Lfsu(C c, O out) {
    if (c.OperandCount() != 2) return false;
    PpcDisplacement address = DisplacementOperand(c, 1);
    // An update form with rA = 0 is invalid in PowerPC, so it is refused before any IR is emitted.
    if (address.base == "r0") FailUpdateWithR0(c, "lfsu");
    EmitBinary(out, address.base, RegisterValue(address.base), ConstValue(address.offset), "add");
    EmitLoad(out, c.Text(0), address.base, 0, 4);
    return true;
}

bool Lfdu(C c, O out) {
    if (c.OperandCount() != 2) return false;
    PpcDisplacement address = DisplacementOperand(c, 1);
    std::string temporary = address.base + "_addr";
    if (address.base == "r0") FailUpdateWithR0(c, "lfdu");
    // The new address goes to a temporary such as r4_addr, the load uses it, and rA takes it last.
    // rA ends as it would under the scheme of Lfsu, but through a different IR sequence.
    EmitBinary(out, temporary, RegisterValue(address.base), ConstValue(address.offset), "add");
    EmitLoad(out, c.Text(0), temporary, 0, 8);
    EmitAssign(out, address.base, RegisterValue(temporary));
    return true;
}

// stfsu, stfdu: their rA = 0 message carries no address.
bool StoreUpdate(C c, O out, std::string_view name, int32_t size) {
    if (c.OperandCount() != 2) return false;
    PpcDisplacement address = DisplacementOperand(c, 1);
    if (address.base == "r0") Fail(ErrorKind::BrokenInvariant, fmt::format("{} with rA=0 is invalid", name));
    // rA may change before the store because the stored value comes from a floating-point
    // register, which this add cannot touch. An integer store could name rA as its source and
    // would not allow this order.
    EmitBinary(out, address.base, RegisterValue(address.base), ConstValue(address.offset), "add");
    EmitStore(out, address.base, 0, RegisterValue(c.Text(0)), size);
    return true;
}

// The indexed forms, decoded from the word: frD/frS from D, rA and rB from A and B.
struct IndexedForm {
    std::string_view name;
    int32_t size;
    bool load;
    bool update;
};

bool Indexed(C c, O out, const IndexedForm& form) {
    // Only the update forms reject an A field of 0; the others leave that case to
    // BuildIndexedAddress.
    if (form.update && c.FieldA() == 0) FailUpdateWithR0(c, form.name);
    std::string f = FprName(c.FieldD());
    std::string a = GprName(c.FieldA());
    std::string temporary = AddressTemporary(c, form.name);
    BuildIndexedAddress(out, a, GprName(c.FieldB()), temporary);
    if (form.load)
        EmitLoad(out, f, temporary, 0, form.size);
    else
        EmitStore(out, temporary, 0, RegisterValue(f), form.size);
    if (form.update) EmitAssign(out, a, RegisterValue(temporary));
    return true;
}

// stfsux advances rA first and stores at rA + 0, without a temporary.
bool Stfsux(C c, O out) {
    if (c.FieldA() == 0) FailUpdateWithR0(c, "stfsux");
    std::string a = GprName(c.FieldA());
    EmitBinary(out, a, RegisterValue(a), RegisterValue(GprName(c.FieldB())), "add");
    EmitStore(out, a, 0, RegisterValue(FprName(c.FieldD())), 4);
    return true;
}

// The low word of frS's bit pattern, stored as an integer without conversion.
bool Stfiwx(C c, O out) {
    std::string temporary = AddressTemporary(c, "stfiwx");
    BuildIndexedAddress(out, GprName(c.FieldA()), GprName(c.FieldB()), temporary);
    // A helper does this store because EmitStore with a floating-point register and size 4 already
    // stands for a single, as in stfs.
    EmitCall(out, "", "PPC_Stfiwx", {RegisterValue(temporary), RegisterValue(FprName(c.FieldD()))});
    return true;
}

// Zeroes the 32-byte block holding rA + rB: the address rounded down to a multiple of 32.
bool Dcbz(C c, O out) {
    if (c.OperandCount() != 2) return false;
    const std::string& a = c.Text(0);
    const std::string& b = c.Text(1);
    std::string temporary = b + "_addr_dcbz";
    std::string aligned = temporary + "_al";
    // An rA of 0 stands for the value zero, not for the content of r0, so the address is rB alone.
    if (a == "r0")
        EmitAssign(out, temporary, RegisterValue(b));
    else
        EmitBinary(out, temporary, RegisterValue(a), RegisterValue(b), "add");
    // -32 is 0xFFFFFFE0, which clears the low five bits: 0x1234 becomes 0x1220.
    EmitBinary(out, aligned, RegisterValue(temporary), ConstValue(-32), "and");
    EmitCall(out, "", "memset_zero_32", {RegisterValue(aligned)});
    return true;
}

// The spelling serves both as the table key and as the form's name; the other arguments fill size,
// load and update in that order.
#define INDEXED(spelling, ...)                                         \
    {spelling, [](C c, O out) {                                         \
         static constexpr IndexedForm kForm{spelling, __VA_ARGS__};    \
         return Indexed(c, out, kForm);                                \
     }}

// stfsux has its own handler while stfdux goes through Indexed, so a change to Indexed does not
// reach stfsux.
constexpr PpcLiftRow kRows[] = {
    {"lfs", [](C c, O out) { return Load(c, out, 4); }},
    {"lfd", [](C c, O out) { return Load(c, out, 8); }},
    {"stfs", [](C c, O out) { return Store(c, out, 4); }},
    {"stfd", [](C c, O out) { return Store(c, out, 8); }},
    {"lfsu", Lfsu},
    {"lfdu", Lfdu},
    {"stfsu", [](C c, O out) { return StoreUpdate(c, out, "stfsu", 4); }},
    {"stfdu", [](C c, O out) { return StoreUpdate(c, out, "stfdu", 8); }},
    INDEXED("lfsx", 4, true, false),
    INDEXED("lfdx", 8, true, false),
    INDEXED("lfsux", 4, true, true),
    INDEXED("lfdux", 8, true, true),
    INDEXED("stfsx", 4, false, false),
    INDEXED("stfdx", 8, false, false),
    {"stfsux", Stfsux},
    INDEXED("stfdux", 8, false, true),
    {"stfiwx", Stfiwx},
    {"dcbz", Dcbz},
    {"dcbz_l", Dcbz},
};

}  // namespace

// Built on the first call; later calls return the same object.
const PpcLiftFamily& FloatMemoryFamily() {
    static const PpcLiftFamily family{"floating-point loads and stores", kRows};
    return family;
}

}  // namespace recomp
