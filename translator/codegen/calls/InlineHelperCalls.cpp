/*
 * Writes C++ text for an IR call of a PowerPC helper directly into the output, in place of an
 * ordinary call. A target is tried first as a quantised access whose GQR value is in its name,
 * then in the paired and scalar tables, then among special forms with hand-built text. Operands
 * become expressions through one small adapter, and finished lines are appended with the caller's
 * padding. Register residency, hoisted GQRs, carry forwarding and NaN deferral are consulted
 * outside this code, so the calls of a block must be expanded in their emission order, once each.
 */
#include "codegen/calls/InlineHelperCalls.h"

#include <fmt/format.h>

#include "codegen/calls/CarryForwarding.h"
#include "codegen/calls/FloatNanDeferral.h"
#include "codegen/calls/InlineCallSpecs.h"
#include "codegen/context/EmissionContext.h"
#include "codegen/expr/CxxExpressions.h"
#include "codegen/gqr/GqrEntryGuards.h"
#include "codegen/gqr/HoistedGqrs.h"
#include "codegen/memory/GuestMemoryHelpers.h"
#include "codegen/registers/RegisterResidency.h"
#include "codegen/tables/GeneratorTables.h"
#include "core/Text.h"
#include "core/TranslatorError.h"

namespace recomp {

namespace {

using E = CxxExpressions;
using F = FloatValueExpressions;

// The arguments of the call being expanded as plain values, whole registers and ps0; a
// missing argument reads as "0".
class Arguments {
public:
    Arguments(const IrCall& call, const StackAddressFacts& stack)
        : values_(*call.Arguments()), stack_(stack) {}

    bool Has(size_t i) const noexcept { return i < values_.size(); }
    const IrValue& At(size_t i) const { return values_[i]; }
    std::string Plain(size_t i) const { return Has(i) ? E::ToExpression(values_[i]) : "0"; }
    // A missing operand becomes an empty register value here, not "0", because the paired forms
    // take a whole register.
    std::string Paired(size_t i, bool noNi = false) const {
        return Has(i) ? F::ToPairedFloatExpression(values_[i], noNi) : "PPC_FPR{}";
    }
    std::string Scalar(size_t i) const { return Has(i) ? F::ToScalarFloatExpression(values_[i]) : "0"; }
    std::string Stored(size_t i) const { return Has(i) ? F::ToStoredPairedExpression(values_[i]) : "0"; }
    // Empty for a missing argument, a non-constant one, or a constant that holds no integer.
    // Callers then either decline the expansion or choose a form that works on run-time values.
    std::optional<int64_t> Constant(size_t i) const {
        if (!Has(i) || values_[i].Kind() != IrValue::kConstKind || !values_[i].Constant()) return std::nullopt;
        return values_[i].Constant();
    }
    // Argument 0 is a register the stack facts place in the frame.
    bool AddressIsStack() const {
        // Only whether the register resolves matters; the offset is discarded.
        int32_t offset = 0;
        return Has(0) && values_[0].IsRegisterKind() && values_[0].HasName() &&
               stack_.TryResolveRegister(values_[0].Name(), offset);
    }

private:
    const std::vector<IrValue>& values_;
    const StackAddressFacts& stack_;
};

// W (0 or 1) and I (0 to 7) of a quantised access, from the two constant arguments.
bool QuantizationFields(const Arguments& a, size_t wIndex, size_t iIndex, int64_t& w, int64_t& i) {
    std::optional<int64_t> wValue = a.Constant(wIndex), iValue = a.Constant(iIndex);
    if (!wValue || !iValue || *wValue < 0 || *wValue > 1 || *iValue < 0 || *iValue > 7) return false;
    w = *wValue;
    i = *iValue;
    return true;
}

class Expander {
public:
    // A blank destination is recorded once here; `D()` is to be used only after `hasDestination_`
    // has been checked.
    Expander(const IrCall& call, std::string& out, std::string_view pad, const StackAddressFacts& stack)
        : call_(call), out_(out), pad_(pad), a_(call, stack), hasDestination_(!IsBlank(call.Destination())) {}

