/*
 * Works out which guest registers one IR instruction reads and writes. Operand names pass through
 * a naming rule, by SSA base or hardware base, and both rules end in OfBase, where text becomes a
 * mask. The contract view adds what operands do not show: a callee's contract, the register range
 * of a save or restore thunk, or a helper's hidden effect. The state view stays with the operands,
 * and in both views an indirect call stands for the full state. Contract queries consult the
 * current thunk table, so that table has to be set before they run.
 */
#include "analysis/GuestRegisterAccess.h"

#include <cstdint>
#include <optional>

#include "analysis/GuestHelperEffectCatalog.h"
#include "analysis/GuestSaveRestoreThunks.h"
#include "analysis/IgnoreCase.h"
#include "ir/GuestTargetParser.h"
#include "ir/IrInstructions.h"
#include "ir/IrRegisterDataFlow.h"
#include "ir/RegisterNameUtils.h"

namespace recomp {
namespace {

using NameRule = GuestStateMask (*)(std::string_view) noexcept;

// A fixed set of characters, so the answer does not depend on the locale as isspace would.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// A decimal integer with optional surrounding blanks and sign, as register numbers are
// written; absent when it is not one or lies outside 0..31.
std::optional<uint32_t> RegisterNumber(std::string_view text) {
    // Almost every name reaching here is a plain one- or two-digit number.
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (text.size() == 1 && digit(text[0])) return static_cast<uint32_t>(text[0] - '0');
    // Two digits are decided here for good: 07 gives 7, while 32 to 99 are refused.
    if (text.size() == 2 && digit(text[0]) && digit(text[1])) {
        const uint32_t value = static_cast<uint32_t>(text[0] - '0') * 10 + static_cast<uint32_t>(text[1] - '0');
        return value <= 31 ? std::optional<uint32_t>(value) : std::nullopt;
    }
    // Slower path for forms such as " +7 " or "007".
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && IsBlank(text[begin])) ++begin;
    while (end > begin && IsBlank(text[end - 1])) --end;
    bool negative = false;
    if (begin < end && (text[begin] == '+' || text[begin] == '-')) negative = text[begin++] == '-';
    // Nothing is left after the blanks and the sign, so there is no number to read.
    if (begin == end) return std::nullopt;
    uint64_t value = 0;
    for (size_t i = begin; i < end; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(text[i] - '0');
        // Stopping as soon as the value passes 31 also bounds the arithmetic: it never exceeds 31
        // * 10 + 9 = 319, however many digits the text has.
        if (value > 31) return std::nullopt;
    }
    // Minus zero still counts as register 0; any other negative number is refused.
    if (negative && value != 0) return std::nullopt;
    return static_cast<uint32_t>(value);
}

bool PrefixIgnoringCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && IgnoreCaseEqual{}(text.substr(0, prefix.size()), prefix);
}

GuestStateMask CrFields(uint8_t fields) {
    GuestStateMask mask;
    mask.Cr = fields;
    return mask;
}

GuestStateMask Plus(GuestStateMask a, const GuestStateMask& b) { return GuestStateMask::Union(a, b); }

// What a raw C++ branch condition reads of the context.
GuestStateMask ScanRawCondition(std::string_view text) {
    // The text is searched for fragments and not parsed, so a mention anywhere counts as a read.
    // The search is case-sensitive.
    GuestStateMask mask;
    auto has = [&](std::string_view fragment) { return text.find(fragment) != std::string_view::npos; };
    // The search does not find out which bit is tested, so one mention of the condition register
    // marks all eight fields.
    if (has("ctx->cr") || has("GetCRBit(ctx")) mask.Cr = 0xFF;
    mask.Xer = has("ctx->xer");
    mask.Ctr = has("ctx->ctr");
    mask.Lr = has("ctx->lr");
    mask.Fpscr = has("ctx->fpscr");
    for (uint8_t n = 0; n < 3; ++n) {
        // Spells ctx->hid0, ctx->hid1 and ctx->hid2 in turn; a hit on ctx->hid2 sets mask bit
        // 0x04.
        const char name[] = {'c', 't', 'x', '-', '>', 'h', 'i', 'd', static_cast<char>('0' + n), '\0'};
        if (has(name)) mask.Hid |= static_cast<uint8_t>(1u << n);
    }
    return mask;
}

