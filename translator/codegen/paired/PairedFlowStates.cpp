/*
 * Works out, by a forward data flow run to a fixed point, which FPRs hold a pair (ps0 and ps1) and
 * which a scalar as control enters and leaves a block. A state is a 32-bit mask, bit n for FPR n;
 * the solver meets the predecessors' exit masks, runs the block's instructions over the result,
 * and repeats until a whole round changes nothing. A phi whose value only paired instructions read
 * is the exception to the meet: one paired edge is enough to make it paired. Once the masks are
 * settled, a last walk picks the phis among these that take a scalar not known to be a single. The
 * masks leave as sets of register names by block label.
 */
#include "codegen/paired/PairedFlowStates.h"

#include <vector>

#include <fmt/format.h>

#include "analysis/PairedEntryArguments.h"
#include "analysis/PpcFloatCallSemantics.h"
#include "codegen/expr/CxxIdentifiers.h"
#include "codegen/registers/RegisterNames.h"
#include "core/Text.h"
#include "core/TranslatorError.h"
#include "ir/IrInstructions.h"
#include "ir/IrRegisterDataFlow.h"
#include "ir/IrResolvedInstructions.h"
#include "native/IGuestFunctionAbiProvider.h"

namespace recomp {

namespace {

// Returns the mask with the named FPR's bit set or cleared. A name that is no FPR leaves it
// unchanged, so callers pass a destination without testing its class: for mask 0b0110, FPR 1 as
// scalar gives 0b0100, and a general register gives 0b0110 again.
uint32_t SetBit(uint32_t mask, std::string_view name, bool paired) {
    int32_t n = PairedFlowStates::PairedFloatRegisterBit(name);
    if (n < 0) return mask;
    return paired ? mask | (1u << n) : mask & ~(1u << n);
}

// A constant or an unnamed value counts as scalar. The answer holds for the mask at this point of
// the block, so it must be asked before the instruction's own write changes the mask.
bool IsPairedRegisterValue(const IrValue& value, uint32_t mask) {
    if (!value.IsRegisterKind() || !value.HasName()) return false;
    int32_t n = PairedFlowStates::PairedFloatRegisterBit(value.Name());
    return n >= 0 && ((mask >> n) & 1u);
}

// The FPR phi values that are read, and read only, in paired form: by a helper that
// consumes paired values or by a quantized store. A phi's own read neither counts nor
// spoils. Only phi values are asked about, so a function without FPR phis (nearly every
// one) costs one pass over its phis.
IgnoreCaseSet ReadOnlyAsPaired(const IrFunction& function) {
    // The reads of a value are ORed together: 0 is never read, 1 paired only, 2 scalar only, 3
    // both. Only exactly 1 qualifies at the end, so a single scalar read, or no read but by phis,
    // keeps a value out.
    enum : uint8_t { kPairedRead = 1, kScalarRead = 2 };
    IgnoreCaseMap<uint8_t> reads;
    for (const IrBasicBlock& block : *function.Blocks())
        for (const IrInstructionPtr& instruction : *block.Instructions())
            if (const auto* phi = instruction->As<IrPhi>();
                phi != nullptr && PairedFlowStates::PairedFloatRegisterBit(phi->Destination()) >= 0)
                reads.emplace(phi->Destination(), 0);
    IgnoreCaseSet paired;
    if (reads.empty()) return paired;
    for (const IrBasicBlock& block : *function.Blocks()) {
        for (const IrInstructionPtr& instruction : *block.Instructions()) {
            if (instruction->KindId() == IrKind::Phi) continue;
            bool pairedUse = instruction->KindId() == IrKind::ResolvedPsqStore;
            if (const auto* call = instruction->As<IrCall>())
                pairedUse = PpcFloatCallSemantics::IsPairedConsumerTarget(call->Target());
            // The kind of read is decided per instruction, not per operand. A quantized store's
            // address registers are reported here too, but they are not in the map, which holds
            // FPR phi values alone.
            IrRegisterDataFlow::ForEachUse(*instruction, [&](std::string_view name) {
                if (auto found = reads.find(name); found != reads.end())
                    found->second |= pairedUse ? kPairedRead : kScalarRead;
            });
        }
    }
    for (const auto& [name, read] : reads)
        if (read == kPairedRead) paired.insert(name);
    return paired;
}

// Whether the value the instruction writes is surely a single, which becomes a pair exactly:
// lfs, frsp and the single-precision arithmetic and estimate. (A suppressed single-precision
// result keeps frD, which may be a double: that rare value is rounded on the edge.)
bool WritesASingle(const IrInstruction& instruction) {
    // In doubt the answer is no. A copy or another phi falls to the default even when it passes a
    // single on, which at worst makes the caller treat the edge as bringing a double. A 4-byte
    // integer load would pass the size test, but the caller asks only about values flowing into an
    // FPR's phi.
    switch (instruction.KindId()) {
        case IrKind::Load: return instruction.As<IrLoad>()->SizeBytes() == 4;
        case IrKind::ResolvedLoad: return instruction.As<IrResolvedLoad>()->SizeBytes() == 4;
        case IrKind::Binary: return EqualsIgnoreCase(instruction.As<IrBinary>()->Op(), "frsp");
        case IrKind::Call: {
            const std::string& target = instruction.As<IrCall>()->Target();
            return PpcFloatCallSemantics::IsSinglePrecisionConsumerTarget(target) || EqualsIgnoreCase(target, "PPC_Fres");
        }
        default: return false;
    }
}

// Whether the block writes the FPR after its phis before anything else can read the
// register as a whole: a guest call, or the block's end (an edge, a return).
bool WrittenBeforeLeaving(const IrBasicBlock& block, int32_t fpr) {
    for (const IrInstructionPtr& instruction : *block.Instructions()) {
        if (instruction->KindId() == IrKind::Phi) continue;
        // Tested before the definitions: a guest call ends the search even if the same instruction
        // writes the register, because the callee may see the old value first.
        if (PairedEntryArguments::MayCallGuest(*instruction)) return false;
        bool written = false;
        IrRegisterDataFlow::ForEachDefinition(*instruction, [&](std::string_view name) {
            written = written || PairedFlowStates::PairedFloatRegisterBit(name) == fpr;
        });
        if (written) return true;
    }
    return false;
}

// The state of one function's analysis. Numbers maps a label to the block's index in In and Out,
// and must be filled, with Out sized and initialised, before TransferPairedMask runs, since a phi
// looks up its predecessors' exit masks there.
struct Solver {
    const IrFunction& Function;
    const IGuestFunctionAbiProvider* AbiProvider;
    IgnoreCaseMap<size_t> Numbers;
    std::vector<uint32_t> In, Out;
    // Phi values that only paired instructions read: where one incoming value is paired and
    // another scalar, they are made paired on the scalar edge. Made scalar instead, as a
    // merge is otherwise, the paired edge would keep ps0 alone, and a value carried around
    // a loop (a sum begun from a register that lfs loaded) would lose its ps1 each time.
    IgnoreCaseSet PairedReadOnly;

