/*
 * Writes the C++ text with which a call site passes guest registers as arguments and takes them
 * back as a result. Two register lists derived from the callee's contract drive everything: the
 * inputs give the parameter types and the arguments, the outputs give the result type and the
 * stores into the context. Nothing is kept between calls, so declaration and call fit together
 * only when both are made from the same contract and walk these lists in the same order. The
 * availability condition is separate and follows the call graph through the contracts and symbols.
 */
#include "codegen/statefree/StateFreeCalls.h"

#include <algorithm>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "core/Text.h"
#include "ir/IrInstructions.h"

namespace recomp {

namespace {

using Reg = StateFreeRegisterKind;
using Slot = StateFreeRegister;

// Bit n of the mask stands for register n, and bits at or above the count are ignored. A mask of
// 0x18 with count 32 adds registers 3 and 4, in ascending order.
void AddMask(std::vector<Slot>& slots, Reg kind, uint32_t mask, int32_t count) {
    for (int32_t n = 0; n < count; ++n)
        if ((mask >> n & 1u) != 0) slots.push_back({kind, n});
}

// The registers of one list in the convention's order.
}  // namespace

std::vector<StateFreeRegister> StateFreeCalls::StateFreeInputs(const GuestAbiContract& c) {
    std::vector<Slot> slots;
    AddMask(slots, Reg::Gpr, c.GprReadBeforeWriteMask, 32);
    // For FPRs and the kinds below, a possible write also makes the register an input. The write
    // may not happen on every path, and the caller stores each output back, so the callee needs
    // the incoming value to return it unchanged.
    AddMask(slots, Reg::Fpr, c.FprReadBeforeWriteMask | c.FprPossibleWriteMask, 32);
    if ((c.CrReadBeforeWriteMask | c.CrPossibleWriteMask) != 0) slots.push_back({Reg::Cr});
    if (c.ReadsXerBeforeWrite || c.MayWriteXer) slots.push_back({Reg::Xer});
    if (c.ReadsCtrBeforeWrite || c.MayWriteCtr) slots.push_back({Reg::Ctr});
    if (c.ReadsLrBeforeWrite || c.MayWriteLr) slots.push_back({Reg::Lr});
    if (c.ReadsFpscrBeforeWrite || c.MayWriteFpscr) slots.push_back({Reg::Fpscr});
    AddMask(slots, Reg::Gqr, c.GqrReadBeforeWriteMask | c.GqrPossibleWriteMask, 8);
    AddMask(slots, Reg::Hid, c.HidReadBeforeWriteMask | c.HidPossibleWriteMask, 3);
    return slots;
}

// Every register that may be written is an output, even if some path leaves it alone. A contract
// that reads r3 and may write r3 and CR gives the outputs r3 and CR, and the same two as inputs.
std::vector<StateFreeRegister> StateFreeCalls::StateFreeOutputs(const GuestAbiContract& c) {
    std::vector<Slot> slots;
    AddMask(slots, Reg::Gpr, c.GprPossibleWriteMask, 32);
    AddMask(slots, Reg::Fpr, c.FprPossibleWriteMask, 32);
    if (c.CrPossibleWriteMask != 0) slots.push_back({Reg::Cr});
    if (c.MayWriteXer) slots.push_back({Reg::Xer});
    if (c.MayWriteCtr) slots.push_back({Reg::Ctr});
    if (c.MayWriteLr) slots.push_back({Reg::Lr});
    if (c.MayWriteFpscr) slots.push_back({Reg::Fpscr});
    AddMask(slots, Reg::Gqr, c.GqrPossibleWriteMask, 8);
    AddMask(slots, Reg::Hid, c.HidPossibleWriteMask, 3);
    return slots;
}

std::string StateFreeCalls::ContextText(const StateFreeRegister& slot) {
    switch (slot.Kind) {
        case Reg::Gpr: return fmt::format("ctx->gpr[{}]", slot.Number);
        case Reg::Fpr: return fmt::format("ctx->fpr[{}]", slot.Number);
        case Reg::Cr: return "ctx->cr";
        case Reg::Xer: return "ctx->xer";
        case Reg::Ctr: return "ctx->ctr";
        case Reg::Lr: return "ctx->lr";
        case Reg::Fpscr: return "ctx->fpscr";
        case Reg::Gqr: return fmt::format("ctx->gqr[{}]", slot.Number);
        // The HIDs are separate fields of the context, so the number becomes part of the name and
        // not an index as for the GPRs, FPRs and GQRs.
        case Reg::Hid: return fmt::format("ctx->hid{}", slot.Number);
    }
    return {};
}

namespace {

// The field of the result structure that holds a register.
std::string FieldName(const Slot& slot) {
    // With "native_" in front, these are also the parameter names. The leaf rewrite spells the
    // same names itself when it replaces context accesses, so a change here must be made there
    // too.
    switch (slot.Kind) {
        case Reg::Gpr: return fmt::format("r{}", slot.Number);
        case Reg::Fpr: return fmt::format("f{}", slot.Number);
        case Reg::Cr: return "cr";
        case Reg::Xer: return "xer";
        case Reg::Ctr: return "ctr";
        case Reg::Lr: return "lr";
        case Reg::Fpscr: return "fpscr";
        case Reg::Gqr: return fmt::format("gqr{}", slot.Number);
        case Reg::Hid: return fmt::format("hid{}", slot.Number);
    }
    return {};
}

}  // namespace

size_t StateFreeCalls::ResultShape(const std::vector<StateFreeRegister>& outputs) {
    const bool anyFpr =
        std::any_of(outputs.begin(), outputs.end(), [](const StateFreeRegister& reg) { return reg.Kind == Reg::Fpr; });
    // The value can exceed 3, and callers treat everything from 3 up as the structure. Outputs r3
    // and r4 give 2, five GPRs give 5, and f1 alone is raised from 1 to 3.
    return anyFpr ? std::max<size_t>(outputs.size(), 3) : outputs.size();
}

std::string StateFreeCalls::OutputValue(std::string_view result, size_t k, size_t shape, const StateFreeRegister& reg) {
    if (shape == 1) return std::string(result);
    if (shape == 2) return fmt::format("{}[{}]", result, k);
    return fmt::format("{}.{}", result, FieldName(reg));
}

namespace {

// Collects the functions reachable from an address, following only callees that have a state-free
// symbol; without a symbol map only the address itself is collected.
void Visit(uint32_t address, const GuestAbiContractMap& contracts, const StateFreeSymbolMap* symbols,
           std::set<uint32_t>& visited) {
    // Inserting before descending ends the recursion on call cycles. An address without a contract
    // also stays in the set, which lets the availability condition find it and answer false.
    if (!visited.insert(address).second) return;
    auto found = contracts.find(address);
    if (found == contracts.end()) return;
    for (uint32_t callee : *found->second.DirectCallTargets)
        if (symbols != nullptr && symbols->contains(callee)) Visit(callee, contracts, symbols, visited);
}

}  // namespace

bool StateFreeCalls::IsStateFreeCallSafe(const GuestAbiContract& contract) noexcept {
    return !HasFlag(contract.BoundaryFlags, GuestCallBoundaryFlags::RequiresCompleteContext);
}

bool StateFreeCalls::StateFreeHasOutputs(const GuestAbiContract& contract) noexcept {
    return StateFreeOutputCount(contract) != 0;
}

int32_t StateFreeCalls::StateFreeInputCount(const GuestAbiContract& contract) noexcept {
    return static_cast<int32_t>(StateFreeInputs(contract).size());
}

int32_t StateFreeCalls::StateFreeOutputCount(const GuestAbiContract& contract) noexcept {
    return static_cast<int32_t>(StateFreeOutputs(contract).size());
}

bool StateFreeCalls::StateFreeFitsNativeRegisterBudget(const GuestAbiContract& contract) noexcept {
    // This counts registers and not the result shape: a single FPR output counts as one here
    // although it travels in the structure.
    return StateFreeInputCount(contract) <= 4 && StateFreeOutputCount(contract) <= 2;
}

std::string StateFreeCalls::StateFreeResultType(uint32_t target) {
    // Eight padded digits give each target its own type name: 0x1234 becomes
    // ZrqStateFreeResult_00001234.
    return fmt::format("ZrqStateFreeResult_{:08X}", target);
}

std::string StateFreeCalls::StateFreeReturnType(uint32_t target, const GuestAbiContract& contract) {
    // Shapes 1 and 2 use types that do not depend on the target, so only the default case needs a
    // structure declared beforehand.
    switch (ResultShape(StateFreeOutputs(contract))) {
        case 0: return "void";
        case 1: return "uint64_t";
        case 2: return "ZrqStateFreeResult2";
        default: return StateFreeResultType(target);
    }
}

void StateFreeCalls::AppendStateFreeResultDeclaration(std::string& out, uint32_t target,
                                                      const GuestAbiContract& contract) {
    const std::vector<Slot> outputs = StateFreeOutputs(contract);
    if (ResultShape(outputs) < 3) return;
    auto text = std::back_inserter(out);
    // The guard lets the same structure be written more than once into one translation unit, where
    // a second definition would not compile.
    fmt::format_to(text, "#ifndef ZRQ_STATE_FREE_RESULT_{0:08X}_DEFINED\n#define ZRQ_STATE_FREE_RESULT_{0:08X}_DEFINED 1\n",
                   target);
    fmt::format_to(text, "struct {} {{\n", StateFreeResultType(target));
    // The fields follow the output order. The leaf's return statement fills the structure by
    // position, so the two orders must stay equal.
    for (const Slot& slot : outputs)
        fmt::format_to(text, "    {} {};\n", slot.Kind == Reg::Fpr ? "PPC_FPR" : "uint32_t", FieldName(slot));
    out += "};\n#endif\n";
}

std::string StateFreeCalls::StateFreeParameterList(const GuestAbiContract& contract, bool withNames) {
    std::vector<std::string> parameters;
    for (const Slot& slot : StateFreeInputs(contract)) {
        const char* type = slot.Kind == Reg::Fpr ? "PPC_FPR" : "uint32_t";
        parameters.push_back(withNames ? fmt::format("{} native_{}", type, FieldName(slot)) : std::string(type));
    }
    return fmt::format("{}", fmt::join(parameters, ", "));
}

void StateFreeCalls::AppendStateFreeCalleeDeclarations(std::string& out, const GuestAbiContract& own,
                                                       const GuestAbiContractMap* contracts,
                                                       const StateFreeSymbolMap* symbols,
                                                       const std::vector<GuestStateFreeCallVariant>& variants) {
    bool anySymbol = false;
    auto declare = [&out](std::string_view symbol, uint32_t target, const GuestAbiContract& contract) {
        fmt::format_to(std::back_inserter(out), "extern \"C\" {} {}({});\n", StateFreeReturnType(target, contract),
                       symbol, StateFreeParameterList(contract, false));
    };
    if (symbols != nullptr) {
        for (uint32_t target : *own.DirectCallTargets) {
            auto symbol = symbols->find(target);
            if (symbol == symbols->end()) continue;
            // Set before the contract is looked up, so a target with a symbol but no contract
            // still produces the closing empty line.
            anySymbol = true;
            if (contracts == nullptr) continue;
            auto contract = contracts->find(target);
            if (contract == contracts->end()) continue;
            AppendStateFreeResultDeclaration(out, target, contract->second);
            declare(symbol->second, target, contract->second);
        }
    }
    std::vector<const GuestStateFreeCallVariant*> distinct;
    for (const GuestStateFreeCallVariant& variant : variants) distinct.push_back(&variant);
    // Sorting makes the text independent of the order in which variants were gathered. The sort is
    // stable, so among variants with one symbol the first listed supplies the declaration.
    std::stable_sort(distinct.begin(), distinct.end(),
                     [](const auto* a, const auto* b) { return a->Symbol < b->Symbol; });
    std::set<std::string_view> seen;
    for (const GuestStateFreeCallVariant* variant : distinct)
        if (seen.insert(variant->Symbol).second) declare(variant->Symbol, variant->Target, variant->Contract);
    if (anySymbol) out += "\n";
}

std::string StateFreeCalls::StateFreeAvailabilityCondition(uint32_t target, const GuestAbiContractMap* contracts,
                                                           const StateFreeSymbolMap* symbols) {
    if (contracts == nullptr) return "false";
    std::set<uint32_t> visited;
    // The set always holds the target itself, so at least one term follows the "&&" below. Being
    // ordered, it also yields the terms by ascending address, which keeps the emitted text the
    // same from run to run.
    Visit(target, *contracts, symbols, visited);
    std::vector<std::string> terms;
    for (uint32_t address : visited) {
        auto found = contracts->find(address);
        // One reachable function without a contract or over the budget turns the whole condition
        // into the constant false. A callee with 5 inputs therefore closes the state-free path for
        // all callers that reach it.
        if (found == contracts->end() || !StateFreeFitsNativeRegisterBudget(found->second)) return "false";
        terms.push_back(fmt::format("KnownTranslatedCpuCall<0x{0:08X}u>::kAvailable && "
                                    "!KnownTranslatedCpuCall<0x{0:08X}u>::kMustRemainDynamicallyDispatchable && "
                                    "IsBaseTranslatedCpuTargetActive<0x{0:08X}u>()",
                                    address));
    }
    return fmt::format("ZrqStateFreeAbiEnabled(0x{:08X}u) && {}", target, fmt::join(terms, " && "));
}

std::string StateFreeCalls::StateFreeCallArguments(const GuestAbiContract& contract, std::optional<uint32_t> linkValue) {
    std::vector<std::string> arguments;
    for (const Slot& slot : StateFreeInputs(contract))
        arguments.push_back(slot.Kind == Reg::Lr && linkValue ? fmt::format("0x{:08X}u", *linkValue) : ContextText(slot));
    return fmt::format("{}", fmt::join(arguments, ", "));
}

void StateFreeCalls::AppendStateFreeResultStores(std::string& out, std::string_view pad, uint32_t,
                                                 const GuestAbiContract& contract, std::string_view result) {
    const std::vector<Slot> outputs = StateFreeOutputs(contract);
    for (size_t k = 0; k < outputs.size(); ++k) {
        const Slot& slot = outputs[k];
        // The stores walk the same list that shaped the result, so index k and the register agree.
        // With outputs r3 and r4 and a result named res, the first line is "ctx->gpr[3] =
        // static_cast<uint32_t>(res[0]);".
        const std::string value = OutputValue(result, k, ResultShape(outputs), slot);
        if (slot.Kind == Reg::Fpr) {
            fmt::format_to(std::back_inserter(out), "{}{} = {};\n", pad, ContextText(slot), value);
        } else {
            // Registers other than FPRs may come back widened to 64 bits, so they are narrowed
            // explicitly; an FPR is assigned as a whole register.
            fmt::format_to(std::back_inserter(out), "{}{} = static_cast<uint32_t>({});\n", pad, ContextText(slot), value);
        }
    }
}

bool StateFreeCalls::HasBlankDestinationCall(const IrFunction& function) {
    for (const IrBasicBlock& block : *function.Blocks())
        for (const IrInstructionPtr& instruction : *block.Instructions())
            if (const auto* call = instruction->As<IrCall>(); call != nullptr && IsBlank(call->Destination())) return true;
    return false;
}

}  // namespace recomp
