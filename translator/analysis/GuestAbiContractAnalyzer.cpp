#include "analysis/GuestAbiContractAnalyzer.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "analysis/GuestHelperEffectCatalog.h"
#include "analysis/GuestRegisterAccess.h"
#include "analysis/GuestSaveRestoreThunks.h"
#include "ir/GuestTargetParser.h"
#include "ir/IrInstructions.h"

namespace recomp {
namespace {

using RegisterSet = GuestAbiContractAnalyzer::RegisterSet;

constexpr uint32_t kNoBlock = UINT32_MAX;

// Whether control reaches the next block when this one ends: nothing after a branch, jump,
// jump table, return, indirect jump or undefined instruction.
bool FallsThrough(const IrBasicBlock& block) {
    const auto& instructions = block.Instructions();
    if (!instructions || instructions->empty()) return true;
    switch (instructions->back()->KindId()) {
        case IrKind::Branch:
        case IrKind::Jump:
        case IrKind::JumpTable:
        case IrKind::Return:
        case IrKind::IndirectJump:
        case IrKind::Undefined:
            return false;
        default:
            return true;
    }
}

// Successors that count for the contract: branch arms and jump targets that name a block
// (true arm first), and the next block where this one falls through to it. Jump tables,
// returns and indirect jumps leave the function as far as definite writes are concerned.
void CountedSuccessors(const std::vector<IrBasicBlock>& blocks, uint32_t i,
                       const std::unordered_map<std::string_view, uint32_t>& index, std::vector<uint32_t>& out) {
    out.clear();
    if (FallsThrough(blocks[i])) {
        if (i + 1 < blocks.size()) out.push_back(i + 1);
        return;
    }
    auto add = [&](const std::string& label) {
        if (auto it = index.find(label); it != index.end()) out.push_back(it->second);
    };
    const IrInstruction& last = *blocks[i].Instructions()->back();
    if (const auto* branch = last.As<IrBranch>()) {
        add(branch->TrueLabel());
        add(branch->FalseLabel());
    } else if (const auto* jump = last.As<IrJump>()) {
        add(jump->TargetLabel());
    }
}

}  // namespace

GuestAbiContractAnalyzer::Prepared GuestAbiContractAnalyzer::Prepare(const IrFunction& function) {
    static const std::vector<IrBasicBlock> kNoBlocks;
    const std::vector<IrBasicBlock>& blocks = function.Blocks() ? *function.Blocks() : kNoBlocks;
    const size_t count = blocks.size();

    std::unordered_map<std::string_view, uint32_t> index;
    index.reserve(count);
    for (uint32_t i = 0; i < count; ++i) index.emplace(blocks[i].Label(), i);

    Prepared prepared;
    prepared.Predecessors.resize(count);
    prepared.IsExit.assign(count, 0);
    // Blocks also entered along an edge the counted successors leave out, a jump-table
    // case: intersecting only the counted predecessors would claim writes that the
    // uncounted path lacks and hide inputs read after it, so these blocks start from
    // nothing, like the entry.
    std::vector<bool> uncountedEntry(count, false);
    std::vector<std::vector<uint32_t>> successors(count);
    for (uint32_t i = 0; i < count; ++i) {
        CountedSuccessors(blocks, i, index, successors[i]);
        prepared.IsExit[i] = successors[i].empty();
        for (uint32_t s : successors[i]) prepared.Predecessors[s].push_back(i);
        const auto& instructions = blocks[i].Instructions();
        if (instructions && !instructions->empty())
            if (const auto* table = instructions->back()->As<IrJumpTable>(); table && table->Cases())
                for (const IrJumpTableCase& c : *table->Cases())
                    if (auto it = index.find(c.TargetLabel()); it != index.end()) uncountedEntry[it->second] = true;
    }
    prepared.StartsEmpty.assign(count, 0);
    std::vector<uint32_t> reached;
    for (uint32_t i = 0; i < count; ++i)
        if (blocks[i].Label() == function.EntryLabel() || prepared.Predecessors[i].empty() || uncountedEntry[i]) {
            prepared.StartsEmpty[i] = 1;
            reached.push_back(i);
        }
    // The must-write sets start full and shrink to what every path brings, so a block that
    // no start reaches along counted edges (a loop entered only from elsewhere) would keep
    // them full: it starts from nothing as well.
    std::vector<uint8_t> seen(count, 0);
    for (uint32_t i : reached) seen[i] = 1;
    for (size_t k = 0; k < reached.size(); ++k)
        for (uint32_t s : successors[reached[k]])
            if (!seen[s]) {
                seen[s] = 1;
                reached.push_back(s);
            }
    for (uint32_t i = 0; i < count; ++i)
        if (!seen[i]) prepared.StartsEmpty[i] = 1;

    // Within a run, a register counts as read before written when the run reads it before
    // it must have written it; what came before the run is subtracted when it is evaluated.
    std::vector<uint32_t> targets;
    const GuestSaveRestoreThunks& thunks = GuestSaveRestoreThunks::Current();
    prepared.FirstStep.reserve(count + 1);
    for (size_t i = 0; i < count; ++i) {
        prepared.FirstStep.push_back(static_cast<uint32_t>(prepared.Steps.size()));
        if (!blocks[i].Instructions()) continue;
        bool inRun = false;
        for (const IrInstructionPtr& instruction : *blocks[i].Instructions()) {
            RegisterSet reads = GuestRegisterAccess::ContractReads(*instruction, nullptr);
            GuestRegisterAccess::Writes writes = GuestRegisterAccess::ContractWrites(*instruction, nullptr);
            if (const auto* call = instruction->As<IrCall>()) {
                uint32_t address = 0;
                if (GuestTargetParser::TryParseAddress(call->Target(), address)) {
                    if (!thunks.Lookup(address)) targets.push_back(address);
                    Prepared::Step step{reads, writes.Possible, writes.Definite,
                                        GuestRegisterAccess::OfSsaName(call->Destination()), address, true};
                    // A "cr" destination of a guest call is not taken as writing every field.
                    RegisterSet allFields;
                    allFields.Cr = 0xFF;
                    if (step.Destination == allFields) step.Destination = {};
                    prepared.Steps.push_back(step);
                    inRun = false;
                    continue;
                }
                prepared.Flags = prepared.Flags | GuestHelperEffectCatalog::Analyze(*call).BoundaryFlags;
            } else if (instruction->Is<IrIndirectCall>() || instruction->Is<IrIndirectJump>() ||
                       instruction->Is<IrUndefined>()) {
                prepared.Flags = prepared.Flags | GuestCallBoundaryFlags::RequiresCompleteContext;
            }
            if (!inRun) {
                prepared.Steps.emplace_back();
                inRun = true;
            }
            Prepared::Step& run = prepared.Steps.back();
            run.Reads = RegisterSet::Union(run.Reads, RegisterSet::Except(reads, run.Definite));
            run.Possible = RegisterSet::Union(run.Possible, writes.Possible);
            run.Definite = RegisterSet::Union(run.Definite, writes.Definite);
        }
    }
    prepared.FirstStep.push_back(static_cast<uint32_t>(prepared.Steps.size()));
    if (!targets.empty()) {
        std::sort(targets.begin(), targets.end());
        targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
        prepared.DirectCallTargets = std::make_shared<const std::vector<uint32_t>>(std::move(targets));
    }
    return prepared;
}

GuestAbiContract GuestAbiContractAnalyzer::Analyze(const IrFunction& function, const GuestAbiContractMap* callees) {
    return Analyze(Prepare(function), callees);
}

GuestAbiContract GuestAbiContractAnalyzer::Analyze(const Prepared& function, const GuestAbiContractMap* callees) {
    const size_t count = function.Predecessors.size();
    struct Effect {
        RegisterSet Reads, Possible, Definite;
    };
    auto effect = [&](const Prepared::Step& step) {
        if (step.IsCall && callees != nullptr)
            if (auto it = callees->find(step.Callee); it != callees->end())
                return Effect{FromContractReads(it->second),
                              RegisterSet::Union(step.Destination, FromContractWrites(it->second)),
                              RegisterSet::Union(step.Destination, FromContractDefiniteWrites(it->second))};
        return Effect{step.Reads, step.Possible, step.Definite};
    };

    std::vector<RegisterSet> generated(count), in(count), out(count);
    for (size_t i = 0; i < count; ++i)
        for (uint32_t k = function.FirstStep[i]; k < function.FirstStep[i + 1]; ++k)
            generated[i] = RegisterSet::Union(generated[i], effect(function.Steps[k]).Definite);

    // Must-write sets start full wherever a start reaches and shrink to the intersection
    // over the predecessors: a write before a loop then holds inside it and after it, which
    // sets growing from empty lose at the loop's back edge (the register read after the
    // loop would count as an input). Every block is reached from a start that begins
    // empty, so what remains is what every path from a start writes.
    for (size_t i = 0; i < count; ++i)
        if (!function.StartsEmpty[i]) in[i] = out[i] = RegisterSet::FullState();
    for (bool changed = true; changed;) {
        changed = false;
        for (size_t i = 0; i < count; ++i) {
            RegisterSet entry;
            if (!function.StartsEmpty[i]) {
                const std::vector<uint32_t>& predecessors = function.Predecessors[i];
                entry = out[predecessors.front()];
                for (uint32_t p : predecessors) entry = RegisterSet::Intersect(entry, out[p]);
            }
            RegisterSet exit = RegisterSet::Union(entry, generated[i]);
            if (entry != in[i] || exit != out[i]) {
                in[i] = entry;
                out[i] = exit;
                changed = true;
            }
        }
    }

    RegisterSet readBeforeWrite, possible;
    GuestCallBoundaryFlags flags = function.Flags;
    for (size_t i = 0; i < count; ++i) {
        RegisterSet current = in[i];
        for (uint32_t k = function.FirstStep[i]; k < function.FirstStep[i + 1]; ++k) {
            const Prepared::Step& step = function.Steps[k];
            const Effect e = effect(step);
            readBeforeWrite = RegisterSet::Union(readBeforeWrite, RegisterSet::Except(e.Reads, current));
            possible = RegisterSet::Union(possible, e.Possible);
            current = RegisterSet::Union(current, e.Definite);
            if (step.IsCall && callees != nullptr)
                if (auto it = callees->find(step.Callee); it != callees->end()) flags = flags | it->second.BoundaryFlags;
        }
    }

    RegisterSet definite;
    bool anyExit = false;
    for (size_t i = 0; i < count; ++i) {
        if (!function.IsExit[i]) continue;
        definite = anyExit ? RegisterSet::Intersect(definite, out[i]) : out[i];
        anyExit = true;
    }

    GuestAbiContract contract;
    contract.GprReadBeforeWriteMask = readBeforeWrite.Gpr;
    contract.FprReadBeforeWriteMask = readBeforeWrite.Fpr;
    contract.CrReadBeforeWriteMask = readBeforeWrite.Cr;
    contract.ReadsXerBeforeWrite = readBeforeWrite.Xer;
    contract.ReadsCtrBeforeWrite = readBeforeWrite.Ctr;
    contract.ReadsLrBeforeWrite = readBeforeWrite.Lr;
    contract.ReadsFpscrBeforeWrite = readBeforeWrite.Fpscr;
    contract.GqrReadBeforeWriteMask = readBeforeWrite.Gqr;
    contract.HidReadBeforeWriteMask = readBeforeWrite.Hid;
    contract.GprPossibleWriteMask = possible.Gpr;
    contract.FprPossibleWriteMask = possible.Fpr;
    contract.CrPossibleWriteMask = possible.Cr;
    contract.MayWriteXer = possible.Xer;
    contract.MayWriteCtr = possible.Ctr;
    contract.MayWriteLr = possible.Lr;
    contract.MayWriteFpscr = possible.Fpscr;
    contract.GqrPossibleWriteMask = possible.Gqr;
    contract.HidPossibleWriteMask = possible.Hid;
    contract.GprReturnMask = possible.Gpr & 0x18u;
    contract.FprReturnMask = possible.Fpr & 0x2u;
    contract.GprDefiniteWriteMask = definite.Gpr;
    contract.FprDefiniteWriteMask = definite.Fpr;
    contract.CrDefiniteWriteMask = definite.Cr;
    contract.DefinitelyWritesXer = definite.Xer;
    contract.DefinitelyWritesCtr = definite.Ctr;
    contract.DefinitelyWritesLr = definite.Lr;
    contract.DefinitelyWritesFpscr = definite.Fpscr;
    contract.GqrDefiniteWriteMask = definite.Gqr;
    contract.HidDefiniteWriteMask = definite.Hid;
    contract.BoundaryFlags = flags;
    // Every analysis gives a list of its own: target lists compare by identity.
    if (function.DirectCallTargets)
        contract.DirectCallTargets = std::make_shared<const std::vector<uint32_t>>(*function.DirectCallTargets);
    return contract;
}

}  // namespace recomp