    // True means the call has been dealt with, which can mean no text at all: a table helper
    // without a destination is dropped, since its result goes nowhere. False is returned before
    // any line has been appended.
    bool Run() {
        const std::string& target = call_.Target();
        if (IsBlank(target)) return false;
        if (TryKnownGqrAccess(target)) return true;
        if (const PairedInlineSpec* spec = InlineCallSpecs::FindPaired(target)) {
            PairedTable(*spec);
            return true;
        }
        if (const ScalarInlineSpec* spec = InlineCallSpecs::FindScalar(target)) {
            ScalarTable(*spec);
            return true;
        }
        // `Special` compares its keys exactly, in upper case, so the target is first mapped to its
        // switch key; a target without one is not expanded.
        const std::optional<std::string_view> key = GeneratorTables::InlineHelperSwitchKey(target);
        return key && Special(*key);
    }

private:
    std::string D() const { return E::ToDestination(call_.Destination()); }
    void Line(std::string_view text) {
        out_ += pad_;
        out_ += text;
        out_ += '\n';
    }
    void PairedResult(std::string_view value) {
        if (hasDestination_) Line(F::PairedAssignment(call_.Destination(), value));
    }

    // The hoisted-local form of a generic access, or the form that reads the GQR itself.
    std::string GenericLoad(int64_t w, int64_t i) const {
        // A stack address takes precedence over a hoisted GQR. For W 0 and I 3 the result is
        // `PPC_PsqLStackInline<0u, 3u>(ctx, address)` for a stack address; otherwise it is
        // `PPC_PsqLGqrInline<0u, 3u>` with the RAM window and the local's name if GQR 3 is
        // hoisted, or `PPC_PsqLInline<0u, 3u>` if not.
        const bool stack = a_.AddressIsStack();
        if (!stack && HoistedGqrs::IsGqrHoisted(static_cast<int32_t>(i)))
            return fmt::format("PPC_PsqLGqrInline<{}u, {}u>(ctx, {}, {}, {})", w, i, GuestMemoryHelpers::kRamWindow,
                               HoistedGqrs::HoistedGqrName(static_cast<int32_t>(i)), a_.Plain(0));
        return fmt::format("{}<{}u, {}u>(ctx, {})", stack ? "PPC_PsqLStackInline" : "PPC_PsqLInline", w, i, a_.Plain(0));
    }
    // Chooses among its forms as `GenericLoad` does. The text has no semicolon, so that callers
    // can place it after an `else` as well as alone on a line.
    std::string GenericStore(int64_t w, int64_t i, std::string_view value) const {
        const bool stack = a_.AddressIsStack();
        if (!stack && HoistedGqrs::IsGqrHoisted(static_cast<int32_t>(i)))
            return fmt::format("PPC_PsqStGqrInline<{}u, {}u>(ctx, {}, {}, {}, {})", w, i, GuestMemoryHelpers::kRamWindow,
                               HoistedGqrs::HoistedGqrName(static_cast<int32_t>(i)), a_.Plain(0), value);
        return fmt::format("{}<{}u, {}u>(ctx, {}, {})", stack ? "PPC_PsqStStackInline" : "PPC_PsqStInline", w, i,
                           a_.Plain(0), value);
    }

    // The GQR value is the hexadecimal suffix of the target: `PPC_PsqLKnown_00040004` passes
    // 0x00040004u as the third template argument. A guarded target carries both the known form and
    // the generic one, and the entry guard picks between them at run time.
    bool TryKnownGqrAccess(std::string_view target) {
        static constexpr std::string_view kPrefixes[] = {"PPC_PsqLKnownGuarded_", "PPC_PsqStKnownGuarded_",
                                                         "PPC_PsqLKnown_", "PPC_PsqStKnown_"};
        for (std::string_view prefix : kPrefixes) {
            if (!StartsWithIgnoreCase(target, prefix)) continue;
            std::optional<uint32_t> value = ParseHexUInt32(target.substr(prefix.size()));
            if (!value) return false;
            // Both tests look at the matched prefix, not the target. The target may be spelled in
            // any case, while the prefix has the exact spelling that the search for "Guarded"
            // needs.
            const bool load = StartsWithIgnoreCase(prefix, "PPC_PsqL");
            const bool guarded = prefix.find("Guarded") != std::string_view::npos;
            int64_t w = 0, i = 0;
            if (!QuantizationFields(a_, load ? 1 : 2, load ? 2 : 3, w, i)) return false;
            const bool stack = a_.AddressIsStack();
            const std::string guard = GqrEntryGuardName(static_cast<uint32_t>(i), *value);
            if (load) {
                if (!hasDestination_) return false;
                std::string known = fmt::format("{}<{}u, {}u, 0x{:08X}u>(ctx, {})",
                                                stack ? "PPC_PsqLKnownStackInline" : "PPC_PsqLKnownInline", w, i,
                                                *value, a_.Plain(0));
                // The conditional operator evaluates only the chosen side, so a guarded load still
                // makes one access.
                PairedResult(guarded ? fmt::format("{} ? {} : {}", guard, known, GenericLoad(w, i)) : known);
                return true;
            }
            std::string stored = a_.Stored(1);
            std::string known = fmt::format("{}<{}u, {}u, 0x{:08X}u>(ctx, {}, {})",
                                            stack ? "PPC_PsqStKnownStackInline" : "PPC_PsqStKnownInline", w, i, *value,
                                            a_.Plain(0), stored);
            if (!guarded) {
                Line(known + ";");
            } else {
                // A store yields no value to assign, so the choice is an if and else pair. The
                // stored expression is written in both branches, but only one of them runs.
                Line(fmt::format("if ({}) {};", guard, known));
                Line(fmt::format("else {};", GenericStore(w, i, stored)));
            }
            return true;
        }
        return false;
    }

