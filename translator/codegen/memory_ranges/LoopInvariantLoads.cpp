/*
 * Plans which values a loop can read once before it is entered: FPSCR's enables, loads from known
 * constant addresses, and words of resolved ranges whose base stays fixed. Each loop is first
 * summed up by what its instructions leave alone and which locals they write; three passes then
 * match blocks and instructions with the largest loop that qualifies. Nothing is rewritten here:
 * the plan lists reads under the labels of the blocks that enter a loop and maps instructions in
 * the loop to those values. It refers to instructions by address, so the function's instructions
 * must outlive it.
 */
#include "codegen/memory_ranges/LoopInvariantLoads.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <tuple>

#include "analysis/IrCfg.h"
#include "codegen/calls/FloatNanDeferral.h"
#include "codegen/calls/InlineCallSpecs.h"
#include "codegen/memory/GuestMemoryHelpers.h"
#include "codegen/memory/MemoryAccessEmitter.h"
#include "codegen/memory_ranges/BlockRangeVersions.h"
#include "codegen/memory_ranges/CountedLoopSpans.h"
#include "codegen/memory_ranges/LocalIdentity.h"
#include "codegen/memory_ranges/NaturalLoops.h"
#include "core/Text.h"
#include "core/TranslatorError.h"
#include "ir/IrRegisterDataFlow.h"
#include "ir/IrResolvedInstructions.h"