// The registers the instruction names among its uses (or definitions), by `rule`.
GuestStateMask Operands(const IrInstruction& instruction, NameRule rule, bool uses) {
    // Names that the rule does not recognise add nothing, so temporaries and other host values
    // drop out of the result.
    GuestStateMask mask;
    auto add = [&](IrOperand operand) { mask = Plus(mask, rule(operand.Name)); };
    if (uses) IrRegisterDataFlow::ForEachUseOperand(instruction, add);
    else IrRegisterDataFlow::ForEachDefinitionOperand(instruction, add);
    return mask;
}

// Reads shared by both views; the contract view adds a call's hidden reads and what a raw
// branch condition reads of the context. An indirect transfer may read any state.
GuestStateMask CommonReads(const IrInstruction& instruction, NameRule rule) {
    GuestStateMask mask = Operands(instruction, rule, true);
    if (instruction.Is<IrIndirectCall>() || instruction.Is<IrIndirectJump>())
        mask = Plus(mask, GuestStateMask::FullState());
    return mask;
}

// Direct writes shared by both views; the contract view adds a call's hidden writes. An
// indirect call or an undefined instruction may write any state.
GuestStateMask CommonWrites(const IrInstruction& instruction, NameRule rule) {
    GuestStateMask mask = Operands(instruction, rule, false);
    if (instruction.Is<IrIndirectCall>() || instruction.Is<IrUndefined>()) mask = Plus(mask, GuestStateMask::FullState());
    return mask;
}

// Only the kind's own register class is filled. A RestoreGpr thunk entered at register 29 gives
// Gpr = 0xE0000000, meaning r29 to r31, and leaves Fpr alone.
GuestStateMask OfClass(GuestThunkKind kind, int32_t first) {
    GuestStateMask mask;
    uint32_t bits = GuestRegisterAccess::FromRegisterOn(first);
    if (kind == GuestThunkKind::SaveGpr || kind == GuestThunkKind::RestoreGpr)
        mask.Gpr = bits;
    else
        mask.Fpr = bits;
    return mask;
}

bool IsSave(GuestThunkKind kind) { return kind == GuestThunkKind::SaveGpr || kind == GuestThunkKind::SaveFpr; }

// FPSCR, GQR and HID stay at their defaults because a helper effect does not describe them, so
// even a complete-context helper adds none of these.
GuestStateMask HiddenReads(const GuestHelperEffect& effect) {
    GuestStateMask mask;
    mask.Gpr = effect.GprReadMask;
    mask.Fpr = effect.FprReadMask;
    mask.Cr = effect.CrReadMask;
    mask.Xer = effect.ReadsXer;
    mask.Ctr = effect.ReadsCtr;
    mask.Lr = effect.ReadsLr;
    return mask;
}

GuestStateMask HiddenWrites(const GuestHelperEffect& effect) {
    GuestStateMask mask;
    mask.Gpr = effect.GprWriteMask;
    mask.Fpr = effect.FprWriteMask;
    mask.Cr = effect.CrWriteMask;
    mask.Xer = effect.WritesXer;
    mask.Ctr = effect.WritesCtr;
    mask.Lr = effect.WritesLr;
    return mask;
}

// Null means either that no map was given or that the address has no contract. The result points
// into the map, so it must not be kept longer than the map's entry.
const GuestAbiContract* CalleeContract(const GuestAbiContractMap* callees, uint32_t address) {
    if (callees == nullptr) return nullptr;
    auto it = callees->find(address);
    return it == callees->end() ? nullptr : &it->second;
}