    // Gives the mask after one instruction from the mask before it. Apart from the phi case, the
    // result depends on the incoming mask and the instruction, with the ABI provider's answers for
    // guest calls.
    uint32_t TransferPairedMask(const IrInstruction& instruction, uint32_t mask) const {
        switch (instruction.KindId()) {
            case IrKind::Phi: {
                const auto* phi = instruction.As<IrPhi>();
                // A phi ignores the incoming mask for its sources and tests each one's register in
                // its predecessor's Out, the block's own back edge included. With one paired
                // source and one scalar, every is false and some is true, so the result is paired
                // only for a value in PairedReadOnly. A predecessor with no number counts as
                // scalar, and so does a phi without a source list.
                bool every = phi->Sources() != nullptr, some = false;
                if (every) {
                    for (const auto& [predecessor, incoming] : *phi->Sources()) {
                        int32_t n = PairedFlowStates::PairedFloatRegisterBit(incoming);
                        auto found = Numbers.find(predecessor);
                        const bool paired = n >= 0 && found != Numbers.end() && ((Out[found->second] >> n) & 1u) != 0;
                        every = every && paired;
                        some = some || paired;
                    }
                }
                return SetBit(mask, phi->Destination(), every || (some && PairedReadOnly.contains(phi->Destination())));
            }
            case IrKind::Call: {
                const auto* call = instruction.As<IrCall>();
                if (CxxIdentifiers::IsGuestCallTarget(call->Target())) {
                    // An argument register the callee takes as a scalar stops counting as paired
                    // from the call on.
                    mask = PairedFlowStates::ClearPairedGuestScalarFloatArguments(call->Target(), call->Arguments(), mask,
                                                                                  AbiProvider);
                    mask &= ~(1u << 1);  // the callee's f1 result is scalar
                    // Must follow the clearing of f1, so that a callee returning a pair there gets
                    // the bit back: 0b0110 becomes 0b0100, and a return mask of 0b0010 makes it
                    // 0b0110 again.
                    mask |= PairedFlowStates::PairedGuestReturns(call->Target(), AbiProvider);
                }
                if (!IsBlank(call->Destination()))
                    mask = SetBit(mask, call->Destination(), PpcFloatCallSemantics::IsPairedProducerTarget(call->Target()));
                return mask;
            }
            case IrKind::IndirectCall: {
                // The target is not known here, so there is no ABI to ask: f1 is taken as scalar
                // and no paired returns are added.
                mask &= ~(1u << 1);
                const std::string& destination = instruction.As<IrIndirectCall>()->Destination();
                return IsBlank(destination) ? mask : PairedFlowStates::ClearPairedBit(mask, destination);
            }
            case IrKind::Assign: {
                const auto* assign = instruction.As<IrAssign>();
                // A copy takes the form of its source; a constant makes the destination scalar.
                return SetBit(mask, assign->Destination(), IsPairedRegisterValue(assign->Value(), mask));
            }
            case IrKind::Binary: return SetBit(mask, instruction.As<IrBinary>()->Destination(), false);
            case IrKind::Load: return SetBit(mask, instruction.As<IrLoad>()->Destination(), false);
            case IrKind::ResolvedLoad: return SetBit(mask, instruction.As<IrResolvedLoad>()->Destination(), false);
            // The pair here is two destination registers, each loaded with a scalar, not one
            // register holding ps0 and ps1; both bits are cleared.
            case IrKind::ResolvedLoadPair: {
                const auto* pair = instruction.As<IrResolvedLoadPair>();
                return SetBit(SetBit(mask, pair->FirstDestination(), false), pair->SecondDestination(), false);
            }
            case IrKind::ResolvedPsqLoad: return SetBit(mask, instruction.As<IrResolvedPsqLoad>()->Destination(), true);
            // Other kinds leave the mask alone. A kind that writes an FPR needs a case of its own,
            // or the register would keep the form of its previous value.
            default: return mask;
        }
    }
};

}  // namespace

// The name depends on the register alone, not on the block or the phi: FPR 3 gives merged_pair_f3
// wherever it is asked for.
std::string PairedFlowStates::MergedFormLocal(int32_t fpr) { return fmt::format("merged_pair_f{}", fpr); }

// Returns the FPR's number, or -1 for a name of another class. Callers must test for -1 before
// shifting by it, since a shift by a negative count is undefined.
int32_t PairedFlowStates::PairedFloatRegisterBit(std::string_view name) noexcept {
    RegisterClassification c = RegisterNames::Classify(name);
    return c.Class == RegisterClass::Fpr ? c.Number : -1;
}

uint32_t PairedFlowStates::ClearPairedBit(uint32_t mask, std::string_view name) noexcept {
    int32_t n = PairedFloatRegisterBit(name);
    return n < 0 ? mask : mask & ~(1u << n);
}

// The names carry the register only, not a value's version: mask 0x6 gives the names of FPRs 1 and
// 2.
IgnoreCaseSet PairedFlowStates::MaterializePairedFloatSet(uint32_t mask) {
    IgnoreCaseSet names;
    for (int32_t n = 0; n < 32; ++n)
        if ((mask >> n) & 1u) names.insert(RegisterNames::FprRegisterName(n));
    return names;
}

// Clears the bits of the paired arguments that the target's ABI lists as scalar. Without an
// argument list, a provider or an ABI for the target, the bits stay as they were.
uint32_t PairedFlowStates::ClearPairedGuestScalarFloatArguments(std::string_view target, const IrValueList& arguments,
                                                                uint32_t mask,
                                                                const IGuestFunctionAbiProvider* abiProvider) {
    if (arguments == nullptr) return mask;
    for (const IrValue& argument : *arguments) {
        if (!IsPairedRegisterValue(argument, mask)) continue;
        std::string_view base = RegisterNames::RegisterBaseSpan(argument.Name());
        if (!RegisterNames::IsAbiFloatArgumentRegister(base) || abiProvider == nullptr) continue;
        SharedGuestFunctionAbi abi;
        if (abiProvider->TryGetGuestFunctionAbi(target, abi) && abi != nullptr &&
            abi->ScalarFloatArgumentRegisters().contains(base))
            mask = ClearPairedBit(mask, base);
    }
    return mask;
}

// The FPRs the callee leaves paired, bit n for FPR n. An unknown ABI gives 0, so the caller then
// takes no result as a pair.
uint32_t PairedFlowStates::PairedGuestReturns(std::string_view target, const IGuestFunctionAbiProvider* abiProvider) {
    SharedGuestFunctionAbi abi;
    if (abiProvider == nullptr || !abiProvider->TryGetGuestFunctionAbi(target, abi) || abi == nullptr) return 0;
    return abi->PairedFprReturns();
}

// The FPRs the callee takes as pairs, by the same bit layout, with 0 when its ABI is unknown.
uint32_t PairedFlowStates::PairedGuestArguments(std::string_view target, const IGuestFunctionAbiProvider* abiProvider) {
    SharedGuestFunctionAbi abi;
    if (abiProvider == nullptr || !abiProvider->TryGetGuestFunctionAbi(target, abi) || abi == nullptr) return 0;
    return abi->PairedFprArguments();
}

// Expects a function with a block list and the graph of those same blocks; a predecessor label
// that names no block is reported as an error.
PairedFlowStateMaps PairedFlowStates::ComputePairedFlowStates(const IrFunction& function, const IrCfg& cfg,
                                                              const IGuestFunctionAbiProvider* abiProvider) {
    const std::vector<IrBasicBlock>& blocks = *function.Blocks();
    Solver solver{function, abiProvider, {}, {}, {}, ReadOnlyAsPaired(function)};
    for (size_t i = 0; i < blocks.size(); ++i) solver.Numbers[blocks[i].Label()] = i;

    // Per block, the FPRs whose phi there makes a paired-only value (see PairedReadOnly).
    std::vector<uint32_t> preferPaired(blocks.size(), 0);
    for (size_t i = 0; i < blocks.size(); ++i)
        for (const IrInstructionPtr& instruction : *blocks[i].Instructions())
            if (const auto* phi = instruction->As<IrPhi>(); phi != nullptr && solver.PairedReadOnly.contains(phi->Destination()))
                preferPaired[i] = SetBit(preferPaired[i], phi->Destination(), true);

    std::vector<bool> isEntry(blocks.size()), selfLoop(blocks.size());
    std::vector<std::vector<size_t>> predecessors(blocks.size());
    // The start is optimistic, everything paired, because the meet is an AND: a predecessor not
    // yet visited must not clear a bit. Started at 0, a pair carried unchanged around a loop would
    // be held scalar by its own back edge.
    solver.In.assign(blocks.size(), 0xFFFFFFFFu);
    solver.Out.assign(blocks.size(), 0xFFFFFFFFu);
    for (size_t i = 0; i < blocks.size(); ++i) {
        const std::string& label = blocks[i].Label();
        isEntry[i] = EqualsIgnoreCase(label, function.EntryLabel());
        // Nothing is paired as the function begins, and the loop below keeps the entry block's
        // incoming mask at 0 even if it has predecessors.
        if (isEntry[i]) solver.In[i] = solver.Out[i] = 0;
        for (const std::string& predecessor : cfg.Predecessors(label)) {
            if (EqualsIgnoreCase(predecessor, label)) {
                selfLoop[i] = true;
                continue;
            }
            auto found = solver.Numbers.find(predecessor);
            if (found == solver.Numbers.end())
                Fail(ErrorKind::MissingEntry,
                     fmt::format("Block '{}' of '{}' has the predecessor '{}', which is no block of the function.",
                                 label, function.Name(), predecessor));
            predecessors[i].push_back(found->second);
        }
    }

    // Out is updated in place, so a later block already sees this round's masks, while a back edge
    // delivers its source's mask in the next round.
    for (bool changed = true; changed;) {
        changed = false;
        for (size_t i = 0; i < blocks.size(); ++i) {
            uint32_t entry = 0;
            if (!isEntry[i] && !predecessors[i].empty()) {
                // The block's own back edge does not take part in the meet, but it does
                // decide whether a paired-only value arrives paired on some edge.
                uint32_t every = 0xFFFFFFFFu, some = selfLoop[i] ? solver.Out[i] : 0u;
                for (size_t p : predecessors[i]) {
                    every &= solver.Out[p];
                    some |= solver.Out[p];
                }
                // Example: predecessors leaving 0b0110 and 0b0010 give every 0b0010 and some
                // 0b0110; with preferPaired 0b0100 the block begins with 0b0110, so FPR 2 counts
                // as paired although one edge brings it as a scalar.
                entry = every | (some & preferPaired[i]);
            }
            uint32_t exit = entry;
            for (const IrInstructionPtr& instruction : *blocks[i].Instructions())
                exit = solver.TransferPairedMask(*instruction, exit);
            if (entry != solver.In[i] || exit != solver.Out[i]) changed = true;
            solver.In[i] = entry;
            solver.Out[i] = exit;
        }
    }

    PairedFlowStateMaps maps;
    for (size_t i = 0; i < blocks.size(); ++i) {
        maps.In[blocks[i].Label()] = MaterializePairedFloatSet(solver.In[i]);
        maps.Out[blocks[i].Label()] = MaterializePairedFloatSet(solver.Out[i]);
    }

    // The paired-only phis made pairs where some edge brings a scalar that is no single.
    IgnoreCaseMap<const IrInstruction*> definitions;
    // Runs only after the fixed point, since it reads the final masks. A phi is recorded when it
    // is paired on entry by preference, some scalar edge may bring a double, and the block
    // overwrites the register before a guest call or its end.
    for (size_t i = 0; i < blocks.size(); ++i) {
        if (preferPaired[i] == 0) continue;
        for (const IrInstructionPtr& instruction : *blocks[i].Instructions()) {
            const auto* phi = instruction->As<IrPhi>();
            if (phi == nullptr) continue;
            const int32_t n = PairedFloatRegisterBit(phi->Destination());
            if (n < 0 || ((preferPaired[i] & solver.In[i]) >> n & 1u) == 0 || phi->Sources() == nullptr) continue;
            // The map from a value to its defining instruction is built at the first phi that
            // needs it, so a function without such a phi never pays for the walk.
            if (definitions.empty())
                for (const IrBasicBlock& block : blocks)
                    for (const IrInstructionPtr& each : *block.Instructions())
                        IrRegisterDataFlow::ForEachDefinition(*each, [&](std::string_view name) {
                            definitions.emplace(name, each.get());
                        });
            bool doubleEdge = false;
            for (const auto& [predecessor, incoming] : *phi->Sources()) {
                auto p = solver.Numbers.find(predecessor);
                // An edge that already brings a pair needs no conversion and cannot be the double
                // edge.
                if (p == solver.Numbers.end() || (solver.Out[p->second] >> n & 1u) != 0) continue;
                auto definition = definitions.find(incoming);
                // A value with no definition in the function, such as one it receives on entry,
                // may be a double and is counted as one.
                doubleEdge = doubleEdge || definition == definitions.end() || !WritesASingle(*definition->second);
            }
            if (!doubleEdge || !WrittenBeforeLeaving(blocks[i], n)) continue;
            // Recorded twice: by block and register name, and by the phi's own value name. The
            // register also stays in the block's In set as paired.
            maps.MergedForms[blocks[i].Label()].insert(RegisterNames::FprRegisterName(n));
            maps.MergedFormValues.insert(phi->Destination());
        }
    }
    return maps;
}

}  // namespace recomp