namespace recomp {

namespace {

// What an instruction leaves alone: guest memory, and FPSCR's control bits (nothing but
// the FPSCR moves, which are calls of their own, writes those).
struct Untouched {
    bool Memory = false;
    bool FpscrControls = false;
};

// Memory is reported as untouched only together with the FPSCR controls; no case returns the first
// without the second. Find depends on this when it drops loops by the FPSCR flag alone.
Untouched Leaves(const IrInstruction& instruction) {
    switch (instruction.KindId()) {
        case IrKind::Assign:
        case IrKind::Binary:
        case IrKind::Load:
        case IrKind::ResolveGuestMemoryRange:
        case IrKind::ResolvedLoad:
        case IrKind::ResolvedLoadPair:
        case IrKind::SetCrField:
        case IrKind::Phi:
        case IrKind::Branch:
        case IrKind::Jump:
        case IrKind::Comment:
        case IrKind::TracePpc: return {true, true};
        case IrKind::Store:
        case IrKind::ResolvedStore:
        case IrKind::ResolvedStorePair: return {false, true};
        case IrKind::Call: {
            const IrCall& call = *instruction.As<IrCall>();
            const bool arithmetic = NaturalLoops::IsInlineArithmetic(call);
            // A quantized load or store reads the rounding at most (a store of a double ps0);
            // what it does to memory is left to the accesses' own analyses.
            const bool quantized = call.Target() == "PPC_PsqL" || call.Target() == "PPC_PsqSt";
            // Even a quantized load reports memory as touched, so a loop that holds one gets no
            // invariant loads or ranges, though it can still keep its FPSCR local.
            return {arithmetic, arithmetic || quantized};
        }
        // A kind not listed above counts as changing both, so a new instruction kind blocks these
        // plans until it is given a case.
        default: return {};
    }
}

bool IsLoadableSize(int32_t size) { return size == 1 || size == 2 || size == 4 || size == 8; }

// A range's words read on entry stay live through the loop: a record's worth at most.
constexpr size_t kMostRangeWords = 16;

// The locals an instruction writes. A phi whose sources are all versions of its own
// register writes nothing: every version of a register is the same local.
void AddDefinitions(const IrInstruction& instruction, std::set<std::string>& defined) {
    // For example, r3_2 = phi(r3_1, r3_5) only names the local r3 again and adds nothing, while a
    // phi of r3 with a source from r4 or a temporary counts as a write to r3. Without this
    // exception a loop header's phi would make an unchanged base look written.
    if (const IrPhi* phi = instruction.As<IrPhi>()) {
        const std::string own = LocalIdentity(phi->Destination());
        bool same = true;
        IrRegisterDataFlow::ForEachUse(instruction, [&](std::string_view name) {
            same = same && LocalIdentity(name) == own;
            return same;
        });
        if (same) return;
    }
    IrRegisterDataFlow::ForEachDefinition(instruction, [&](std::string_view name) {
        defined.insert(LocalIdentity(name));
        return true;
    });
}

// The width is part of the name because one offset can be read at several widths: offset 8 of
// loop_range0 gives loop_range0_w8 for 4 bytes and loop_range0_h8 for 2.
std::string WordName(const std::string& range, int32_t offset, int32_t size) {
    return fmt::format("{}_{}{}", range, size == 4 ? "w" : size == 2 ? "h" : "b", offset);
}

}  // namespace

bool LoopInvariantLoads::IsSequenceOperation(const IrInstruction& instruction) {
    const IrCall* call = instruction.As<IrCall>();
    if (call == nullptr) return false;
    const ScalarInlineSpec* spec = InlineCallSpecs::FindScalar(call->Target());
    return spec != nullptr && spec->Helper && !FloatNanDeferral::HostNanForm(*spec->Helper).empty();
}

bool LoopInvariantLoads::ReadsFpscrControls(const IrInstruction& instruction) {
    const IrCall* call = instruction.As<IrCall>();
    if (call == nullptr) return false;
    const PairedInlineSpec* spec = InlineCallSpecs::FindPaired(call->Target());
    return spec != nullptr && spec->TakesContext;
}

// This accepts more than the test Find applies to its loops: a call whose target starts with
// PPC_Ps passes here in any letter case, while Find takes only inline arithmetic and the two
// quantized calls.
bool LoopInvariantLoads::KeepsFpscrEnables(const IrInstruction& instruction) {
    if (Leaves(instruction).FpscrControls) return true;
    // The paired helpers, quantized loads and stores among them, write FPSCR's status at
    // most, never its controls.
    const IrCall* call = instruction.As<IrCall>();
    return call != nullptr && StartsWithIgnoreCase(call->Target(), "PPC_Ps");
}

LoopInvariantLoadPlan LoopInvariantLoads::Find(const IrFunction& function, const KnownUIntConstants& known,
                                               const RepresentationEnvironment& representations) {
    if (!function.Blocks() || function.Blocks()->empty()) return {};
    const IrCfgPtr cfg = IrCfg::Build(function);
    return Find(function, *cfg, NaturalLoops::Find(*cfg), known, representations);
}

// For callers that already hold the graph and its loops. Both must have been built from this same
// function, because the plan mixes block labels and instruction addresses taken from the graph
// with definitions counted over the function.
LoopInvariantLoadPlan LoopInvariantLoads::Find(const IrFunction& function, const IrCfg& cfg,
                                               const std::vector<NaturalLoop>& naturals, const KnownUIntConstants& known,
                                               const RepresentationEnvironment& representations) {
    LoopInvariantLoadPlan plan;
    if (naturals.empty() || !function.Blocks() || function.Blocks()->empty()) return plan;
    const auto n = static_cast<int32_t>(cfg.BlockCount());

    struct Loop {
        NaturalLoop Natural;
        bool WritesNoMemory = true;
        bool KeepsFpscrControls = true;
        bool ReadsFpscr = false;  // a NaN-test sequence or a paired operation reads it
        std::set<std::string> Defined;  // the locals its blocks write
    };
    std::vector<Loop> loops;
    for (const NaturalLoop& natural : naturals) {
        Loop loop{natural, true, true, false, {}};
        for (int32_t block = 0; block < n; ++block) {
            if (!loop.Natural.Holds(static_cast<IrCfg::BlockIndex>(block))) continue;
            const IrBasicBlock& b = cfg.Block(static_cast<IrCfg::BlockIndex>(block));
            if (b.Instructions())
                for (const IrInstructionPtr& instruction : *b.Instructions()) {
                    const Untouched untouched = Leaves(*instruction);
                    // One instruction is enough to clear a flag for the whole loop. Blocks of
                    // nested loops are counted too, so an outer loop can fail where its inner loop
                    // qualifies.
                    loop.WritesNoMemory = loop.WritesNoMemory && untouched.Memory;
                    loop.KeepsFpscrControls = loop.KeepsFpscrControls && untouched.FpscrControls;
                    loop.ReadsFpscr = loop.ReadsFpscr || IsSequenceOperation(*instruction) ||
                                      ReadsFpscrControls(*instruction);
                    AddDefinitions(*instruction, loop.Defined);
                }
        }
        // A loop that may change FPSCR's controls is dropped for all three passes. This loses no
        // loop that writes no memory, since such a loop also keeps the controls.
        if (loop.KeepsFpscrControls) loops.push_back(std::move(loop));
    }
    if (loops.empty()) return plan;
    // Picks the largest loop around the block whose given flag is set, or null. If an inner loop
    // of 2 blocks only loads and its outer loop of 6 blocks also stores, the memory flag selects
    // the inner loop and the FPSCR flag the outer one. The result points into `loops`, which must
    // not grow after this.
    auto outermost = [&](int32_t block, bool Loop::*qualifies) {
        const Loop* found = nullptr;
        for (const Loop& loop : loops)
            if (loop.*qualifies && loop.Natural.Holds(static_cast<IrCfg::BlockIndex>(block)) &&
                (found == nullptr || loop.Natural.Size > found->Natural.Size))
                found = &loop;
        return found;
    };
    auto outsidePredecessors = [&](const Loop& loop) { return NaturalLoops::OutsidePredecessors(cfg, loop.Natural); };

    // FPSCR's enables, as the sequences test them, once per entry of the outermost loop that
    // keeps them and holds an operation that reads them.
    std::map<int32_t, size_t> fpscrOfHeader;
    for (int32_t block = 0; block < n; ++block) {
        const Loop* loop = outermost(block, &Loop::KeepsFpscrControls);
        // The flag was gathered over all blocks of the loop, so this block may itself hold no
        // reader and still be mapped to the local.
        if (loop == nullptr || !loop->ReadsFpscr) continue;
        auto found = fpscrOfHeader.find(loop->Natural.Header);
        if (found == fpscrOfHeader.end()) {
            found = fpscrOfHeader.emplace(loop->Natural.Header, plan.FpscrLocals.size()).first;
            plan.FpscrLocals.push_back(fmt::format("loop_fpscr{}", plan.FpscrLocals.size()));
            // Every block that enters the loop from outside gets the read, so the local is set
            // whichever way the loop is reached. One label can serve several loops and therefore
            // holds a list of indices.
            for (const std::string& label : outsidePredecessors(*loop)) plan.FpscrAtEnd[label].push_back(found->second);
        }
        plan.FpscrOfBlock.emplace(cfg.Label(static_cast<IrCfg::BlockIndex>(block)), found->second);
    }

    // The constants are those of names written once: a name written twice is not one value.
    IgnoreCaseMap<int32_t> writes;
    // Counts definitions under full names, SSA suffix included, so r3_1 and r3_2 are separate
    // entries here, unlike in a loop's `Defined`, where both are r3.
    for (const IrBasicBlock& b : *function.Blocks())
        if (b.Instructions())
            for (const IrInstructionPtr& instruction : *b.Instructions())
                IrRegisterDataFlow::ForEachDefinition(*instruction, [&](std::string_view name) {
                    ++writes[std::string(name)];
                    return true;
                });
    // Exactly one definition is required. A base that the function never defines, such as a
    // register live on entry, has no entry in the map and is refused as well.
    auto writtenOnce = [&](const IrAddress& address) {
        auto found = writes.find(address.Base());
        return found != writes.end() && found->second == 1;
    };

    // Every load of a known address outside the hardware window, in the outermost loop
    // that holds it; one value per loop, address, width and kind.
    std::map<std::tuple<int32_t, uint32_t, int32_t, bool>, size_t> values;
    for (int32_t block = 0; block < n; ++block) {
        const Loop* loop = outermost(block, &Loop::WritesNoMemory);
        if (loop == nullptr) continue;
        const IrBasicBlock& b = cfg.Block(static_cast<IrCfg::BlockIndex>(block));
        if (!b.Instructions()) continue;
        for (const IrInstructionPtr& instruction : *b.Instructions()) {
            const IrLoad* load = instruction->As<IrLoad>();
            uint32_t address = 0;
            // Hardware registers can change or react on each read, so their loads stay where they
            // are. Both the first and the last byte are tested: with a window starting at
            // 0xCC000000, a 4-byte load at 0xCBFFFFFE begins below it but ends at 0xCC000001.
            if (load == nullptr || !IsLoadableSize(load->SizeBytes()) ||
                !writtenOnce(load->Address()) ||
                !GuestMemoryHelpers::TryGetKnownEffectiveAddress(load->Address(), known, address) ||
                GuestMemoryHelpers::IsHardwareRegisterAddress(address) ||
                GuestMemoryHelpers::IsHardwareRegisterAddress(address + static_cast<uint32_t>(load->SizeBytes()) - 1))
                continue;
            const bool isFloat = MemoryAccessEmitter::IsFloatDestination(load->Destination(), representations);
            if (isFloat && load->SizeBytes() != 4 && load->SizeBytes() != 8) continue;
            // Two 4-byte integer loads of one address in the same loop share one local. A float
            // load of those bytes needs another, because the value is held in a different form.
            const auto key = std::make_tuple(loop->Natural.Header, address, load->SizeBytes(), isFloat);
            auto found = values.find(key);
            if (found == values.end()) {
                found = values.emplace(key, plan.Loads.size()).first;
                // The first load found stands for all later ones with the same key. The index was
                // taken from the list's size before this push, so it names the new entry.
                plan.Loads.push_back({fmt::format("loop_invariant{}", plan.Loads.size()), address, load->SizeBytes(),
                                      isFloat, load});
                for (const std::string& label : outsidePredecessors(*loop)) plan.ReadAtEnd[label].push_back(found->second);
            }
            plan.Reads.emplace(instruction.get(), found->second);
        }
    }

    // Every range resolved as its block begins through a base that the block's largest loop
    // writing no memory leaves alone, with the integer words the block loads through it.
    for (int32_t block = 0; block < n; ++block) {
        const auto index = static_cast<IrCfg::BlockIndex>(block);
        // A cheap early exit: without a loop around the block that writes no memory, no range of
        // the block can qualify.
        if (std::none_of(loops.begin(), loops.end(),
                         [&](const Loop& loop) { return loop.WritesNoMemory && loop.Natural.Holds(index); }))
            continue;
        const IrBasicBlock& b = cfg.Block(index);
        // A counted loop's block checks the span of its own passes instead.
        if (!b.Instructions() || CountedLoopSpans::Find(b, representations)) continue;
        for (const EarlyRangeResolution& resolution : BlockRangeVersions::Find(b, representations)) {
            if (resolution.Base.empty()) continue;
            // Reduced to the same form as the names in `Defined`, so a write to any SSA version of
            // the base register inside a loop is noticed.
            const std::string base = LocalIdentity(resolution.Base);
            const Loop* loop = nullptr;
            // The shared selection above is not enough here, because the loop must also leave this
            // base alone. If an outer loop advances r4 for each row and the inner loop only reads
            // through it, the inner loop is chosen.
            for (const Loop& candidate : loops)
                if (candidate.WritesNoMemory && candidate.Natural.Holds(index) &&
                    !candidate.Defined.contains(base) && (loop == nullptr || candidate.Natural.Size > loop->Natural.Size))
                    loop = &candidate;
            if (loop == nullptr) continue;
            LoopInvariantRange range{fmt::format("loop_range{}", plan.Ranges.size()), resolution.Base, resolution.Offset,
                                     resolution.Length, {}};
            // Words are told apart by offset and width. Reading offset 0 as 4 bytes and again as 2
            // bytes makes two words, while a repeated read adds none.
            auto word = [&](int32_t offset, int32_t size) {
                for (const LoopRangeWord& known : range.Words)
                    if (known.Offset == offset && known.SizeBytes == size) return;
                range.Words.push_back({offset, size, WordName(range.Local, offset, size)});
            };
            std::vector<const IrInstruction*> reads;
            for (const IrInstructionPtr& instruction : *b.Instructions()) {
                if (const auto* load = instruction->As<IrResolvedLoad>()) {
                    // An access wider than 4 bytes is left out of the words but does not rule out
                    // the range.
                    if (load->Range() != resolution.Range || load->SizeBytes() > 4) continue;
                    word(load->RangeOffset(), load->SizeBytes());
                } else if (const auto* pair = instruction->As<IrResolvedLoadPair>()) {
                    if (pair->Range() != resolution.Range || pair->ElementSizeBytes() > 4) continue;
                    // A pair is recorded as two separate words: 4-byte elements at offset 8 give
                    // words at 8 and 12.
                    word(pair->RangeOffset(), pair->ElementSizeBytes());
                    word(pair->RangeOffset() + pair->ElementSizeBytes(), pair->ElementSizeBytes());
                } else {
                    continue;
                }
                reads.push_back(instruction.get());
            }
            // A range with too many words is given up whole rather than cut short, because every
            // read listed in `RangeReads` must find its word later. Eight pairs with distinct
            // offsets make 16 words and pass; a ninth makes 18 and does not.
            if (reads.empty() || range.Words.size() > kMostRangeWords) continue;
            const size_t index = plan.Ranges.size();
            plan.Ranges.push_back(std::move(range));
            // The resolution and each of its reads lead to the same range index, so whoever uses
            // the plan can treat them together.
            plan.RangeOfResolution.emplace((*b.Instructions())[resolution.Instruction].get(), index);
            for (const IrInstruction* read : reads) plan.RangeReads.emplace(read, index);
            for (const std::string& label : outsidePredecessors(*loop)) plan.RangesAtEnd[label].push_back(index);
        }
    }
    return plan;
}

// Offset and width must both match a recorded word, so a pair is looked up once for each element
// with the element's size. Find records a word for every read it maps to a range, which is why a
// failed lookup is a broken invariant and not an ordinary result.
const std::string& LoopInvariantLoadPlan::WordLocal(const LoopInvariantRange& range, int32_t offset, int32_t sizeBytes) {
    for (const LoopRangeWord& word : range.Words)
        if (word.Offset == offset && word.SizeBytes == sizeBytes) return word.Local;
    Fail(ErrorKind::BrokenInvariant, fmt::format("The range {} holds no word at {}.", range.Local, offset));
}

}  // namespace recomp
