// Condition-register logic and moves. Bit and field operations are runtime helpers that
// yield the whole new "cr"; mtcrf is spelled out as mask arithmetic so later stages see
// exactly which fields it replaces.
#include "lift/PpcLiftConditionRegister.h"

#include <fmt/format.h>

#include "core/Text.h"
#include "lift/PpcLiftFamily.h"
#include "lift/PpcLiftOperands.h"
#include "lift/PpcLifter.h"

namespace recomp {

namespace {

using C = const PpcLiftContext&;
using O = PpcIrList&;

// Works in 64 bits so that a caller's arithmetic on a parsed 32-bit number, such as 4 * field +
// bit, cannot overflow before it is limited.
int64_t Clamp(int64_t value, int64_t low, int64_t high) noexcept {
    return value < low ? low : value > high ? high : value;
}

struct CrLogicalOp {
    std::string_view Mnemonic;
    int32_t Op;
};

// Ordered by the PowerPC extended opcodes: crnor 33, crandc 129, crxor 193, crnand 225,
// crand 257, creqv 289, crorc 417, cror 449.
constexpr CrLogicalOp kCrLogicalOps[] = {
    {"crnor", 0}, {"crandc", 1}, {"crxor", 2}, {"crnand", 3}, {"crand", 4}, {"creqv", 5}, {"crorc", 6}, {"cror", 7},
};

// One arm serves all eight logical spellings, and LiftCrLogical recovers the operation from the
// mnemonic. There is no operand-count test: with fewer than three operands, Text raises its error
// instead of the arm returning false.
bool CrLogical(C c, O out) {
    LiftCrLogical(out, c.Mnemonic(), c.Text(0), c.Text(1), c.Text(2));
    return true;
}

// Operand 0 is the destination field and operand 1 the source. Both go to the helper as field
// numbers 0..7, not bit numbers.
bool Mcrf(C c, O out) {
    if (c.OperandCount() != 2) return false;
    EmitCall(out, "cr", "PPC_Mcrf", {ConstValue(ParseCrFieldName(c.Text(0))), ConstValue(ParseCrFieldName(c.Text(1)))});
    return true;
}

bool Mcrxr(C c, O out) {
    if (c.OperandCount() != 1) return false;
    EmitCall(out, "cr", "PPC_Mcrxr", {ConstValue(ParseCrFieldName(c.Text(0)))});
    return true;
}

bool Mfcr(C c, O out) {
    if (c.OperandCount() != 1) return false;
    EmitAssign(out, c.Text(0), RegisterValue("cr"));
    return true;
}

bool Mtcrf(C c, O out) {
    if (c.OperandCount() != 2) return false;
    LiftMtcrfMasked(out, ParseImmediate(c.Text(0)), c.Text(1));
    return true;
}

constexpr PpcLiftRow kRows[] = {
    {"crand", CrLogical}, {"crandc", CrLogical}, {"creqv", CrLogical}, {"crnand", CrLogical},
    {"crnor", CrLogical}, {"cror", CrLogical},   {"crorc", CrLogical}, {"crxor", CrLogical},
    {"mcrf", Mcrf},       {"mcrxr", Mcrxr},      {"mfcr", Mfcr},       {"mtcrf", Mtcrf},
};

}  // namespace

int32_t ParseCrBitIndex(std::string_view text) noexcept {
    if (IsBlank(text)) return 0;
    if (auto named = PpcLifter::CrBitIndexOfName(text)) return *named;
    std::string_view t = Trim(text);
    // "crb" has to be tried before "cr": the shorter prefix would leave "b5" of "crb5", which has
    // no leading digits, and the result would be 0.
    if (t.size() >= 3 && StartsWithIgnoreCase(t, "crb")) {
        if (auto value = ParseDecimalInt32(t.substr(3))) return static_cast<int32_t>(Clamp(*value, 0, 31));
    }
    // A plain number after "cr" is a bit index here, so "cr6" means bit 6, whereas
    // ParseCrFieldName reads the same text as field 6.
    if (t.size() >= 2 && StartsWithIgnoreCase(t, "cr")) {
        std::string_view rest = t.substr(2);
        if (auto value = ParseDecimalInt32(rest)) return static_cast<int32_t>(Clamp(*value, 0, 31));
        size_t digits = 0;
        while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
        if (digits > 0) {
            if (auto field = ParseDecimalInt32(rest.substr(0, digits))) {
                std::string suffix = ToLowerAscii(rest.substr(digits));
                // Each field holds four bits in the order lt, gt, eq, so. Field 2 with "eq" gives
                // 4 * 2 + 2 = 10; an unknown suffix counts as lt, and field 9 with "so" gives 39,
                // which is clamped to 31.
                int64_t bit = suffix == "lt" ? 0 : suffix == "gt" ? 1 : suffix == "eq" ? 2 : suffix == "so" ? 3 : 0;
                return static_cast<int32_t>(Clamp(4 * int64_t{*field} + bit, 0, 31));
            }
        }
    }
    if (auto value = ParseDecimalInt32(t)) return static_cast<int32_t>(Clamp(*value, 0, 31));
    return 0;
}

int32_t ParseCrFieldName(std::string_view text) noexcept {
    if (IsBlank(text)) return 0;
    std::string_view t = Trim(text);
    // The "crf" prefix is tested first because stripping only "cr" from "crf3" would leave "f3",
    // which is not a number. The size test keeps t[2] in range.
    if (t.size() > 2 && StartsWithIgnoreCase(t, "cr") && (t[2] == 'f' || t[2] == 'F'))
        t.remove_prefix(3);
    else if (t.size() > 1 && StartsWithIgnoreCase(t, "cr"))
        t.remove_prefix(2);
    if (auto value = ParseDecimalInt32(t)) return static_cast<int32_t>(Clamp(*value, 0, 7));
    return 0;
}

void LiftCrLogical(PpcIrList& out, std::string_view mnemonic, std::string_view d, std::string_view a,
                   std::string_view b) {
    // A mnemonic missing from the table keeps 0, which is also crnor's number, so a new spelling
    // in kRows needs its entry in kCrLogicalOps too.
    int32_t op = 0;
    for (const CrLogicalOp& candidate : kCrLogicalOps)
        if (candidate.Mnemonic == mnemonic) op = candidate.Op;
    EmitCall(out, "cr", "PPC_CrLogical",
             {ConstValue(op), ConstValue(ParseCrBitIndex(d)), ConstValue(ParseCrBitIndex(a)),
              ConstValue(ParseCrBitIndex(b))});
}

void LiftMtcrfMasked(PpcIrList& out, int32_t crm, std::string_view source) {
    uint32_t mask = 0;
    // CRM bit n selects the nibble at bit 4 * n, so crm 0x81 gives the mask 0xF000000F: fields 0
    // and 7. CRM bits above the low eight are ignored.
    for (unsigned field = 0; field < 8; ++field)
        if ((crm & (1 << field)) != 0) mask |= 0xFu << (4 * field);
    if (mask == 0) {
        EmitComment(out, "mtcrf crm=0 (no-op)");
        return;
    }
    std::string selected = fmt::format("{}_mtcrf_src", source);
    std::string kept = fmt::format("{}_mtcrf_preserve", source);
    // Both halves go into temporaries named after the source register, and cr is written last,
    // because the preserve step still needs its old value. For crm 0x80 the source is masked with
    // 0xF0000000 and cr with 0x0FFFFFFF.
    EmitBinary(out, selected, RegisterValue(source), ConstValue(static_cast<int32_t>(mask)), "and");
    EmitBinary(out, kept, RegisterValue("cr"), ConstValue(static_cast<int32_t>(~mask)), "and");
    EmitBinary(out, "cr", RegisterValue(kept), RegisterValue(selected), "or");
}

const PpcLiftFamily& ConditionRegisterFamily() {
    static const PpcLiftFamily family{"condition register", kRows};
    return family;
}

}  // namespace recomp