// The first source that knows the callee wins. A contract replaces the call's operands entirely,
// and a save thunk replaces them with the registers it stores.
GuestStateMask CallReads(const IrCall& call, const GuestAbiContractMap* callees) {
    uint32_t address = 0;
    if (GuestTargetParser::TryParseAddress(call.Target(), address)) {
        if (const GuestAbiContract* contract = CalleeContract(callees, address)) return FromContractReads(*contract);
        // Only save thunks read the registers in their range. A restore thunk overwrites them, so
        // it falls through to the plain operands.
        if (auto hit = GuestSaveRestoreThunks::Current().Lookup(address); hit && IsSave(hit->Kind))
            return OfClass(hit->Kind, hit->Register);
        return Operands(call, &GuestRegisterAccess::OfSsaName, true);
    }
    // A target that is not an address is a helper: its operands and its hidden reads both count.
    return Plus(Operands(call, &GuestRegisterAccess::OfSsaName, true),
                HiddenReads(GuestHelperEffectCatalog::Analyze(call)));
}

GuestRegisterAccess::Writes CallWrites(const IrCall& call, const GuestAbiContractMap* callees) {
    uint32_t address = 0;
    bool guest = GuestTargetParser::TryParseAddress(call.Target(), address);
    std::optional<GuestHelperEffect> helper;
    // The helper effect is present exactly when the target is no guest address, which is what
    // makes the dereference in the last branch valid.
    if (!guest) helper = GuestHelperEffectCatalog::Analyze(call);

    // A destination of cr_5 yields all eight CR fields at first. For PPC_Fcmp with a constant 6 as
    // first argument that mask is dropped below, and the hidden write adds just 0x40 to Possible.
    // A guest call drops a whole-register destination as well and leaves CR to the contract.
    GuestStateMask direct = GuestRegisterAccess::OfSsaName(call.Destination());
    // A helper that writes some CR fields through a "cr" destination only changes those.
    if (direct == CrFields(0xFF) && !(helper && helper->CrWriteMask == 0)) direct = {};

    GuestRegisterAccess::Writes writes{direct, direct};
    if (guest) {
        if (const GuestAbiContract* contract = CalleeContract(callees, address)) {
            writes.Possible = Plus(writes.Possible, FromContractWrites(*contract));
            writes.Definite = Plus(writes.Definite, FromContractDefiniteWrites(*contract));
        } else if (auto hit = GuestSaveRestoreThunks::Current().Lookup(address); hit && !IsSave(hit->Kind)) {
            // The thunk reloads every register from its entry point up to 31, so these writes are
            // definite as well as possible.
            GuestStateMask restored = OfClass(hit->Kind, hit->Register);
            writes.Possible = Plus(writes.Possible, restored);
            writes.Definite = Plus(writes.Definite, restored);
        }
    } else {
        // Hidden writes go only into Possible, since an effect may be an upper bound. Counting
        // them as definite could make an old value look overwritten while it is still needed.
        writes.Possible = Plus(writes.Possible, HiddenWrites(*helper));
    }
    return writes;
}

}  // namespace

// Tests run from the numbered classes to the single names, and a failed test falls through to the
// next. That is how fpscr works: it starts with f, but "pscr" is no number, so it reaches its own
// comparison further down.
GuestStateMask GuestRegisterAccess::OfBase(std::string_view base) noexcept {
    GuestStateMask mask;
    if (base.empty()) return mask;
    if (base[0] == 'r' || base[0] == 'f') {
        if (auto n = RegisterNumber(base.substr(1))) {
            (base[0] == 'r' ? mask.Gpr : mask.Fpr) = 1u << *n;
            return mask;
        }
    }
    IgnoreCaseEqual equal;
    if (base.size() == 3 && equal(base.substr(0, 2), "cr") && base[2] >= '0' && base[2] <= '7') {
        mask.Cr = static_cast<uint8_t>(1u << (base[2] - '0'));
        return mask;
    }
    if ((base.size() == 4 || base.size() == 5) && PrefixIgnoringCase(base, "crb")) {
        if (auto n = RegisterNumber(base.substr(3))) {
            // Four bits share a field, so crb14 gives 14 / 4 = 3 and mask 0x08.
            mask.Cr = static_cast<uint8_t>(1u << (*n / 4));
            return mask;
        }
    }
    if (equal(base, "cr")) {
        mask.Cr = 0xFF;
    } else if (equal(base, "xer")) {
        mask.Xer = true;
    } else if (equal(base, "ctr")) {
        mask.Ctr = true;
    } else if (equal(base, "lr")) {
        mask.Lr = true;
    } else if (equal(base, "fpscr")) {
        mask.Fpscr = true;
    } else if (base.size() == 4 && PrefixIgnoringCase(base, "gqr") && base[3] >= '0' && base[3] <= '7') {
        mask.Gqr = static_cast<uint8_t>(1u << (base[3] - '0'));
    } else if (base.size() == 4 && PrefixIgnoringCase(base, "hid") && base[3] >= '0' && base[3] <= '2') {
        mask.Hid = static_cast<uint8_t>(1u << (base[3] - '0'));
    }
    return mask;
}

