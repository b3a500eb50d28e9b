/*
 * Builds the C++ text by which generated code reads, writes and tests guest registers. A name is
 * cut to its base, matched to a row and number, and rendered from that row either as a context
 * member or as whatever the thread's current residency returns. Branch conditions build on the
 * same read path, or rewrite raw condition text in place. Because the residency is told of each
 * access it serves, text should be requested only for an access that is really emitted, with the
 * right direction.
 */
#include "codegen/registers/CxxRegisterAccess.h"

#include <array>

#include <fmt/format.h>

#include "codegen/context/EmissionContext.h"
#include "codegen/registers/RegisterNames.h"
#include "codegen/registers/RegisterResidency.h"
#include "core/Text.h"

namespace recomp {

namespace {

// A register of the access table: which row and its number.
enum class AccessRow { None, Gpr, Fpr, CrField, Lr, Ctr, Cr, Xer, Srr0, Srr1, Msr, Hid0, Hid1, Hid2, Gqr };

// Number stays -1 for rows that stand for a single register.
struct AccessMatch {
    AccessRow Row = AccessRow::None;
    int32_t Number = -1;
};

// Leaves `number` untouched on failure, so a caller can try the next form. The base must be at
// least as long as the prefix, because substr throws past the end.
bool TryNumberAfterPrefix(std::string_view base, size_t prefixLength, int32_t max, int32_t& number) {
    std::optional<int32_t> value = ParseDecimalInt32(base.substr(prefixLength));
    if (!value || *value < 0 || *value > max) return false;
    number = *value;
    return true;
}

// The prefixes r and f match in lower case only, while the other names match in either case. A
// failed number test, as for "r32", falls through to the later forms and ends as None.
AccessMatch MatchBase(std::string_view base) {
    int32_t n = -1;
    if (!base.empty() && base[0] == 'r' && TryNumberAfterPrefix(base, 1, 31, n)) return {AccessRow::Gpr, n};
    if (!base.empty() && base[0] == 'f' && TryNumberAfterPrefix(base, 1, 31, n)) return {AccessRow::Fpr, n};
    // The exact length keeps plain "cr" out of this test, so it reaches the named table as the
    // whole register.
    if (base.size() == 3 && StartsWithIgnoreCase(base, "cr") && base[2] >= '0' && base[2] <= '7')
        return {AccessRow::CrField, base[2] - '0'};
    if (base.size() > 3 && StartsWithIgnoreCase(base, "gqr") && TryNumberAfterPrefix(base, 3, 7, n))
        return {AccessRow::Gqr, n};
    static constexpr std::array<std::pair<std::string_view, AccessRow>, 10> kNamed = {{
        {"lr", AccessRow::Lr},
        {"ctr", AccessRow::Ctr},
        {"cr", AccessRow::Cr},
        {"xer", AccessRow::Xer},
        {"srr0", AccessRow::Srr0},
        {"srr1", AccessRow::Srr1},
        {"msr", AccessRow::Msr},
        {"hid0", AccessRow::Hid0},
        {"hid1", AccessRow::Hid1},
        {"hid2", AccessRow::Hid2},
    }};
    for (const auto& [name, row] : kNamed)
        if (EqualsIgnoreCase(base, name)) return {row, -1};
    return {};
}

// The eight fields share one CR word, so reading a single field counts as a read of the whole
// register.
std::string CrText(bool write) {
    RegisterResidency* residency = EmissionContext::Residency();
    return residency != nullptr ? residency->Cr(write) : "ctx->cr";
}

// The text of a matched register; CR fields and unmatched names are the callers' business.
std::string WholeRegisterText(const AccessMatch& match, bool write) {
    // Only GPRs, FPRs, CTR, CR and XER can come from the residency. The remaining rows ignore
    // `write` and name the context member.
    RegisterResidency* residency = EmissionContext::Residency();
    switch (match.Row) {
        case AccessRow::Gpr:
            return residency != nullptr ? residency->Gpr(match.Number, write) : RegisterNames::CtxGprName(match.Number);
        case AccessRow::Fpr:
            return residency != nullptr ? residency->FprScalar(match.Number, write)
                                        : RegisterNames::CtxFprScalarName(match.Number);
        case AccessRow::Ctr: return residency != nullptr ? residency->Ctr(write) : "ctx->ctr";
        case AccessRow::Cr: return CrText(write);
        case AccessRow::Xer: return residency != nullptr ? residency->Xer(write) : "ctx->xer";
        case AccessRow::Lr: return "ctx->lr";
        case AccessRow::Srr0: return "ctx->srr0";
        case AccessRow::Srr1: return "ctx->srr1";
        case AccessRow::Msr: return "ctx->msr";
        case AccessRow::Hid0: return "ctx->hid0";
        case AccessRow::Hid1: return "ctx->hid1";
        case AccessRow::Hid2: return "ctx->hid2";
        case AccessRow::Gqr: return fmt::format("ctx->gqr[{}]", match.Number);
        case AccessRow::CrField:
        case AccessRow::None: break;
    }
    // An empty string here means a caller did not filter out CR fields or unmatched names first.
    return {};
}

void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
    // The search resumes behind the inserted text, so a replacement that contains `from` is not
    // replaced again.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

}  // namespace

std::string_view CxxRegisterAccess::BaseRegisterSpan(std::string_view name) noexcept {
    // Without an underscore find gives npos and substr keeps the whole name. The cut happens
    // whatever follows the underscore, and the view points into the caller's characters.
    return name.substr(0, name.find('_'));
}

std::string CxxRegisterAccess::RegisterToCtxRead(std::string_view name) {
    AccessMatch match = MatchBase(BaseRegisterSpan(name));
    if (match.Row == AccessRow::None) return "0";
    // Field 0 occupies the top four bits: cr0 shifts by 28, cr2 by 20 and cr7 by 0.
    if (match.Row == AccessRow::CrField) return fmt::format("(({} >> {}) & 0xF)", CrText(false), 28 - 4 * match.Number);
    return WholeRegisterText(match, false);
}

std::string CxxRegisterAccess::RegisterToCtxWrite(std::string_view name) {
    AccessMatch match = MatchBase(BaseRegisterSpan(name));
    // Four bits inside the CR word cannot be assigned as an lvalue, so the field's own name is
    // handed back.
    if (match.Row == AccessRow::None || match.Row == AccessRow::CrField) return std::string(name);
    return WholeRegisterText(match, true);
}

CrFieldCondition CxxRegisterAccess::CrFieldConditionTest(std::string_view kind) noexcept {
    // Opposite branches share a mask and differ only in the required bit state. "bdz" passes the
    // length test but is in no entry, so it gets mask 0.
    if (kind.size() != 3) return {};
    static constexpr std::array<std::pair<std::string_view, CrFieldCondition>, 8> kTests = {{
        {"blt", {8, true}},
        {"bge", {8, false}},
        {"bgt", {4, true}},
        {"ble", {4, false}},
        {"beq", {2, true}},
        {"bne", {2, false}},
        {"bso", {1, true}},
        {"bns", {1, false}},
    }};
    for (const auto& [name, test] : kTests)
        if (EqualsIgnoreCase(kind, name)) return test;
    return {};
}

std::string CxxRegisterAccess::ToCondition(std::string_view kind, std::string_view conditionRegister) {
    std::string_view base = BaseRegisterSpan(conditionRegister);
    CrFieldCondition test = CrFieldConditionTest(kind);
    if (base.size() == 3 && StartsWithIgnoreCase(base, "cr") && base[2] >= '0' && base[2] <= '7' && test.Mask != 0) {
        // Moves the field mask to its place in the CR word, which saves extracting the field. For
        // beq on cr1, 2 << 24 gives 0x02000000, tested with != 0.
        uint32_t mask = test.Mask << (28 - 4 * (base[2] - '0'));
        return fmt::format("(({} & 0x{:08X}u) {} 0)", CrText(false), mask, test.BitMustBeSet ? "!=" : "==");
    }
    std::string value = RegisterNames::IsGuestRegister(conditionRegister) ? RegisterToCtxRead(conditionRegister)
                                                                          : ResidentRawCondition(conditionRegister);
    // The count kinds only compare with zero. The text holds no decrement, so the count must
    // already have its new value when this expression runs.
    if (EqualsIgnoreCase(kind, "bdnz")) return fmt::format("({} != 0)", value);
    if (EqualsIgnoreCase(kind, "bdz")) return fmt::format("({} == 0)", value);
    // The operand is not a CR field name here, so its value is taken as the four field bits
    // themselves and the mask stays unshifted: beq tests 0x2.
    if (test.Mask != 0) return fmt::format("(({} & 0x{:X}) {} 0)", value, test.Mask, test.BitMustBeSet ? "!=" : "==");
    return value;
}

std::string CxxRegisterAccess::ResidentRawCondition(std::string_view condition) {
    std::string text(condition);
    RegisterResidency* residency = EmissionContext::Residency();
    if (residency == nullptr || text.empty()) return text;
    // The residency is asked only when the text mentions the register, since asking reports a
    // read.
    if (text.find("ctx->ctr") != std::string::npos) ReplaceAll(text, "ctx->ctr", residency->Ctr(false));
    // Only the opening of the call is swapped, so the remaining arguments stay as they were. The
    // match is exact, including the missing space after the bracket.
    if (text.find("GetCRBit(ctx,") != std::string::npos)
        ReplaceAll(text, "GetCRBit(ctx,", "GetCRBitResident(" + residency->Cr(false) + ",");
    return text;
}

}  // namespace recomp