    void PairedTable(const PairedInlineSpec& spec) {
        if (!hasDestination_) return;
        std::vector<std::string> arguments;
        if (spec.TakesContext) arguments.emplace_back("ctx");
        // The order lists, for each parameter of the inline form, which call argument goes there.
        // The context must already be in front, because the step below replaces the first element
        // and removes the last.
        for (int32_t k : spec.ArgumentOrder) {
            const size_t index = static_cast<size_t>(k);
            arguments.push_back(a_.Paired(index, spec.NoNiVariant));
        }
        // With no exception enabled nothing is suppressed: the form without the target as it
        // was, which a loop then need not keep whole from pass to pass, and with FPSCR as the
        // loop read it on entry where there is that, not read again for each operation.
        if (spec.TakesContext && EmissionContext::EnablesClear()) {
            // Each paired spec that takes the context also lists the old frD last, so this removes
            // exactly that operand. For PPC_PSADD the list `ctx, a, b, d` becomes `ctx, a, b`, and
            // then `fpscr, a, b` when the loop has its FPSCR in a local. A new spec with the
            // context but without a trailing frD would lose a real operand here.
            arguments.pop_back();
            if (!EmissionContext::ClearFpscr().empty()) arguments.front() = EmissionContext::ClearFpscr();
        }
        PairedResult(fmt::format("{}({})", spec.Helper, fmt::join(arguments, ", ")));
    }

    void ScalarTable(const ScalarInlineSpec& spec) {
        if (!hasDestination_) return;
        std::vector<std::string> arguments;
        if (spec.TakesContext) arguments.emplace_back("ctx");
        for (int32_t k : spec.ArgumentOrder) arguments.push_back(a_.Scalar(static_cast<size_t>(k)));
        // Deferral gets the first chance, with the context in front and the operands in spec
        // order, because it checks their count against its record of the sequence. When it returns
        // true it has already written the assignment, so a second one must not follow. It stores
        // each operation's text by position, so skipping or repeating a member would shift the
        // indices used by the closing test.
        if (spec.Kind == ScalarInlineKind::HelperCall && spec.Helper &&
            FloatNanDeferral::TryEmit(call_, out_, pad_, D(), *spec.Helper, spec.TakesContext, arguments))
            return;
        std::string value;
        switch (spec.Kind) {
            case ScalarInlineKind::HelperCall:
                value = fmt::format("{}({})", spec.Helper.value_or(""), fmt::join(arguments, ", "));
                break;
            case ScalarInlineKind::RoundedBinary: {
                const std::string left = arguments.size() > 0 ? arguments[0] : "0";
                const std::string right = arguments.size() > 1 ? arguments[1] : "0";
                // The operator works on the operands as given, then the result is rounded to
                // single and widened again. With "+" and the no-NI variant the text is
                // `static_cast<double>(static_cast<float>(a + b))`.
                value = fmt::format("static_cast<double>({}({} {} {}))",
                                    spec.NoNiVariant ? "static_cast<float>" : "PpcForceSingleValueInline", left,
                                    spec.Operator.value_or(""), right);
                break;
            }
            default:
                Fail(ErrorKind::BrokenInvariant, fmt::format("Unknown scalar inline kind '{}'.", ToString(spec.Kind)));
        }
        Line(fmt::format("{} = {};", D(), value));
    }

    static std::string U32(std::string_view value) { return CxxExpressions::As32(true, value); }

    // A carry a later instruction of the block reads is named, then packed into XER.
    bool NamedCarry(const std::string& xer, std::string_view carry) {
        // Without a local from the forwarder nothing is written, and the caller packs the carry
        // into XER itself.
        std::optional<std::string> local = CarryForwarding::ProducerLocal(call_, xer, pad_);
        if (!local) return false;
        // The two offsets mark where the local's definition and the XER write begin in the output,
        // so each must be taken immediately before its line is appended. Offsets stay valid when
        // the string grows, where pointers might not.
        const size_t begin = out_.size();
        Line(fmt::format("const uint32_t {} = {};", *local, carry));
        const size_t xerWrite = out_.size();
        // The mask clears only bit 29, the carry bit, and keeps the rest of XER: 0xA0000000 with a
        // carry of 0 becomes 0x80000000. The carry must be 0 or 1, or the shift would reach bits
        // 30 and 31.
        Line(fmt::format("{0} = ({0} & 0xDFFFFFFFu) | ({1} << 29);", xer, *local));
        CarryForwarding::RecordProducer(call_, out_, begin, xerWrite, std::move(*local), xer);
        return true;
    }

