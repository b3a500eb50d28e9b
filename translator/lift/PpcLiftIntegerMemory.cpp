// Integer loads and stores: byte, halfword and word; zero- and sign-extending; plain,
// update, indexed and update-indexed. A load narrower than a word stands for the
// zero-extended value; the algebraic halfword loads add the extension as two shifts.
#include <string>

#include "lift/PpcLiftAddressing.h"
#include "lift/PpcLiftFamily.h"
#include "lift/PpcLiftOperands.h"

namespace recomp {

namespace {

using C = const PpcLiftContext&;
using O = PpcIrList&;

// Works in place on the zero-extended halfword, so it must follow the load into d: 0x8001 shifts
// left to 0x80010000, and the arithmetic shift right copies the top bit down to give 0xFFFF8001.
void SignExtendHalfword(O out, const std::string& d) {
    EmitBinary(out, d, RegisterValue(d), ConstValue(16), "shl");
    EmitBinary(out, d, RegisterValue(d), ConstValue(16), "sar");
}

// algebraic belongs with size 2 only, as in the lha row, because the shifts in SignExtendHalfword
// are fixed at 16 bits.
bool Load(C c, O out, int32_t size, bool algebraic) {
    if (c.OperandCount() != 2) return false;
    const std::string& d = c.Text(0);
    PpcDisplacement address = DisplacementOperand(c, 1);
    DFormLoad(out, d, address.base, address.offset, size);
    if (algebraic) SignExtendHalfword(out, d);
    return true;
}

// lbzu, lhzu, lwzu: rA advances first, then the access is at rA + 0.
bool LoadUpdate(C c, O out, int32_t size) {
    if (c.OperandCount() != 2) return false;
    const std::string& d = c.Text(0);
    PpcDisplacement address = DisplacementOperand(c, 1);
    // In PowerPC an update form needs a real base register, so r0 is refused before the add is
    // emitted.
    if (address.base == "r0") FailUpdateWithR0(c, c.Mnemonic());
    // Advancing rA first needs no temporary as long as rD differs from rA, which PowerPC requires
    // of a load with update.
    EmitBinary(out, address.base, RegisterValue(address.base), ConstValue(address.offset), "add");
    EmitLoad(out, d, address.base, 0, size);
    return true;
}

bool Lhau(C c, O out) {
    // The registers and the displacement come from the word, so there is no operand count to check
    // and no path that returns false.
    if (c.FieldA() == 0) FailUpdateWithR0(c, "lhau");
    std::string d = GprName(c.FieldD());
    std::string a = GprName(c.FieldA());
    // The cast makes the low 16 bits signed: 0xFFFE is -2, not 65534.
    EmitBinary(out, a, RegisterValue(a), ConstValue(static_cast<int16_t>(c.Word() & 0xFFFF)), "add");
    EmitLoad(out, d, a, 0, 2);
    SignExtendHalfword(out, d);
    return true;
}

bool Store(C c, O out, int32_t size) {
    if (c.OperandCount() != 2) return false;
    PpcDisplacement address = DisplacementOperand(c, 1);
    DFormStore(out, address.base, address.offset, RegisterValue(c.Text(0)), size);
    return true;
}

// stbu, sthu: the new address goes to a temporary, the store uses it, rA takes it last.
bool StoreUpdateViaTemporary(C c, O out, int32_t size, std::string_view suffix) {
    if (c.OperandCount() != 2) return false;
    PpcDisplacement address = DisplacementOperand(c, 1);
    if (address.base == "r0") FailUpdateWithR0(c, c.Mnemonic());
    // The source may be rA itself, so rA must keep its old value until the store is emitted. stbu
    // r4, 1(r4) with r4 = 0x1007 stores the byte 0x07 at 0x1008 and then sets r4 to 0x1008. The
    // temporary is named r4_stbu_ea here.
    std::string temporary = address.base + std::string(suffix);
    EmitBinary(out, temporary, RegisterValue(address.base), ConstValue(address.offset), "add");
    EmitStore(out, temporary, 0, RegisterValue(c.Text(0)), size);
    EmitAssign(out, address.base, RegisterValue(temporary));
    return true;
}

// stwu stores at the old rA + d and advances rA afterwards (stwu r1, -x(r1) stores the old r1).
bool Stwu(C c, O out) {
    if (c.OperandCount() != 2) return false;
    PpcDisplacement address = DisplacementOperand(c, 1);
    if (address.base == "r0") FailUpdateWithR0(c, "stwu");
    // With r1 = 0x1000 and a displacement of -32, this writes 0x1000 to 0x0FE0, and the add then
    // sets r1 to 0x0FE0. In the reverse order the store would write 0x0FE0 to 0x0FC0.
    DFormStore(out, address.base, address.offset, RegisterValue(c.Text(0)), 4);
    EmitBinary(out, address.base, RegisterValue(address.base), ConstValue(address.offset), "add");
    return true;
}

bool LoadIndexed(C c, O out, int32_t size) {
    if (c.OperandCount() != 3) return false;
    // The temporary takes its name from the text of rA, r4_addr for r4, and keeps the address
    // apart from the registers themselves.
    std::string temporary = c.Text(1) + "_addr";
    BuildIndexedAddress(out, c.Text(1), c.Text(2), temporary);
    EmitLoad(out, c.Text(0), std::move(temporary), 0, size);
    return true;
}

// Follows the address steps of LoadIndexed. The source register is read only at the store, and rA
// and rB are left unchanged.
bool StoreIndexed(C c, O out, int32_t size) {
    if (c.OperandCount() != 3) return false;
    std::string temporary = c.Text(1) + "_addr";
    BuildIndexedAddress(out, c.Text(1), c.Text(2), temporary);
    EmitStore(out, std::move(temporary), 0, RegisterValue(c.Text(0)), size);
    return true;
}

// lwzux, stwux on operand texts.
bool WordUpdateIndexed(C c, O out, bool load) {
    if (c.OperandCount() != 3) return false;
    const std::string& a = c.Text(1);
    std::string temporary = a + "_addr";
    if (a == "r0") FailUpdateWithR0(c, c.Mnemonic());
    // A plain add is enough because r0 as rA was refused just above; LoadIndexed needs
    // BuildIndexedAddress for that case.
    EmitBinary(out, temporary, RegisterValue(a), RegisterValue(c.Text(2)), "add");
    if (load)
        EmitLoad(out, c.Text(0), temporary, 0, 4);
    else
        EmitStore(out, temporary, 0, RegisterValue(c.Text(0)), 4);
    // Kept last so that stwux with rS equal to rA stores the old value.
    EmitAssign(out, a, RegisterValue(temporary));
    return true;
}

// The indexed forms decoded from the raw word (D, A, B fields); `name` is the
// instruction's own mnemonic, also for the placeholder spelling of lbzux.
struct WordIndexedForm {
    std::string_view name;
    int32_t size;
    bool load;
    // Consulted for loads only; a store ignores it.
    bool algebraic;
    bool update;
};

bool WordIndexed(C c, O out, const WordIndexedForm& form) {
    // Tests the field number rather than an operand text. The forms without update leave an A
    // field of 0 to BuildIndexedAddress.
    if (form.update && c.FieldA() == 0) FailUpdateWithR0(c, form.name);
    std::string d = GprName(c.FieldD());
    std::string a = GprName(c.FieldA());
    std::string temporary = AddressTemporary(c, form.name);
    BuildIndexedAddress(out, a, GprName(c.FieldB()), temporary);
    if (form.load) {
        EmitLoad(out, d, temporary, 0, form.size);
        if (form.algebraic) SignExtendHalfword(out, d);
    } else {
        EmitStore(out, temporary, 0, RegisterValue(d), form.size);
    }
    if (form.update) EmitAssign(out, a, RegisterValue(temporary));
    return true;
}

// The spelling is only the table key and the form carries its own name, so the xo_119 row can
// still report itself as lbzux.
#define WORD_INDEXED(spelling, ...)                                                   \
    {spelling, [](C c, O out) {                                                        \
         static constexpr WordIndexedForm kForm{__VA_ARGS__};                         \
         return WordIndexed(c, out, kForm);                                           \
     }}

// The form arguments are name, size, load, algebraic and update: lhaux with 2, true, true, true
// loads two bytes, extends the sign and writes the address back to rA.
constexpr PpcLiftRow kRows[] = {
    {"lbz", [](C c, O out) { return Load(c, out, 1, false); }},
    {"lhz", [](C c, O out) { return Load(c, out, 2, false); }},
    {"lwz", [](C c, O out) { return Load(c, out, 4, false); }},
    {"lha", [](C c, O out) { return Load(c, out, 2, true); }},
    {"lbzu", [](C c, O out) { return LoadUpdate(c, out, 1); }},
    {"lhzu", [](C c, O out) { return LoadUpdate(c, out, 2); }},
    {"lwzu", [](C c, O out) { return LoadUpdate(c, out, 4); }},
    {"lhau", Lhau},
    {"stb", [](C c, O out) { return Store(c, out, 1); }},
    {"sth", [](C c, O out) { return Store(c, out, 2); }},
    {"stw", [](C c, O out) { return Store(c, out, 4); }},
    {"stbu", [](C c, O out) { return StoreUpdateViaTemporary(c, out, 1, "_stbu_ea"); }},
    {"sthu", [](C c, O out) { return StoreUpdateViaTemporary(c, out, 2, "_sthu_ea"); }},
    {"stwu", Stwu},
    {"lbzx", [](C c, O out) { return LoadIndexed(c, out, 1); }},
    {"lhzx", [](C c, O out) { return LoadIndexed(c, out, 2); }},
    {"lwzx", [](C c, O out) { return LoadIndexed(c, out, 4); }},
    {"stbx", [](C c, O out) { return StoreIndexed(c, out, 1); }},
    {"sthx", [](C c, O out) { return StoreIndexed(c, out, 2); }},
    {"stwx", [](C c, O out) { return StoreIndexed(c, out, 4); }},
    {"lwzux", [](C c, O out) { return WordUpdateIndexed(c, out, true); }},
    {"stwux", [](C c, O out) { return WordUpdateIndexed(c, out, false); }},
    // lbzux has no decoder rule: its words arrive as the placeholder "xo_119".
    WORD_INDEXED("xo_119", "lbzux", 1, true, false, true),
    WORD_INDEXED("lhzux", "lhzux", 2, true, false, true),
    WORD_INDEXED("lhax", "lhax", 2, true, true, false),
    WORD_INDEXED("lhaux", "lhaux", 2, true, true, true),
    WORD_INDEXED("stbux", "stbux", 1, false, false, true),
    WORD_INDEXED("sthux", "sthux", 2, false, false, true),
};

}  // namespace

// Each call returns the same family object.
const PpcLiftFamily& IntegerMemoryFamily() {
    static const PpcLiftFamily family{"integer loads and stores", kRows};
    return family;
}

}  // namespace recomp