GuestStateMask GuestRegisterAccess::OfSsaName(std::string_view name) noexcept {
    // The search starts at index 1, so a leading underscore is never taken for the separator.
    // r3_12 and r3_ both become r3, while r3_1_2 keeps its full text, because the part after the
    // first separator is not all digits, and then names no register.
    size_t underscore = name.find('_', 1);
    if (underscore != std::string_view::npos) {
        bool digits = true;
        for (size_t i = underscore + 1; i < name.size(); ++i) digits = digits && name[i] >= '0' && name[i] <= '9';
        if (digits) name = name.substr(0, underscore);
    }
    size_t start = 0;
    while (start < name.size() && IsBlank(name[start])) ++start;
    if (start == name.size()) return {};
    return OfBase(name);
}

GuestStateMask GuestRegisterAccess::OfHardwareName(std::string_view name) noexcept {
    return OfBase(RegisterNameUtils::HardwareBase(name));
}

// Both early returns keep the shift count within 1..31, since shifting a 32-bit value by a
// negative count or by 32 or more is undefined. For 29 the result is 0xE0000000.
uint32_t GuestRegisterAccess::FromRegisterOn(int32_t first) noexcept {
    if (first > 31) return 0;
    if (first <= 0) return 0xFFFFFFFFu;
    return 0xFFFFFFFFu << first;
}

// Direct calls leave at once because CallReads must choose between contract, thunk, operands and
// helper effect; adding the common reads here would undo that choice.
GuestStateMask GuestRegisterAccess::ContractReads(const IrInstruction& instruction, const GuestAbiContractMap* callees) {
    if (const auto* call = instruction.As<IrCall>()) return CallReads(*call, callees);
    GuestStateMask mask = CommonReads(instruction, &GuestRegisterAccess::OfSsaName);
    // A branch condition may be raw C++ text instead of a register name, so it is scanned in
    // addition to the operands.
    if (const auto* branch = instruction.As<IrBranch>()) mask = Plus(mask, ScanRawCondition(branch->ConditionRegister()));
    return mask;
}

// Only calls can have a gap between possible and definite writes. For other instructions the same
// mask fills both, including the full state for indirect calls and undefined instructions.
GuestRegisterAccess::Writes GuestRegisterAccess::ContractWrites(const IrInstruction& instruction,
                                                                const GuestAbiContractMap* callees) {
    if (const auto* call = instruction.As<IrCall>()) return CallWrites(*call, callees);
    GuestStateMask direct = CommonWrites(instruction, &GuestRegisterAccess::OfSsaName);
    return {direct, direct};
}

// Takes no callee map: a direct call contributes only its operands, and the caller has to add the
// effects of the callee itself.
GuestStateMask GuestRegisterAccess::StateReads(const IrInstruction& instruction) {
    return CommonReads(instruction, &GuestRegisterAccess::OfHardwareName);
}

GuestStateMask GuestRegisterAccess::StateWrites(const IrInstruction& instruction) {
    return CommonWrites(instruction, &GuestRegisterAccess::OfHardwareName);
}

}  // namespace recomp