    // Forms that can do their work without a destination come first; the check after them lets the
    // remaining branches use the destination freely.
    bool Special(std::string_view key) {
        RegisterResidency* residency = EmissionContext::Residency();
        if (key == "PPC_PSMR") {
            // ps_mr copies both halves, ps0's double as it is.
            PairedResult(a_.Paired(0));
            return true;
        }
        if (key == "PPC_PSQST") {
            int64_t w = 0, i = 0;
            if (!QuantizationFields(a_, 2, 3, w, i)) return false;
            Line(GenericStore(w, i, a_.Stored(1)) + ";");
            return true;
        }
        if (key == "PPC_FCMP") {
            std::optional<int64_t> field = a_.Constant(0);
            // The comparison needs a resident CR to update and a field number known now, since the
            // field is masked to 0 to 7 while generating and written as a literal.
            if (residency == nullptr || !field) return false;
            Line(fmt::format("SetCRFloatResident({}, ctx, {}, {}, {});", residency->Cr(true), *field & 7, a_.Scalar(1),
                             a_.Scalar(2)));
            return true;
        }
        if (key.starts_with("PPC_PSCMP")) {
            // The CR comes from the call's destination if it has one, otherwise from the resident
            // registers; with neither the call is not expanded.
            std::string cr;
            if (hasDestination_) cr = D();
            else if (residency != nullptr) cr = residency->Cr(true);
            else return false;
            // The last character of the target selects the half, and both operands are read from
            // that same half. The field may be a run-time value here, so its mask is part of the
            // emitted text.
            const char* half = call_.Target().ends_with('1') ? "PpcGetPs1Inline" : "PpcGetPs0Inline";
            Line(fmt::format("SetCRFloatResident({}, ctx, {} & 7u, {}({}), {}({}));", cr, U32(a_.Plain(0)), half, a_.Paired(1),
                             half, a_.Paired(2)));
            return true;
        }
        // Every remaining form assigns its destination.
        if (!hasDestination_) return false;
        const std::string d = D();
        if (key == "PPC_PSQL") {
            int64_t w = 0, i = 0;
            if (!QuantizationFields(a_, 1, 2, w, i)) return false;
            PairedResult(GenericLoad(w, i));
        } else if (key == "PPC_MCRF") {
            Line(fmt::format("{0} = PpcMcrfResident({0}, {1}, {2});", d, U32(a_.Plain(0)), U32(a_.Plain(1))));
        } else if (key == "PPC_CNTLZW") {
            Line(fmt::format("{} = PPC_CntlzwInline({});", d, U32(a_.Plain(0))));
        } else if (key == "PPC_CRSETBIT") {
            Line(fmt::format("{0} = PpcCrSetBitResident({0}, {1}, {2});", d, U32(a_.Plain(0)), U32(a_.Plain(1))));
        } else if (key == "PPC_GETCARRY") {
            const std::string xer = residency != nullptr ? residency->Xer(false) : "ctx->xer";
            // A forwarded carry avoids unpacking XER. Otherwise bit 29 is extracted, so an XER of
            // 0x20000000 gives 1.
            if (std::optional<std::string> carry = CarryForwarding::ForwardedCarry(out_, xer, pad_))
                Line(fmt::format("{} = {};", d, *carry));
            else
                Line(fmt::format("{} = ({} >> 29) & 1u;", d, xer));
        } else if (key == "PPC_CRLOGICAL") {
            Line(fmt::format("{0} = PpcCrLogicalResident({0}, {1}, {2}, {3}, {4});", d, U32(a_.Plain(0)), U32(a_.Plain(1)),
                             U32(a_.Plain(2)), U32(a_.Plain(3))));
        } else if (key == "PPC_UPDATECARRYSUB") {
            // Subtraction sets the carry when there is no borrow: 5 minus 3 and 3 minus 3 give 1,
            // 3 minus 5 gives 0. The packed form needs parentheses around this text, since the
            // shift binds tighter than the conditional operator and would otherwise apply to the
            // final 0u alone.
            const std::string carry = fmt::format("{} >= {} ? 1u : 0u", U32(a_.Plain(0)), U32(a_.Plain(1)));
            if (!NamedCarry(d, carry))
                Line(fmt::format("{0} = ({0} & 0xDFFFFFFFu) | (({1}) << 29);", d, carry));
        } else if (key == "PPC_UPDATECARRYADD") {
            // A constant addend without a carry in carries out exactly when the other operand
            // is at least 2^32 minus the addend: one compare where the sum would take a 64-bit
            // add and a shift (addic's `x - 1` carries for every x but 0).
            const std::optional<int64_t> addend = a_.Constant(1);
            // Only a carry in known to be 0 allows the single compare; a missing or run-time one
            // falls through to the wide sum.
            const std::optional<int64_t> carryIn = a_.Constant(2);
            if (addend && carryIn && (*carryIn & 1) == 0) {
                // The addend is narrowed to 32 bits before the 64-bit subtraction. An addend of -1
                // is 0xFFFFFFFF and gives a bound of 1; 16 gives 4294967280. An addend of 0 gives
                // 2^32, which no 32-bit value reaches, so the carry is the literal 0u.
                const uint64_t bound = 0x100000000ull - static_cast<uint32_t>(*addend);
                const std::string carry =
                    bound > 0xFFFFFFFFull ? "0u" : fmt::format("{} >= {}u ? 1u : 0u", U32(a_.Plain(0)), bound);
                if (!NamedCarry(d, carry)) Line(fmt::format("{0} = ({0} & 0xDFFFFFFFu) | (({1}) << 29);", d, carry));
                return true;
            }
            // The largest sum, 0xFFFFFFFF twice plus 1, is 0x1FFFFFFFF, so the upper half is
            // already 0 or 1 and needs no mask.
            if (NamedCarry(d, fmt::format("static_cast<uint32_t>((static_cast<uint64_t>({}) + static_cast<uint64_t>({}) + "
                                          "(static_cast<uint64_t>({}) & 1u)) >> 32)",
                                          U32(a_.Plain(0)), U32(a_.Plain(1)), U32(a_.Plain(2)))))
                return true;
            // The braces confine the temporary, so several carry updates can stand in the same
            // emitted scope without redefining its name.
            Line("{");
            Line(fmt::format("    const uint64_t ppcCarryWide = static_cast<uint64_t>({}) + static_cast<uint64_t>({}) + "
                             "(static_cast<uint64_t>({}) & 1u);",
                             U32(a_.Plain(0)), U32(a_.Plain(1)), U32(a_.Plain(2))));
            Line(fmt::format("    {0} = ({0} & 0xDFFFFFFFu) | (static_cast<uint32_t>((ppcCarryWide >> 32) & 1u) << 29);", d));
            Line("}");
        } else if (key == "PPC_UPDATECARRYSHIFTRIGHT") {
            Line("{");
            Line(fmt::format("    const uint32_t ppcCarryValue = {};", U32(a_.Plain(0))));
            Line(fmt::format("    const uint32_t ppcCarryShift = {} & 0x3Fu;", U32(a_.Plain(1))));
            Line("    const bool ppcCarryNegative = (ppcCarryValue & 0x80000000u) != 0;");
            // An arithmetic right shift carries when the value is negative and a 1 bit is shifted
            // out: 0x80000001 by 1 carries, 0x80000000 by 1 does not. Counts of 32 to 63 are
            // handled apart because shifting a 32-bit 1 that far is undefined in C++; they carry
            // for every negative value.
            Line("    const uint32_t ppcCarry = ppcCarryShift == 0 ? 0u : (ppcCarryShift >= 32 ? (ppcCarryNegative && "
                 "ppcCarryValue != 0 ? 1u : 0u) : (ppcCarryNegative && (ppcCarryValue & ((1u << ppcCarryShift) - 1u)) != 0 "
                 "? 1u : 0u));");
            Line(fmt::format("    {0} = ({0} & 0xDFFFFFFFu) | (ppcCarry << 29);", d));
            Line("}");
        } else {
            // A key without a branch above is declined with the output untouched.
            return false;
        }
        return true;
    }

    // The call, output, padding and stack facts are borrowed, so an expander must not outlive
    // them; the entry point below uses a temporary for a single run.
    const IrCall& call_;
    std::string& out_;
    std::string_view pad_;
    Arguments a_;
    bool hasDestination_;
};

}  // namespace

bool InlineHelperCalls::TryEmitInlinePpc(const IrCall& call, std::string& out, std::string_view pad,
                                         const StackAddressFacts& stack) {
    return Expander(call, out, pad, stack).Run();
}

}  // namespace recomp
