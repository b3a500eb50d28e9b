// Integer compares into a condition-register field. The decoder prints "cmpw" always with
// its field and the other three without it when the field is cr0.
#include "lift/PpcLiftFamily.h"
#include "lift/PpcLiftOperands.h"

namespace recomp {

namespace {

using C = const PpcLiftContext&;
using O = PpcIrList&;

// With three operands the first names the field; with two the field is cr0.
bool RegisterCompare(C c, O out, bool isUnsigned, bool fieldOptional) {
    size_t count = c.OperandCount();
    if (count == 3) {
        LiftCompare(out, c.Text(0), RegisterValue(c.Text(1)), RegisterValue(c.Text(2)), isUnsigned);
        return true;
    }
    if (count == 2 && fieldOptional) {
        LiftCompare(out, "cr0", RegisterValue(c.Text(0)), RegisterValue(c.Text(1)), isUnsigned);
        return true;
    }
    return false;
}

// The signed compare sign-extends the low 16 bits of the immediate, the unsigned one
// zero-extends them.
bool ImmediateCompare(C c, O out, bool isUnsigned) {
    size_t count = c.OperandCount();
    if (count != 2 && count != 3) return false;
    size_t first = count - 2;
    int32_t parsed = ParseImmediate(c.Text(first + 1));
    int32_t value = isUnsigned ? MaskUimm(parsed) : SignExtend16(parsed);
    LiftCompare(out, count == 3 ? std::string_view(c.Text(0)) : std::string_view("cr0"),
                RegisterValue(c.Text(first)), ConstValue(value), isUnsigned);
    return true;
}

constexpr PpcLiftRow kRows[] = {
    {"cmpw", [](C c, O out) { return RegisterCompare(c, out, false, false); }},
    {"cmplw", [](C c, O out) { return RegisterCompare(c, out, true, true); }},
    {"cmpwi", [](C c, O out) { return ImmediateCompare(c, out, false); }},
    {"cmplwi", [](C c, O out) { return ImmediateCompare(c, out, true); }},
};

}  // namespace

const PpcLiftFamily& CompareFamily() {
    static const PpcLiftFamily family{"compares", kRows};
    return family;
}

}  // namespace recomp
