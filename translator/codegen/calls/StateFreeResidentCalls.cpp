/*
 * Writes the call site of a state-free variant in a body whose registers live in locals. The text
 * is an if/else: where the availability condition holds, the variant gets its inputs as arguments
 * and its outputs are stored back one by one; otherwise the ordinary call runs between a full
 * flush and a reload of the resident registers. Both helpers pick a register's place the same way:
 * its resident local if the residency has one, else its context field.
 */
#include "codegen/calls/StateFreeResidentCalls.h"

#include <vector>

#include <fmt/format.h>

#include "codegen/calls/NonLocalReturns.h"
#include "codegen/context/EmissionContext.h"
#include "codegen/registers/RegisterResidency.h"
#include "codegen/registers/ResidencyBoundarySync.h"
#include "core/TranslatorError.h"
#include "ir/GuestDirectCallText.h"

namespace recomp {

namespace {

using Reg = StateFreeRegisterKind;

// The resident local of a register the residency can hold; empty for LR, FPSCR, GQRs and
// HIDs, which stay in the context.
std::string ResidentText(RegisterResidency& residency, const StateFreeRegister& reg, bool write) {
    switch (reg.Kind) {
        case Reg::Gpr: return residency.Gpr(reg.Number, write);
        case Reg::Fpr: return residency.FprStorage(reg.Number, write);
        case Reg::Cr: return residency.Cr(write);
        case Reg::Xer: return residency.Xer(write);
        case Reg::Ctr: return residency.Ctr(write);
        default: return {};
    }
}

}  // namespace

// The arguments follow the order of StateFreeInputs, so they match a parameter list only if that
// was built from the same contract.
std::string StateFreeResidentCalls::StateFreeResidentCallArguments(RegisterResidency& residency,
                                                                   const GuestAbiContract& contract,
                                                                   std::optional<uint32_t> linkValue) {
    std::vector<std::string> arguments;
    for (const StateFreeRegister& reg : StateFreeCalls::StateFreeInputs(contract)) {
        std::string local = ResidentText(residency, reg, false);
        // A known link value is passed as a literal, so 0x80001234 becomes 0x80001234u and LR need
        // not be read from the context. Without one, LR is read there like the other registers
        // that have no local.
        if (!local.empty()) arguments.push_back(std::move(local));
        else if (reg.Kind == Reg::Lr && linkValue) arguments.push_back(fmt::format("0x{:08X}u", *linkValue));
        else arguments.push_back(StateFreeCalls::ContextText(reg));
    }
    return fmt::format("{}", fmt::join(arguments, ", "));
}

void StateFreeResidentCalls::AppendStateFreeResidentResultStores(std::string& out, std::string_view pad,
                                                                 RegisterResidency& residency,
                                                                 const GuestAbiContract& contract,
                                                                 std::string_view result) {
    const std::vector<StateFreeRegister> outputs = StateFreeCalls::StateFreeOutputs(contract);
    for (size_t k = 0; k < outputs.size(); ++k) {
        const StateFreeRegister& reg = outputs[k];
        // The position k in StateFreeOutputs selects the part of the result, so this loop must not
        // skip or reorder outputs.
        const std::string value = StateFreeCalls::OutputValue(result, k, StateFreeCalls::ResultShape(outputs), reg);
        std::string target = ResidentText(residency, reg, true);
        if (target.empty()) target = StateFreeCalls::ContextText(reg);
        // FPR values are assigned as they are; the other kinds are narrowed to 32 bits.
        if (reg.Kind == Reg::Fpr)
            fmt::format_to(std::back_inserter(out), "{}{} = {};\n", pad, target, value);
        else
            fmt::format_to(std::back_inserter(out), "{}{} = static_cast<uint32_t>({});\n", pad, target, value);
    }
}

void StateFreeResidentCalls::EmitResidentStateFreeCall(std::string& out, std::string_view pad, int32_t positionBase,
                                                       uint32_t target, std::string_view symbol,
                                                       const GuestAbiContract& contract,
                                                       std::optional<uint32_t> linkValue,
                                                       std::optional<uint32_t> checkedReturn,
                                                       const GuestAbiContractMap* contracts,
                                                       const StateFreeSymbolMap* symbols) {
    RegisterResidency* residency = EmissionContext::Residency();
    if (residency == nullptr)
        Fail(ErrorKind::BrokenInvariant,
             fmt::format("Resident state-free marshalling requested for 0x{:08X} without an active residency.", target));
    const std::string inner = fmt::format("{}    ", pad);
    auto line = std::back_inserter(out);
    ResidencyBoundarySync frame;
    // Bit n stands for GPR n, so 0x2 flushes r1 alone. This flush stands before the if and so
    // serves both branches.
    frame.FlushGprMask = 0x2u;
    frame.FlushesXer = true;
    CurrentResidency::AppendFlush(out, pad, frame);
    // The residency is told of the two branches in step with the text: begin before the if, next
    // after the else, end before the closing brace.
    residency->BeginAlternatives();
    fmt::format_to(line, "{}if ({}) {{\n", pad, StateFreeCalls::StateFreeAvailabilityCondition(target, contracts, symbols));
    const std::string arguments = StateFreeResidentCallArguments(*residency, contract, linkValue);
    if (StateFreeCalls::StateFreeHasOutputs(contract)) {
        // The text offset keeps names apart when one target is called repeatedly: target
        // 0x80001234 at offset 0x200 with base 0x100 gives state_free_result_80001234_300.
        const std::string result =
            fmt::format("state_free_result_{:08X}_{:X}", target, static_cast<int64_t>(out.size()) + positionBase);
        fmt::format_to(line, "{}const auto {} = {}({});\n", inner, result, symbol, arguments);
        AppendStateFreeResidentResultStores(out, inner, *residency, contract, result);
    } else {
        fmt::format_to(line, "{}{}({});\n", inner, symbol, arguments);
    }
    fmt::format_to(line, "{}}} else {{\n", pad);
    residency->NextAlternative();
    // The ordinary callee works on the context, so here the resident registers must be written out
    // first and read back afterwards.
    CurrentResidency::AppendFlush(out, inner);
    EmissionContext::RecordEmittedDirectCallTarget(target);
    fmt::format_to(line, "{}{};\n", inner, GuestDirectCallText{target});
    CurrentResidency::AppendReload(out, inner);
    // Only this branch has the return check, and it writes nothing when checkedReturn is empty.
    NonLocalReturns::AppendReturnCheck(out, inner, checkedReturn);
    residency->EndAlternatives();
    fmt::format_to(line, "{}}}\n", pad);
}

}  // namespace recomp
